"""The archive step of a silent install, end to end: the resumable download, the integrity
check and the staged extraction of the real exe against the release host."""
import hashlib
import io
import os
import re
import shutil
import struct
import time
import zipfile
from pathlib import Path

import pytest

import zip_writer
from e2e_support import BUILD_TESTS, SIGNING_KEY, make_release, release_zip
from zip_writer import Entry

VERSION = "2.4.0"
INSTALLED = "installed 2.4.0"


def partial_name(version=VERSION):
    return f"OrvaneKell-{version}-win-x64.zip.partial"


class Site:
    """One test's channel on the release host, its install folder and its runs."""

    def __init__(self, release_host, run_setup, wine, name):
        self.host = release_host
        self.run_setup = run_setup
        self.channel = release_host.new_channel()
        self.windows_root = f"C:\\e2e\\{name}"
        self.root = wine.prefix / "drive_c" / "e2e" / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.archive = b""
        self.archive_path = ""

    @property
    def partial(self) -> Path:
        return self.root / ".download" / partial_name(self.version)

    @property
    def staging(self) -> Path:
        return self.root / ".staging"

    @property
    def app(self) -> Path:
        return self.root / "Orvane Kell"

    def publish(self, archive: bytes, version=VERSION):
        self.version = version
        source = self.host.root / f"{self.channel.replace('/', '-')}-{version}.zip"
        source.write_bytes(archive)
        release = make_release.write_release(self.host.root, source, version, SIGNING_KEY,
                                             channel=f"{self.channel}/win-x64")
        self.archive = archive
        self.archive_path = f"/{self.channel}/win-x64/{release.archive_url}"

    def rules(self, **rule):
        self.host.set_rules([{"path": self.archive_path, **rule}] if rule else [])

    def run(self, timeout=180):
        result = self.run_setup("/S", "--dir", self.windows_root, "--feed", f"https://localhost/{self.channel}",
                                timeout=timeout)
        assert result.returncode == 0
        return result

    def last_log_line(self) -> str:
        return (self.root / "setup.log").read_text().splitlines()[-1].split(" ", 1)[1]

    def archive_requests(self) -> list[dict]:
        return [r for r in self.host.requests(self.channel) if r["path"] == self.archive_path]

    def ranges(self) -> list[str | None]:
        return [next((v for n, v in r["headers"] if n.lower() == "range"), None) for r in self.archive_requests()]

    def installed_files(self) -> dict[str, bytes]:
        """What the extraction produced, now swapped into the app folder."""
        return {p.relative_to(self.app).as_posix(): p.read_bytes()
                for p in self.app.rglob("*") if p.is_file()}

    def root_entries(self) -> set[str]:
        return {p.relative_to(self.root).as_posix() for p in self.root.rglob("*")}


@pytest.fixture
def site(release_host, run_setup, wine, request):
    # A folder name Windows takes, unique per parameter set.
    node = request.node.name
    name = re.sub(r"[^A-Za-z0-9_-]", "_", node)[:50] + "-" + hashlib.sha1(node.encode()).hexdigest()[:6]
    made = Site(release_host, run_setup, wine, name)
    release_host.set_rules([])
    yield made
    release_host.set_rules([])
    shutil.rmtree(made.root, ignore_errors=True)


FILES = {
    "Orvane Kell.exe": b"MZ" + os.urandom(300_000),
    "data/values.bin": os.urandom(700_000),
    "data/readme.txt": b"text " * 20_000,
    "empty.txt": b"",
}


# --- download -------------------------------------------------------------------------

def test_fresh_download_extracts_every_file(site):
    site.publish(release_zip(FILES))
    site.run()
    assert site.ranges() == [None]
    assert site.installed_files() == FILES
    assert not site.partial.exists()  # deleted once the install succeeded
    assert site.last_log_line() == INSTALLED


@pytest.mark.parametrize("rule, ranges", [
    ({}, ["bytes=1000-"]),                          # 206 appends
    ({"ignore_range": True}, ["bytes=1000-"]),      # 200 starts over
])
def test_a_prefix_is_resumed_or_started_over(site, rule, ranges):
    site.publish(release_zip(FILES))
    site.partial.parent.mkdir(parents=True, exist_ok=True)
    site.partial.write_bytes(site.archive[:1000])
    site.rules(**rule)
    site.run()
    assert site.ranges() == ranges
    assert site.last_log_line() == INSTALLED
    assert site.installed_files() == FILES


def test_416_leaves_the_prefix_untouched(site):
    site.publish(release_zip(FILES))
    site.partial.parent.mkdir(parents=True, exist_ok=True)
    prefix = site.archive[:1000]
    site.partial.write_bytes(prefix)
    site.rules(force_416=True)
    site.run()
    assert site.last_log_line() == "failed error.setup.network (http 416)"
    assert site.partial.read_bytes() == prefix


@pytest.mark.parametrize("content, requests, outcome", [
    ("longer", [None], INSTALLED),                                  # deleted, downloaded whole
    ("complete", [], INSTALLED),                                    # nothing to fetch
    ("wrong last byte", [], "failed error.setup.hash_mismatch"),    # deleted
])
def test_what_is_on_disk_decides_the_request(site, content, requests, outcome):
    site.publish(release_zip(FILES))
    site.partial.parent.mkdir(parents=True, exist_ok=True)
    data = {"longer": site.archive + b"x", "complete": site.archive,
            "wrong last byte": site.archive[:-1] + bytes([site.archive[-1] ^ 1])}[content]
    site.partial.write_bytes(data)
    site.run()
    assert site.ranges() == requests
    assert site.last_log_line() == outcome
    if outcome == INSTALLED:
        assert site.installed_files() == FILES
    else:
        assert not site.partial.exists()
        site.run()  # the next run starts from byte 0
        assert site.ranges() == [None]
        assert site.last_log_line() == INSTALLED


@pytest.mark.parametrize("rule, outcome, kept", [
    ({"when_range": False, "resource_status": 206}, "failed error.setup.network (http 206)", False),
    ({"extra_bytes": 1}, "failed error.setup.size_mismatch", False),
    ({"extra_bytes": 500_000}, "failed error.setup.size_mismatch", False),
])
def test_answers_that_cannot_be_used(site, rule, outcome, kept):
    site.publish(release_zip(FILES))
    site.rules(**rule)
    site.run()
    assert site.last_log_line() == outcome
    assert site.partial.exists() == kept


@pytest.mark.parametrize("fault", [
    {"cut_after_bytes": 400_000},
    {"reset_after_bytes": 400_000},
])
def test_a_broken_transfer_keeps_its_prefix_and_the_next_run_resumes(site, fault):
    site.publish(release_zip(FILES))
    site.rules(**fault, times=1)
    site.run()
    assert site.last_log_line().startswith("failed error.setup.network (")
    kept = site.partial.read_bytes()
    assert 0 < len(kept) <= 400_000 and kept == site.archive[:len(kept)]
    site.run()
    assert site.ranges() == [None, f"bytes={len(kept)}-"]
    assert site.last_log_line() == INSTALLED
    assert site.installed_files() == FILES


def test_a_stalled_transfer_times_out_and_keeps_its_prefix(site):
    site.publish(release_zip(FILES))
    site.rules(stall_after_bytes=300_000, stall_seconds=120, times=1)
    started = time.monotonic()
    site.run(timeout=240)
    assert 55 < time.monotonic() - started < 120  # the 60-second read timeout
    assert site.last_log_line() == "failed error.setup.network (timed out)"
    assert 0 < site.partial.stat().st_size <= 300_000


def test_a_new_version_leaves_the_old_partial_alone(site):
    site.publish(release_zip(FILES), version="2.3.0")
    site.rules(cut_after_bytes=200_000)
    site.run()
    old = site.partial.read_bytes()
    site.rules()
    site.publish(release_zip(FILES), version="2.4.0")
    site.run()
    assert site.last_log_line() == INSTALLED
    assert (site.root / ".download" / partial_name("2.3.0")).read_bytes() == old


# --- extraction ----------------------------------------------------------------------

EXE = Entry("Orvane Kell.exe", b"MZ")


@pytest.mark.parametrize("name", [
    "/etc/x", "\\x", "C:x", "a:b", "a/../b", "..", "...", "a/b.", "a./b", "a /b", "./", "../escaped.txt",
    "a\0b", "",
])
def test_unsafe_names_are_refused_and_nothing_lands_outside(site, name):
    site.publish(zip_writer.build([EXE, Entry(name, b"payload")]))
    site.run()
    assert site.last_log_line() == "failed error.setup.archive_unsafe_path"
    outside = {e for e in site.root_entries() if not e.startswith((".staging", ".download"))}
    assert not site.app.exists()
    assert outside == {"setup.log"}
    assert not (site.root.parent / "escaped.txt").exists()


def test_a_link_entry_is_refused(site):
    site.publish(zip_writer.build([EXE, Entry("link", b"/etc/passwd", host_system=3,
                                              external_attributes=0o120777 << 16)]))
    site.run()
    assert site.last_log_line() == "failed error.setup.archive_unsafe_path"


@pytest.mark.parametrize("count, outcome", [(20000, INSTALLED), (20001, "failed error.setup.archive_too_large")])
def test_entry_count_limit(site, count, outcome):
    site.publish(zip_writer.build([EXE] + [Entry(f"d/{i}", b"") for i in range(count - 1)]))
    site.run(timeout=600)
    assert site.last_log_line() == outcome
    assert site.app.exists() == (outcome == INSTALLED)


@pytest.mark.parametrize("second, outcome", [
    # Exactly 4 GiB declared passes the limit; the data then falls short of its claim.
    (2**31, "failed error.setup.archive_invalid (data shorter than declared)"),
    (2**31 + 1, "failed error.setup.archive_too_large"),
])
def test_declared_size_limit(site, second, outcome):
    tiny = Entry("a.bin", b"x", method=8, declared_size=2**31)
    site.publish(zip_writer.build([tiny, Entry("b.bin", b"y", method=8, declared_size=second)]))
    site.run()
    assert site.last_log_line() == outcome


def test_an_entry_that_inflates_past_its_declared_size_is_refused_at_once(site):
    packer = zlib_compressor()
    bomb = b"".join(packer.compress(bytes(1 << 20)) for _ in range(1024)) + packer.flush()  # 1 GiB of zeros
    site.publish(zip_writer.build([EXE, Entry("bomb.bin", bytes(10), method=8, compressed=bomb,
                                              crc=0, declared_size=10)]))
    started = time.monotonic()
    site.run()
    assert site.last_log_line() == "failed error.setup.archive_invalid (data longer than declared)"
    assert time.monotonic() - started < 30
    assert not (site.staging / "bomb.bin").exists() or (site.staging / "bomb.bin").stat().st_size <= 10
    assert not site.app.exists()


def zlib_compressor():
    import zlib
    return zlib.compressobj(9, zlib.DEFLATED, -15)


@pytest.mark.parametrize("entry, outcome", [
    (Entry("data.bin", b"d" * 1000, crc=0x12345678), "failed error.setup.archive_invalid (invalid data)"),
    (Entry("data.bin", b"secret", flags=0x801), "failed error.setup.archive_invalid (encrypted entry)"),
    (Entry("data.bin", b"x", method=12), "failed error.setup.archive_invalid (unsupported compression method 12)"),
])
def test_broken_entries(site, entry, outcome):
    site.publish(zip_writer.build([EXE, entry]))
    site.run()
    assert site.last_log_line() == outcome


def test_zip64_archive_and_names_in_both_encodings(site):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Orvane Kell.exe", b"MZ")
        with archive.open("big/zip64.bin", "w", force_zip64=True) as entry:
            entry.write(b"z" * 100_000)
    zip64 = buffer.getvalue()
    site.publish(zip64)
    site.run()
    assert site.installed_files() == {"Orvane Kell.exe": b"MZ", "big/zip64.bin": b"z" * 100_000}

    site.publish(zip_writer.build([
        EXE,
        Entry("Türkçe/ğ.txt", b"utf-8"),                                       # flagged UTF-8
        Entry("Türkçe/ç.txt".encode("cp437"), b"cp437"),                        # no flag: code page 437
    ]))
    site.run()
    assert site.last_log_line() == INSTALLED
    assert site.installed_files() == {"Orvane Kell.exe": b"MZ", "Türkçe/ğ.txt": b"utf-8", "Türkçe/ç.txt": b"cp437"}


def test_a_left_over_staging_folder_is_replaced(site):
    # Stray files of an earlier run must not reach the installed client.
    (site.staging / "stray" / "deep").mkdir(parents=True)
    (site.staging / "stray" / "deep" / "old.txt").write_bytes(b"old")
    (site.staging / "Orvane Kell.exe").write_bytes(b"old exe")
    site.publish(release_zip(FILES))
    site.run()
    assert site.installed_files() == FILES


def test_paths_longer_than_260_characters(site):
    deep = "/".join(f"a-rather-long-folder-name-{i:02}" for i in range(12)) + "/deepest.bin"
    files = {"Orvane Kell.exe": b"MZ", deep: b"deep" * 1000}
    site.publish(release_zip(files))
    site.run()
    assert site.last_log_line() == INSTALLED
    assert len(site.windows_root + "\\.staging\\" + deep) > 300
    assert site.installed_files() == files


def directory_only_zip(path: Path, count: int) -> None:
    """A ZIP64 archive whose central directory holds `count` records (stored, empty, named
    by number) and nothing else; two million take a second and 108 MB to write."""
    record = struct.Struct("<IHHHHHHIIIHHHHHII")
    header = record.pack(0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0)
    with open(path, "wb") as out:
        for start in range(0, count, 100_000):
            out.write(b"".join(header + b"%08d" % i for i in range(start, min(count, start + 100_000))))
        size = count * (record.size + 8)
        out.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, 0))
        out.write(struct.pack("<IIQI", 0x07064B50, 0, size, 1))
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))


MEMORY_PROBE = BUILD_TESTS / "archive" / "archive_memory_probe.exe"


def test_two_million_central_records_are_refused_within_bounded_memory(wine, tmp_path):
    """The extraction step over an archive whose directory holds two million records: refused
    as too large on the end record's count, with the memory of a small archive."""
    directory_only_zip(tmp_path / "few.zip", 1000)
    assert len(zipfile.ZipFile(tmp_path / "few.zip").namelist()) == 1000  # a well-formed archive
    archive = tmp_path / "two-million.zip"
    directory_only_zip(archive, 2_000_000)
    result = wine.run(str(MEMORY_PROBE), "Z:" + str(archive).replace("/", "\\"),
                      "Z:" + str(tmp_path / "staging").replace("/", "\\"), text=True)
    figures = dict(line.split("=", 1) for line in result.stdout.split())
    print(figures)
    assert figures["result"] == "error.setup.archive_too_large"
    # Before the reader refused on the end record it held every record first: 430 MB of heap
    # and a 480 MB working set for this archive.
    assert int(figures["peak_heap_bytes"]) < 1 << 20
    # The whole process. Wine's private-bytes figure leaves the heap out, so the working set
    # is the one that shows it.
    assert 0 < int(figures["peak_working_set_bytes"]) < 64 << 20
    assert not (tmp_path / "staging").exists()


def test_long_entry_names_are_held_once(wine, tmp_path):
    """400 records named by 65,000 characters each (26 MB of names, the most a record can
    carry): the reader keeps each name once, in its entry. Windows refuses to create the
    first of them, which ends the extraction right after the directory was read."""
    count, length = 400, 65_000
    archive = tmp_path / "long-names.zip"
    archive.write_bytes(zip_writer.build([Entry("%05d" % i + "n" * (length - 5)) for i in range(count)]))
    result = wine.run(str(MEMORY_PROBE), "Z:" + str(archive).replace("/", "\\"),
                      "Z:" + str(tmp_path / "staging").replace("/", "\\"), text=True)
    figures = dict(line.split("=", 1) for line in result.stdout.split())
    print(figures)
    assert figures["result"] == "error.setup.file_system"
    names = count * length
    # With a second copy of every name in its index of names the reader held 52 MB here.
    assert names < int(figures["peak_heap_bytes"]) < names * 5 // 4
