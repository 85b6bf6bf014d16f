#!/usr/bin/env python3
"""Runs the libFuzzer targets of tests/fuzz.

    run_fuzzer.py --once PROGRAM SEEDS [REGRESSIONS]
        Every seed and regression input once (the ctest test of each target).
    run_fuzzer.py --seconds N --list FUZZERS.TXT --work DIR [NAME ...]
        Fuzzes each listed target (or the named ones) for N seconds, one after the other,
        growing its corpus in DIR/corpus/NAME; a finding is written to DIR/findings/NAME/
        and makes the run fail. Prints executions per second and peak memory per target.

Memory is held to what the format needs: one 10 MiB buffer and one chunk of at most
10 MiB, plus what the fuzzer and the sanitizers need for themselves.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

MIB = 1024 * 1024
FORMAT_MIB = 10 + 10  # one 10 MiB buffer and one chunk
# libFuzzer, ASan's shadow, allocator caches and quarantine, the corpus: 55 to 125 MiB after
# five minutes on the targets here, 136 MiB after ten on the command-line target. (A larger
# quarantine keeps freed memory from being reused: with 16 MiB that target alone grew past
# 250 MiB in five minutes.)
FUZZER_OWN_MIB = 172
RSS_LIMIT_MIB = FORMAT_MIB + FUZZER_OWN_MIB
MALLOC_LIMIT_MIB = 11  # no single allocation beyond a buffer (with a little to spare)
TIMEOUT_SECONDS = 10  # one input

SANITIZER_ENV = {
    "ASAN_OPTIONS": "abort_on_error=1:detect_leaks=1:quarantine_size_mb=4:"
                    "malloc_context_size=20:handle_abort=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}


def limits():
    return [f"-rss_limit_mb={RSS_LIMIT_MIB}", f"-malloc_limit_mb={MALLOC_LIMIT_MIB}",
            f"-timeout={TIMEOUT_SECONDS}"]


def env():
    e = dict(os.environ)
    for k, v in SANITIZER_ENV.items():
        e.setdefault(k, v)
    return e


def existing(*dirs):
    return [str(d) for d in dirs if d and pathlib.Path(d).is_dir()]


def count_files(folder):
    p = pathlib.Path(folder)
    return sum(1 for f in p.iterdir() if f.is_file()) if p.is_dir() else 0


def run_once(program, seeds, regressions):
    if not pathlib.Path(program).is_file():
        print(f"{program}: missing (make build builds the fuzzing configuration)")
        return 1
    if count_files(seeds) == 0:
        print(f"{seeds}: no seed inputs")
        return 1
    inputs = count_files(seeds) + (count_files(regressions) if regressions else 0)
    # A failing input is one of these files already: its copy is not kept.
    with tempfile.TemporaryDirectory(prefix="fuzz-once") as scratch:
        cmd = [program, "-runs=0", *limits(), f"-artifact_prefix={scratch}/",
               *existing(seeds, regressions)]
        print(" ".join(cmd), flush=True)
        r = subprocess.run(cmd, env=env())
    if r.returncode == 0:
        print(f"{pathlib.Path(program).name}: {inputs} inputs, no finding")
    return r.returncode


def stats(text):
    found = dict(re.findall(r"^stat::(\w+):\s*(\d+)", text, re.M))
    return {k: int(v) for k, v in found.items()}


def fuzz(entries, seconds, work):
    failed = []
    rows = []
    for name, program, seeds, regressions in entries:
        corpus = pathlib.Path(work, "corpus", name)
        findings = pathlib.Path(work, "findings", name)
        corpus.mkdir(parents=True, exist_ok=True)
        findings.mkdir(parents=True, exist_ok=True)
        log = pathlib.Path(work, f"{name}.log")
        cmd = [program, f"-max_total_time={seconds}", *limits(), "-print_final_stats=1",
               f"-artifact_prefix={findings}/", str(corpus), *existing(seeds, regressions)]
        print(f"== {name}: {seconds} s", flush=True)
        with open(log, "wb") as out:
            r = subprocess.run(cmd, env=env(), stdout=out, stderr=subprocess.STDOUT)
        text = log.read_text(errors="replace")
        s = stats(text)
        rows.append((name, s.get("number_of_executed_units", 0),
                     s.get("average_exec_per_sec", 0), s.get("peak_rss_mb", 0),
                     count_files(corpus)))
        if r.returncode != 0:
            failed.append(name)
            print(text[-4000:])
            print(f"{name}: finding in {findings} (log {log})")
    print(f"{'target':<12} {'runs':>12} {'exec/s':>8} {'peak MiB':>9} {'corpus':>7}")
    for name, runs, rate, rss, n in rows:
        print(f"{name:<12} {runs:>12} {rate:>8} {rss:>9} {n:>7}")
    if failed:
        print("findings: " + ", ".join(failed))
        return 1
    return 0


def read_list(path):
    entries = []
    for line in pathlib.Path(path).read_text().splitlines():
        if line.strip():
            entries.append(line.split("\t"))
    return entries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--once", nargs="+", metavar="ARG")
    ap.add_argument("--seconds", type=int)
    ap.add_argument("--list")
    ap.add_argument("--work")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()
    if a.once:
        program, seeds = a.once[0], a.once[1]
        regressions = a.once[2] if len(a.once) > 2 else None
        return run_once(program, seeds, regressions)
    if a.seconds is None or not a.list or not a.work:
        ap.error("--once, or --seconds with --list and --work")
    entries = read_list(a.list)
    if a.names:
        unknown = set(a.names) - {e[0] for e in entries}
        if unknown:
            ap.error("no such target: " + ", ".join(sorted(unknown)))
        entries = [e for e in entries if e[0] in a.names]
    return fuzz(entries, a.seconds, a.work)


if __name__ == "__main__":
    sys.exit(main())
