#!/usr/bin/python3
"""The publisher's command: signing keys, releases made from a folder, their check, the signed exe.

  keygen KEY.pem --out publisher.env [--key-id ID] [--release-host HOST]
      A new Ed25519 key pair. The private key goes to KEY.pem, readable by its owner only,
      and is never printed; the public half and the key id go to the settings file the
      exe is built with. Neither file is ever replaced.
  pubkey KEY.pem [--key-id ID] [--release-host HOST]
      Prints the settings of an existing key again.
  release FOLDER --version V --key KEY.pem --out SITE [--dry-run] [--force]
      A ZIP of FOLDER made the same way every time, its file list (beside it, for updates
      that fetch only the files that changed), its manifest latest.json and the signature
      latest.json.sig, laid out under SITE as the web server serves them. A release the
      setup would refuse is refused here, before anything lands in SITE.
  check SITE
      SITE is a folder or an https base address: the release is judged by release_check,
      built from the setup's own code, exactly as the setup judges it.
  sign EXE --cert CERT.pem --cert-key KEY.pem [--timestamp URL] [--out SIGNED.exe]
      Authenticode (SHA-256) with osslsigncode, optionally with an RFC 3161 time stamp.

What the exe trusts (its release host, key and key id) is read from the options, else the
environment (SETUP_RELEASE_HOST, SETUP_SIGNING_KEY, SETUP_SIGNING_KEY_ID), else the
settings file (--settings, default ./publisher.env), else the windows preset's build cache
(build/windows/CMakeCache.txt); every verdict says which it used.

Exit status: 0 done or accepted, 1 refused (a sentence on standard error says what is
wrong and what to do), 2 a usage error, 3 a server that could not be reached (no verdict).
"""

from __future__ import annotations

import argparse
import base64
import glob
import hashlib
import http.client
import json
import os
import re
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile
from dataclasses import dataclass, field
from pathlib import Path, PurePosixPath

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tools"))

import file_list  # noqa: E402
import make_release  # noqa: E402

EXIT_REFUSED, EXIT_USAGE, EXIT_UNREACHABLE = 1, 2, 3
CLIENT_EXE = "Orvane Kell.exe"
DEFAULT_CHANNEL = "patches/platform"
MAX_ENTRIES = 20000
MAX_UNPACKED = 4 * 1024**3
MAX_ARCHIVE = 1024**3
MANIFEST_CAP, SIGNATURE_CAP = 65536, 4096
# 1980-01-01 00:00, the earliest time a ZIP entry can carry.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
CHECKER_CANDIDATES = (
    REPO / "build" / "publisher" / "tools" / "release_check" / "release_check",
    REPO / "build" / "host" / "tools" / "release_check" / "release_check",
)
BUILD_CACHE = REPO / "build" / "windows" / "CMakeCache.txt"
SETTINGS_FILE = Path("publisher.env")
PRODUCTION_ROOTS = "/usr/share/ca-certificates/mozilla/*.crt"
SETTING_NAMES = ("SETUP_SIGNING_KEY", "SETUP_SIGNING_KEY_ID", "SETUP_RELEASE_HOST")
KEY_ID_PATTERN = re.compile(r"[A-Za-z0-9._-]{1,64}")


class Refused(Exception):
    """One or more problems, each "WHAT: refused: WHY", as release_check words its own."""

    def __init__(self, what, why: str | None = None, problems: list[str] | None = None, facts=None):
        self.problems = problems or [str(what) if why is None else f"{what}: refused: {why}"]
        self.facts = facts or {}
        self.note: str | None = None
        super().__init__("\n".join(self.problems))


class Usage(Exception):
    """The command line asks for something impossible: exit 2, as argparse's own errors."""


class Unreachable(Exception):
    """A server that did not answer: no verdict either way."""


def say(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


# --- what the exe trusts ------------------------------------------------------------------

@dataclass
class Trusted:
    """The settings an exe is built with, each with where it was read."""
    values: dict[str, str] = field(default_factory=dict)
    sources: dict[str, str] = field(default_factory=dict)
    # Every source's key, for telling which key a foreign signature was made with.
    known_keys: dict[str, str] = field(default_factory=dict)
    cache: dict[str, str] = field(default_factory=dict)

    def get(self, name: str) -> str:
        value = self.values.get(name)
        if not value:
            option = "--" + name.removeprefix("SETUP_").lower().replace("_", "-")
            raise Usage(f"no {name} to judge with: give {option}, set {name}, or write the settings "
                        f"with `publish.py keygen KEY --out {SETTINGS_FILE}` (or pubkey)")
        return value

    def source(self, name: str) -> str:
        return self.sources.get(name, "nowhere")

    def summary(self) -> str:
        key_from = {self.source(n) for n in ("SETUP_SIGNING_KEY", "SETUP_SIGNING_KEY_ID") if n in self.values}
        host_from = self.source("SETUP_RELEASE_HOST")
        text = (f"judged against key id {self.values.get('SETUP_SIGNING_KEY_ID')} and host "
                f"{self.values.get('SETUP_RELEASE_HOST')}, from {' and '.join(sorted(key_from))}")
        return text if key_from == {host_from} else text + f" (the host from {host_from})"


def read_settings_file(path: Path) -> dict[str, str]:
    values = {}
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise Refused(path, f"cannot read the settings file ({getattr(error, 'strerror', None) or error})") from None
    for line in lines:
        name, equals, value = line.strip().removeprefix("export ").partition("=")
        if equals and name in SETTING_NAMES:
            values[name] = value.strip().strip("'\"")
    return values


def read_build_cache(path: Path) -> dict[str, str]:
    values = {}
    try:
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    except OSError:
        return values
    for line in lines:
        name, _, value = line.partition("=")
        name = name.split(":", 1)[0]
        if name in (*SETTING_NAMES, "SETUP_TLS_ROOTS"):
            values[name] = value
    return values


def trusted_settings(args) -> Trusted:
    trusted = Trusted()
    options = {"SETUP_SIGNING_KEY": getattr(args, "signing_key", None),
               "SETUP_SIGNING_KEY_ID": getattr(args, "signing_key_id", None),
               "SETUP_RELEASE_HOST": getattr(args, "release_host", None)}
    settings_path = args.settings or (SETTINGS_FILE if SETTINGS_FILE.is_file() else None)
    if args.settings is not None and not args.settings.is_file():
        raise Refused(args.settings, "no such settings file; make one with `publish.py keygen KEY --out FILE` "
                                     "or `publish.py pubkey KEY > FILE`")
    cache_path = args.build_cache or BUILD_CACHE
    trusted.cache = read_build_cache(cache_path)
    layers = [("the command line", {k: v for k, v in options.items() if v}),
              ("the environment", {k: os.environ[k] for k in SETTING_NAMES if os.environ.get(k)}),
              (str(settings_path), read_settings_file(settings_path) if settings_path else {}),
              (f"the build cache {cache_path}", {k: v for k, v in trusted.cache.items() if k in SETTING_NAMES})]
    for source, values in layers:
        for name, value in values.items():
            if name not in trusted.values:
                trusted.values[name], trusted.sources[name] = value, source
        if values.get("SETUP_SIGNING_KEY"):
            trusted.known_keys.setdefault(values["SETUP_SIGNING_KEY"], source)
    return trusted


def warn_if_build_differs(trusted: Trusted, args) -> None:
    """An exe built from the cache refuses what another key signs: say so before it ships."""
    cache_key = trusted.cache.get("SETUP_SIGNING_KEY")
    key = trusted.values.get("SETUP_SIGNING_KEY")
    if cache_key and key and cache_key != key and not trusted.source("SETUP_SIGNING_KEY").startswith("the build"):
        say(f"note: {args.build_cache or BUILD_CACHE} was configured with another key (key id "
            f"{trusted.cache.get('SETUP_SIGNING_KEY_ID')}); an exe built there refuses this release until it is "
            f"configured with the settings from {trusted.source('SETUP_SIGNING_KEY')}")


# --- keys ---------------------------------------------------------------------------------

def public_key_b64(private_key) -> str:
    from cryptography.hazmat.primitives import serialization
    raw = private_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode("ascii")


def default_key_id(public: str) -> str:
    return "okell-" + hashlib.sha256(base64.b64decode(public)).hexdigest()[:16]


def checked_key_id(key_id: str) -> str:
    if not KEY_ID_PATTERN.fullmatch(key_id):
        raise Usage(f"key id {key_id!r}: use 1 to 64 letters, digits, '.', '_' or '-'")
    return key_id


def settings_text(public: str, key_id: str, host: str | None) -> str:
    lines = [f"SETUP_SIGNING_KEY={public}", f"SETUP_SIGNING_KEY_ID={key_id}"]
    if host:
        lines.append(f"SETUP_RELEASE_HOST={host}")
    return "\n".join(lines) + "\n"


def create_exclusive(path: Path, mode: int, what: str, remedy: str) -> int:
    try:
        return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    except FileExistsError:
        raise Refused(path, f"already exists; {what} is never replaced: {remedy}") from None
    except FileNotFoundError:
        raise Refused(path, f"the folder {path.parent} does not exist; make it first "
                            f"(mkdir -m 700 -p {path.parent})") from None


def keygen(key_path: Path, settings_path: Path | None, key_id: str | None, host: str | None) -> tuple[str, str]:
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519

    key = ed25519.Ed25519PrivateKey.generate()
    public = public_key_b64(key)
    key_id = checked_key_id(key_id) if key_id else default_key_id(public)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    if settings_path is not None and settings_path.resolve() == key_path.resolve():
        raise Usage("the key and the settings file must be two files")
    # Both created exclusively: an existing key or settings file is never overwritten, and
    # the key's bytes are never readable by anyone else, not even for a moment.
    settings_fd = None
    if settings_path is not None:
        settings_fd = create_exclusive(settings_path, 0o644, "a settings file",
                                       "print a key's settings with `publish.py pubkey KEY`")
    try:
        key_fd = create_exclusive(key_path, 0o600, "a key", f"choose another name, or print its settings with "
                                                             f"`publish.py pubkey {key_path}`")
    except BaseException:
        if settings_fd is not None:
            os.close(settings_fd)
            settings_path.unlink()
        raise
    with os.fdopen(key_fd, "wb") as out:
        out.write(pem)
    os.chmod(key_path, 0o600)
    if settings_fd is not None:
        with os.fdopen(settings_fd, "w", encoding="ascii") as out:
            out.write(settings_text(public, key_id, host))
    return public, key_id


def load_private_key(key_path: Path, check_mode: bool = True):
    """The Ed25519 private key in KEY.pem, or a refusal that says what is wrong with the file."""
    try:
        mode = key_path.stat().st_mode
        data = key_path.read_bytes()
    except FileNotFoundError:
        raise Refused(key_path, "no such key file; give the private key `publish.py keygen` wrote") from None
    except IsADirectoryError:
        raise Refused(key_path, "a folder, not a key file; give the private key `publish.py keygen` wrote") from None
    except OSError as error:
        raise Refused(key_path, f"cannot read the key ({error.strerror})") from None
    if check_mode and mode & (stat.S_IRWXG | stat.S_IRWXO):
        raise Refused(key_path, f"the private key is readable by others (mode {stat.S_IMODE(mode):o}); "
                                f"chmod 600 it")
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519
    try:
        key = serialization.load_pem_private_key(data, password=None)
    except TypeError:
        raise Refused(key_path, "the key is protected by a password; publish.py reads keys as keygen writes "
                                "them (protect the folder instead)") from None
    except (ValueError, Exception):  # the cryptography library's parse errors vary by version
        raise Refused(key_path, "not a private key in PEM form; give the key `publish.py keygen` wrote") from None
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        raise Refused(key_path, "not an Ed25519 key; the setup checks Ed25519 signatures only "
                                "(make one with `publish.py keygen`)")
    return key


def verifies(public_b64: str, message: bytes, signature_b64: str) -> bool:
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric import ed25519
    try:
        ed25519.Ed25519PublicKey.from_public_bytes(base64.b64decode(public_b64)).verify(
            base64.b64decode(signature_b64), message)
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def explain_signature(manifest: Path, signature: Path, trusted: Trusted, extra_keys: dict[str, str]) -> str | None:
    """Why a signature does not verify: the manifest changed after signing, or another key
    signed it. Key ids tell the second apart when they differ; otherwise every key known
    here (settings sources, the key given) is tried."""
    try:
        document = json.loads(signature.read_bytes())
        key_id, value = document["key_id"], document["signature"]
        message = manifest.read_bytes()
    except (OSError, ValueError, KeyError, TypeError):
        return None
    expected_id = trusted.values.get("SETUP_SIGNING_KEY_ID")
    if key_id != expected_id:
        return (f"signed with key id {key_id}, but the exe trusts key id {expected_id} "
                f"({trusted.source('SETUP_SIGNING_KEY_ID')}): sign with the key the exe is built with")
    for public, source in {**trusted.known_keys, **extra_keys}.items():
        if public != trusted.values.get("SETUP_SIGNING_KEY") and verifies(public, message, value):
            return (f"signed by another key than the exe trusts (the key from {source}) under the same key id "
                    f"{key_id}: sign with the key from {trusted.source('SETUP_SIGNING_KEY')}, or build the exe "
                    f"with this key's settings")
    return (f"the key id matches ({key_id}), so the manifest changed after it was signed (or another key "
            f"signed it under the same id): make the release again with `publish.py release`, and upload "
            f"latest.json with its latest.json.sig")


# --- the release check ----------------------------------------------------------------------

def find_checker(explicit: Path | None) -> Path:
    for candidate in [explicit, os.environ.get("SETUP_RELEASE_CHECK"), *CHECKER_CANDIDATES]:
        if candidate and Path(candidate).is_file():
            return Path(candidate)
    raise Refused("release_check", "not built: cmake --preset publisher && cmake --build --preset publisher")


def run_checker(checker: Path, site: Path, trusted: Trusted, feed: str | None, manifest_only: bool = False,
                key: str | None = None) -> dict:
    """release_check's verdict on a site folder, as its JSON object; a refusal raises."""
    command = [str(checker), "--site", str(site), "--release-host", trusted.get("SETUP_RELEASE_HOST"),
               "--key", key or trusted.get("SETUP_SIGNING_KEY"), "--key-id", trusted.get("SETUP_SIGNING_KEY_ID"),
               "--json"]
    if feed:
        command += ["--feed", feed]
    if manifest_only:
        command.append("--manifest-only")
    result = subprocess.run(command, capture_output=True, text=True)
    try:
        verdict = json.loads(result.stdout)
    except ValueError:
        raise Refused("release_check", f"ended with {result.returncode}: {result.stderr.strip()}") from None
    if verdict["verdict"] != "accepted":
        raise Refused(None, problems=[f"{p['file']}: refused: {p['problem']}" for p in verdict["problems"]],
                      facts=verdict)
    return verdict


def left_out_sentence(size: int) -> str:
    return (f"file list: left out, since it would be {size} bytes and a setup reads at most "
            f"{file_list.MAX_SIZE}; players update to this version by the whole archive")


def report_lines(verdict: dict) -> list[str]:
    manifest, lines = verdict["manifest"], []
    lines.append(f"manifest: {manifest['url']}\n  signed with key id {manifest['key_id']}, version "
                 f"{manifest['version']}, {manifest['archive_size']} bytes, SHA-256 {manifest['archive_sha256']}")
    if "archive" in verdict:
        archive, listed = verdict["archive"], verdict.get("file_list")
        lines.append(f"archive: {archive['url']}\n  {archive['size']} bytes, SHA-256 matches; {archive['files']} "
                     f"files, {archive['unpacked']} bytes unpacked")
        if listed and "left_out" in listed:
            lines.append(listed["left_out"])
        elif listed:
            lines.append(f"file list: {listed['url']}\n  {listed['size']} bytes, SHA-256 matches; {listed['entries']} "
                         f"entries, each as the archive holds it")
        else:
            lines.append("file list: none; a setup updates to this version by the whole archive")
        lines.append(f"accepted: the setup installs version {manifest['version']} from this folder")
    return lines


def with_explained_signature(refusal: Refused, site: Path, channel_dir: PurePosixPath, trusted: Trusted,
                             extra_keys: dict[str, str]) -> Refused:
    if refusal.facts.get("error") != "error.setup.signature_invalid":
        return refusal
    why = explain_signature(site / channel_dir / "latest.json", site / channel_dir / "latest.json.sig", trusted,
                            extra_keys)
    if why:
        refusal.problems[-1] += f"; {why}"
    return refusal


def feed_for(host: str, channel: str) -> str | None:
    """The --feed address of a channel; nothing for the built-in one."""
    if channel.strip("/") == DEFAULT_CHANNEL:
        return None
    return f"https://{host}/{channel.strip('/')}"


CHANNEL_PART = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]*")


def channel_folder(channel: str) -> PurePosixPath:
    """The site folder of a channel: patches/ and names of letters, digits, '.', '_' and '-',
    so the folder and the address the exe is given (--feed) name the same place."""
    path = PurePosixPath(channel.strip("/"))
    parts = channel.strip("/").split("/")
    if parts[0] != "patches" or len(parts) < 2 or not all(CHANNEL_PART.fullmatch(part) for part in parts):
        raise Usage(f"--channel {channel!r}: the setup reads channels under patches/ only, named with letters, "
                    f"digits, '.', '_' and '-', e.g. patches/platform or patches/beta")
    return path / "win-x64"


# --- fetching as the setup does ---------------------------------------------------------------

def trust_context(ca_file: Path | None, trusted: Trusted) -> tuple[ssl.SSLContext, str]:
    """TLS that trusts the roots the exe is built with (its build cache's SETUP_TLS_ROOTS,
    else the production default), or the --ca-file given: never the system's store."""
    if ca_file is not None:
        files, source = [str(ca_file)], f"--ca-file {ca_file}"
    else:
        pattern = trusted.cache.get("SETUP_TLS_ROOTS") or PRODUCTION_ROOTS
        files = sorted(glob.glob(pattern))
        source = f"SETUP_TLS_ROOTS {pattern}" + (" (the build cache)" if trusted.cache.get("SETUP_TLS_ROOTS") else "")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    try:
        pem = "".join(Path(f).read_text(encoding="ascii", errors="replace") for f in files)
        context.load_verify_locations(cadata=pem)
    except (OSError, ssl.SSLError, ValueError):
        raise Refused(source, "no root certificate can be read from it; give a PEM file with --ca-file") from None
    return context, source


def fetch(url: str, target: Path, context: ssl.SSLContext, cap: int, timeout: float) -> None:
    """One GET as the setup makes it: no proxy, no redirect, only a 200 answer, at most
    `cap` bytes (more is refused, as the setup refuses it)."""
    parts = urllib.parse.urlsplit(url)
    target.parent.mkdir(parents=True, exist_ok=True)
    connection = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=context, timeout=timeout)
    try:
        connection.request("GET", parts.path or "/", headers={"User-Agent": "OrvaneKellSetup (publish.py check)"})
        answer = connection.getresponse()
        if answer.status != 200:
            where = answer.getheader("Location")
            raise Refused(url, f"error.setup.network (http {answer.status}): the setup takes a document only from "
                               f"a 200 answer and follows no redirect"
                               + (f" (this one points to {where})" if where else "")
                               + "; serve the file itself at this address")
        received = 0
        with target.open("wb") as out:
            while block := answer.read(1 << 20):
                received += len(block)
                if received > cap:
                    raise Refused(url, f"error.setup.manifest_invalid (size): more than {cap} bytes, the most the "
                                       f"setup reads here")
                out.write(block)
    except ssl.SSLCertVerificationError as error:
        raise Refused(url, f"error.setup.network (certificate): {error.verify_message}; the server's chain must "
                           f"lead to a root the exe trusts, and the server must send the whole chain") from None
    except (OSError, http.client.HTTPException) as error:
        raise Unreachable(f"could not reach {url}: {error or type(error).__name__}; check the address and the "
                          f"network, or give a longer --timeout (now {timeout:g} s)") from None
    finally:
        connection.close()


def fetch_into(site: Path, url: str, what: str, context: ssl.SSLContext, cap: int, timeout: float) -> None:
    """A file the manifest names, fetched to its place in a folder laid out like the server."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path).lstrip("/")
    fetch(url, site / make_release.checked_relative(path, what), context, cap, timeout)


def check_address(base: str, trusted: Trusted, channel: str, checker: Path, ca_file: Path | None,
                  timeout: float) -> tuple[dict, str]:
    """Fetches the manifest, its signature and then the archive and the file list the
    manifest names into a folder laid out like the server, and judges that folder."""
    try:
        parts = urllib.parse.urlsplit(base)
        port = parts.port
        host = parts.hostname
        if host:
            host.encode("idna")
    except (ValueError, UnicodeError):
        host = None
    if parts.scheme != "https" or not host or port not in (None, 443) or parts.path.strip("/"):
        raise Usage(f"{base}: give the site's https base address, e.g. https://releases.example.com")
    if not timeout > 0:
        raise Usage(f"--timeout {timeout:g}: give a number of seconds above 0")
    if host != trusted.get("SETUP_RELEASE_HOST").lower():
        say(f"note: the exe fetches from {trusted.get('SETUP_RELEASE_HOST')} "
            f"({trusted.source('SETUP_RELEASE_HOST')}); checking {host} as if it were that host")
        trusted.values["SETUP_RELEASE_HOST"] = host
    folder = channel_folder(channel)
    context, roots = trust_context(ca_file, trusted)
    with tempfile.TemporaryDirectory(prefix="okell-check-") as temp:
        site = Path(temp)
        fetch(f"https://{host}/{folder}/latest.json", site / folder / "latest.json", context, MANIFEST_CAP, timeout)
        fetch(f"https://{host}/{folder}/latest.json.sig", site / folder / "latest.json.sig", context, SIGNATURE_CAP,
              timeout)
        feed = feed_for(host, channel)
        try:
            first = run_checker(checker, site, trusted, feed, manifest_only=True)["manifest"]
            fetch_into(site, first["archive_url"], "archive address", context,
                       min(first["archive_size"], MAX_ARCHIVE), timeout)
            if "files_url" in first:
                fetch_into(site, first["files_url"], "file list address", context,
                           min(first["files_size"], file_list.MAX_SIZE), timeout)
            return run_checker(checker, site, trusted, feed), roots
        except Refused as refusal:
            raise with_explained_signature(refusal, site, folder, trusted, {}) from None


# --- the release archive ----------------------------------------------------------------------

def collect_files(folder: Path) -> tuple[list[tuple[str, Path | None]], list[str]]:
    """(entry name, file) for every file and empty folder under FOLDER, sorted by name, and
    every problem met on the way."""
    entries: list[tuple[str, Path | None]] = []
    problems: list[str] = []

    def unreadable(error: OSError) -> None:
        problems.append(f"{error.filename}: refused: cannot be read ({error.strerror}); the release needs every file")

    for directory, subdirectories, files in os.walk(folder, followlinks=False, onerror=unreadable):
        base = Path(directory)
        for name in sorted(subdirectories + files):
            path = base / name
            relative = path.relative_to(folder).as_posix()
            try:
                relative.encode("utf-8")
            except UnicodeEncodeError:
                problems.append(f"{os.fsencode(path)!r}: refused: the name is not valid UTF-8; rename it")
                continue
            if path.is_symlink():
                problems.append(f"{path}: refused: a symbolic link; the setup installs files and folders only")
            elif path.is_dir():
                try:
                    if not any(path.iterdir()):
                        entries.append((relative + "/", None))
                except OSError:
                    pass  # os.walk reports it
            elif path.is_file():
                if not os.access(path, os.R_OK):
                    problems.append(f"{path}: refused: cannot be read; the release needs every file")
                entries.append((relative, path))
            else:
                problems.append(f"{path}: refused: neither a file nor a folder")
    entries.sort(key=lambda item: item[0].encode("utf-8"))
    return entries, problems


def check_folder(folder: Path, entries: list[tuple[str, Path | None]], checker: Path) -> list[str]:
    """Everything that can be told before the archive is made, all of it: the client
    executable, the setup's limits, and every name (release_check: the setup's name rules
    and what Windows refuses)."""
    problems = []
    if not (folder / CLIENT_EXE).is_file() or (folder / CLIENT_EXE).is_symlink():
        problems.append(f"{folder / CLIENT_EXE}: refused: missing; the setup installs a release only with the client "
                        f"executable at the top of the folder")
    if len(entries) > MAX_ENTRIES:
        problems.append(f"{folder}: refused: {len(entries)} entries; the setup extracts at most {MAX_ENTRIES}")
    unpacked = sum(path.stat().st_size for _, path in entries if path is not None)
    if unpacked > MAX_UNPACKED:
        problems.append(f"{folder}: refused: {unpacked} bytes unpacked; the setup extracts at most {MAX_UNPACKED}")
    names = b"".join(name.encode("utf-8") + b"\0" for name, _ in entries)
    result = subprocess.run([str(checker), "--check-names", "--json"], input=names, capture_output=True)
    try:
        judged = json.loads(result.stdout)["problems"]
    except (ValueError, KeyError):
        raise Refused(checker, f"ended with {result.returncode} judging the names: {result.stderr!r}") from None
    for problem in judged:
        # 'entry "NAME"': named here by the file it is made from.
        name = problem["file"].removeprefix('entry "').removesuffix('"')
        problems.append(f"{folder / name}: refused: {problem['problem']}")
    return problems


class Progress:
    """Files and bytes packed so far, on standard error, only when it is a terminal."""

    def __init__(self, files: int, total: int):
        self.files, self.total, self.shown = files, total, 0.0
        self.on = sys.stderr.isatty()

    def update(self, done_files: int, done_bytes: int, final: bool = False) -> None:
        if not self.on or (not final and time.monotonic() - self.shown < 0.2):
            return
        self.shown = time.monotonic()
        sys.stderr.write(f"\rpacking: {done_files}/{self.files} files, {done_bytes / 1e6:.1f}/"
                         f"{self.total / 1e6:.1f} MB" + ("\n" if final else ""))
        sys.stderr.flush()


def write_archive(entries: list[tuple[str, Path | None]], archive: Path, name: str) -> None:
    """The same entries give the same bytes: names sorted, one fixed time, attributes and
    the system they were made on fixed (MS-DOS, so no Unix mode travels), deflate level 9.
    Stops as soon as the archive passes the size the setup downloads."""
    total = sum(path.stat().st_size for _, path in entries if path is not None)
    progress, done = Progress(len(entries), total), 0
    with archive.open("wb") as file, zipfile.ZipFile(file, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for count, (entry, path) in enumerate(entries, 1):
            info = zipfile.ZipInfo(entry, date_time=FIXED_TIME)
            info.create_system = 0
            info.compress_type = zipfile.ZIP_DEFLATED if path is not None else zipfile.ZIP_STORED
            # FILE_ATTRIBUTE_DIRECTORY for folders, nothing for files.
            info.external_attr = 0x10 if path is None else 0
            if path is None:
                out.writestr(info, b"")
                continue
            info.file_size = path.stat().st_size
            with path.open("rb") as source, out.open(info, "w") as target:
                while block := source.read(1 << 20):
                    target.write(block)
                    done += len(block)
                    progress.update(count, done)
                    if file.tell() > MAX_ARCHIVE:
                        raise Refused(name, f"more than {MAX_ARCHIVE} bytes compressed by {entry}; the setup "
                                            f"downloads at most {MAX_ARCHIVE} (1 GiB): leave files out of the release")
    progress.update(len(entries), done, final=True)


def archive_site_path(channel_dir: PurePosixPath, archive_url: str, host: str) -> PurePosixPath:
    """Where under SITE the archive goes for the address the manifest names: the path of
    that address on the release host. An address elsewhere keeps the default place; the
    setup's address policy, applied by release_check, refuses it anyway."""
    manifest_url = f"https://{host}/{channel_dir}/latest.json"
    try:
        resolved = urllib.parse.urlsplit(urllib.parse.urljoin(manifest_url, archive_url))
        port = resolved.port
    except ValueError:
        raise Usage(f"--archive-url {archive_url!r}: not an address") from None
    if resolved.scheme != "https" or resolved.hostname != host or port not in (None, 443) or not resolved.path.strip("/"):
        return channel_dir / PurePosixPath(archive_url).name
    try:
        return make_release.checked_relative(urllib.parse.unquote(resolved.path).lstrip("/"), "archive address")
    except ValueError:
        raise Usage(f"--archive-url {archive_url!r}: not a file on the release host") from None


def version_order(checker: Path, version: str, after: str | None = None) -> str | None:
    command = [str(checker), "--check-version", version] + (["--after", after] if after else [])
    result = subprocess.run(command, capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def published_release(out: Path, channel_dir: PurePosixPath) -> dict | None:
    manifest = out / channel_dir / "latest.json"
    if not manifest.is_file():
        return None
    try:
        return json.loads(manifest.read_bytes())
    except (OSError, ValueError):
        return {}


def check_against_published(out: Path, channel_dir: PurePosixPath, version: str, sha256: str | None,
                            checker: Path, force: bool) -> None:
    """A version goes out once, with one set of bytes, and versions only go up: a player who
    resumes a partial download of a version would splice two archives, and one who has a
    newer version keeps it."""
    published = published_release(out, channel_dir)
    if published is None or force:
        return
    where = out / channel_dir / "latest.json"
    old = published.get("version") if isinstance(published, dict) else None
    if not isinstance(old, str) or version_order(checker, old) is None:
        raise Refused(where, "the published manifest cannot be read, so this release cannot be compared with it; "
                             "give --force to replace it")
    order = version_order(checker, version, old)
    if order == "older":
        raise Refused(f"version {version}", f"older than the published {old}; a player who has {old} keeps it, and "
                                            f"the setup refuses an older release as a downgrade. Give --force to "
                                            f"publish it anyway")
    if order == "same" and sha256 is not None and published.get("archive_sha256") not in (None, sha256):
        raise Refused(f"version {version}", "already published with other bytes; a player who resumes a partial "
                                            "download of it would splice two archives. Give the release a new "
                                            "version, or --force to replace it")


class CreatedFolders:
    """The folders a run made, removed again (when empty) if the run is refused."""

    def __init__(self, folder: Path):
        self.made: list[Path] = []
        missing = []
        for part in [folder, *folder.parents]:
            if part.exists():
                break
            missing.append(part)
        folder.mkdir(parents=True, exist_ok=True)
        self.made = missing

    def undo(self) -> None:
        for part in self.made:
            try:
                part.rmdir()
            except OSError:
                break


def make_release_site(folder: Path, version: str, key_path: Path, out: Path, trusted: Trusted, channel: str,
                      checker: Path, archive_url: str | None = None, dry_run: bool = False,
                      force: bool = False, with_file_list: bool = True) -> tuple[Path, dict]:
    if not folder.is_dir():
        raise Refused(folder, "not a folder; give the folder of client files, with \"Orvane Kell.exe\" at its top")
    if out.exists() and not out.is_dir():
        raise Refused(out, "a file; --out names the site folder (made if missing)")
    if out.resolve() == folder.resolve() or out.resolve().is_relative_to(folder.resolve()):
        raise Refused(out, f"inside the client folder {folder}; the next release would ship this one inside it. "
                           f"Put the site elsewhere")
    key = load_private_key(key_path)
    public = public_key_b64(key)
    if public != trusted.get("SETUP_SIGNING_KEY"):
        raise Refused(key_path, f"not the key the exe trusts: its public half is {public}, but SETUP_SIGNING_KEY "
                                f"from {trusted.source('SETUP_SIGNING_KEY')} is {trusted.get('SETUP_SIGNING_KEY')}. "
                                f"Sign with the key the exe is built with, or build the exe with this key's settings "
                                f"(`publish.py pubkey {key_path}`)")
    key_id = trusted.get("SETUP_SIGNING_KEY_ID")
    host = trusted.get("SETUP_RELEASE_HOST")
    if version_order(checker, version) is None:
        raise Refused(f"version {version!r}", "the setup cannot read it; use major.minor.patch with an optional "
                      "-pre.release part, e.g. 2.4.0 or 2.4.0-rc.1")
    channel_dir = channel_folder(channel)
    check_against_published(out, channel_dir, version, None, checker, force)
    entries, problems = collect_files(folder)
    problems += check_folder(folder, entries, checker)
    if problems:
        raise Refused(None, problems=problems)
    archive_name = make_release.default_archive_name(version)
    archive_url = archive_url or archive_name
    archive_path = archive_site_path(channel_dir, archive_url, host)

    # Made and judged in a folder of its own inside SITE (one file system, so the moves
    # are renames); only a release that passes reaches SITE.
    created = CreatedFolders(out)
    try:
        with tempfile.TemporaryDirectory(prefix=".release-", dir=out) as temp:
            staged = Path(temp)
            archive = staged / archive_path
            archive.parent.mkdir(parents=True, exist_ok=True)
            write_archive(entries, archive, archive_name)
            release = make_release.write_release(staged, archive, version, key, key_id=key_id,
                                                 channel=str(channel_dir), archive_url=archive_url,
                                                 copy_archive=False, file_list=with_file_list)
            check_against_published(out, channel_dir, version, release.archive_sha256, checker, force)
            try:
                verdict = run_checker(checker, staged, trusted, feed_for(host, channel), key=public)
            except Refused as refusal:
                refusal.problems = [p.replace(str(archive), f"{archive_name} (made from {folder})")
                                    for p in refusal.problems]
                raise
            if release.file_list_left_out is not None:
                verdict["file_list"] = {"left_out": left_out_sentence(release.file_list_left_out),
                                        "size": release.file_list_left_out}
            if dry_run:
                return out / channel_dir, verdict
            # The archive and its file list first, then the signature and the manifest: a
            # player fetching meanwhile finds both in place before any document names them.
            placed = [archive_path]
            if release.file_list_path is not None:
                placed.append(release.file_list_path.relative_to(staged))
            for path in (*placed, channel_dir / "latest.json.sig", channel_dir / "latest.json"):
                (out / path).parent.mkdir(parents=True, exist_ok=True)
                os.replace(staged / path, out / path)
    except BaseException:
        created.undo()
        raise
    finally:
        if dry_run:
            created.undo()
    return out / channel_dir, verdict


# --- Authenticode -------------------------------------------------------------------------------

def sign_exe(exe: Path, out: Path, cert: Path | None, cert_key: Path | None, pkcs12: Path | None,
             password_file: Path | None, timestamp: str | None) -> None:
    if pkcs12 is None and (cert is None or cert_key is None):
        raise Usage("sign: give --cert and --cert-key, or --pkcs12")
    if not exe.is_file():
        raise Refused(exe, "no such file; give the exe the build made (build/windows/src/OrvaneKellSetup.exe)")
    for given in (cert, cert_key, pkcs12, password_file):
        if given is not None and not given.is_file():
            raise Refused(given, "no such file")
    if out.exists() and (out.is_dir() or os.path.samefile(out, exe)):
        raise Refused(out, "the exe itself or a folder; --out names a new file for the signed exe, beside the "
                           "one the build made")
    if shutil.which("osslsigncode") is None:
        raise Refused("osslsigncode", "not installed; bash tools/install_deps.sh installs it")
    if not timestamp:
        say("warning: no --timestamp: the signature stops being valid when the certificate expires; "
            "leave it out only for tests")
    command = ["osslsigncode", "sign", "-h", "sha256", "-n", "Orvane Kell Setup", "-i", "https://www.orvanekell.com"]
    if pkcs12 is not None:
        command += ["-pkcs12", str(pkcs12)]
    else:
        command += ["-certs", str(cert), "-key", str(cert_key)]
    if password_file is not None:
        command += ["-readpass", str(password_file)]
    if timestamp:
        command += ["-ts", timestamp]
    # Signed into a file of its own beside the output and renamed over it only when signing
    # worked: a failure (a wrong password, a time-stamp server away) leaves both as they were.
    work = Path(tempfile.mkdtemp(prefix=f".{out.name}.", dir=out.parent if out.parent.is_dir() else None))
    try:
        if work.parent != out.parent:
            raise Refused(out, f"the folder {out.parent} does not exist")
        signed = work / out.name
        result = subprocess.run([*command, "-in", str(exe), "-out", str(signed)], capture_output=True, text=True)
        if result.returncode != 0 or not signed.is_file():
            detail = (result.stderr or result.stdout).strip().splitlines()
            raise Refused(exe, f"osslsigncode could not sign it ({detail[-1] if detail else result.returncode}); "
                               f"check the certificate, its key and the password; {out} is unchanged")
        os.chmod(signed, stat.S_IMODE(exe.stat().st_mode))
        os.replace(signed, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- command line -------------------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    """argparse, with the exit status of a usage error documented above (2)."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: {message}\n")


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n", 1)[1],
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser)

    def json_option(p):
        p.add_argument("--json", action="store_true", help="one JSON object on standard output")

    def trust_options(p, public: bool):
        if public:
            p.add_argument("--signing-key", help="public key, base64 (default $SETUP_SIGNING_KEY, then --settings, "
                                                 "then the build cache)")
        p.add_argument("--signing-key-id", help="key id (default $SETUP_SIGNING_KEY_ID, ...)")
        p.add_argument("--release-host", help="the exe's release host (default $SETUP_RELEASE_HOST, ...)")
        p.add_argument("--settings", type=Path, help=f"settings file (default ./{SETTINGS_FILE} when present)")
        p.add_argument("--build-cache", type=Path, help=f"CMakeCache.txt of the exe's build (default {BUILD_CACHE})")
        p.add_argument("--channel", default=DEFAULT_CHANNEL, help=f"default {DEFAULT_CHANNEL}")
        p.add_argument("--checker", type=Path, help="release_check to use (default: the built one)")
        json_option(p)

    p = commands.add_parser("keygen", help="make a new signing key pair and its settings file")
    p.add_argument("key", type=Path, help="where the private key goes (PEM, owner-only; never replaced)")
    p.add_argument("--out", type=Path, help="the settings file to write (never replaced); without it the "
                                             "settings go to standard output")
    p.add_argument("--key-id", help="default: okell- and 16 hexadecimal digits of the public key's hash")
    p.add_argument("--release-host", help="also write SETUP_RELEASE_HOST to the settings")
    json_option(p)

    p = commands.add_parser("pubkey", help="print the settings of an existing key again")
    p.add_argument("key", type=Path, help="the private key (PEM)")
    p.add_argument("--key-id", help="the key id keygen was given (default: the one keygen derives)")
    p.add_argument("--release-host", help="also print SETUP_RELEASE_HOST")
    json_option(p)

    p = commands.add_parser("release", help="make a signed release from a folder")
    p.add_argument("folder", type=Path)
    p.add_argument("--version", required=True)
    p.add_argument("--key", type=Path, required=True, help="the Ed25519 private key (PEM)")
    p.add_argument("--out", type=Path, required=True, help="the site folder (not inside FOLDER)")
    p.add_argument("--archive-url", help="the archive's address in the manifest (default: its name, "
                                         "beside the manifest); on the release host only")
    p.add_argument("--dry-run", action="store_true", help="make and judge the release, write nothing to SITE")
    p.add_argument("--no-file-list", action="store_true", help="no file list: setups update to this version by "
                   "the whole archive (for a server that does not answer range requests)")
    p.add_argument("--force", action="store_true", help="publish a version older than the published one, or the "
                                                        "published version again with other bytes")
    trust_options(p, public=False)

    p = commands.add_parser("check", help="judge a published release as the setup does")
    p.add_argument("site", help="the site folder, or its https base address")
    p.add_argument("--ca-file", type=Path, help="for an https address: the roots to trust (default: the exe's "
                                                "SETUP_TLS_ROOTS from the build cache, else Mozilla's)")
    p.add_argument("--timeout", type=float, default=30, help="seconds to wait for the server (default 30)")
    trust_options(p, public=True)

    p = commands.add_parser("sign", help="sign the exe (Authenticode, SHA-256)")
    p.add_argument("exe", type=Path)
    p.add_argument("--out", type=Path, help="default: EXE with -signed before .exe; never EXE itself")
    p.add_argument("--cert", type=Path, help="certificate chain, PEM")
    p.add_argument("--cert-key", type=Path, help="its private key, PEM")
    p.add_argument("--pkcs12", type=Path, help="certificate and key in one PKCS#12 file instead")
    p.add_argument("--password-file", type=Path, help="file holding the key's password")
    p.add_argument("--timestamp", help="RFC 3161 time-stamp server address")
    json_option(p)
    return parser


def emit(args, text: str, facts: dict) -> None:
    if args.json:
        print(json.dumps(facts, indent=2))
    elif text:
        print(text)


def run(args) -> int:
    if args.command in ("keygen", "pubkey"):
        if args.command == "keygen":
            public, key_id = keygen(args.key, args.out, args.key_id, args.release_host)
            say(f"private key written to {args.key}, readable by you only: never publish it, and keep a copy "
                f"offline" + (f"; settings written to {args.out}" if args.out else ""))
        else:
            public = public_key_b64(load_private_key(args.key, check_mode=False))
            key_id = checked_key_id(args.key_id) if args.key_id else default_key_id(public)
        settings = {"SETUP_SIGNING_KEY": public, "SETUP_SIGNING_KEY_ID": key_id}
        if args.release_host:
            settings["SETUP_RELEASE_HOST"] = args.release_host
        # The settings alone go to standard output, so they can be kept as a file of shell
        # assignments and read back by the build and by this command.
        if args.command == "pubkey" or not args.out:
            emit(args, settings_text(public, key_id, args.release_host).rstrip("\n"), settings)
        elif args.json:
            emit(args, "", settings)
        return 0
    if args.command == "sign":
        out = args.out or args.exe.with_name(args.exe.stem + "-signed" + args.exe.suffix)
        sign_exe(args.exe, out, args.cert, args.cert_key, args.pkcs12, args.password_file, args.timestamp)
        emit(args, f"signed: {out}", {"command": "sign", "signed": str(out), "time_stamped": bool(args.timestamp)})
        return 0

    channel_folder(args.channel)
    trusted = trusted_settings(args)
    checker = find_checker(args.checker)
    facts = {"command": args.command, "trusted": {"key_id": trusted.values.get("SETUP_SIGNING_KEY_ID"),
                                                  "release_host": trusted.values.get("SETUP_RELEASE_HOST"),
                                                  "sources": trusted.sources}}
    warn_if_build_differs(trusted, args)
    try:
        if args.command == "release":
            target, verdict = make_release_site(args.folder, args.version, args.key, args.out, trusted, args.channel,
                                                checker, args.archive_url, args.dry_run, args.force,
                                                not args.no_file_list)
            lines = report_lines(verdict) + [trusted.summary()]
            lines.append(f"dry run: nothing written to {args.out}" if args.dry_run else f"written: {target}")
            emit(args, "\n".join(lines), {**facts, **verdict, "written": None if args.dry_run else str(target)})
        else:
            if args.site.startswith(("https://", "http://")):
                verdict, roots = check_address(args.site, trusted, args.channel, checker, args.ca_file, args.timeout)
                facts["roots"] = roots
                extra = [trusted.summary(), f"trusting the roots of {roots}"]
            else:
                site = Path(args.site)
                if not site.is_dir():
                    raise Refused(site, "not a folder; give the site folder `publish.py release` wrote, or an https "
                                        "address")
                try:
                    verdict = run_checker(checker, site, trusted, feed_for(trusted.get("SETUP_RELEASE_HOST"),
                                                                           args.channel))
                except Refused as refusal:
                    raise with_explained_signature(refusal, site, channel_folder(args.channel), trusted, {}) from None
                extra = [trusted.summary()]
            emit(args, "\n".join(report_lines(verdict) + extra), {**facts, **verdict})
    except Refused as refusal:
        refusal.note = trusted.summary()
        refusal.facts = {**facts, **refusal.facts, "verdict": "refused", "problems": refusal.problems}
        raise
    return 0


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    if not hasattr(args, "json"):
        args.json = False
    try:
        return run(args)
    except Refused as refusal:
        if args.json:
            print(json.dumps({"verdict": "refused", **refusal.facts, "problems": refusal.problems}, indent=2))
        else:
            for problem in refusal.problems:
                say(problem)
            if refusal.note:
                say(f"({refusal.note})")
        return EXIT_REFUSED
    except Usage as usage:
        if args.json:
            print(json.dumps({"verdict": "usage", "problems": [str(usage)]}, indent=2))
        say(f"publish.py {args.command}: {usage}")
        return EXIT_USAGE
    except Unreachable as unreachable:
        if args.json:
            print(json.dumps({"verdict": "unreachable", "problems": [str(unreachable)]}, indent=2))
        say(str(unreachable))
        return EXIT_UNREACHABLE
    except OSError as error:
        # A file that could not be read or written: what and why, never a traceback.
        say(f"{error.filename or 'a file'}: {error.strerror or error}; nothing was published")
        return EXIT_REFUSED
    except KeyboardInterrupt:
        say("stopped; nothing was published")
        return 130


if __name__ == "__main__":
    sys.exit(main())
