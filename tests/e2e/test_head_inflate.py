"""The head's inflater under Wine: damaged streams end with 160 or 13 and write nothing wrong,
and an SFX file whose chunks come from zlib's own encoder (the benchmark's raw-zlib writer)
extracts byte for byte."""

import os
import pathlib
import random
import shutil
import subprocess
import tempfile
import unittest
import zlib

import harness
from harness import ERR_BAD_ARGUMENTS, ERR_INVALID_DATA
import payload
import head_support as hs


def text(n, seed):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnop") for _ in range(rnd.randint(2, 8)))
             for _ in range(500)]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + b" "
    return bytes(out[:n])


def damaged_streams():
    """(what, uncompressed length stated, stream, the codes that are right for it)."""
    data = text(200000, 1)
    good = payload.compress_chunk(data)
    n = len(data)
    adler = bytearray(good)
    adler[-1] ^= 0x01
    cases = [
        ("wrong Adler-32", n, bytes(adler), {ERR_BAD_ARGUMENTS}),
        ("cut before the Adler-32", n, good[:-4], {ERR_BAD_ARGUMENTS, ERR_INVALID_DATA}),
        ("cut in the middle", n, good[:len(good) // 2], {ERR_BAD_ARGUMENTS, ERR_INVALID_DATA}),
        ("one byte more than stated", n - 1, good, {ERR_INVALID_DATA}),
        ("one byte less than stated", n + 1, good, {ERR_INVALID_DATA}),
    ]
    for at in (2, len(good) // 3, len(good) // 2, len(good) - 6):
        flipped = bytearray(good)
        flipped[at] ^= 0x10
        cases.append((f"a flipped bit at {at}", n, bytes(flipped),
                      {ERR_BAD_ARGUMENTS, ERR_INVALID_DATA}))
    return data, cases


class DamagedStreams(unittest.TestCase):
    def test_each_damage_ends_with_160_or_13_and_no_file_is_kept_as_good(self):
        data, cases = damaged_streams()
        with harness.Wine() as w:
            out = pathlib.Path(w.drive_c) / "x"
            for what, stated, stream, codes in cases:
                with self.subTest(what):
                    shutil.rmtree(out, ignore_errors=True)
                    settings = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                                custom_folder=b"C:\\x\\", silent_mode=1,
                                                overwrite_mode=payload.OVERWRITE_ALL)
                    entries = [payload.file("ok.txt", b"fine"),
                               payload.file("a.txt", data[:stated] if stated <= len(data)
                                            else data + b"?",
                                            chunks=[payload.Chunk(stated, stream)])]
                    sfx = hs.make_sfx(w, "damaged.exe", settings, entries)
                    r = w.run(sfx, timeout=60)
                    self.assertIn(r.code, codes, f"{what}: exit code {r.code}")
                    # Whatever was written of the damaged file, it is not the stated data.
                    a = out / "a.txt"
                    if a.exists():
                        self.assertNotEqual(a.read_bytes(), data[:stated])

    def test_the_first_damaged_file_is_named_in_the_box(self):
        data, cases = damaged_streams()
        by_name = {what: (stated, stream) for what, stated, stream, _ in cases}
        with harness.Wine(display=True) as w:
            for what, code, shown in (("wrong Adler-32", ERR_BAD_ARGUMENTS, "C:\\x\\a.txt"),
                                      ("one byte more than stated", ERR_INVALID_DATA, None)):
                with self.subTest(what):
                    shutil.rmtree(os.path.join(w.drive_c, "x"), ignore_errors=True)
                    stated, stream = by_name[what]
                    settings = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                                custom_folder=b"C:\\x\\")
                    entries = [payload.file("a.txt", data[:stated],
                                            chunks=[payload.Chunk(stated, stream)])]
                    sfx = hs.make_sfx(w, "named.exe", settings, entries)
                    # A stream that cannot be read names the file; damaged data of the
                    # right kind but the wrong length is the SFX file's fault.
                    hs.run_expect_box(self, w, sfx, code,
                                      hs.report(shown or "C:\\named.exe", code))


class ZlibEncoder(unittest.TestCase):
    def test_a_payload_of_zlibs_encoder_extracts_byte_for_byte(self):
        tmp = pathlib.Path(tempfile.mkdtemp())
        try:
            src = tmp / "src"
            files = {"a.txt": text(3 * 1024 * 1024, 2),
                     "big/nine1.bin": text(9 * 1024 * 1024 + 1, 3),
                     "big/random.bin": os.urandom(300000),
                     "empty.txt": b"", "one.txt": b"1"}
            for rel, data in files.items():
                (src / rel).parent.mkdir(parents=True, exist_ok=True)
                (src / rel).write_bytes(data)
            (src / "emptydir").mkdir()
            pay = tmp / "zlib.pay"
            r = subprocess.run([harness.linux_exe("bench_zlib"), "compress", str(src), str(pay)],
                               capture_output=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            body = pay.read_bytes()
            sfx_bytes = hs.head_image() + body
            parsed = payload.parse_sfx(sfx_bytes)  # every chunk read with zlib itself
            chunks = [c for e in parsed.entries for c in e.chunks]
            self.assertEqual(len(chunks), 5)  # a.txt, nine1.bin twice, random.bin, one.txt
            with harness.Wine(display=True) as w:
                sfx = pathlib.Path(w.drive_c) / "zlib.exe"
                sfx.write_bytes(sfx_bytes)
                dest = pathlib.Path(w.drive_c) / "out"
                dest.mkdir()
                # The raw writer's settings: the current folder, overwrite all, a window.
                self.assertEqual(w.run(sfx, cwd=dest, timeout=300).code, 0)
                got = hs.tree(dest)
            want = hs.tree(src)
            self.assertEqual(sorted(got), sorted(want))
            for rel, data in want.items():
                self.assertEqual(got[rel], data, rel)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
