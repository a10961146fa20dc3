#!/usr/bin/python3
"""Fails on an include or a link that runs up the floors written in cmake/floors.txt.

    /usr/bin/python3 tools/check_floors.py

Every C++ file under src/ and tools/ is read. An include, in quotes or in angle brackets,
is resolved to the file the compiler takes: beside the including file (with any "../" in
the name followed), under src/ (generated headers included) or under tools/; an angle
include that names no file there is a system or library header and is left alone. The
included file's floor must be the including file's own or one below it.

Every CMakeLists.txt under src/ and tools/ is read too: a library or program belongs to the
floor of the folder that adds it, and each library it links (target_link_libraries) must
be on its floor or below. The build settings libraries are made in cmake/ and sit on the
ground floor.
"""
import pathlib
import posixpath
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
SOURCES = ("*.cpp", "*.h", "*.inc")
INCLUDE_ROOTS = ("src", "tools")
ADDED = re.compile(r"\b(?:add_library|add_executable)\s*\(\s*([A-Za-z0-9_${}]+)")
LINKED = re.compile(r"\btarget_link_libraries\s*\(\s*([A-Za-z0-9_${}]+)([^)]*)\)", re.S)
# Made outside src/ and tools/ (cmake/build_settings.cmake), linked by every floor.
GROUND_LIBRARIES = ("setup_build_settings", "setup_build_settings_dev")


def read_floors():
    """The folders with the rank of their floor, 0 for the ground floor."""
    floors = []
    for line in (ROOT / "cmake" / "floors.txt").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            name, folders = line.split(":", 1)
            floors.append((name.strip(), folders.split()))
    ranks = {}
    for rank, (name, folders) in enumerate(reversed(floors)):
        for folder in folders:
            ranks[folder] = (rank, name)
    return ranks


def floor_of(path, ranks):
    """The floor of a repository-relative path: its longest listed folder."""
    parts = pathlib.PurePosixPath(path).parts
    for length in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:length])
        if folder in ranks:
            return ranks[folder]
    return None


def inside_repository(path):
    return not path.startswith("../") and path != ".."


def included_path(including, name, quoted):
    """The repository-relative file an include names, or None for a header from outside
    (a system or library header in angle brackets). Quotes look beside the including file
    first; both then look under src/ and tools/. A quoted name found nowhere is a header
    generated into the build, which counts as under src/."""
    folders = [including.parent.as_posix()] if quoted else []
    folders += INCLUDE_ROOTS
    for folder in folders:
        candidate = posixpath.normpath(posixpath.join(folder, name))
        if inside_repository(candidate) and (ROOT / candidate).is_file():
            return candidate
    if not quoted:
        return None
    return posixpath.normpath(posixpath.join("src", name))


def check_includes(ranks, problems):
    files = sorted(p for top in INCLUDE_ROOTS for pattern in SOURCES for p in (ROOT / top).rglob(pattern))
    for file in files:
        relative = file.relative_to(ROOT)
        own = floor_of(relative.as_posix(), ranks)
        if own is None:
            problems.append(f"{relative}: its folder is on no floor of cmake/floors.txt")
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            quoted = match.group(1) is not None
            name = match.group(1) if quoted else match.group(2)
            target = included_path(relative, name, quoted)
            if target is None:
                continue
            theirs = floor_of(target, ranks) if inside_repository(target) else None
            line = text.count("\n", 0, match.start()) + 1
            if theirs is None:
                problems.append(f"{relative}:{line}: includes {name} ({target}), which is on no floor")
            elif theirs[0] > own[0]:
                problems.append(f"{relative}:{line}: includes {name} ({target}, {theirs[1]} floor) "
                                f"from the {own[1]} floor below it")
    return len(files)


def cmake_files():
    return sorted(p for top in INCLUDE_ROOTS for p in (ROOT / top).rglob("CMakeLists.txt"))


def without_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def check_links(ranks, problems):
    """Each target's floor is its CMakeLists.txt folder's; a linked name that no folder adds
    (a system library, zlib, a generator expression) is left alone."""
    floors = {name: (0, "ground") for name in GROUND_LIBRARIES}
    texts = {}
    for file in cmake_files():
        relative = file.relative_to(ROOT)
        texts[relative] = without_comments(file.read_text(encoding="utf-8"))
        floor = floor_of(relative.as_posix(), ranks)
        for name in ADDED.findall(texts[relative]):
            if floor is not None:
                floors[name] = floor
    links = 0
    for relative, text in texts.items():
        for match in LINKED.finditer(text):
            target, linked = match.group(1), match.group(2).split()
            own = floors.get(target, floor_of(relative.as_posix(), ranks))
            if own is None:
                continue
            line = text.count("\n", 0, match.start()) + 1
            for library in linked:
                theirs = floors.get(library)
                if theirs is None:
                    continue
                links += 1
                if theirs[0] > own[0]:
                    problems.append(f"{relative}:{line}: {target} links {library} ({theirs[1]} floor) "
                                    f"from the {own[1]} floor below it")
    return links


def main():
    ranks = read_floors()
    problems = []
    files = check_includes(ranks, problems)
    links = check_links(ranks, problems)
    for problem in problems:
        print(problem)
    sys.stdout.flush()
    if problems:
        sys.exit(f"{len(problems)} includes or links run up the floors (cmake/floors.txt)")
    print(f"{files} files and {links} links, every include and link goes down the floors")


if __name__ == "__main__":
    main()
