import base64
import hashlib
import json
import subprocess
import sys
import urllib.parse
import zipfile
from pathlib import Path

import pytest
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization

import make_release
import release_host
import sign_release
from host_testing import FIXTURES, TOOLS, connect

DEV_KEY = FIXTURES / "test-only-dev-signing-key.pem"


def fixture_cert(name: str) -> x509.Certificate:
    return x509.load_pem_x509_certificate((FIXTURES / name).read_bytes())


# ---------------------------------------------------------------- fixtures


def test_fixtures_are_exactly_what_the_generator_writes(tmp_path):
    command = [sys.executable, str(TOOLS / "make_test_fixtures.py"), "--out", str(tmp_path)]
    subprocess.run(command, check=True, capture_output=True)
    generated = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    committed = {name: (FIXTURES / name).read_bytes() for name in generated}
    assert generated == committed


def openssl_verify(cert: str, cafile: str, *checks: str) -> subprocess.CompletedProcess:
    command = ["openssl", "verify", "-CAfile", str(FIXTURES / cafile), "-purpose", "sslserver", *checks]
    return subprocess.run(command + [str(FIXTURES / cert)], capture_output=True, text=True)


@pytest.mark.parametrize(
    "cert, cafile, checks, error",
    [
        ("localhost.pem", "dev-roots.pem", ["-verify_hostname", "localhost"], None),
        ("localhost.pem", "dev-roots.pem", ["-verify_ip", "127.0.0.1"], None),
        ("localhost.pem", "dev-roots.pem", ["-verify_ip", "::1"], None),
        ("localhost.pem", "rogue-root-ca.pem", ["-verify_hostname", "localhost"], "error 20 "),
        ("rogue-localhost.pem", "dev-roots.pem", ["-verify_hostname", "localhost"], "error 20 "),
        ("rogue-localhost.pem", "rogue-root-ca.pem", ["-verify_hostname", "localhost"], None),
        ("other-host.pem", "dev-roots.pem", ["-verify_hostname", "localhost"], "error 62 "),
        ("other-host.pem", "dev-roots.pem", ["-verify_ip", "127.0.0.1"], "error 64 "),
        ("other-host.pem", "dev-roots.pem", ["-verify_hostname", "other.invalid"], None),
        ("expired-localhost.pem", "dev-roots.pem", ["-verify_hostname", "localhost"], "error 10 "),
        # 2020-07-01: inside its validity, when nothing else is wrong with it.
        ("expired-localhost.pem", "dev-roots.pem", ["-verify_hostname", "localhost", "-attime", "1593561600"], None),
    ],
)
def test_certificates_verify_by_openssl_as_intended(cert, cafile, checks, error):
    result = openssl_verify(cert, cafile, *checks)
    if error is None:
        assert result.returncode == 0, result.stdout + result.stderr
    else:
        assert result.returncode != 0 and error in result.stdout + result.stderr


def test_server_certificates_carry_what_schannel_requires():
    for name in ("localhost.pem", "rogue-localhost.pem", "other-host.pem", "expired-localhost.pem"):
        cert = fixture_cert(name)
        assert cert.public_key().key_size == 2048
        assert cert.signature_hash_algorithm.name == "sha256"
        assert not cert.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
        usage = cert.extensions.get_extension_for_class(x509.KeyUsage).value
        assert usage.digital_signature and usage.key_encipherment
        assert x509.ExtendedKeyUsageOID.SERVER_AUTH in cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value


def test_dev_roots_hold_only_the_development_ca():
    text = (FIXTURES / "dev-roots.pem").read_text()
    end = "-----END CERTIFICATE-----"
    roots = [x509.load_pem_x509_certificate((block + end).encode()) for block in text.split(end)[:-1]]
    assert text.rstrip().endswith(end)
    assert [r.subject for r in roots] == [fixture_cert("localhost.pem").issuer]
    assert fixture_cert("rogue-root-ca.pem").subject not in [r.subject for r in roots]
    assert roots[0].not_valid_after.year == 2099


@pytest.mark.parametrize(
    "cert, key",
    [
        ("dev-roots.pem", "test-only-dev-root-ca.key.pem"),
        ("rogue-root-ca.pem", "test-only-rogue-root-ca.key.pem"),
        ("localhost.pem", "test-only-localhost.key.pem"),
        ("rogue-localhost.pem", "test-only-rogue-localhost.key.pem"),
        ("other-host.pem", "test-only-other-host.key.pem"),
        ("expired-localhost.pem", "test-only-expired-localhost.key.pem"),
    ],
)
def test_each_key_belongs_to_its_certificate(cert, key):
    private = serialization.load_pem_private_key((FIXTURES / key).read_bytes(), None)
    assert private.public_key().public_numbers() == fixture_cert(cert).public_key().public_numbers()


def test_public_signing_key_file_is_the_build_setting_value():
    text = (FIXTURES / "dev-signing-key.pub.b64").read_bytes()
    assert len(text) == 44
    raw = base64.b64decode(text, validate=True)
    private = sign_release.load_signing_key(DEV_KEY)
    assert raw == private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


# ---------------------------------------------------------------- signing

MANIFEST = b'{\n  "schema_version": 1,\n  "version": "2.4.0",\n  "archive_url": "a.zip"\n}\n'


def decode_signature(document: bytes) -> tuple[str, bytes]:
    parsed = json.loads(document)
    assert set(parsed) == {"key_id", "signature"}
    text = parsed["signature"]
    raw = base64.b64decode(text, validate=True)
    # Standard alphabet with padding: re-encoding gives the same text.
    assert base64.b64encode(raw).decode() == text and len(text) == 88
    return parsed["key_id"], raw


def test_signature_covers_exactly_the_manifest_bytes():
    document = sign_release.signature_document(MANIFEST, sign_release.load_signing_key(DEV_KEY))
    key_id, signature = decode_signature(document)
    assert key_id == "zr-platform-2026-1" and len(signature) == 64
    public = sign_release.load_public_key_b64()
    public.verify(signature, MANIFEST)
    altered = [
        b"X" + MANIFEST[1:],
        MANIFEST[:30] + bytes([MANIFEST[30] ^ 1]) + MANIFEST[31:],
        MANIFEST[:-1] + b" ",
        MANIFEST + b" ",
        MANIFEST.replace(b"\n", b"\r\n"),
        MANIFEST.rstrip(b"\n"),
    ]
    for manifest in altered:
        with pytest.raises(InvalidSignature):
            public.verify(signature, manifest)


def test_sign_release_command_line(tmp_path):
    manifest = tmp_path / "latest.json"
    manifest.write_bytes(MANIFEST)
    script = str(TOOLS / "sign_release.py")
    subprocess.run([sys.executable, script, str(manifest), "--key", str(DEV_KEY)], check=True, capture_output=True)
    key_id, signature = decode_signature((tmp_path / "latest.json.sig").read_bytes())
    assert key_id == "zr-platform-2026-1"
    sign_release.load_public_key_b64().verify(signature, MANIFEST)

    other = tmp_path / "elsewhere.sig"
    command = [sys.executable, script, str(manifest), "--key", str(DEV_KEY), "--key-id", "other-1", "--output", str(other)]
    subprocess.run(command, check=True, capture_output=True)
    assert decode_signature(other.read_bytes())[0] == "other-1"

    # An RSA key must not produce something that looks like a signature document.
    rsa_key = FIXTURES / "test-only-localhost.key.pem"
    command = [sys.executable, script, str(manifest), "--key", str(rsa_key), "--output", str(tmp_path / "x.sig")]
    refused = subprocess.run(command, capture_output=True, text=True)
    assert refused.returncode != 0 and "not an Ed25519 private key" in refused.stderr
    assert not (tmp_path / "x.sig").exists()


# ---------------------------------------------------------------- releases


@pytest.fixture
def archive(tmp_path) -> Path:
    path = tmp_path / "input.zip"
    path.write_bytes(bytes(range(256)) * 1200 + b"end")
    return path


def test_release_folder_layout_and_manifest(tmp_path, archive):
    out = tmp_path / "site"
    release = make_release.write_release(out, archive, "2.4.0", DEV_KEY)
    folder = out / "patches" / "platform" / "win-x64"
    assert release.manifest_path == folder / "latest.json"
    assert release.signature_path == folder / "latest.json.sig"
    assert (folder / "OrvaneKell-2.4.0-win-x64.zip").read_bytes() == archive.read_bytes()
    manifest_bytes = release.manifest_path.read_bytes()
    assert json.loads(manifest_bytes) == {
        "schema_version": 1,
        "version": "2.4.0",
        "archive_url": "OrvaneKell-2.4.0-win-x64.zip",
        "archive_sha256": hashlib.sha256(archive.read_bytes()).hexdigest(),
        "archive_size": 256 * 1200 + 3,
    }
    _, signature = decode_signature(release.signature_path.read_bytes())
    sign_release.load_public_key_b64().verify(signature, manifest_bytes)


def test_release_options_shape_refused_releases_too(tmp_path, archive):
    out = tmp_path / "site"
    release = make_release.write_release(
        out,
        archive,
        "2.5.0",
        sign_release.load_signing_key(DEV_KEY),
        channel="feeds/beta",
        archive_name="builds/2.5.0.zip",
        extra={"archive_size": 0, "notes": "x"},
    )
    manifest = json.loads(release.manifest_path.read_bytes())
    assert release.manifest_path == out / "feeds" / "beta" / "latest.json"
    assert (out / "feeds" / "beta" / "builds" / "2.5.0.zip").exists()
    assert manifest["archive_url"] == "builds/2.5.0.zip"
    assert (manifest["archive_size"], manifest["notes"]) == (0, "x")
    assert list(manifest)[:5] == ["schema_version", "version", "archive_url", "archive_sha256", "archive_size"]

    absolute = make_release.write_release(
        out, archive, "2.5.0", DEV_KEY, archive_url="https://localhost/b.zip", copy_archive=False
    )
    assert json.loads(absolute.manifest_path.read_bytes())["archive_url"] == "https://localhost/b.zip"
    assert absolute.archive_path is None

    for bad in ("../escape.zip", "/abs.zip"):
        with pytest.raises(ValueError):
            make_release.write_release(out, archive, "2.5.0", DEV_KEY, archive_name=bad)


def test_release_names_a_file_list_only_when_asked(tmp_path):
    archive = tmp_path / "input.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr("Orvane Kell.exe", b"MZ" * 100)
        out.writestr("data/", b"")
    out = tmp_path / "site"
    folder = out / "feeds" / "beta"
    plain = make_release.write_release(out, archive, "2.4.0", DEV_KEY, channel="feeds/beta")
    assert plain.file_list_path is None and not list(folder.rglob("*.files.json"))

    listed = make_release.write_release(out, archive, "2.4.0", DEV_KEY, channel="feeds/beta",
                                        archive_name="builds/2.4.0.zip", file_list=True)
    assert listed.file_list_path == folder / "builds" / "OrvaneKell-2.4.0-win-x64.files.json"
    document = listed.file_list_path.read_bytes()
    manifest = json.loads(listed.manifest_path.read_bytes())
    assert {k: manifest[k] for k in ("files_url", "files_sha256", "files_size")} == {
        "files_url": "builds/OrvaneKell-2.4.0-win-x64.files.json",
        "files_sha256": hashlib.sha256(document).hexdigest(),
        "files_size": len(document),
    }
    parsed = json.loads(document)
    assert parsed["archive_sha256"] == manifest["archive_sha256"]
    first, folder_entry = parsed["entries"]
    assert (first["name"], first["offset"], folder_entry["name"]) == ("Orvane Kell.exe", 0, "data/")
    assert folder_entry["offset"] == first["span"], "no data descriptor: the next header follows the span"

    # Beside an archive elsewhere, its ".." kept; bytes given are written as they are, and
    # `extra` has the last word over the members.
    damaged = make_release.write_release(out, archive, "2.4.0", DEV_KEY, channel="feeds/beta",
                                         archive_url="../files/client%202.4.0.zip", file_list_bytes=b"{}",
                                         extra={"files_size": 7})
    manifest = json.loads(damaged.manifest_path.read_bytes())
    assert damaged.file_list_path.read_bytes() == b"{}"
    assert manifest["files_url"] == "../files/OrvaneKell-2.4.0-win-x64.files.json"
    assert (manifest["files_sha256"], manifest["files_size"]) == (hashlib.sha256(b"{}").hexdigest(), 7)


def test_make_release_command_line(tmp_path, archive):
    out = tmp_path / "site"
    command = [sys.executable, str(TOOLS / "make_release.py"), "--archive", str(archive), "--version", "3.0.1"]
    subprocess.run(command + ["--out", str(out), "--key", str(DEV_KEY)], check=True, capture_output=True)
    folder = out / "patches" / "platform" / "win-x64"
    manifest_bytes = (folder / "latest.json").read_bytes()
    assert json.loads(manifest_bytes)["version"] == "3.0.1"
    _, signature = decode_signature((folder / "latest.json.sig").read_bytes())
    sign_release.load_public_key_b64().verify(signature, manifest_bytes)


def test_served_release_verifies_and_resumes(tmp_path, archive):
    """The client's road: manifest, signature, archive address, archive in two ranges."""
    out = tmp_path / "site"
    make_release.write_release(out, archive, "2.4.0", DEV_KEY, archive_name="builds/2.4.0.zip")
    with release_host.HostProcess(out, tmp_path) as host:
        conn = connect(host)
        manifest_path = "/patches/platform/win-x64/latest.json"

        def fetch(path, headers=None):
            conn.request("GET", path, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.read()

        status, manifest_bytes = fetch(manifest_path)
        sig_status, sig_bytes = fetch(manifest_path + ".sig")
        assert (status, sig_status) == (200, 200)
        _, signature = decode_signature(sig_bytes)
        sign_release.load_public_key_b64().verify(signature, manifest_bytes)

        manifest = json.loads(manifest_bytes)
        archive_url = urllib.parse.urljoin(host.url(manifest_path), manifest["archive_url"])
        assert archive_url == host.url("/patches/platform/win-x64/builds/2.4.0.zip")
        archive_path = urllib.parse.urlsplit(archive_url).path
        first_status, first = fetch(archive_path, {"Range": "bytes=0-99999"})
        rest_status, rest = fetch(archive_path, {"Range": f"bytes={len(first)}-"})
        assert (first_status, rest_status) == (206, 206)
        assert len(first + rest) == manifest["archive_size"]
        assert hashlib.sha256(first + rest).hexdigest() == manifest["archive_sha256"]
