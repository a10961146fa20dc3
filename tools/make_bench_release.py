#!/usr/bin/python3
"""Writes a large, deterministic, signed release for download and extraction benchmarks.

The archive is a ZIP of exactly the requested size with a few hundred entries in nested
folders, shaped like a game build: a top-level "Orvane Kell.exe", libraries and shader
blobs of low-entropy binary (deflated), text data (deflated), and incompressible packs
and textures (mostly stored, a few deflated). Every byte follows from the seed, so the
same arguments give the same archive, and the last pack absorbs whatever the others left
of the size. The release folder around it is what tools/make_release.py writes: the
archive in the channel folder, latest.json and its signature.

Usage: /usr/bin/python3 tools/make_bench_release.py --out SITE --version V [--size-mib 256]
           [--channel patches/platform/win-x64] [--seed 1] [--key KEY.pem] [--key-id ID]
           [--archive-name NAME]

As a module (with tools/ on sys.path): write_bench_archive(), write_bench_release().
"""

from __future__ import annotations

import argparse
import hashlib
import io
import random
import struct
import sys
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path, PurePosixPath

import make_release
import sign_release

MIB = 1 << 20
DEFAULT_SIZE_MIB = 256
# zipfile switches to ZIP64 records for offsets past 2 GiB, which the size arithmetic
# below leaves out.
MAX_SIZE_MIB = 2000
DEFAULT_SEED = 1
DEFLATE_LEVEL = 6
DATE_TIME = (2026, 1, 1, 12, 0, 0)
# Windows attributes, with the archive marked as made on Windows: the same bytes
# whichever system writes them, and what the client's archives look like.
ATTR_ARCHIVE = 0x20
ATTR_DIRECTORY = 0x10

# Compressed size over uncompressed size at level 6, measured; only a first guess, since
# each entry's share is recomputed from what the earlier ones really took.
EXPECTED_RATIO = {"text": 0.26, "binary": 0.34, "noise": 1.0, "noise_deflated": 1.0}
DEFLATED_KINDS = ("text", "binary", "noise_deflated")
# Binary entries are tables of fixed-width records: a few random bytes each, the rest
# from a small set of templates. That deflates to about a third, several times faster
# than data of evenly low entropy, which keeps the generator quick.
RECORD_WIDTH = 24
RECORD_NOISE = 6
RECORD_TEMPLATES = 64
TEXT_POOL_LINES = 1024


@dataclass(frozen=True)
class Entry:
    name: str
    kind: str
    weight: float


@dataclass(frozen=True)
class ArchiveSummary:
    path: Path
    size: int
    files: int
    folders: int
    uncompressed: int


def plan_entries(rng: random.Random) -> list[Entry]:
    """The archive's files in order, each with its share of the size; the last takes the rest."""
    entries = [Entry("Orvane Kell.exe", "binary", 8.0)]
    libraries = ("engine", "render", "audio", "physics", "net", "ui", "script", "video", "input", "locale", "crash", "anim")
    for lib in libraries:
        entries.append(Entry(f"bin/{lib}.dll", "binary", rng.uniform(0.4, 1.4)))
    for group in ("forward", "deferred", "post", "shadow", "compute"):
        for i in range(10):
            entries.append(Entry(f"shaders/{group}/{group}-{i:02}.bin", "binary", rng.uniform(0.05, 0.25)))
    for i in range(8):
        entries.append(Entry(f"data/paks/base-{i:02}.pak", "noise", rng.uniform(5.0, 7.0)))
    for group in ("terrain", "characters", "props", "sky", "ui"):
        kind = "noise_deflated" if group == "ui" else "noise"
        for i in range(12):
            entries.append(Entry(f"data/textures/{group}/{group}-{i:03}.tex", kind, rng.uniform(0.05, 0.35)))
    for region in range(4):
        for zone in range(10):
            folder = f"data/maps/region-{region:02}/zone-{zone:02}"
            entries.append(Entry(f"{folder}/layout.txt", "text", rng.uniform(0.04, 0.16)))
            entries.append(Entry(f"{folder}/objects.txt", "text", rng.uniform(0.02, 0.08)))
    for lang in ("de", "en", "es", "fr", "it", "ja", "ko", "pl", "pt-BR", "zh-CN"):
        for part in ("strings", "dialog", "ui"):
            entries.append(Entry(f"localization/{lang}/{part}.txt", "text", rng.uniform(0.02, 0.12)))
    for name in ("graphics", "audio", "input", "network", "gameplay", "accessibility"):
        entries.append(Entry(f"config/defaults/{name}.ini", "text", 0.01))
    for name in ("license.txt", "readme.txt", "third-party-notices.txt"):
        entries.append(Entry(f"docs/{name}", "text", 0.02))
    entries.append(Entry("data/paks/update-00.pak", "noise", 4.0))
    return entries


def stream(seed: int, name: str, size: int) -> bytes:
    """Incompressible bytes of one entry; SHAKE is faster here than the Mersenne twister."""
    return hashlib.shake_128(f"{seed}:{name}".encode()).digest(size)


def binary(seed: int, name: str, size: int) -> bytes:
    count = -(-size // RECORD_WIDTH)
    source = stream(seed, name, count * (RECORD_NOISE + 1) + RECORD_TEMPLATES * RECORD_WIDTH)
    out = bytearray(count * RECORD_WIDTH)
    # Column by column, so that all the work is slicing and translate, not a loop per record.
    for column in range(RECORD_NOISE):
        out[column::RECORD_WIDTH] = source[column * count : (column + 1) * count]
    picks = source[RECORD_NOISE * count : (RECORD_NOISE + 1) * count]
    templates = source[(RECORD_NOISE + 1) * count :]
    for column in range(RECORD_NOISE, RECORD_WIDTH):
        table = bytes(templates[(i % RECORD_TEMPLATES) * RECORD_WIDTH + column] for i in range(256))
        out[column::RECORD_WIDTH] = picks.translate(table)
    return bytes(out[:size])


class TextMaker:
    """Line-oriented text from a fixed pool of lines: repetitive enough to deflate like data files."""

    def __init__(self, seed: int) -> None:
        rng = random.Random(seed)
        pairs = [c + v for c in "bcdfghklmnprstvz" for v in "aeiou"]
        syllables = ["".join(rng.choices(pairs, k=rng.randint(1, 2))) for _ in range(300)]
        words = [rng.choice(syllables) + rng.choice(syllables) for _ in range(3000)]
        self.lines = []
        for _ in range(TEXT_POOL_LINES):
            key = "_".join(rng.choice(words) for _ in range(rng.randint(1, 3)))
            value = " ".join(rng.choice(words) for _ in range(rng.randint(1, 8)))
            self.lines.append(f"{key} = {value} {rng.randint(0, 9999)}\n".encode())
        self.mean_line = sum(map(len, self.lines)) / len(self.lines)

    def make(self, seed: int, name: str, size: int) -> bytes:
        out = b""
        while len(out) < size:
            count = int((size - len(out)) / self.mean_line) + 16
            picks = struct.unpack(f"<{count}H", stream(seed, f"{name}#{len(out)}", 2 * count))
            out += b"".join(self.lines[p % TEXT_POOL_LINES] for p in picks)
        return out[:size]


def entry_info(name: str, kind: str | None) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, DATE_TIME)
    info.create_system = 0
    if kind is None:
        info.external_attr = ATTR_DIRECTORY
    else:
        info.external_attr = ATTR_ARCHIVE
        info.compress_type = zipfile.ZIP_DEFLATED if kind in DEFLATED_KINDS else zipfile.ZIP_STORED
    return info


def layout(entries: list[Entry]) -> list[tuple[str, Entry | None]]:
    """Every record of the archive in order: each folder (None) just ahead of the first file in it."""
    records: list[tuple[str, Entry | None]] = []
    written: set[str] = set()
    for entry in entries:
        for parent in reversed(PurePosixPath(entry.name).parents):
            folder = f"{parent}/"
            if folder != "./" and folder not in written:
                written.add(folder)
                records.append((folder, None))
        records.append((entry.name, entry))
    return records


def structure_bytes(records: list[tuple[str, Entry | None]]) -> int:
    """Headers, central directory and end record: the archive's size with every entry empty."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        for name, entry in records:
            zf.writestr(entry_info(name, entry.kind if entry else None), b"")
        # Deflate spends two bytes even on nothing; those belong to the entries' data.
        data = sum(info.compress_size for info in zf.infolist())
    return len(buffer.getvalue()) - data


def write_bench_archive(path: Path | str, size: int, seed: int = DEFAULT_SEED) -> ArchiveSummary:
    """Writes the ZIP of exactly `size` bytes; raises ValueError when that is too small."""
    path = Path(path)
    entries = plan_entries(random.Random(seed))
    records = layout(entries)
    left = size - structure_bytes(records)
    if left < len(entries) * 64:
        raise ValueError(f"{size} bytes is too small for {len(entries)} entries")
    texts = TextMaker(seed)
    weight_left = sum(e.weight for e in entries)
    uncompressed = 0
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as zf:
        for name, entry in records:
            if entry is None:
                zf.writestr(entry_info(name, None), b"")
                continue
            if entry is entries[-1]:
                share = left
            else:
                share = int(left * entry.weight / weight_left)
            weight_left -= entry.weight
            length = max(1, int(share / EXPECTED_RATIO[entry.kind]))
            if entry.kind == "text":
                data = texts.make(seed, name, length)
            elif entry.kind == "binary":
                data = binary(seed, name, length)
            else:
                data = stream(seed, name, length)
            info = entry_info(name, entry.kind)
            zf.writestr(info, data, compresslevel=DEFLATE_LEVEL)
            left -= info.compress_size
            uncompressed += len(data)
            if left < 0:
                raise ValueError(f"{size} bytes is too small: the entries before {name} took more than their share")
    written = path.stat().st_size
    if written != size:
        raise RuntimeError(f"{path}: wrote {written} bytes instead of {size}")
    return ArchiveSummary(path, written, len(entries), len(records) - len(entries), uncompressed)


def write_bench_release(
    out_root: Path | str,
    version: str,
    size: int = DEFAULT_SIZE_MIB * MIB,
    seed: int = DEFAULT_SEED,
    key: Path | str = sign_release.DEV_SIGNING_KEY,
    key_id: str = sign_release.DEFAULT_KEY_ID,
    channel: str = make_release.DEFAULT_CHANNEL,
    archive_name: str | None = None,
) -> tuple[make_release.Release, ArchiveSummary]:
    name = archive_name if archive_name is not None else make_release.default_archive_name(version)
    channel_dir = Path(out_root) / make_release.checked_relative(channel, "channel")
    archive_path = channel_dir / make_release.checked_relative(name, "archive name")
    summary = write_bench_archive(archive_path, size, seed)
    # Written in place, so the release step finds the archive where it belongs and copies nothing.
    release = make_release.write_release(
        out_root, archive_path, version, key, key_id=key_id, channel=channel, archive_name=name
    )
    return release, summary


def size_mib(text: str) -> int:
    value = int(text)
    if not 1 <= value <= MAX_SIZE_MIB:
        raise argparse.ArgumentTypeError(f"must be 1 to {MAX_SIZE_MIB}")
    return value


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, required=True, help="release folder (host root)")
    parser.add_argument("--version", required=True, help="release version text")
    parser.add_argument("--size-mib", type=size_mib, default=DEFAULT_SIZE_MIB, help="archive size in MiB (default 256)")
    parser.add_argument(
        "--channel", "--feed", dest="channel", default=make_release.DEFAULT_CHANNEL, help="folder of latest.json"
    )
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="another seed gives other content")
    parser.add_argument("--key", type=Path, default=sign_release.DEV_SIGNING_KEY, help="Ed25519 private key, PEM")
    parser.add_argument("--key-id", default=sign_release.DEFAULT_KEY_ID)
    parser.add_argument("--archive-name", help="archive path relative to the channel folder")
    args = parser.parse_args(argv)
    started = time.monotonic()
    release, summary = write_bench_release(
        args.out,
        args.version,
        args.size_mib * MIB,
        seed=args.seed,
        key=args.key,
        key_id=args.key_id,
        channel=args.channel,
        archive_name=args.archive_name,
    )
    seconds = time.monotonic() - started
    print(release.manifest_path)
    print(release.signature_path)
    print(
        f"{release.archive_path}: {summary.size} bytes, {summary.files} files in {summary.folders} folders, "
        f"{summary.uncompressed} bytes uncompressed, {seconds:.1f} s"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
