#!/usr/bin/python3
"""Fails on an #include that runs up the floors written in cmake/floors.txt.

    /usr/bin/python3 tools/check_floors.py

Every C++ file under src/ and tools/ is read; an include names a file next to the
including one, under src/ (generated headers included) or under tools/, and the included
file's floor must be the including file's own or one below it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ("*.cpp", "*.h", "*.inc")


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


def included_path(including, name):
    """Where the compiler finds an include: beside the including file, under src/ or under
    tools/ (the tools' native programs); a generated header counts as under src/."""
    for folder in (including.parent, pathlib.PurePosixPath("src"), pathlib.PurePosixPath("tools")):
        if (ROOT / folder / name).exists():
            return (folder / name).as_posix()
    return f"src/{name}"


def main():
    ranks = read_floors()
    problems = []
    files = sorted(p for top in ("src", "tools") for pattern in SOURCES for p in (ROOT / top).rglob(pattern))
    for file in files:
        relative = file.relative_to(ROOT)
        own = floor_of(relative.as_posix(), ranks)
        if own is None:
            problems.append(f"{relative}: its folder is on no floor of cmake/floors.txt")
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = included_path(relative, match.group(1))
            theirs = floor_of(target, ranks)
            line = text.count("\n", 0, match.start()) + 1
            if theirs is None:
                problems.append(f"{relative}:{line}: includes {match.group(1)}, which is on no floor")
            elif theirs[0] > own[0]:
                problems.append(f"{relative}:{line}: includes {match.group(1)} ({theirs[1]} floor) "
                                f"from the {own[1]} floor below it")
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(f"{len(problems)} includes run up the floors (cmake/floors.txt)")
    print(f"{len(files)} files, every include goes down the floors")


if __name__ == "__main__":
    main()
