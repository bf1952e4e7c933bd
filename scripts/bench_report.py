#!/usr/bin/env python3
"""bench_report.py: runs the benchmarks and writes the benchmark report with
its two charts (called by scripts/bench_report.sh, which installs and builds
what it needs).

- The qelt command beside gzip, libdeflate-gzip and igzip on one input (the
  shared corpus, concatenated), at every level each offers, single-threaded
  and, where a tool has threads (igzip -T, qelt -p when its help offers it),
  multi-threaded; every compressed output is checked with gzip -d.
- Decompression by each tool of the same gzip -6 file.
- ../shared/tools/peerbench.sh: the library in one process beside libdeflate
  and ISA-L, quoted as ratios.
- The project's Google Benchmark programs (build/*_bench).

Usage: bench_report.py --root DIR --build DIR --out DIR [--quick] [--reps N]
       [--threads N]
--quick: 1 MiB of input, one repetition, one benchmark of each program at its
shortest: a check that the report can still be made, not a measurement.
"""

import argparse
import datetime
import glob
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def tool_version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except OSError:
        return "?"
    text = (out.stdout or out.stderr).strip().splitlines()
    return text[0].strip() if text else "?"


def machine():
    model = "?"
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    try:
        load = os.getloadavg()
    except OSError:
        load = (0, 0, 0)
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "kernel": platform.release(),
        "load": "%.1f %.1f %.1f" % load,
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
    }


def best_time(command, stdin_path, stdout_path, reps):
    """The shortest wall time of `reps` runs of command < stdin > stdout."""
    best = None
    for _ in range(reps):
        with open(stdin_path, "rb") as src, open(stdout_path, "wb") as dst:
            start = time.perf_counter()
            result = subprocess.run(command, stdin=src, stdout=dst, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
        if result.returncode != 0:
            raise SystemExit("bench_report: %s failed: %s" %
                             (" ".join(command), result.stderr.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(MIB), fb.read(MIB)
            if x != y:
                return False
            if not x:
                return True


def tools(qelt, threads):
    """(label, tool, threads, compress argv by level, levels, decompress argv)."""
    rows = [
        ("gzip", "gzip", 1, lambda l: ["gzip", "-c", "-%d" % l], range(1, 10), ["gzip", "-dc"]),
        ("libdeflate-gzip", "libdeflate-gzip", 1, lambda l: ["libdeflate-gzip", "-c", "-%d" % l],
         range(1, 13), ["libdeflate-gzip", "-dc"]),
        ("igzip", "igzip", 1, lambda l: ["igzip", "-c", "-%d" % l], range(0, 4), ["igzip", "-dc"]),
    ]
    # Where the tool has -p, its default is every online processor: the
    # single-threaded rows ask for one thread.
    help_text = subprocess.run([qelt, "--help"], capture_output=True, text=True).stdout
    has_threads = re.search(r"^\s*-p\b", help_text, re.M) is not None
    one = ["-p", "1"] if has_threads else []
    rows.append(("qelt", "qelt", 1, lambda l: [qelt, "-c", *one, "-%d" % l], range(1, 10),
                 [qelt, "-dc", *one]))
    if threads > 1:
        rows.append(("igzip -T%d" % threads, "igzip", threads,
                     lambda l: ["igzip", "-c", "-T", str(threads), "-%d" % l], range(0, 4),
                     ["igzip", "-dc"]))
        if has_threads:
            rows.append(("qelt -p%d" % threads, "qelt", threads,
                         lambda l: [qelt, "-c", "-p", str(threads), "-%d" % l], range(1, 10),
                         [qelt, "-dc", "-p", str(threads)]))
    return rows


def shown(argv):
    """A command as the report prints it: the project's tool as build/qelt."""
    return " ".join(["build/qelt" if os.path.basename(a) == "qelt" and os.path.isabs(a) else a
                     for a in argv])


def measure_tools(data, work, qelt, reps, threads):
    size = os.path.getsize(data)
    packed = os.path.join(work, "packed.gz")
    back = os.path.join(work, "back.bin")
    compression = []
    rows = tools(qelt, threads)
    for label, tool, count, argv, levels, _ in rows:
        for level in levels:
            seconds = best_time(argv(level), data, packed, reps)
            # gzip is the judge: every output must expand to the input.
            best_time(["gzip", "-dc"], packed, back, 1)
            if not same_file(back, data):
                raise SystemExit("bench_report: gzip -d of %s -%d output differs" % (label, level))
            compression.append({"label": label, "tool": tool, "threads": count, "level": level,
                                "bytes": os.path.getsize(packed),
                                "mbps": size / MIB / seconds, "command": shown(argv(level))})
    reference = os.path.join(work, "reference.gz")
    best_time(["gzip", "-c", "-6"], data, reference, 1)
    decompression = []
    for label, tool, count, _, _, unpack in rows:
        if count > 1 and unpack == next(r[5] for r in rows if r[1] == tool):
            continue  # the tool has no threaded decompression
        seconds = best_time(unpack, reference, back, reps)
        if not same_file(back, data):
            raise SystemExit("bench_report: %s of gzip -6 output differs" % " ".join(unpack))
        decompression.append({"label": label, "threads": count, "mbps": size / MIB / seconds,
                              "command": shown(unpack)})
    return compression, decompression


def run_peerbench(root, data, reps):
    script = os.path.join(root, "..", "shared", "tools", "peerbench.sh")
    if not os.path.exists(script):
        raise SystemExit("bench_report: %s is missing" % script)
    out = subprocess.run(["bash", script, data, str(reps)], cwd=root, capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise SystemExit("bench_report: peerbench failed:\n" + out.stdout + out.stderr)
    rows = {}
    for line in out.stdout.splitlines():
        m = re.match(r"^(\w+)\s+(\S+)\s+([0-9.]+) MB/s(?:\s+(\d+) bytes)?", line)
        if m:
            rows[(m.group(1), m.group(2))] = (float(m.group(3)),
                                              int(m.group(4)) if m.group(4) else None)
    return out.stdout, rows


def peer_ratios(rows):
    """Our figure over the peer's for every pairing that peerbench measured."""
    table = []
    for kind in ("crc32", "adler32"):
        for peer in ("libdeflate", "isal"):
            if (kind, "project") in rows and (kind, peer) in rows:
                table.append((kind, "project / " + peer,
                              rows[(kind, "project")][0] / rows[(kind, peer)][0], None))
    for (kind, name), (speed, size) in sorted(rows.items()):
        m = re.match(r"^(libdeflate|isal)-(\d+)$", name)
        if kind == "deflate" and m and ("deflate", "project-" + m.group(2)) in rows:
            ours = rows[("deflate", "project-" + m.group(2))]
            table.append(("deflate level %s" % m.group(2), "project / " + name,
                          ours[0] / speed, ours[1] / size if size else None))
        if kind == "inflate" and m and ("inflate", "project<" + name) in rows:
            table.append(("inflate of %s's stream" % name, "project / " + m.group(1),
                          rows[("inflate", "project<" + name)][0] / speed, None))
    return table


def run_bench_programs(build, quick):
    results = []
    for program in sorted(glob.glob(os.path.join(build, "*_bench"))):
        argv = [program, "--benchmark_format=json"]
        if quick:
            # The first benchmark of each program, as short as it goes.
            listed = subprocess.run([program, "--benchmark_list_tests"], capture_output=True,
                                    text=True).stdout.split()
            if listed:
                argv.append("--benchmark_filter=^%s$" % re.escape(listed[0]))
            argv.append("--benchmark_min_time=0.001")
        out = subprocess.run(argv, capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit("bench_report: %s failed:\n%s" % (program, out.stderr))
        for bench in json.loads(out.stdout)["benchmarks"]:
            results.append((os.path.basename(program), bench))
    if not results:
        raise SystemExit("bench_report: no benchmark programs in %s (libbenchmark-dev missing?)"
                         % build)
    return results


# One colour per tool; its multi-threaded line is dashed.
COLOURS = {"gzip": "#555555", "libdeflate-gzip": "#1f77b4", "igzip": "#2ca02c",
           "qelt": "#d62728"}


def plot(out_dir, compression, decompression, size, title_note):
    """Two PNG charts with gnuplot: compression speed against compressed size
    (one line per tool, one point per level) and decompression speed."""
    work = tempfile.mkdtemp()
    try:
        labels = []
        for row in compression:
            if row["label"] not in labels:
                labels.append(row["label"])
        plots = []
        for index, label in enumerate(labels):
            path = os.path.join(work, "c%d.dat" % index)
            with open(path, "w", encoding="utf-8") as f:
                for row in compression:
                    if row["label"] == label:
                        f.write("%.4f %.3f %d\n" % (100.0 * row["bytes"] / size, row["mbps"],
                                                     row["level"]))
            tool = next(r["tool"] for r in compression if r["label"] == label)
            threaded = any(r["threads"] > 1 for r in compression if r["label"] == label)
            colour = COLOURS.get(tool, "#000000")
            style = "dt 2 pt 5" if threaded else "dt 1 pt 7"
            plots.append("'%s' using 1:2 with linespoints lw 2 %s ps 1.2 lc rgb '%s' title '%s'" %
                         (path, style, colour, label))
            plots.append("'%s' using 1:2:3 with labels offset 0.9,0.6 font ',9' "
                         "textcolor rgb '%s' notitle" % (path, colour))
        bars = os.path.join(work, "d.dat")
        with open(bars, "w", encoding="utf-8") as f:
            for row in decompression:
                colour = COLOURS.get(row["label"].split()[0], "#3a7dc9")
                f.write('"%s" %.3f %d\n' % (row["label"], row["mbps"], int(colour[1:], 16)))
        script = """
set terminal pngcairo size 1100,700 font 'DejaVu Sans,12' noenhanced
set output '{out}/compression.png'
set title 'Compression: speed against size, one point per level ({note})'
set xlabel 'compressed size, % of the input (smaller is better)'
set ylabel 'compression speed, MiB/s (log scale)'
set logscale y
set grid xtics ytics mytics
set key outside right top
plot {plots}
unset logscale y
set output '{out}/decompression.png'
set title 'Decompression of the same gzip -6 file ({note})'
set xlabel ''
set ylabel 'decompression speed, MiB/s'
set style fill solid 0.8 border -1
set boxwidth 0.6
set yrange [0:{top}]
set grid ytics
unset key
set xtics rotate by -20
plot '{bars}' using 0:2:3:xtic(1) with boxes lc rgb variable, \\
     '{bars}' using 0:2:(sprintf('%.0f', $2)) with labels offset 0,0.8 notitle
""".format(top=1.12 * max(r["mbps"] for r in decompression), out=out_dir, note=title_note, plots=", \\\n     ".join(plots), bars=bars)
        script_path = os.path.join(work, "charts.gp")
        with open(script_path, "w", encoding="utf-8") as f:
            f.write(script)
        result = subprocess.run(["gnuplot", script_path], capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit("bench_report: gnuplot failed:\n" + result.stderr)
    finally:
        shutil.rmtree(work)


def duration(value, unit):
    seconds = value * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]
    for name, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "%.3g %s" % (seconds / scale, name)
    return "%.3g ns" % (seconds / 1e-9)


def summary(compression, decompression):
    """The tool's figures as ratios to each peer's at the same level, and its
    multi-threaded figures to its single-threaded ones."""
    def row(label, level):
        return next((r for r in compression if r["label"] == label and r["level"] == level), None)
    threaded = sorted({r["label"] for r in compression if r["tool"] == "qelt" and r["threads"] > 1})
    pairs = [("qelt", "gzip"), ("qelt", "libdeflate-gzip")] + [(t, "qelt") for t in threaded]
    lines = ["Summary, the first tool over the second at the same level (speed ratio above 1: "
             "faster; size ratio below 1: smaller):", "",
             "| level | ratio of | compression speed | compressed size |", "|---:|---|---:|---:|"]
    for level in (1, 6, 9):
        for first, second in pairs:
            a, b = row(first, level), row(second, level)
            if a and b:
                lines.append("| %d | %s / %s | %.2f | %.3f |" % (
                    level, first, second, a["mbps"] / b["mbps"], a["bytes"] / b["bytes"]))
    ours = next(r for r in decompression if r["label"] == "qelt")
    lines += ["", "| decompression of the gzip -6 file | speed ratio |", "|---|---:|"]
    for theirs in decompression:
        if theirs["label"] != "qelt":
            lines.append("| qelt / %s | %.2f |" % (theirs["label"], ours["mbps"] / theirs["mbps"]))
    return lines + [""]


def markdown(info, args, size, compression, decompression, peer_text, ratios, programs,
             versions):
    gzip_by_level = {r["level"]: r for r in compression if r["label"] == "gzip"}
    lines = ["# Benchmarks", ""]
    if args.quick:
        lines += ["**Quick mode** (1 MiB of input, one repetition): this run only checks that "
                  "the report can be made; its figures are no measurement.", ""]
    lines += [
        "Made by `bash scripts/bench_report.sh%s` on %s. Machine: %s, %d cores "
        "(`nproc`), Linux %s; load average %s at the start." % (
            " --quick" if args.quick else "", info["date"], info["cpu"], info["cores"],
            info["kernel"], info["load"]),
        "",
        "Input: %s (%.1f MiB). Times are wall-clock, the best of %d run(s); speeds are "
        "MiB of uncompressed data per second, the time including each program's start. Every compressed output was checked with "
        "`gzip -d`. The machine was shared with other work while this ran: figures measured "
        "side by side in the same run compare fairly, absolute figures less so." %
        (args.input_text, size / MIB, args.reps),
        "",
        "Tools: " + "; ".join("%s (%s)" % (k, v) for k, v in versions.items()) + ".",
        "",
    ]
    lines += summary(compression, decompression)
    lines += [
        "![Compression speed against compressed size](compression.png)",
        "",
        "![Decompression speed per tool](decompression.png)",
        "",
        "## Compression, every tool and level",
        "",
        "| tool | threads | level | compressed size | % of input | MiB/s | speed / gzip same level |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for row in compression:
        ref = gzip_by_level.get(row["level"])
        rel = "%.2f" % (row["mbps"] / ref["mbps"]) if ref else ""
        lines.append("| %s | %d | %d | %d | %.2f | %.1f | %s |" % (
            row["label"], row["threads"], row["level"], row["bytes"],
            100.0 * row["bytes"] / size, row["mbps"], rel))
    lines += ["", "## Decompression of the gzip -6 file", "",
              "| tool | command | MiB/s | speed / gzip |", "|---|---|---:|---:|"]
    gzip_d = next(r["mbps"] for r in decompression if r["label"] == "gzip")
    for row in decompression:
        lines.append("| %s | `%s` | %.1f | %.2f |" % (row["label"], row["command"], row["mbps"],
                                                    row["mbps"] / gzip_d))
    lines += ["", "## In one process beside libdeflate and ISA-L", "",
              "`../shared/tools/peerbench.sh INPUT %d` (in memory, no file I/O; the project "
              "linked from `build/libqelt104.a`). Ratios above 1 mean this library is faster "
              "(speed) or larger (size)." % args.reps, "",
              "| what | ratio of | speed | size |", "|---|---|---:|---:|"]
    for what, of, speed, size_ratio in ratios:
        lines.append("| %s | %s | %.2f | %s |" % (what, of, speed,
                                                  "%.3f" % size_ratio if size_ratio else ""))
    lines += ["", "Its output:", "", "```", peer_text.strip(), "```", "",
              "## The project's benchmark programs", "",
              "`build/*_bench` (Google Benchmark%s)." %
              (": quick mode, the first benchmark of each program, `--benchmark_min_time=0.001`"
               if args.quick else ", default settings"), "",
              "| program | benchmark | time per iteration | throughput |",
              "|---|---|---:|---:|"]
    for program, bench in programs:
        rate = bench.get("bytes_per_second")
        lines.append("| %s | %s | %s | %s |" % (
            program, bench["name"], duration(bench["real_time"], bench["time_unit"]),
            "%.1f MiB/s" % (rate / MIB) if rate else ""))
    lines += ["", "## Commands", "", "```", "bash scripts/bench_report.sh" +
              (" --quick" if args.quick else ""), "```", "", "runs, for each level L:", "",
              "```"]
    seen = set()
    for row in compression:
        key = re.sub(r"-\d+$", "-L", row["command"])
        if key not in seen:
            seen.add(key)
            lines.append(key + " < INPUT > OUT.gz")
    for row in decompression:
        lines.append(row["command"] + " < gzip-6.gz > /dev/null")
    lines += ["bash ../shared/tools/peerbench.sh INPUT %d" % args.reps,
              "build/NAME_bench --benchmark_format=json", "```", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--reps", type=int)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    args.reps = args.reps or (1 if args.quick else 3)
    root = os.path.abspath(args.root)
    corpus = os.path.join(root, "..", "shared", "corpus")
    files = sorted(glob.glob(os.path.join(corpus, "*")))
    if not files:
        raise SystemExit("bench_report: the shared corpus (%s) is missing" % corpus)
    qelt = os.path.join(os.path.abspath(args.build), "qelt")
    for tool in ("gzip", "libdeflate-gzip", "igzip", "gnuplot", qelt):
        if not shutil.which(tool):
            raise SystemExit("bench_report: %s is not installed" % tool)
    info = machine()
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qelt-bench-")
    try:
        data = os.path.join(work, "input.bin")
        with open(data, "wb") as out:
            for path in files:
                with open(path, "rb") as f:
                    shutil.copyfileobj(f, out)
        if args.quick:
            with open(data, "r+b") as f:
                f.truncate(MIB)
        size = os.path.getsize(data)
        names = ", ".join(os.path.basename(p) for p in files)
        args.input_text = ("the first MiB of the shared corpus (%s), concatenated" % names
                           if args.quick else "the shared corpus (%s), concatenated" % names)
        print("bench_report: tools on %.1f MiB, %d runs each" % (size / MIB, args.reps))
        compression, decompression = measure_tools(data, work, qelt, args.reps, args.threads)
        print("bench_report: peerbench")
        peer_text, peer_rows = run_peerbench(root, data, args.reps)
        print("bench_report: the benchmark programs")
        programs = run_bench_programs(args.build, args.quick)
    finally:
        shutil.rmtree(work)
    versions = {
        "qelt": tool_version([qelt, "--version"]),
        "gzip": tool_version(["gzip", "--version"]),
        "libdeflate-gzip": tool_version(["libdeflate-gzip", "-V"]),
        "igzip": tool_version(["igzip", "--version"]),
    }
    note = "%s, %d cores, %s" % (info["cpu"], info["cores"], info["date"][:10])
    if args.quick:
        note = "quick mode, " + note
    plot(os.path.abspath(args.out), compression, decompression, size, note)
    with open(os.path.join(args.out, "benchmarks.md"), "w", encoding="utf-8") as f:
        f.write(markdown(info, args, size, compression, decompression, peer_text,
                         peer_ratios(peer_rows), programs, versions))
    print("bench_report: wrote %s" % os.path.join(args.out, "benchmarks.md"))
    if not args.quick and os.path.abspath(args.out) == os.path.join(root, "docs"):
        note_in_readme(root, info)


def note_in_readme(root, info):
    """The README's line under the chart says where and when it was made."""
    path = os.path.join(root, "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    line = ("The chart above was made on %s on one machine: %s, %d cores "
            "(see [docs/benchmarks.md](docs/benchmarks.md) for the load at the time)." %
            (info["date"][:10], info["cpu"], info["cores"]))
    updated = re.sub(r"^The chart above was made .*$", line, text, count=1, flags=re.M)
    if updated != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(updated)


if __name__ == "__main__":
    sys.exit(main())
