#!/usr/bin/python3
"""Where the product exe's bytes go: by library, by object file and by symbol.

Links the product once more exactly as the build does (the link command ninja would run),
but keeping the symbols and writing a map file, then reads the map: every input section
the linker kept, with its size, the archive member it came from and the symbols in it.
A symbol's size is the distance to the next symbol of its section (or the section's end),
so code and constant data are counted where they are; `.pdata` and `.xdata` (unwind
tables, one entry per function) are counted per object file. Resources (`.rsrc`) show as
the object `setup.rc.res`. Padding between sections belongs to nobody and is left out,
so the totals stay a little under the file's size.

Usage (the windows preset built):
    /usr/bin/python3 tools/size_report.py [--map FILE] [--top N] [--objects N] [--grep TEXT]

--map reads a map written by an earlier link (`-Wl,-Map=FILE`) instead of linking again;
--grep lists only the symbols whose demangled name contains TEXT (with their total).
"""
import argparse
import re
import shlex
import subprocess
import sys
import tempfile
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD = REPO / "build" / "windows"
PRODUCT = "src/OrvaneKellSetup.exe"
# The output sections of the PE file, in the order they are laid out.
SECTIONS = (".text", ".data", ".rdata", ".pdata", ".xdata", ".bss", ".idata", ".CRT", ".tls", ".rsrc", ".reloc")


@dataclass
class InputSection:
    output: str
    name: str
    address: int
    size: int
    origin: str
    symbols: list = field(default_factory=list)  # (address, name)


def link_with_map(work: Path) -> Path:
    """Runs the product's link command with the symbols kept and a map file written."""
    commands = subprocess.run(["ninja", "-C", str(BUILD), "-t", "commands", PRODUCT], check=True,
                              capture_output=True, text=True).stdout.strip().splitlines()
    link = commands[-1].strip()
    link = re.sub(r"^:\s*&&\s*", "", link)
    link = re.sub(r"\s*&&\s*:\s*$", "", link)
    words = shlex.split(link)
    if f"-o" not in words or words[words.index("-o") + 1] != PRODUCT:
        sys.exit(f"unexpected link command for {PRODUCT}: {link[:200]}")
    exe = work / "OrvaneKellSetup-symbols.exe"
    map_file = work / "OrvaneKellSetup.map"
    kept = []
    for word in words:
        if word == "-s" or word.startswith("-Wl,--out-implib"):
            continue
        kept.append(word)
    kept[kept.index("-o") + 1] = str(exe)
    kept.append(f"-Wl,-Map={map_file}")
    subprocess.run(kept, cwd=BUILD, check=True)
    return map_file


def origin_name(text: str) -> str:
    text = text.strip()
    # archive(member) or a path to an object file
    match = re.match(r"(.*)\((.*)\)$", text)
    if match:
        return f"{Path(match.group(1)).name}({match.group(2)})"
    return Path(text).name


def parse_map(path: Path) -> list[InputSection]:
    lines = path.read_text(errors="replace").splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit(f"{path}: no memory map in it")
    sections: list[InputSection] = []
    output = None
    pending = None  # an input section name whose address and size are on the next line
    location = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
    symbol = re.compile(r"^\s+0x([0-9a-f]+)\s{6,}(\S.*)$")
    for line in lines[start + 1:]:
        if not line:
            continue
        if not line[0].isspace():
            name = line.split()[0]
            output = name if name in SECTIONS else None
            pending = None
            continue
        if output is None:
            continue
        if line.startswith(" ") and len(line) > 1 and not line[1].isspace():
            parts = line.split()
            if parts[0] in ("*fill*", "FILL", "LONG", "QUAD", "BYTE", "SORT", "KEEP") or parts[0].startswith("*("):
                pending = None
                continue
            if len(parts) >= 4 and parts[1].startswith("0x") and parts[2].startswith("0x"):
                sections.append(InputSection(output, parts[0], int(parts[1], 16), int(parts[2], 16),
                                             origin_name(" ".join(parts[3:]))))
                pending = None
            elif len(parts) == 1:
                pending = parts[0]
            continue
        if pending is not None:
            match = location.match(line)
            if match:
                sections.append(InputSection(output, pending, int(match.group(1), 16), int(match.group(2), 16),
                                             origin_name(match.group(3))))
            pending = None
            continue
        match = symbol.match(line)
        if match and sections and sections[-1].output == output:
            name = match.group(2).strip()
            if "=" not in name and not name.startswith("."):
                sections[-1].symbols.append((int(match.group(1), 16), name))
    return [s for s in sections if s.size > 0]


def library_of(origin: str) -> str:
    match = re.match(r"(.*)\(.*\)$", origin)
    if match:
        return match.group(1)
    return origin if origin.endswith(".res") else "(objects of the exe)"


def demangle(names: list[str]) -> dict[str, str]:
    plain = [n for n in names]
    result = subprocess.run(["x86_64-w64-mingw32-c++filt"], input="\n".join(plain), capture_output=True,
                            text=True, check=True).stdout.splitlines()
    return dict(zip(plain, result))


def symbol_sizes(sections: list[InputSection]) -> dict[tuple[str, str], int]:
    """(output section, symbol) -> bytes, from the distance to the next symbol."""
    sizes: dict[tuple[str, str], int] = defaultdict(int)
    for section in sections:
        end = section.address + section.size
        symbols = sorted(s for s in section.symbols if section.address <= s[0] < end)
        if not symbols or symbols[0][0] > section.address:
            sizes[(section.output, f"[{section.name} of {section.origin}]")] += \
                (symbols[0][0] if symbols else end) - section.address
        for index, (address, name) in enumerate(symbols):
            following = symbols[index + 1][0] if index + 1 < len(symbols) else end
            sizes[(section.output, name)] += following - address
    return sizes


def table(title: str, rows: list[tuple[str, dict[str, int]]], columns: list[str], limit: int) -> None:
    print(f"\n{title}")
    header = "".join(f"{c:>9}" for c in columns)
    print(f"{'total':>9}{header}  name")
    for name, by_section in rows[:limit]:
        total = sum(by_section.values())
        print(f"{total:9,}" + "".join(f"{by_section.get(c, 0):9,}" for c in columns) + f"  {name}")
    if len(rows) > limit:
        rest = sum(sum(r[1].values()) for r in rows[limit:])
        print(f"{rest:9,}  ... {len(rows) - limit} more")


def grouped(sections: list[InputSection], key) -> list[tuple[str, dict[str, int]]]:
    groups: dict[str, dict[str, int]] = defaultdict(lambda: defaultdict(int))
    for section in sections:
        groups[key(section)][section.output] += section.size
    return sorted(groups.items(), key=lambda item: -sum(item[1].values()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--map", type=Path, help="a map file of an earlier link")
    parser.add_argument("--top", type=int, default=40, help="symbols to list (default 40)")
    parser.add_argument("--objects", type=int, default=40, help="object files to list (default 40)")
    parser.add_argument("--grep", help="list only the symbols whose name contains this")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="size-report-") as work:
        map_file = args.map or link_with_map(Path(work))
        sections = parse_map(map_file)

    product = BUILD / PRODUCT
    if product.exists():
        print(f"{PRODUCT}: {product.stat().st_size:,} bytes (limit 1,048,576)")
    columns = [".text", ".rdata", ".data", ".pdata", ".xdata", ".rsrc"]
    totals = grouped(sections, lambda s: s.output)
    print("kept input sections per output section: " +
          ", ".join(f"{name} {sum(v.values()):,}" for name, v in totals))

    table("by library (bytes)", grouped(sections, lambda s: library_of(s.origin)), columns, 30)
    table("by object file (bytes)", grouped(sections, lambda s: s.origin), columns, args.objects)

    sizes = symbol_sizes([s for s in sections if s.output in (".text", ".rdata", ".data")])
    names = demangle(sorted({name for _, name in sizes}))
    rows = sorted(((size, output, names.get(name, name)) for (output, name), size in sizes.items()), reverse=True)
    if args.grep:
        rows = [r for r in rows if args.grep in r[2]]
        print(f"\nsymbols containing {args.grep!r}: {len(rows)}, {sum(r[0] for r in rows):,} bytes")
    else:
        print(f"\nlargest symbols (.text, .rdata, .data; unwind tables not included)")
    for size, output, name in rows[:args.top]:
        print(f"{size:9,} {output:7} {name[:150]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
