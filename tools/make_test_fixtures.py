#!/usr/bin/python3
"""Writes the development trust anchors, TLS certificates and signing key to tests/fixtures.

Every key is derived from a fixed label, and RSA PKCS#1 v1.5 signatures are
deterministic, so running this again writes byte-identical files. That keeps
regeneration reviewable: a diff in tests/fixtures means the generator changed.

Nothing here may ever be trusted by a production build: the private halves are
committed next to the certificates (files named test-only-*).

Usage: /usr/bin/python3 tools/make_test_fixtures.py [--out DIR]
"""

from __future__ import annotations

import argparse
import base64
import datetime
import hashlib
import ipaddress
import math
import sys
from dataclasses import dataclass
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

REPO = Path(__file__).resolve().parent.parent
DEFAULT_OUT = REPO / "tests" / "fixtures"

# Bump to rotate every key while keeping the generator deterministic.
GENERATION = "1"
SIGNING_KEY_ID = "zr-platform-2026-1"
RSA_BITS = 2048
RSA_EXPONENT = 65537

LONG_AGO = datetime.datetime(2015, 1, 1, tzinfo=datetime.timezone.utc)
FAR_FUTURE = datetime.datetime(2099, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)
# Nested inside the CA's validity so that expiry is the only thing wrong with it.
EXPIRED_FROM = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)
EXPIRED_UNTIL = datetime.datetime(2021, 1, 1, tzinfo=datetime.timezone.utc)

ORGANIZATION = "Orvane Kell Development (test only)"
LOOPBACK_NAMES = (
    x509.DNSName("localhost"),
    x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
    x509.IPAddress(ipaddress.ip_address("::1")),
)


class Drbg:
    """SHA-256 in counter mode over a label: a reproducible byte stream."""

    def __init__(self, label: str) -> None:
        self._seed = f"orvane-kell-test-fixtures/{GENERATION}/{label}".encode()
        self._counter = 0

    def read(self, n: int) -> bytes:
        out = bytearray()
        while len(out) < n:
            block = self._seed + self._counter.to_bytes(8, "big")
            out += hashlib.sha256(block).digest()
            self._counter += 1
        return bytes(out[:n])

    def below(self, bound: int) -> int:
        size = (bound.bit_length() + 7) // 8 + 8
        return int.from_bytes(self.read(size), "big") % bound


SMALL_PRIMES = [p for p in range(3, 2000) if all(p % d for d in range(2, math.isqrt(p) + 1))]


def is_probable_prime(n: int, drbg: Drbg, rounds: int = 40) -> bool:
    if any(n % p == 0 for p in SMALL_PRIMES):
        return n in SMALL_PRIMES
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(2 + drbg.below(n - 3), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(drbg: Drbg, bits: int) -> int:
    while True:
        # Top two bits set so that the product of two such primes has exactly 2*bits bits.
        candidate = int.from_bytes(drbg.read(bits // 8), "big") | (3 << (bits - 2)) | 1
        if math.gcd(RSA_EXPONENT, candidate - 1) == 1 and is_probable_prime(candidate, drbg):
            return candidate


def derive_rsa_key(label: str) -> rsa.RSAPrivateKey:
    drbg = Drbg("rsa/" + label)
    p = random_prime(drbg, RSA_BITS // 2)
    q = random_prime(drbg, RSA_BITS // 2)
    while q == p:
        q = random_prime(drbg, RSA_BITS // 2)
    d = pow(RSA_EXPONENT, -1, (p - 1) * (q - 1))
    numbers = rsa.RSAPrivateNumbers(
        p=p,
        q=q,
        d=d,
        dmp1=rsa.rsa_crt_dmp1(d, p),
        dmq1=rsa.rsa_crt_dmq1(d, q),
        iqmp=rsa.rsa_crt_iqmp(p, q),
        public_numbers=rsa.RSAPublicNumbers(RSA_EXPONENT, p * q),
    )
    return numbers.private_key()


def derive_signing_key(key_id: str) -> ed25519.Ed25519PrivateKey:
    return ed25519.Ed25519PrivateKey.from_private_bytes(Drbg("ed25519/" + key_id).read(32))


def serial_for(label: str) -> int:
    # Positive, at most 20 octets, never zero.
    return int.from_bytes(Drbg("serial/" + label).read(16), "big") >> 1 | 1


def name(common_name: str) -> x509.Name:
    return x509.Name(
        [
            x509.NameAttribute(NameOID.ORGANIZATION_NAME, ORGANIZATION),
            x509.NameAttribute(NameOID.COMMON_NAME, common_name),
        ]
    )


KEY_USAGE_BITS = (
    "digital_signature",
    "content_commitment",
    "key_encipherment",
    "data_encipherment",
    "key_agreement",
    "key_cert_sign",
    "crl_sign",
    "encipher_only",
    "decipher_only",
)


def key_usage(*granted: str) -> x509.KeyUsage:
    return x509.KeyUsage(**{bit: bit in granted for bit in KEY_USAGE_BITS})


@dataclass
class Issued:
    key: rsa.RSAPrivateKey
    cert: x509.Certificate


def make_root(label: str, common_name: str) -> Issued:
    key = derive_rsa_key(label)
    subject = name(common_name)
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(subject)
        .public_key(key.public_key())
        .serial_number(serial_for(label))
        .not_valid_before(LONG_AGO)
        .not_valid_after(FAR_FUTURE)
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(key_usage("digital_signature", "key_cert_sign", "crl_sign"), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    )
    return Issued(key, builder.sign(key, hashes.SHA256()))


def make_server(
    label: str,
    issuer: Issued,
    common_name: str,
    alt_names: tuple[x509.GeneralName, ...],
    not_before: datetime.datetime = LONG_AGO,
    not_after: datetime.datetime = FAR_FUTURE,
) -> Issued:
    key = derive_rsa_key(label)
    issuer_ski = issuer.cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value
    builder = (
        x509.CertificateBuilder()
        .subject_name(name(common_name))
        .issuer_name(issuer.cert.subject)
        .public_key(key.public_key())
        .serial_number(serial_for(label))
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(key_usage("digital_signature", "key_encipherment"), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(x509.SubjectAlternativeName(list(alt_names)), critical=False)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(issuer_ski),
            critical=False,
        )
    )
    return Issued(key, builder.sign(issuer.key, hashes.SHA256()))


def cert_pem(cert: x509.Certificate) -> bytes:
    return cert.public_bytes(serialization.Encoding.PEM)


def key_pem(key) -> bytes:
    return key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )


def build_fixtures() -> dict[str, bytes]:
    """File name -> content of every fixture."""
    dev_ca = make_root("dev-root-ca", "Orvane Kell Development Root CA")
    rogue_ca = make_root("rogue-root-ca", "Orvane Kell Rogue Test Root CA")
    servers = {
        "localhost": make_server("localhost", dev_ca, "localhost", LOOPBACK_NAMES),
        "rogue-localhost": make_server("rogue-localhost", rogue_ca, "localhost", LOOPBACK_NAMES),
        "other-host": make_server(
            "other-host", dev_ca, "other.invalid", (x509.DNSName("other.invalid"),)
        ),
        "expired-localhost": make_server(
            "expired-localhost", dev_ca, "localhost", LOOPBACK_NAMES, EXPIRED_FROM, EXPIRED_UNTIL
        ),
    }
    signing_key = derive_signing_key(SIGNING_KEY_ID)
    public_raw = signing_key.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw
    )

    files = {
        "dev-roots.pem": cert_pem(dev_ca.cert),
        "test-only-dev-root-ca.key.pem": key_pem(dev_ca.key),
        "rogue-root-ca.pem": cert_pem(rogue_ca.cert),
        "test-only-rogue-root-ca.key.pem": key_pem(rogue_ca.key),
        "test-only-dev-signing-key.pem": key_pem(signing_key),
        # No line break: the build reads the file as the exact 44-character setting value.
        "dev-signing-key.pub.b64": base64.b64encode(public_raw),
    }
    for label, issued in servers.items():
        files[f"{label}.pem"] = cert_pem(issued.cert)
        files[f"test-only-{label}.key.pem"] = key_pem(issued.key)
    return files


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT, help="output folder")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    for file_name, content in sorted(build_fixtures().items()):
        (args.out / file_name).write_bytes(content)
        print(args.out / file_name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
