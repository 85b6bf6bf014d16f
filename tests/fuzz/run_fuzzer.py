#!/usr/bin/env python3
"""Runs the libFuzzer targets of tests/fuzz.

    run_fuzzer.py --once PROGRAM SEEDS [REGRESSIONS]
        Every seed and regression input once (the ctest test of each target), and a check
        that the seeds reach past the target's first refusal (see check_reach).
    run_fuzzer.py --seconds N --list FUZZERS.TXT --work DIR [--jobs J] [NAME ...]
        Fuzzes each listed target (or the named ones) for N seconds, side by side: J at a
        time (default: one per processor, up to the number of targets), each on one core.
        Grows each target's corpus in DIR/corpus/NAME; a finding is written to
        DIR/findings/NAME/ and makes the run fail. Prints executions per second, peak
        memory, coverage at the start and the end, and corpus size per target.

Memory is held to what the format needs: one 10 MiB buffer and one chunk of at most
10 MiB, plus what the fuzzer and the sanitizers need for themselves.
"""

import argparse
import concurrent.futures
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


# Seeds that reach past a target's first refusal cover several times the features of an
# input refused there, and many of them add something of their own, so the fuzzer keeps
# them. Seeds that are all refused at one check (read one byte off, say) cover what that
# refusal covers and collapse to one or two inputs. On the seed sets here the seeds cover
# 4.9 (cmdline) to 166 (engine) times the features of a refused input and keep about a
# fifth (engine) to a half (cmdline) of themselves; SFX seeds given to the sfxtool target
# without its code-page byte covered 1.01 times and kept 2 of 326.
MIN_FEATURE_FACTOR = 3
MIN_KEPT_PERCENT = 10
# Two zero bytes: refused by every target at its first check (a one-byte SFX or PE file, an
# empty command line or name after the mode byte).
REFUSED_INPUT = b"\0\0"


def run_inputs(program, folder, scratch):
    """Runs every input of folder once; the exit code and libFuzzer's figures after them."""
    # A failing input is one of these files already: its copy is not kept.
    cmd = [program, "-runs=0", *limits(), f"-artifact_prefix={scratch}/", str(folder)]
    print(" ".join(cmd), flush=True)
    r = subprocess.run(cmd, env=env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = r.stdout.decode(errors="replace")
    sys.stdout.write(text)
    sys.stdout.flush()
    m = re.search(r"INITED cov: (\d+) ft: (\d+) corp: (\d+)/", text)
    figures = {"cov": int(m[1]), "ft": int(m[2]), "corp": int(m[3])} if m else None
    return r.returncode, figures


def check_reach(name, seeds, figures, refused):
    """False (after saying why) when the seeds do not reach past the first refusal."""
    count = count_files(seeds)
    print(f"{name}: {count} seeds cover {figures['cov']} edges, {figures['ft']} features and "
          f"keep {figures['corp']}; an input refused at the first check covers "
          f"{refused['cov']} edges, {refused['ft']} features")
    ok = True
    if figures["ft"] < MIN_FEATURE_FACTOR * refused["ft"]:
        print(f"{name}: the seeds cover less than {MIN_FEATURE_FACTOR} times the features of a "
              "refused input: they are refused at the first check")
        ok = False
    if figures["corp"] * 100 < MIN_KEPT_PERCENT * count:
        print(f"{name}: the fuzzer keeps fewer than {MIN_KEPT_PERCENT} % of the seeds: they "
              "all take the same path")
        ok = False
    return ok


def run_once(program, seeds, regressions):
    name = pathlib.Path(program).name
    if not pathlib.Path(program).is_file():
        print(f"{program}: missing (make build builds the fuzzing configuration)")
        return 1
    if count_files(seeds) == 0:
        print(f"{seeds}: no seed inputs")
        return 1
    inputs = count_files(seeds) + (count_files(regressions) if regressions else 0)
    with tempfile.TemporaryDirectory(prefix="fuzz-once") as scratch:
        code, figures = run_inputs(program, seeds, scratch)
        if code != 0:
            return code
        if regressions and count_files(regressions):
            code, _ = run_inputs(program, regressions, scratch)
            if code != 0:
                return code
        refused_folder = pathlib.Path(scratch, "refused")
        refused_folder.mkdir()
        (refused_folder / "two-zero-bytes").write_bytes(REFUSED_INPUT)
        code, refused = run_inputs(program, refused_folder, scratch)
        if code != 0:
            return code
    if figures is None or refused is None:
        print(f"{name}: no coverage figures in the fuzzer's output")
        return 1
    if not check_reach(name, seeds, figures, refused):
        return 1
    print(f"{name}: {inputs} inputs, no finding")
    return 0


def stats(text):
    found = dict(re.findall(r"^stat::(\w+):\s*(\d+)", text, re.M))
    return {k: int(v) for k, v in found.items()}


def fuzz_one(name, program, seeds, regressions, seconds, work):
    """Fuzzes one target; its row of figures and whether it found something."""
    corpus = pathlib.Path(work, "corpus", name)
    findings = pathlib.Path(work, "findings", name)
    corpus.mkdir(parents=True, exist_ok=True)
    findings.mkdir(parents=True, exist_ok=True)
    log = pathlib.Path(work, f"{name}.log")
    cmd = [program, f"-max_total_time={seconds}", *limits(), "-print_final_stats=1",
           f"-artifact_prefix={findings}/", str(corpus), *existing(seeds, regressions)]
    print(f"== {name}: {seconds} s (log {log})", flush=True)
    with open(log, "wb") as out:
        r = subprocess.run(cmd, env=env(), stdout=out, stderr=subprocess.STDOUT)
    text = log.read_text(errors="replace")
    s = stats(text)
    inited = re.search(r"INITED cov: (\d+)", text)
    done = re.findall(r"cov: (\d+)", text)
    row = (name, s.get("number_of_executed_units", 0), s.get("average_exec_per_sec", 0),
           s.get("peak_rss_mb", 0), int(inited[1]) if inited else 0,
           int(done[-1]) if done else 0, count_files(corpus))
    failure = None
    if r.returncode != 0:
        failure = text[-4000:] + f"\n{name}: finding in {findings} (log {log})"
    return row, failure


def fuzz(entries, seconds, work, jobs):
    """Fuzzes the targets side by side, jobs at a time, each on one core."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        results = list(pool.map(lambda e: fuzz_one(*e, seconds, work), entries))
    failed = []
    for (name, *_), failure in results:
        if failure:
            failed.append(name)
            print(failure)
    print(f"{'target':<12} {'runs':>12} {'exec/s':>8} {'peak MiB':>9} {'cov start':>10} "
          f"{'cov end':>8} {'corpus':>7}")
    for (name, runs, rate, rss, start, end, n), _ in results:
        print(f"{name:<12} {runs:>12} {rate:>8} {rss:>9} {start:>10} {end:>8} {n:>7}")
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
    ap.add_argument("--jobs", type=int, default=0,
                    help="targets fuzzed at once (default: one per processor)")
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
    jobs = a.jobs or len(os.sched_getaffinity(0))
    return fuzz(entries, a.seconds, a.work, min(jobs, len(entries)))


if __name__ == "__main__":
    sys.exit(main())
