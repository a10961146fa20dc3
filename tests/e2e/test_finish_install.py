"""A silent install from the release host to a registered client: the swap, the setup copy,
the shortcuts, the uninstall entry and the setup log, first install and update."""
import os
import shutil
import subprocess
import time

import pytest

from e2e_support import BUILD_TESTS, short_name, tree

OLD = {"Orvane Kell.exe": b"MZ old", "old-only.dat": b"old", "data/a.bin": os.urandom(50_000)}
NEW = {"Orvane Kell.exe": b"MZ new", "data/a.bin": os.urandom(60_000), "data/b.txt": b"b" * 1000}


def log_events(root):
    return [line.split(" ", 1)[1] for line in (root / "setup.log").read_text().splitlines()]


def test_first_install_then_update_into_the_default_root(installs, setup_exe):
    root = installs.drive_c / "OrvaneKell"
    installs.publish("2.4.0", OLD)
    installs.run()
    assert tree(root / "Orvane Kell") == OLD
    assert (root / "OrvaneKellSetup.exe").read_bytes() == setup_exe.read_bytes()
    for leftover in (".staging", ".previous", "OrvaneKellSetup.exe.new"):
        assert not (root / leftover).exists()
    assert (root / ".download").is_dir() and not any((root / ".download").iterdir())
    assert log_events(root)[1:] == ["legacy installs found 0", "installed 2.4.0"]
    assert (installs.desktop / "Orvane Kell.lnk").is_file()
    assert (installs.programs / "Orvane Kell.lnk").is_file()
    values = installs.registry()
    assert values["DisplayVersion"] == "2.4.0"
    assert values["InstallLocation"] == "C:\\OrvaneKell"
    assert values["UninstallString"] == '"C:\\OrvaneKell\\OrvaneKellSetup.exe" --uninstall'

    installs.publish("2.5.0", NEW)
    installs.run()
    assert tree(root / "Orvane Kell") == NEW  # the file only the old release had is gone
    assert installs.registry()["DisplayVersion"] == "2.5.0"
    assert len(log_events(root)) == 6
    assert log_events(root)[-1] == "installed 2.5.0"


def test_a_left_over_backup_and_an_archive_without_the_client(installs):
    root = installs.drive_c / "e2e" / "finish-leftover"
    shutil.rmtree(root, ignore_errors=True)
    windows_root = "C:\\e2e\\finish-leftover"
    installs.publish("2.4.0", OLD)
    installs.run("--dir", windows_root)
    (root / ".previous" / "stale").mkdir(parents=True)

    installs.publish("2.5.0", {"readme.txt": b"no client here"})
    installs.run("--dir", windows_root)
    assert log_events(root)[-1] == "failed error.setup.archive_invalid (executable missing)"
    assert tree(root / "Orvane Kell") == OLD

    installs.publish("2.6.0", NEW)
    installs.run("--dir", windows_root)
    assert log_events(root)[-1] == "installed 2.6.0"
    assert tree(root / "Orvane Kell") == NEW
    assert not (root / ".previous").exists()
    # Custom directory mode: no shortcuts, no entry in the list of installed programs.
    assert not (installs.desktop / "Orvane Kell.lnk").exists()
    assert installs.registry() == {}
    shutil.rmtree(root, ignore_errors=True)


CLIENT_PROBE = BUILD_TESTS / "shell" / "client_probe.exe"


def wait_for(path, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists():
            return path.read_text(encoding="utf-8").splitlines()
        time.sleep(0.1)
    pytest.fail(f"{path} never appeared")


@pytest.mark.parametrize("custom", [False, True])
def test_force_run_starts_the_new_client(installs, wine, custom):
    """The released client is a probe that writes its working folder and arguments."""
    report = wine.prefix / "drive_c" / "client-report.txt"
    report.unlink(missing_ok=True)
    installs.publish("2.4.0", {"Orvane Kell.exe": CLIENT_PROBE.read_bytes()})
    root = installs.drive_c / ("e2e/force-run" if custom else "OrvaneKell")
    windows_root = "C:\\e2e\\force-run" if custom else "C:\\OrvaneKell"
    extra = ["--dir", windows_root] if custom else []
    installs.env["CLIENT_PROBE_REPORT"] = "C:\\client-report.txt"
    installs.run("--force-run", *extra)
    lines = wait_for(report)
    assert lines[0] == windows_root + "\\Orvane Kell"
    assert lines[1:] == ([f"--user-data-dir={windows_root}\\UserData"] if custom else [])
    report.unlink(missing_ok=True)
    shutil.rmtree(root, ignore_errors=True)


def test_force_run_after_a_failure_starts_the_registered_client(installs, wine):
    report = wine.prefix / "drive_c" / "client-report.txt"
    report.unlink(missing_ok=True)
    installs.publish("2.4.0", {"Orvane Kell.exe": CLIENT_PROBE.read_bytes()})
    installs.run()  # installed and registered
    installs.publish("2.5.0", {"readme.txt": b"no client"})  # this one fails
    installs.env["CLIENT_PROBE_REPORT"] = "C:\\client-report.txt"
    installs.run("--force-run")
    root = installs.drive_c / "OrvaneKell"
    assert log_events(root)[-1] == "failed error.setup.archive_invalid (executable missing)"
    assert wait_for(report)[0] == "C:\\OrvaneKell\\Orvane Kell"
    report.unlink(missing_ok=True)

LEGACY_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-client"
LOOKALIKE_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-client-beta"


def install_beside_the_legacy_generation(installs, record):
    """Installs 2.4.0 into the default root, the legacy uninstaller probe recording into
    `record` if it runs; the setup log's events after its first line."""
    record.unlink(missing_ok=True)
    installs.env["LEGACY_PROBE_RECORD"] = "C:\\" + record.name
    installs.publish("2.4.0", NEW)
    installs.run()
    return log_events(installs.drive_c / "OrvaneKell")[1:]


def test_the_earlier_client_generation_is_removed_first(installs, wine):
    user = installs.drive_c / "users" / os.environ.get("USER", "root")
    legacy = user / "AppData" / "Local" / "Programs" / "orvane-client"
    lookalike = user / "AppData" / "Local" / "Programs" / "orvane-client-beta"
    windows_legacy = wine.expand("LOCALAPPDATA") + "\\Programs\\orvane-client"
    record = installs.drive_c / "legacy-record.txt"
    for folder in (legacy, lookalike):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
    shutil.copy(BUILD_TESTS / "install" / "legacy_uninstaller_probe.exe", legacy / "Uninstall Orvane Client.exe")
    (legacy / "OrvaneClient.exe").write_bytes(b"old generation")
    (installs.programs / "Orvane Client").mkdir(parents=True, exist_ok=True)
    (installs.desktop / "Orvane Client.lnk").write_bytes(b"legacy shortcut")
    uninstall = f'"{windows_legacy}\\Uninstall Orvane Client.exe" /currentuser'
    lookalike_uninstall = f'"{windows_legacy}-beta\\Uninstall Orvane Client.exe"'
    for key, location, command in ((LEGACY_KEY, windows_legacy, uninstall),
                                   (LOOKALIKE_KEY, windows_legacy + "-beta", lookalike_uninstall)):
        for name, data in (("InstallLocation", location), ("UninstallString", command)):
            wine.run("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f")
    try:
        events = install_beside_the_legacy_generation(installs, record)
        assert events == ["legacy installs found 1", f"removed legacy {windows_legacy}", "installed 2.4.0"]
        lines = record.read_text(encoding="utf-8").splitlines()
        assert lines[1:] == ["arg=/S", "arg=/currentuser", f"arg=_?={windows_legacy}"]
        assert not legacy.exists()
        assert wine.run("reg", "query", LEGACY_KEY).returncode != 0
        assert not (installs.desktop / "Orvane Client.lnk").exists()
        assert not (installs.programs / "Orvane Client").exists()
        # Another product whose name only starts the same is left alone.
        assert lookalike.exists()
        assert wine.run("reg", "query", LOOKALIKE_KEY).returncode == 0
    finally:
        for key in (LEGACY_KEY, LOOKALIKE_KEY):
            wine.run("reg", "delete", key, "/f")
        for folder in (legacy, lookalike):
            shutil.rmtree(folder, ignore_errors=True)
        record.unlink(missing_ok=True)


def test_a_legacy_folder_registered_with_a_trailing_backslash_goes_without_running_anything(installs, wine):
    """Many entries name their folder with a trailing backslash. Its uninstaller lies
    elsewhere, so nothing is started: the folder and the entry are deleted, and the log
    names the folder as registered."""
    user = installs.drive_c / "users" / os.environ.get("USER", "root")
    legacy = user / "AppData" / "Local" / "Programs" / "orvane-client"
    elsewhere = installs.drive_c / "elsewhere"
    registered = wine.expand("LOCALAPPDATA") + "\\Programs\\orvane-client\\"
    record = installs.drive_c / "legacy-record.txt"
    for folder in (legacy / "data", elsewhere):
        folder.mkdir(parents=True, exist_ok=True)
    (legacy / "OrvaneClient.exe").write_bytes(b"old generation")
    (legacy / "data" / "cache.bin").write_bytes(b"cache")
    shutil.copy(BUILD_TESTS / "install" / "legacy_uninstaller_probe.exe", elsewhere / "Uninstall Orvane Client.exe")
    for name, data in (("InstallLocation", registered),
                       ("UninstallString", '"C:\\elsewhere\\Uninstall Orvane Client.exe" /currentuser')):
        wine.run("reg", "add", LEGACY_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f")
    try:
        events = install_beside_the_legacy_generation(installs, record)
        assert events == ["legacy installs found 1", f"removed legacy {registered}", "installed 2.4.0"]
        assert not legacy.exists()
        assert wine.run("reg", "query", LEGACY_KEY).returncode != 0
        assert not record.exists()  # the uninstaller outside the folder never ran
        assert (elsewhere / "Uninstall Orvane Client.exe").exists()
    finally:
        wine.run("reg", "delete", LEGACY_KEY, "/f")
        shutil.rmtree(legacy, ignore_errors=True)
        shutil.rmtree(elsewhere, ignore_errors=True)
        record.unlink(missing_ok=True)


@pytest.mark.parametrize("spelling", ["doubled separators", "8.3 short name"])
def test_an_update_started_from_the_setup_copy_under_another_name_keeps_that_copy(installs, wine, spelling):
    """The running setup copy is the file it would copy itself over: recognised by its
    identity, it is left as it is (the same file, not a replacement)."""
    root = installs.drive_c / "OrvaneKell"
    installs.clear(root)
    installs.publish("2.4.0", OLD)
    installs.run()
    copy = root / "OrvaneKellSetup.exe"
    identity = copy.stat().st_ino
    program = ("C:\\\\OrvaneKell\\\\OrvaneKellSetup.exe" if spelling == "doubled separators"
               else short_name(wine, "C:\\OrvaneKell\\OrvaneKellSetup.exe"))
    print(spelling, program)
    installs.publish("2.5.0", NEW)
    result = subprocess.run(["wine", program, "/S", "--feed", f"https://localhost/{installs.channel}"],
                            env=installs.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
    assert result.returncode == 0
    assert log_events(root)[-1] == "installed 2.5.0"
    assert tree(root / "Orvane Kell") == NEW
    assert copy.stat().st_ino == identity
    assert not (root / "OrvaneKellSetup.exe.new").exists()
    installs.clear(root)


def test_a_running_client_holds_the_update_back_until_it_exits(installs, wine):
    root = installs.drive_c / "OrvaneKell"
    # The released client is a stand-in that runs until it is killed.
    installs.publish("2.4.0", {"Orvane Kell.exe": (BUILD_TESTS / "install" / "legacy_uninstaller_probe.exe").read_bytes()})
    installs.run()
    record = installs.drive_c / "client-running.txt"
    holder = subprocess.Popen(["wine", str(root / "Orvane Kell" / "Orvane Kell.exe")],
                              env=dict(installs.env, LEGACY_PROBE_RECORD="C:\\client-running.txt",
                                       LEGACY_PROBE_HANG="1"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(record)  # the client is up
        installs.publish("2.5.0", NEW)
        update = subprocess.Popen(["wine", str(installs.setup_exe), "/S", "--feed",
                                   f"https://localhost/{installs.channel}"], env=installs.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)
        assert update.poll() is None  # waiting for the client
        assert log_events(root)[-1] == "legacy installs found 0"
    finally:
        holder.kill()
        holder.wait()
    assert update.wait(timeout=60) == 0
    assert log_events(root)[-1] == "installed 2.5.0"
    assert tree(root / "Orvane Kell") == NEW
    record.unlink(missing_ok=True)


def test_a_client_still_running_after_90_seconds_stops_the_update_and_is_not_killed(installs):
    root = installs.drive_c / "OrvaneKell"
    installs.publish("2.4.0", {"Orvane Kell.exe": (BUILD_TESTS / "install" / "legacy_uninstaller_probe.exe").read_bytes()})
    installs.run()
    record = installs.drive_c / "client-stuck.txt"
    holder = subprocess.Popen(["wine", str(root / "Orvane Kell" / "Orvane Kell.exe")],
                              env=dict(installs.env, LEGACY_PROBE_RECORD="C:\\client-stuck.txt", LEGACY_PROBE_HANG="1"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(record)
        installs.publish("2.5.0", NEW)
        started = time.monotonic()
        installs.run()
        assert 88 < time.monotonic() - started < 150
        assert log_events(root)[-1] == "failed error.setup.application_running"
        assert holder.poll() is None  # never killed
        assert (root / "Orvane Kell" / "Orvane Kell.exe").exists()
        assert (root / ".staging").exists()  # the new release waits there for the next run
    finally:
        holder.kill()
        holder.wait()
        record.unlink(missing_ok=True)
