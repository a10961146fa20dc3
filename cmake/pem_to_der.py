#!/usr/bin/env python3
"""Prints the certificates of PEM files as one C++ initializer of their DER bytes, back to back.

Used by build_settings.cmake: the executable carries the trusted roots in DER, a quarter
smaller than their PEM text and with nothing to parse at run time. Fails (exit 1) on a
block that is cut off or not base64, and on files without any certificate.
"""
import base64
import binascii
import re
import sys

BLOCK = re.compile(rb"-----BEGIN ([^-\r\n]+)-----(.*?)-----END \1-----", re.S)


def certificates(path):
    data = open(path, "rb").read()
    found = []
    for label, body in BLOCK.findall(data):
        if label != b"CERTIFICATE":
            continue
        try:
            der = base64.b64decode(b"".join(body.split()), validate=True)
        except binascii.Error as error:
            sys.exit(f"{path}: certificate that is not base64: {error}")
        if not der or der[0] != 0x30:
            sys.exit(f"{path}: certificate that is not a DER sequence")
        found.append(der)
    if data.count(b"-----BEGIN CERTIFICATE-----") != len(found):
        sys.exit(f"{path}: certificate block without its end line")
    return found


def main():
    ders = [der for path in sys.argv[1:] for der in certificates(path)]
    if not ders:
        sys.exit("no certificate in " + " ".join(sys.argv[1:]))
    blob = b"".join(ders)
    lines = []
    for i in range(0, len(blob), 24):
        lines.append("".join(f"'\\x{b:02x}'," for b in blob[i : i + 24]))
    sys.stdout.write("\n".join(lines))


if __name__ == "__main__":
    main()
