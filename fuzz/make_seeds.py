#!/usr/bin/env python3
"""make_seeds.py: writes the seed inputs of the fuzz targets into fuzz/corpus/.

Seeds are short snippets of the shared corpus compressed by the independent
gzip tools, the same data wrapped in the two-byte header and Adler-32 trailer,
and hand-built streams (stored, fixed-code, dictionary, flush points, damage),
each behind the settings bytes its target reads first.
Run from the project root: python3 fuzz/make_seeds.py [corpus dir]
"""
import os
import random
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "corpus")
OUT = os.path.join(ROOT, "fuzz", "corpus")


def adler32(data, value=1):
    a, b = value & 0xFFFF, value >> 16
    for byte in data:
        a = (a + byte) % 65521
        b = (b + a) % 65521
    return (b << 16) | a


def crc32(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def be32(v):
    return bytes([(v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255])


def le32(v):
    return bytes([v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >> 24) & 255])


def header(window_bits=15, level_bits=2, dictionary=False):
    cmf = ((window_bits - 8) << 4) | 8
    flg = (level_bits << 6) | (32 if dictionary else 0)
    flg += 31 - ((cmf * 256 + flg) % 31)
    return bytes([cmf, flg])


def wrap(body, data, window_bits=15, dictionary=None):
    out = header(window_bits, 2, dictionary is not None)
    if dictionary is not None:
        out += be32(adler32(dictionary))
    return out + body + be32(adler32(data))


class Bits:
    """RFC 1951 bit packing: values least significant bit first, Huffman
    codes most significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 255)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def align(self):
        if self.n:
            self.put(0, 8 - self.n)

    def done(self):
        self.align()
        return bytes(self.out)


LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83,
               99, 115, 131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
             1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]


def fixed_symbol(bits, symbol):
    if symbol < 144:
        bits.code(0x30 + symbol, 8)
    elif symbol < 256:
        bits.code(0x190 + symbol - 144, 9)
    elif symbol < 280:
        bits.code(symbol - 256, 7)
    else:
        bits.code(0xC0 + symbol - 280, 8)


def fixed_block(bits, items, last):
    """items: bytes literals, or (length, distance) pairs."""
    bits.put(1 if last else 0, 1)
    bits.put(1, 2)
    for item in items:
        if isinstance(item, tuple):
            length, distance = item
            i = max(k for k in range(29) if LENGTH_BASE[k] <= length)
            fixed_symbol(bits, 257 + i)
            bits.put(length - LENGTH_BASE[i], LENGTH_EXTRA[i])
            j = max(k for k in range(30) if DIST_BASE[k] <= distance)
            bits.code(j, 5)
            bits.put(distance - DIST_BASE[j], DIST_EXTRA[j])
        else:
            for byte in item:
                fixed_symbol(bits, byte)
    fixed_symbol(bits, 256)


def stored_block(bits, data, last):
    bits.put(1 if last else 0, 1)
    bits.put(0, 2)
    bits.align()
    for byte in le32(len(data) | ((len(data) ^ 0xFFFF) << 16)):
        bits.put(byte, 8)
    for byte in data:
        bits.put(byte, 8)


def snippet(name, size, offset=0):
    with open(os.path.join(CORPUS, name), "rb") as f:
        f.seek(offset)
        return f.read(size)


def tool(argv, data):
    return subprocess.run(argv, input=data, stdout=subprocess.PIPE, check=True).stdout


def gzip_body(gz):
    """The raw DEFLATE data of a one-member gzip file without optional fields
    other than a name."""
    flags = gz[3]
    pos = 10
    if flags & 8:
        pos = gz.index(0, pos) + 1
    return gz[pos:-8]


def write(target, name, content):
    os.makedirs(os.path.join(OUT, target), exist_ok=True)
    with open(os.path.join(OUT, target, name), "wb") as f:
        f.write(content)


def inflate_settings(raw, window_bits, dictionary=None, sync=False, pieces_in=(0, 0, 0, 0),
                     pieces_out=(0, 0, 0, 0), flushes=0, fail=None):
    s = (1 if raw else 0) | ((window_bits - 8) << 1)
    if dictionary is not None:
        s |= 0x10
    if sync:
        s |= 0x20
    if fail is not None:
        s |= 0x40
    out = bytes([s]) + bytes(pieces_in) + bytes(pieces_out) + bytes([flushes, fail or 0])
    if dictionary is not None:
        assert len(dictionary) % 4 == 0
        out += bytes([len(dictionary) // 4]) + dictionary
    return out


def inflate_seeds():
    samples = [("man.txt", 1500, 0), ("source.tar", 3000, 4096), ("binary.tar", 2000, 20000),
               ("mime.xml", 1500, 0), ("book.html", 2500, 10000), ("images.png", 800, 0)]
    peers = [["gzip", "-1", "-n"], ["gzip", "-9", "-n"], ["libdeflate-gzip", "-12", "-c"],
             ["igzip", "-3", "-c"], ["busybox", "gzip", "-c"]]
    n = 0
    for i, (name, size, offset) in enumerate(samples):
        data = snippet(name, size, offset)
        argv = peers[i % len(peers)]
        body = gzip_body(tool(argv + ["-c"] if argv[0] == "gzip" else argv, data))
        pieces = (0, 0, 0, 0) if i % 2 == 0 else (1, 7, 130, 3)
        outs = (0, 0, 0, 0) if i % 3 == 0 else (1, 200, 5, 64)
        write("inflate", "peer-raw-%d" % n, inflate_settings(True, 15, None, False, pieces, outs)
              + body)
        write("inflate", "peer-wrapped-%d" % n,
              inflate_settings(False, 15, None, False, outs, pieces, 0x1B) + wrap(body, data))
        n += 1
    text = b"the quick brown fox jumps over the lazy dog; the lazy dog sleeps. "
    # Stored, fixed and mixed blocks; a 256-byte window.
    b = Bits()
    stored_block(b, text[:20], False)
    fixed_block(b, [text[:30], (40, 30), b"!"], False)
    stored_block(b, b"", False)
    fixed_block(b, [b"abc", (258, 3), (3, 1)], True)
    body = b.done()
    plain = text[:20] + text[:30] + (text[:30] * 2)[:40] + b"!" + b"abc" + (b"abc" * 90)[:258]
    plain += plain[-1:] * 3
    write("inflate", "mixed-wrapped", inflate_settings(False, 15) + wrap(body, plain))
    write("inflate", "mixed-raw-pieces", inflate_settings(True, 9, None, False, (1, 1, 2, 3),
                                                          (1, 2, 1, 9)) + body)
    write("inflate", "window-256", inflate_settings(False, 8) + wrap(body, plain, 8))
    # A distance beyond the window, and before the first byte.
    b = Bits()
    fixed_block(b, [b"xy", (10, 300)], True)
    write("inflate", "too-far-back", inflate_settings(True, 8) + b.done())
    b = Bits()
    fixed_block(b, [b"x", (5, 2)], True)
    write("inflate", "before-start", inflate_settings(True, 15) + b.done())
    # A preset dictionary, answered and not.
    dictionary = b"fox dog lazy quick brown jumps ov"[:32]
    b = Bits()
    fixed_block(b, [(9, 32), b" and ", (8, 25)], True)
    body = b.done()
    plain = dictionary[:9] + b" and " + dictionary[21:29]
    write("inflate", "dictionary", inflate_settings(False, 15, dictionary) +
          wrap(body, plain, 15, dictionary))
    write("inflate", "dictionary-unanswered", inflate_settings(False, 15) +
          wrap(body, plain, 15, dictionary))
    # Damage, then a flush point and a good block: resynchronisation.
    b = Bits()
    fixed_block(b, [text[:40]], False)
    stored_block(b, b"", False)
    good = b.done()
    b = Bits()
    fixed_block(b, [text[10:50], (20, 15)], True)
    tail = b.done()
    damaged = bytearray(good)
    damaged[5] ^= 0x55
    write("inflate", "sync-after-damage", inflate_settings(True, 15, None, True, (3, 0, 1, 2)) +
          bytes(damaged) + b"\x00\x00\x00\xff\xff" + tail)
    write("inflate", "sync-wrapped", inflate_settings(False, 15, None, True) + header() +
          bytes(damaged) + tail + be32(0))
    # Block type 3, bad stored length, bad header, wrong trailer.
    write("inflate", "block-type-3", inflate_settings(True, 15) + b"\x07\x00")
    write("inflate", "stored-length", inflate_settings(True, 15) + b"\x01\x05\x00\xfa\xfe" + b"x" * 5)
    write("inflate", "header-check", inflate_settings(False, 15) + b"\x78\x9d\x03\x00")
    b = Bits()
    fixed_block(b, [b"hello"], True)
    write("inflate", "data-check", inflate_settings(False, 15) + header() + b.done() + be32(1))
    # Memory refused while the second block's tables are being built.
    data = snippet("man.txt", 6000, 50000)
    body = gzip_body(tool(["gzip", "-6", "-n", "-c"], data))
    write("inflate", "memory-refused", inflate_settings(True, 15, None, False, (200, 0, 0, 0),
                                                        (0, 0, 0, 0), 0, 4) + body)
    # Lines over a few letters, most of them frequent: blocks whose literal
    # codes are short enough for two to share a table entry, with the input
    # it takes to decode them that way, whole and in pieces, raw and wrapped.
    rng = random.Random(3)
    letters = b"eeeeeeeetttttaaaoooiinns \n"
    data = bytearray()
    while len(data) < 30000:
        data += bytes(rng.choice(letters) for _ in range(rng.randint(20, 80))) + b"\n"
    data = bytes(data)
    body = gzip_body(tool(["libdeflate-gzip", "-6", "-c"], data))
    write("inflate", "short-literals-raw", inflate_settings(True, 15) + body)
    write("inflate", "short-literals-wrapped",
          inflate_settings(False, 15, None, False, (1, 7, 130, 3), (1, 200, 5, 64)) +
          wrap(body, data))


def roundtrip_settings(level, strategy=0, raw=False, window_bits=15, memory_level=8,
                       steps=((0, 0, 0),), dictionary=None, redo=False, changes=None):
    s = strategy | (4 if raw else 0) | ((window_bits - 8) << 3) | (0x40 if dictionary else 0)
    s |= 0x80 if redo else 0
    out = bytes([(level + 1) % 11, s, memory_level - 1, len(steps) - 1])
    for i, (flush, piece_in, piece_out) in enumerate(steps):
        change = changes.get(i) if changes else None
        kind = flush | (4 | (change[0] << 4) if change else 0)
        out += bytes([kind, piece_in, piece_out])
        if change:
            out += bytes([change[1]])
    if dictionary:
        out += bytes([len(dictionary) // 4]) + dictionary
    return out


def roundtrip_seeds():
    text = snippet("man.txt", 3000, 100000)
    src = snippet("source.tar", 2000, 60000)
    binary = snippet("binary.tar", 1500, 300000)
    png = snippet("images.png", 600, 5000)
    cases = [
        ("default", roundtrip_settings(-1), text),
        ("store-pieces", roundtrip_settings(0, steps=((0, 100, 1), (2, 7, 9))), src),
        ("fast-sync", roundtrip_settings(1, steps=((2, 200, 0), (0, 33, 130))), text),
        ("lazy-full", roundtrip_settings(9, steps=((3, 129, 0), (0, 1, 4), (1, 50, 2))), src),
        ("filtered", roundtrip_settings(6, 1, memory_level=1, steps=((1, 131, 1),)), binary),
        ("huffman-raw", roundtrip_settings(4, 2, True, 9), binary),
        ("window-256", roundtrip_settings(5, 0, False, 8, 2, ((0, 64, 3), (2, 0, 0))), text),
        ("params", roundtrip_settings(6, steps=((0, 150, 0), (0, 150, 2), (0, 150, 0)),
                                      changes={1: (1, 0), 2: (9, 1)}), text),
        ("params-store", roundtrip_settings(2, steps=((0, 140, 1), (0, 140, 0)),
                                            changes={0: (0, 0), 1: (6, 2)}), src),
        ("dictionary", roundtrip_settings(6, dictionary=text[:200], redo=True), text[200:]),
        ("redo-memlevel-9", roundtrip_settings(3, memory_level=9, window_bits=10, redo=True), png),
        ("empty", roundtrip_settings(6), b""),
    ]
    for name, settings, data in cases:
        write("roundtrip", name, settings + data)


def gzread_settings(by_path=False, pieces=(0, 0, 0, 0), again=True, suffix=b""):
    s = (1 if by_path else 0) | (2 if again else 0) | (len(suffix) << 2)
    return bytes([s]) + bytes(pieces) + suffix


def gzread_seeds():
    text = snippet("man.txt", 3000, 7000)
    src = snippet("source.tar", 5000, 9000)
    one = tool(["gzip", "-6", "-c"], text)
    two = tool(["libdeflate-gzip", "-1", "-c"], src)
    busy = tool(["busybox", "gzip", "-c"], text[:500])
    cases = [
        ("one-member", gzread_settings(), one),
        ("two-members-pieces", gzread_settings(True, (1, 100, 130, 7)), one + two),
        ("trailing-text", gzread_settings(False, (200, 0, 0, 0)), busy + b"plain text after"),
        ("plain", gzread_settings(), text[:700]),
        ("signature-half", gzread_settings(), b"\x1f\x8c" + text[:40]),
        ("empty", gzread_settings(), b""),
    ]
    # Every optional header field.
    body = gzip_body(one)
    head = bytes([0x1F, 0x8B, 8, 2 | 4 | 8 | 16, 0, 0, 0, 0, 0, 3]) + b"\x05\x00extra"
    head += b"name\x00comment\x00\x12\x34"
    cases.append(("all-fields", gzread_settings(False, (3, 0, 0, 0), True, b"b9"),
                  head + body + le32(crc32(text)) + le32(len(text))))
    cases.append(("bad-crc", gzread_settings(), one[:-8] + le32(crc32(text) ^ 1) + one[-4:]))
    cases.append(("bad-length", gzread_settings(), one[:-4] + le32(len(text) + 1)))
    cases.append(("truncated-data", gzread_settings(), one[:len(one) // 2]))
    cases.append(("truncated-trailer", gzread_settings(), one[:-3]))
    cases.append(("method-7", gzread_settings(), b"\x1f\x8b\x07\x00" + one[4:]))
    cases.append(("reserved-flag", gzread_settings(), b"\x1f\x8b\x08\x20" + one[4:]))
    for name, settings, data in cases:
        write("gzread", name, settings + data)


def parallel_read_seeds():
    text = snippet("man.txt", 6000, 3000)
    src = snippet("source.tar", 6000, 20000)
    one = tool(["gzip", "-6", "-c"], text)
    two = tool(["libdeflate-gzip", "-12", "-c"], src)
    three = tool(["igzip", "-3", "-c"], text + src)
    # Stored data holding compressed streams: false starts everywhere.
    stored = tool(["gzip", "-1", "-c"], one + two)
    cases = [
        ("one-member", bytes([8, 2]), one),
        ("members-tiny-chunks", bytes([0, 3]), one + two + three),
        ("false-starts", bytes([4, 1]), stored),
        ("trailing-zeros", bytes([16, 2]), one + bytes(40)),
        ("truncated", bytes([2, 3]), three[: len(three) * 2 // 3]),
        ("bad-crc", bytes([6, 6]), one[:-8] + le32(crc32(text) ^ 1) + one[-4:]),
        ("not-gzip", bytes([1, 1]), text[:300]),
    ]
    for name, settings, data in cases:
        write("parallel_read", name, settings + data)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    inflate_seeds()
    roundtrip_seeds()
    gzread_seeds()
    parallel_read_seeds()


if __name__ == "__main__":
    main()
