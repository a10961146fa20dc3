#!/usr/bin/python3
"""Link launcher that makes --gc-sections drop unreferenced functions from a MinGW-w64 exe.

GNU ld's script for 64-bit Windows keeps every `.pdata` input section (KEEP), and each
function compiled with -ffunction-sections has one (`.pdata$NAME`, its unwind entry) that
refers to the function's code. So every function of every object the link takes in stays,
referenced or not: with --gc-sections alone the exe kept the whole locale and facet layer
of the C++ library (time_get, money_get, num_get, messages for char and wchar_t), which one
std::filesystem::path member drags into the link through codecvt, although nothing calls it.

This launcher links twice:
  1. with the default script and `.pdata` not kept, writing a map: the input sections the
     linker leaves out are the functions nothing reaches from the entry, the constructors,
     the TLS callbacks or the unwind data (`.xdata` stays kept, so personality routines and
     exception filters count as reached); this exe's unwind table is broken and thrown away;
  2. with the default script and a /DISCARD/ rule, ahead of every other rule, for each such
     function's code, unwind entry and unwind data (`.text$NAME`, `.pdata$NAME`,
     `.xdata$NAME`), and for the code and unwind sections of library members whose whole
     `.text` nothing reaches. A name is discarded only when no input section of that name
     was kept (a static function may share its name with one in another object).
The second link is the real one. GNU ld does not refuse a reference into a discarded
section for this target, so the launcher checks the result itself: every input section
the first link kept is in the second, and the exe's unwind table has every entry inside
the code section, in ascending order, as Windows requires.

Usage, as CMake's RULE_LAUNCH_LINK:  gc_link.py OBJDUMP -- <the link command>
A link command without -Wl,--gc-sections runs unchanged.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

SAFE_NAME = re.compile(r"^[A-Za-z0-9_.$]+$")  # a section name the script takes as it is
SAFE_FILE = re.compile(r"^[A-Za-z0-9_.+-]+$")  # an archive or member name likewise


def default_script(command: list[str]) -> str:
    """The linker's built-in script, as `ld --verbose` prints it through the driver."""
    out = subprocess.run([command[0], "-Wl,--verbose", "-nostdlib", "-o", os.devnull, "-x", "c", os.devnull],
                         capture_output=True, text=True).stdout
    parts = out.split("==================================================")
    if len(parts) < 3:
        sys.exit("gc_link.py: the linker did not print its default script")
    return parts[1].strip() + "\n"


def output_of(command: list[str]) -> str:
    return command[command.index("-o") + 1]


def with_output(command: list[str], output: str) -> list[str]:
    changed = list(command)
    changed[changed.index("-o") + 1] = output
    return changed


def map_sections(map_file: Path) -> tuple[list[tuple[str, str, int]], list[tuple[str, str, int]]]:
    """From a map: (name, file, size) of every input section the link left out, and of every
    one it kept."""
    left_out, kept = [], []
    part = None
    pending = None
    for line in map_file.read_text(errors="replace").splitlines():
        if line.startswith("Discarded input sections"):
            part = left_out
            continue
        if line.startswith("Memory Configuration"):
            part = None
            continue
        if line.startswith("Linker script and memory map"):
            part = kept
            continue
        if part is None or not line.startswith(" ") or len(line) < 2:
            continue
        parts = line.split()
        if pending is not None:
            if len(parts) >= 3 and parts[0].startswith("0x") and parts[1].startswith("0x"):
                part.append((pending, " ".join(parts[2:]), int(parts[1], 16)))
            pending = None
            continue
        if line[1] != ".":
            continue
        if len(parts) == 1:
            pending = parts[0]
        elif len(parts) >= 4 and parts[1].startswith("0x") and parts[2].startswith("0x"):
            part.append((parts[0], " ".join(parts[3:]), int(parts[2], 16)))
    return left_out, kept


def discard_rules(left_out: list[tuple[str, str, int]], kept: list[tuple[str, str, int]]) -> list[str]:
    kept_names = {name for name, _, _ in kept}
    kept_plain = {file for name, file, size in kept if name == ".text" and size > 0}
    rules = set()
    for name, file, _ in left_out:
        if name.startswith(".text$"):
            function = name[len(".text$"):]
            if name in kept_names or not SAFE_NAME.match(name):
                continue
            rules.update(f"*({kind}${function})" for kind in (".text", ".pdata", ".xdata"))
        elif name == ".text" and file not in kept_plain:
            member = re.match(r"^(.*\.a)\(([^()]+)\)$", file)
            if not member or not SAFE_FILE.match(member.group(2)):
                continue
            archive = Path(member.group(1)).name
            if not SAFE_FILE.match(archive):
                continue
            rules.add(f"*{archive}:{member.group(2)}(.text .pdata .xdata)")
    return sorted(rules)


def check_nothing_reached_was_discarded(survey_map: Path, final_map: Path, exe: str) -> None:
    """Every code section the first link reached is in the real one."""
    reached = {(name, file) for name, file, size in map_sections(survey_map)[1]
               if name.startswith(".text") and size > 0}
    linked = {(name, file) for name, file, _ in map_sections(final_map)[1]}
    missing = sorted(reached - linked)
    if missing:
        sys.exit(f"gc_link.py: {exe}: {len(missing)} reached code sections were discarded, "
                 f"first {missing[0][0]} of {missing[0][1]}")


def check_unwind_table(objdump: str, exe: str) -> None:
    """Every unwind entry names code inside .text, in ascending order without overlaps."""
    headers = subprocess.run([objdump, "-h", exe], capture_output=True, text=True, check=True).stdout
    text = re.search(r"^\s*\d+ \.text\s+([0-9a-f]+)\s+([0-9a-f]+)", headers, re.M)
    table = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    table = table[table.find("The Function Table"):]
    entries = re.findall(r"^ [0-9a-f]{16}:\s+([0-9a-f]{16}) ([0-9a-f]{16}) ([0-9a-f]{16})$", table, re.M)
    if not text or not entries:
        sys.exit(f"gc_link.py: cannot read the unwind table of {exe}")
    start = int(text.group(2), 16)
    end = start + int(text.group(1), 16)
    previous_end = 0
    for begin, finish, _ in entries:
        begin, finish = int(begin, 16), int(finish, 16)
        if not (start <= begin < finish <= end) or begin < previous_end:
            sys.exit(f"gc_link.py: {exe}: unwind entry {begin:#x}-{finish:#x} outside the code or out of order")
        previous_end = finish


def main() -> int:
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: gc_link.py OBJDUMP -- LINK-COMMAND...")
    objdump, command = sys.argv[1], sys.argv[3:]
    if "-Wl,--gc-sections" not in command or "-o" not in command:
        return subprocess.call(command)

    output = output_of(command)
    work = Path(output + ".gc")
    work.mkdir(parents=True, exist_ok=True)
    script = default_script(command)
    if "KEEP(*(.pdata*))" not in script:
        sys.exit("gc_link.py: the default script no longer keeps .pdata; this launcher is not needed")

    survey_script = work / "survey.x"
    survey_script.write_text(script.replace("KEEP(*(.pdata*))", "*(.pdata*)"))
    survey = [w for w in with_output(command, str(work / "survey.exe")) if not w.startswith("-Wl,--out-implib")]
    survey += [f"-Wl,-T,{survey_script}", f"-Wl,-Map={work / 'survey.map'}"]
    first = subprocess.run(survey, capture_output=True, text=True)
    if first.returncode != 0:
        sys.stderr.write(first.stderr)
        return first.returncode
    rules = discard_rules(*map_sections(work / "survey.map"))

    final_script = work / "final.x"
    discard = "  /DISCARD/ :\n  {\n" + "".join(f"    {rule}\n" for rule in rules) + "  }\n"
    if "SECTIONS\n{\n" not in script:
        sys.exit("gc_link.py: no SECTIONS block in the default script")
    final_script.write_text(script.replace("SECTIONS\n{\n", "SECTIONS\n{\n" + discard, 1))
    # The caller's own map, if it asked for one, serves the check too.
    asked_map = next((w[len("-Wl,-Map="):] for w in command if w.startswith("-Wl,-Map=")), None)
    final_map = Path(asked_map) if asked_map else work / "final.map"
    final = command + [f"-Wl,-T,{final_script}"] + ([] if asked_map else [f"-Wl,-Map={final_map}"])
    result = subprocess.call(final)
    if result != 0:
        return result
    check_nothing_reached_was_discarded(work / "survey.map", final_map, output)
    check_unwind_table(objdump, output)
    (work / "survey.exe").unlink(missing_ok=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
