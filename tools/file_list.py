#!/usr/bin/python3
"""The file list of a release archive: one record per central-directory record, in
directory order (folders and repeated names too), saying where the entry's bytes lie in the
archive and what they inflate to, so that an update can fetch only the entries it needs by
range and know every byte it writes. The signed manifest pins the list by size and SHA-256.

  {"schema_version": 1, "archive_sha256": "<64 hex>", "entries": [
  {"name": "Orvane Kell.exe", "offset": 0, "span": 1234, "method": 8, "size": 5000, "sha256": "<64 hex>"},
  ...]}

`span` runs from the local header's first byte to the entry's last data byte (header, name,
extra field, data; a data descriptor after the data is not part of it). The list is read
here with Python's own ZIP reader, apart from the setup's, so that release_check, which
holds it against the archive with the setup's reader, compares two readings.

Usage: /usr/bin/python3 tools/file_list.py ARCHIVE.zip > LIST.files.json
"""

from __future__ import annotations

import hashlib
import json
import struct
import sys
import zipfile
from pathlib import Path
from typing import Any

SCHEMA_VERSION = 1
# The largest list a manifest may name; a larger one is left out of the release.
MAX_SIZE = 8 * 1024 * 1024
LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
LOCAL_HEADER_SIGNATURE = 0x04034B50
MEMBERS = ("name", "offset", "span", "method", "size", "sha256")


def _local_header_size(file, offset: int) -> int:
    """30 bytes and the local name and extra field, whose lengths may differ from the
    central directory's."""
    file.seek(offset)
    fixed = file.read(LOCAL_HEADER.size)
    if len(fixed) != LOCAL_HEADER.size:
        raise zipfile.BadZipFile(f"local header at {offset} out of range")
    fields = LOCAL_HEADER.unpack(fixed)
    if fields[0] != LOCAL_HEADER_SIGNATURE:
        raise zipfile.BadZipFile(f"no local header at {offset}")
    return LOCAL_HEADER.size + fields[9] + fields[10]


def _inflated_sha256(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> str:
    digest = hashlib.sha256()
    # By the record itself, not its name: a repeated name reads its own bytes.
    with archive.open(info) as data:
        while block := data.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def entries(archive_path: Path | str) -> list[dict[str, Any]]:
    """Every central-directory record of the archive as a list entry, in directory order."""
    listed = []
    with open(archive_path, "rb") as file, zipfile.ZipFile(file) as archive:
        for info in archive.infolist():
            header = _local_header_size(file, info.header_offset)
            listed.append({
                # As decoded from the directory (UTF-8 when flagged, else code page 437),
                # before zipfile cuts it at a NUL.
                "name": info.orig_filename,
                "offset": info.header_offset,
                "span": header + info.compress_size,
                "method": info.compress_type,
                "size": info.file_size,
                "sha256": _inflated_sha256(archive, info),
            })
    return listed


def document(archive_sha256: str, listed: list[dict[str, Any]]) -> bytes:
    """The list's bytes: UTF-8, members in a fixed order, one entry a line, a line feed at
    the end, so the same archive always gives the same bytes."""
    def line(entry: dict[str, Any]) -> str:
        ordered = {member: entry[member] for member in MEMBERS}
        ordered.update((k, v) for k, v in entry.items() if k not in ordered)
        return json.dumps(ordered, ensure_ascii=False, separators=(", ", ": "))

    head = json.dumps({"schema_version": SCHEMA_VERSION, "archive_sha256": archive_sha256},
                      separators=(", ", ": "))[:-1]
    body = ",\n".join(line(entry) for entry in listed)
    return (head + ', "entries": [\n' + body + ("\n" if listed else "") + "]}\n").encode("utf-8")


def sha256_file(path: Path | str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def file_list_document(archive_path: Path | str, archive_sha256: str | None = None) -> bytes:
    """The file list of the archive (its digest is computed when not given)."""
    return document(archive_sha256 or sha256_file(archive_path), entries(archive_path))


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    sys.stdout.buffer.write(file_list_document(argv[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
