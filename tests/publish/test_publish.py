"""The publisher's command: keys, releases from a folder, the native release check, signing."""
import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(REPO / "tools"))
import file_list  # noqa: E402
import make_release  # noqa: E402
import publish  # noqa: E402

HOST = "releases.example.com"
CHANNEL_DIR = Path("patches/platform/win-x64")
ARCHIVE = "OrvaneKell-2.4.0-win-x64.zip"
LIST = "OrvaneKell-2.4.0-win-x64.files.json"
FIXTURES = REPO / "tests" / "fixtures"
# No settings from the machine running the tests: no build cache, no settings file.
ISOLATED = {"SETUP_SIGNING_KEY": "", "SETUP_SIGNING_KEY_ID": "", "SETUP_RELEASE_HOST": ""}


def run_publish(*args, env=None, cwd=None, stdin=None):
    base = dict(os.environ, **ISOLATED)
    return subprocess.run([sys.executable, str(REPO / "tools" / "publish.py"), *map(str, args),
                           *(["--build-cache", "/nonexistent/CMakeCache.txt"]
                             if args and args[0] in ("release", "check") else [])],
                          capture_output=True, text=True, env=dict(base, **(env or {})), cwd=cwd or HERE,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL)


def snapshot(*folders: Path) -> dict:
    return {p: p.read_bytes() for folder in folders if folder.exists() for p in folder.rglob("*") if p.is_file()}


@pytest.fixture(scope="module")
def checker() -> Path:
    try:
        return publish.find_checker(None)
    except publish.Refused as missing:
        pytest.fail(str(missing))


@pytest.fixture(scope="module")
def signing(tmp_path_factory, checker):
    """A key made by keygen, and the settings file it wrote, as the environment."""
    folder = tmp_path_factory.mktemp("key")
    key = folder / "release.pem"
    made = run_publish("keygen", key, "--key-id", "test-2027-1", "--out", folder / "publisher.env")
    assert made.returncode == 0, made.stderr
    settings = publish.read_settings_file(folder / "publisher.env")
    return key, dict(settings, SETUP_RELEASE_HOST=HOST)


def client_folder(root: Path, files: dict[str, bytes] | None = None) -> Path:
    folder = root / "client"
    for name, data in (files or {"Orvane Kell.exe": b"MZ client", "data/pack.bin": bytes(range(256)) * 64}).items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return folder


def release(folder, site, signing, version="2.4.0", *extra, env=None):
    key, settings = signing
    return run_publish("release", folder, "--version", version, "--key", key, "--out", site, *extra,
                       env=dict(settings, **(env or {})))


def check(site, signing, *extra, env=None):
    return run_publish("check", site, *extra, env=dict(signing[1], **(env or {})))


def no_traceback(result) -> None:
    assert "Traceback" not in result.stderr + result.stdout, result.stderr


# --- keys ---------------------------------------------------------------------------------------

def test_keygen_writes_an_owner_only_key_and_its_settings_and_never_replaces_either(tmp_path, signing):
    key, settings = signing
    assert stat.S_IMODE(key.stat().st_mode) == 0o600
    from cryptography.hazmat.primitives import serialization
    private = serialization.load_pem_private_key(key.read_bytes(), password=None)
    assert settings["SETUP_SIGNING_KEY"] == publish.public_key_b64(private)
    assert len(settings["SETUP_SIGNING_KEY"]) == 44 and settings["SETUP_SIGNING_KEY_ID"] == "test-2027-1"

    made = run_publish("keygen", tmp_path / "other.pem", "--out", tmp_path / "other.env",
                       "--release-host", HOST)
    assert made.returncode == 0, made.stderr
    printed = made.stdout + made.stderr
    raw = (tmp_path / "other.pem").read_text().splitlines()[1]
    assert "PRIVATE KEY" not in printed and raw not in printed
    written = publish.read_settings_file(tmp_path / "other.env")
    assert written["SETUP_SIGNING_KEY_ID"].startswith("okell-") and written["SETUP_RELEASE_HOST"] == HOST

    # pubkey prints the same settings again, from the key alone.
    again = run_publish("pubkey", tmp_path / "other.pem", "--release-host", HOST)
    assert again.returncode == 0 and again.stdout == (tmp_path / "other.env").read_text()
    as_json = json.loads(run_publish("pubkey", tmp_path / "other.pem", "--json").stdout)
    assert as_json["SETUP_SIGNING_KEY"] == written["SETUP_SIGNING_KEY"]

    # Neither an existing key nor an existing settings file is touched by a second keygen.
    before = snapshot(tmp_path)
    for args in ([tmp_path / "other.pem", "--out", tmp_path / "new.env"],
                 [tmp_path / "new.pem", "--out", tmp_path / "other.env"]):
        refused = run_publish("keygen", *args)
        assert refused.returncode == 1 and "already exists" in refused.stderr
        no_traceback(refused)
        assert snapshot(tmp_path) == before
        assert not (tmp_path / "new.pem").exists() and not (tmp_path / "new.env").exists()


# --- bad input: a sentence, an exit status, nothing lost ---------------------------------------

BAD_INPUTS = [
    # (case, exit status, a piece of the sentence)
    ("keygen over an existing key", 1, "already exists; a key is never replaced"),
    ("keygen into a missing folder", 1, "does not exist; make it first"),
    ("keygen with a key id the settings cannot hold", 2, "use 1 to 64 letters"),
    ("pubkey of a missing key", 1, "no such key file"),
    ("pubkey of a malformed key", 1, "not a private key in PEM form"),
    ("pubkey of a folder", 1, "a folder, not a key file"),
    ("pubkey of an RSA key", 1, "not an Ed25519 key"),
    ("release with a missing key", 1, "no such key file"),
    ("release with a malformed key", 1, "not a private key in PEM form"),
    ("release with a bad channel", 2, "the setup reads channels under patches/ only"),
    ("release with a channel the feed would spell otherwise", 2, "named with letters, digits"),
    ("release with an archive address that is none", 2, "--archive-url 'https://[': not an address"),
    ("release with --out a file", 1, "a file; --out names the site folder"),
    ("release with --out inside the client folder", 1, "inside the client folder"),
    ("release of a missing folder", 1, "not a folder"),
    ("release with a client file that is a FIFO", 1, "neither a file nor a folder"),
    ("release without settings", 2, "no SETUP_SIGNING_KEY to judge with"),
    ("check of a missing folder", 1, "not a folder"),
    ("check of an unreachable host", 3, "could not reach https://unreachable.invalid/"),
    ("check of an http address", 2, "give the site's https base address"),
    ("check of a port out of range", 2, "give the site's https base address"),
    ("check of a name that is no host name", 2, "give the site's https base address"),
    ("check with a timeout below zero", 2, "--timeout -1: give a number of seconds above 0"),
    ("check with a missing settings file", 1, "no such settings file"),
    ("sign a missing exe", 1, "no such file"),
    ("sign without a certificate", 2, "give --cert and --cert-key, or --pkcs12"),
    ("a command that does not exist", 2, "invalid choice"),
]


@pytest.mark.parametrize("case, status, sentence", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_is_one_sentence_with_its_exit_status_and_loses_nothing(tmp_path, signing, case, status,
                                                                          sentence):
    key, settings = signing
    folder = client_folder(tmp_path)
    existing = tmp_path / "existing.pem"
    existing.write_bytes(key.read_bytes())
    existing.chmod(0o600)
    malformed = tmp_path / "malformed.pem"
    malformed.write_text("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
    malformed.chmod(0o600)
    rsa = tmp_path / "rsa.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa],
                   check=True, capture_output=True)
    rsa.chmod(0o600)
    a_file = tmp_path / "a-file"
    a_file.write_text("kept")
    site = tmp_path / "site"
    before = snapshot(tmp_path)

    env = settings
    args = {
        "keygen over an existing key": ["keygen", existing],
        "keygen into a missing folder": ["keygen", tmp_path / "missing" / "k.pem"],
        "keygen with a key id the settings cannot hold": ["keygen", tmp_path / "k.pem", "--key-id", "a b;rm"],
        "pubkey of a missing key": ["pubkey", tmp_path / "missing.pem"],
        "pubkey of a malformed key": ["pubkey", malformed],
        "pubkey of a folder": ["pubkey", tmp_path],
        "pubkey of an RSA key": ["pubkey", rsa],
        "release with a missing key": ["release", folder, "--version", "2.4.0", "--key", tmp_path / "missing.pem",
                                       "--out", site],
        "release with a malformed key": ["release", folder, "--version", "2.4.0", "--key", malformed, "--out", site],
        "release with a bad channel": ["release", folder, "--version", "2.4.0", "--key", key, "--out", site,
                                       "--channel", "../etc"],
        "release with a channel the feed would spell otherwise": ["release", folder, "--version", "2.4.0", "--key",
                                                                  key, "--out", site, "--channel", "patches/a b"],
        "release with an archive address that is none": ["release", folder, "--version", "2.4.0", "--key", key,
                                                         "--out", site, "--archive-url", "https://["],
        "release with --out a file": ["release", folder, "--version", "2.4.0", "--key", key, "--out", a_file],
        "release with --out inside the client folder": ["release", folder, "--version", "2.4.0", "--key", key,
                                                        "--out", folder / "site"],
        "release of a missing folder": ["release", tmp_path / "nothing", "--version", "2.4.0", "--key", key,
                                        "--out", site],
        "release with a client file that is a FIFO": ["release", folder, "--version", "2.4.0", "--key", key,
                                                      "--out", site],
        "release without settings": ["release", folder, "--version", "2.4.0", "--key", key, "--out", site],
        "check of a missing folder": ["check", tmp_path / "nothing"],
        "check of an unreachable host": ["check", "https://unreachable.invalid", "--timeout", "5"],
        "check of an http address": ["check", f"http://{HOST}"],
        "check of a port out of range": ["check", "https://localhost:99999"],
        "check of a name that is no host name": ["check", "https://a..b"],
        "check with a timeout below zero": ["check", f"https://{HOST}", "--timeout", "-1"],
        "check with a missing settings file": ["check", site, "--settings", tmp_path / "missing.env"],
        "sign a missing exe": ["sign", tmp_path / "missing.exe", "--cert", a_file, "--cert-key", a_file],
        "sign without a certificate": ["sign", a_file],
        "a command that does not exist": ["publish"],
    }[case]
    if case == "release with a client file that is a FIFO":
        os.mkfifo(folder / "data" / "pipe")
    if case == "release without settings":
        env = {}
    result = run_publish(*args, env=env, cwd=tmp_path)
    assert result.returncode == status, result.stderr
    assert sentence in result.stderr
    no_traceback(result)
    assert snapshot(tmp_path) == before, "nothing is changed or lost"
    assert not site.exists() and not (folder / "site").exists(), "a refused release leaves no folder behind"


# --- release ------------------------------------------------------------------------------------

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
    assert "judged against key id test-2027-1 and host releases.example.com, from the environment" in made.stdout

    names = [ARCHIVE, "latest.json", "latest.json.sig", LIST]
    for name in names:
        assert (tmp_path / "one" / CHANNEL_DIR / name).read_bytes() == (tmp_path / "two" / CHANNEL_DIR / name).read_bytes()
    with zipfile.ZipFile(tmp_path / "one" / CHANNEL_DIR / names[0]) as archive:
        infos = archive.infolist()
    assert [i.filename for i in infos] == ["Orvane Kell.exe", "data/pack.bin", "empty/"]
    assert {(i.date_time, i.create_system) for i in infos} == {((1980, 1, 1, 0, 0, 0), 0)}
    assert [i.compress_type for i in infos[:2]] == [zipfile.ZIP_DEFLATED] * 2
    manifest = json.loads((tmp_path / "one" / CHANNEL_DIR / "latest.json").read_text())
    assert manifest["archive_url"] == names[0] and manifest["version"] == "2.4.0"
    listed = (tmp_path / "one" / CHANNEL_DIR / LIST).read_bytes()
    assert (manifest["files_url"], manifest["files_size"]) == (LIST, len(listed))
    assert manifest["files_sha256"] == hashlib.sha256(listed).hexdigest()
    assert [e["name"] for e in json.loads(listed)["entries"]] == [i.filename for i in infos]
    assert [p.name for p in (tmp_path / "one").iterdir()] == ["patches"], "no work folder is left in the site"


@pytest.mark.parametrize("case, expected", [
    ("no client exe", "Orvane Kell.exe: refused: missing"),
    ("client exe in a folder only", "Orvane Kell.exe: refused: missing"),
    ("unsafe entry name", "maps/level:1.dat: refused: error.setup.archive_unsafe_path"),
    ("name ending in a dot", "readme.: refused: error.setup.archive_unsafe_path"),
    ("symbolic link", "data/link: refused: a symbolic link"),
    ("too many entries", "20001 entries; the setup extracts at most 20000"),
    ("more than 4 GiB", "bytes unpacked; the setup extracts at most 4294967296"),
    ("unparsable version", "version '2.4': refused: the setup cannot read it"),
    ("version with a leading zero", "version '2.04.0': refused: the setup cannot read it"),
    # What Windows refuses, though the setup's own rules pass it: every install would fail.
    ("question mark", "data/what?.txt: refused: \"what?.txt\" holds '?'"),
    ("bar", "data/a|b.txt: refused: \"a|b.txt\" holds '|'"),
    ("control character", "control character U+0007"),
    ("angle brackets, quote, star", "holds '<'"),
    ("device name", "\"aux.log\" is a device name on Windows"),
    ("two names, one file", "\"Data/config.ini\" and \"data/config.ini\" are one file on Windows"),
])
def test_release_refuses_what_the_setup_or_windows_would_refuse(tmp_path, signing, case, expected):
    folder = client_folder(tmp_path)
    version = "2.4.0"
    files = {
        "unsafe entry name": "maps/level:1.dat", "name ending in a dot": "readme.",
        "question mark": "data/what?.txt", "bar": "data/a|b.txt", "control character": "data/bell\x07.txt",
        "angle brackets, quote, star": "data/<a>\"*.txt",
        "device name": "logs/aux.log",
    }
    if case in files:
        (folder / files[case]).parent.mkdir(parents=True, exist_ok=True)
        (folder / files[case]).write_bytes(b"x")
    elif case == "no client exe":
        (folder / "Orvane Kell.exe").unlink()
    elif case == "client exe in a folder only":
        (folder / "Orvane Kell.exe").rename(folder / "data" / "Orvane Kell.exe")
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
    elif case == "two names, one file":
        (folder / "Data").mkdir()
        (folder / "Data" / "config.ini").write_bytes(b"one")
        (folder / "data" / "config.ini").write_bytes(b"two")
    elif case == "unparsable version":
        version = "2.4"
    elif case == "version with a leading zero":
        version = "2.04.0"

    site = tmp_path / "site"
    made = release(folder, site, signing, version)
    assert made.returncode == 1, made.stderr
    assert expected in made.stderr
    no_traceback(made)
    assert not site.exists(), "nothing of a refused release lands anywhere, not even an empty site folder"


def test_release_lists_every_problem_of_a_folder_in_one_run(tmp_path, signing):
    folder = client_folder(tmp_path)
    (folder / "Orvane Kell.exe").unlink()
    for name in ("data/what?.txt", "data/a|b.txt", "maps/level:1.dat", "Data/pack.bin"):
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(b"x")
    (folder / "data" / "link").symlink_to("/etc/passwd")
    made = release(folder, tmp_path / "site", signing)
    assert made.returncode == 1
    problems = [line for line in made.stderr.splitlines() if ": refused: " in line]
    for expected in ("Orvane Kell.exe: refused: missing", "what?.txt", "a|b.txt", "level:1.dat",
                     "\"Data/pack.bin\" and \"data/pack.bin\" are one file", "data/link: refused: a symbolic link"):
        assert sum(expected in line for line in problems) == 1, (expected, made.stderr)
    assert len(problems) == 6


def test_release_keeps_the_published_release_when_refusing_a_new_one(tmp_path, signing):
    folder = client_folder(tmp_path)
    site = tmp_path / "site"
    assert release(folder, site, signing).returncode == 0
    before = snapshot(site)
    (folder / "Orvane Kell.exe").unlink()
    assert release(folder, site, signing, "2.5.0").returncode == 1
    assert snapshot(site) == before
    assert sorted(p.name for p in site.iterdir()) == ["patches"]


def test_release_publishes_a_version_once_and_versions_only_upwards(tmp_path, signing):
    folder = client_folder(tmp_path)
    site = tmp_path / "site"
    assert release(folder, site, signing, "2.5.0").returncode == 0
    published = snapshot(site)

    # The same version, the same bytes: nothing changes, nothing is refused.
    again = release(folder, site, signing, "2.5.0")
    assert again.returncode == 0, again.stderr
    assert snapshot(site) == published

    (folder / "data" / "pack.bin").write_bytes(b"other bytes")
    for version, why in (("2.5.0", "already published with other bytes; a player who resumes a partial download"),
                         ("2.4.9", "older than the published 2.5.0"),
                         ("2.5.0-rc.1", "older than the published 2.5.0")):
        refused = release(folder, site, signing, version)
        assert refused.returncode == 1 and why in refused.stderr and "--force" in refused.stderr
        assert snapshot(site) == published

    forced = release(folder, site, signing, "2.5.0", "--force")
    assert forced.returncode == 0, forced.stderr
    assert json.loads((site / CHANNEL_DIR / "latest.json").read_text())["archive_size"] != \
        json.loads(published[site / CHANNEL_DIR / "latest.json"])["archive_size"]
    assert release(folder, site, signing, "2.6.0").returncode == 0


def test_release_signs_only_with_the_key_the_exe_trusts_and_says_which_settings_it_read(tmp_path, signing):
    key, settings = signing
    folder = client_folder(tmp_path)
    other = tmp_path / "other.pem"
    assert run_publish("keygen", other, "--key-id", "test-2027-1").returncode == 0

    # The exe's settings from the environment: another key is refused, by name.
    refused = release(folder, tmp_path / "site", (other, settings))
    assert refused.returncode == 1
    assert f"{other}: refused: not the key the exe trusts" in refused.stderr
    assert "SETUP_SIGNING_KEY from the environment" in refused.stderr
    assert not (tmp_path / "site").exists()

    # From a settings file in the working folder, then from a build cache.
    (tmp_path / "publisher.env").write_text(f"SETUP_SIGNING_KEY={settings['SETUP_SIGNING_KEY']}\n"
                                            f"SETUP_SIGNING_KEY_ID=test-2027-1\nSETUP_RELEASE_HOST={HOST}\n")
    from_file = run_publish("release", folder, "--version", "2.4.0", "--key", key, "--out", tmp_path / "a",
                            cwd=tmp_path)
    assert from_file.returncode == 0, from_file.stderr
    assert "from publisher.env" in from_file.stdout
    (tmp_path / "publisher.env").unlink()
    cache = tmp_path / "CMakeCache.txt"
    cache.write_text(f"SETUP_SIGNING_KEY:STRING={settings['SETUP_SIGNING_KEY']}\n"
                     f"SETUP_SIGNING_KEY_ID:STRING=test-2027-1\nSETUP_RELEASE_HOST:STRING={HOST}\n")
    from_cache = subprocess.run([sys.executable, str(REPO / "tools" / "publish.py"), "release", folder, "--version",
                                 "2.4.0", "--key", key, "--out", tmp_path / "b", "--build-cache", cache],
                                capture_output=True, text=True, env=dict(os.environ, **ISOLATED), cwd=tmp_path)
    assert from_cache.returncode == 0, from_cache.stderr
    assert f"from the build cache {cache}" in from_cache.stdout

    # An environment that differs from the build cache: the release follows the environment,
    # and the publisher hears that an exe built from that cache would refuse it.
    made = subprocess.run([sys.executable, str(REPO / "tools" / "publish.py"), "release", folder, "--version",
                           "2.4.0", "--key", other, "--out", tmp_path / "c", "--build-cache", cache],
                          capture_output=True, text=True, cwd=tmp_path,
                          env={**os.environ, **ISOLATED, "SETUP_SIGNING_KEY": publish.public_key_b64(
                              publish.load_private_key(other)), "SETUP_SIGNING_KEY_ID": "test-2027-1",
                              "SETUP_RELEASE_HOST": HOST})
    assert made.returncode == 0, made.stderr
    assert f"note: {cache} was configured with another key" in made.stderr


def test_release_dry_run_writes_nothing_and_json_tells_the_verdict(tmp_path, signing):
    folder = client_folder(tmp_path)
    site = tmp_path / "site"
    dry = release(folder, site, signing, "2.4.0", "--dry-run", "--json")
    assert dry.returncode == 0, dry.stderr
    verdict = json.loads(dry.stdout)
    assert verdict["verdict"] == "accepted" and verdict["written"] is None
    assert verdict["manifest"]["version"] == "2.4.0" and verdict["archive"]["files"] == 2
    assert verdict["file_list"]["entries"] == 2
    assert verdict["trusted"]["sources"]["SETUP_SIGNING_KEY"] == "the environment"
    assert not site.exists()

    (folder / "data" / "a|b").write_bytes(b"x")
    refused = release(folder, site, signing, "2.4.0", "--json")
    assert refused.returncode == 1
    verdict = json.loads(refused.stdout)
    assert verdict["verdict"] == "refused" and len(verdict["problems"]) == 1 and "a|b" in verdict["problems"][0]


def test_release_shows_its_progress_on_a_terminal_only(tmp_path, signing):
    folder = client_folder(tmp_path)
    quiet = release(folder, tmp_path / "quiet", signing)
    assert quiet.returncode == 0 and "packing" not in quiet.stderr
    key, settings = signing
    command = " ".join(f"'{part}'" for part in [sys.executable, REPO / "tools" / "publish.py", "release", folder,
                                                  "--version", "2.4.0", "--key", key, "--out", tmp_path / "tty",
                                                  "--build-cache", "/nonexistent"])
    # script(1) gives the command a terminal of its own and copies what it shows.
    shown = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, text=True, cwd=HERE,
                           env={**os.environ, **settings})
    assert shown.returncode == 0, shown.stdout
    assert "packing: 2/2 files, 0.0/0.0 MB" in shown.stdout


def test_release_refuses_an_archive_past_1_gib_while_compressing(tmp_path, signing, monkeypatch):
    # The limit, made small: the archive is given up as soon as it passes, not made whole first.
    folder = client_folder(tmp_path, {"Orvane Kell.exe": b"MZ", "a.bin": os.urandom(3 << 20),
                                      "b.bin": os.urandom(3 << 20)})
    entries, problems = publish.collect_files(folder)
    assert not problems
    monkeypatch.setattr(publish, "MAX_ARCHIVE", 1 << 20)
    with pytest.raises(publish.Refused) as refused:
        publish.write_archive(entries, tmp_path / "out.zip", ARCHIVE)
    assert "more than 1048576 bytes compressed by a.bin" in str(refused.value)
    assert (tmp_path / "out.zip").stat().st_size < 4 << 20, "given up before b.bin"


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
        assert not site.exists()
        return
    assert made.returncode == 0, made.stderr
    assert (site / placed).is_file()
    assert (site / placed).with_name(LIST).is_file(), "the file list lies beside the archive"
    assert json.loads((site / CHANNEL_DIR / "latest.json").read_text())["archive_url"] == address
    checked = check(site, signing)
    assert checked.returncode == 0 and "2 entries, each as the archive holds it" in checked.stdout


def test_release_refuses_a_key_others_can_read(tmp_path, signing):
    key = tmp_path / "open.pem"
    key.write_bytes(signing[0].read_bytes())
    key.chmod(0o644)
    made = run_publish("release", client_folder(tmp_path), "--version", "2.4.0", "--key", key,
                       "--out", tmp_path / "site", env=signing[1])
    assert made.returncode == 1 and "readable by others" in made.stderr


def test_upload_with_rsync_in_two_steps_never_pairs_a_new_manifest_with_an_old_signature(tmp_path, signing):
    """The README's upload: the archive first, then both documents together. Between the two
    steps the server still holds the old pair, whole."""
    folder = client_folder(tmp_path)
    site, server = tmp_path / "site", tmp_path / "server"
    assert release(folder, site, signing, "2.4.0").returncode == 0
    upload_archives = ["rsync", "-rt", "--exclude", "latest.json*", f"{site}/", f"{server}/"]
    upload_documents = ["rsync", "-rtc", "--delay-updates", "--include", "*/", "--include", "latest.json*",
                        "--exclude", "*", f"{site}/", f"{server}/"]
    subprocess.run(upload_archives, check=True)
    subprocess.run(upload_documents, check=True)
    assert check(server, signing).returncode == 0
    old_pair = {n: (server / CHANNEL_DIR / n).read_bytes() for n in ("latest.json", "latest.json.sig")}

    (folder / "data" / "pack.bin").write_bytes(b"2.5.0")
    assert release(folder, site, signing, "2.5.0").returncode == 0
    subprocess.run(upload_archives, check=True)
    assert {n: (server / CHANNEL_DIR / n).read_bytes() for n in old_pair} == old_pair
    assert (server / CHANNEL_DIR / "OrvaneKell-2.5.0-win-x64.zip").is_file()
    assert "version 2.4.0" in check(server, signing).stdout
    subprocess.run(upload_documents, check=True)
    assert "version 2.5.0" in check(server, signing).stdout
    assert not [p for p in server.rglob("*") if p.name.startswith("~tmp~") or p.name.startswith(".~")]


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
    (ARCHIVE, 100, f"{ARCHIVE}: refused: error.setup.hash_mismatch"),
])
def test_check_refuses_a_changed_byte(site, signing, name, offset, expected):
    assert check(site, signing).returncode == 0
    flip_byte(site / CHANNEL_DIR / name, offset)
    checked = check(site, signing)
    assert checked.returncode == 1
    assert expected in checked.stderr
    assert (site / CHANNEL_DIR / name).exists(), "the check deletes nothing"


def test_check_says_whether_the_manifest_changed_or_another_key_signed_it(tmp_path, site, signing):
    key, settings = signing
    manifest = site / CHANNEL_DIR / "latest.json"
    manifest.write_bytes(manifest.read_bytes().replace(b"2.4.0", b"2.4.1", 1))
    changed = check(site, signing)
    assert changed.returncode == 1
    assert "signature_invalid" in changed.stderr and "the manifest changed after it was signed" in changed.stderr

    # Signed again with another key under the same key id, one the settings file knows: named.
    other = tmp_path / "other.pem"
    assert run_publish("keygen", other, "--key-id", "test-2027-1", "--out", tmp_path / "other.env").returncode == 0
    make_release.write_release(site, site / CHANNEL_DIR / ARCHIVE, "2.4.0", other, key_id="test-2027-1",
                               channel=str(CHANNEL_DIR), copy_archive=False)
    foreign = check(site, signing, "--settings", tmp_path / "other.env")
    assert foreign.returncode == 1
    assert f"signed by another key than the exe trusts (the key from {tmp_path / 'other.env'})" in foreign.stderr

    # Under another key id, the ids alone tell it.
    make_release.write_release(site, site / CHANNEL_DIR / ARCHIVE, "2.4.0", other, key_id="test-2027-2",
                               channel=str(CHANNEL_DIR), copy_archive=False)
    other_id = check(site, signing)
    assert other_id.returncode == 1
    assert "untrusted_key" in other_id.stderr


@pytest.mark.parametrize("setting, value, expected", [
    ("SETUP_SIGNING_KEY_ID", "test-2026-9", "error.setup.untrusted_key"),
    ("SETUP_SIGNING_KEY", base64.b64encode(bytes(range(32))).decode(), "error.setup.signature_invalid"),
    ("SETUP_RELEASE_HOST", "-bad host-", "settings: refused"),
])
def test_check_refuses_a_release_for_other_build_settings(site, signing, setting, value, expected):
    checked = check(site, signing, env={setting: value})
    assert checked.returncode == 1 and expected in checked.stderr
    no_traceback(checked)


def resign(site: Path, signing, archive: Path, **manifest):
    """Replaces the release with this archive, signed with the right key."""
    key, settings = signing
    make_release.write_release(site, archive, manifest.pop("version", "2.4.0"), key,
                               key_id=settings["SETUP_SIGNING_KEY_ID"], channel=str(CHANNEL_DIR), **manifest)


def hand_made(tmp_path: Path, entries: dict[str, bytes]) -> Path:
    archive = tmp_path / "hand-made.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in entries.items():
            out.writestr(name, data)
    return archive


@pytest.mark.parametrize("entries, manifest, expected", [
    ({"Orvane Kell.exe": b"x", "../evil.dll": b"x"}, {}, 'entry "../evil.dll": refused: error.setup.archive_unsafe_path'),
    ({"Orvane Kell.exe": b"x", "C:/evil.dll": b"x"}, {}, 'entry "C:/evil.dll": refused: error.setup.archive_unsafe_path'),
    ({"data/Orvane Kell.exe": b"x"}, {}, 'error.setup.archive_invalid (executable missing)'),
    ({"Orvane Kell.exe": b"x"}, {"archive_url": f"https://cdn.example.net/{ARCHIVE}"}, "error.setup.unsafe_url"),
    ({"Orvane Kell.exe": b"x"}, {"archive_url": f"http://{HOST}/patches/platform/win-x64/a.zip"},
     "error.setup.unsafe_url"),
    ({"Orvane Kell.exe": b"x"}, {"version": "latest"}, "error.setup.manifest_invalid (version)"),
    # Names the setup's rules pass and Windows refuses.
    ({"Orvane Kell.exe": b"x", "data/what?.txt": b"x"}, {}, "entry \"data/what?.txt\": refused: \"what?.txt\" holds"),
    # Linux keeps 255 bytes a name, so only an archive made elsewhere holds this one.
    ({"Orvane Kell.exe": b"x", "data/" + "x" * 256: b"x"}, {}, "a name of 256 UTF-16 units; Windows allows 255"),
    ({"Orvane Kell.exe": b"x", "/".join(["d" * 250] * 130): b"x"}, {},
     "UTF-16 units long under an install root of the longest kind; Windows allows 32767"),
    ({"Orvane Kell.exe": b"x", "Data/config.ini": b"1", "data/config.ini": b"2"}, {},
     "are one file on Windows; the later replaces the earlier"),
])
def test_check_applies_the_setup_rules_and_windows_to_a_hand_made_release(tmp_path, site, signing, entries,
                                                                          manifest, expected):
    resign(site, signing, hand_made(tmp_path, entries), archive_name=ARCHIVE, **manifest)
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
    resign(site, signing, hand_made(tmp_path, entries), archive_name=ARCHIVE)
    checked = check(site, signing)
    if refusal is None:
        assert checked.returncode == 0, checked.stderr
    else:
        assert checked.returncode == 1 and refusal in checked.stderr
        assert "\"DATA/b.bin\" needs a folder where \"data\" is a file" in checked.stderr


def test_check_accepts_an_archive_address_on_the_same_origin_and_refuses_a_missing_archive(tmp_path, site, signing):
    archive = site / "files" / "client 2.4.0.zip"
    archive.parent.mkdir()
    (site / CHANNEL_DIR / ARCHIVE).rename(archive)
    resign(site, signing, archive, archive_url=f"https://{HOST}/files/client%202.4.0.zip", copy_archive=False)
    assert check(site, signing).returncode == 0, check(site, signing).stderr
    archive.unlink()
    checked = check(site, signing)
    assert checked.returncode == 1 and "client 2.4.0.zip: refused: error.setup.file_system" in checked.stderr


# --- the file list ----------------------------------------------------------------------------

class Unseekable:
    """A file zipfile cannot seek in: it writes each entry's sizes and CRC in a data
    descriptor after the data."""

    def __init__(self, file):
        self.file = file

    def write(self, data):
        return self.file.write(data)

    def flush(self):
        self.file.flush()


# "é" is 0x82 in code page 437; zipfile writes an ASCII name unflagged, and the byte goes in
# afterwards.
CP437_NAME, CP437_STAND_IN = "data/café.txt".encode("cp437"), b"data/cafX.txt"


def archive_of_every_kind(path: Path, streamed: bool) -> Path:
    """Stored and deflated files, an empty file, a folder, a name flagged UTF-8 and one in
    code page 437; with sizes in the local headers (one of them in a ZIP64 field the
    central directory does not have) or in data descriptors."""
    with path.open("wb") as file, zipfile.ZipFile(Unseekable(file) if streamed else file, "w") as out:
        for name, data, method, zip64 in [
            ("Orvane Kell.exe", b"MZ" * 5000, zipfile.ZIP_DEFLATED, False),
            ("data/stored.bin", os.urandom(3000), zipfile.ZIP_STORED, False),
            ("data/empty.txt", b"", zipfile.ZIP_DEFLATED, False),
            ("folder/", b"", zipfile.ZIP_STORED, False),
            ("données/çà.txt", "é".encode() * 100, zipfile.ZIP_DEFLATED, False),
            (CP437_STAND_IN.decode(), b"cp437", zipfile.ZIP_STORED, False),
            ("data/zeros.bin", bytes(70000), zipfile.ZIP_DEFLATED, not streamed),
        ]:
            info = zipfile.ZipInfo(name, date_time=publish.FIXED_TIME)
            info.compress_type = method
            with out.open(info, "w", force_zip64=zip64) as entry:
                entry.write(data)
    data = path.read_bytes()
    assert data.count(CP437_STAND_IN) == 2, "the stand-in name is in the local header and the directory"
    path.write_bytes(data.replace(CP437_STAND_IN, CP437_NAME))
    return path


@pytest.mark.parametrize("streamed", [False, True], ids=["sizes in the local headers", "data descriptors"])
def test_check_accepts_the_file_list_python_writes_for_an_archive_of_every_kind(tmp_path, site, signing, streamed):
    archive = archive_of_every_kind(tmp_path / "every-kind.zip", streamed)
    with zipfile.ZipFile(archive) as made:
        infos = made.infolist()
    assert all(bool(i.flag_bits & 0x08) == streamed for i in infos)
    resign(site, signing, archive, archive_name=ARCHIVE, file_list=True)
    checked = check(site, signing, "--json")
    assert checked.returncode == 0, checked.stdout
    assert json.loads(checked.stdout)["file_list"]["entries"] == 7

    listed = json.loads((site / CHANNEL_DIR / LIST).read_bytes())["entries"]
    assert [e["name"] for e in listed] == ["Orvane Kell.exe", "data/stored.bin", "data/empty.txt", "folder/",
                                          "données/çà.txt", "data/café.txt", "data/zeros.bin"]
    assert [e["method"] for e in listed] == [8, 0, 8, 0, 8, 0, 8]
    # Each span ends where the next entry's local header begins, or a data descriptor
    # (16 bytes here) lies between them.
    ends = [e["offset"] + e["span"] + (16 if streamed else 0) for e in listed]
    assert ends[:-1] == [e["offset"] for e in listed[1:]]
    assert listed[1]["span"] == 30 + len("data/stored.bin") + 3000
    assert listed[-1]["size"] == 70000 and listed[-1]["sha256"] == hashlib.sha256(bytes(70000)).hexdigest()


LIST_FAULTS = [
    # (case, a piece of the sentence on standard error)
    ("name", 'entry 1 "data/pack2.bin": refused: the list says name "data/pack2.bin" where the archive holds '
             '"data/pack.bin"; make the list again'),
    ("offset", 'entry 2 "empty/": refused: the list says offset'),
    ("span", 'entry 2 "empty/": refused: the list says span 37 where the archive holds 36;'),
    ("method", 'entry 2 "empty/": refused: the list says method 8 where the archive holds 0;'),
    ("size", 'entry 1 "data/pack.bin": refused: the list says size 16385 where the archive holds 16384;'),
    ("sha256", 'entry 0 "Orvane Kell.exe": refused: the list says sha256 ' + "0" * 64 + " where the archive holds"),
    ("a record missing", "refused: it lists 2 entries where the archive's directory holds 3 records"),
    ("a record too many", "refused: it lists 4 entries where the archive's directory holds 3 records"),
    ("two records swapped", 'entry 0 "data/pack.bin": refused: the list says name "data/pack.bin" where the archive '
                            'holds "Orvane Kell.exe", offset'),
    ("a local header unlike the directory", 'entry 0 "Orvane Kell.exe": refused: its local header says another '
                                            "CRC-32, unlike the archive's directory"),
    ("a hostile name", "refused: error.setup.manifest_invalid (file list entry 1 name): a setup cannot use this list"),
    ("another archive's list", "error.setup.manifest_invalid (file list is for another archive)"),
    ("a digest the manifest does not sign", "where the manifest signs " + "0" * 64 + ", so a setup refuses it"),
    ("a size the manifest does not sign", "bytes where the manifest signs"),
    ("an address on another host", "latest.json: refused: the file list members cannot be used (unsafe files_url)"),
    ("a size past the cap", "latest.json: refused: the file list members cannot be used (manifest files_size)"),
    ("only two of the members", "latest.json: refused: the file list members cannot be used (manifest files_sha256)"),
    ("missing on the site", f"{LIST}: refused: missing (the server would answer 404)"),
]


@pytest.mark.parametrize("case, expected", LIST_FAULTS, ids=[c[0] for c in LIST_FAULTS])
def test_check_refuses_a_file_list_unlike_the_archive_or_the_manifest(tmp_path, signing, case, expected):
    folder = client_folder(tmp_path)
    (folder / "empty").mkdir()
    site = tmp_path / "site"
    assert release(folder, site, signing).returncode == 0
    archive, list_path = site / CHANNEL_DIR / ARCHIVE, site / CHANNEL_DIR / LIST
    document = json.loads(list_path.read_bytes())
    entries, manifest = document["entries"], {}
    assert [e["name"] for e in entries] == ["Orvane Kell.exe", "data/pack.bin", "empty/"]
    if case == "name":
        entries[1]["name"] = "data/pack2.bin"
    elif case == "offset":
        entries[2]["offset"] += 1
    elif case == "span":
        entries[2]["span"] += 1
    elif case == "method":
        entries[2]["method"] = 8
    elif case == "size":
        entries[1]["size"] += 1
    elif case == "sha256":
        entries[0]["sha256"] = "0" * 64
    elif case == "a record missing":
        del entries[2]
    elif case == "a record too many":
        # Inside the archive (in its central directory) and clear of every entry's span.
        entries.append({"name": "extra.bin", "offset": archive.stat().st_size - 30, "span": 30, "method": 0,
                        "size": 0, "sha256": hashlib.sha256(b"").hexdigest()})
    elif case == "two records swapped":
        entries[0], entries[1] = entries[1], entries[0]
    elif case == "a local header unlike the directory":
        # The whole archive installs by its directory's CRC-32; an entry fetched alone is
        # checked by its local header's. The list is made again for the changed archive.
        changed = bytearray(archive.read_bytes())
        changed[14] ^= 0xFF
        archive.write_bytes(bytes(changed))
        document = None
    elif case == "a hostile name":
        entries[1]["name"] = "../evil.dll"
    elif case == "another archive's list":
        document["archive_sha256"] = "0" * 64
    elif case == "a digest the manifest does not sign":
        manifest = {"files_sha256": "0" * 64}
    elif case == "a size the manifest does not sign":
        manifest = {"files_size": list_path.stat().st_size + 1}
    elif case == "an address on another host":
        manifest = {"files_url": f"https://cdn.example.net/{LIST}"}
    elif case == "a size past the cap":
        manifest = {"files_size": 8 * 1024 * 1024 + 1}
    elif case == "only two of the members":
        manifest = {"files_sha256": None}
    resign(site, signing, archive, archive_name=ARCHIVE, extra=manifest, file_list=True,
           file_list_bytes=document and file_list.document(document["archive_sha256"], entries))
    if case == "missing on the site":
        list_path.unlink()
    checked = check(site, signing)
    assert checked.returncode == 1, checked.stdout
    assert expected in checked.stderr
    no_traceback(checked)


def test_release_leaves_out_a_file_list_past_the_cap_and_says_so(tmp_path, signing, monkeypatch, capsys):
    key, settings = signing
    for name, value in {**ISOLATED, **settings}.items():
        monkeypatch.setenv(name, value)
    monkeypatch.chdir(tmp_path)
    # The list of this small client passes a cap made small; the real one is 8 MiB.
    monkeypatch.setattr(file_list, "MAX_SIZE", 200)
    site = tmp_path / "site"
    command = ["release", str(client_folder(tmp_path)), "--version", "2.4.0", "--key", str(key), "--out", str(site),
               "--build-cache", "/nonexistent/CMakeCache.txt"]

    assert publish.main(command + ["--dry-run", "--json"]) == 0
    dry = json.loads(capsys.readouterr().out)
    size = dry["file_list"]["size"]
    sentence = (f"file list: left out, since it would be {size} bytes and a setup reads at most 200; players "
                f"update to this version by the whole archive")
    assert size > 200 and dry["file_list"]["left_out"] == sentence and not site.exists()

    assert publish.main(command) == 0
    assert [line for line in capsys.readouterr().out.splitlines() if line.startswith("file list")] == [sentence]
    manifest = json.loads((site / CHANNEL_DIR / "latest.json").read_bytes())
    assert not {"files_url", "files_sha256", "files_size"} & set(manifest)
    assert sorted(p.name for p in (site / CHANNEL_DIR).iterdir()) == [ARCHIVE, "latest.json", "latest.json.sig"]
    checked = check(site, signing)
    assert checked.returncode == 0, checked.stderr
    assert "file list: none; a setup updates to this version by the whole archive" in checked.stdout


def check_over_https(site: Path, mode: str, *args, env=None):
    """publish.py check https://localhost against a server in a network namespace of its own."""
    script = 'ip link set lo up; exec "$@"'
    command = ["unshare", "-n", "bash", "-c", script, "bash", sys.executable, str(HERE / "https_site.py"),
               str(site), mode, "https://localhost", "--build-cache", "/nonexistent/CMakeCache.txt", *map(str, args)]
    return subprocess.run(command, capture_output=True, text=True, cwd=HERE,
                          env={**os.environ, **ISOLATED, **(env or {})})


@pytest.fixture
def localhost_signing(tmp_path, signing):
    key, settings = signing
    return key, dict(settings, SETUP_RELEASE_HOST="localhost")


@pytest.fixture
def localhost_site(tmp_path, localhost_signing):
    site = tmp_path / "site"
    made = release(client_folder(tmp_path), site, localhost_signing)
    assert made.returncode == 0, made.stderr
    moved = site / CHANNEL_DIR / "moved"
    moved.mkdir()
    shutil.copy(site / CHANNEL_DIR / "latest.json", moved / "latest.json")
    return site


@pytest.mark.parametrize("mode, args, env, status, expected", [
    ("plain", ["--ca-file", FIXTURES / "dev-roots.pem"], {}, 0, "accepted: the setup installs version 2.4.0"),
    # The setup uses no proxy: one in the environment changes nothing.
    ("plain", ["--ca-file", FIXTURES / "dev-roots.pem"], {"https_proxy": "http://127.0.0.1:9",
                                                          "HTTPS_PROXY": "http://127.0.0.1:9"},
     0, "accepted"),
    # The setup follows no redirect and takes no other 2xx than 200.
    ("redirect", ["--ca-file", FIXTURES / "dev-roots.pem"], {}, 1,
     "latest.json: refused: error.setup.network (http 302)"),
    ("partial", ["--ca-file", FIXTURES / "dev-roots.pem"], {}, 1, "error.setup.network (http 203)"),
    # The file list the manifest names is fetched as the archive is, and judged.
    ("plain", ["--ca-file", FIXTURES / "dev-roots.pem"], {}, 0, "2 entries, each as the archive holds it"),
    ("no-list", ["--ca-file", FIXTURES / "dev-roots.pem"], {}, 1, f"{LIST}: refused: error.setup.network (http 404)"),
    ("big", ["--ca-file", FIXTURES / "dev-roots.pem"], {}, 1,
     "latest.json: refused: error.setup.manifest_invalid (size): more than 65536 bytes"),
    # Without --ca-file: the roots the exe is built with (Mozilla's here), never a private CA.
    ("plain", [], {}, 1, "error.setup.network (certificate)"),
    ("none", ["--ca-file", FIXTURES / "dev-roots.pem", "--timeout", "3"], {}, 3, "could not reach https://localhost/"),
])
def test_check_over_https_fetches_as_the_setup_does(localhost_site, localhost_signing, mode, args, env, status,
                                                   expected):
    checked = check_over_https(localhost_site, mode, *args, env={**localhost_signing[1], **env})
    assert checked.returncode == status, checked.stdout + checked.stderr
    assert expected in checked.stdout + checked.stderr
    no_traceback(checked)


# --- signing the exe --------------------------------------------------------------------------

@pytest.fixture(scope="module")
def code_signing(tmp_path_factory):
    """A test code-signing certificate under a root of its own, as the README makes one."""
    folder = tmp_path_factory.mktemp("codesign")
    ca_key, ca, key, cert = (folder / n for n in ("ca.key", "ca.pem", "sign.key", "sign.pem"))
    openssl = ["openssl", "req", "-new", "-nodes", "-newkey", "rsa:2048", "-days", "2", "-sha256"]
    subprocess.run([*openssl, "-x509", "-keyout", ca_key, "-out", ca, "-subj", "/CN=Test Code Signing Root",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   check=True, capture_output=True)
    extensions = folder / "ext.cnf"
    extensions.write_text("keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    subprocess.run([*openssl, "-keyout", key, "-out", folder / "sign.csr", "-subj", "/CN=Test Publisher"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", folder / "sign.csr", "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-sha256", "-extfile", extensions, "-out", cert],
                   check=True, capture_output=True)
    return ca, key, cert


@pytest.fixture(scope="module")
def small_exe(tmp_path_factory) -> Path:
    """A small Windows program to sign, made by the cross compiler the project builds with."""
    folder = tmp_path_factory.mktemp("exe")
    (folder / "main.c").write_text("int main(void) { return 0; }\n")
    subprocess.run(["x86_64-w64-mingw32-gcc", "-s", "-o", folder / "program.exe", folder / "main.c"], check=True)
    (folder / "program.exe").chmod(0o755)
    return folder / "program.exe"


def test_sign_makes_an_authenticode_signature_that_verifies(tmp_path, code_signing):
    exe = REPO / "build" / "windows" / "src" / "OrvaneKellSetup.exe"
    if not exe.exists():
        pytest.fail(f"{exe} missing: build the windows preset first")
    ca, key, cert = code_signing
    signed = tmp_path / "OrvaneKellSetup.exe"
    made = run_publish("sign", exe, "--cert", cert, "--cert-key", key, "--out", signed)
    assert made.returncode == 0, made.stderr
    assert "warning: no --timestamp" in made.stderr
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


def test_sign_never_destroys_the_input_or_an_earlier_output(tmp_path, code_signing, small_exe):
    ca, key, cert = code_signing
    exe = tmp_path / "program.exe"
    shutil.copy2(small_exe, exe)
    out = tmp_path / "signed.exe"

    made = run_publish("sign", exe, "--cert", cert, "--cert-key", key, "--out", out)
    assert made.returncode == 0, made.stderr
    assert stat.S_IMODE(out.stat().st_mode) == 0o755, "the run bit is kept"
    good = out.read_bytes()

    # A failed signing (a key that is not the certificate's) leaves the earlier output whole.
    wrong_key = tmp_path / "wrong.key"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-out", wrong_key], check=True, capture_output=True)
    failed = run_publish("sign", exe, "--cert", cert, "--cert-key", wrong_key, "--out", out)
    assert failed.returncode == 1 and "osslsigncode could not sign it" in failed.stderr
    assert f"{out} is unchanged" in failed.stderr
    no_traceback(failed)
    assert out.read_bytes() == good
    assert sorted(p.name for p in tmp_path.iterdir()) == ["program.exe", "signed.exe", "wrong.key"]

    # The input as the output: refused before anything is touched.
    before = exe.read_bytes()
    for same in (exe, tmp_path / "." / "program.exe"):
        refused = run_publish("sign", exe, "--cert", cert, "--cert-key", key, "--out", same)
        assert refused.returncode == 1 and "the exe itself" in refused.stderr
        assert exe.read_bytes() == before


# --- the build ---------------------------------------------------------------------------------

def test_the_build_says_which_host_and_key_the_exe_trusts(tmp_path):
    configured = subprocess.run(["cmake", "--preset", "publisher", "-B", tmp_path / "build",
                                 "-DSETUP_SIGNING_KEY_ID=test-2027-7", "-DSETUP_RELEASE_HOST=releases.example.net"],
                                cwd=REPO, capture_output=True, text=True)
    assert configured.returncode == 0, configured.stderr
    assert ("OrvaneKellSetup.exe trusts releases from releases.example.net signed with key id test-2027-7"
            in configured.stdout)


# --- the rehearsal's web server -----------------------------------------------------------------

@pytest.mark.parametrize("stop", ["TERM", "INT", "HUP"])
def test_serve_site_stops_nginx_when_stopped_in_the_background(tmp_path, stop):
    site, work = tmp_path / "site", tmp_path / "work"
    site.mkdir()
    work.mkdir()
    script = f"""ip link set lo up
        {sys.executable} {REPO / 'tools' / 'serve_site.py'} {site} --work {work} >/dev/null &
        server=$!
        for i in $(seq 100); do [ -s {work}/nginx.pid ] && break; sleep 0.1; done
        nginx=$(cat {work}/nginx.pid)
        kill -{stop} $server
        wait $server; echo "serve_site ended with $?"
        sleep 0.5
        if kill -0 $nginx 2>/dev/null; then echo "nginx $nginx still runs"; kill -KILL $nginx; else echo "nginx ended"; fi
    """
    ran = subprocess.run(["unshare", "-n", "bash", "-c", script], capture_output=True, text=True, timeout=60)
    assert "serve_site ended with 0" in ran.stdout, ran.stdout + ran.stderr
    assert "nginx ended" in ran.stdout, ran.stdout + ran.stderr


def test_release_without_a_file_list_when_asked(tmp_path, signing):
    made = release(client_folder(tmp_path), tmp_path / "site", signing, "2.4.0", "--no-file-list")
    assert made.returncode == 0, made.stderr
    assert "file list: none; a setup updates to this version by the whole archive" in made.stdout
    manifest = json.loads((tmp_path / "site" / CHANNEL_DIR / "latest.json").read_bytes())
    assert not {"files_url", "files_sha256", "files_size"} & set(manifest)
    assert not (tmp_path / "site" / CHANNEL_DIR / LIST).exists()
