"""The publisher's command: keys, releases from a folder, the native release check, signing."""
import base64
import json
import os
import stat
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import make_release  # noqa: E402
import publish  # noqa: E402

HOST = "releases.example.com"
CHANNEL_DIR = Path("patches/platform/win-x64")


def run_publish(*args, env=None):
    return subprocess.run([sys.executable, str(REPO / "tools" / "publish.py"), *map(str, args)],
                          capture_output=True, text=True, env=dict(os.environ, **(env or {})))


@pytest.fixture(scope="module")
def checker() -> Path:
    try:
        return publish.find_checker(None)
    except SystemExit as missing:
        pytest.fail(str(missing))


@pytest.fixture(scope="module")
def signing(tmp_path_factory):
    """A key made by keygen, and the settings it printed, as the environment."""
    key = tmp_path_factory.mktemp("key") / "release.pem"
    made = run_publish("keygen", key, "--key-id", "test-2027-1")
    assert made.returncode == 0, made.stderr
    settings = dict(line.split("=", 1) for line in made.stdout.split())
    return key, dict(settings, SETUP_RELEASE_HOST=HOST)


def client_folder(root: Path, files: dict[str, bytes] | None = None) -> Path:
    folder = root / "client"
    for name, data in (files or {"Orvane Kell.exe": b"MZ client", "data/pack.bin": bytes(range(256)) * 64}).items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return folder


def release(folder, site, signing, version="2.4.0", *extra):
    key, env = signing
    return run_publish("release", folder, "--version", version, "--key", key, "--out", site, *extra, env=env)


def check(site, signing, *extra):
    return run_publish("check", site, *extra, env=signing[1])


# --- keygen -----------------------------------------------------------------------------------

def test_keygen_writes_an_owner_only_key_and_prints_only_its_public_half(tmp_path, signing):
    key, env = signing
    assert stat.S_IMODE(key.stat().st_mode) == 0o600
    from cryptography.hazmat.primitives import serialization
    private = serialization.load_pem_private_key(key.read_bytes(), password=None)
    assert env["SETUP_SIGNING_KEY"] == publish.public_key_b64(private)
    assert len(env["SETUP_SIGNING_KEY"]) == 44 and env["SETUP_SIGNING_KEY_ID"] == "test-2027-1"

    again = run_publish("keygen", tmp_path / "other.pem")
    printed = again.stdout + again.stderr
    assert "PRIVATE KEY" not in printed
    raw = (tmp_path / "other.pem").read_text().splitlines()[1]
    assert raw not in printed
    assert run_publish("keygen", tmp_path / "other.pem").returncode != 0, "an existing key is never overwritten"


# --- release ----------------------------------------------------------------------------------

def test_release_makes_the_same_bytes_from_the_same_folder_and_version(tmp_path, signing):
    folder = client_folder(tmp_path)
    (folder / "empty").mkdir()
    assert release(folder, tmp_path / "one", signing).returncode == 0
    # Another time, other permissions and another creation order change nothing.
    for path in folder.rglob("*"):
        os.utime(path, (1_700_000_000, 1_700_000_000))
    (folder / "data" / "pack.bin").chmod(0o600)
    made = release(folder, tmp_path / "two", signing)
    assert made.returncode == 0, made.stderr
    assert "accepted: the setup installs version 2.4.0" in made.stdout

    names = ["OrvaneKell-2.4.0-win-x64.zip", "latest.json", "latest.json.sig"]
    for name in names:
        assert (tmp_path / "one" / CHANNEL_DIR / name).read_bytes() == (tmp_path / "two" / CHANNEL_DIR / name).read_bytes()
    with zipfile.ZipFile(tmp_path / "one" / CHANNEL_DIR / names[0]) as archive:
        infos = archive.infolist()
    assert [i.filename for i in infos] == ["Orvane Kell.exe", "data/pack.bin", "empty/"]
    assert {(i.date_time, i.create_system) for i in infos} == {((1980, 1, 1, 0, 0, 0), 0)}
    assert [i.compress_type for i in infos[:2]] == [zipfile.ZIP_DEFLATED] * 2
    manifest = json.loads((tmp_path / "one" / CHANNEL_DIR / "latest.json").read_text())
    assert manifest["archive_url"] == names[0] and manifest["version"] == "2.4.0"


@pytest.mark.parametrize("case, expected", [
    ("no client exe", "Orvane Kell.exe: refused: missing"),
    ("client exe in a folder only", "Orvane Kell.exe: refused: missing"),
    ("unsafe entry name", 'entry name "maps/level:1.dat" is not allowed'),
    ("name ending in a dot", 'entry name "readme." is not allowed'),
    ("symbolic link", "data/link: refused: a symbolic link"),
    ("too many entries", "20001 entries; the setup extracts at most 20000"),
    ("more than 4 GiB", "bytes unpacked; the setup extracts at most 4294967296"),
    ("unparsable version", "version '2.4': refused: the setup cannot read it"),
    ("version with a leading zero", "version '2.04.0': refused: the setup cannot read it"),
])
def test_release_refuses_what_the_setup_would_refuse(tmp_path, signing, case, expected):
    folder = client_folder(tmp_path)
    version = "2.4.0"
    if case == "no client exe":
        (folder / "Orvane Kell.exe").unlink()
    elif case == "client exe in a folder only":
        (folder / "Orvane Kell.exe").rename(folder / "data" / "Orvane Kell.exe")
    elif case == "unsafe entry name":
        (folder / "maps").mkdir()
        (folder / "maps" / "level:1.dat").write_bytes(b"x")
    elif case == "name ending in a dot":
        (folder / "readme.").write_bytes(b"x")
    elif case == "symbolic link":
        (folder / "data" / "link").symlink_to("/etc/passwd")
    elif case == "too many entries":
        many = folder / "many"
        many.mkdir()
        for i in range(19999):
            (many / f"{i}").touch()
    elif case == "more than 4 GiB":
        with (folder / "data" / "huge.bin").open("wb") as huge:  # sparse: nothing is written
            huge.truncate(4 * 1024**3)
    elif case == "unparsable version":
        version = "2.4"
    elif case == "version with a leading zero":
        version = "2.04.0"

    site = tmp_path / "site"
    made = release(folder, site, signing, version)
    assert made.returncode == 1
    assert expected in made.stderr
    assert not any(p.is_file() for p in site.rglob("*")), "nothing of a refused release lands in the site"


def test_release_keeps_the_published_release_when_refusing_a_new_one(tmp_path, signing):
    folder = client_folder(tmp_path)
    site = tmp_path / "site"
    assert release(folder, site, signing).returncode == 0
    before = {p: p.read_bytes() for p in site.rglob("*") if p.is_file()}
    (folder / "Orvane Kell.exe").unlink()
    assert release(folder, site, signing, "2.5.0").returncode == 1
    assert {p: p.read_bytes() for p in site.rglob("*") if p.is_file()} == before


@pytest.mark.parametrize("address, placed, refusal", [
    ("../files/client%202.4.0.zip", "patches/platform/files/client 2.4.0.zip", None),
    (f"https://{HOST}/files/client.zip", "files/client.zip", None),
    ("https://cdn.example.net/files/client.zip", None, "latest.json: refused: error.setup.unsafe_url"),
    (f"https://{HOST}:8443/client.zip", None, "latest.json: refused: error.setup.unsafe_url"),
])
def test_release_places_the_archive_where_its_address_points_or_refuses_the_address(
        tmp_path, signing, address, placed, refusal):
    site = tmp_path / "site"
    made = release(client_folder(tmp_path), site, signing, "2.4.0", "--archive-url", address)
    if refusal:
        assert made.returncode == 1 and refusal in made.stderr
        assert not any(p.is_file() for p in site.rglob("*"))
        return
    assert made.returncode == 0, made.stderr
    assert (site / placed).is_file()
    assert json.loads((site / CHANNEL_DIR / "latest.json").read_text())["archive_url"] == address
    assert check(site, signing).returncode == 0


def test_release_refuses_a_key_others_can_read(tmp_path, signing):
    key = tmp_path / "open.pem"
    key.write_bytes(signing[0].read_bytes())
    key.chmod(0o644)
    made = run_publish("release", client_folder(tmp_path), "--version", "2.4.0", "--key", key,
                       "--out", tmp_path / "site", env=signing[1])
    assert made.returncode == 1 and "readable by others" in made.stderr


# --- check ------------------------------------------------------------------------------------

@pytest.fixture
def site(tmp_path, signing):
    site = tmp_path / "site"
    made = release(client_folder(tmp_path), site, signing)
    assert made.returncode == 0, made.stderr
    return site


def flip_byte(path: Path, offset: int) -> None:
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("name, offset, expected", [
    ("latest.json", 40, "latest.json: refused: error.setup.signature_invalid"),
    ("latest.json.sig", -10, "latest.json: refused: error.setup.signature_invalid"),
    ("OrvaneKell-2.4.0-win-x64.zip", 100, "OrvaneKell-2.4.0-win-x64.zip: refused: error.setup.hash_mismatch"),
])
def test_check_refuses_a_changed_byte(site, signing, name, offset, expected):
    assert check(site, signing).returncode == 0
    flip_byte(site / CHANNEL_DIR / name, offset)
    checked = check(site, signing)
    assert checked.returncode == 1
    assert expected in checked.stderr
    assert (site / CHANNEL_DIR / name).exists(), "the check deletes nothing"


@pytest.mark.parametrize("setting, value, expected", [
    ("SETUP_SIGNING_KEY_ID", "test-2026-9", "error.setup.untrusted_key"),
    ("SETUP_SIGNING_KEY", base64.b64encode(bytes(range(32))).decode(), "error.setup.signature_invalid"),
    ("SETUP_RELEASE_HOST", "-bad host-", "settings: refused"),
])
def test_check_refuses_a_release_for_other_build_settings(site, signing, setting, value, expected):
    checked = run_publish("check", site, env=dict(signing[1], **{setting: value}))
    assert checked.returncode == 1 and expected in checked.stderr


def resign(site: Path, signing, archive: Path, **manifest):
    """Replaces the release with this archive, signed with the right key."""
    key, env = signing
    make_release.write_release(site, archive, manifest.pop("version", "2.4.0"), key,
                               key_id=env["SETUP_SIGNING_KEY_ID"], channel=str(CHANNEL_DIR), **manifest)


@pytest.mark.parametrize("entries, manifest, expected", [
    ({"Orvane Kell.exe": b"x", "../evil.dll": b"x"}, {}, 'error.setup.archive_unsafe_path: entry name "../evil.dll"'),
    ({"Orvane Kell.exe": b"x", "C:/evil.dll": b"x"}, {}, 'entry name "C:/evil.dll" is not allowed'),
    ({"data/Orvane Kell.exe": b"x"}, {}, 'error.setup.archive_invalid (executable missing)'),
    ({"Orvane Kell.exe": b"x"}, {"archive_url": f"https://cdn.example.net/OrvaneKell-2.4.0-win-x64.zip"},
     "error.setup.unsafe_url"),
    ({"Orvane Kell.exe": b"x"}, {"archive_url": f"http://{HOST}/patches/platform/win-x64/a.zip"},
     "error.setup.unsafe_url"),
    ({"Orvane Kell.exe": b"x"}, {"version": "latest"}, "error.setup.manifest_invalid (version)"),
])
def test_check_applies_the_setup_rules_to_a_hand_made_release(tmp_path, site, signing, entries, manifest, expected):
    archive = tmp_path / "hand-made.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in entries.items():
            out.writestr(name, data)
    resign(site, signing, archive, archive_name="OrvaneKell-2.4.0-win-x64.zip", **manifest)
    checked = check(site, signing)
    assert checked.returncode == 1
    assert expected in checked.stderr


@pytest.mark.parametrize("entries, refusal", [
    # Windows finds the client whatever the case of its name, as the setup does.
    ({"ORVANE KELL.EXE": b"x", "Data/a.bin": b"x", "data/b.bin": b"x"}, None),
    # A file and then a folder of the same name but for case cannot both land on the disk.
    ({"Orvane Kell.exe": b"x", "data": b"x", "DATA/b.bin": b"x"}, "error.setup.file_system"),
])
def test_check_compares_names_as_windows_does(tmp_path, site, signing, entries, refusal):
    archive = tmp_path / "hand-made.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in entries.items():
            out.writestr(name, data)
    resign(site, signing, archive, archive_name="OrvaneKell-2.4.0-win-x64.zip")
    checked = check(site, signing)
    if refusal is None:
        assert checked.returncode == 0, checked.stderr
    else:
        assert checked.returncode == 1 and refusal in checked.stderr


def test_check_accepts_an_archive_address_on_the_same_origin_and_refuses_a_missing_archive(tmp_path, site, signing):
    archive = site / "files" / "client 2.4.0.zip"
    archive.parent.mkdir()
    (site / CHANNEL_DIR / "OrvaneKell-2.4.0-win-x64.zip").rename(archive)
    resign(site, signing, archive, archive_url=f"https://{HOST}/files/client%202.4.0.zip", copy_archive=False)
    assert check(site, signing).returncode == 0, check(site, signing).stderr
    archive.unlink()
    checked = check(site, signing)
    assert checked.returncode == 1 and "client 2.4.0.zip: refused: error.setup.file_system" in checked.stderr


# --- signing the exe --------------------------------------------------------------------------

def test_sign_makes_an_authenticode_signature_that_verifies(tmp_path):
    exe = REPO / "build" / "windows" / "src" / "OrvaneKellSetup.exe"
    if not exe.exists():
        pytest.fail(f"{exe} missing: build the windows preset first")
    ca_key, ca, key, cert = (tmp_path / n for n in ("ca.key", "ca.pem", "sign.key", "sign.pem"))
    openssl = ["openssl", "req", "-new", "-nodes", "-newkey", "rsa:2048", "-days", "2", "-sha256"]
    subprocess.run([*openssl, "-x509", "-keyout", ca_key, "-out", ca, "-subj", "/CN=Test Code Signing Root",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   check=True, capture_output=True)
    extensions = tmp_path / "ext.cnf"
    extensions.write_text("keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    subprocess.run([*openssl, "-keyout", key, "-out", tmp_path / "sign.csr", "-subj", "/CN=Test Publisher"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", tmp_path / "sign.csr", "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-sha256", "-extfile", extensions, "-out", cert],
                   check=True, capture_output=True)

    signed = tmp_path / "OrvaneKellSetup.exe"
    made = run_publish("sign", exe, "--cert", cert, "--cert-key", key, "--out", signed)
    assert made.returncode == 0, made.stderr
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", signed], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout + verified.stderr
    assert "Signature verification: ok" in verified.stdout
    assert "sha256" in verified.stdout.lower()

    tampered = tmp_path / "tampered.exe"
    data = bytearray(signed.read_bytes())
    data[0x400] ^= 0xFF
    tampered.write_bytes(bytes(data))
    refused = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", tampered], capture_output=True,
                             text=True)
    assert refused.returncode != 0
