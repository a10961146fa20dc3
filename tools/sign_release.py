#!/usr/bin/python3
"""Signs a release manifest with Ed25519 and writes the detached signature document.

The signature covers the manifest file's bytes exactly as they are on disk, which
are the bytes the release host serves; the setup verifies them before parsing, so
any re-encoding after signing (even white space) invalidates the release.

Usage: /usr/bin/python3 tools/sign_release.py MANIFEST --key KEY.pem [--key-id ID] [--output PATH]

As a module: signature_document(), sign_manifest(), load_signing_key().
"""

from __future__ import annotations

import argparse
import base64
import json
import sys
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

REPO = Path(__file__).resolve().parent.parent
DEFAULT_KEY_ID = "zr-platform-2026-1"
# The development key pair; only development builds trust its public half.
DEV_SIGNING_KEY = REPO / "tests" / "fixtures" / "test-only-dev-signing-key.pem"
DEV_PUBLIC_KEY_B64 = REPO / "tests" / "fixtures" / "dev-signing-key.pub.b64"


def load_signing_key(path: Path | str) -> ed25519.Ed25519PrivateKey:
    key = serialization.load_pem_private_key(Path(path).read_bytes(), password=None)
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        raise ValueError(f"{path}: not an Ed25519 private key")
    return key


def load_public_key_b64(path: Path | str = DEV_PUBLIC_KEY_B64) -> ed25519.Ed25519PublicKey:
    raw = base64.b64decode(Path(path).read_text(encoding="ascii"), validate=True)
    return ed25519.Ed25519PublicKey.from_public_bytes(raw)


def signature_document(
    manifest: bytes, key: ed25519.Ed25519PrivateKey, key_id: str = DEFAULT_KEY_ID
) -> bytes:
    signature = base64.b64encode(key.sign(manifest)).decode("ascii")
    return (json.dumps({"key_id": key_id, "signature": signature}) + "\n").encode("utf-8")


def signature_path_for(manifest_path: Path) -> Path:
    return manifest_path.with_name(manifest_path.name + ".sig")


def sign_manifest(
    manifest_path: Path | str,
    key: ed25519.Ed25519PrivateKey | Path | str,
    key_id: str = DEFAULT_KEY_ID,
    output: Path | str | None = None,
) -> Path:
    """Writes the signature document (default: MANIFEST.sig) and returns its path."""
    manifest_path = Path(manifest_path)
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        key = load_signing_key(key)
    out = Path(output) if output is not None else signature_path_for(manifest_path)
    out.write_bytes(signature_document(manifest_path.read_bytes(), key, key_id))
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("manifest", type=Path, help="manifest file to sign (e.g. latest.json)")
    parser.add_argument("--key", type=Path, required=True, help="Ed25519 private key, PEM")
    parser.add_argument("--key-id", default=DEFAULT_KEY_ID, help=f"default {DEFAULT_KEY_ID}")
    parser.add_argument("--output", type=Path, help="default: the manifest path plus .sig")
    args = parser.parse_args(argv)
    print(sign_manifest(args.manifest, args.key, args.key_id, args.output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
