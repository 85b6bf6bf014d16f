"""The solid LZMA2 form (-zs), for real: both builders write the same solid SFX file for a
tree of the usual edge cases, at 1 and at 15 threads; liblzma (Python's lzma module) decodes
every block; the solid form's head extracts it under Wine, also around a file that the
overwrite policy keeps; the native tool verifies and extracts it; each form carries its own
head, and today's head refuses a solid payload; the head refuses a damaged entry list before
it creates anything."""

import json
import os
import pathlib
import random
import struct
import subprocess
import tempfile
import unittest

import harness
import head_support as hs
import payload

MiB = 1024 * 1024
TZ = "Asia/Shanghai"
MTIME = 1699949350


def native(*args):
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)],
                          env=dict(os.environ, TZ=TZ, LC_ALL="C.UTF-8"), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=900)


def words(n, seed):
    rnd = random.Random(seed)
    vocabulary = [bytes(rnd.choice(b"etaoinshrdlucmfwyp") for _ in range(rnd.randint(2, 9)))
                  for _ in range(2000)]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(vocabulary) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:n])


def make_tree(root):
    """Empty files, a file of 9 MiB + 1 that spans two blocks at -l1 (8 MiB blocks), many
    small files, identical files in one folder and across folders, random data, the
    executable."""
    files = {
        "empty.txt": b"",
        "big/nine1.txt": words(9 * MiB + 1, 1),
        "big/random.bin": os.urandom(3 * MiB),
        "dup/a.txt": b"the same bytes\r\n" * 500,
        "dup/b.txt": b"the same bytes\r\n" * 500,
        "other/a-again.txt": b"the same bytes\r\n" * 500,
        "other/empty-again.txt": b"",
        "setup.cmd": b"@echo off\r\nexit 7\r\n",
    }
    rnd = random.Random(5)
    for i in range(400):
        files[f"small/f{i:03d}.txt"] = words(rnd.randint(0, 2048), 100 + i)
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "emptydir").mkdir()
    for p in sorted(root.rglob("*"), reverse=True):
        os.utime(p, (MTIME, MTIME), follow_symlinks=False)
    return files


def without_checksum(image):
    """A PE image with its CheckSum field blanked: in an SFX file it covers the whole file."""
    field = int.from_bytes(image[0x3C:0x40], "little") + 24 + 64
    return image[:field] + b"#" * 4 + image[field + 4:]


def masked(data, start):
    """The file with its ten InstanceId digits blanked, and the PE CheckSum of the whole
    file, which they change."""
    off = start + payload.OFF["instance_id"]
    data = data[:off] + b"#" * 10 + data[off + 10:]
    field = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    return data[:field] + b"#" * 4 + data[field + 4:]


class SolidForm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = harness.Wine(locale="zh_CN.UTF-8", tz=TZ).__enter__()
        cls.root = pathlib.Path(tempfile.mkdtemp(dir=cls.w.drive_c, prefix="src"))
        cls.files = make_tree(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.w.__exit__(None, None, None)

    def build_win(self, target, *switches, extra=()):
        r = self.w.run(harness.windows_exe("stowkit.exe"),
                       ["-h", "-o", "-c", *switches, self.w.winpath(self.root),
                        self.w.winpath(target), *extra], timeout=900)
        self.assertEqual(r.code, 0, r)
        return target.read_bytes()

    def build_native(self, target, *switches, extra=()):
        n = native("-o", "-c", *switches, self.root, target, *extra)
        self.assertEqual(n.returncode, 0, n.stderr.decode())
        return target.read_bytes()

    def check_content(self, sfx):
        by_name = {e.name.decode("gbk").replace("\\", "/"): e for e in sfx.entries}
        for rel, data in self.files.items():
            self.assertEqual(by_name[rel].data, data, rel)
        self.assertTrue(by_name["emptydir"].is_folder)

    def test_both_builders_any_thread_count_same_bytes_and_liblzma_reads_them(self):
        out = pathlib.Path(self.w.drive_c)
        win1 = self.build_win(out / "solid-win1.exe", "-zs", "-l1", "-t1")
        win15 = self.build_win(out / "solid-win15.exe", "-zs", "-l1", "-t15")
        lin1 = self.build_native(out / "solid-lin1.exe", "-zs", "-l1", "--threads", "1")
        lin15 = self.build_native(out / "solid-lin15.exe", "-zs", "-l1", "--threads", "15")
        sfx = payload.parse_sfx(win1)  # strict: every block through liblzma
        start = sfx.payload_start
        self.assertEqual(sfx.settings.compression, payload.COMPRESSION_SOLID)
        for name, other in (("win -t15", win15), ("native 1", lin1), ("native 15", lin15)):
            self.assertEqual(masked(other, start), masked(win1, start), name)
        self.check_content(sfx)
        # 8 MiB blocks at -l1: the data is cut into full blocks and a shorter last one.
        total = sum(len(d) for d in self.files.values())
        lengths = [u for u, _ in sfx.solid["blocks"]]
        self.assertEqual(sfx.solid["block_size"], 8 * MiB)
        self.assertEqual(sum(lengths), total)
        self.assertGreaterEqual(len(lengths), 2)
        self.assertTrue(all(u == 8 * MiB for u in lengths[:-1]))
        # Each form behind its own head; without -zs the bytes are those of the chunk form.
        solid_head = pathlib.Path(harness.windows_exe("sfxhead_solid.exe")).read_bytes()
        self.assertEqual(without_checksum(win1[:start]), without_checksum(solid_head))
        chunks = self.build_native(out / "chunks.exe", "-l1")
        plain = payload.parse_sfx(chunks)
        self.assertEqual(plain.settings.compression, 1)
        self.assertEqual(without_checksum(chunks[:plain.payload_start]),
                         without_checksum(hs.head_image()))
        self.assertLess(len(win1) - start, len(chunks) - plain.payload_start)
        # The executable entry in run mode.
        run = payload.parse_sfx(self.build_run(out / "run.exe"))
        kinds = {e.name: e.kind for e in run.entries}
        self.assertEqual(kinds[b"setup.cmd"], payload.KIND_EXECUTABLE)
        self.assertEqual(run.entries[0].kind, payload.KIND_HELPER)

    def build_run(self, target):
        n = native("-o", "-c", "-zs", "-l1", "-mf", "-d", self.root, target,
                   self.root / "setup.cmd")
        self.assertEqual(n.returncode, 0, n.stderr.decode())
        return target.read_bytes()

    def test_the_head_extracts_it_and_keeps_a_skipped_file(self):
        out = pathlib.Path(self.w.drive_c)
        target = out / "solid-head.exe"
        dest = out / "dest"
        self.build_win(target, "-zs", "-l1", "-fm", "-s", "-os", extra=["C:\\dest\\"])
        # A file the overwrite policy keeps: its bytes are decoded and discarded, and the
        # files behind it in the same block come out right.
        kept = dest / "small" / "f010.txt"
        kept.parent.mkdir(parents=True)
        kept.write_bytes(b"mine")
        r = self.w.run(target)
        self.assertEqual(r.code, 0, r)
        expected = {rel: data for rel, data in self.files.items()}
        expected["small/f010.txt"] = b"mine"
        got = hs.tree(dest)
        for rel, data in expected.items():
            self.assertEqual(got.get(rel), data, rel)
        self.assertIn("emptydir", got)
        self.assertEqual(len([k for k, v in got.items() if v is not None]), len(expected))

    def test_the_native_tool_verifies_lists_and_extracts_it(self):
        out = pathlib.Path(self.w.drive_c)
        target = out / "solid-tool.exe"
        self.build_native(target, "-zs", "-l1")
        v = native("--verify", target, "--threads", "4")
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn(b"blocks", v.stdout)
        listing = native("--list", target)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(b"solid LZMA2", listing.stdout)
        # The JSON listing: the form, every block as the file holds it, where each file's
        # data begins in the blocks.
        doc = json.loads(native("--list", "--json", target).stdout)
        built = payload.parse_sfx(target.read_bytes())
        self.assertEqual(doc["settings"]["form"], "solid")
        self.assertEqual([(b["size"], b["stored_size"]) for b in doc["solid"]["blocks"]],
                         built.solid["blocks"])
        self.assertEqual(doc["solid"]["block_size"], built.solid["block_size"])
        files = [(e.name, e.stream_offset) for e in built.entries if not e.is_folder]
        self.assertEqual([(bytes.fromhex(g["name_bytes"]), g["stream_offset"])
                          for g in doc["entries"] if not g["folder"]], files)
        self.assertEqual(doc["totals"]["stored_bytes"], sum(c for _, c in built.solid["blocks"]))
        # The entry list behind the blocks, compressed: as the file holds it.
        self.assertEqual(doc["solid"]["list"], built.solid["list"])
        self.assertLess(built.solid["list"]["stored_size"], built.solid["list"]["size"])
        dest = pathlib.Path(tempfile.mkdtemp(prefix="solid-x"))
        x = native("--extract", target, dest / "x")
        self.assertEqual(x.returncode, 0, x.stdout + x.stderr)
        got = hs.tree(dest / "x")
        for rel, data in self.files.items():
            self.assertEqual(got.get(rel), data, rel)

    def test_identical_files_stored_once_in_the_solid_form(self):
        out = pathlib.Path(self.w.drive_c)
        target = out / "solid-r.exe"
        dest = out / "dest-r"
        self.build_win(target, "-zs", "-l1", "-r", "-fm", "-s", "-os", extra=["C:\\dest-r\\"])
        sfx = payload.parse_sfx(target.read_bytes())
        same = {e.name: e.same_as for e in sfx.entries if e.same_as is not None}
        names = [e.name for e in sfx.entries]
        self.assertEqual({n: names[t] for n, t in same.items()},
                         {b"dup\\b.txt": b"dup\\a.txt", b"other\\a-again.txt": b"dup\\a.txt"})
        # The blocks hold every byte once.
        total = sum(len(d) for d in self.files.values())
        self.assertEqual(sum(u for u, _ in sfx.solid["blocks"]), total - 2 * 8000)
        self.assertEqual(masked(self.build_native(out / "solid-r-lin.exe", "-zs", "-l1", "-r", "-fm",
                                                  "-s", "-os", extra=["C:\\dest-r\\"]),
                                sfx.payload_start),
                         masked(target.read_bytes(), sfx.payload_start))
        # The earlier file is kept by the overwrite policy: the later ones are decoded again.
        kept = dest / "dup" / "a.txt"
        kept.parent.mkdir(parents=True)
        kept.write_bytes(b"mine")
        r = self.w.run(target)
        self.assertEqual(r.code, 0, r)
        got = hs.tree(dest)
        for rel, data in self.files.items():
            self.assertEqual(got.get(rel), b"mine" if rel == "dup/a.txt" else data, rel)
        v = native("--verify", target)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)

    def test_the_head_refuses_a_damaged_list_before_it_creates_anything(self):
        out = pathlib.Path(self.w.drive_c)
        good = self.build_native(out / "solid-list.exe", "-zs", "-l1", "-fm", "-s",
                                 extra=["C:\\dest-list\\"])
        sfx = payload.parse_sfx(good)
        stream = sfx.solid["list"]["offset"] + payload.LIST_HEADER_SIZE
        plain = payload.parse_list(good, sfx.solid["list"]["offset"])[1]
        cases = [
            # No LZMA2 chunk begins with this control byte.
            ("a stream that does not decode", good[:stream] + b"\x03" + good[stream + 1:],
             harness.ERR_BAD_ARGUMENTS),
            ("a list longer than its stream", good[:stream - 8] +
             struct.pack("<I", sfx.solid["list"]["size"] + 1) + good[stream - 4:],
             harness.ERR_INVALID_DATA),
            ("bytes behind the end record", payload.with_solid_list(good, sfx, plain + b"\0" * 3),
             harness.ERR_INVALID_DATA),
        ]
        for what, data, code in cases:
            with self.subTest(what):
                target = out / "solid-list-bad.exe"
                target.write_bytes(data)
                r = self.w.run(target)
                self.assertEqual(r.code, code, r)
                self.assertFalse((out / "dest-list").exists(), "created before the refusal")

    def test_todays_head_refuses_a_solid_payload(self):
        out = pathlib.Path(self.w.drive_c)
        solid = self.build_native(out / "solid-any.exe", "-zs", "-l1", "-s")
        start = payload.payload_start(solid)
        spliced = out / "spliced.exe"
        spliced.write_bytes(hs.head_image() + solid[start:])
        r = self.w.run(spliced)
        self.assertEqual(r.code, harness.ERR_INVALID_DATA, r)


if __name__ == "__main__":
    unittest.main()
