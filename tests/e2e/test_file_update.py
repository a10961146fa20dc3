"""Updates by files: a release whose manifest names its file list updates an installation by
fetching, by range, only the archive's entries whose files differ, from the test release host
and from Debian's nginx; a damaged installation is repaired the same way; every fault on the
way ends in the whole archive's download, or as that download ends."""
import hashlib
import json
import os
import random
import re
import subprocess
import time
from pathlib import Path

import pytest

from e2e_support import SIGNING_KEY, Installs, make_release, release_zip, tree
from window_driver import CLIENT_PROBE, SetupWindow, centre, set_dpi

import file_list as listing

FILES = 200
CHANGED = [3, 57, 58, 120, 199]  # two neighbours, so that one request can carry both


def client(version: str, seed_of_changed: int) -> dict[str, bytes]:
    """200 files, a folder entry and an empty file; the files in CHANGED have bytes of the
    version's own, the rest the same in every version."""
    same = random.Random(7)
    files = {"Orvane Kell.exe": CLIENT_PROBE.read_bytes(), "data/empty.txt": b"", "data/saves/": b""}
    for i in range(FILES):
        data = same.randbytes(8192 + 97 * i)
        if i in CHANGED:
            data = random.Random(seed_of_changed * 1000 + i).randbytes(24576 + i)
        files[f"data/pack-{i:03}.bin"] = data
    return files


def disk_tree(files: dict[str, bytes]) -> dict[str, bytes]:
    """The files as they lie on disk after an install (folder entries leave no file)."""
    return {name: data for name, data in files.items() if not name.endswith("/")}


def edited_list(archive: Path, edit) -> bytes:
    """The archive's file list with its entries changed by `edit`."""
    document = json.loads(listing.file_list_document(archive))
    edit(document["entries"])
    return json.dumps(document).encode()


def log_lines(root: Path) -> list[str]:
    """The setup log's lines without their time stamps."""
    return [line.split(" ", 1)[1] for line in (root / "setup.log").read_text().splitlines()]


class Update:
    """2.4.0 installed silently from a channel of this test's own, then 2.5.0 published with
    its file list; the host's log and the archive's entries to judge what was asked for."""

    def __init__(self, installs: Installs, host_root: Path, edit_list=None, publish_list=True):
        self.installs = installs
        self.old, self.new = client("2.4.0", 1), client("2.5.0", 2)
        installs.publish("2.4.0", self.old)
        installs.run()
        self.root = installs.drive_c / "OrvaneKell"
        self.app = self.root / "Orvane Kell"
        assert tree(self.app) == disk_tree(self.old)
        source = host_root / f"{installs.channel.replace('/', '-')}-2.5.0.zip"
        source.write_bytes(release_zip(self.new))
        list_bytes = edited_list(source, edit_list) if edit_list else None
        self.release = make_release.write_release(host_root, source, "2.5.0", SIGNING_KEY,
                                                  channel=f"{installs.channel}/win-x64",
                                                  file_list=publish_list, file_list_bytes=list_bytes)
        self.archive_path = "/" + self.release.archive_path.relative_to(host_root).as_posix()
        self.spans = {e["name"]: (e["offset"], e["span"]) for e in listing.entries(self.release.archive_path)}

    def log(self) -> list[str]:
        return log_lines(self.root)

    def asked_ranges(self, requests) -> list[tuple[int, int]]:
        """The byte ranges asked of the archive, in order; a GET without a range is None."""
        asked = []
        for r in requests:
            if r["path"] != self.archive_path:
                continue
            ranges = [v for k, v in r["headers"] if k.lower() == "range"]
            if not ranges:
                asked.append(None)
                continue
            first, last = ranges[0].removeprefix("bytes=").split("-")
            asked.append((int(first), int(last)))
        return asked

    def check_only_spans_of(self, asked, names) -> None:
        """Every range starts at one of the entries' spans and ends at one, no byte of any
        other entry is asked for, and all of it stays within their spans plus 5 % and 64 KiB."""
        wanted = sorted(self.spans[n] for n in names)
        others = [s for n, s in self.spans.items() if n not in names]
        assert None not in asked, f"the whole archive was asked for: {asked}"
        for first, last in asked:
            assert any(o == first for o, _ in wanted) and any(o + s - 1 == last for o, s in wanted), (first, last)
            for offset, span in others:
                assert offset + span <= first or offset > last, f"{first}-{last} asks for another entry at {offset}"
        total = sum(last - first + 1 for first, last in asked)
        spans = sum(s for _, s in wanted)
        assert total <= spans * 1.05 + 65536, (total, spans)


def changed_names(indexes=CHANGED):
    return [f"data/pack-{i:03}.bin" for i in indexes]


def test_an_update_fetches_only_the_changed_entries(installs, release_host):
    update = Update(installs, release_host.root)
    before = len(release_host.requests(installs.channel))
    installs.run()
    requests = release_host.requests(installs.channel)[before:]

    assert tree(update.app) == disk_tree(update.new)
    assert (update.app / "data" / "saves").is_dir()
    update.check_only_spans_of(update.asked_ranges(requests), changed_names())
    lists = [r for r in requests if r["path"].endswith(".files.json")]
    assert len(lists) == 1
    assert update.log()[-2:] == [update.log()[-2], "installed 2.5.0"]
    assert not any("abandoned" in line for line in update.log())
    # As after a full update: one setup copy, the entry, the shortcuts; nothing left behind.
    assert installs.registry()["DisplayVersion"] == "2.5.0"
    assert (update.root / "OrvaneKellSetup.exe").exists()
    assert (installs.desktop / "Orvane Kell.lnk").exists() and (installs.programs / "Orvane Kell.lnk").exists()
    for leftover in (".staging", ".previous", ".download"):
        assert not any((update.root / leftover).rglob("*")), leftover


def damage(app: Path) -> None:
    """One byte changed with the size and the time kept; another file deleted."""
    damaged = app / "data" / "pack-010.bin"
    stat = damaged.stat()
    data = bytearray(damaged.read_bytes())
    data[len(data) // 2] ^= 0xFF
    damaged.write_bytes(bytes(data))
    os.utime(damaged, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    (app / "data" / "pack-150.bin").unlink()


@pytest.mark.parametrize("how", ["silent", "updated"])
def test_a_damaged_installation_is_repaired(installs, release_host, wine, setup_exe, how):
    update = Update(installs, release_host.root)
    installs.run()
    assert tree(update.app) == disk_tree(update.new)
    damage(update.app)

    before = len(release_host.requests(installs.channel))
    if how == "silent":
        installs.run()
    else:
        set_dpi(wine, 96)
        window = SetupWindow(wine, setup_exe, 96, name=f"repair-{how}")
        try:
            window.start("/S", "--updated", "--feed", f"https://localhost/{installs.channel}")
            assert window.wait_exit(120) == 0
        finally:
            window.stop()
            window.paint_log.unlink(missing_ok=True)
            window.report.unlink(missing_ok=True)
    requests = release_host.requests(installs.channel)[before:]
    assert tree(update.app) == disk_tree(update.new)
    update.check_only_spans_of(update.asked_ranges(requests), changed_names([10, 150]))
    assert update.log()[-1] == "installed 2.5.0"


FAULTS = {
    # What the host or the release does wrong: (how to set it up, the reason logged).
    "the host ignores Range": ("rule", {"when_range": True, "ignore_range": True},
                               "error.setup.network (range answered with status 200)"),
    "another Content-Range": ("rule", {"when_range": True, "range_shift": 1}, "error.setup.network (range answered"),
    "the list is missing": ("remove list", None, "error.setup.network (http 404)"),
    "the list differs from the manifest": ("replace list", None, "error.setup.hash_mismatch (file list)"),
    "an entry outside the archive": ("list", lambda e: e[5].update(offset=10**9),
                                     "error.setup.manifest_invalid (file list entry 5 lies outside the archive)"),
    "a hostile name": ("list", lambda e: e[6].update(name="../../evil.dll"),
                       "error.setup.manifest_invalid (file list entry 6 name)"),
    "an entry whose bytes differ from the list": ("list", lambda e: e[60].update(sha256="0" * 64),
                                                  "error.setup.hash_mismatch (entry \"data/pack-057.bin\")"),
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_a_fault_on_the_way_ends_in_the_whole_archive(installs, release_host, fault):
    how, what, reason = FAULTS[fault]
    update = Update(installs, release_host.root, edit_list=what if how == "list" else None)
    if how == "rule":
        release_host.set_rules([{"path": update.archive_path, **what}])
    elif how == "remove list":
        update.release.file_list_path.unlink()
    elif how == "replace list":
        update.release.file_list_path.write_bytes(update.release.file_list_path.read_bytes().replace(b"\n", b" "))
    try:
        installs.run()
    finally:
        release_host.set_rules([])
    log = update.log()
    abandoned = [line for line in log if line.startswith("update by files abandoned: ")]
    assert len(abandoned) == 1 and abandoned[0].removeprefix("update by files abandoned: ").startswith(reason), log
    assert log[-1] == "installed 2.5.0"
    assert tree(update.app) == disk_tree(update.new)
    assert not (installs.drive_c / "evil.dll").exists() and not (update.root / "evil.dll").exists()


def test_an_archive_that_differs_from_its_list_ends_as_the_whole_archive_does(installs, release_host):
    update = Update(installs, release_host.root)
    # The archive on the host changed after it was signed: one byte inside a changed entry.
    archive = update.release.archive_path
    data = bytearray(archive.read_bytes())
    offset, span = update.spans["data/pack-058.bin"]
    data[offset + span - 100] ^= 0xFF
    archive.write_bytes(bytes(data))
    installs.run()  # a silent run ends with 0 either way; the log tells
    log = update.log()
    assert log[-2].startswith("update by files abandoned: error.setup.archive_invalid"), log
    assert log[-1] == "failed error.setup.hash_mismatch"
    assert tree(update.app) == disk_tree(update.old)
    assert installs.registry()["DisplayVersion"] == "2.4.0"


def test_a_killed_update_fetches_only_what_was_missing(installs, release_host):
    update = Update(installs, release_host.root)
    # Slow ranges, so that the run can be killed with some entries kept and others not.
    release_host.set_rules([{"path": update.archive_path, "when_range": True, "rate_bytes_per_second": 40000}])
    kept = update.root / ".download" / "files"
    run = subprocess.Popen(["wine", str(installs.setup_exe), "/S", "--feed", f"https://localhost/{installs.channel}"],
                           env=installs.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while len([p for p in kept.glob("*") if not p.name.endswith(".partial")]) < 2:
            assert run.poll() is None and time.monotonic() < deadline, "no entry was kept"
            time.sleep(0.05)
    finally:
        run.kill()
        run.wait()
        release_host.set_rules([])
    done = {p.name for p in kept.glob("*") if not p.name.endswith(".partial")}
    missing = [n for n in changed_names() if hashlib.sha256(update.new[n]).hexdigest() not in done]
    assert 0 < len(missing) < len(CHANGED)
    assert tree(update.app) == disk_tree(update.old)

    before = len(release_host.requests(installs.channel))
    installs.run()
    requests = release_host.requests(installs.channel)[before:]
    update.check_only_spans_of(update.asked_ranges(requests), missing)
    assert tree(update.app) == disk_tree(update.new)


def test_a_stop_during_the_fetch_ends_the_run_and_keeps_what_was_fetched(installs, release_host, wine, setup_exe):
    update = Update(installs, release_host.root)
    release_host.set_rules([{"path": update.archive_path, "when_range": True, "rate_bytes_per_second": 40000}])
    kept = update.root / ".download" / "files"
    set_dpi(wine, 96)
    window = SetupWindow(wine, setup_exe, 96, name="stop-by-files")
    try:
        window.start("/S", "--updated", "--feed", f"https://localhost/{installs.channel}")
        deadline = time.monotonic() + 60
        while not [p for p in kept.glob("*") if not p.name.endswith(".partial")]:
            assert time.monotonic() < deadline, "no entry was kept"
            time.sleep(0.05)
        mark = window.mark()
        window.click(centre(window.layout.close_button))
        window.wait_paint(lambda p: p["confirm"] == 1, after=mark, what="the confirmation")
        window.click(centre(window.layout.confirm_stop))
        assert window.wait_exit(30) == 0
    finally:
        window.stop()
        window.paint_log.unlink(missing_ok=True)
        window.report.unlink(missing_ok=True)
        release_host.set_rules([])
    log = update.log()
    assert log[-1] == "failed error.setup.cancelled" and not any("abandoned" in line for line in log), log
    assert tree(update.app) == disk_tree(update.old)
    done = [p for p in kept.glob("*") if not p.name.endswith(".partial")]
    assert done and all(hashlib.sha256(p.read_bytes()).hexdigest() == p.name for p in done)


def test_a_release_without_a_list_updates_by_the_whole_archive(installs, release_host):
    update = Update(installs, release_host.root, publish_list=False)
    before = len(release_host.requests(installs.channel))
    installs.run()
    requests = release_host.requests(installs.channel)[before:]
    assert update.asked_ranges(requests) == [None]
    assert not any("abandoned" in line for line in update.log())
    assert tree(update.app) == disk_tree(update.new)


def test_nginx_answers_the_ranges_of_an_update_by_files(installs, nginx_site, tmp_path):
    nginx = nginx_site()
    channel = "patches/files-nginx"
    old, new = client("2.4.0", 1), client("2.5.0", 2)
    for version, files, with_list in (("2.4.0", old, False), ("2.5.0", new, True)):
        source = tmp_path / f"{version}.zip"
        source.write_bytes(release_zip(files))
        release = make_release.write_release(nginx.site, source, version, SIGNING_KEY, channel=f"{channel}/win-x64",
                                             file_list=with_list)
        command = ["wine", str(installs.setup_exe), "/S", "--feed", f"https://localhost/{channel}"]
        assert subprocess.run(command, env=installs.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=180).returncode == 0
    app = installs.drive_c / "OrvaneKell" / "Orvane Kell"
    assert tree(app) == disk_tree(new)

    spans = {e["name"]: (e["offset"], e["span"]) for e in listing.entries(release.archive_path)}
    wanted = sorted(spans[n] for n in changed_names())
    answers = [line for line in nginx.access_log() if "2.5.0-win-x64.zip " in line]
    assert answers, nginx.access_log()
    asked = 0
    for line in answers:
        match = re.search(r" 206 range=\"bytes=(\d+)-(\d+)\" sent=(\d+)", line)
        assert match, line
        first, last, sent = map(int, match.groups())
        assert any(o == first for o, _ in wanted) and any(o + s - 1 == last for o, s in wanted), line
        assert sent == last - first + 1
        asked += sent
    assert asked <= sum(s for _, s in wanted) * 1.05 + 65536
    assert len([line for line in nginx.access_log() if ".files.json " in line]) == 1


@pytest.fixture
def small_drive(wine, tmp_path):
    """A 16 MiB tmpfs that Wine sees as drive T: (mounting needs root, as CI runs)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount = tmp_path / "small-drive"
    mount.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", str(mount)], check=True)
    link = wine.prefix / "dosdevices" / "t:"
    link.unlink(missing_ok=True)
    link.symlink_to(mount)
    try:
        yield mount
    finally:
        link.unlink(missing_ok=True)
        subprocess.run(["umount", str(mount)], check=True)


def test_a_full_disk_ends_the_update_as_the_whole_archive_would(installs, release_host, small_drive):
    old, new = client("2.4.0", 1), client("2.5.0", 2)
    installs.publish("2.4.0", old)
    installs.run("--dir", "T:\\OrvaneKell")
    root = small_drive / "OrvaneKell"
    app = root / "Orvane Kell"
    assert tree(app) == disk_tree(old)
    source = release_host.root / f"{installs.channel.replace('/', '-')}-2.5.0.zip"
    source.write_bytes(release_zip(new))
    make_release.write_release(release_host.root, source, "2.5.0", SIGNING_KEY, channel=f"{installs.channel}/win-x64",
                               file_list=True)

    # Room for a few files of the staging folder, not for all of it.
    free = os.statvfs(small_drive).f_bavail * os.statvfs(small_drive).f_frsize
    filler = small_drive / "filler"
    filler.write_bytes(b"\0" * (free - 1_000_000))
    installs.run("--dir", "T:\\OrvaneKell")
    log = log_lines(root)
    assert log[-2].startswith("update by files abandoned: error.setup.file_system"), log
    assert log[-1].startswith("failed error.setup.file_system"), log
    assert tree(app) == disk_tree(old)

    # With room again, the next run updates by files.
    filler.unlink()
    installs.run("--dir", "T:\\OrvaneKell")
    log = log_lines(root)
    assert log[-1] == "installed 2.5.0" and not log[-2].startswith("update by files abandoned"), log
    assert tree(app) == disk_tree(new)
