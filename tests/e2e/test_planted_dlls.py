"""No library that a stranger leaves next to the setup (a web page dropping files into
Downloads), in its working folder or in the temporary folder (where the uninstaller's copy
runs) ever runs inside it. One library whose DllMain leaves a marker is planted in all three
places under every name the setup and the system libraries it uses load; the window (also
with its folder picker open), a silent install and update, the uninstall through its temporary copy and a refused custom
directory then run among them. The import tables of both exes hold only Known DLLs."""
import os
import re
import shutil
import subprocess
import time
import types
from contextlib import contextmanager
from pathlib import Path

import pytest

from e2e_support import BUILD, BUILD_TESTS, UNINSTALL_KEY
from test_accessibility import Reader, wait_for_dialogs
from test_uninstall import Uninstaller
from window_driver import SetupWindow, centre

PLANTED_DLL = BUILD_TESTS / "startup" / "planted_dll.dll"
PRODUCT_EXE = Path(os.environ.get("SETUP_PRODUCT_EXE", BUILD / "src" / "OrvaneKellSetup.exe"))
SCREEN_WELCOME = 2
PANIC_EXIT_CODE = 101

# Every library loaded by name in the runs below, by the setup or by the system libraries it
# uses (Wine's own loader included), found with WINEDEBUG=+loaddll over the same runs.
PLANTED = (
    # At start, by Wine's loader for the imports of its own libraries.
    "advapi32.dll", "combase.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "sechost.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll",
    "user32.dll", "version.dll", "win32u.dll", "zlib1.dll",
    # The window: its corners, its pictures (WIC and the property system); its accessible
    # object, handed to a screen reader. msimg32, which the pictures were blended with before
    # gdi32's own blend was called, stays planted so that it can never come back from beside
    # the program.
    "dwmapi.dll", "msimg32.dll", "oleacc.dll", "propsys.dll", "uxtheme.dll", "windowscodecs.dll", "winex11.drv",
    # The folder picker, which loads more than any screen: the common dialogs, the shell's
    # explorer frame and its controls, and the printing libraries they import.
    "comctl32.dll", "comdlg32.dll", "compstui.dll", "explorerframe.dll", "winspool.drv",
    # The download: HTTP, TLS and the certificate checks.
    "bcrypt.dll", "crypt32.dll", "cryptnet.dll", "dnsapi.dll", "iphlpapi.dll", "jsproxy.dll", "kerberos.dll",
    "msv1_0.dll", "netapi32.dll", "nsi.dll", "rsaenh.dll", "schannel.dll", "secur32.dll", "winhttp.dll",
    "ws2_32.dll",
)

# Windows takes its Known DLLs from System32 whatever lies beside a program or in its
# working folder. Wine's loader has no such list: it takes a planted copy from the program's
# folder while it resolves the imports of its own libraries, before the program's first
# instruction. These are left out: Wine's difference, not a way in on Windows.
WINE_OWN = (
    "shcore.dll",
)

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11.
KNOWN_DLLS = frozenset((
    "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp", "imm32",
    "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4", "sechost",
    "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32",
))


class Planted:
    """The marker library under every planted name in a Downloads folder that holds both exes
    (the product under the name a browser gives a second download), in a working folder and
    in the temporary folder; markers land in a folder of their own."""

    def __init__(self, wine, temp_folder: Path, setup_exe: Path):
        self.wine = wine
        self.base = wine.prefix / "drive_c" / "planted-dlls"
        self.downloads = self.base / "Downloads"
        self.work = self.base / "work"
        self.markers = self.base / "markers"
        self.folders = (self.downloads, self.work, temp_folder)
        self.setup = self.downloads / "OrvaneKellSetup.exe"
        self.product = self.downloads / "OrvaneKellSetup (1).exe"
        # Only processes with this variable write markers: the setup and what it starts.
        self.env = dict(wine.env, PLANTED_DLL_MARKERS="C:\\planted-dlls\\markers")
        shutil.rmtree(self.base, ignore_errors=True)
        for folder in (self.downloads, self.work, self.markers):
            folder.mkdir(parents=True)
        shutil.copyfile(setup_exe, self.setup)
        shutil.copyfile(PRODUCT_EXE, self.product)
        for folder in self.folders:
            for name in PLANTED:
                shutil.copyfile(PLANTED_DLL, folder / name)

    def ran(self) -> dict[str, list[str]]:
        """Each planted name that was loaded, with the programs that loaded it."""
        return {marker.name.removesuffix(".ran"): marker.read_text().splitlines()
                for marker in sorted(self.markers.glob("*.ran"))}

    def remove(self):
        for folder in self.folders:
            for name in PLANTED:
                (folder / name).unlink(missing_ok=True)
        shutil.rmtree(self.base, ignore_errors=True)


@contextmanager
def nothing_planted_runs(planted):
    """Reads the markers after the block, also when it failed: a planted library that ran is
    the fault to report, whatever it broke afterwards."""
    try:
        yield
    finally:
        assert planted.ran() == {}


@pytest.fixture
def planted(wine, temp_folder, setup_exe, monkeypatch):
    # Only what Windows never takes from beside a program may be left out.
    assert {name.removesuffix(".dll") for name in WINE_OWN} <= KNOWN_DLLS
    made = Planted(wine, temp_folder, setup_exe)
    monkeypatch.chdir(made.work)  # Wine starts a program in the Unix working folder
    yield made
    made.remove()


@contextmanager
def planted_welcome_screen(planted, wine, name):
    """The setup's window on its welcome screen, started among the planted names; the window
    driver and the probes run without them."""
    planted_wine = types.SimpleNamespace(prefix=wine.prefix, env=planted.env, run=wine.run)
    window = SetupWindow(planted_wine, planted.setup, 96, name=name)
    try:
        with nothing_planted_runs(planted):
            window.start()
            window.wait_paint(lambda p: p["screen"] == SCREEN_WELCOME, what="the welcome screen")
            yield window
    finally:
        window.stop()
        window.paint_log.unlink(missing_ok=True)


def test_window_run_to_the_welcome_screen_and_closed(planted, wine):
    with planted_welcome_screen(planted, wine, "planted-dlls") as window:
        # A screen reader's request loads oleacc into the setup.
        assert Reader(wine).look()[0] == "Orvane Kell Setup"
        window.click(centre(window.layout.close_button))
        assert window.wait_exit() == 0


def test_window_with_the_folder_picker_open(planted, wine):
    """Change opens the common folder picker, which loads the most libraries of any screen.
    The window is ended with the picker open."""
    with planted_welcome_screen(planted, wine, "planted-dlls-picker"):
        Reader(wine).press("Change")
        wait_for_dialogs(wine, 1)
        time.sleep(2)  # the picker lists the folders it shows, loading what it needs


def test_silent_install_update_and_uninstall_through_the_temporary_copy(planted, installs, wine, temp_folder):
    installs.setup_exe = planted.setup
    installs.env = planted.env
    installs.publish("2.4.0", {"Orvane Kell.exe": b"MZ old"})
    with nothing_planted_runs(planted):
        installs.run()
        assert installs.registry()["DisplayVersion"] == "2.4.0"

    installs.publish("2.5.0", {"Orvane Kell.exe": b"MZ new"})
    with nothing_planted_runs(planted):
        installs.run()
        assert installs.registry()["DisplayVersion"] == "2.5.0"

    # Started from the root, the uninstall goes on in a copy in the temporary folder, among
    # the planted names there.
    uninstaller = Uninstaller(installs, wine, temp_folder)
    uninstaller.remove_copies()
    try:
        with nothing_planted_runs(planted):
            result = subprocess.run(["wine", "C:\\OrvaneKell\\OrvaneKellSetup.exe", "--uninstall", "/S"],
                                    env=planted.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            assert result.returncode == 0
            uninstaller.wait_for_copies()
            assert len(uninstaller.copies()) == 1
            assert not uninstaller.root.exists()
            assert wine.run("reg", "query", UNINSTALL_KEY).returncode != 0
    finally:
        uninstaller.remove_copies()


@pytest.mark.parametrize("which", ["setup", "product"])
def test_a_refused_custom_directory(planted, which):
    exe = getattr(planted, which)
    with nothing_planted_runs(planted):
        result = subprocess.run(["wine", str(exe), "--dir", "C:\\Windows"], env=planted.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        assert result.returncode == 2


def test_when_the_search_cannot_be_restricted_the_setup_ends_at_once_with_a_crash_log(planted, temp_folder):
    """The development twin is told that restricting the search failed: it ends before it
    reads its command line (which would otherwise refuse the directory with exit code 2)."""
    crash_log = temp_folder / "OrvaneKellSetup-panic.log"
    crash_log.unlink(missing_ok=True)
    try:
        with nothing_planted_runs(planted):
            result = subprocess.run(["wine", str(planted.setup), "/S", "--dir", "C:\\Windows"],
                                    env=dict(planted.env, SETUP_TEST_DLL_SEARCH_FAILS="1"), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120)
            assert result.returncode == PANIC_EXIT_CODE
        assert re.fullmatch(r"panicked at \S*main_win\.cpp:\d+:\d+:\n"
                            r"the DLL search could not be restricted to System32 \(error 87\)", crash_log.read_text())
    finally:
        crash_log.unlink(missing_ok=True)


def static_imports(exe: Path) -> set[str]:
    """The DLLs of the exe's import table, lower case without ".dll"."""
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True, text=True,
                         check=True).stdout
    return {name.lower().removesuffix(".dll") for name in re.findall(r"^\tDLL Name: (\S+)$", out, re.MULTILINE)}


@pytest.mark.parametrize("which", ["product", "twin"])
def test_the_exe_imports_only_known_dlls(which, setup_exe):
    """Windows looks for any other imported DLL beside the program first, before the program
    runs its first instruction; the others are delay-loaded."""
    imports = static_imports(PRODUCT_EXE if which == "product" else setup_exe)
    assert "kernel32" in imports
    assert imports - KNOWN_DLLS == set()
