#!/usr/bin/python3
"""Writes the ZIP corpus of archive_tests: archives made by Python's zipfile and by a raw
writer that can say anything in any field, each with

    expect   what the archive reader must make of it: an open error, or its entries in
             order, each "ok" or the error its data gives;
    zipfile  what Python's zipfile makes of it: whether it opens, and per entry the
             directory's values, whether reading succeeds and the SHA-512 of the bytes;
    facts    structural facts found here with struct and zlib (declared entry count, where
             the records really are, what the deflate data really inflates to, ...), so that
             the test can check a disagreement with zipfile against the archive itself
             rather than against the reader's own claims;
    unzip    the exit status of Info-ZIP's `unzip -t` where it is installed.

Usage: make_zip_corpus.py OUTPUT_DIR [--seeds DIR]
  OUTPUT_DIR receives <case>.zip and corpus.json; --seeds also copies the small archives
  (but the truncated copies, which the fuzzer makes by itself) into DIR as the fuzz
  target's seed corpus.
"""

import hashlib
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

DATE = (2024, 5, 17, 12, 30, 0)
DOS_TIME = (DATE[3] << 11) | (DATE[4] << 5) | (DATE[5] // 2)
DOS_DATE = ((DATE[0] - 1980) << 9) | (DATE[1] << 5) | DATE[2]
UNIX_FILE = 0o100644 << 16
UNIX_LINK = 0o120777 << 16
NO_VALUE = 0xFFFFFFFF
SEED_LIMIT = 4096


def deflate(data, level=6):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def text_bytes(size, seed):
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"archive", b"entry", b"zone", b"light", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


# ---------------------------------------------------------------------------------------
# Writers


class Record:
    """One entry for the raw writer. Every field can be set on its own, so a record can
    contradict itself: CRC, sizes and offset default to the truth about `data`."""

    def __init__(self, name, data=b"", method=8, flags=0, *, compressed=None, crc=None, usize=None,
                 csize=None, host=3, attrs=UNIX_FILE, local_name=None, local_extra=b"",
                 central_extra=b"", zip64=(), offset=None):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.method = method
        self.flags = flags
        if compressed is None:
            compressed = deflate(data) if method == 8 else data
        self.compressed = compressed
        self.crc = zlib.crc32(data) if crc is None else crc
        self.usize = len(data) if usize is None else usize
        self.csize = len(compressed) if csize is None else csize
        self.host = host
        self.attrs = attrs
        self.local_name = self.name if local_name is None else local_name
        self.local_extra = local_extra
        self.central_extra = central_extra
        self.zip64 = zip64
        self.offset = offset


def unicode_path_extra(name, raw_name, crc=None):
    body = b"\x01" + struct.pack("<I", zlib.crc32(raw_name) if crc is None else crc) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


def build(records, comment=b"", zip64_end=False, end=None, zip64_record=None, locator=None):
    """A whole archive from records; `end`, `zip64_record` and `locator` override fields of
    the end records."""
    out = bytearray()
    offsets = []
    for r in records:
        offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, r.flags, r.method, DOS_TIME, DOS_DATE,
                           r.crc, min(r.csize, NO_VALUE), min(r.usize, NO_VALUE), len(r.local_name),
                           len(r.local_extra))
        out += r.local_name + r.local_extra + r.compressed
    directory_offset = len(out)
    for r, real_offset in zip(records, offsets):
        values = {"usize": r.usize, "csize": r.csize, "offset": real_offset if r.offset is None else r.offset}
        zip64 = b"".join(struct.pack("<Q", values[k]) for k in ("usize", "csize", "offset") if k in r.zip64)
        extra = (struct.pack("<HH", 1, len(zip64)) + zip64 if r.zip64 else b"") + r.central_extra
        field = {k: NO_VALUE if k in r.zip64 else v for k, v in values.items()}
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (r.host << 8) | 20, 20, r.flags, r.method,
                           DOS_TIME, DOS_DATE, r.crc, field["csize"], field["usize"], len(r.name), len(extra),
                           0, 0, 0, r.attrs, field["offset"])
        out += r.name + extra
    directory_size = len(out) - directory_offset
    count = len(records)
    fields = dict(disk=0, directory_disk=0, disk_entries=count, entries=count, size=directory_size,
                  offset=directory_offset)
    if zip64_end:
        z = dict(fields, **(zip64_record or {}))
        record_offset = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, z["disk"], z["directory_disk"],
                           z["disk_entries"], z["entries"], z["size"], z["offset"])
        loc = dict(dict(disk=0, offset=record_offset, disks=1), **(locator or {}))
        out += struct.pack("<IIQI", 0x07064B50, loc["disk"], loc["offset"], loc["disks"])
        fields = dict(disk=0, directory_disk=0, disk_entries=0xFFFF, entries=0xFFFF, size=NO_VALUE,
                      offset=NO_VALUE)
    fields.update(end or {})
    out += struct.pack("<IHHHHIIH", 0x06054B50, fields["disk"], fields["directory_disk"],
                       fields["disk_entries"], fields["entries"], fields["size"], fields["offset"], len(comment))
    return bytes(out + comment)


class Unseekable(io.RawIOBase):
    """Makes zipfile write data descriptors (flag bit 3), as when streaming."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        self.sink.write(data)
        return len(data)


def made_by_zipfile(entries, comment=b"", seekable=True):
    """entries: (name, data, method) or (name, data, method, options) with ZipInfo
    attributes and force_zip64."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer if seekable else Unseekable(buffer), "w") as archive:
        for name, data, method, *rest in entries:
            options = dict(rest[0]) if rest else {}
            force_zip64 = options.pop("force_zip64", False)
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = method
            info.create_system = 3
            info.external_attr = UNIX_FILE
            for key, value in options.items():
                setattr(info, key, value)
            if force_zip64:
                with archive.open(info, "w", force_zip64=True) as stream:
                    stream.write(data)
            else:
                archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


def patch(data, offset, fmt, *values):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, *values)
    return bytes(out)


def end_offset(data):
    return data.rfind(b"PK\x05\x06")


def central_offsets(data):
    """Offsets of the central-directory records of a well-formed archive."""
    size, offset = struct.unpack_from("<II", data, end_offset(data) + 12)
    found = []
    pos = offset
    while pos < offset + size:
        found.append(pos)
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + e + c
    return found


# ---------------------------------------------------------------------------------------
# The cases

CASES = []


def ok(*entries):
    """Entries as (name, "ok" or the error text of reading them); a plain name means ok."""
    return {"entries": [[e, "ok"] if isinstance(e, str) else list(e) for e in entries]}


def open_error(detail):
    return {"open_error": detail}


def add(name, data, expect, about):
    CASES.append({"name": name, "data": data, "expect": expect, "about": about})


BASE_ENTRIES = [
    ("readme.txt", b"Read me first.\n" * 20, zipfile.ZIP_STORED),
    ("data/values.bin", text_bytes(100_000, 1), zipfile.ZIP_DEFLATED),
    ("data/empty.txt", b"", zipfile.ZIP_DEFLATED),
    ("data/empty-stored", b"", zipfile.ZIP_STORED),
    ("data/sub/", b"", zipfile.ZIP_STORED),
    # zlib takes the last input byte while the final match is still being copied out.
    ("data/runs.txt", b"abc" * 10, zipfile.ZIP_DEFLATED),
]
BASE_NAMES = [e[0] for e in BASE_ENTRIES]
SMALL = made_by_zipfile([("a.txt", b"first entry\n" * 8, zipfile.ZIP_DEFLATED),
                         ("b.bin", bytes(range(256)), zipfile.ZIP_STORED),
                         ("c/d.txt", text_bytes(3000, 2), zipfile.ZIP_DEFLATED)])
SMALL_NAMES = ["a.txt", "b.bin", "c/d.txt"]


def normal_cases():
    add("normal", made_by_zipfile(BASE_ENTRIES), ok(*BASE_NAMES),
        "stored, deflated, empty entries and a folder, written by zipfile")
    add("small", SMALL, ok(*SMALL_NAMES), "three entries, written by zipfile")
    add("large", made_by_zipfile([("big/text.txt", text_bytes(3 << 20, 3), zipfile.ZIP_DEFLATED),
                                  ("big/random.bin", random_bytes(1 << 20, 4), zipfile.ZIP_STORED),
                                  ("big/random.deflated", random_bytes(300_000, 5), zipfile.ZIP_DEFLATED)]),
        ok("big/text.txt", "big/random.bin", "big/random.deflated"), "entries far larger than one read chunk")
    add("empty_archive", build([]), ok(), "an end record and nothing else")
    add("comment_65535", made_by_zipfile(BASE_ENTRIES[:2], comment=text_bytes(65535, 6)),
        ok(*BASE_NAMES[:2]), "the longest archive comment")
    fake_end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 9, 9, 500, 7, 3)
    add("comment_with_end_signature", made_by_zipfile(BASE_ENTRIES[:1], comment=b"note " + fake_end + b" end"),
        ok(BASE_NAMES[0]), "a comment holding an end record signature whose comment length misses the end")
    add("data_descriptor", made_by_zipfile(BASE_ENTRIES[:2], seekable=False), ok(*BASE_NAMES[:2]),
        "written as a stream: flag bit 3, zero sizes in the local headers, data descriptors")
    add("symbolic_link", made_by_zipfile([("link", b"target/file", zipfile.ZIP_STORED, {"external_attr": UNIX_LINK}),
                                          ("plain", b"x", zipfile.ZIP_STORED)]),
        ok("link", "plain"), "a Unix symbolic link entry beside a file")
    add("backslash_folder", build([Record("dir\\", b"", 0, host=0, attrs=0x10), Record("dir\\file.txt", b"x")]),
        ok("dir\\", "dir\\file.txt"), "names with backslashes, as some Windows tools write them")
    add("empty_name", build([Record(b"", b"nameless")]), ok(""), "an entry with an empty name")
    add("nul_in_name", build([Record(b"a\x00b.txt", b"x")]), ok("a\x00b.txt"),
        "a name with a NUL byte, kept for the path rules to refuse")
    add("deflate_trailing_bytes", build([Record("a.txt", b"hello" * 100, compressed=deflate(b"hello" * 100) + b"junk")]),
        ok("a.txt"), "the deflate stream ends before the compressed size does")
    add("deflate_stored_blocks", build([Record("a.bin", random_bytes(200_000, 8), compressed=deflate(random_bytes(200_000, 8), 0))]),
        ok("a.bin"), "deflate at level 0: stored blocks only")


def zip64_cases():
    add("zip64_forced", made_by_zipfile([(n, d, m, {"force_zip64": True}) for n, d, m in BASE_ENTRIES[:3]]),
        ok(*BASE_NAMES[:3]), "zipfile's force_zip64: ZIP64 extra fields in the local headers")
    full = [Record("one.txt", b"one" * 50, zip64=("usize", "csize", "offset")),
            Record("two.txt", b"two" * 50, 0, zip64=("usize", "csize", "offset"))]
    add("zip64_full", build(full, zip64_end=True), ok("one.txt", "two.txt"),
        "ZIP64 end record and locator; every size and offset in ZIP64 extra fields")
    partial = [Record("first", b"1" * 40, zip64=("offset",)),
               Record("second", b"2" * 40, zip64=("csize",)),
               Record("third", b"3" * 40, 0, zip64=("usize", "offset"))]
    add("zip64_partial", build(partial, zip64_end=True), ok("first", "second", "third"),
        "ZIP64 extra fields holding only some of the values, in the order of the format")
    add("zip64_value_without_field", build([Record("a", b"abc", usize=NO_VALUE)]),
        ok(("a", "data shorter than declared")),
        "an uncompressed size of 0xFFFFFFFF without a ZIP64 field is taken as it is")
    add("zip64_field_too_short", build([Record("a", b"abc", usize=NO_VALUE, central_extra=struct.pack("<HHI", 1, 4, 3))]),
        open_error("zip64 extra field invalid"), "a ZIP64 field too short for the value it must hold")
    add("zip64_huge_count", build(full, zip64_end=True, zip64_record={"entries": 1 << 62, "disk_entries": 1 << 62}),
        open_error("entry count exceeds central directory"), "a ZIP64 end record declaring 2^62 entries")
    add("zip64_directory_beyond_file", build(full, zip64_end=True, zip64_record={"offset": 1 << 40}),
        open_error("central directory out of range"), "a ZIP64 directory offset of 1 TiB")
    add("zip64_huge_directory_size", build(full, zip64_end=True, zip64_record={"size": 1 << 60}),
        open_error("central directory out of range"), "a ZIP64 directory size of 2^60")
    add("zip64_locator_beyond_file", build(full, zip64_end=True, locator={"offset": 1 << 50}),
        open_error("zip64 end of central directory invalid"), "a locator pointing beyond the archive")
    add("zip64_two_disks", build(full, zip64_end=True, locator={"disks": 2}),
        open_error("multi-disk archive"), "a locator counting two disks")
    add("zip64_record_other_disk", build(full, zip64_end=True, zip64_record={"disk": 1}),
        open_error("multi-disk archive"), "a ZIP64 end record on disk 1")


def name_cases():
    turkish = "Türkçe/ğ.txt"
    add("utf8_flag", made_by_zipfile([(turkish, b"merhaba", zipfile.ZIP_DEFLATED)]), ok(turkish),
        "a UTF-8 name with flag bit 11, written by zipfile")
    add("utf8_bytes_without_flag", build([Record(turkish, b"merhaba")]), ok(turkish.encode().decode("cp437")),
        "the same UTF-8 bytes without the flag: read as code page 437")
    add("cp437_name", build([Record("Türkçe/x.txt".encode("cp437"), b"x")]), ok("Türkçe/x.txt"),
        "a name in code page 437")
    every_byte = bytes(b for b in range(1, 256))
    add("cp437_every_byte", build([Record(every_byte, b"x")]), ok(every_byte.decode("cp437")),
        "a name with every byte value but NUL, without the UTF-8 flag")
    add("utf8_flag_invalid", build([Record(b"bad\xff.txt", b"x", flags=0x800)]),
        open_error("entry name is not valid UTF-8"), "flag bit 11 on bytes that are not UTF-8")
    add("utf8_flag_surrogate", build([Record(b"\xed\xa0\x80.txt", b"x", flags=0x800)]),
        open_error("entry name is not valid UTF-8"), "flag bit 11 on an encoded surrogate")
    raw = b"T?rk?e/?.txt"
    field = unicode_path_extra(turkish, raw)
    add("unicode_path_match", build([Record(raw, b"x", local_extra=field, central_extra=field)]),
        ok(turkish), "an Info-ZIP Unicode Path field whose CRC matches the raw name")
    add("unicode_path_mismatch", build([Record(raw, b"x", central_extra=unicode_path_extra(turkish, b"other"))]),
        ok(raw.decode("cp437")), "a Unicode Path field made for another raw name")
    version_2 = bytearray(unicode_path_extra(turkish, raw))
    version_2[4] = 2
    add("unicode_path_version_2", build([Record(raw, b"x", central_extra=bytes(version_2))]),
        ok(raw.decode("cp437")), "a Unicode Path field of a version other than 1")
    add("unicode_path_under_utf8_flag",
        build([Record("plain.txt", b"x", flags=0x800, central_extra=unicode_path_extra(turkish, b"plain.txt"))]),
        ok("plain.txt"), "flag bit 11 wins over a Unicode Path field")
    add("unicode_path_after_other_extra",
        build([Record(raw, b"x", local_extra=field,
                      central_extra=struct.pack("<HH", 0x5455, 5) + b"\x01\x00\x00\x00\x00" + field)]),
        ok(turkish), "a Unicode Path field after an extended timestamp field")


def duplicate_cases():
    add("duplicates", build([Record("a.txt", b"first a"), Record("b.txt", b"b"), Record("a.txt", b"second a", 0),
                             Record("c.txt", b"c"), Record("b.txt", b"second b")]),
        ok("a.txt", "b.txt", "c.txt"), "names repeated in the directory: the later record's data, first position")
    add("duplicate_later_broken", build([Record("a.txt", b"good"), Record("a.txt", b"bad", crc=1)]),
        ok(("a.txt", "invalid data")), "a duplicate whose later record has a wrong CRC")
    add("duplicates_differ_in_case", build([Record("A.txt", b"upper"), Record("a.txt", b"lower")]),
        ok("A.txt", "a.txt"), "names that differ only in case are different names here")


def entry_data_cases():
    add("encrypted", build([Record("secret.txt", b"x", flags=1, compressed=random_bytes(40, 9))]),
        ok(("secret.txt", "encrypted entry")), "flag bit 0")
    add("strong_encryption", build([Record("secret.txt", b"x", 0, flags=0x40)]),
        ok(("secret.txt", "encrypted entry")), "flag bit 6 alone")
    add("method_bzip2", made_by_zipfile([("b.txt", text_bytes(5000, 10), zipfile.ZIP_BZIP2), BASE_ENTRIES[0]]),
        ok(("b.txt", "unsupported compression method 12"), BASE_NAMES[0]), "bzip2 data (method 12), readable by zipfile")
    add("method_99", build([Record("aes.bin", b"x", 99)]), ok(("aes.bin", "unsupported compression method 99")),
        "method 99")
    add("crc_mismatch_stored", build([Record("a.txt", b"stored text", 0, crc=0x12345678)]),
        ok(("a.txt", "invalid data")), "stored data with a wrong CRC")
    add("crc_mismatch_deflated", build([Record("a.txt", b"deflated text" * 30, crc=0x12345678)]),
        ok(("a.txt", "invalid data")), "deflated data with a wrong CRC")
    add("corrupt_deflate", build([Record("a.txt", b"x" * 100, compressed=b"\xff" * 60)]),
        ok(("a.txt", "invalid data")), "bytes that are no deflate stream")
    whole = deflate(text_bytes(50_000, 11))
    add("deflate_cut_short", build([Record("a.txt", text_bytes(50_000, 11), compressed=whole[: len(whole) // 2])]),
        ok(("a.txt", "unexpected end of data")), "the compressed size ends in the middle of the stream")
    short = b"short stored"
    add("stored_shorter_than_declared", build([Record("a.txt", short, 0, usize=len(short) + 8)]),
        ok(("a.txt", "unexpected end of data")), "stored, the declared size beyond the data (CRC of the data)")
    add("stored_longer_than_declared", build([Record("a.txt", b"0123456789", 0, compressed=b"0123456789" * 10)]),
        ok(("a.txt", "data longer than declared")), "stored, 100 bytes of data for 10 declared (CRC of the 10)")
    bomb = bytes(1 << 20)
    add("deflate_bomb", build([Record("bomb.txt", bomb[:10], compressed=deflate(bomb, 9))]),
        ok(("bomb.txt", "data longer than declared")), "declares 10 bytes, inflates to 1 MiB (CRC of the 10)")
    add("deflate_bomb_full_crc", build([Record("bomb.txt", bomb, usize=10, compressed=deflate(bomb, 9))]),
        ok(("bomb.txt", "data longer than declared")), "declares 10 bytes, inflates to 1 MiB (CRC of all)")
    add("deflate_shorter_than_declared", build([Record("a.txt", b"y" * 100, usize=200)]),
        ok(("a.txt", "data shorter than declared")), "the stream ends after 100 of 200 declared bytes (CRC of the 100)")
    add("deflate_one_byte_over", build([Record("a.txt", b"z" * 4096, usize=4095, crc=zlib.crc32(b"z" * 4095))]),
        ok(("a.txt", "data longer than declared")), "one byte more than declared")


def directory_cases():
    small_end = end_offset(SMALL)
    records = central_offsets(SMALL)
    size = len(SMALL)
    add("directory_offset_beyond_file", patch(SMALL, small_end + 16, "<I", size + 100),
        open_error("central directory out of range"), "the directory offset points past the end")
    add("directory_size_too_large", patch(SMALL, small_end + 12, "<I", size),
        open_error("central directory out of range"), "the directory size exceeds the archive")
    add("entry_count_too_large", patch(patch(SMALL, small_end + 8, "<H", 1000), small_end + 10, "<H", 1000),
        open_error("entry count exceeds central directory"), "1000 entries declared, 3 present")
    add("entry_count_too_small", patch(patch(SMALL, small_end + 8, "<H", 1), small_end + 10, "<H", 1),
        open_error("central directory size mismatch"), "1 entry declared, 3 present")
    long_names = made_by_zipfile([(f"folder-with-a-long-name/entry-{i}.txt", b"x", zipfile.ZIP_STORED) for i in range(3)])
    long_end = end_offset(long_names)
    add("entry_count_fits_size_not_records",
        patch(patch(long_names, long_end + 8, "<H", 4), long_end + 10, "<H", 4),
        open_error("central directory entry out of range"), "4 entries declared in a directory long enough for 4 headers")
    add("disk_number", patch(SMALL, small_end + 4, "<H", 1), open_error("multi-disk archive"),
        "the end record on disk 1")
    add("directory_disk", patch(SMALL, small_end + 6, "<H", 2), open_error("multi-disk archive"),
        "the directory starting on disk 2")
    add("name_length_overruns_directory", patch(SMALL, records[-1] + 28, "<H", 0xFFFF),
        open_error("central directory entry out of range"), "the last record's name runs past the directory")
    add("name_length_overruns_first", patch(SMALL, records[0] + 28, "<H", 0x8000),
        open_error("central directory entry out of range"), "the first record's name swallows the others")
    add("extra_length_overruns_directory", patch(SMALL, records[1] + 30, "<H", 0x4000),
        open_error("central directory entry out of range"), "an extra length past the directory")
    add("record_signature", patch(SMALL, records[1], "<I", 0x02014B51),
        open_error("central directory entry invalid"), "a damaged record signature")
    bad_extra = build([Record("a", b"x", central_extra=struct.pack("<HH", 0x5455, 40) + b"\x01\x02")])
    add("extra_block_overruns_extra", bad_extra, open_error("extra field invalid"),
        "an extra block longer than the extra field")
    add("local_offset_beyond_file", patch(SMALL, records[2] + 42, "<I", size + 10),
        ok("a.txt", "b.bin", ("c/d.txt", "local header out of range")), "one record's local header offset past the end")
    add("local_offset_near_end", patch(SMALL, records[2] + 42, "<I", size - 10),
        ok("a.txt", "b.bin", ("c/d.txt", "local header out of range")), "a local header that would run past the end")
    add("local_signature", patch(SMALL, struct.unpack_from("<I", SMALL, records[1] + 42)[0], "<I", 0x04034B51),
        ok("a.txt", ("b.bin", "local header invalid"), "c/d.txt"), "a damaged local header signature")
    big_extra = build([Record("a.txt", b"x" * 10), Record("z", b"z")])
    add("local_extra_overruns_file", patch(big_extra, 28, "<H", 0xFFFF),
        ok(("a.txt", "local header out of range"), "z"), "a local extra length past the end")
    add("compressed_size_beyond_file", patch(SMALL, records[0] + 20, "<I", size * 4),
        ok(("a.txt", "entry data out of range"), "b.bin", "c/d.txt"), "a compressed size past the end")
    add("local_name_differs", build([Record("central.txt", b"x", local_name=b"localname.txt")]), ok("central.txt"),
        "the local header names the entry differently: the directory is authoritative")
    add("prepended_bytes", b"MZ" + bytes(98) + SMALL, open_error("central directory entry invalid"),
        "100 bytes before an archive whose offsets ignore them")
    add("trailing_bytes", SMALL + b"\x00" * 10, open_error("end of central directory not found"),
        "10 bytes after the end record")
    add("not_an_archive", text_bytes(3000, 12), open_error("end of central directory not found"), "plain text")
    add("empty_file", b"", open_error("end of central directory not found"), "zero bytes")
    add("end_record_only_signature", b"PK\x05\x06", open_error("end of central directory not found"),
        "a lone signature")


def truncation_cases():
    archive = made_by_zipfile([("a.txt", b"first entry\n" * 8, zipfile.ZIP_DEFLATED),
                               ("b.bin", bytes(range(256)), zipfile.ZIP_STORED)], comment=b"archive comment")
    boundaries = set()
    pos = 0
    while pos < len(archive):
        boundaries.add(pos)
        pos += 29
    for structure in [0] + central_offsets(archive) + [end_offset(archive)]:
        boundaries.update({structure - 1, structure + 1, structure + 4, structure + 20})
    for record in central_offsets(archive):
        local = struct.unpack_from("<I", archive, record + 42)[0]
        boundaries.update({local + 1, local + 29, local + 31})
    boundaries.update({len(archive) - 1, len(archive) - 5})
    for cut in sorted(b for b in boundaries if 0 < b < len(archive)):
        add(f"truncated_at_{cut:04d}", archive[:cut], open_error("end of central directory not found"),
            f"cut after {cut} of {len(archive)} bytes")


# ---------------------------------------------------------------------------------------
# References and facts


def zipfile_view(data):
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
    except Exception as error:  # the verdict, whatever zipfile raises
        return {"opened": False, "error": f"{type(error).__name__}: {error}"}
    entries = []
    for info in archive.infolist():
        raw_name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        entry = {"name": info.orig_filename.encode("utf-8").hex(), "size": info.file_size,
                 "compressed_size": info.compress_size, "crc": info.CRC, "method": info.compress_type,
                 "flags": info.flag_bits, "host": info.create_system, "attributes": info.external_attr}
        try:
            content = archive.open(info).read()
            entry.update(read=True, read_size=len(content), sha512=hashlib.sha512(content).hexdigest())
        except Exception as error:
            entry.update(read=False, error=f"{type(error).__name__}: {error}")
        entry.update(entry_facts(data, info, raw_name))
        entries.append(entry)
    return {"opened": True, "entries": entries}


def entry_facts(data, info, raw_name):
    facts = {}
    unicode_name = unicode_path_name(info.extra, raw_name)
    if unicode_name is not None:
        facts["unicode_path_name"] = unicode_name.hex()
    offset = info.header_offset
    if offset < 0 or offset + 30 > len(data) or data[offset:offset + 4] != b"PK\x03\x04":
        return facts
    name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
    facts["local_name_differs"] = data[offset + 30:offset + 30 + name_length] != raw_name
    start = offset + 30 + name_length + extra_length
    facts["data_beyond_file"] = start + info.compress_size > len(data)
    body = data[start:start + info.compress_size]
    if info.compress_type == zipfile.ZIP_STORED:
        facts["inflated_size"] = len(body)
    elif info.compress_type == zipfile.ZIP_DEFLATED:
        inflater = zlib.decompressobj(-15)
        try:
            inflated = inflater.decompress(body, 64 << 20)
            if inflater.eof:
                facts["inflated_size"] = len(inflated)
        except zlib.error:
            pass
    return facts


def unicode_path_name(extra, raw_name):
    pos = 0
    while pos + 4 <= len(extra):
        kind, length = struct.unpack_from("<HH", extra, pos)
        body = extra[pos + 4:pos + 4 + length]
        if kind == 0x7075 and len(body) >= 5 and body[0] == 1 and \
                struct.unpack_from("<I", body, 1)[0] == zlib.crc32(raw_name):
            try:
                return body[5:].decode("utf-8").encode("utf-8")
            except UnicodeDecodeError:
                return None
        pos += 4 + length
    return None


def structure_facts(data):
    """Where zipfile finds the end record (the last signature in the final 64 KiB) and what
    the archive says around it."""
    facts = {}
    tail_start = max(0, len(data) - 22 - 0xFFFF)
    end = data.rfind(b"PK\x05\x06", tail_start)
    if end < 0 or end + 22 > len(data):
        return facts
    _, disk, directory_disk, disk_entries, entries, size, offset, comment_length = \
        struct.unpack_from("<IHHHHIIH", data, end)
    facts["end_signatures_in_tail"] = data.count(b"PK\x05\x06", tail_start)
    facts["comment_overruns"] = end + 22 + comment_length > len(data)
    facts["trailing_bytes"] = max(0, len(data) - (end + 22 + comment_length))
    facts["multi_disk_fields"] = disk != 0 or directory_disk != 0 or disk_entries != entries
    directory_end = end
    locator = end - 20
    if locator >= 0 and data[locator:locator + 4] == b"PK\x06\x07":
        _, _, record_offset, _ = struct.unpack_from("<IIQI", data, locator)
        facts["zip64_locator_misplaced"] = record_offset != locator - 56
        record = locator - 56
        if record >= 0 and data[record:record + 4] == b"PK\x06\x06":
            _, _, _, _, disk, directory_disk, disk_entries, entries, size, offset = \
                struct.unpack_from("<IQHHIIQQQQ", data, record)
            facts["multi_disk_fields"] |= disk != 0 or directory_disk != 0 or disk_entries != entries
            directory_end = record
    facts["declared_entries"] = entries
    start = directory_end - size
    facts["prepended_bytes"] = start - offset
    records = 0
    overrun = False
    pos = start
    while 0 <= pos < directory_end and pos + 46 <= len(data) and data[pos:pos + 4] == b"PK\x01\x02":
        records += 1
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + name_length + extra_length + comment_length
        if pos > directory_end:
            overrun = True
    facts["records"] = records
    facts["record_overruns_directory"] = overrun
    return facts


def unzip_view(path):
    if not shutil.which("unzip"):
        return None
    result = subprocess.run(["unzip", "-tqq", path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=60)
    return result.returncode


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    out_dir = args[0]
    seeds_dir = args[args.index("--seeds") + 1] if "--seeds" in args else None
    normal_cases()
    zip64_cases()
    name_cases()
    duplicate_cases()
    entry_data_cases()
    directory_cases()
    truncation_cases()

    os.makedirs(out_dir, exist_ok=True)
    if seeds_dir:
        os.makedirs(seeds_dir, exist_ok=True)
    listing = []
    for case in CASES:
        file_name = case["name"] + ".zip"
        path = os.path.join(out_dir, file_name)
        with open(path, "wb") as f:
            f.write(case["data"])
        if seeds_dir and len(case["data"]) <= SEED_LIMIT and not case["name"].startswith("truncated_at_"):
            shutil.copy(path, os.path.join(seeds_dir, case["name"]))
        listing.append({"file": file_name, "about": case["about"], "expect": case["expect"],
                        "zipfile": zipfile_view(case["data"]), "facts": structure_facts(case["data"]),
                        "unzip": unzip_view(path)})
    with open(os.path.join(out_dir, "corpus.json.tmp"), "w") as f:
        json.dump({"cases": listing}, f, indent=1)
    os.replace(os.path.join(out_dir, "corpus.json.tmp"), os.path.join(out_dir, "corpus.json"))


if __name__ == "__main__":
    main()
