#!/usr/bin/python3
"""The publisher's command: signing keys, releases made from a folder, their check, the signed exe.

  keygen KEY.pem [--key-id ID]
      A new Ed25519 key pair. The private key goes to KEY.pem, readable by its owner only,
      and is never printed; the public half and the key id are printed as the build
      settings the exe is made with.
  release FOLDER --version V --key KEY.pem --out SITE
      A ZIP of FOLDER made the same way every time, its manifest latest.json and the
      signature latest.json.sig, laid out under SITE as the web server serves them. A
      release the setup would refuse is refused here, before anything lands in SITE.
  check SITE
      SITE is a folder or an https base address: the release is judged by release_check,
      built from the setup's own code, exactly as the setup judges it.
  sign EXE --cert CERT.pem --cert-key KEY.pem [--timestamp URL] [--out SIGNED.exe]
      Authenticode (SHA-256) with osslsigncode, optionally with an RFC 3161 time stamp.

The key settings default to the environment variables the build reads: SETUP_SIGNING_KEY,
SETUP_SIGNING_KEY_ID and SETUP_RELEASE_HOST.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
import zipfile
from pathlib import Path, PurePosixPath

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tools"))

import make_release  # noqa: E402
import sign_release  # noqa: E402

CLIENT_EXE = "Orvane Kell.exe"
DEFAULT_CHANNEL = "patches/platform"
MAX_ENTRIES = 20000
MAX_UNPACKED = 4 * 1024**3
MAX_ARCHIVE = 1024**3
# 1980-01-01 00:00, the earliest time a ZIP entry can carry.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
CHECKER_CANDIDATES = (
    REPO / "build" / "publisher" / "tools" / "release_check" / "release_check",
    REPO / "build" / "host" / "tools" / "release_check" / "release_check",
)


class Refused(Exception):
    """A release or a check the setup would not accept: "FILE: refused: why", as release_check
    words its own refusals."""

    def __init__(self, what, why: str | None = None):
        super().__init__(str(what) if why is None else f"{what}: refused: {why}")


# --- keys ---------------------------------------------------------------------------------

def public_key_b64(private_key) -> str:
    from cryptography.hazmat.primitives import serialization
    raw = private_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode("ascii")


def keygen(key_path: Path, key_id: str | None) -> tuple[str, str]:
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519

    key = ed25519.Ed25519PrivateKey.generate()
    public = public_key_b64(key)
    if key_id is None:
        key_id = "okell-" + hashlib.sha256(base64.b64decode(public)).hexdigest()[:16]
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    # Created owner-only and exclusively: an existing key is never overwritten, and the
    # bytes are never readable by anyone else, not even for a moment.
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(pem)
    os.chmod(key_path, 0o600)
    return public, key_id


def check_private_key_file(key_path: Path) -> None:
    mode = key_path.stat().st_mode
    if mode & (stat.S_IRWXG | stat.S_IRWXO):
        raise Refused(key_path, f"the private key is readable by others (mode {stat.S_IMODE(mode):o}); chmod 600 it")


# --- the release check ----------------------------------------------------------------------

def find_checker(explicit: Path | None) -> Path:
    for candidate in [explicit, os.environ.get("SETUP_RELEASE_CHECK"), *CHECKER_CANDIDATES]:
        if candidate and Path(candidate).is_file():
            return Path(candidate)
    raise SystemExit("release_check is not built: cmake --preset publisher && "
                     "cmake --build --preset publisher")


def run_checker(checker: Path, site: Path, host: str, key: str, key_id: str, feed: str | None,
                manifest_only: bool = False) -> str:
    command = [str(checker), "--site", str(site), "--release-host", host, "--key", key, "--key-id", key_id]
    if feed:
        command += ["--feed", feed]
    if manifest_only:
        command.append("--manifest-only")
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise Refused(result.stderr.strip() or f"release_check ended with {result.returncode}")
    return result.stdout


def feed_for(host: str, channel: str) -> str | None:
    """The --feed address of a channel; nothing for the built-in one."""
    if channel.strip("/") == DEFAULT_CHANNEL:
        return None
    return f"https://{host}/{channel.strip('/')}"


def channel_folder(channel: str) -> PurePosixPath:
    path = make_release.checked_relative(channel.strip("/"), "channel")
    if path.parts[0] != "patches":
        raise Refused(f"channel {channel!r}", "the setup reads channels under patches/ only")
    return path / "win-x64"


def fetch(url: str, target: Path, context: ssl.SSLContext) -> None:
    target.parent.mkdir(parents=True, exist_ok=True)
    request = urllib.request.Request(url, headers={"User-Agent": "OrvaneKell-publish-check"})
    try:
        with urllib.request.urlopen(request, context=context, timeout=60) as answer, target.open("wb") as out:
            shutil.copyfileobj(answer, out, 1 << 20)
    except OSError as error:  # urllib's HTTPError and URLError are OSErrors
        raise Refused(url, str(error)) from None


def check_address(base: str, key: str, key_id: str, channel: str, checker: Path, ca_file: Path | None) -> str:
    """Fetches the manifest, its signature and then the archive the manifest names into a
    folder laid out like the server, and judges that folder."""
    parts = urllib.parse.urlsplit(base)
    if parts.scheme != "https" or not parts.hostname or parts.port not in (None, 443) or parts.path.strip("/"):
        raise Refused(base, "give the site's https base address, e.g. https://releases.example.com")
    host = parts.hostname
    folder = channel_folder(channel)
    context = ssl.create_default_context(cafile=str(ca_file) if ca_file else None)
    with tempfile.TemporaryDirectory(prefix="okell-check-") as temp:
        site = Path(temp)
        for name in ("latest.json", "latest.json.sig"):
            fetch(f"https://{host}/{folder}/{name}", site / folder / name, context)
        feed = feed_for(host, channel)
        first = run_checker(checker, site, host, key, key_id, feed, manifest_only=True)
        archive_url = next(line.split(": ", 1)[1] for line in first.splitlines() if line.startswith("archive_url: "))
        archive_path = urllib.parse.unquote(urllib.parse.urlsplit(archive_url).path).lstrip("/")
        fetch(archive_url, site / make_release.checked_relative(archive_path, "archive address"), context)
        return run_checker(checker, site, host, key, key_id, feed)


# --- the release archive ----------------------------------------------------------------------

def collect_files(folder: Path) -> list[tuple[str, Path | None]]:
    """(entry name, file) for every file and empty folder under FOLDER, sorted by name."""
    entries: list[tuple[str, Path | None]] = []
    for directory, subdirectories, files in os.walk(folder, followlinks=False):
        base = Path(directory)
        for name in subdirectories + files:
            path = base / name
            relative = path.relative_to(folder).as_posix()
            try:
                relative.encode("utf-8")
            except UnicodeEncodeError:
                raise Refused(path, "the name is not valid UTF-8") from None
            if path.is_symlink():
                raise Refused(path, "a symbolic link; the setup installs files and folders only")
            if path.is_dir():
                if not any(path.iterdir()):
                    entries.append((relative + "/", None))
            elif path.is_file():
                entries.append((relative, path))
            else:
                raise Refused(path, "neither a file nor a folder")
    entries.sort(key=lambda item: item[0].encode("utf-8"))
    return entries


def check_folder(folder: Path, entries: list[tuple[str, Path | None]]) -> None:
    """What Python can tell before the archive is made; release_check judges the rest."""
    if not (folder / CLIENT_EXE).is_file() or (folder / CLIENT_EXE).is_symlink():
        raise Refused(folder / CLIENT_EXE, "missing; the setup installs a release only with the client executable "
                      "at the top of the folder")
    if len(entries) > MAX_ENTRIES:
        raise Refused(folder, f"{len(entries)} entries; the setup extracts at most {MAX_ENTRIES}")
    unpacked = sum(path.stat().st_size for _, path in entries if path is not None)
    if unpacked > MAX_UNPACKED:
        raise Refused(folder, f"{unpacked} bytes unpacked; the setup extracts at most {MAX_UNPACKED}")


def write_archive(entries: list[tuple[str, Path | None]], archive: Path) -> None:
    """The same entries give the same bytes: names sorted, one fixed time, attributes and
    the system they were made on fixed (MS-DOS, so no Unix mode travels), deflate level 9."""
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.create_system = 0
            info.compress_type = zipfile.ZIP_DEFLATED if path is not None else zipfile.ZIP_STORED
            # FILE_ATTRIBUTE_DIRECTORY for folders, nothing for files.
            info.external_attr = 0x10 if path is None else 0
            if path is None:
                out.writestr(info, b"")
                continue
            info.file_size = path.stat().st_size
            with path.open("rb") as source, out.open(info, "w") as target:
                shutil.copyfileobj(source, target, 1 << 20)


def archive_site_path(channel_dir: PurePosixPath, archive_url: str, host: str) -> PurePosixPath:
    """Where under SITE the archive goes for the address the manifest names: the path of
    that address on the release host. An address elsewhere keeps the default place; the
    setup's address policy, applied by release_check, refuses it anyway."""
    manifest_url = f"https://{host}/{channel_dir}/latest.json"
    resolved = urllib.parse.urlsplit(urllib.parse.urljoin(manifest_url, archive_url))
    if (resolved.scheme != "https" or resolved.hostname != host or resolved.port not in (None, 443)
            or not resolved.path.strip("/")):
        return channel_dir / PurePosixPath(archive_url).name
    return make_release.checked_relative(urllib.parse.unquote(resolved.path).lstrip("/"), "archive address")


def make_release_site(folder: Path, version: str, key_path: Path, key_id: str, out: Path, host: str,
                      channel: str, checker: Path, archive_url: str | None = None) -> tuple[Path, str]:
    if not folder.is_dir():
        raise Refused(folder, "not a folder")
    check_private_key_file(key_path)
    key = sign_release.load_signing_key(key_path)
    if subprocess.run([str(checker), "--check-version", version], capture_output=True).returncode != 0:
        raise Refused(f"version {version!r}", "the setup cannot read it; use major.minor.patch with an optional "
                      "-pre.release part, e.g. 2.4.0 or 2.4.0-rc.1")
    entries = collect_files(folder)
    check_folder(folder, entries)
    channel_dir = channel_folder(channel)
    archive_name = make_release.default_archive_name(version)
    archive_url = archive_url or archive_name
    archive_path = archive_site_path(channel_dir, archive_url, host)

    # Made and judged in a folder of its own; only a release that passes reaches SITE.
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=".release-", dir=out) as temp:
        staged = Path(temp)
        archive = staged / archive_path
        archive.parent.mkdir(parents=True, exist_ok=True)
        write_archive(entries, archive)
        if archive.stat().st_size > MAX_ARCHIVE:
            raise Refused(archive_name, f"{archive.stat().st_size} bytes; the setup downloads at most {MAX_ARCHIVE}")
        make_release.write_release(staged, archive, version, key, key_id=key_id, channel=str(channel_dir),
                                   archive_url=archive_url, copy_archive=False)
        try:
            report = run_checker(checker, staged, host, public_key_b64(key), key_id, feed_for(host, channel))
        except Refused as refusal:
            raise Refused(str(refusal).replace(str(archive), f"{archive_name} (made from {folder})")) from None
        # The archive first, then the signature and the manifest, so a player fetching
        # meanwhile meets either the old pair or the new one with its archive in place.
        for path in (archive_path, channel_dir / "latest.json.sig", channel_dir / "latest.json"):
            (out / path).parent.mkdir(parents=True, exist_ok=True)
            os.replace(staged / path, out / path)
    return out / channel_dir, report


# --- Authenticode -------------------------------------------------------------------------------

def sign_exe(exe: Path, out: Path, cert: Path | None, cert_key: Path | None, pkcs12: Path | None,
             password_file: Path | None, timestamp: str | None) -> None:
    command = ["osslsigncode", "sign", "-h", "sha256", "-n", "Orvane Kell Setup",
               "-i", "https://www.orvanekell.com"]
    if pkcs12 is not None:
        command += ["-pkcs12", str(pkcs12)]
    elif cert is not None and cert_key is not None:
        command += ["-certs", str(cert), "-key", str(cert_key)]
    else:
        raise SystemExit("sign: give --cert and --cert-key, or --pkcs12")
    if password_file is not None:
        command += ["-readpass", str(password_file)]
    if timestamp:
        command += ["-ts", timestamp]
    command += ["-in", str(exe), "-out", str(out)]
    if out.exists():
        out.unlink()
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise Refused(exe, f"osslsigncode sign failed: {(result.stderr or result.stdout).strip()}")


# --- command line -------------------------------------------------------------------------------

def setting(value: str | None, name: str) -> str:
    value = value or os.environ.get(name)
    if not value:
        raise SystemExit(f"give --{name.removeprefix('SETUP_').lower().replace('_', '-')} or set {name}")
    return value


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)

    p = commands.add_parser("keygen", help="make a new signing key pair")
    p.add_argument("key", type=Path, help="where the private key goes (PEM, owner-only)")
    p.add_argument("--key-id", help="default: okell- and 16 hexadecimal digits of the public key's hash")

    def key_settings(p, private: bool):
        if private:
            p.add_argument("--key", type=Path, required=True, help="the Ed25519 private key (PEM)")
        else:
            p.add_argument("--signing-key", help="public key, base64 (default $SETUP_SIGNING_KEY)")
        p.add_argument("--signing-key-id", help="key id (default $SETUP_SIGNING_KEY_ID)")
        p.add_argument("--release-host", help="the exe's release host (default $SETUP_RELEASE_HOST)")
        p.add_argument("--channel", default=DEFAULT_CHANNEL, help=f"default {DEFAULT_CHANNEL}")
        p.add_argument("--checker", type=Path, help="release_check to use (default: the built one)")

    p = commands.add_parser("release", help="make a signed release from a folder")
    p.add_argument("folder", type=Path)
    p.add_argument("--version", required=True)
    p.add_argument("--out", type=Path, required=True, help="the site folder")
    p.add_argument("--archive-url", help="the archive's address in the manifest (default: its name, "
                                         "beside the manifest); on the release host only")
    key_settings(p, private=True)

    p = commands.add_parser("check", help="judge a published release as the setup does")
    p.add_argument("site", help="the site folder, or its https base address")
    p.add_argument("--ca-file", type=Path, help="for an https address: roots to trust (default: the system's)")
    key_settings(p, private=False)

    p = commands.add_parser("sign", help="sign the exe (Authenticode, SHA-256)")
    p.add_argument("exe", type=Path)
    p.add_argument("--out", type=Path, help="default: EXE with -signed before .exe")
    p.add_argument("--cert", type=Path, help="certificate chain, PEM")
    p.add_argument("--cert-key", type=Path, help="its private key, PEM")
    p.add_argument("--pkcs12", type=Path, help="certificate and key in one PKCS#12 file instead")
    p.add_argument("--password-file", type=Path, help="file holding the key's password")
    p.add_argument("--timestamp", help="RFC 3161 time-stamp server address")

    args = parser.parse_args(argv)
    try:
        if args.command == "keygen":
            public, key_id = keygen(args.key, args.key_id)
            print(f"private key written to {args.key}, readable by you only: never publish it, and keep a "
                  f"copy offline", file=sys.stderr)
            # The settings alone go to standard output, so they can be saved as a file of
            # shell assignments and read back by the build and by this command.
            print(f"SETUP_SIGNING_KEY={public}")
            print(f"SETUP_SIGNING_KEY_ID={key_id}")
        elif args.command == "release":
            key_id = setting(args.signing_key_id, "SETUP_SIGNING_KEY_ID")
            host = setting(args.release_host, "SETUP_RELEASE_HOST")
            target, report = make_release_site(args.folder, args.version, args.key, key_id, args.out, host,
                                               args.channel, find_checker(args.checker), args.archive_url)
            print(report, end="")
            print(f"written: {target}")
        elif args.command == "check":
            key = setting(args.signing_key, "SETUP_SIGNING_KEY")
            key_id = setting(args.signing_key_id, "SETUP_SIGNING_KEY_ID")
            checker = find_checker(args.checker)
            if args.site.startswith("https://") or args.site.startswith("http://"):
                report = check_address(args.site, key, key_id, args.channel, checker, args.ca_file)
            else:
                host = setting(args.release_host, "SETUP_RELEASE_HOST")
                report = run_checker(checker, Path(args.site), host, key, key_id, feed_for(host, args.channel))
            print(report, end="")
        elif args.command == "sign":
            out = args.out or args.exe.with_name(args.exe.stem + "-signed" + args.exe.suffix)
            sign_exe(args.exe, out, args.cert, args.cert_key, args.pkcs12, args.password_file, args.timestamp)
            print(f"signed: {out}")
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
