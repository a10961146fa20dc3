"""The setup window under Wine and Xvfb at 96 and 144 DPI: its size and place, every screen
as a screenshot checked at the pixels the layout fixes, and what clicks and keys do (an
install from the release host to the started client, stopping, update mode, closing)."""
import os
import time

import pytest

from e2e_support import SIGNING_KEY, make_release, release_zip
from window_driver import (ACCENT, BUTTON_DISABLED, BUTTON_FILL, BUTTON_HOVER, BUTTON_PRESSED, CLIENT_PROBE, DANGER,
                           PANEL, TEXT_PRIMARY, TRACK, UNINSTALL_KEY, SetupWindow, centre, clear_install, dimmed, near,
                           set_dpi)

SCREEN_FINAL_ERROR, SCREEN_RETRYABLE_ERROR, SCREEN_WELCOME, SCREEN_PROGRESS, SCREEN_DONE = range(5)
STAGE_CHECKING, STAGE_DOWNLOADING = 0, 1
TITLE = "Orvane Kell Setup"
TITLE_TR = "Orvane Kell Kurulumu"
SCREEN_SIZE = (1280, 800)  # the Xvfb screen the test command starts
# A release that takes about five seconds at the throttled rate, so the progress screen
# shows its figures (percent, megabytes, speed, time left) for a while.
PACK_BYTES = 4 << 20
RATE = 640_000


class Channel:
    """A release channel of the test release host with the client probe as the client."""

    def __init__(self, release_host, pack_bytes=0):
        self.host = release_host
        self.name = release_host.new_channel()
        self.feed = f"https://localhost/{self.name}"
        files = {"Orvane Kell.exe": CLIENT_PROBE.read_bytes()}
        if pack_bytes:
            files["data/pack.bin"] = os.urandom(pack_bytes)  # incompressible: the archive is as large
        source = release_host.root / f"{self.name.replace('/', '-')}-2.4.0.zip"
        source.write_bytes(release_zip(files))
        self.release = make_release.write_release(release_host.root, source, "2.4.0", SIGNING_KEY,
                                                  channel=f"{self.name}/win-x64")
        self.manifest = f"/{self.name}/win-x64/latest.json"
        self.archive = "/" + self.release.archive_path.relative_to(release_host.root).as_posix()

    def requests(self):
        return self.host.requests(self.name)


@pytest.fixture
def open_window(wine, setup_exe, release_host, request):
    """Starts the exe in window mode at a DPI; afterwards ends it and puts back the DPI, the
    install root, the registry entry and the host's rules."""
    drive_c = wine.prefix / "drive_c"
    clear_install(wine, drive_c)
    runs = []

    def start(dpi, *args) -> SetupWindow:
        set_dpi(wine, dpi)
        name = request.node.name.replace("[", "-").replace("]", "")
        run = SetupWindow(wine, setup_exe, dpi, name=f"{name}-{len(runs)}")
        runs.append(run)
        return run.start(*args)

    yield start
    for run in runs:
        run.stop()
        run.paint_log.unlink(missing_ok=True)
        run.report.unlink(missing_ok=True)
    set_dpi(wine, 96)
    release_host.set_rules([])
    clear_install(wine, drive_c)


def assert_window_placed(window, title=TITLE):
    found = window.probe()
    size = (window.layout.w, window.layout.h)
    assert (found["width"], found["height"]) == size
    assert (found["client_width"], found["client_height"]) == size  # borderless
    assert (found["left"], found["top"]) == ((SCREEN_SIZE[0] - size[0]) // 2, (SCREEN_SIZE[1] - size[1]) // 2)
    # The DPI as the window itself sees it (Wine answers another process's question about a
    # window with the asking process's DPI).
    assert window.paints()[-1]["dpi"] == window.dpi
    assert found["title"] == title


def box_corner(layout):
    box = layout.check_box
    return (box[0] + layout.s(3), box[1] + layout.s(3))


def counted(pixels, colour, tolerance=3):
    return sum(1 for p in pixels if near(p, colour, tolerance))


def wait_for_file(path, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists():
            return path
        time.sleep(0.05)
    pytest.fail(f"{path} never appeared")


@pytest.mark.parametrize("dpi", [96, 144])
def test_install_through_the_window_to_the_started_client(open_window, release_host, dpi):
    channel = Channel(release_host, PACK_BYTES)
    release_host.set_rules([{"path": channel.archive, "rate_bytes_per_second": RATE}])
    window = open_window(dpi, "--feed", channel.feed)
    layout = window.layout
    assert_window_placed(window)
    assert window.paints()[0]["screen"] == SCREEN_WELCOME

    install = layout.install_button
    window.rest()
    welcome = window.shot("welcome")
    assert near(welcome.pixel(layout.button_probe(install)), BUTTON_DISABLED)
    assert near(welcome.pixel(box_corner(layout)), PANEL)
    # Disabled, Install is no region: hovering it changes nothing, clicking it starts nothing.
    window.click(centre(install))
    time.sleep(0.5)
    assert window.paints()[-1]["screen"] == SCREEN_WELCOME and not channel.requests()

    mark = window.mark()
    window.click(centre(layout.check_box))
    window.wait_paint(lambda p: p["terms"] == 1, after=mark, what="the ticked box")
    window.rest()
    ticked = window.shot("welcome-ticked")
    assert near(ticked.pixel(box_corner(layout)), BUTTON_FILL)
    assert counted(ticked.region(layout.check_box), TEXT_PRIMARY, 12) >= layout.s(6)  # the check mark
    assert near(ticked.pixel(layout.button_probe(install)), BUTTON_FILL)

    window.move(centre(install))
    hover = window.shot("welcome-hover", settle=0.4)
    assert near(hover.pixel(layout.button_probe(install)), BUTTON_HOVER)
    window.xdotool("mousedown", 1)
    pressed = window.shot("welcome-pressed", settle=0.4)
    assert near(pressed.pixel(layout.button_probe(install)), BUTTON_PRESSED)
    mark = window.mark()
    window.xdotool("mouseup", 1)

    figures = window.wait_paint(
        lambda p: p["screen"] == SCREEN_PROGRESS and p["stage"] == STAGE_DOWNLOADING and p["speed"] > 0
        and p["total"] > 0 and 0.05 * p["total"] < p["done"] < 0.5 * p["total"], after=mark,
        what="download figures with a speed")
    assert figures["total"] == channel.release.archive_size
    window.rest()
    progress = window.shot("progress")
    bar = layout.bar
    assert near(progress.pixel((bar[0] + 1, bar[1] + 1)), ACCENT)  # the fill from the left
    assert near(progress.pixel((bar[2] - 2, bar[3] - 1)), TRACK)  # the rest of the track

    # Closing during the download asks first; Escape takes the question back.
    mark = window.mark()
    window.click(centre(layout.close_button))
    window.wait_paint(lambda p: p["confirm"] == 1, after=mark, what="the confirmation")
    window.rest()
    confirmation = window.shot("confirmation")
    s = layout.s
    for point in (layout.quiet_spot, (s(20), s(60)), (s(100), s(300)), (s(690), s(130))):
        assert near(confirmation.pixel(point), dimmed(progress.pixel(point))), point
    panel = layout.panel
    assert near(confirmation.pixel((panel[0] + s(6), panel[3] - s(6))), PANEL)
    assert near(confirmation.pixel((panel[0] + s(20), panel[1] + 1)), ACCENT)  # the top accent line
    mark = window.mark()
    window.key("Escape")
    window.wait_paint(lambda p: p["confirm"] == 0, after=mark, what="the confirmation closed")

    done = window.wait_paint(lambda p: p["screen"] == SCREEN_DONE, timeout=60, what="the done screen")
    window.rest()
    done_shot = window.shot("done")
    assert near(done_shot.pixel(layout.button_probe(install)), BUTTON_FILL)  # Open

    report = wait_for_file(window.report, 15)
    opened_after = report.stat().st_mtime - done["unix_ms"] / 1000
    assert 2.9 <= opened_after < 8, opened_after
    assert report.read_text(encoding="utf-8").splitlines()[0] == "C:\\OrvaneKell\\Orvane Kell"
    assert window.wait_exit(20) == 0
    assert "none" in window.probe()
    assert window.wine.run("reg", "query", UNINSTALL_KEY).returncode == 0


def test_stop_on_the_confirmation_keeps_the_partial_download(open_window, release_host, wine):
    channel = Channel(release_host, PACK_BYTES)
    release_host.set_rules([{"path": channel.archive, "rate_bytes_per_second": RATE // 2}])
    window = open_window(96, "--feed", channel.feed)
    layout = window.layout
    window.click(centre(layout.check_box))
    window.wait_paint(lambda p: p["terms"] == 1, what="the ticked box")
    window.click(centre(layout.install_button))
    window.wait_paint(lambda p: p["stage"] == STAGE_DOWNLOADING and p["done"] > 100_000, what="a download under way")
    mark = window.mark()
    window.click(centre(layout.close_button))
    window.wait_paint(lambda p: p["confirm"] == 1, after=mark, what="the confirmation")
    window.click(centre(layout.confirm_stop))
    assert window.wait_exit(30) == 0
    partial = wine.prefix / "drive_c" / "OrvaneKell" / ".download" / "OrvaneKell-2.4.0-win-x64.zip.partial"
    assert 100_000 < partial.stat().st_size < channel.release.archive_size
    assert not (wine.prefix / "drive_c" / "OrvaneKell" / "Orvane Kell").exists()
    assert not window.report.exists()


@pytest.mark.parametrize("dpi", [96, 144])
def test_turkish_welcome_then_both_error_screens(open_window, release_host, wine, dpi):
    channel = Channel(release_host)
    release_host.set_rules([{"path": channel.manifest, "status": 503, "body": "busy"}])
    window = open_window(dpi, "--feed", channel.feed)
    layout = window.layout

    window.click(centre(layout.language_item("TR")))
    deadline = time.monotonic() + 10
    while window.probe()["title"] != TITLE_TR and time.monotonic() < deadline:
        time.sleep(0.1)
    assert_window_placed(window, TITLE_TR)
    window.rest()
    turkish = window.shot("welcome-tr")
    tr_item = layout.language_item("TR")
    # The active item is underlined in the accent colour.
    assert counted(turkish.region((tr_item[0], tr_item[3] - layout.s(2), tr_item[2], tr_item[3])), ACCENT, 2) > 0
    en_item = layout.language_item("EN")
    assert counted(turkish.region((en_item[0], en_item[3] - layout.s(2), en_item[2], en_item[3])), ACCENT, 2) == 0
    window.click(centre(en_item))
    deadline = time.monotonic() + 10
    while window.probe()["title"] != TITLE and time.monotonic() < deadline:
        time.sleep(0.1)

    window.click(centre(layout.check_box))
    window.wait_paint(lambda p: p["terms"] == 1, what="the ticked box")
    window.click(centre(layout.install_button))
    window.wait_paint(lambda p: p["screen"] == SCREEN_RETRYABLE_ERROR, what="the retryable error")
    window.rest()
    retryable = window.shot("error-retryable")
    assert counted(retryable.region(layout.error_heading), DANGER) >= 20
    retry = layout.retry_button
    assert near(retryable.pixel(layout.button_probe(retry)), BUTTON_FILL)

    # Try again after a newer client was registered meanwhile: the version guard refuses
    # the release, an error nothing can retry.
    assert wine.run("reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "9.0.0",
                    "/f").returncode == 0
    release_host.set_rules([])
    mark = window.mark()
    window.click(centre(retry))
    window.wait_paint(lambda p: p["screen"] == SCREEN_FINAL_ERROR, after=mark, what="the final error")
    window.rest()
    final = window.shot("error-final")
    assert counted(final.region(layout.error_heading), DANGER) >= 20
    probe = final.pixel(layout.button_probe(retry))
    assert not any(near(probe, c, 6) for c in (BUTTON_FILL, BUTTON_HOVER, BUTTON_PRESSED, BUTTON_DISABLED)), probe
    # Where the button was, a click does nothing.
    mark = window.mark()
    window.click(centre(retry))
    time.sleep(0.5)
    assert all(p["screen"] == SCREEN_FINAL_ERROR for p in window.paints()[mark:])
    assert not any(r["path"] == channel.archive for r in channel.requests())
    window.key("Escape")
    assert window.wait_exit(20) == 0


@pytest.mark.parametrize("dpi", [96, 144])
def test_update_mode_opens_on_the_moving_bar_and_starts_the_client_once(open_window, release_host, dpi):
    channel = Channel(release_host)
    # The manifest comes late: the check stage shows the moving bar meanwhile.
    release_host.set_rules([{"path": channel.manifest, "delay_head_seconds": 6, "times": 1}])
    window = open_window(dpi, "--updated", "--feed", channel.feed)
    layout = window.layout
    assert_window_placed(window)
    first = window.paints()[0]
    assert (first["screen"], first["update"], first["stage"]) == (SCREEN_PROGRESS, 1, STAGE_CHECKING)

    window.rest()
    shots = [window.shot("moving-bar-1"), window.shot("moving-bar-2", settle=0.45)]
    bar = layout.bar
    rows = [shot.region(bar) for shot in shots]
    assert rows[0] != rows[1]  # the segment moved
    for row in rows:
        assert all(near(p, TRACK) or near(p, ACCENT) for p in row)
        assert counted(row, ACCENT, 2) > 0 and counted(row, TRACK, 2) > 0
    # No language switch in update mode: nothing bright where its items would be.
    for code in ("TR", "EN"):
        item = shots[0].region(layout.language_item(code))
        assert max(sum(p) for p in item) < 450, code

    # Escape on the progress screen asks; Escape again takes the question back.
    mark = window.mark()
    window.key("Escape")
    window.wait_paint(lambda p: p["confirm"] == 1, after=mark, what="the confirmation")
    mark = window.mark()
    window.key("Escape")
    window.wait_paint(lambda p: p["confirm"] == 0, after=mark, what="the confirmation closed")
    assert window.paints()[-1]["screen"] == SCREEN_PROGRESS

    window.wait_paint(lambda p: p["screen"] == SCREEN_DONE, timeout=60, what="the done screen")
    wait_for_file(window.report, 15)
    assert window.wait_exit(20) == 0
    time.sleep(1)
    # A second start would have found the report there and left its ".partial" behind.
    assert not window.report.with_name(window.report.name + ".partial").exists()
    assert window.report.read_text(encoding="utf-8").splitlines()[0] == "C:\\OrvaneKell\\Orvane Kell"


def test_escape_on_the_welcome_screen_closes_without_starting_anything(open_window, release_host):
    channel = Channel(release_host)
    window = open_window(96, "--feed", channel.feed)
    window.key("Escape")
    assert window.wait_exit(20) == 0
    assert "none" in window.probe()
    assert channel.requests() == []
    time.sleep(0.5)
    assert not window.report.exists()
