#!/usr/bin/env python3
"""Makes the stored pairs of the banner's notice texts, or reads them back.

  python3 src/output/notice_pairs.py < texts.txt      nine texts, one a line -> C++ pairs
  python3 src/output/notice_pairs.py --show           the texts that banner.cpp holds now

Each text is kept as two strings of its length whose byte-wise exclusive-or is the text.
Both strings use only bytes 80h-FFh, so neither shows a trace of the text. The key bytes
come from a fixed seed: the same texts always give the same pairs.
"""
import pathlib
import random
import re
import sys

LENGTHS = [32, 21, 12, 15, 14, 14, 13, 19, 26]
BANNER = pathlib.Path(__file__).with_name("banner.cpp")


def literal(data: bytes, indent: str) -> str:
    """The bytes as adjacent string literals of 16 bytes each, one to a line."""
    chunks = [data[i:i + 16] for i in range(0, len(data), 16)]
    return "\n".join(indent + '"' + "".join(f"\\x{b:02X}" for b in c) + '"' for c in chunks)


def make(texts):
    rng = random.Random(0x2026)
    out = []
    for number, (text, length) in enumerate(zip(texts, LENGTHS), start=1):
        raw = text.encode("cp437")
        if len(raw) != length:
            sys.exit(f"notice {number} has {len(raw)} characters, not {length}: {text!r}")
        if any(b >= 0x80 for b in raw):
            sys.exit(f"notice {number} must be plain ASCII: {text!r}")
        first = bytes(rng.randrange(0x80, 0x100) for _ in raw)
        second = bytes(a ^ b for a, b in zip(first, raw))
        out.append(f"    // notice {number}, {length} characters\n"
                   f"    NoticePair{{\n{literal(first, ' ' * 8)},\n{literal(second, ' ' * 8)}}},")
    return "\n".join(out)


def show():
    source = BANNER.read_text()
    pairs = re.findall(r'NoticePair\{((?:\s*"[^"]*")+)\s*,((?:\s*"[^"]*")+)\s*\}', source)

    def unhex(literals: str) -> bytes:
        return bytes.fromhex("".join(re.findall(r"\\x([0-9A-F]{2})", literals)))

    for first, second in pairs:
        a, b = unhex(first), unhex(second)
        print(bytes(x ^ y for x, y in zip(a, b)).decode("cp437"))


if __name__ == "__main__":
    if sys.argv[1:] == ["--show"]:
        show()
    else:
        texts = [line.rstrip("\r\n") for line in sys.stdin if line.strip("\r\n")]
        if len(texts) != len(LENGTHS):
            sys.exit(f"need {len(LENGTHS)} texts, got {len(texts)}")
        print(make(texts))
