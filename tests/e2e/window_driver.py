"""Drives the setup window under Wine and Xvfb: starts the development exe at a DPI, waits
for its paints (the paint log of the development build), reads the window's rectangle,
moves and clicks the X pointer, takes screenshots and reads their pixels."""
import io
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest
from PIL import Image

from e2e_support import REPO

BUILD = Path(os.environ.get("SETUP_BUILD_DIR", REPO / "build" / "windows"))
WINDOW_PROBE = BUILD / "tests" / "ui" / "window_probe.exe"
CLIENT_PROBE = BUILD / "tests" / "shell" / "client_probe.exe"
SCREENS = Path(os.environ.get("SETUP_E2E_SCREENS", REPO / "build" / "e2e-screens"))
DPI_KEY = r"HKCU\Control Panel\Desktop"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneKell"

# The colours the layout fixes.
BACKGROUND = (0x07, 0x0B, 0x14)
TEXT_PRIMARY = (0xF2, 0xF5, 0xFA)
ACCENT = (0x3B, 0x8C, 0xFF)
TRACK = (0x34, 0x40, 0x58)
PANEL = (0x0B, 0x11, 0x1C)
DANGER = (0xFF, 0x78, 0x78)
BUTTON_FILL = (0x25, 0x63, 0xEB)
BUTTON_HOVER = (0x2B, 0x6C, 0xF0)
BUTTON_PRESSED = (0x1D, 0x4F, 0xD0)
BUTTON_DISABLED = (0x1E, 0x2B, 0x45)
DIM_ALPHA = 190

PAINT_FIELD = re.compile(r"(\w+)=(\d+)")


def near(pixel, colour, tolerance=2) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def dimmed(before, alpha=DIM_ALPHA):
    """The colour of `before` under the confirmation's dimming: Background at alpha 190."""
    return tuple((b * alpha + p * (255 - alpha)) / 255 for b, p in zip(BACKGROUND, before[:3]))


class Layout:
    """The rectangles of the window at one DPI, from the layout's formulas (each length
    scaled on its own, truncated)."""

    def __init__(self, dpi: int):
        self.dpi = dpi
        self.w = 720 * dpi // 96
        self.h = 420 * dpi // 96

    def s(self, n: int) -> int:
        return n * self.dpi // 96

    @property
    def install_button(self):  # the Open button has the same rectangle
        s, w, h = self.s, self.w, self.h
        return (w - s(32) - s(176), h - s(32) - s(52), w - s(32), h - s(32))

    @property
    def retry_button(self):
        s, w, h = self.s, self.w, self.h
        return (w - s(32) - s(192), h - s(32) - s(52), w - s(32), h - s(32))

    @property
    def check_box(self):
        s = self.s
        p = self.h - s(104) - s(32)
        return (s(32), p + s(54) + s(2), s(32) + s(18), p + s(54) + s(2) + s(18))

    @property
    def bar(self):
        s = self.s
        q = self.h - s(30) - s(32)
        return (s(32), q, self.w - s(32), q + s(4))

    @property
    def close_button(self):
        return (self.w - self.s(46), 0, self.w, self.s(40))

    def language_item(self, code: str):
        s = self.s
        right = self.w - s(10) - 2 * s(46)
        if code == "TR":
            right -= s(32)
        return (right - s(32), s(8), right, s(40) - s(16) + s(8))

    @property
    def panel(self):
        s = self.s
        n, o = (self.w - s(420)) // 2, (self.h - s(176)) // 2
        return (n, o, n + s(420), o + s(176))

    @property
    def confirm_stop(self):
        s = self.s
        n, o, right, bottom = self.panel
        continue_left = n + s(420) - s(24) - s(190)
        top = o + s(176) - s(24) - s(44)
        return (continue_left - s(132), top, continue_left - s(132) + s(120), o + s(176) - s(24))

    @property
    def error_heading(self):
        s = self.s
        e = self.h - s(104) - s(32)
        return (s(32), e, self.w - s(32) - s(192) - s(24), e + s(28))

    @property
    def quiet_spot(self):
        """A point of plain background art on every screen: nothing reacts there."""
        return (self.s(60), self.s(200))

    def button_probe(self, rect):
        """A point of a button's fill, clear of its caption and its cut corner."""
        return (rect[0] + self.s(6), rect[3] - self.s(6))


def centre(rect):
    return ((rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2)


@dataclass
class Shot:
    image: Image.Image
    path: Path

    def pixel(self, point):
        return self.image.getpixel(point)[:3]

    def region(self, rect):
        return list(self.image.crop(rect).getdata())


class SetupWindow:
    """One run of the development exe in window mode."""

    def __init__(self, wine, setup_exe, dpi: int, name: str):
        self.wine, self.setup_exe, self.dpi = wine, setup_exe, dpi
        self.layout = Layout(dpi)
        self.name = name
        self.drive_c = wine.prefix / "drive_c"
        self.paint_log = self.drive_c / f"paint-{name}.log"
        self.report = self.drive_c / f"client-{name}.txt"
        self.display = os.environ["DISPLAY"]
        self.process = None
        self.origin = (0, 0)
        for leftover in (self.paint_log, self.report, Path(str(self.report) + ".partial")):
            leftover.unlink(missing_ok=True)

    # -- process

    def start(self, *args):
        env = dict(self.wine.env, SETUP_TEST_PAINT_LOG=f"C:\\{self.paint_log.name}",
                   CLIENT_PROBE_REPORT=f"C:\\{self.report.name}")
        self.process = subprocess.Popen(["wine", str(self.setup_exe), *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_paint(lambda p: True, what="a first paint")
        found = self.probe()
        self.origin = found["left"], found["top"]
        return self

    def probe(self) -> dict:
        out = self.wine.run(str(WINDOW_PROBE), text=True, timeout=30).stdout.strip()
        match = re.fullmatch(r"window (-?\d+) (-?\d+) (\d+) (\d+) client (\d+) (\d+) dpi (\d+) title (.*)", out)
        if not match:
            return {"none": out}
        keys = ("left", "top", "width", "height", "client_width", "client_height", "dpi")
        found = {k: int(v) for k, v in zip(keys, match.groups())}
        found["title"] = match.group(8)
        return found

    def wait_exit(self, timeout=20) -> int:
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # -- the paint log

    def paints(self) -> list[dict]:
        if not self.paint_log.exists():
            return []
        lines = self.paint_log.read_text().splitlines()
        return [{k: int(v) for k, v in PAINT_FIELD.findall(line)} for line in lines if line.startswith("paint ")]

    def wait_paint(self, predicate, after=0, timeout=30, what="a paint"):
        """The first logged paint from number `after` on that fits."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for paint in self.paints()[after:]:
                if predicate(paint):
                    return paint
            if self.process.poll() is not None:
                pytest.fail(f"the setup ended (exit code {self.process.returncode}) before {what}")
            time.sleep(0.05)
        pytest.fail(f"no {what} within {timeout} s; last paints: {self.paints()[-3:]}")

    def mark(self) -> int:
        """The number of paints so far, for waiting on a later one."""
        return len(self.paints())

    # -- the pointer and the keyboard (X sends keys to the window under the pointer)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=self.display), check=True,
                       timeout=10)

    def move(self, point):
        self.xdotool("mousemove", self.origin[0] + point[0], self.origin[1] + point[1])

    def click(self, point):
        self.move(point)
        time.sleep(0.1)
        self.xdotool("click", 1)

    def rest(self):
        """The pointer to a spot where it hovers over nothing (and keys reach the window)."""
        self.move(self.layout.quiet_spot)

    def key(self, name):
        self.rest()
        time.sleep(0.1)
        self.xdotool("key", name)

    # -- screenshots

    def shot(self, label: str, settle=0.25) -> Shot:
        time.sleep(settle)  # the last paint reaches the X server
        png = subprocess.run(["import", "-window", "root", "-display", self.display, "png:-"], capture_output=True,
                             check=True, timeout=30).stdout
        left, top = self.origin
        image = Image.open(io.BytesIO(png)).convert("RGB").crop(
            (left, top, left + self.layout.w, top + self.layout.h))
        SCREENS.mkdir(parents=True, exist_ok=True)
        path = SCREENS / f"{label}-{self.dpi}dpi.png"
        image.save(path)
        return Shot(image, path)


def set_dpi(wine, dpi: int):
    result = wine.run("reg", "add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
    assert result.returncode == 0, result.stderr


def clear_install(wine, drive_c: Path):
    wine.run("reg", "delete", UNINSTALL_KEY, "/f")
    shutil.rmtree(drive_c / "OrvaneKell", ignore_errors=True)
    user = drive_c / "users" / os.environ.get("USER", "root")
    programs = user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    for folder in (user / "Desktop", programs):
        (folder / "Orvane Kell.lnk").unlink(missing_ok=True)
