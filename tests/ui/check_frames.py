#!/usr/bin/python3
"""Compares the layout's frames with the kept ones in tests/ui/frames.

    check_frames.py FRAME_DUMP          fails, with a diff, on any frame that differs
    check_frames.py FRAME_DUMP --write  writes the kept frames again (read the diff by eye
                                        against the screenshots before committing it)

Every case of frames/cases.txt is laid out at 96, 120, 144 and 192 DPI.
"""
import difflib
import pathlib
import subprocess
import sys

FRAMES = pathlib.Path(__file__).resolve().parent / "frames"
DPIS = (96, 120, 144, 192)


def cases():
    for line in (FRAMES / "cases.txt").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            name, *args = line.split()
            yield name, args


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--write"):
        sys.exit(__doc__)
    frame_dump, write = argv[1], len(argv) == 3
    differing = []
    for name, args in cases():
        for dpi in DPIS:
            kept = FRAMES / f"{name}-{dpi}.txt"
            now = subprocess.run([frame_dump, *args, "--dpi", str(dpi)], check=True, capture_output=True,
                                 text=True, encoding="utf-8").stdout
            if write:
                kept.write_text(now, encoding="utf-8")
                continue
            before = kept.read_text(encoding="utf-8") if kept.exists() else ""
            if now != before:
                differing.append(kept.name)
                sys.stdout.writelines(difflib.unified_diff(before.splitlines(True), now.splitlines(True),
                                                           f"kept/{kept.name}", f"now/{kept.name}"))
    if differing:
        sys.exit(f"{len(differing)} frames differ from the kept ones: {', '.join(differing)}")


if __name__ == "__main__":
    main(sys.argv)
