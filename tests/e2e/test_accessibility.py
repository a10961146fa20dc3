"""The setup window as a screen reader uses it under Wine: another process reads the
window's elements through AccessibleObjectFromWindow (tests/ui/accessibility_probe_win.cpp)
and installs with their default actions alone, in English and in Turkish, following the
progress bar's value as it grows; it hears the window's events, and only the stop
confirmation while it is shown."""
import subprocess
import time
from dataclasses import dataclass

import pytest

from test_window import PACK_BYTES, RATE, Channel, open_window, wait_for_file  # noqa: F401 (fixture)
from window_driver import BUILD

ACCESSIBILITY_PROBE = BUILD / "tests" / "ui" / "accessibility_probe.exe"

# MSAA roles and states.
LINK, STATIC_TEXT, PUSH_BUTTON, CHECK_BUTTON, RADIO_BUTTON, PROGRESS_BAR = 30, 41, 43, 44, 45, 48
UNAVAILABLE, PRESSED, CHECKED, READONLY, HOT, LINKED = 0x1, 0x8, 0x10, 0x40, 0x80, 0x400000

TEXTS = {
    "en": dict(title="Orvane Kell Setup", minimize="Minimize", close="Close", tagline="One account. Every world.",
               label="Install location", change="Change", install="Install", open="Open",
               terms="I have read and accept the Terms of Use and the Privacy Notice.",
               terms_link="Terms of Use", privacy_link="Privacy Notice", confirm="Stop setup?",
               keep="Keep installing", stop="Stop", press="Press", check="Check", uncheck="Uncheck",
               select="Select", jump="Jump", done="Orvane Kell is ready", downloading="Downloading"),
    "tr": dict(title="Orvane Kell Kurulumu", minimize="Simge durumuna küçült", close="Kapat",
               tagline="Tek hesap. Bütün dünyalar.", label="Kurulum yeri", change="Değiştir", install="Kur",
               open="Aç", terms="Kullanım Koşulları'nı ve Gizlilik Bildirimi'ni okudum, kabul ediyorum.",
               terms_link="Kullanım Koşulları", privacy_link="Gizlilik Bildirimi",
               confirm="Kurulum durdurulsun mu?", keep="Kuruluma devam et", stop="Durdur", press="Bas",
               check="İşaretle", uncheck="İşareti kaldır", select="Seç", jump="Git", done="Orvane Kell hazır",
               downloading="İndiriliyor"),
}


@dataclass
class Element:
    role: int
    state: int
    location: tuple[int, int, int, int]  # left, top, width, height on the screen
    name: str
    value: str
    action: str


def parse_elements(lines) -> list[Element]:
    """The "child" lines of the probe: id, role, state, location, name, value, action."""
    elements = []
    for line in lines:
        f = line.split("\t")
        if f[0] == "child":
            elements.append(Element(int(f[2]), int(f[3]), tuple(map(int, f[4:8])), f[8], f[9], f[10]))
    return elements


@dataclass
class Watched:
    values: list[tuple[str, list[str]]]  # the bar's value and every name shown with it
    elements: list[Element]


class Reader:
    """A screen reader's view of the setup window, one probe run per look."""

    def __init__(self, wine):
        self.wine = wine

    def look(self) -> tuple[str, list[Element]] | None:
        out = self.wine.run(str(ACCESSIBILITY_PROBE), "list", text=True, encoding="utf-8", timeout=30).stdout
        lines = out.splitlines()
        if not lines or not lines[0].startswith("client\t"):
            return None
        return lines[0].split("\t")[2], parse_elements(lines[1:])

    def wait(self, predicate, what, timeout=30):
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            seen = self.look()
            if seen and predicate(*seen):
                return seen[1]
            time.sleep(0.1)
        pytest.fail(f"no {what} within {timeout} s; last seen: {seen}")

    def watch(self, name) -> Watched:
        """Holds one object while the window changes: every new value of the progress bar
        (with the names shown then), and the elements once one named `name` is there."""
        out = self.wine.run(str(ACCESSIBILITY_PROBE), "watch", name, text=True, encoding="utf-8",
                            timeout=120).stdout
        lines = out.splitlines()
        values = [(f[1], f[2:]) for f in (line.split("\t") for line in lines) if f[0] == "value"]
        elements = parse_elements(lines)
        assert elements, out
        return Watched(values, elements)

    def hold(self) -> subprocess.Popen:
        """A reader holding the object until the window has gone, in the background."""
        return self.background("watch", "\u2014 nothing \u2014")

    def listen(self) -> subprocess.Popen:
        """A reader listening to the window's events until it goes, in the background."""
        return self.background("events", "120")

    def background(self, *args) -> subprocess.Popen:
        """A probe run that goes on beside the test, once it holds what it needs."""
        probe = subprocess.Popen(["wine", str(ACCESSIBILITY_PROBE), *args], env=self.wine.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True, encoding="utf-8")
        assert probe.stdout.readline().strip() == "holding"
        return probe

    def press(self, name):
        out = self.wine.run(str(ACCESSIBILITY_PROBE), "do", name, text=True, encoding="utf-8", timeout=30).stdout
        assert out.startswith("done "), out


def named(elements, name) -> Element:
    found = [e for e in elements if e.name == name]
    assert found, (name, [e.name for e in elements])
    return found[0]


def named_location(window, rect):
    """A client rectangle of the layout as a reader's screen location: left, top, width, height."""
    left, top = window.origin
    return (left + rect[0], top + rect[1], rect[2] - rect[0], rect[3] - rect[1])


def summary(elements):
    """Role, name, state (pointer tracking left out) and default action of each element."""
    return [(e.role, e.name, e.state & ~(HOT | PRESSED), e.action) for e in elements]


@pytest.mark.parametrize("language", ["en", "tr"])
def test_a_screen_reader_installs_through_the_window(open_window, release_host, wine, language):
    t = TEXTS[language]
    channel = Channel(release_host, PACK_BYTES)
    release_host.set_rules([{"path": channel.archive, "rate_bytes_per_second": RATE}])
    window = open_window(96, "--feed", channel.feed)
    window.rest()
    reader = Reader(wine)
    if language == "tr":
        reader.press("TR")
    elements = reader.wait(lambda title, _: title == t["title"], "the window in its language")

    active_en, active_tr = (CHECKED, 0) if language == "en" else (0, CHECKED)
    assert summary(elements) == [
        (STATIC_TEXT, "Orvane Kell", READONLY, ""),
        (RADIO_BUTTON, "TR", active_tr, t["select"]),
        (RADIO_BUTTON, "EN", active_en, t["select"]),
        (PUSH_BUTTON, t["minimize"], 0, t["press"]),
        (PUSH_BUTTON, t["close"], 0, t["press"]),
        (STATIC_TEXT, "ORVANE KELL", READONLY, ""),
        (STATIC_TEXT, t["tagline"], READONLY, ""),
        (STATIC_TEXT, t["label"], READONLY, ""),
        (STATIC_TEXT, "C:\\OrvaneKell", READONLY, ""),
        (LINK, t["change"], LINKED, t["jump"]),
        (CHECK_BUTTON, t["terms"], 0, t["check"]),
        (LINK, t["terms_link"], LINKED, t["jump"]),
        (LINK, t["privacy_link"], LINKED, t["jump"]),
        (PUSH_BUTTON, t["install"], UNAVAILABLE, ""),
    ]
    # Where a sighted person sees them, on the screen.
    assert named(elements, t["install"]).location == named_location(window, window.layout.install_button)
    assert named(elements, t["close"]).location == named_location(window, window.layout.close_button)

    # Pressing the unavailable Install does nothing.
    reader.press(t["install"])
    time.sleep(0.5)
    assert not channel.requests()

    holder = reader.hold()
    reader.press(t["terms"])
    elements = reader.wait(lambda _, e: named(e, t["install"]).state & UNAVAILABLE == 0, "Install made available")
    assert named(elements, t["terms"]).state & CHECKED
    assert named(elements, t["terms"]).action == t["uncheck"]
    reader.press(t["install"])

    # One reader process holds the object from here on: the bar's value grows while the
    # download goes on, then the done screen shows Open (for its three seconds).
    seen = reader.watch(t["open"])
    downloading = [int(v[0].rstrip("%")) for v in seen.values if any(n.startswith(t["downloading"]) for n in v[1])]
    assert downloading == sorted(downloading), downloading
    assert len(set(downloading)) >= 2, seen.values
    assert summary([named(seen.elements, t["done"]), named(seen.elements, t["open"])]) == [
        (STATIC_TEXT, t["done"], READONLY, ""),
        (PUSH_BUTTON, t["open"], 0, t["press"]),
    ]
    assert named(seen.elements, t["open"]).location == named_location(window, window.layout.install_button)

    # Open, pressed by its default action (unless the countdown was first).
    out = wine.run(str(ACCESSIBILITY_PROBE), "do", t["open"], text=True, encoding="utf-8", timeout=30).stdout
    assert out.startswith("done ") or out.strip() == "none", out
    report = wait_for_file(window.report, 15)
    assert report.read_text(encoding="utf-8").splitlines()[0] == "C:\\OrvaneKell\\Orvane Kell"
    assert window.wait_exit(20) == 0
    assert reader.look() is None
    # A reader that held the object all along gets an error once the window is gone, not a
    # crash or a hang.
    assert holder.communicate(timeout=30)[0].splitlines()[-1].startswith("gone 0x"), "the held object answered"


def test_under_the_stop_confirmation_only_the_panel_is_read(open_window, release_host, wine):
    t = TEXTS["en"]
    channel = Channel(release_host, PACK_BYTES)
    release_host.set_rules([{"path": channel.archive, "rate_bytes_per_second": RATE // 2}])
    window = open_window(96, "--feed", channel.feed)
    window.rest()
    reader = Reader(wine)
    listener = reader.listen()
    welcome = reader.look()[1]
    reader.press(t["terms"])
    reader.wait(lambda _, e: named(e, t["install"]).state & UNAVAILABLE == 0, "Install made available")
    reader.press(t["install"])
    progress = reader.wait(lambda _, e: any(x.role == PROGRESS_BAR and x.value for x in e), "the download")
    time.sleep(1)

    # Close on the progress screen asks first, as a click does.
    reader.press(t["close"])
    elements = reader.wait(lambda _, e: any(x.name == t["confirm"] for x in e), "the confirmation")
    assert [(e.role, e.name) for e in elements] == [
        (STATIC_TEXT, t["confirm"]),
        (STATIC_TEXT, "The download is kept and continues where it stopped next time."),
        (PUSH_BUTTON, t["stop"]),
        (PUSH_BUTTON, t["keep"]),
    ]
    reader.press(t["keep"])
    reader.wait(lambda _, e: any(x.role == PROGRESS_BAR for x in e), "the progress screen again")
    assert window.process.poll() is None
    reader.press(t["close"])
    reader.wait(lambda _, e: any(x.name == t["stop"] for x in e), "the confirmation again")
    reader.press(t["stop"])
    assert window.wait_exit(30) == 0
    assert not window.report.exists()

    # What a reader heard without polling: the ticked box and Install changed state, each
    # new screen was a reorder, and the bar's value changed while the download ran.
    heard = listener.communicate(timeout=30)[0].splitlines()
    events = [tuple(line.split("\t")[1:]) for line in heard if line.startswith("event\t")]
    child = {e.name: str(i + 1) for i, e in enumerate(welcome)}
    bar = str(next(i + 1 for i, e in enumerate(progress) if e.role == PROGRESS_BAR))
    ticked = events.index(("state", child[t["terms"]]))
    assert ("state", child[t["install"]]) in events[ticked:ticked + 2], events
    assert ("reorder", "0") in events[ticked:], events
    assert ("value", bar) in events, events
    assert events.count(("reorder", "0")) >= 4, events  # progress, panel, progress, panel


def terms_accepted(open_window, release_host, wine, dpi=96):
    """A window on the welcome screen with the terms accepted by a reader, Install available."""
    t = TEXTS["en"]
    channel = Channel(release_host, PACK_BYTES)
    window = open_window(dpi, "--feed", channel.feed)
    window.rest()
    reader = Reader(wine)
    reader.press(t["terms"])
    reader.wait(lambda _, e: named(e, t["install"]).state & UNAVAILABLE == 0, "Install made available")
    return window, reader, channel


@pytest.mark.parametrize("dpi", [96, 144])
def test_a_window_run_that_finds_its_root_held_says_so_and_offers_to_try_again(dpi, open_window, release_host, wine,
                                                                               monkeypatch):
    from test_root_lock import Holder
    t = TEXTS["en"]
    waiting = "Waiting for another setup using this folder"
    busy = "Another setup is still working in this folder. Try again once it has finished."
    monkeypatch.setitem(wine.env, "SETUP_TEST_ROOT_LOCK_WAIT_MS", "6000")
    # Another setup holds the default root's lock (its spelling's: the folder need not exist).
    holder = Holder(wine, "C:\\OrvaneKell", "spelling")
    try:
        window, reader, channel = terms_accepted(open_window, release_host, wine, dpi)
        reader.press(t["install"])
        # In words, on the progress screen whose bar moves (no value: nothing is counted yet).
        elements = reader.wait(lambda _, e: any(x.name == waiting for x in e), "the waiting text", timeout=10)
        assert [x.value for x in elements if x.role == PROGRESS_BAR] == [""]
        window.shot("waiting")
        reader.press("TR")
        reader.wait(lambda _, e: any(x.name == "Bu klasörü kullanan başka bir kurulum bekleniyor" for x in e),
                    "the waiting text in Turkish", timeout=10)
        window.shot("waiting-tr")
        reader.press("EN")
        # Past the limit: the error names the cause and offers to try again.
        # A look is one child at a time: the one that reads the new screen whole has both.
        elements = reader.wait(lambda _, e: {busy, "Try again"} <= {x.name for x in e}, "the busy error",
                               timeout=30)
        assert named(elements, "Try again").action == t["press"]
        assert not [r for r in channel.requests() if r["path"] == channel.archive]
        # Let go, Try again installs.
        holder.let_go()
        reader.press("Try again")
        seen = reader.watch(t["open"])
        assert named(seen.elements, t["done"]).role == STATIC_TEXT
    finally:
        holder.let_go()


def dialogs(wine) -> int:
    out = wine.run(str(ACCESSIBILITY_PROBE), "dialogs", text=True, timeout=30).stdout.strip()
    assert out.startswith("dialogs\t"), out
    return int(out.split("\t")[1])


def wait_for_dialogs(wine, count, timeout=30):
    deadline = time.monotonic() + timeout
    while dialogs(wine) != count:
        assert time.monotonic() < deadline, f"not {count} dialogs within {timeout} s"
        time.sleep(0.2)


def test_a_reader_cannot_act_behind_the_folder_picker(open_window, release_host, wine):
    t = TEXTS["en"]
    window, reader, channel = terms_accepted(open_window, release_host, wine)

    reader.press(t["change"])
    wait_for_dialogs(wine, 1)
    # Behind the picker every element that acts reads unavailable and has no action.
    elements = reader.wait(lambda _, e: named(e, t["install"]).state & UNAVAILABLE, "Install made unavailable")
    for name in (t["install"], t["change"], t["terms"], t["close"], "EN", "TR"):
        assert named(elements, name).state & UNAVAILABLE, name
        assert named(elements, name).action == "", name
    # Asking for Install and Change does nothing: no run, no second picker.
    for name in (t["install"], t["change"]):
        out = wine.run(str(ACCESSIBILITY_PROBE), "do", name, text=True, encoding="utf-8", timeout=30).stdout
        assert out.startswith("done ") and not out.strip().endswith("0x00000000"), out
    time.sleep(1)
    assert dialogs(wine) == 1
    assert not channel.requests()
    assert window.process.poll() is None

    # Closed, the window acts again: Install starts the run.
    wine.run(str(ACCESSIBILITY_PROBE), "close-dialogs", timeout=30)
    wait_for_dialogs(wine, 0)
    reader.wait(lambda _, e: named(e, t["install"]).state & UNAVAILABLE == 0, "Install available again")
    reader.press(t["install"])
    # The host hearing from the run tells that it started: the small release may be installed,
    # and the window gone after its countdown, before a look catches the progress screen.
    deadline = time.monotonic() + 30
    while not channel.requests():
        assert time.monotonic() < deadline, "the run asked the host for nothing"
        time.sleep(0.1)
