#!/usr/bin/env python3
"""bench_report_check.py: makes the benchmark report in its quick mode and
checks what it wrote: the report's sections and chart links, and two PNG files
that are whole (signature, every chunk's length and CRC-32, a header, image
data and the end chunk) and of a readable size.

Usage: bench_report_check.py SOURCE_DIR BUILD_DIR OUT_DIR
"""

import os
import struct
import subprocess
import sys


def crc32_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc32_table()


def crc32(data):
    c = 0xFFFFFFFF
    for byte in data:
        c = TABLE[(c ^ byte) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


def png_problems(path):
    """What is wrong with a PNG file, or [] when it is whole."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return ["no PNG signature"]
    chunks = []
    at = 8
    while at < len(data):
        if at + 12 > len(data):
            return ["cut short inside a chunk header at byte %d" % at]
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            return ["chunk %r runs past the end" % kind]
        stored = struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
        if crc32(kind + body) != stored:
            return ["chunk %r has a bad CRC-32" % kind]
        chunks.append((kind, body))
        at += 12 + length
    kinds = [kind for kind, _ in chunks]
    problems = []
    if not kinds or kinds[0] != b"IHDR":
        return ["the first chunk is not IHDR"]
    width, height = struct.unpack(">II", chunks[0][1][:8])
    if width < 400 or height < 300:
        problems.append("only %dx%d pixels" % (width, height))
    if b"IDAT" not in kinds:
        problems.append("no image data")
    if kinds[-1] != b"IEND":
        problems.append("no IEND chunk at the end")
    return problems


def main(source, build, out):
    run = subprocess.run(["bash", os.path.join(source, "scripts", "bench_report.sh"), "--quick",
                          "--build", build, "--out", out])
    if run.returncode != 0:
        print("bench_report.sh --quick failed")
        return 1
    failures = []
    for name in ("compression.png", "decompression.png"):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            failures.append("%s was not written" % name)
            continue
        failures += ["%s: %s" % (name, p) for p in png_problems(path)]
    with open(os.path.join(out, "benchmarks.md"), encoding="utf-8") as f:
        report = f.read()
    for needed in ("](compression.png)", "](decompression.png)", "## Compression",
                   "## Decompression", "peerbench.sh", "_bench", "| qelt | 1 | 6 |",
                   "| gzip | 1 | 9 |", "| libdeflate-gzip | 1 | 12 |", "| igzip | 1 | 3 |",
                   "cores", "Machine:"):
        if needed not in report:
            failures.append("benchmarks.md lacks %r" % needed)
    for failure in failures:
        print(failure)
    print("bench report: %s" % ("ok" if not failures else "%d problems" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
