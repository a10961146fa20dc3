#!/usr/bin/python3
"""Writes json_cases.txt: JSON documents, well-formed and malformed, each with
the verdict of an independent reader built on Python's json module.

strict_json_test reads the file and checks that the C++ record reader agrees
with every verdict, and on acceptance with every value.

The record read in the test has the members
    n   unsigned integer, required
    s   string, required
    ns  string or null, optional
    nu  unsigned integer or null, optional
and the array form [n, s, ns, nu].

Python's json.loads decides what is well-formed. On top of it come the rules
in which the C++ reader is deliberately stricter than json.loads; a refusal
for one of them names it as its reason:
    bom        a UTF-8 byte-order mark before the value
    depth      an object or array nested deeper than 128 levels
    surrogate  a \\u escape of an unpaired surrogate (not representable in
               UTF-8; json.loads lets it through)
    range      a number beyond the range of a double, even in an ignored member
Record rules give the reasons duplicate, missing, type and shape; a document
json.loads refuses has the reason python.

Line format, tab-separated:
    accept <hex document> <n> <hex s> <hex ns or -> <nu or ->
    reject <hex document> <reason>

Usage: make_json_cases.py OUTPUT       write the cases
       make_json_cases.py --check FILE  exit 1 if FILE differs from them
"""

import json
import math
import random
import sys

BOM = b"\xef\xbb\xbf"
MAX_DEPTH = 128
MAX_UNSIGNED = 2**64 - 1
MEMBERS = [("n", "unsigned"), ("s", "string"), ("ns", "nullable_string"),
           ("nu", "nullable_unsigned")]
RANDOM_CASES = 520


class IntLit:
    """An integer literal kept as written, so "-0" differs from "0"."""

    def __init__(self, text):
        self.text = text


class FloatLit:
    def __init__(self, text):
        self.text = text


class Pairs(list):
    """An object as its list of (name, value) pairs, duplicates kept."""


class Refusal(Exception):
    pass


def refuse_constant(name):
    # json.loads takes NaN and Infinity by default; JSON has neither.
    raise ValueError("not JSON: " + name)


def python_reads(doc):
    text = doc.decode("utf-8")  # strict: refuses invalid UTF-8
    return json.loads(text, parse_int=IntLit, parse_float=FloatLit,
                      parse_constant=refuse_constant, object_pairs_hook=Pairs)


def children(value):
    if isinstance(value, Pairs):
        return [v for _, v in value]
    if isinstance(value, list):
        return value
    return []


def depth(value):
    if not isinstance(value, list):
        return 0
    return 1 + max((depth(child) for child in children(value)), default=0)


def strings_in(value):
    if isinstance(value, str):
        yield value
    if isinstance(value, Pairs):
        for name, _ in value:
            yield name
    for child in children(value):
        yield from strings_in(child)


def numbers_in(value):
    if isinstance(value, (IntLit, FloatLit)):
        yield value
    for child in children(value):
        yield from numbers_in(child)


def has_surrogate(value):
    return any(0xD800 <= ord(c) <= 0xDFFF
               for text in strings_in(value) for c in text)


def has_number_beyond_double(value):
    return any(math.isinf(float(number.text)) for number in numbers_in(value))


def member_value(kind, value):
    if value is None and kind.startswith("nullable"):
        return None
    if kind.endswith("unsigned"):
        if isinstance(value, IntLit) and not value.text.startswith("-"):
            number = int(value.text)
            if number <= MAX_UNSIGNED:
                return number
        raise Refusal("type")
    if isinstance(value, str):
        return value
    raise Refusal("type")


def record_members(value):
    names = [name for name, _ in MEMBERS]
    if isinstance(value, Pairs):
        found = {}
        for name, member in value:
            if name in names:
                if name in found:
                    raise Refusal("duplicate")
                found[name] = member
        for name, kind in MEMBERS:
            if name not in found and not kind.startswith("nullable"):
                raise Refusal("missing")
        return [found.get(name) for name in names]
    if isinstance(value, list) and len(value) == len(MEMBERS):
        return list(value)
    raise Refusal("shape")


def verdict(doc):
    """('accept', values) or ('reject', reason)."""
    if doc.startswith(BOM):
        return "reject", "bom"
    try:
        value = python_reads(doc)
    except ValueError:  # JSONDecodeError and UnicodeDecodeError are ValueErrors
        return "reject", "python"
    if depth(value) > MAX_DEPTH:
        return "reject", "depth"
    if has_surrogate(value):
        return "reject", "surrogate"
    if has_number_beyond_double(value):
        return "reject", "range"
    try:
        members = record_members(value)
        values = [member_value(kind, member)
                  for (_, kind), member in zip(MEMBERS, members)]
    except Refusal as refusal:
        return "reject", str(refusal)
    return "accept", values


def format_line(doc):
    result, detail = verdict(doc)
    if result == "reject":
        return "\t".join(["reject", doc.hex(), detail])
    n, s, ns, nu = detail
    fields = ["accept", doc.hex(), str(n), s.encode().hex(),
              "-" if ns is None else ns.encode().hex(),
              "-" if nu is None else str(nu)]
    return "\t".join(fields)


# --- documents -------------------------------------------------------------

def nested(opening, closing, levels, inner="0"):
    return opening * levels + inner + closing * levels


def fixed_documents():
    record = '"n":1,"s":"a"'
    texts = [
        '{"n":0,"s":""}',
        '{"s":"x","n":18446744073709551615,"ns":null,"nu":null}',
        '{"n":18446744073709551616,"s":"x"}',
        '{"n":-0,"s":"x"}',
        '{"n":-1,"s":"x"}',
        '{"n":1.0,"s":"x"}',
        '{"n":1e3,"s":"x"}',
        '{"n":01,"s":"x"}',
        '{"n":+1,"s":"x"}',
        '{"n":.5,"s":"x"}',
        '{"n":1.,"s":"x"}',
        '{"n":0x10,"s":"x"}',
        '{"n":"1","s":"x"}',
        '{"n":1,"s":1}',
        '{"n":1,"s":"x","nu":-1}',
        '{"n":1,"s":"x","ns":false}',
        '{"n":null,"s":"x"}',
        '{"n":1}',
        '{"s":"x"}',
        '{}',
        '[]',
        '[1,"x",null,null]',
        '[1,"x","y",7]',
        '[1,"x",null]',
        '[1,"x",null,null,null]',
        '[1,"x",[],null]',
        '{"n":1,"s":"x","n":1}',
        '{"n":1,"s":"x","\\u006e":2}',
        '{' + record + ',"z":1,"z":2}',
        '{' + record + ',"z":1e400}',
        '{' + record + ',"z":-1e400}',
        '{' + record + ',"z":1e-400}',
        '{' + record + ',"z":NaN}',
        '{' + record + ',"z":Infinity}',
        '{' + record + ',"z":{"n":"nested","n":[true]}}',
        '{"n":1,"s":"\\ud800"}',
        '{"n":1,"s":"\\udc00"}',
        '{"n":1,"s":"\\ude00\\ud83d"}',
        '{"n":1,"s":"\\ud83d\\ude00"}',
        '{' + record + ',"z":"\\udbff"}',
        '{' + record + ',"\\ud800":0}',
        '{"n":1,"s":"\\u0000"}',
        '{"n":1,"s":"\\x41"}',
        '{"n":1,"s":"\\u12"}',
        '{"n":1,"s":"\\/\\b\\f\\n\\r\\t\\"\\\\"}',
        '{"n":1,"s":"\x7f"}',
        '{"n":1,"s":"\x1f"}',
        '{"n":1,"s":"\t"}',
        '{"n":1,"s":\'x\'}',
        '{"n":1,"s":"x",}',
        '{"n":1,"s":"x"} // note',
        '/* note */ {"n":1,"s":"x"}',
        '{"n":1,"s":"x"}{}',
        '{"n":1,"s":"x"} 0',
        ' \t\r\n{"n":1,"s":"x"} \t\r\n',
        '\x0b{"n":1,"s":"x"}',
        '\x0c{"n":1,"s":"x"}',
        '\u00a0{"n":1,"s":"x"}',
        '{"n":1,"s":"x"}\x00',
        '',
        ' \n',
        '1',
        '"x"',
        'null',
        'tRue',
        '{"n":1,"s":"\u00e9\u4e2d\U0001f600\ufffe\uffff"}',
        '{' + record + ',"z":' + nested('[', ']', MAX_DEPTH - 1) + '}',
        '{' + record + ',"z":' + nested('[', ']', MAX_DEPTH) + '}',
        '{' + record + ',"z":' + nested('{"a":', '}', MAX_DEPTH - 1) + '}',
        '{' + record + ',"z":' + nested('{"a":', '}', MAX_DEPTH) + '}',
        '[1,"x",null,null,' + nested('[', ']', MAX_DEPTH - 1) + ']',
        nested('[', ']', MAX_DEPTH + 1),
    ]
    docs = [text.encode("utf-8", "surrogatepass") for text in texts]
    docs += [
        BOM + b'{"n":1,"s":"x"}',
        b'\xef\xbb{"n":1,"s":"x"}',
        b' ' + BOM + b'{"n":1,"s":"x"}',
        b'{"n":1,"s":"\xc0\xaf"}',
        b'{"n":1,"s":"\xed\xa0\x80"}',
        b'{"n":1,"s":"\xf4\x90\x80\x80"}',
        b'{"n":1,"s":"\xf0\x9f\x98"}',
        b'{"n":1,"s":"\x80"}',
        b'{"n":1,"s":"x","z":"\xff"}',
        b'{"n":1,"s":"x"}\xc3\xa9',
    ]
    return docs


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def pick(self, options):
        return self.rng.choice(options)

    def chance(self, p):
        return self.rng.random() < p

    def space(self):
        return self.pick(["", "", "", "", " ", "\n", "\t", "\r\n  "])

    def char(self):
        kind = self.rng.randrange(10)
        if kind < 4:
            return self.pick("abcXYZ019 _-.")
        if kind == 4:
            return self.pick(['\\"', "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r",
                              "\\t"])
        if kind == 5:
            return "\\u%04x" % self.rng.choice([0, 0x1F, 0x41, 0xE9, 0x4E2D,
                                                0xFFFD, 0xFFFF])
        if kind == 6:
            return self.pick(["\u00e9", "\u4e2d", "\U0001f600", "\u20ac"])
        if kind == 7:
            return self.pick(["\\ud83d\\ude00", "\\uD834\\uDD1E"])
        if kind == 8 and self.chance(0.1):
            return self.pick(["\\ud800", "\\udfff", "\\ude00\\ud83d"])
        return self.pick("klm")

    def string(self):
        return '"' + "".join(self.char() for _ in range(self.rng.randrange(6))) \
            + '"'

    def unsigned(self):
        return str(self.pick([0, 1, 7, 42, 65535, 2**32, 2**53 + 1,
                              MAX_UNSIGNED, self.rng.randrange(10**6)]))

    def number(self):
        if self.chance(0.6):
            return self.unsigned()
        return self.pick(["-0", "-1", "-42", "1.0", "0.5", "-12.25", "1e3",
                          "1E+2", "2e-3", "18446744073709551616",
                          "99999999999999999999999", "-9223372036854775809",
                          "1e400", "1" * 320, "5e-324", "1.7976931348623157e308"])

    def scalar(self):
        kind = self.rng.randrange(5)
        if kind == 0:
            return self.string()
        if kind == 1:
            return self.number()
        return self.pick(["true", "false", "null"])

    def value(self, levels):
        if levels > 0 and self.chance(0.35):
            items = [self.value(levels - 1)
                     for _ in range(self.rng.randrange(4))]
            if self.chance(0.5):
                return self.array(items)
            return self.object([(self.string(), item) for item in items])
        return self.scalar()

    def array(self, items):
        inner = ",".join(self.space() + item + self.space() for item in items)
        return "[" + (inner or self.space()) + "]"

    def object(self, pairs):
        inner = ",".join(self.space() + name + self.space() + ":" +
                         self.space() + value + self.space()
                         for name, value in pairs)
        return "{" + (inner or self.space()) + "}"

    def member_text(self, kind):
        """A value for a known member: usually right, sometimes not."""
        if self.chance(0.08):
            return self.value(2)
        if kind.endswith("unsigned"):
            if kind.startswith("nullable") and self.chance(0.3):
                return "null"
            return self.number() if self.chance(0.2) else self.unsigned()
        if kind.startswith("nullable") and self.chance(0.3):
            return "null"
        return self.string()

    def member_name(self, name):
        if self.chance(0.1):
            return '"' + "".join("\\u%04x" % ord(c) for c in name) + '"'
        return '"' + name + '"'

    def record(self):
        if self.chance(0.2):
            items = [self.member_text(kind) for _, kind in MEMBERS]
            if self.chance(0.1):
                items = items[:self.rng.randrange(len(items))]
            return self.array(items)
        pairs = []
        for name, kind in MEMBERS:
            required = not kind.startswith("nullable")
            if self.chance(0.93 if required else 0.6):
                pairs.append((self.member_name(name), self.member_text(kind)))
        for _ in range(self.rng.randrange(4)):
            pairs.append((self.string(), self.value(4)))
        if pairs and self.chance(0.08):
            pairs.append(self.pick(pairs))
        self.rng.shuffle(pairs)
        return self.object(pairs)

    def document(self):
        if self.chance(0.08):
            text = self.value(3)
        else:
            text = self.record()
        text = self.space() + text + self.space()
        doc = text.encode("utf-8")
        for _ in range(self.rng.randrange(3) if self.chance(0.5) else 0):
            doc = self.mutate(doc)
        return doc

    def mutate(self, doc):
        at = self.rng.randrange(len(doc) + 1)
        kind = self.rng.randrange(8)
        if kind == 0:
            return doc[:at] + doc[at + 1:]
        if kind == 1:
            return doc[:at] + bytes([self.pick(b'{}[],:"\\-.eE+0 tfn')]) + \
                doc[at:]
        if kind == 2:
            return doc[:at] + bytes([self.rng.randrange(256)]) + doc[at + 1:]
        if kind == 3:
            return doc[:at]
        if kind == 4:
            return doc + self.pick([b" ", b"\n", b"x", b"{}", b",", b"0",
                                    b"\x00", b" 1", b"]"])
        if kind == 5 and self.chance(0.5):
            return BOM + doc
        if kind == 5:
            return doc[:at] + doc[at:at + 3] + doc[at:]
        if kind == 6:
            return doc[:at] + b"\\" + doc[at:]
        return doc[:at] + self.pick([b"\xc0\xaf", b"\xed\xa0\x80",
                                     b"\xf4\x90\x80\x80", b"\x80", b"\xff",
                                     b"\xe2\x82", b"\xc3\xa9", b"\x01", b"\x00"]) + \
            doc[at:]


def all_lines():
    generator = Generator(seed=20260107)
    docs = fixed_documents()
    docs += [generator.document() for _ in range(RANDOM_CASES)]
    return [format_line(doc) for doc in docs]


def main(argv):
    text = "".join(line + "\n" for line in all_lines())
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="ascii") as existing:
            if existing.read() != text:
                print(argv[2] + " is out of date: run make_json_cases.py")
                return 1
        return 0
    if len(argv) == 2:
        with open(argv[1], "w", encoding="ascii") as output:
            output.write(text)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
