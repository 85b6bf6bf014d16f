"""Identical files stored once (-r), for real: both builders write the same SFX file with
the later copies as references, the head under Wine extracts them (also when the overwrite
policy keeps the first copy, and when the executable is a copy), and the native --list,
--verify and --extract read them."""

import json
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness
import payload

MiB = 1024 * 1024
TZ = "Asia/Shanghai"
MTIME = 1699949350
SETUP = b"@echo off\r\necho ran> \"%~dp0ran.txt\"\r\n"


def native(*args):
    env = dict(os.environ, TZ=TZ)
    env.pop("SOURCE_DATE_EPOCH", None)
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=600)


def make_tree(root):
    big = os.urandom(64 * 1024) * 144 + b"!"  # 9 MiB and one byte
    files = {
        "a.txt": b"the same text\r\n" * 50,
        "b.txt": b"the same text\r\n" * 50,          # a copy in the same folder
        "c.txt": b"the same text\r\n" * 49 + b"the same tex!\r\n",  # same size, other bytes
        "empty.dat": b"",
        "nine1.bin": big,
        "setup.cmd": SETUP,
        "sub/a.txt": b"the same text\r\n" * 50,      # a copy in another folder
        "sub/empty.dat": b"",                        # a copy of an empty file
        "sub/nine1-copy.bin": big,
        "sub/setup-copy.cmd": SETUP,                 # the executable, itself a copy
    }
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    for p in sorted(root.rglob("*"), reverse=True):
        os.utime(p, (MTIME, MTIME))
    return files


def tree(root):
    out = {}
    for p in sorted(pathlib.Path(root).rglob("*")):
        out[str(p.relative_to(root))] = None if p.is_dir() else p.read_bytes()
    return out


def expected_tree(files):
    out = {rel: data for rel, data in files.items()}
    out["sub"] = None
    return out


def masked(data, start):
    """The file with its InstanceId and the PE CheckSum of the whole file, which covers it,
    blanked."""
    off = start + payload.OFF["instance_id"]
    data = data[:off] + b"#" * 10 + data[off + 10:]
    field = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    return data[:field] + b"#" * 4 + data[field + 4:]


COPIES = {b"b.txt": b"a.txt", b"sub\\a.txt": b"a.txt", b"sub\\nine1-copy.bin": b"nine1.bin",
          b"sub\\setup-copy.cmd": b"setup.cmd"}


class StoredOnce(unittest.TestCase):
    def test_both_builders_write_references_and_the_head_extracts_them(self):
        with harness.Wine(locale="zh_CN.UTF-8", tz=TZ) as w:
            drive = pathlib.Path(w.drive_c)
            root = drive / "src"
            files = make_tree(root)
            outputs = {}
            for policy, folder in (("-oo", "out"), ("-os", "kept")):
                win_target = drive / f"{folder}-win.exe"
                lin_target = drive / f"{folder}-lin.exe"
                switches = ["-r", "-mf", "-fm", "-s", "-dn", policy]
                rest = [f"C:\\{folder}\\"]
                r = w.run(harness.windows_exe("stowkit.exe"),
                          ["-h", "-o", "-c", *switches, w.winpath(root), w.winpath(win_target),
                           w.winpath(root / "sub" / "setup-copy.cmd"), *rest], timeout=300)
                self.assertEqual(r.code, 0, r)
                n = native("-o", "-c", *switches, root, lin_target, root / "sub" / "setup-copy.cmd",
                           *rest)
                self.assertEqual(n.returncode, 0, n.stderr.decode())
                win, lin = win_target.read_bytes(), lin_target.read_bytes()
                sfx = payload.parse_sfx(win)  # strict: every reference checked
                self.assertEqual(masked(win, sfx.payload_start), masked(lin, sfx.payload_start))
                copies = {e.name: sfx.entries[e.same_as].name for e in sfx.entries
                          if e.same_as is not None}
                self.assertEqual(copies, COPIES)
                run = [e.name for e in sfx.entries if e.kind == payload.KIND_EXECUTABLE]
                self.assertEqual(run, [b"sub\\setup-copy.cmd"])
                outputs[folder] = win_target

            # Everything new: each copy is made from the first one.
            r = w.run(outputs["out"], timeout=120)
            self.assertEqual(r.code, 0, r)
            got = tree(drive / "out")
            self.assertEqual(got.pop("sub/ran.txt").strip(), b"ran")
            self.assertEqual(got, expected_tree(files))

            # The first copies exist and are kept: the later ones still get the stored data.
            kept = drive / "kept"
            (kept / "sub").mkdir(parents=True)
            (kept / "a.txt").write_bytes(b"the user's own a.txt")
            (kept / "nine1.bin").write_bytes(b"the user's own nine1.bin")
            (kept / "setup.cmd").write_bytes(b"rem the user's own\r\n")
            r = w.run(outputs["kept"], timeout=120)
            self.assertEqual(r.code, 0, r)
            got = tree(kept)
            self.assertEqual(got.pop("sub/ran.txt").strip(), b"ran")
            want = expected_tree(files)
            want["a.txt"] = b"the user's own a.txt"
            want["nine1.bin"] = b"the user's own nine1.bin"
            want["setup.cmd"] = b"rem the user's own\r\n"
            self.assertEqual(got, want)

    def test_the_native_tools_list_verify_and_extract_references(self):
        work = pathlib.Path(tempfile.mkdtemp(prefix="stored-once-"))
        try:
            root = work / "src"
            files = make_tree(root)
            sfx = work / "once.exe"
            n = native("-o", "-c", "-r", root, sfx)
            self.assertEqual(n.returncode, 0, n.stderr.decode())
            plain = work / "plain.exe"
            self.assertEqual(native("-o", "-c", root, plain).returncode, 0)
            self.assertLess(sfx.stat().st_size + 9 * MiB, plain.stat().st_size)

            r = native("--list", sfx)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            text = r.stdout.decode()
            for copy, first in COPIES.items():
                self.assertRegex(text, rf"{copy.decode().replace(chr(92), '.')}  "
                                       rf"\(same data as {first.decode()}\)\n")
            self.assertIn("4 files stored as copies)", text)

            r = native("--list", "--json", sfx)
            doc = json.loads(r.stdout)
            names = [e["name"] for e in doc["entries"]]
            copies = {e["name"]: names[e["same_as"]] for e in doc["entries"]
                      if e["same_as"] is not None}
            self.assertEqual(copies, {k.decode(): v.decode() for k, v in COPIES.items()})
            self.assertEqual(doc["totals"]["copies"], 4)
            self.assertTrue(all(e["stored_size"] == 0 and e["chunks"] == 0
                                for e in doc["entries"] if e["same_as"] is not None))

            r = native("--verify", sfx)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
            r = native("--extract", sfx, work / "x")
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
            self.assertEqual(tree(work / "x"), expected_tree(files))

            # A reference that points forward: refused as damaged data before anything is
            # written.
            data = bytearray(sfx.read_bytes())
            parsed = payload.parse_sfx(bytes(data))
            e = parsed.entry("b.txt")
            record = e.offset + payload.HEADER_SIZE + len(e.name)
            struct.pack_into("<I", data, record + 4, len(parsed.entries) - 1)
            damaged = work / "damaged.exe"
            damaged.write_bytes(bytes(data))
            for command in (["--verify", damaged], ["--extract", damaged, work / "y"]):
                r = native(*command)
                self.assertEqual(r.returncode, 13, r.stdout.decode() + r.stderr.decode())
                self.assertIn("refers to entry", (r.stdout + r.stderr).decode())
            self.assertFalse((work / "y").exists())
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
