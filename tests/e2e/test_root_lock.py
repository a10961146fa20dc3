"""The install root's lock at its edges: one folder reached by two spellings (its long and its
8.3 name, another letter case) is one lock, and a run that finds its root held says so within
a second, in the root's log and on the progress screen, and gives up after the limit with an
error that names the cause, changing nothing."""
import shutil
import subprocess
import time

import pytest

from e2e_support import BUILD_TESTS, short_name, tree
from test_concurrent_runs import LEFTOVERS, SETUP_COPY, Root, wait_for_uninstall

LOCK_HOLDER = BUILD_TESTS / "install" / "root_lock_holder.exe"
WAITING = "waiting for another setup on "
# The development twin's limit for this process, instead of the build setting's half hour.
SHORT_LIMIT_MS = "4000"


@pytest.fixture
def root(installs):
    yield Root(installs)
    installs.host.set_rules([])


class Holder:
    """Another process holding a root's lock until it is let go."""

    def __init__(self, wine, root, which="folder"):
        self.process = subprocess.Popen(["wine", str(LOCK_HOLDER), root, which], env=wine.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        assert self.process.stdout.readline().strip() == "holding"

    def let_go(self):
        if self.process.poll() is None:
            self.process.stdin.write("go\n")
            self.process.stdin.close()
            self.process.wait(timeout=30)


@pytest.fixture
def holders(wine):
    made = []

    def hold(root, which="folder"):
        made.append(Holder(wine, root, which))
        return made[-1]

    yield hold
    for holder in made:
        holder.let_go()


def log_lines(folder):
    path = folder / "setup.log"
    return [line.split(" ", 1)[1] for line in path.read_text().splitlines()] if path.exists() else []


def wait_for_line(folder, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if any(line.startswith(text) for line in log_lines(folder)):
            return time.monotonic()
        time.sleep(0.05)
    pytest.fail(f"no {text!r} in {folder / 'setup.log'} within {seconds} s: {log_lines(folder)}")


# --- one folder, two spellings ------------------------------------------------------------

SPELLED = "OrvaneKellSpelledRoot"


@pytest.mark.parametrize("offset", (0, 0.3, 1))
def test_two_installs_into_one_folder_by_two_spellings_take_turns(root, wine, offset):
    folder = root.installs.drive_c / SPELLED
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    long_name = f"C:\\{SPELLED}"
    # Wine's cmd gives the 8.3 form of a file's path only: one inside the folder names it.
    (folder / "name.txt").write_bytes(b"")
    short = short_name(wine, f"{long_name}\\name.txt").rsplit("\\", 1)[0]
    (folder / "name.txt").unlink()
    assert short.upper() != long_name.upper() and "~" in short, short
    files = root.publish("2.4.0")
    feed = f"https://localhost/{root.installs.channel}"
    try:
        first = root.start("/S", "--dir", long_name, "--feed", feed)
        time.sleep(offset)
        second = root.start("/S", "--dir", short, "--feed", feed)
        # The last round also meets a third run, by another letter case of the long name.
        if offset == 1:
            third = root.start("/S", "--dir", long_name.upper(), "--feed", feed)
            assert third.wait(timeout=180) == 0
        assert first.wait(timeout=180) == 0
        assert second.wait(timeout=180) == 0

        runs = 3 if offset == 1 else 2
        ends = [line for line in log_lines(folder) if line.startswith(("install ", "installed ", "failed "))]
        # One run after the other: each run's start and end are next to each other.
        assert ["install" if line.startswith("install ") else line for line in ends] == \
            ["install", "installed 2.4.0"] * runs, log_lines(folder)
        assert tree(folder / "Orvane Kell") == files
        for leftover in LEFTOVERS:
            assert not (folder / leftover).exists(), leftover
        download = folder / ".download"
        assert not download.exists() or not any(download.iterdir()), list(download.iterdir())
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# --- a wait that shows, and ends ------------------------------------------------------------


def test_a_run_that_finds_its_root_held_says_so_gives_up_after_the_limit_and_goes_on_once_let_go(
        root, wine, holders):
    files_240 = root.publish("2.4.0")
    root.installs.run()
    before = tree(root.path / "Orvane Kell")
    assert before == files_240
    files_250 = root.publish("2.5.0")
    windows_root = "C:\\OrvaneKell"

    # Held past the shortened limit: the log says it waits within two seconds, then why it
    # ended; nothing of the installation changed.
    holder = holders(windows_root)
    lines_before = len(root.log())
    env = dict(root.installs.env, SETUP_TEST_ROOT_LOCK_WAIT_MS=SHORT_LIMIT_MS)
    started = time.monotonic()
    run = subprocess.Popen(["wine", str(root.installs.setup_exe), "/S", "--feed",
                            f"https://localhost/{root.installs.channel}"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Wine's start of the process comes first: the line follows the lock's first poll.
    seen = wait_for_line(root.path, WAITING, 15)
    assert run.wait(timeout=60) == 0
    assert root.log()[lines_before:] == [WAITING + windows_root, "failed error.setup.root_busy"]
    assert time.monotonic() - started >= 4
    assert seen - started < 15
    assert tree(root.path / "Orvane Kell") == before
    assert root.registered_version() == "2.4.0"
    assert not (root.path / ".download").exists() or not any((root.path / ".download").iterdir())

    # Without the limit shortened it waits on; once let go, it updates.
    lines_before = len(root.log())
    run = root.start_install()
    wait_for_line_after(root, lines_before, WAITING, 15)
    time.sleep(1)
    assert run.poll() is None
    holder.let_go()
    assert run.wait(timeout=120) == 0
    assert root.log()[lines_before] == WAITING + windows_root
    assert root.log()[-1] == "installed 2.5.0"
    assert tree(root.path / "Orvane Kell") == files_250
    assert root.registered_version() == "2.5.0"


def wait_for_line_after(root, lines_before, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if any(line.startswith(text) for line in root.log()[lines_before:]):
            return
        time.sleep(0.05)
    pytest.fail(f"no {text!r} within {seconds} s: {root.log()[lines_before:]}")


def test_an_uninstall_that_finds_its_root_held_gives_up_after_the_limit_and_removes_nothing(root, holders):
    files = root.publish("2.4.0")
    root.installs.run()
    holder = holders("C:\\OrvaneKell")
    env = dict(root.installs.env, SETUP_TEST_ROOT_LOCK_WAIT_MS=SHORT_LIMIT_MS)
    uninstall = subprocess.Popen(["wine", str(root.installs.setup_exe), "--uninstall", "/S"], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_line(root.path, WAITING, 15)
    wait_for_uninstall(uninstall, root)
    assert root.log()[-2:] == [WAITING + "C:\\OrvaneKell", "failed error.setup.root_busy"]
    assert tree(root.path / "Orvane Kell") == files
    assert root.registered_version() == "2.4.0"

    # Let go, the next uninstall removes everything.
    holder.let_go()
    uninstall = root.start(SETUP_COPY, "--uninstall", "/S")
    wait_for_uninstall(uninstall, root)
    assert root.registered_version() is None
    assert root.present() == []
