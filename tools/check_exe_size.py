#!/usr/bin/python3
"""Fails when the product exe weighs more than it may: 1 MiB (1,048,576 bytes), stripped.

Usage: /usr/bin/python3 tools/check_exe_size.py [EXE]   (default build/windows/src/OrvaneKellSetup.exe)

Prints the size and the room left, or by how much it is over; `tools/size_report.py` tells
where the bytes go.
"""
import struct
import sys
from pathlib import Path

LIMIT = 1 << 20
DEFAULT = Path(__file__).resolve().parents[1] / "build" / "windows" / "src" / "OrvaneKellSetup.exe"


def coff_symbol_count(data: bytes) -> int:
    """NumberOfSymbols of the PE file header: 0 once the exe is stripped."""
    if data[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    return struct.unpack_from("<I", data, pe + 4 + 12)[0]


def main() -> int:
    exe = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT
    if not exe.is_file():
        print(f"{exe} missing: build the windows preset first", file=sys.stderr)
        return 1
    data = exe.read_bytes()
    size = len(data)
    symbols = coff_symbol_count(data)
    if symbols:
        print(f"{exe}: not stripped ({symbols} symbols); the product is linked with -s", file=sys.stderr)
        return 1
    if size > LIMIT:
        print(f"{exe}: {size:,} bytes, {size - LIMIT:,} bytes ({(size - LIMIT) / 1024:.1f} KiB) over the "
              f"limit of {LIMIT:,}; see /usr/bin/python3 tools/size_report.py", file=sys.stderr)
        return 1
    print(f"{exe.name}: {size:,} bytes, {LIMIT - size:,} bytes ({(LIMIT - size) / 1024:.1f} KiB) under the "
          f"limit of {LIMIT:,}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
