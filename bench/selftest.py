#!/usr/bin/env python3
"""Checks that the benchmark's baselines measure what they claim, on a small corpus.

    python3 bench/selftest.py LINUX_BUILD_DIR

- bench_zlib's payload, written with one thread and with four, is byte-identical, has the
  SFX layout (settings block, one header per folder and file in a depth-first walk, chunks of
  at most 9 MiB as zlib level-9 streams, checksums, end record), and its native extraction
  gives back the corpus byte for byte;
- the same with the raw libdeflate writer (--libdeflate 9), read by either inflater;
- a corrupted byte inside a chunk makes the extraction fail instead of writing wrong data;
- when the native builder is built, its SFX file extracts natively to the same corpus, so the
  extraction lines of the benchmark time the builder's real output;
- bench_rss reports a peak RSS that grows with what the child really touches.
Exit code 0 when every check holds; each failure is printed.
"""
import filecmp
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
        print(f"FAIL: {text}")


def run(argv, **kw):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300, **kw)


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    stack = [cmp]
    while stack:
        c = stack.pop()
        if c.left_only or c.right_only or c.diff_files or c.funny_files:
            return False
        # dircmp compares by stat signature only; compare the bytes.
        for name in c.common_files:
            if not filecmp.cmp(os.path.join(c.left, name), os.path.join(c.right, name),
                               shallow=False):
                return False
        stack.extend(c.subdirs.values())
    return True


def walk_payload(data, start):
    """Entries of a payload as (kind, name, size, chunk lengths); raises on a bad layout."""
    pos = start + 410
    assert data[start + 403] == 1, "compression flag"
    entries = []
    while True:
        kind, name_len, size, dos, attrs = struct.unpack_from("<BiiII", data, pos)
        pos += 17
        if name_len == 0 and size == 0 and dos == 0 and attrs == 0:
            break
        name = data[pos:pos + name_len]
        pos += name_len
        total = sum(name)
        chunks = []
        if not attrs & 0x10:
            done = 0
            while done < size:
                u, c = struct.unpack_from("<ii", data, pos)
                stream = data[pos + 8:pos + 8 + c]
                raw = zlib.decompress(stream)
                assert len(raw) == u, "chunk length"
                assert stream[0] == 0x78 and stream[1] == 0xDA, "level-9 zlib header"
                total += sum(raw)
                chunks.append(u)
                done += u
                pos += 8 + c
        (stored,) = struct.unpack_from("<I", data, pos)
        assert stored == total & 0xFFFFFFFF, f"checksum of {name!r}"
        pos += 4
        entries.append((kind, name.decode(), size, chunks, attrs))
    assert pos == len(data), "bytes behind the end record"
    return entries


def main():
    linux = pathlib.Path(sys.argv[1]).resolve()
    corpus_tool, zlib_tool, rss_tool = (linux / n for n in ("bench_corpus", "bench_zlib",
                                                             "bench_rss"))
    with tempfile.TemporaryDirectory(prefix="stowbench-") as tmp:
        tmp = pathlib.Path(tmp)
        corpus = tmp / "corpus"
        r = run([str(corpus_tool), str(corpus), "0.02", "7"])
        check(r.returncode == 0, f"bench_corpus failed: {r.stderr}")
        # One file that needs two chunks: 9 MiB and one byte.
        (corpus / "big" / "two_chunks.bin").write_bytes(os.urandom(9 * 1024 * 1024 + 1))

        pay1, pay4 = tmp / "one.pay", tmp / "four.pay"
        for pay, n in ((pay1, "1"), (pay4, "4")):
            r = run([str(zlib_tool), "compress", "--threads", n, str(corpus), str(pay)])
            check(r.returncode == 0, f"compress --threads {n} failed: {r.stderr}")
        check(pay1.read_bytes() == pay4.read_bytes(),
              "one-thread and four-thread payloads differ")

        data = pay1.read_bytes()
        try:
            entries = walk_payload(data, 0)
        except (AssertionError, struct.error, zlib.error) as e:
            entries = []
            check(False, f"payload layout: {e}")
        files = [e for e in entries if not e[4] & 0x10]
        folders = [e for e in entries if e[4] & 0x10]
        disk_files = sum(len(f) for _, _, f in os.walk(corpus))
        disk_folders = sum(len(d) for _, d, _ in os.walk(corpus))
        check(len(files) == disk_files and len(folders) == disk_folders,
              f"payload holds {len(files)} files / {len(folders)} folders, disk "
              f"{disk_files} / {disk_folders}")
        big = [e for e in entries if e[1] == "big\\two_chunks.bin"]
        check(bool(big) and big[0][3] == [9 * 1024 * 1024, 1],
              f"a file of 9 MiB + 1 byte is not cut into 9 MiB and 1: {big}")
        # Depth-first: every entry's folder comes before it.
        seen = set()
        for _, name, _, _, attrs in entries:
            parent = name.rpartition("\\")[0]
            check(parent == "" or parent in seen, f"{name} comes before its folder")
            if attrs & 0x10:
                seen.add(name)

        out = tmp / "out"
        r = run([str(zlib_tool), "inflate", str(pay1), str(out)])
        check(r.returncode == 0 and same_tree(corpus, out),
              f"native extraction does not give back the corpus: {r.stderr}")

        # The raw libdeflate writer: the same layout, one to four threads alike, read back
        # by zlib's inflate and by libdeflate's alike.
        ld1, ld4 = tmp / "ld1.pay", tmp / "ld4.pay"
        for pay, n in ((ld1, "1"), (ld4, "4")):
            r = run([str(zlib_tool), "compress", "--threads", n, "--libdeflate", "9",
                     str(corpus), str(pay)])
            check(r.returncode == 0, f"compress --libdeflate 9 --threads {n} failed: {r.stderr}")
        check(ld1.read_bytes() == ld4.read_bytes(),
              "one-thread and four-thread libdeflate payloads differ")
        try:
            check(len(walk_payload(ld1.read_bytes(), 0)) == len(entries),
                  "the libdeflate payload holds other entries")
        except (AssertionError, struct.error, zlib.error) as e:
            check(False, f"libdeflate payload layout: {e}")
        for extra in ([], ["--libdeflate"]):
            dest = tmp / ("ld-out" + "".join(extra))
            r = run([str(zlib_tool), "inflate", *extra, str(ld1), str(dest)])
            check(r.returncode == 0 and same_tree(corpus, dest),
                  f"inflate {extra} does not give back the corpus from libdeflate's payload")
        r = run([str(zlib_tool), "compress", "--libdeflate", "13", str(corpus), str(tmp / "x")])
        check(r.returncode != 0, "bench_zlib took libdeflate level 13")

        # A flipped byte in the middle of the two-chunk file's first stream.
        bad = bytearray(data)
        name = b"big\\two_chunks.bin"
        at = data.index(name) + len(name) + 8 + 1000
        bad[at] ^= 0x55
        pay_bad = tmp / "bad.pay"
        pay_bad.write_bytes(bad)
        for extra in ([], ["--libdeflate"]):
            r = run([str(zlib_tool), "inflate", *extra, str(pay_bad), str(tmp / "bad")])
            check(r.returncode != 0, f"a corrupted chunk was extracted without an error {extra}")

        stowkit = linux / "stowkit"
        if stowkit.is_file():
            sfx = tmp / "t.exe"
            r = run([str(stowkit), "-o", "-c", str(corpus), str(sfx)])
            check(r.returncode == 0 and sfx.is_file(), f"stowkit failed: {r.stderr}")
            if sfx.is_file():
                out2 = tmp / "out2"
                r = run([str(zlib_tool), "inflate", str(sfx), str(out2)])
                check(r.returncode == 0 and same_tree(corpus, out2),
                      f"the builder's SFX file does not extract to the corpus: {r.stderr}")
        else:
            print(f"note: {stowkit} not built; the builder check is left out")

        # bench_rss: a child that touches 64 MiB must report at least that much, a trivial
        # one far less.
        report = tmp / "rss.txt"
        figures = []
        for code in ("pass", "b = bytearray(64 << 20); b[::4096] = b'x' * len(b[::4096])"):
            r = run([str(rss_tool), str(report), sys.executable, "-c", code])
            check(r.returncode == 0, f"bench_rss failed: {r.stderr}")
            fields = dict(f.split("=", 1) for f in report.read_text().split())
            figures.append(int(fields["maxrss_kib"]))
        check(figures[1] >= 64 * 1024 and figures[0] < 40 * 1024,
              f"bench_rss figures {figures} KiB do not follow the child's use")
        r = run([str(rss_tool), str(report), "sh", "-c", "exit 3"])
        check(r.returncode == 3, "bench_rss does not pass on the exit status")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
