"""Small ZIP archives with every field under the test's control, for archives that zipfile
will not write: raw code-page-437 names, false sizes, unknown methods, link entries."""
import struct
import zlib
from dataclasses import dataclass


@dataclass
class Entry:
    name: bytes | str
    data: bytes = b""
    method: int = 0            # 0 stored, 8 deflate (data is then compressed here)
    flags: int | None = None   # default: 0x800 for str names, 0 for bytes
    host_system: int = 0
    external_attributes: int = 0
    declared_size: int | None = None   # the uncompressed size written, when not the real one
    crc: int | None = None
    compressed: bytes | None = None    # raw compressed bytes, when not made from data

    def raw_name(self) -> bytes:
        return self.name.encode("utf-8") if isinstance(self.name, str) else self.name


def build(entries: list[Entry]) -> bytes:
    out = bytearray()
    directory = bytearray()
    for entry in entries:
        name = entry.raw_name()
        flags = entry.flags if entry.flags is not None else (0x800 if isinstance(entry.name, str) else 0)
        if entry.compressed is not None:
            payload = entry.compressed
        elif entry.method == 8:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            payload = packer.compress(entry.data) + packer.flush()
        else:
            payload = entry.data
        crc = entry.crc if entry.crc is not None else zlib.crc32(entry.data)
        size = entry.declared_size if entry.declared_size is not None else len(entry.data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, entry.method, 0, 0, crc,
                           len(payload), size & 0xFFFFFFFF, len(name), 0)
        out += name + payload
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (entry.host_system << 8) | 20, 20, flags,
                                 entry.method, 0, 0, crc, len(payload), size & 0xFFFFFFFF, len(name), 0, 0, 0, 0,
                                 entry.external_attributes, offset)
        directory += name
    start = len(out)
    out += directory
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), start, 0)
    return bytes(out)
