"""The uninstaller after a real silent install: the move to a temporary copy, what is
removed and what stays, a running client, custom directory mode, and the confirmation box
in English and Turkish."""
import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from e2e_support import BUILD_TESTS, REPO, UNINSTALL_KEY, short_name, tree

WINDOWS_ROOT = "C:\\OrvaneKell"
SETUP_COPY = WINDOWS_ROOT + "\\OrvaneKellSetup.exe"
START_PROBE = BUILD_TESTS / "install" / "start_probe.exe"
DIALOG_PROBE = BUILD_TESTS / "install" / "dialog_text_probe.exe"
# Runs until it is killed, like a client the user left open.
HOLDING_CLIENT = BUILD_TESTS / "install" / "legacy_uninstaller_probe.exe"
CLIENT_FILES = {"Orvane Kell.exe": b"MZ client", "data/pak0.bin": os.urandom(40_000)}
ITEMS = ("Orvane Kell", ".staging", ".previous", ".download", "OrvaneKellSetup.exe", "setup.log")


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what}: not within {seconds} s")
        time.sleep(0.2)


class Uninstaller:
    def __init__(self, installs, wine, temp_folder):
        self.installs, self.wine, self.temp_folder = installs, wine, temp_folder
        self.root = installs.drive_c / "OrvaneKell"
        self.env = dict(installs.env)

    def install(self, files=CLIENT_FILES):
        """A registered installation with every item of the layout on disk: an update
        interrupted after extraction leaves .staging, one interrupted in the swap .previous."""
        self.installs.publish("2.4.0", files)
        self.installs.run()
        for folder, name in ((".staging", "Orvane Kell.exe"), (".previous", "old.bin")):
            (self.root / folder / "data").mkdir(parents=True, exist_ok=True)
            (self.root / folder / name).write_bytes(b"left over")
        (self.root / ".download" / "OrvaneKell-2.5.0-win-x64.zip.partial").write_bytes(b"partial")
        assert self.present() == list(ITEMS)
        assert self.shortcuts() == [True, True]

    def present(self):
        return [name for name in ITEMS if (self.root / name).exists()]

    def shortcuts(self):
        return [(folder / "Orvane Kell.lnk").exists() for folder in (self.installs.desktop, self.installs.programs)]

    def registered(self):
        return self.wine.run("reg", "query", UNINSTALL_KEY).returncode == 0

    def start(self, program, *args):
        """Starts the program through the probe, which prints its Windows process id."""
        process = subprocess.Popen(["wine", str(START_PROBE), program, *args], env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        line = process.stdout.readline().strip()
        assert line.startswith("pid="), line
        return int(line[4:]), process

    def run(self, program, *args):
        """Runs the program to its end and every temporary copy it started to theirs; the
        Windows process id of the program."""
        pid, process = self.start(program, *args)
        assert process.wait(timeout=60) == 0
        self.wait_for_copies()
        return pid

    def copy_processes(self):
        """The command lines of the temporary copies running in this prefix. Wine shows a
        Windows process's arguments as the command line of its Unix process."""
        found = []
        for proc in Path("/proc").iterdir():
            try:
                argv = (proc / "cmdline").read_bytes().split(b"\0")
                environment = (proc / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if (b"OrvaneKellUninstall-" in argv[0] and
                    f"WINEPREFIX={self.wine.prefix}".encode() in environment):
                found.append([a.decode() for a in argv if a])
        return found

    def wait_for_copies(self, seconds=60):
        wait_until(lambda: not self.copy_processes(), seconds, "the temporary copy ends")

    def copies(self):
        return {p.name for p in self.temp_folder.glob("OrvaneKellUninstall-*.exe")}

    def remove_copies(self):
        for name in self.copies():
            (self.temp_folder / name).unlink(missing_ok=True)


@pytest.fixture
def uninstaller(installs, wine, temp_folder):
    made = Uninstaller(installs, wine, temp_folder)
    made.remove_copies()
    yield made
    made.wait_for_copies()
    made.remove_copies()


def test_silent_uninstall_moves_to_a_temporary_copy_and_removes_every_item(uninstaller, setup_exe):
    uninstaller.install()
    pid = uninstaller.run(SETUP_COPY, "--uninstall", "/S")
    # The copy carries the id of the process started from the root, and that process could
    # not have deleted the setup copy it was running from: the copy did the removal.
    assert uninstaller.copies() == {f"OrvaneKellUninstall-{pid}.exe"}
    assert (uninstaller.temp_folder / f"OrvaneKellUninstall-{pid}.exe").read_bytes() == setup_exe.read_bytes()
    assert uninstaller.present() == []
    assert not uninstaller.root.exists()
    assert uninstaller.shortcuts() == [False, False]
    assert not uninstaller.registered()


def test_an_uninstall_running_from_the_setup_copy_stops_there_and_a_later_run_finishes(uninstaller, setup_exe):
    """Why the temporary copy exists: a process cannot delete the file it runs from. Claiming
    to be the copy already, the setup copy removes the items before itself, then stops;
    the log and the entry stay for the next run."""
    uninstaller.install()
    uninstaller.run(SETUP_COPY, "--uninstall", "/S", "--from-temporary")
    assert uninstaller.copies() == set()
    assert uninstaller.present() == ["OrvaneKellSetup.exe", "setup.log"]
    assert uninstaller.shortcuts() == [False, False]
    assert uninstaller.registered()

    uninstaller.run(str(setup_exe), "--uninstall", "/S")
    assert not uninstaller.root.exists()
    assert not uninstaller.registered()


@pytest.mark.parametrize("spelling", ["doubled separators", "8.3 short name"])
@pytest.mark.parametrize("started_by", ["CreateProcessW", "wine's command line"])
def test_the_setup_copy_started_under_another_name_still_moves_to_a_temporary_copy(uninstaller, wine, spelling,
                                                                                    started_by):
    """Wine's CreateProcessW hands the program a long path whatever it was given, while a
    program started from Wine's command line keeps the name it was started by."""
    uninstaller.install()
    program = "C:\\\\OrvaneKell\\\\OrvaneKellSetup.exe" if spelling == "doubled separators" else short_name(wine, SETUP_COPY)
    print(spelling, program)
    assert program != SETUP_COPY
    if started_by == "CreateProcessW":
        pid = uninstaller.run(program, "--uninstall", "/S")
        assert uninstaller.copies() == {f"OrvaneKellUninstall-{pid}.exe"}
    else:
        result = subprocess.run(["wine", program, "--uninstall", "/S"], env=uninstaller.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert result.returncode == 0
        uninstaller.wait_for_copies()
        assert len(uninstaller.copies()) == 1
    assert uninstaller.present() == []
    assert not uninstaller.root.exists()
    assert not uninstaller.registered()


def test_what_else_lives_in_the_root_keeps_itself_and_the_root(uninstaller):
    uninstaller.install()
    game = uninstaller.root / "Games" / "Vale" / "vale.pak"
    game.parent.mkdir(parents=True)
    game.write_bytes(b"the user's game")
    uninstaller.run(SETUP_COPY, "--uninstall", "/S")
    assert uninstaller.present() == []
    assert tree(uninstaller.root) == {"Games/Vale/vale.pak": b"the user's game"}
    assert uninstaller.shortcuts() == [False, False]
    assert not uninstaller.registered()
    # Junctions and symbolic links under the root cannot be shown here: Wine makes neither,
    # and a Unix link looks like a plain folder to it. The removal's rule for them is tested
    # in the unit tests (a link is removed as itself, never entered).


def test_a_running_client_holds_the_removal_back_until_it_exits(uninstaller):
    uninstaller.install({"Orvane Kell.exe": HOLDING_CLIENT.read_bytes()})
    record = uninstaller.installs.drive_c / "client-running.txt"
    record.unlink(missing_ok=True)
    client = subprocess.Popen(["wine", str(uninstaller.root / "Orvane Kell" / "Orvane Kell.exe")],
                              env=dict(uninstaller.env, LEGACY_PROBE_RECORD="C:\\client-running.txt",
                                       LEGACY_PROBE_HANG="1"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(record.exists, 30, "the client runs")
        pid, first = uninstaller.start(SETUP_COPY, "--uninstall", "/S")
        assert first.wait(timeout=60) == 0
        time.sleep(4)
        # The copy waits with the same arguments and the flag; nothing is gone yet.
        copy = f"{uninstaller.wine.expand('TEMP')}\\OrvaneKellUninstall-{pid}.exe"
        assert uninstaller.copy_processes() == [[copy, "--uninstall", "/S", "--from-temporary"]]
        assert uninstaller.present() == list(ITEMS)
        assert uninstaller.shortcuts() == [True, True]
        assert uninstaller.registered()
    finally:
        client.kill()
        client.wait()
        record.unlink(missing_ok=True)
    exited = time.monotonic()
    uninstaller.wait_for_copies(30)
    assert time.monotonic() - exited < 15
    assert not uninstaller.root.exists()
    assert not uninstaller.registered()


def test_without_a_registered_location_only_the_shortcuts_and_the_entry_go(uninstaller, setup_exe, wine):
    uninstaller.install()
    # The registered folder is gone; the tree at the default root is not the registered one.
    wine.run("reg", "add", UNINSTALL_KEY, "/v", "InstallLocation", "/t", "REG_SZ", "/d", "C:\\e2e-gone", "/f")
    before = tree(uninstaller.root)
    pid = uninstaller.run(str(setup_exe), "--uninstall", "/S")
    assert uninstaller.copies() == set()  # not started from inside an installation: no copy
    assert tree(uninstaller.root) == before
    assert uninstaller.shortcuts() == [False, False]
    assert not uninstaller.registered()
    assert pid > 0


def test_custom_directory_mode_removes_nothing(uninstaller):
    uninstaller.install()
    before = tree(uninstaller.root)
    # Without /S as well: no confirmation is asked for, nothing is started.
    uninstaller.run(SETUP_COPY, "--dir", "C:\\x", "--uninstall")
    uninstaller.run(SETUP_COPY, "--dir", "C:\\x", "--uninstall", "/S")
    assert uninstaller.copies() == set()
    assert tree(uninstaller.root) == before
    assert uninstaller.shortcuts() == [True, True]
    assert uninstaller.registered()


def texts(language):
    document = json.loads((REPO / "resources" / "text" / f"{language}.json").read_text(encoding="utf-8"))
    return document["title"], document["uninstall"]["confirm"]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)


def confirmation_box(caption):
    """The X window of the message box: found by its caption, the only window of that name."""
    found = []

    def appeared():
        found[:] = xdotool("search", "--name", f"^{caption}$").stdout.split()
        return len(found) == 1

    wait_until(appeared, 60, f"a window named {caption!r}")
    return found[0]


def answer(window, key):
    """Presses a key in the box. Without a window manager keys go where the pointer is."""
    xdotool("mousemove", "--window", window, "20", "20")
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--window", window, key)


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="the message box needs a display")
def test_the_confirmation_box_no_keeps_everything_yes_removes(uninstaller):
    caption, question = texts("en")
    uninstaller.install()
    _, first = uninstaller.start(SETUP_COPY, "--uninstall")
    box = confirmation_box(caption)
    assert xdotool("getwindowname", box).stdout.strip() == caption
    answer(box, "Tab")  # from Yes, the default, to No
    answer(box, "Return")
    assert first.wait(timeout=60) == 0
    uninstaller.wait_for_copies()
    assert uninstaller.present() == list(ITEMS)
    assert uninstaller.shortcuts() == [True, True]
    assert uninstaller.registered()

    _, first = uninstaller.start(SETUP_COPY, "--uninstall")
    answer(confirmation_box(caption), "Return")
    assert first.wait(timeout=60) == 0
    uninstaller.wait_for_copies()
    assert not uninstaller.root.exists()
    assert uninstaller.shortcuts() == [False, False]
    assert not uninstaller.registered()


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="the message box needs a display")
def test_the_confirmation_box_speaks_turkish_with_a_turkish_display_language(uninstaller):
    caption, question = texts("tr")
    assert caption != texts("en")[0]
    uninstaller.install()
    # Wine takes the display language from the locale variables of the process.
    uninstaller.env["LC_ALL"] = "tr_TR.UTF-8"
    _, first = uninstaller.start(SETUP_COPY, "--uninstall")
    box = confirmation_box(caption)
    lines = subprocess.run(["wine", str(DIALOG_PROBE), caption], env=uninstaller.env, capture_output=True,
                           text=True, timeout=60).stdout.splitlines()
    assert question in lines
    answer(box, "Tab")
    answer(box, "Return")
    assert first.wait(timeout=60) == 0
    uninstaller.wait_for_copies()
    assert uninstaller.present() == list(ITEMS)
