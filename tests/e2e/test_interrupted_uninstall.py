"""An uninstall killed at every file operation it makes (the development exe's kill switch,
TerminateProcess at the n-th operation): the next run removes what is left, and nothing
but the installation's own items is ever touched."""
import os
import shutil
import subprocess

import pytest

from e2e_support import UNINSTALL_KEY, tree

KILLED = 77
ITEMS = ("Orvane Kell", ".staging", ".previous", ".download", "OrvaneKellSetup.exe", "setup.log")


def test_an_uninstall_killed_anywhere_is_finished_by_the_next_run(installs, wine, setup_exe, tmp_path):
    root = installs.drive_c / "OrvaneKell"
    installs.clear(root)
    installs.publish("2.4.0", {"Orvane Kell.exe": b"MZ client", "data/pak0.bin": os.urandom(40_000)})
    installs.run()
    # Every item of the layout on disk, as an interrupted update leaves them.
    for folder, name in ((".staging", "Orvane Kell.exe"), (".previous", "old.bin")):
        (root / folder / "data").mkdir(parents=True, exist_ok=True)
        (root / folder / name).write_bytes(b"left over")
    (root / ".download" / "OrvaneKell-2.5.0-win-x64.zip.partial").write_bytes(b"partial")
    # What is not the setup's: the user's files in the root, a folder beside it, another
    # shortcut on the Desktop.
    (root / "Games" / "Vale").mkdir(parents=True)
    (root / "Games" / "Vale" / "vale.pak").write_bytes(b"the user's game")
    (root / "notes.txt").write_bytes(b"the user's notes")
    sibling = installs.drive_c / "OrvaneKell-saves"
    shutil.rmtree(sibling, ignore_errors=True)
    sibling.mkdir()
    (sibling / "slot1").write_bytes(b"keep")
    other_shortcut = installs.desktop / "Other Game.lnk"
    other_shortcut.write_bytes(b"another program's shortcut")
    users = {"Games/Vale/vale.pak": b"the user's game", "notes.txt": b"the user's notes"}

    installed = tmp_path / "installed"
    shutil.copytree(root, installed)
    shortcuts = {folder / "Orvane Kell.lnk": (folder / "Orvane Kell.lnk").read_bytes()
                 for folder in (installs.desktop, installs.programs)}
    entry = tmp_path / "entry.reg"
    assert wine.run("reg", "export", UNINSTALL_KEY, str(entry), "/y").returncode == 0

    def restore():
        shutil.rmtree(root)
        shutil.copytree(installed, root)
        for path, data in shortcuts.items():
            path.write_bytes(data)
        assert wine.run("reg", "import", str(entry)).returncode == 0

    def uninstall(kill_at=None):
        env = dict(installs.env)
        if kill_at is not None:
            env["SETUP_TEST_KILL_AT"] = str(kill_at)
        # Started from outside the installation, the process does the removal itself, so its
        # exit code tells whether the kill switch struck.
        return subprocess.run(["wine", str(setup_exe), "--uninstall", "/S"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120).returncode

    def registered():
        return wine.run("reg", "query", UNINSTALL_KEY).returncode == 0

    def untouched_beyond_the_installation():
        return (tree(root) is not None and {k: v for k, v in tree(root).items() if k in users} == users
                and tree(sibling) == {"slot1": b"keep"}
                and other_shortcut.read_bytes() == b"another program's shortcut")

    def removed():
        return (not [name for name in ITEMS if (root / name).exists()] and tree(root) == users
                and not any(path.exists() for path in shortcuts) and not registered())

    try:
        walked = 0
        for point in range(1, 50):
            restore()
            code = uninstall(kill_at=point)
            assert untouched_beyond_the_installation(), point
            if code != KILLED:
                assert code == 0 and removed(), (point, code)
                break
            walked = point
            # The entry goes after every item, so a later run can still find it; only the
            # root's removal comes after it.
            assert registered() == (point <= 2 + len(ITEMS)), point
            assert uninstall() == 0, point
            assert removed(), point
            assert untouched_beyond_the_installation(), point
        else:
            pytest.fail("the uninstall never got past the kill switch")
        print(f"killed at each of {walked} file operations of the uninstall")
        assert walked == 2 + len(ITEMS) + 1  # the two shortcuts, each item, then the root
    finally:
        installs.clear(root)
        shutil.rmtree(sibling, ignore_errors=True)
        other_shortcut.unlink(missing_ok=True)
