"""The uninstall entry as Wine's own reg.exe sees it, written by the real registry code.

Run by ctest (test registry_reg_query), which passes the probe executable, the Wine
runner and the build's web site in the environment.
"""
import os
import re
import subprocess
from pathlib import Path

import pytest

KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneKell"
LINE = re.compile(r"^ {4}(\S+) {4}(REG_\w+) {4}(.*)$")


@pytest.fixture(scope="module")
def env():
    needed = ("REGISTRY_PROBE", "WINE_RUN", "SETUP_WEB_SITE")
    if not all(name in os.environ for name in needed):
        pytest.skip("run through ctest (registry_reg_query), which sets " + ", ".join(needed))
    return {name: os.environ[name] for name in needed}


def wine(env, *args):
    return subprocess.run([env["WINE_RUN"], *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120, text=True, errors="replace")


def probe(env, *args):
    return wine(env, env["REGISTRY_PROBE"], *args)


def reg_query(env):
    """The key's values as {name: (type, text)}, or None when reg.exe cannot find the key."""
    out = wine(env, "reg", "query", KEY)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.splitlines():
        match = LINE.match(line.rstrip("\r"))
        if match:
            values[match[1]] = (match[2], match[3])
    return values


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture
def clean_entry(env):
    probe(env, "delete")
    yield
    probe(env, "delete")


def test_reg_exe_reads_the_eleven_values(env, clean_entry, tmp_path):
    root = tmp_path / "Orvane Root"
    app = root / "Orvane Kell"
    (app / "data").mkdir(parents=True)
    (app / "Orvane Kell.exe").write_bytes(b"x" * 4000)
    (app / "data" / "pack.bin").write_bytes(b"y" * 3000)  # 7000 bytes: 6 KiB

    result = probe(env, "write", windows_path(root), "2.5.0-rc.1")
    assert result.returncode == 0, result.stderr

    win_root = windows_path(root)
    setup_exe = win_root + "\\OrvaneKellSetup.exe"
    assert reg_query(env) == {
        "DisplayName": ("REG_SZ", "Orvane Kell"),
        "DisplayVersion": ("REG_SZ", "2.5.0-rc.1"),
        "Publisher": ("REG_SZ", "Orvane Kell"),
        "DisplayIcon": ("REG_SZ", win_root + "\\Orvane Kell\\Orvane Kell.exe,0"),
        "InstallLocation": ("REG_SZ", win_root),
        "UninstallString": ("REG_SZ", f'"{setup_exe}" --uninstall'),
        "QuietUninstallString": ("REG_SZ", f'"{setup_exe}" --uninstall /S'),
        "HelpLink": ("REG_SZ", env["SETUP_WEB_SITE"] + "/support"),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
        "EstimatedSize": ("REG_DWORD", "0x6"),
    }


def test_deleting_twice_leaves_no_key(env, clean_entry, tmp_path):
    (tmp_path / "Orvane Kell").mkdir()
    assert probe(env, "write", windows_path(tmp_path), "1.0.0").returncode == 0
    assert reg_query(env) is not None

    first = probe(env, "delete")
    assert first.returncode == 0, first.stderr
    assert reg_query(env) is None
    second = probe(env, "delete")
    assert second.returncode == 0, second.stderr
