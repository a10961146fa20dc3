"""An update killed at every file operation it makes (the development exe's kill switch,
TerminateProcess at the n-th operation) never leaves a broken installation, and the next
plain run finishes it: by the whole archive, and by files."""
import os
import shutil
import subprocess
import zipfile

import pytest

from e2e_support import SIGNING_KEY, make_release, release_zip, tree

KILLED = 77
OLD = {"Orvane Kell.exe": b"MZ old" + os.urandom(1000), "old-only.dat": b"old", "data/a.bin": os.urandom(300_000)}
NEW = {"Orvane Kell.exe": b"MZ new" + os.urandom(1000), "data/a.bin": os.urandom(400_000),
       "data/b.bin": os.urandom(500_000), "more/c.txt": b"c" * 10_000}


@pytest.mark.parametrize("by_files", [False, True], ids=["whole-archive", "by-files"])
def test_an_update_killed_anywhere_leaves_a_whole_client(release_host, wine, setup_exe, tmp_path, by_files):
    channel = release_host.new_channel()
    root = wine.prefix / "drive_c" / "e2e" / "interrupted"
    windows_root = "C:\\e2e\\interrupted"
    shutil.rmtree(root, ignore_errors=True)

    def publish(version, files, file_list=False):
        source = release_host.root / f"{channel.replace('/', '-')}-{version}.zip"
        source.write_bytes(release_zip(files, zipfile.ZIP_STORED))
        make_release.write_release(release_host.root, source, version, SIGNING_KEY, channel=f"{channel}/win-x64",
                                   file_list=file_list)

    def run(kill_at=None):
        env = dict(wine.env)
        if kill_at is not None:
            env["SETUP_TEST_KILL_AT"] = str(kill_at)
        result = subprocess.run(["wine", str(setup_exe), "/S", "--dir", windows_root, "--feed",
                                 f"https://localhost/{channel}"], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        return result.returncode

    def last_line():
        return (root / "setup.log").read_text().splitlines()[-1].split(" ", 1)[1]

    publish("2.4.0", OLD)
    assert run() == 0 and last_line() == "installed 2.4.0"
    installed = tmp_path / "installed-2.4.0"
    shutil.copytree(root, installed, symlinks=True)
    publish("2.5.0", NEW, file_list=by_files)
    setup_bytes = setup_exe.read_bytes()

    walked = 0
    for point in range(1, 500):
        shutil.rmtree(root)
        shutil.copytree(installed, root, symlinks=True)
        code = run(kill_at=point)
        if code != KILLED:
            assert code == 0 and last_line() == "installed 2.5.0", (point, code)
            break
        walked = point
        app = tree(root / "Orvane Kell")
        if app is None:
            # Between the two renames of the swap: the old client is whole in the backup.
            assert tree(root / ".previous") == OLD, point
        else:
            assert app in (OLD, NEW), point
        assert (root / "OrvaneKellSetup.exe").read_bytes() == setup_bytes, point

        assert run() == 0, point
        assert last_line() == "installed 2.5.0", point
        assert tree(root / "Orvane Kell") == NEW, point
        for leftover in (".staging", ".previous", "OrvaneKellSetup.exe.new", ".download/files"):
            assert not (root / leftover).exists(), (point, leftover)
        assert not any("abandoned" in line for line in (root / "setup.log").read_text().splitlines()), point
    else:
        pytest.fail("the run never got past the kill switch")
    print(f"killed at each of {walked} file operations of the update")
    assert walked >= 10
    shutil.rmtree(root, ignore_errors=True)
