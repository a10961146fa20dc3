"""Where a silent install goes: the version guard, the registered location, the default roots."""
import shutil

import pytest

VERSION = "2.4.0"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneKell"


@pytest.fixture
def registry(wine):
    """The uninstall entry, emptied before and after each test."""
    class Registry:
        def set(self, name, data, kind="REG_SZ"):
            result = wine.run("reg", "add", UNINSTALL_KEY, "/v", name, "/t", kind, "/d", data, "/f")
            assert result.returncode == 0, result.stderr

        def clear(self):
            wine.run("reg", "delete", UNINSTALL_KEY, "/f")

    registry = Registry()
    registry.clear()
    yield registry
    registry.clear()


@pytest.fixture
def drive_c(wine):
    return wine.prefix / "drive_c"


@pytest.fixture
def default_root(drive_c):
    root = drive_c / "OrvaneKell"
    shutil.rmtree(root, ignore_errors=True)
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def scratch(drive_c, request):
    folder = drive_c / "e2e" / request.node.name.replace("[", "-").replace("]", "")
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def published(release_host):
    channel = release_host.new_channel()
    release = release_host.publish(channel, VERSION)
    return f"https://localhost/{channel}", release


def windows_path(drive_c, unix_path):
    return "C:\\" + str(unix_path.relative_to(drive_c)).replace("/", "\\")


def log_lines(root):
    log = root / "setup.log"
    return [line.split(" ", 1)[1] for line in log.read_text().splitlines()] if log.exists() else []


def install_line(feed, release):
    manifest = f"{feed}/win-x64/latest.json"
    return f"install {VERSION} from {feed}/win-x64/{release.archive_url} feed {manifest}"


def test_nothing_registered_installs_into_the_system_drive_root(run_setup, registry, default_root, published):
    feed, release = published
    assert run_setup("/S", "--feed", feed).returncode == 0
    assert default_root.is_dir()
    assert log_lines(default_root)[0] == install_line(feed, release)


def test_registered_location_is_used(run_setup, registry, default_root, scratch, drive_c, published):
    feed, release = published
    registry.set("InstallLocation", windows_path(drive_c, scratch))
    assert run_setup("/S", "--feed", feed).returncode == 0
    assert log_lines(scratch)[0] == install_line(feed, release)
    assert not default_root.exists()


def test_registered_location_that_no_longer_exists_is_ignored(run_setup, registry, default_root, scratch, drive_c,
                                                              published):
    feed, release = published
    gone = scratch / "gone"
    registry.set("InstallLocation", windows_path(drive_c, gone))
    assert run_setup("/S", "--feed", feed).returncode == 0
    assert not gone.exists()
    assert log_lines(default_root)[0] == install_line(feed, release)


def test_newer_registered_version_writes_no_line_anywhere(run_setup, registry, default_root, scratch, drive_c,
                                                          published):
    feed, _ = published
    registry.set("InstallLocation", windows_path(drive_c, scratch))
    registry.set("DisplayVersion", "2.5.0")
    assert run_setup("/S", "--feed", feed).returncode == 0
    assert log_lines(scratch) == []
    assert not default_root.exists()


@pytest.mark.parametrize("registered,kind", [
    ("2.4.0", "REG_SZ"),            # equal: a reinstall
    ("2.3.9", "REG_SZ"),            # older
    ("2.4.0-rc.1", "REG_SZ"),       # a pre-release of the offered version
    ("garbage", "REG_SZ"),
    ("9.0.0", "REG_EXPAND_SZ"),     # not a text value as written by the setup: reads as absent
])
def test_versions_that_do_not_block(run_setup, registry, default_root, published, registered, kind):
    feed, release = published
    registry.set("DisplayVersion", registered, kind)
    assert run_setup("/S", "--feed", feed).returncode == 0
    assert log_lines(default_root)[0] == install_line(feed, release)


def test_custom_directory_skips_the_version_guard(run_setup, registry, default_root, scratch, drive_c, published):
    feed, release = published
    registry.set("DisplayVersion", "9.0.0")
    target = scratch / "fixed"
    assert run_setup("/S", "--dir", windows_path(drive_c, target), "--feed", feed).returncode == 0
    assert log_lines(target)[0] == install_line(feed, release)
    assert not default_root.exists()


def test_root_that_is_a_file_is_refused_and_left_untouched(run_setup, registry, scratch, drive_c, published):
    feed, _ = published
    target = scratch / "root-file"
    target.write_bytes(b"keep me")
    assert run_setup("/S", "--dir", windows_path(drive_c, target), "--feed", feed).returncode == 0
    assert target.read_bytes() == b"keep me"
