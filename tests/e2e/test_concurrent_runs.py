"""Two setups on one install root at once: people double-click twice, and a client's update
starts while a setup runs. The runs take turns on the root's lock: two silent installs or
updates started together both install, an uninstall and an install that meet leave either
a whole registered installation or none, and a second windowed start shows the open window
instead of a second one."""
import os
import subprocess
import time

import pytest

from e2e_support import SIGNING_KEY, make_release, release_zip, tree
from window_driver import BUILD, SetupWindow

WINDOW_STAND_IN = BUILD / "tests" / "ui" / "window_stand_in.exe"

# Offsets of the second start after the first, in seconds.
OFFSETS = (0, 0.3, 1, 2)
# Incompressible data at the throttled rate keeps a run downloading for one and a half seconds;
# with Wine's start before and the finishing steps after, the first run still works on the
# root when a second one started two seconds later gets there.
PACK_BYTES = 1_200_000
RATE = 800_000
LEFTOVERS = (".staging", ".previous", "OrvaneKellSetup.exe.new")
ITEMS = ("Orvane Kell", ".staging", ".previous", ".download", "OrvaneKellSetup.exe", "setup.log")
SETUP_COPY = "C:\\OrvaneKell\\OrvaneKellSetup.exe"


def release_files(version):
    return {"Orvane Kell.exe": b"MZ " + version.encode() + os.urandom(2000),
            "data/pack.bin": os.urandom(PACK_BYTES),
            **{f"data/small/{n}.txt": os.urandom(100) for n in range(40)}}


class Root:
    def __init__(self, installs):
        self.installs = installs
        self.path = installs.drive_c / "OrvaneKell"

    def publish(self, version):
        """Publishes the release with its archive served at the throttled rate."""
        files = release_files(version)
        host, channel = self.installs.host, self.installs.channel
        source = host.root / f"{channel.replace('/', '-')}-{version}.zip"
        source.write_bytes(release_zip(files))
        release = make_release.write_release(host.root, source, version, SIGNING_KEY, channel=f"{channel}/win-x64")
        archive = "/" + release.archive_path.relative_to(host.root).as_posix()
        host.set_rules([{"path": archive, "rate_bytes_per_second": RATE}])
        return files

    def start(self, *args):
        return subprocess.Popen(["wine", str(self.installs.setup_exe), *args], env=self.installs.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_install(self):
        return self.start("/S", "--feed", f"https://localhost/{self.installs.channel}")

    def log(self):
        path = self.path / "setup.log"
        return [line.split(" ", 1)[1] for line in path.read_text().splitlines()] if path.exists() else []

    def registered_version(self):
        return self.installs.registry().get("DisplayVersion")

    def present(self):
        return [name for name in ITEMS if (self.path / name).exists()]


@pytest.fixture
def root(installs):
    yield Root(installs)
    installs.host.set_rules([])


def run_pair(root, offset):
    first = root.start_install()
    time.sleep(offset)
    second = root.start_install()
    assert first.wait(timeout=120) == 0
    assert second.wait(timeout=120) == 0


def assert_installed_twice(root, version, files, log_before):
    # One run after the other: each run's start and end are next to each other in the log.
    lines = ["install" if line.startswith("install ") else line
             for line in root.log()[log_before:] if line.startswith(("install ", "installed ", "failed "))]
    assert lines == ["install", f"installed {version}"] * 2, root.log()[log_before:]
    assert tree(root.path / "Orvane Kell") == files
    for leftover in LEFTOVERS:
        assert not (root.path / leftover).exists(), leftover
    assert root.registered_version() == version


def test_two_silent_installs_and_two_silent_updates_started_together_both_install(root):
    files = root.publish("2.4.0")
    for offset in OFFSETS:
        root.installs.clear(root.path)
        run_pair(root, offset)
        assert_installed_twice(root, "2.4.0", files, 0)

    for n, offset in enumerate(OFFSETS):
        version = f"2.{5 + n}.0"
        files = root.publish(version)
        before = len(root.log())
        run_pair(root, offset)
        assert_installed_twice(root, version, files, before)


def assert_consistent(root, version, files):
    """A whole registered installation of the release, or none at all."""
    if root.registered_version() is None:
        assert root.present() == []
    else:
        assert root.registered_version() == version
        assert tree(root.path / "Orvane Kell") == files
        assert (root.path / "OrvaneKellSetup.exe").exists()
        for leftover in LEFTOVERS:
            assert not (root.path / leftover).exists(), leftover


def wait_for_uninstall(uninstall, root):
    """The uninstall from the setup copy hands over to a temporary copy and ends; the copy is
    done when no process of this prefix runs from the temporary folder."""
    assert uninstall.wait(timeout=120) == 0
    deadline = time.monotonic() + 120
    while any_temporary_copy(root):
        assert time.monotonic() < deadline, "the temporary copy did not end"
        time.sleep(0.2)


def any_temporary_copy(root):
    prefix = f"WINEPREFIX={root.installs.wine.prefix}".encode()
    for proc in os.scandir("/proc"):
        try:
            with open(f"/proc/{proc.name}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            with open(f"/proc/{proc.name}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if b"OrvaneKellUninstall-" in argv0 and prefix in environment:
            return True
    return False


def test_an_uninstall_during_an_update_waits_for_it_and_then_removes_everything(root):
    root.publish("2.4.0")
    root.installs.run()
    assert root.registered_version() == "2.4.0"
    files = root.publish("2.5.0")
    update = root.start_install()
    partial = root.path / ".download" / "OrvaneKell-2.5.0-win-x64.zip.partial"
    deadline = time.monotonic() + 60
    while not partial.exists():
        assert time.monotonic() < deadline, "the update never began its download"
        time.sleep(0.05)
    uninstall = root.start(SETUP_COPY, "--uninstall", "/S")
    assert update.wait(timeout=120) == 0
    wait_for_uninstall(uninstall, root)
    assert_consistent(root, "2.5.0", files)
    # The uninstall came second: it found the update's lock and removed what the update left.
    assert root.registered_version() is None


def test_an_install_during_an_uninstall_leaves_a_whole_installation_or_none(root):
    files = root.publish("2.4.0")
    root.installs.run()
    uninstall = root.start(SETUP_COPY, "--uninstall", "/S")
    time.sleep(0.5)
    install = root.start_install()
    assert install.wait(timeout=120) == 0
    wait_for_uninstall(uninstall, root)
    assert_consistent(root, "2.4.0", files)


# --- the window --------------------------------------------------------------------------


@pytest.fixture
def windows(wine, setup_exe, installs, request):
    started = []

    def start(name, wait_for_paint=True):
        run = SetupWindow(wine, setup_exe, 96, name=f"{request.node.name}-{name}")
        started.append(run)
        if wait_for_paint:
            return run.start()
        env = dict(wine.env, SETUP_TEST_PAINT_LOG=f"C:\\{run.paint_log.name}")
        run.process = subprocess.Popen(["wine", str(setup_exe)], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return run

    yield start
    for run in started:
        run.stop()
        run.paint_log.unlink(missing_ok=True)


def test_a_second_windowed_start_restores_the_minimised_window_and_ends(windows):
    first = windows("first")
    s = first.layout.s
    first.click((first.layout.w - s(46) - s(23), s(20)))  # the title bar's minimise button
    time.sleep(1)
    minimised = first.mark()
    second = windows("second", wait_for_paint=False)
    assert second.process.wait(timeout=30) == 0
    assert second.paints() == []
    assert first.process.poll() is None
    # Shown again, the window paints again.
    first.wait_paint(lambda p: True, after=minimised, what="a paint of the restored window")
    assert "none" not in first.probe()


def test_two_windowed_starts_at_once_open_one_window(windows):
    runs = [windows(name, wait_for_paint=False) for name in ("a", "b")]
    deadline = time.monotonic() + 60
    while sum(run.process.poll() is not None for run in runs) < 1:
        assert time.monotonic() < deadline, "both windows stayed"
        time.sleep(0.1)
    ended = [run for run in runs if run.process.poll() is not None]
    staying = [run for run in runs if run.process.poll() is None]
    assert len(ended) == 1 and len(staying) == 1
    assert ended[0].process.returncode == 0
    assert ended[0].paints() == []
    staying[0].wait_paint(lambda p: True, what="the one window's first paint")


@pytest.mark.parametrize("mode", ["quiet", "hung"])
def test_a_window_that_does_not_answer_as_the_setup_is_not_handed_the_start(windows, wine, mode):
    # Another program owns the first-window mutex and shows a window of the setup's class:
    # one that answers nothing, and one whose thread no longer pumps messages.
    stand_in = subprocess.Popen(["wine", str(WINDOW_STAND_IN), mode, "90"], env=wine.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert stand_in.stdout.readline().strip() == "holding"
        started = time.monotonic()
        run = windows("after-stand-in")
        # The start asked, got no setup's answer within its two seconds, and opened its own
        # window instead of ending with nothing on the screen.
        assert run.process.poll() is None
        assert time.monotonic() - started < 30
    finally:
        stand_in.kill()
        stand_in.wait()
