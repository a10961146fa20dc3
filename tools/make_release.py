#!/usr/bin/python3
"""Lays out a signed release folder for the release host from a ZIP archive and a version.

Writes, under OUT:
  <channel>/latest.json       the manifest (schema 1, version, archive address, SHA-256, size)
  <channel>/latest.json.sig   its detached Ed25519 signature document
  <channel>/<archive name>    a copy of the archive, which the default relative address names
  and with --file-list, beside the archive, its file list (OrvaneKell-<version>-win-x64.files.json)
  named by the manifest's files_url, files_sha256 and files_size

Nothing here checks that the version or the size would be accepted by the setup:
tests build refused releases on purpose with the same code.

Usage: /usr/bin/python3 tools/make_release.py --archive ZIP --version V --out DIR --key KEY.pem
           [--key-id ID] [--channel patches/platform/win-x64] [--archive-name NAME]
           [--archive-url URL] [--file-list]

As a module (with tools/ on sys.path): manifest_document(), write_release().
"""

from __future__ import annotations

import argparse
import hashlib
import json
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path, PurePosixPath
from typing import Any

import file_list as listing
import sign_release
from file_list import sha256_file

DEFAULT_CHANNEL = "patches/platform/win-x64"
MANIFEST_NAME = "latest.json"


@dataclass(frozen=True)
class Release:
    manifest_path: Path
    signature_path: Path
    archive_path: Path | None
    archive_url: str
    archive_sha256: str
    archive_size: int
    # The file list written beside the archive and named by the manifest, if any.
    file_list_path: Path | None = None
    files_url: str | None = None
    # The size of a list left out because it passed the most a setup reads.
    file_list_left_out: int | None = None


def manifest_document(
    version: str,
    archive_url: str,
    archive_sha256: str,
    archive_size: int,
    extra: dict[str, Any] | None = None,
) -> bytes:
    """The manifest bytes; `extra` adds members or replaces the values of the standard ones."""
    doc: dict[str, Any] = {
        "schema_version": 1,
        "version": version,
        "archive_url": archive_url,
        "archive_sha256": archive_sha256,
        "archive_size": archive_size,
    }
    doc.update(extra or {})
    return (json.dumps(doc, indent=2) + "\n").encode("utf-8")


def default_archive_name(version: str) -> str:
    return f"OrvaneKell-{version}-win-x64.zip"


def default_file_list_name(version: str) -> str:
    return f"OrvaneKell-{version}-win-x64.files.json"


def beside(address: str, name: str) -> str:
    """The address of `name` in the folder of `address` (absolute or relative), its ".."
    kept: a relative address is resolved against the manifest's only by the setup."""
    path = address.split("#", 1)[0].split("?", 1)[0]
    return path[: path.rfind("/") + 1] + name


def checked_relative(path_text: str, what: str) -> PurePosixPath:
    path = PurePosixPath(path_text)
    if path.is_absolute() or ".." in path.parts or not path.parts:
        raise ValueError(f"{what} must be a relative path inside the release folder: {path_text!r}")
    return path


def write_release(
    out_root: Path | str,
    archive: Path | str,
    version: str,
    key: Any,
    key_id: str = sign_release.DEFAULT_KEY_ID,
    channel: str = DEFAULT_CHANNEL,
    archive_name: str | None = None,
    archive_url: str | None = None,
    copy_archive: bool = True,
    extra: dict[str, Any] | None = None,
    file_list: bool = False,
    file_list_bytes: bytes | None = None,
) -> Release:
    """Writes the manifest, its signature and (unless copy_archive is false) the archive copy.

    `key` is an Ed25519 private key object or the path of its PEM file. The archive
    address defaults to `archive_name` relative to the manifest; `archive_url` replaces
    it verbatim (absolute or relative) while the copy still goes to `archive_name`.

    With `file_list` (or `file_list_bytes`, which are written instead of the archive's own
    list) the file list goes beside the archive, and the manifest names it with
    files_url (beside archive_url), files_sha256 and files_size, before `extra` is
    applied. The archive's own list is left out when it passes listing.MAX_SIZE (the
    Release says how large it was); given bytes are always written.
    """
    archive = Path(archive)
    channel_dir = Path(out_root) / checked_relative(channel, "channel")
    name = archive_name if archive_name is not None else default_archive_name(version)
    archive_dest = channel_dir / checked_relative(name, "archive name")
    url = archive_url if archive_url is not None else name

    digest = sha256_file(archive)
    size = archive.stat().st_size
    channel_dir.mkdir(parents=True, exist_ok=True)
    if copy_archive:
        archive_dest.parent.mkdir(parents=True, exist_ok=True)
        if archive.resolve() != archive_dest.resolve():
            shutil.copyfile(archive, archive_dest)

    members: dict[str, Any] = {}
    list_path = files_url = left_out = None
    if file_list or file_list_bytes is not None:
        document = file_list_bytes
        if document is None:
            document = listing.file_list_document(archive, digest)
            if len(document) > listing.MAX_SIZE:
                left_out, document = len(document), None
        if document is not None:
            list_name = default_file_list_name(version)
            list_path = (archive_dest if copy_archive else archive).parent / list_name
            list_path.write_bytes(document)
            files_url = beside(url, list_name)
            members = {"files_url": files_url, "files_sha256": hashlib.sha256(document).hexdigest(),
                       "files_size": len(document)}

    manifest_path = channel_dir / MANIFEST_NAME
    manifest_path.write_bytes(manifest_document(version, url, digest, size, {**members, **(extra or {})}))
    signature_path = sign_release.sign_manifest(manifest_path, key, key_id)
    return Release(
        manifest_path=manifest_path,
        signature_path=signature_path,
        archive_path=archive_dest if copy_archive else None,
        archive_url=url,
        archive_sha256=digest,
        archive_size=size,
        file_list_path=list_path,
        files_url=files_url,
        file_list_left_out=left_out,
    )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--archive", type=Path, required=True, help="release ZIP archive")
    parser.add_argument("--version", required=True, help="release version text")
    parser.add_argument("--out", type=Path, required=True, help="release folder (host root)")
    parser.add_argument("--key", type=Path, required=True, help="Ed25519 private key, PEM")
    parser.add_argument("--key-id", default=sign_release.DEFAULT_KEY_ID)
    parser.add_argument("--channel", default=DEFAULT_CHANNEL, help="folder of latest.json")
    parser.add_argument("--archive-name", help="archive path relative to the channel folder")
    parser.add_argument("--archive-url", help="address written to the manifest instead")
    parser.add_argument("--file-list", action="store_true", help="also the file list, named by the manifest")
    args = parser.parse_args(argv)
    release = write_release(
        args.out,
        args.archive,
        args.version,
        args.key,
        key_id=args.key_id,
        channel=args.channel,
        archive_name=args.archive_name,
        archive_url=args.archive_url,
        file_list=args.file_list,
    )
    print(release.manifest_path)
    print(release.signature_path)
    print(release.archive_path)
    if release.file_list_path:
        print(release.file_list_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
