"""A release made by the publisher's command, served by Debian's nginx as plain static files:
a silent install, an update whose download is interrupted and resumed with nginx's own
Range answers, and the release check over https. The Python release host steps aside on
port 443 meanwhile; it stays the server for the faults a static server cannot make."""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from e2e_support import FIXTURES, REPO, SIGNING_KEY

CHANNEL = "patches/nginx"
FEED = f"https://localhost/{CHANNEL}"
KEY_ID = "zr-platform-2026-1"
DEV_PUBLIC_KEY = (FIXTURES / "dev-signing-key.pub.b64").read_text().strip()

def publish(*args) -> str:
    env = dict(os.environ, SETUP_SIGNING_KEY=DEV_PUBLIC_KEY, SETUP_SIGNING_KEY_ID=KEY_ID,
               SETUP_RELEASE_HOST="localhost")
    made = subprocess.run([sys.executable, str(REPO / "tools" / "publish.py"), *map(str, args)],
                          capture_output=True, text=True, env=env)
    assert made.returncode == 0, made.stderr
    return made.stdout


@pytest.fixture
def nginx(nginx_site):
    # Slow enough that a run can be stopped halfway through the archive.
    return nginx_site(limit_rate="1m")


@pytest.fixture
def signing_key(tmp_path) -> Path:
    # The publisher's command takes only a key its owner alone can read.
    key = tmp_path / "signing.pem"
    shutil.copyfile(SIGNING_KEY, key)
    key.chmod(0o600)
    return key


def client(folder: Path, version: str, size: int) -> dict[str, bytes]:
    files = {"Orvane Kell.exe": b"MZ client " + version.encode(),
             f"data/{version}.pak": os.urandom(size), "data/readme.txt": b"version " + version.encode()}
    shutil.rmtree(folder, ignore_errors=True)
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return files


def test_install_interrupted_update_resumed_and_check_over_https(nginx, signing_key, tmp_path, wine, setup_exe):
    root_windows = "C:\\e2e\\nginx"
    root = wine.prefix / "drive_c" / "e2e" / "nginx"
    shutil.rmtree(root, ignore_errors=True)
    setup = ["wine", str(setup_exe), "/S", "--dir", root_windows, "--feed", FEED]

    def installed() -> dict[str, bytes]:
        app = root / "Orvane Kell"
        return {p.relative_to(app).as_posix(): p.read_bytes() for p in app.rglob("*") if p.is_file()}

    def last_log_line() -> str:
        log = root / "setup.log"
        assert log.exists(), "no setup log; nginx answered:\n" + "\n".join(nginx.access_log())
        return log.read_text().splitlines()[-1].split(" ", 1)[1]

    # A silent install of the first release.
    first = client(tmp_path / "client", "2.4.0", 200_000)
    publish("release", tmp_path / "client", "--version", "2.4.0", "--key", signing_key, "--out", nginx.site,
            "--channel", CHANNEL)
    assert subprocess.run(setup, env=wine.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=180).returncode == 0
    assert last_log_line() == "installed 2.4.0"
    assert installed() == first

    # The update, stopped halfway through its download: the partial file stays.
    # Without a file list: this update downloads the whole archive (updates by files have
    # their own nginx test in test_file_update.py).
    update = client(tmp_path / "client", "2.5.0", 6_000_000)
    publish("release", tmp_path / "client", "--version", "2.5.0", "--key", signing_key, "--out", nginx.site,
            "--channel", CHANNEL, "--no-file-list")
    partial = root / ".download" / "OrvaneKell-2.5.0-win-x64.zip.partial"
    run = subprocess.Popen(setup, env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while not (partial.exists() and partial.stat().st_size >= 1_000_000):
        assert run.poll() is None and time.monotonic() < deadline, "the download never got going"
        time.sleep(0.05)
    run.kill()
    run.wait()
    kept = partial.stat().st_size
    assert 1_000_000 <= kept < 6_000_000
    assert installed() == first

    # The next run asks nginx for the rest and finishes the update.
    assert subprocess.run(setup, env=wine.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=180).returncode == 0
    assert last_log_line() == "installed 2.5.0"
    assert installed() == update
    assert not partial.exists()
    requests = [line for line in nginx.access_log() if "2.5.0-win-x64.zip " in line]
    assert len(requests) == 2
    assert " 200 range=\"-\"" in requests[0]
    assert f" 206 range=\"bytes={kept}-\"" in requests[1]

    # The publisher's check over https judges what the setup just installed.
    report = publish("check", "https://localhost", "--channel", CHANNEL, "--ca-file", FIXTURES / "dev-roots.pem")
    assert "accepted: the setup installs version 2.5.0" in report


def test_the_readme_rehearsal_installs_with_and_without_dir_and_uninstalls(tmp_path, signing_key, setup_exe):
    """tools/rehearse.sh as the README runs it, with the development exe (built for localhost,
    trusting the development key and roots): nginx in a namespace of its own, a prefix of its
    own, and everything it started stopped again."""
    client(tmp_path / "client", "2.4.0", 100_000)
    publish("release", tmp_path / "client", "--version", "2.4.0", "--key", signing_key, "--out", tmp_path / "site")
    ran = subprocess.run(["bash", str(REPO / "tools" / "rehearse.sh"), str(tmp_path / "site"), str(setup_exe)],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert "rehearsal passed: version 2.4.0" in ran.stdout
    assert "installed 2.4.0 with both shortcuts and the uninstall entry" in ran.stdout
    assert not subprocess.run(["pgrep", "-f", f"nginx -p {REPO / 'build' / 'rehearsal-nginx'}"]).returncode == 0
