#!/usr/bin/env python3
"""Stowkit benchmark: builder and extraction figures against baselines of the same run.

    python3 bench/bench.py BUILD_DIR        (BUILD_DIR holds windows/ and linux/)

Corpora one after the other: the generated one (bench/corpus.cc), one copied from real files
of this machine (documentation, Python and Perl libraries), and two of 30,000 small files
(the second, with folders of 15,000, for the compression lines only). On each: zlib -9 and
libdeflate at 6, 9 and 12 (the builder's --level) on one thread and on all cores, raw
libdeflate 9 as the builder's own yardstick, pigz -9, makensis; then the extraction under
Wine of the head against the minimal inflate-and-write program (with zlib and with
libdeflate) and against the NSIS installer.

Environment:
    BENCH_QUICK=1       ~30 MB corpora instead of ~220 MB ones
    BENCH_THREADS=N     thread count of the "all cores" lines (default: all cores)
    BENCH_REPEAT=R      rounds of the timed lines, the best run counts (default 3; pigz and
                        makensis run once)
    BENCH_CORPORA=...   which corpora, comma-separated: generated,machine,small,bigfolders
                        (default all four); small is 30,000 files of 0 to 2 KB in 30
                        folders, bigfolders 30,000 of 0 to 2 KiB with 15,000 in one folder
                        (bench_corpus ... small; compression lines only, also when quick)
    BENCH_MEMORY=0      leaves out the table of peak memory (1, 15 and 64 threads at levels 9
                        and 12, both builders, on one large file of incompressible data)
    BENCH_ONLY=extraction  only what the extraction lines need: the builder's SFX file and
                        the NSIS installer (one run each), then the extraction lines
    BENCH_OLD_HEAD=EXE  an older head image: the same SFX file with that head in front is
                        timed too (for example a head that still inflated with zlib)

Last, a table of the builders' peak memory (native, and the Windows builder under Wine)
for 1, 15 and 64 threads at levels 9 and 12 against 256 MiB plus each one's own size.

Everything it makes lives in BUILD_DIR/bench/: the corpora (made once, reused while their
stamps match), tars of them, a private 32-bit Wine prefix, the small Win32 programs and
the outputs of the last run. A tool that is missing or fails gives "n/a" on its line; the
goals at the end are printed as PASS or MISS (or "n/a" when a figure is missing), never
raised as errors.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tarfile
import threading
import time

CORPUS_VERSION = 2
SEED = 20240101
MB = 1e6
MIB = 1 << 20
# Wine programs see the prefix's drive C; this folder holds everything the runs need.
WIN_DIR = r"C:\stowbench"
DLL_OVERRIDES = "winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d"


class Failed(Exception):
    """A line of the benchmark could not be measured; the text says why."""


# ---------------------------------------------------------------------------------------
# Running and timing programs


class Run:
    def __init__(self, seconds, rc, stdout, stderr, max_rss_kib, cpu):
        self.seconds = seconds
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.max_rss = max_rss_kib * 1024
        self.cpu = cpu


RSS_TOOL = None  # bench_rss and the folder for its reports, set by main()
RSS_DIR = None


def run(argv, timeout, cwd=None, env=None, stdout_path=None, rss=False):
    """Runs argv, returning wall time, exit code and output; with rss, also the program's
    peak RSS as bench_rss sees it (else 0)."""
    rss_file = None
    if rss and RSS_TOOL:
        rss_file = RSS_DIR / f"rss-{os.getpid()}.txt"
        rss_file.unlink(missing_ok=True)
        argv = [str(RSS_TOOL), str(rss_file)] + list(argv)
    out = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
    try:
        start = time.perf_counter()
        try:
            proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.PIPE,
                                    start_new_session=True)
        except OSError as e:
            raise Failed(f"{argv[0]}: {e.strerror}")
        timed_out = []

        def kill():
            timed_out.append(True)
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        # Output is read on threads so that a chatty child never blocks on a full pipe.
        chunks = {"out": b"", "err": b""}

        def drain(stream, key):
            chunks[key] = stream.read()

        readers = []
        if proc.stdout:
            readers.append(threading.Thread(target=drain, args=(proc.stdout, "out")))
        readers.append(threading.Thread(target=drain, args=(proc.stderr, "err")))
        for t in readers:
            t.start()
        _, status, _ = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        timer.cancel()
        for t in readers:
            t.join()
        proc.returncode = os.waitstatus_to_exitcode(status)
        if timed_out:
            raise Failed(f"{pathlib.Path(argv[0]).name} timed out after {timeout} s")
        max_rss, cpu = 0, None
        if rss_file:
            try:
                fields = dict(f.split("=", 1) for f in rss_file.read_text().split())
                max_rss, cpu = int(fields["maxrss_kib"]), float(fields["cpu_s"])
                rss_file.unlink()
            except (OSError, KeyError, ValueError):
                pass
        return Run(seconds, proc.returncode, chunks["out"].decode(errors="replace"),
                   chunks["err"].decode(errors="replace"), max_rss, cpu)
    finally:
        if stdout_path:
            out.close()


def checked(r, what):
    if r.rc != 0:
        tail = (r.stderr or r.stdout).strip().splitlines()[-1:] or [""]
        raise Failed(f"{what} exited with {r.rc} {tail[0][:120]}")
    return r


# ---------------------------------------------------------------------------------------
# Corpus


def tree_stats(root):
    files = folders = size = 0
    for _, dirs, names in os.walk(root):
        folders += len(dirs)
        for n in names:
            files += 1
            size += os.lstat(os.path.join(_, n)).st_size
    return files, folders, size


def prepare_corpus(work, tools, quick, log):
    scale = "0.12" if quick else "1.0"
    corpus = work / ("corpus-quick" if quick else "corpus")
    stamp = work / (corpus.name + ".stamp")
    stamp_text = f"v{CORPUS_VERSION} scale {scale} seed {SEED}\n"
    if corpus.is_dir() and stamp.is_file() and stamp.read_text() == stamp_text:
        return corpus
    shutil.rmtree(corpus, ignore_errors=True)
    stamp.unlink(missing_ok=True)
    log(f"generating the corpus ({'quick' if quick else 'full'}) ...")
    r = run([str(tools["corpus"]), str(corpus), scale, str(SEED)], timeout=600)
    checked(r, "bench_corpus")
    tar = work / (corpus.name + ".tar")
    tar.unlink(missing_ok=True)
    stamp.write_text(stamp_text)
    return corpus


SMALL_VERSION = 1


def prepare_small_corpus(work, quick, log):
    """30,000 files of 0 to 2 KB (3,000 with BENCH_QUICK) in 30 folders: the cost per file."""
    import random
    count = 3000 if quick else 30000
    corpus = work / ("small-quick" if quick else "small")
    stamp = work / (corpus.name + ".stamp")
    stamp_text = f"v{SMALL_VERSION} {count} files seed {SEED}\n"
    if corpus.is_dir() and stamp.is_file() and stamp.read_text() == stamp_text:
        return corpus
    shutil.rmtree(corpus, ignore_errors=True)
    stamp.unlink(missing_ok=True)
    log(f"writing {count} small files ...")
    rng = random.Random(SEED)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(800)]
    for i in range(count):
        folder = corpus / f"d{i % 30:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        size = rng.randint(0, 2048)
        text = bytearray()
        while len(text) < size:
            text += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
        (folder / f"f{i:05d}.txt").write_bytes(bytes(text[:size]))
    for p in sorted(corpus.rglob("*"), reverse=True):
        os.utime(p, (1700000000, 1700000000), follow_symlinks=False)
    stamp.write_text(stamp_text)
    return corpus


def prepare_bigfolders_corpus(work, tools, log):
    """30,000 files of 0 to 2 KiB: 15,000 in one folder, 15,000 in 12 folders of a second
    (bench_corpus's small tree): what the builder pays per file and per large folder."""
    corpus = work / "bigfolders"
    stamp = work / "bigfolders.stamp"
    stamp_text = f"v1 seed {SEED}\n"
    if corpus.is_dir() and stamp.is_file() and stamp.read_text() == stamp_text:
        return corpus
    shutil.rmtree(corpus, ignore_errors=True)
    stamp.unlink(missing_ok=True)
    log("generating the corpus of small files in large folders ...")
    checked(run([str(tools["corpus"]), str(corpus), "small", str(SEED)], timeout=600),
            "bench_corpus small")
    corpus.with_suffix(".tar").unlink(missing_ok=True)
    stamp.write_text(stamp_text)
    return corpus


# Real files of the machine: what a user might pack. Copied (not linked), so that the
# corpus stays the same while the machine changes, and filtered to names that every
# program here stores and extracts unchanged: code page 936, no characters Windows refuses,
# no device names, no names that differ only in case, short enough paths.
MACHINE_SOURCES = ["/usr/share/doc", "/usr/lib/python3.*", "/usr/share/perl",
                   "/usr/share/perl5"]
MACHINE_VERSION = 1
WINDOWS_BAD = set('<>:"/\\|?*') | {chr(c) for c in range(32)}
DEVICES = {"con", "prn", "aux", "nul"} | {f"{d}{i}" for d in ("com", "lpt") for i in range(1, 10)}


def storable_name(name):
    if name in (".", "..") or name[-1] in " ." or set(name) & WINDOWS_BAD:
        return False
    if name.split(".")[0].lower() in DEVICES:
        return False
    try:
        name.encode("gbk")
    except UnicodeEncodeError:
        return False
    return True


def prepare_machine_corpus(work, quick, log):
    import glob
    cap = 30 * 10**6 if quick else 220 * 10**6
    sources = sorted({p for pattern in MACHINE_SOURCES for p in glob.glob(pattern)
                      if os.path.isdir(p) and not os.path.islink(p)})
    corpus = work / ("machine-quick" if quick else "machine")
    stamp = work / (corpus.name + ".stamp")
    stamp_text = f"v{MACHINE_VERSION} cap {cap} from {' '.join(sources)}\n"
    if corpus.is_dir() and stamp.is_file() and stamp.read_text() == stamp_text:
        return corpus
    if not sources:
        raise Failed("none of " + ", ".join(MACHINE_SOURCES) + " exists")
    shutil.rmtree(corpus, ignore_errors=True)
    stamp.unlink(missing_ok=True)
    log(f"copying up to {cap / MB:.0f} MB of the machine's files ...")
    total = 0
    for src in sources:
        top = os.path.basename(src.rstrip("/"))
        for d, dirs, names in os.walk(src):
            rel = os.path.relpath(d, src)
            dest_dir = corpus / top / ("" if rel == "." else rel)
            seen = set()
            keep = []
            for n in sorted(dirs):
                if storable_name(n) and n.lower() not in seen and not os.path.islink(
                        os.path.join(d, n)):
                    seen.add(n.lower())
                    keep.append(n)
            dirs[:] = keep
            dest_dir.mkdir(parents=True, exist_ok=True)
            for n in sorted(names):
                path = os.path.join(d, n)
                rel_name = os.path.join(top, rel, n)
                if (not storable_name(n) or n.lower() in seen or os.path.islink(path)
                        or not os.path.isfile(path) or len(rel_name.encode("gbk")) > 150):
                    continue
                size = os.path.getsize(path)
                if total + size > cap:
                    continue
                try:
                    shutil.copyfile(path, dest_dir / n)
                except OSError:
                    continue
                seen.add(n.lower())
                total += size
            if total >= cap * 0.999:
                break
    for p in sorted(corpus.rglob("*"), reverse=True):  # fixed times, as the generated corpus
        os.utime(p, (1700000000, 1700000000), follow_symlinks=False)
    corpus.with_suffix(".tar").unlink(missing_ok=True)
    stamp.write_text(stamp_text)
    return corpus


def corpus_tar(corpus):
    """A tar of the corpus for pigz, made once (and not timed)."""
    tar = corpus.with_suffix(".tar")
    if not tar.is_file() or tar.stat().st_mtime < corpus.stat().st_mtime:
        partial = tar.with_suffix(".tar.partial")
        with tarfile.open(partial, "w", format=tarfile.GNU_FORMAT) as t:
            t.add(corpus, arcname=corpus.name)
        os.replace(partial, tar)
    return tar


def warm_cache(root):
    """Reads every file once, so that the first timed run does not pay for the disk."""
    for d, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                while f.read(1 << 20):
                    pass


# ---------------------------------------------------------------------------------------
# Compression lines


def measure_zlib(tools, corpus, out, threads, timeout, libdeflate_level=None):
    extra = ["--libdeflate", str(libdeflate_level)] if libdeflate_level else []

    def once():
        r = checked(run([str(tools["zlib"]), "compress", "--threads", str(threads), *extra,
                         str(corpus), str(out)], timeout, rss=True), "bench_zlib")
        return {"seconds": r.seconds, "size": out.stat().st_size, "rss": r.max_rss,
                "cpu": r.cpu}
    return once


def builder_supports_threads(stowkit, work):
    """Whether the builder takes "--threads N": a tiny build that an older builder would
    misread (it would take the count for the source folder and write nothing)."""
    probe = work / "probe"
    shutil.rmtree(probe, ignore_errors=True)
    (probe / "src").mkdir(parents=True)
    (probe / "src" / "a.txt").write_text("probe\n")
    target = probe / "p.exe"
    try:
        r = run([str(stowkit), "-o", "-c", "--threads", "2", "src", "p.exe"], timeout=60,
                cwd=probe)
    except Failed:
        return False
    ok = r.rc == 0 and target.is_file() and target.stat().st_size > 0
    shutil.rmtree(probe, ignore_errors=True)
    return ok


def measure_builder(stowkit, corpus, out, threads, timeout, level=None, switches=()):
    def once():
        out.unlink(missing_ok=True)
        argv = [str(stowkit), "-o", "-c", "-s", "-oo", "-fm", *switches]
        if threads is not None:
            argv += ["--threads", str(threads)]
        if level is not None:
            argv += ["--level", str(level)]
        argv += [str(corpus), str(out), WIN_DIR + r"\sfx"]
        r = checked(run(argv, timeout, rss=True), "stowkit")
        if not out.is_file():
            raise Failed("stowkit wrote no SFX file")
        return {"seconds": r.seconds, "size": out.stat().st_size, "rss": r.max_rss,
                "cpu": r.cpu}
    return once


def measure_pigz(tar, out, threads, timeout):
    pigz = shutil.which("pigz")
    if not pigz:
        raise Failed("pigz not installed")

    def once():
        r = checked(run([pigz, "-9", "-p", str(threads), "-c", str(tar)], timeout,
                        stdout_path=out, rss=True), "pigz")
        return {"seconds": r.seconds, "size": out.stat().st_size, "rss": r.max_rss}
    return once


NSIS_SCRIPT = """Unicode true
SetCompressor zlib
Name "stowbench"
OutFile "{out}"
InstallDir "{win_dir}\\nsis"
RequestExecutionLevel user
Section
  SetOutPath "$INSTDIR"
  File /r "{corpus}/*"
SectionEnd
"""


def measure_nsis(corpus, out, work, timeout, compressor="zlib", folder="nsis"):
    makensis = shutil.which("makensis")
    if not makensis:
        raise Failed("makensis not installed")
    if '"' in str(corpus) or '"' in str(out):
        raise Failed("a path holds a double quote")
    script = work / f"stowbench-{folder}.nsi"
    script.write_text(NSIS_SCRIPT.format(out=out, corpus=corpus, win_dir=WIN_DIR)
                      .replace("SetCompressor zlib", "SetCompressor " + compressor)
                      .replace("\\nsis\"", "\\" + folder + "\""))

    def once():
        out.unlink(missing_ok=True)
        r = checked(run([makensis, "-V1", str(script)], timeout, rss=True), "makensis")
        if not out.is_file():
            raise Failed("makensis wrote no installer")
        return {"seconds": r.seconds, "size": out.stat().st_size, "rss": r.max_rss}
    return once


def measure_solid(stowkit, corpus, out, threads, timeout, budget=None):
    """The solid LZMA2 form at its default level, extracting into WIN_DIR\\solid."""
    def once():
        out.unlink(missing_ok=True)
        argv = [str(stowkit), "-o", "-c", "-s", "-oo", "-fm", "-zs", "--threads", str(threads)]
        if budget:
            argv.append(f"-b{budget}")
        argv += [str(corpus), str(out), WIN_DIR + r"\solid"]
        r = checked(run(argv, timeout, rss=True), "stowkit -zs")
        if not out.is_file():
            raise Failed("stowkit wrote no SFX file")
        return {"seconds": r.seconds, "size": out.stat().st_size, "rss": r.max_rss}
    return once


def measure_7zz(corpus, out, timeout):
    """7-Zip's own archive of the tree with its defaults (LZMA2, solid, all cores)."""
    sevenzip = shutil.which("7zz")
    if not sevenzip:
        raise Failed("7zz not installed (Debian package 7zip)")

    def once():
        out.unlink(missing_ok=True)
        r = checked(run([sevenzip, "a", "-bso0", "-bsp0", str(out), "."], timeout, cwd=corpus,
                        rss=True), "7zz")
        return {"seconds": r.seconds, "size": out.stat().st_size, "rss": r.max_rss}
    return once


# ---------------------------------------------------------------------------------------
# Wine


class Wine:
    """A private 32-bit prefix below the bench folder, booted once and then reused."""

    def __init__(self, work):
        self.prefix = work / "wineprefix"
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("WINE", "DISPLAY", "XAUTHORITY"))}
        self.env.update({"WINEPREFIX": str(self.prefix), "WINEARCH": "win32",
                         "WINEDEBUG": "-all", "WINEDLLOVERRIDES": DLL_OVERRIDES,
                         "LC_ALL": "C.UTF-8"})
        self.keeper = None

    def boot(self, log):
        if not shutil.which("wine") or not shutil.which("wineserver"):
            raise Failed("wine not installed")
        stamp = self.prefix / "stowbench.stamp"
        if not stamp.is_file():
            shutil.rmtree(self.prefix, ignore_errors=True)
            log("booting a private Wine prefix ...")
            checked(run(["wineboot", "-i"], 300, env=self.env), "wineboot -i")
            checked(run(["wineserver", "-w"], 300, env=self.env), "wineserver -w")
            stamp.write_text("booted\n")
        self.root = self.prefix / "drive_c" / "stowbench"
        self.root.mkdir(exist_ok=True)

    def unix(self, name):
        return self.root / name

    def win(self, name):
        return WIN_DIR + "\\" + name

    def place(self, src, name):
        """Puts a file into the prefix's folder (a hard link where possible)."""
        dst = self.unix(name)
        dst.unlink(missing_ok=True)
        try:
            os.link(src, dst)
        except OSError:
            shutil.copyfile(src, dst)

    def keep_warm(self):
        """A sleeping program in the prefix keeps its wineserver up between runs."""
        self.keeper = subprocess.Popen(
            ["wine", self.win("timerun.exe"), "--sleep", "1800"], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        time.sleep(1.0)

    def timed(self, argv, timeout):
        """Runs a Windows program through timerun.exe; returns (seconds, exit code)."""
        try:
            r = run(["wine", self.win("timerun.exe")] + argv, timeout, env=self.env)
        except Failed:
            # The Windows program may still hang inside the prefix (a box nobody answers):
            # end everything in this private prefix so that the next lines start clean.
            run(["wineserver", "-k"], 60, env=self.env)
            raise
        if "wine: Unhandled" in r.stderr:
            raise Failed(f"{argv[0]} crashed")
        for line in r.stdout.splitlines():
            if line.startswith("ms="):
                fields = dict(f.split("=", 1) for f in line.split())
                return float(fields["ms"]) / 1000.0, int(fields["exit"])
        raise Failed(f"timerun.exe printed nothing (exit {r.rc})")

    def close(self):
        if self.keeper:
            try:
                os.killpg(self.keeper.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                self.keeper.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.keeper.pid, signal.SIGKILL)
        try:
            run(["wineserver", "-w"], 60, env=self.env)
        except Failed:
            run(["wineserver", "-k"], 60, env=self.env)


def libdeflate_for_windows(build):
    """The Windows build's libdeflate: its static library and the folder of libdeflate.h."""
    lib = build / "windows" / "libdeflate.a"
    cache = build / "windows" / "CMakeCache.txt"
    deps = None
    if cache.is_file():
        for line in cache.read_text(errors="replace").splitlines():
            if line.startswith("STOWKIT_DEPS_DIR:"):
                deps = pathlib.Path(line.split("=", 1)[1])
    version = (pathlib.Path(__file__).resolve().parent.parent / "cmake" /
               "libdeflate-version").read_text().strip()
    header = (deps / f"libdeflate-{version.rsplit('-', 1)[0]}") if deps else None
    if not lib.is_file() or not header or not (header / "libdeflate.h").is_file():
        return None, None
    return lib, header


def build_win_tools(src_dir, build, work, log):
    """Cross-compiles the timer and the minimal extractor (like the head: -Os, static), the
    latter once with zlib and once with the Windows build's libdeflate."""
    cxx = shutil.which("i686-w64-mingw32-g++-posix") or shutil.which("i686-w64-mingw32-g++")
    if not cxx:
        raise Failed("mingw-w64 i686 compiler not installed")
    out = work / "win"
    out.mkdir(exist_ok=True)
    shared = src_dir / "shared"
    small = ["-Os", "-fno-exceptions", "-fno-rtti", "-ffunction-sections", "-fdata-sections",
             "-static", "-mwindows", "-Wl,--gc-sections", "-s", f"-I{shared}"]
    minimal = [src_dir / "bench" / "win" / "inflate_write.cc", shared / "u_shared.cc"]
    jobs = {
        "timerun.exe": ([src_dir / "bench" / "win" / "timerun.cc"], ["-O2", "-static"], []),
        "inflate_write.exe": (minimal, small, ["-lz"]),
    }
    lib, header = libdeflate_for_windows(build)
    if lib:
        jobs["inflate_deflate.exe"] = (minimal, small + ["-DINFLATE_WITH_LIBDEFLATE",
                                                         f"-I{header}"], [str(lib)])
    for name, (sources, flags, libs) in jobs.items():
        exe = out / name
        newest = max(s.stat().st_mtime for s in sources + [shared / "u_shared.h"] +
                     ([lib] if lib and name == "inflate_deflate.exe" else []))
        if exe.is_file() and exe.stat().st_mtime >= newest:
            continue
        log(f"compiling {name} ...")
        checked(run([cxx, "-std=c++20"] + flags + ["-o", str(exe)] +
                    [str(s) for s in sources] + libs, 300), f"compiling {name}")
    return out


# ---------------------------------------------------------------------------------------
# Report


class Report:
    def __init__(self, corpus_bytes):
        self.corpus_bytes = corpus_bytes
        self.rows = {}
        self.goals = []

    def add(self, key, label, result, base_key=None, why=None):
        self.rows[key] = result
        if result is None:
            print(f"  {label:<56} {'n/a':>9}   ({why})", flush=True)
            return
        mbs = self.corpus_bytes / MB / result["seconds"]
        ratio = ""
        base = self.rows.get(base_key) if base_key else None
        if base_key == key:
            ratio = "1.00x"
        elif base:
            ratio = f"{base['seconds'] / result['seconds']:.2f}x"
        elif base_key:
            ratio = "n/a"
        size = f"{result['size'] / MB:9.1f} MB" if result.get("size") else " " * 12
        if result.get("size") and base and base.get("size") and base_key != key:
            size += f" {100.0 * result['size'] / base['size']:6.2f} %"
        elif result.get("size"):
            size += " " * 9
        rss = f"  peak {result['rss'] / MIB:6.1f} MiB" if result.get("rss") else ""
        note = f"  {result['note']}" if result.get("note") else ""
        print(f"  {label:<56} {result['seconds']:8.2f} s {mbs:8.1f} MB/s {ratio:>7}"
              f" {size}{rss}{note}", flush=True)

    def goal(self, text, keys, test):
        values = [self.rows.get(k) for k in keys]
        if any(v is None for v in values):
            verdict, detail = "n/a ", "figure missing"
        else:
            ok, detail = test(*values)
            verdict = "PASS" if ok else "MISS"
        self.goals.append(f"  {verdict}  {text}: {detail}")


def compression_lines(group, raw, builder, one, threads, repeat, tar, tar_error, t_long,
                      t_short, out):
    """The compression lines on one and on all threads, and pigz."""
    group([("zlib1", "raw zlib -9, 9 MiB chunks, 1 thread", "zlib1", raw("zlib1", 1)),
           ("raw9_1", "raw libdeflate 9, 9 MiB chunks, 1 thread", "zlib1", raw("raw9_1", 1, 9)),
           ("b6_1", "stowkit --level 6, 1 thread", "zlib1", builder("b6_1", one, 6)),
           ("builder1", "stowkit (default level 9), 1 thread", "zlib1",
            builder("builder1", one, None)),
           ("once1", "stowkit -r (identical files once), 1 thread", "zlib1",
            builder("once1", one, None, ["-r"])),
           ("b12_1", "stowkit --level 12, 1 thread", "zlib1", builder("b12_1", one, 12))],
          repeat)
    group([("zlibN", f"raw zlib -9, 9 MiB chunks, {threads} threads", "zlibN",
            raw("zlibN", threads)),
           ("raw9_N", f"raw libdeflate 9, 9 MiB chunks, {threads} threads", "zlibN",
            raw("raw9_N", threads, 9)),
           ("b6_N", f"stowkit --level 6, {threads} threads", "zlibN",
            builder("b6_N", threads, 6)),
           ("builderN", f"stowkit (default level 9), {threads} threads", "zlibN",
            builder("builderN", threads, None)),
           ("onceN", f"stowkit -r (identical files once), {threads} threads", "zlibN",
            builder("onceN", threads, None, ["-r"])),
           ("b12_N", f"stowkit --level 12, {threads} threads", "zlibN",
            builder("b12_N", threads, 12))], repeat)
    group([("pigz1", "pigz -9 -p 1 over a tar", "zlib1",
            (lambda: measure_pigz(tar, out / "p1.gz", 1, t_long)) if tar else tar_error),
           ("pigzN", f"pigz -9 -p {threads} over a tar", "zlibN",
            (lambda: measure_pigz(tar, out / "pN.gz", threads, t_short)) if tar else tar_error)],
          1)


def measure_corpus(name, corpus, ctx, extraction=True):
    """Every line of the benchmark on one corpus (without extraction, the compression
    lines and their goals only); returns its report."""
    tools, work, out, threads, repeat = (ctx[k] for k in ("tools", "work", "out", "threads",
                                                          "repeat"))
    t_long, t_short, t_wine = ctx["t_long"], ctx["t_short"], ctx["t_wine"]
    files, folders, corpus_bytes = tree_stats(corpus)
    tar, tar_error = None, "not needed for the extraction lines"
    if not ctx.get("extraction_only"):
        try:
            tar, tar_error = corpus_tar(corpus), None
        except OSError as e:
            tar_error = str(e)
    warm_cache(corpus)
    report = Report(corpus_bytes)
    print(f"\n=== {name} corpus: {corpus_bytes / MB:.1f} MB in {files} files and {folders} "
          f"folders; N = {threads} threads; best of {repeat}")
    print("  ratios: compression lines against raw zlib -9 with the same thread count (time,"
          "\n  then size in % of zlib's), extraction lines against the native inflate-and-write;"
          "\n  above 1.00x is faster; MB = 10^6 bytes\n")

    def group(lines, reps):
        """Measures the lines round by round (A B A B ...), so that a change in the
        machine's load falls on all of them alike, and reports each one's best run."""
        measures, best, why = {}, {}, {}
        for key, _, _, factory in lines:
            try:
                if isinstance(factory, str):
                    raise Failed(factory)
                measures[key] = factory()
            except Failed as e:
                why[key] = str(e)
        for _ in range(reps):
            for key, _, _, _ in lines:
                if key in why:
                    continue
                try:
                    r = measures[key]()
                except Failed as e:
                    why[key] = str(e)
                    continue
                if key not in best or r["seconds"] < best[key]["seconds"]:
                    best[key] = r
        for key, label, base, _ in lines:
            report.add(key, label, None if key in why else best[key], base, why=why.get(key))

    # ---- compression ----
    print("Compression")
    stowkit = ctx["linux"] / "stowkit"
    have_builder = stowkit.is_file()
    threaded = have_builder and builder_supports_threads(stowkit, work)

    def builder(key, n, level, switches=()):
        if not have_builder:
            return f"{stowkit} not built"
        if n is not None and not threaded:
            return "the builder rejects --threads"
        return lambda: measure_builder(stowkit, corpus, out / f"{key}.exe", n, t_long, level,
                                       switches)

    def raw(key, n, level=None):
        return lambda: measure_zlib(tools, corpus, out / f"{key}.pay", n,
                                    t_long if n == 1 else t_short, level)

    one = 1 if threaded else None
    only_x = ctx.get("extraction_only")
    if only_x:
        group([("builder1", "stowkit (default level 9), 1 thread", "builder1",
                builder("builder1", one, None))], 1)
    else:
        compression_lines(group, raw, builder, one, threads, repeat, tar, tar_error, t_long,
                          t_short, out)
    nsis = out / "nsis.exe"
    group([("nsis", "makensis, SetCompressor zlib (not solid)", "zlib1",
            lambda: measure_nsis(corpus, nsis, work, t_long))], 1)
    for f in out.iterdir():
        if f.name not in ("builder1.exe", "zlib1.pay", "nsis.exe"):
            f.unlink()

    # The read-ahead and the compressed output in flight share one budget whatever the
    # thread count: 64 threads on one file of incompressible chunks, the worst case (once,
    # with the first corpus: it does not depend on the corpus).
    big_threads, big_chunks = 64, 16 if ctx["quick"] else 40
    if not ctx.get("big_done") and not only_x:
        ctx["big_done"] = True
        big_dir = work / f"onefile-{big_chunks}"
        label = f"stowkit, {big_threads} threads, one {big_chunks * 9} MiB file"
        try:
            if not (big_dir / "one.bin").is_file():
                shutil.rmtree(big_dir, ignore_errors=True)
                big_dir.mkdir()
                with open(big_dir / "one.bin", "wb") as f:
                    for _ in range(big_chunks):
                        f.write(os.urandom(9 * MIB))
            if not have_builder or not threaded:
                raise Failed("no builder that takes --threads")
            r = measure_builder(stowkit, big_dir, out / "big.exe", big_threads, t_long)()
            report.rows["builderBig"] = r
            print(f"  {label:<56} {r['seconds']:8.2f} s "
                  f"{big_chunks * 9 * MIB / MB / r['seconds']:8.1f} MB/s"
                  f"         peak {r['rss'] / MIB:6.1f} MiB", flush=True)
        except (Failed, OSError) as e:
            report.rows["builderBig"] = None
            print(f"  {label:<56} {'n/a':>9}   ({e})")
        (out / "big.exe").unlink(missing_ok=True)

    if not extraction:
        compression_goals(report, threads)
        print(f"\nGoals ({name} corpus)")
        print("\n".join(report.goals))
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        return report

    # ---- extraction ----
    print("\nExtraction (Wine runs timed inside the prefix, from process start to its end)")
    # The SFX file from the builder when there is one, else the raw-zlib payload: the same
    # chunks either way for the native and the minimal Win32 extractors.
    payload = out / "builder1.exe"
    if not (report.rows.get("builder1") and payload.is_file()):
        payload = out / "zlib1.pay"
    source_note = "(SFX file)" if payload.suffix == ".exe" else "(zlib payload)"

    def verify(dest):
        got_files, _, got_bytes = tree_stats(dest)
        if (got_files, got_bytes) != (files, corpus_bytes):
            raise Failed(f"extracted {got_files} files / {got_bytes} bytes, expected "
                         f"{files} / {corpus_bytes}")
        return ""

    def native(extra):
        if not payload.is_file():
            return "no payload was written"
        dest = out / "native"

        def factory():
            def once():
                shutil.rmtree(dest, ignore_errors=True)
                r = checked(run([str(tools["zlib"]), "inflate", *extra, str(payload), str(dest)],
                                t_short, rss=True), "bench_zlib inflate")
                return {"seconds": r.seconds, "note": verify(dest), "rss": r.max_rss}
            return once
        return factory

    group([("native", f"native inflate-and-write, zlib {source_note}", "native", native([])),
           ("nativeld", f"native inflate-and-write, libdeflate {source_note}", "native",
            native(["--libdeflate"]))], repeat)
    shutil.rmtree(out / "native", ignore_errors=True)

    # ---- verification: every chunk inflated and summed, nothing written ----
    if not only_x:
        print("\nVerification (nothing written; against zlib's inflate on one core)")
    linux = ctx["linux"]

    def inflate_only():
        if not (linux / "bench_inflate").is_file():
            raise Failed("bench_inflate not built")
        if payload.suffix != ".exe":
            raise Failed("no SFX file was built")
        return lambda: {"seconds": checked(run([str(linux / "bench_inflate"), str(payload)],
                                               t_short, rss=True), "bench_inflate").seconds}

    def verify_line(n):
        def factory():
            if payload.suffix != ".exe":
                raise Failed("no SFX file was built")
            probe = run([str(stowkit), "--help"], 60)
            if "--verify" not in probe.stdout:
                raise Failed("the builder has no --verify")

            def once():
                r = checked(run([str(stowkit), "--verify", "--threads", str(n), str(payload)],
                                t_short, rss=True), "stowkit --verify")
                return {"seconds": r.seconds, "rss": r.max_rss}
            return once
        return factory

    if not only_x:
        group([("inflate1", "zlib inflate of every chunk, 1 core", "inflate1", inflate_only),
               ("verify1", "stowkit --verify, 1 thread", "inflate1", verify_line(1)),
               ("verifyN", f"stowkit --verify, {threads} threads", "inflate1",
                verify_line(threads))], repeat)

    wine, wine_error = ctx["wine"], ctx["wine_error"]
    old_sfx = None
    if ctx.get("old_head") and report.rows.get("builder1") and payload.suffix == ".exe":
        data = payload.read_bytes()
        old_sfx = out / "oldhead.exe"
        old_sfx.write_bytes(ctx["old_head"] + data[image_end(data):])

    def wine_run(argv_for, dest_name, exe):
        if wine_error:
            return wine_error
        if not exe or not exe.is_file():
            return f"no {exe.name if exe else 'program'}"
        dest = wine.unix(dest_name)

        def factory():
            wine.place(exe, exe.name)

            def once():
                shutil.rmtree(dest, ignore_errors=True)
                seconds, code = wine.timed(argv_for(wine.win(exe.name), wine.win(dest_name)),
                                           t_wine)
                if code != 0:
                    raise Failed(f"{exe.name} ended with exit code {code}")
                return {"seconds": seconds, "note": verify(dest)}
            return once
        return factory

    def minimal(program, dest_name, extra=()):
        if wine_error:
            return wine_error
        if not ctx["win_tools"] or not (ctx["win_tools"] / program).is_file():
            return f"no {program}"
        return wine_run(lambda exe, dest: [wine.win(program), exe, dest, *extra], dest_name,
                        payload)

    lines = [("minimal", f"minimal Win32 inflate-and-write, zlib {source_note}", "native",
              minimal("inflate_write.exe", "minimal")),
             ("minimalld", f"minimal Win32 inflate-and-write, libdeflate {source_note}",
              "native", minimal("inflate_deflate.exe", "minimalld")),
             ("probe", "  the zlib one with an existence test per file", "native",
              minimal("inflate_write.exe", "probe", ["--existence-test"])),
             ("head", "SFX head (silent, -fm folder) under Wine", "native",
              wine_run(lambda exe, dest: [exe], "sfx", payload)
              if report.rows.get("builder1") else "no SFX file was built")]
    if ctx.get("old_head"):
        lines.append(("oldhead", "  the same SFX file with BENCH_OLD_HEAD's head", "native",
                      wine_run(lambda exe, dest: [exe], "sfx", old_sfx)
                      if old_sfx else "no SFX file was built"))
    # NSIS ignores a malformed /D= and still reports success; verify() counts.
    lines.append(("nsisx", "NSIS installer /S under Wine", "native",
                  wine_run(lambda exe, dest: [exe, "/S", "/D=" + dest], "nsis", nsis)))
    try:
        group(lines, repeat)
    finally:
        if not wine_error:
            for d in ("minimal", "minimalld", "probe", "sfx", "nsis"):
                shutil.rmtree(wine.unix(d), ignore_errors=True)
            for f in ("builder1.exe", "zlib1.pay", "nsis.exe", "oldhead.exe"):
                wine.unix(f).unlink(missing_ok=True)
    if not wine_error:
        print(f"  (Wine creates a file in about 0.4 ms: {files} files are about "
              f"{files * 0.0004:.1f} s of every Wine line)")
        rows = report.rows
        for key, what in (("probe", "the existence test"), ("head", "the head")):
            base = "minimal" if key == "probe" else "minimalld"
            if rows.get(key) and rows.get(base):
                extra = (rows[key]["seconds"] - rows[base]["seconds"]) / files * 1000
                print(f"  ({what} costs {extra:+.2f} ms a file over the minimal program)")

    # ---- the solid LZMA2 form against 7-Zip and NSIS's solid LZMA ----
    print("\nSolid form (-zs, default level 9: 32 MiB dictionary, 128 MiB blocks; ratios against"
          "\n7zz a with its defaults, extraction against the NSIS /SOLID lzma installer)")
    solid, nsis_solid = out / "solidN.exe", out / "nsissolid.exe"
    group([("7zz", "7zz a (LZMA2 level 5, solid, all cores)", "7zz",
            lambda: measure_7zz(corpus, out / "tree.7z", t_long)),
           ("solidN", f"stowkit -zs, {threads} threads", "7zz",
            (lambda: measure_solid(stowkit, corpus, solid, threads, t_long))
            if have_builder else f"{stowkit} not built"),
           ("nsisSolid", "makensis, SetCompressor /SOLID lzma", "7zz",
            lambda: measure_nsis(corpus, nsis_solid, work, t_long, "/SOLID lzma", "nsissolid"))],
          1)
    if have_builder:
        group([("solid1", "stowkit -zs, 1 thread", "7zz",
                lambda: measure_solid(stowkit, corpus, out / "solid1.exe", 1, t_long))], 1)
        (out / "solid1.exe").unlink(missing_ok=True)
    (out / "tree.7z").unlink(missing_ok=True)
    try:
        group([("solidx", "solid SFX head (silent, -fm folder) under Wine", "solidx",
                wine_run(lambda exe, dest: [exe], "solid", solid)
                if report.rows.get("solidN") else "no solid SFX file was built"),
               ("nsisSolidx", "NSIS /SOLID lzma installer /S under Wine", "solidx",
                wine_run(lambda exe, dest: [exe, "/S", "/D=" + dest], "nsissolid", nsis_solid))],
              repeat)
    finally:
        if not wine_error:
            for d in ("solid", "nsissolid"):
                shutil.rmtree(wine.unix(d), ignore_errors=True)
            for f in ("solidN.exe", "nsissolid.exe"):
                wine.unix(f).unlink(missing_ok=True)

    # ---- goals ----
    def faster(a, b, factor=1.0):
        return a["seconds"] <= b["seconds"] * factor

    def cpu_note(b, z):
        if b.get("cpu") and z.get("cpu"):
            return f" (CPU time {b['cpu'] / z['cpu']:.3f} x)"
        return ""

    def size_pct(a, b):
        return 100.0 * a["size"] / b["size"]

    compression_goals(report, threads)
    report.goal("level 6 on 1 thread at least 3 x as fast as zlib -9, within 1 % of its size",
                ["b6_1", "zlib1"],
                lambda b, z: (z["seconds"] >= 3 * b["seconds"] and b["size"] <= z["size"] * 1.01,
                              f"{z['seconds'] / b['seconds']:.2f} x, {size_pct(b, z):.2f} %"))
    report.goal("builder on 1 thread within 5 % of raw libdeflate 9", ["builder1", "raw9_1"],
                lambda b, z: (faster(b, z, 1.05),
                              f"{b['seconds'] / z['seconds']:.3f} x its time{cpu_note(b, z)}"))
    report.goal(f"builder on {threads} threads at least 0.9 x raw libdeflate 9's speed",
                ["builderN", "raw9_N"],
                lambda b, z: (z["seconds"] >= 0.9 * b["seconds"],
                              f"{z['seconds'] / b['seconds']:.2f} x"))
    report.goal("builder (1 thread) faster than makensis", ["builder1", "nsis"],
                lambda b, n: (b["seconds"] < n["seconds"],
                              f"{n['seconds'] / b['seconds']:.2f} x its speed"))
    report.goal("with -r the SFX file no larger than the NSIS installer (zlib)",
                ["once1", "nsis"],
                lambda o, n: (o["size"] <= n["size"],
                              f"{o['size'] / MB:.1f} MB against {n['size'] / MB:.1f} MB "
                              f"({100.0 * o['size'] / n['size']:.1f} %)"))
    for n_key, plain_key, count in (("once1", "builder1", 1), ("onceN", "builderN", threads)):
        report.goal(f"with -r on {count} thread{'s' if count > 1 else ''} not slower than "
                    f"without", [n_key, plain_key],
                    lambda o, b: (faster(o, b), f"{o['seconds'] / b['seconds']:.3f} x its time, "
                                                f"{100.0 * o['size'] / b['size']:.1f} % of its size"))
    report.goal("SFX extraction at least 1.3 x as fast as the NSIS installer", ["head", "nsisx"],
                lambda h, n: (n["seconds"] >= 1.3 * h["seconds"],
                              f"{n['seconds'] / h['seconds']:.2f} x its speed"))
    if ctx.get("old_head"):
        report.goal("SFX extraction faster than with the older head", ["head", "oldhead"],
                    lambda h, o: (h["seconds"] < o["seconds"],
                                  f"{o['seconds'] / h['seconds']:.2f} x its speed"))
    report.goal("--verify on 1 thread at least the speed of inflate on one core",
                ["verify1", "inflate1"],
                lambda v, i: (faster(v, i, 1.05), f"{i['seconds'] / v['seconds']:.2f} x its speed"))
    report.goal(f"--verify on {threads} threads faster than on 1", ["verifyN", "verify1"],
                lambda n, o: (threads == 1 or faster(n, o, 0.9),
                              f"{o['seconds'] / n['seconds']:.2f} x the speed of 1 thread"))
    report.goal("builder peak memory below 32 MiB on 1 thread", ["builder1"],
                lambda b: (b["rss"] < 32 * MIB, f"{b['rss'] / MIB:.1f} MiB"))
    report.goal(f"builder peak memory on {threads} threads (bounded; reported)", ["builderN"],
                lambda b: (True, f"{b['rss'] / MIB:.1f} MiB"))
    if "builderBig" in report.rows:
        report.goal(f"builder peak memory with {big_threads} threads on one large file within "
                    f"the 256 MiB budget and 48 MiB for the program", ["builderBig"],
                    lambda b: (b["rss"] < 304 * MIB, f"{b['rss'] / MIB:.1f} MiB"))
    report.goal("head extraction at most 1.0 x the minimal Win32 program's time (libdeflate)",
                ["head", "minimalld"],
                lambda h, m: (faster(h, m, 1.0), f"{h['seconds'] / m['seconds']:.3f} x its time"))
    rows = report.rows
    if rows.get("head"):
        side = [f"head {rows['head']['seconds']:.2f} s"]
        for key, what in (("minimalld", "minimal (libdeflate)"), ("minimal", "minimal (zlib)"),
                          ("nsisx", "NSIS")):
            if rows.get(key):
                side.append(f"{what} {rows[key]['seconds']:.2f} s "
                            f"(head {rows['head']['seconds'] / rows[key]['seconds']:.3f} x)")
        ms = 1000.0 / files
        side.append(f"per file: head {rows['head']['seconds'] * ms:.2f} ms" +
                    "".join(f", {k} {rows[k]['seconds'] * ms:.2f} ms"
                            for k in ("minimalld", "nsisx") if rows.get(k)))
        print("\nHead side by side (time of the head over each other's time):\n  " +
              "\n  ".join(side))
    report.goal("solid SFX file no larger than 7zz a with its defaults", ["solidN", "7zz"],
                lambda a, b: (a["size"] <= b["size"], f"{size_pct(a, b):.2f} % of its size"))
    report.goal(f"solid build on {threads} threads no slower than 7zz a", ["solidN", "7zz"],
                lambda a, b: (faster(a, b), f"{b['seconds'] / a['seconds']:.2f} x its speed"))
    report.goal("solid SFX extraction under Wine no slower than NSIS /SOLID lzma",
                ["solidx", "nsisSolidx"],
                lambda a, b: (faster(a, b), f"{b['seconds'] / a['seconds']:.2f} x its speed"))
    report.goal(f"solid builder peak memory on {threads} threads within the 1 GiB budget "
                f"and 64 MiB for the program", ["solidN"],
                lambda b: (b["rss"] < 1088 * MIB, f"{b['rss'] / MIB:.1f} MiB"))
    print(f"\nGoals ({name} corpus)")
    print("\n".join(report.goals))
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    return report


def compression_goals(report, threads):
    def size_pct(a, b):
        return 100.0 * a["size"] / b["size"]

    report.goal("default level on 1 thread at least 1.5 x as fast as zlib -9, no larger",
                ["builder1", "zlib1"],
                lambda b, z: (z["seconds"] >= 1.5 * b["seconds"] and b["size"] <= z["size"],
                              f"{z['seconds'] / b['seconds']:.2f} x, {size_pct(b, z):.2f} % "
                              f"of its size"))
    report.goal(f"default level on {threads} threads at least 1.5 x as fast as pigz -9",
                ["builderN", "pigzN"],
                lambda b, p: (p["seconds"] >= 1.5 * b["seconds"],
                              f"{p['seconds'] / b['seconds']:.2f} x"))


def print_issue_goals(reports, threads):
    """The goals for small files and for identical files stored once, side by side: both
    figures of each comparison, their ratio and the verdict, from the corpora that ran."""
    def row(report, key):
        return report.rows.get(key) if report else None

    def seconds(r):
        return f"{r['seconds']:.2f} s"

    lines = []

    def line(text, a, b, verdict, detail):
        if a is None or b is None:
            lines.append(f"  n/a   {text}: figure missing")
        else:
            lines.append(f"  {'PASS' if verdict(a, b) else 'MISS'}  {text}: {detail(a, b)}")

    small = reports.get("bigfolders") or reports.get("small")
    small_name = "bigfolders" if reports.get("bigfolders") else "small"
    line(f"small files ({small_name}), 1 thread, at least 1.5 x as fast as zlib -9 over the "
         f"same chunks", row(small, "builder1"), row(small, "zlib1"),
         lambda b, z: z["seconds"] >= 1.5 * b["seconds"],
         lambda b, z: f"{seconds(b)} against {seconds(z)}, "
                      f"{z['seconds'] / b['seconds']:.2f} x")
    line(f"small files ({small_name}), {threads} threads, at least 1.5 x as fast as pigz -9 "
         f"over a tar", row(small, "builderN"), row(small, "pigzN"),
         lambda b, p: p["seconds"] >= 1.5 * b["seconds"],
         lambda b, p: f"{seconds(b)} against {seconds(p)}, "
                      f"{p['seconds'] / b['seconds']:.2f} x")
    real = reports.get("machine")
    line("real files, -r: the SFX file no larger than the NSIS installer (zlib)",
         row(real, "once1"), row(real, "nsis"),
         lambda o, n: o["size"] <= n["size"],
         lambda o, n: f"{o['size']:,} against {n['size']:,} bytes "
                      f"({o['size'] - n['size']:+,} bytes)")
    for key, plain, count in (("once1", "builder1", 1), ("onceN", "builderN", threads)):
        line(f"real files, -r on {count} thread{'s' if count > 1 else ''} not slower than "
             f"without", row(real, key), row(real, plain),
             lambda o, b: o["seconds"] <= b["seconds"],
             lambda o, b: f"{seconds(o)} against {seconds(b)}, "
                          f"{o['seconds'] / b['seconds']:.3f} x its time")
    print("\nSmall files and identical files stored once, side by side")
    print("\n".join(lines))


# ---------------------------------------------------------------------------------------
# Peak memory


MEMORY_THREADS = (1, 15, 64)
MEMORY_LEVELS = (9, 12)
MEMORY_BUDGET = 256 * MIB


def big_file_corpus(work, chunks):
    """One file of incompressible data, `chunks` chunks of 9 MiB: the most a chunk in
    flight can hold."""
    big_dir = work / f"onefile-{chunks}"
    if not (big_dir / "one.bin").is_file():
        shutil.rmtree(big_dir, ignore_errors=True)
        big_dir.mkdir()
        with open(big_dir / "one.bin", "wb") as f:
            for _ in range(chunks):
                f.write(os.urandom(9 * MIB))
    return big_dir


def measure_memory(ctx):
    """Peak resident memory of both builders for 1, 15 and 64 threads at levels 9 and 12,
    against 256 MiB plus the program's own size: the peak of a run of the same program that
    does nothing (natively --help; under Wine a refused switch, which also loads every DLL
    the builder uses; Wine's own peak, that of a program that does nothing, is printed)."""
    work, out, linux, wine = ctx["work"], ctx["out"], ctx["linux"], ctx["wine"]
    chunks = 16 if ctx["quick"] else 32
    big_dir = big_file_corpus(work, chunks)
    print(f"\n=== Peak memory: one file of {chunks} incompressible 9 MiB chunks; budget "
          f"{MEMORY_BUDGET / MIB:.0f} MiB plus the program's own size")
    rows = []
    stowkit = linux / "stowkit"
    native_own = None
    if stowkit.is_file():
        try:
            native_own = run([str(stowkit), "--help"], 60, rss=True).max_rss
        except Failed:
            pass
    if native_own:
        print(f"  native builder's own size (peak of --help): {native_own / MIB:.1f} MiB")
        for level in MEMORY_LEVELS:
            for n in MEMORY_THREADS:
                label = f"native, level {level}, {n} threads"
                try:
                    r = measure_builder(stowkit, big_dir, out / "mem.exe", n, ctx["t_long"],
                                        level)()
                    rows.append((label, r["seconds"], r["rss"] - native_own, r["rss"]))
                except Failed as e:
                    rows.append((label, None, None, str(e)))
    else:
        print(f"  native builder: n/a ({stowkit} not built)")
    exe = ctx["build"] / "windows" / "stowkit.exe"
    wine_error = ctx["wine_error"]
    if not wine_error and not exe.is_file():
        wine_error = f"{exe} not built"
    wine_base = wine_own = None
    if not wine_error:
        try:
            wine.place(exe, "stowkit.exe")
            r = run(["wine", wine.win("timerun.exe"), "--sleep", "0"], 60, env=wine.env,
                    rss=True)
            wine_base = r.max_rss
            r = run(["wine", wine.win("stowkit.exe"), "-h", "-t0", "a", "b"], 60,
                    env=wine.env, rss=True)
            wine_own = r.max_rss
            if r.rc != 2:
                raise Failed(f"stowkit.exe -h -t0 exited with {r.rc}, not 2")
        except Failed as e:
            wine_error = str(e)
    if wine_error:
        print(f"  Windows builder under Wine: n/a ({wine_error})")
    else:
        print(f"  Wine's own peak (a program that does nothing): {wine_base / MIB:.1f} MiB; "
              f"stowkit.exe refusing a switch: {wine_own / MIB:.1f} MiB, its own size "
              f"{(wine_own - wine_base) / MIB:.1f} MiB above Wine's")
        target = wine.unix("mem.exe")
        source = "Z:" + str(big_dir).replace("/", "\\")
        for level in MEMORY_LEVELS:
            for n in MEMORY_THREADS:
                label = f"Windows builder under Wine, level {level}, {n} threads"
                try:
                    target.unlink(missing_ok=True)
                    r = run(["wine", wine.win("stowkit.exe"), "-h", "-o", "-c", "-s", "-oo",
                             "-fm", f"-t{n}", f"-l{level}", source, wine.win("mem.exe"),
                             WIN_DIR + "\\sfx"], ctx["t_long"], env=wine.env, rss=True)
                    checked(r, "stowkit.exe")
                    if not target.is_file():
                        raise Failed("stowkit.exe wrote no SFX file")
                    rows.append((label, r.seconds, r.max_rss - wine_own, r.max_rss))
                except Failed as e:
                    rows.append((label, None, None, str(e)))
                target.unlink(missing_ok=True)
    worst = None
    for label, seconds, over_own, peak in rows:
        if seconds is None:
            print(f"  {label:<56} {'n/a':>9}   ({peak})")
            continue
        print(f"  {label:<56} {seconds:8.2f} s  peak {peak / MIB:6.1f} MiB, "
              f"{over_own / MIB:6.1f} MiB above its own size", flush=True)
        worst = over_own if worst is None else max(worst, over_own)
    (out / "mem.exe").unlink(missing_ok=True)
    print("\nGoals (peak memory)")
    if worst is None:
        print("  n/a   every build within 256 MiB plus the program's own size: figures missing")
    else:
        verdict = "PASS" if worst <= MEMORY_BUDGET and all(r[1] is not None for r in rows) \
            else "MISS"
        print(f"  {verdict}  every build within 256 MiB plus the program's own size: the "
              f"largest is {worst / MIB:.1f} MiB above it")


def image_end(data):
    """Where a PE image's section data ends: the start of the payload behind it."""
    import struct
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    first = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    end = 0
    for i in range(count):
        rsize, rptr = struct.unpack_from("<II", data, first + 40 * i + 16)
        if rsize:
            end = max(end, rptr + rsize)
    return end


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    src_dir = pathlib.Path(__file__).resolve().parent.parent
    quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
    threads = int(os.environ.get("BENCH_THREADS") or os.cpu_count() or 1)
    repeat = int(os.environ.get("BENCH_REPEAT") or 3)
    wanted = [c.strip() for c in (os.environ.get("BENCH_CORPORA") or
                                  "generated,machine,small,bigfolders").split(",")
              if c.strip()]
    memory = os.environ.get("BENCH_MEMORY", "1") not in ("", "0")
    work = build / "bench"
    work.mkdir(parents=True, exist_ok=True)
    out = work / "out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()

    def log(text):
        print(f"[bench] {text}", flush=True)

    global RSS_TOOL, RSS_DIR
    linux = build / "linux"
    tools = {"corpus": linux / "bench_corpus", "zlib": linux / "bench_zlib",
             "rss": linux / "bench_rss"}
    for tool_name, path in tools.items():
        if not path.is_file():
            print(f"bench: {path} is missing; build the native tree first (make build)",
                  file=sys.stderr)
            return 1
    RSS_TOOL, RSS_DIR = tools["rss"], work
    t0 = time.perf_counter()
    corpora = []
    for c in wanted:
        if c == "generated":
            corpora.append((c, prepare_corpus(work, tools, quick, log)))
        elif c == "small":
            corpora.append((c, prepare_small_corpus(work, quick, log)))
        elif c == "bigfolders":
            corpora.append((c, prepare_bigfolders_corpus(work, tools, log)))
        elif c == "machine":
            try:
                corpora.append((c, prepare_machine_corpus(work, quick, log)))
            except Failed as e:
                print(f"bench: no machine corpus: {e}")
        else:
            print(f"bench: unknown corpus {c!r} in BENCH_CORPORA", file=sys.stderr)
            return 2
    old_head = None
    if os.environ.get("BENCH_OLD_HEAD"):
        old_head = pathlib.Path(os.environ["BENCH_OLD_HEAD"]).read_bytes()
    print(f"\nStowkit benchmark ({'quick' if quick else 'full'})")
    head = build / "windows" / "sfxhead.exe"
    if head.is_file():
        print(f"  head image: {head.stat().st_size} bytes")

    wine = Wine(work)
    wine_error, win_tools = None, None
    try:
        wine.boot(log)
        win_tools = build_win_tools(src_dir, build, work, log)
        for tool in ("timerun.exe", "inflate_write.exe", "inflate_deflate.exe"):
            if (win_tools / tool).is_file():
                wine.place(win_tools / tool, tool)
        wine.keep_warm()
    except Failed as e:
        wine_error = str(e)
    only = os.environ.get("BENCH_ONLY", "")
    if only not in ("", "extraction"):
        print(f"bench: unknown BENCH_ONLY {only!r}", file=sys.stderr)
        return 2
    ctx = {"tools": tools, "work": work, "out": out, "threads": threads, "repeat": repeat,
           "build": build,
           "quick": quick, "extraction_only": only == "extraction",
           "linux": linux, "wine": wine, "wine_error": wine_error, "win_tools": win_tools,
           "old_head": old_head,
           # Generous limits: a hung tool costs its line, not the whole run.
           "t_long": 120 if quick else 600, "t_short": 60 if quick else 300,
           "t_wine": 60 if quick else 180}
    try:
        reports = {}
        for name, corpus in corpora:
            reports[name] = measure_corpus(name, corpus, ctx, extraction=name != "bigfolders")
        if not ctx["extraction_only"]:
            print_issue_goals(reports, threads)
        if memory and not ctx["extraction_only"]:
            measure_memory(ctx)
    finally:
        if not wine_error:
            wine.close()
    print(f"\n(bench run took {time.perf_counter() - t0:.0f} s)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failed as e:  # a corpus or a file of the bench folder could not be made
        print(f"bench: {e}", file=sys.stderr)
        sys.exit(1)
