"""stowkit --verify and --extract: damaged files (the solid form's compressed entry list too)
end with the head's codes and messages and nothing is written; an SFX file from either builder extracts to its source tree again;
nothing is ever written through a symbolic link inside the target folder."""

import os
import pathlib
import stat
import struct
import subprocess
import tempfile
import unittest

import harness
from harness import (ERR_BAD_ARGUMENTS, ERR_CRC, ERR_HANDLE_EOF, ERR_INVALID_DATA,
                     ERR_NOT_ENOUGH_MEMORY)
import payload

TZ = "Asia/Shanghai"
MTIME = 1699949350  # 2023-11-14 16:09:10 in Shanghai
MiB = 1024 * 1024


def stowkit(*args):
    env = dict(os.environ, TZ=TZ)
    env.pop("SOURCE_DATE_EPOCH", None)
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


def head_image():
    return pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes()


def solid_head():
    return pathlib.Path(harness.windows_exe("sfxhead_solid.exe")).read_bytes()


def tree(root):
    """{relative path: bytes, or None for a folder}, links as ("link", target)."""
    out = {}
    for p in sorted(pathlib.Path(root).rglob("*")):
        rel = str(p.relative_to(root))
        if p.is_symlink():
            out[rel] = ("link", os.readlink(p))
        elif p.is_dir():
            out[rel] = None
        else:
            out[rel] = p.read_bytes()
    return out


def damage_cases(head):
    """(name, SFX bytes, exit code, text in the message) from the payload fixtures."""
    s = payload.Settings
    good = payload.file("a.txt", b"data")
    data = os.urandom(5000)
    stream = payload.compress_chunk(data)
    corrupt = bytearray(stream)
    corrupt[len(corrupt) // 2] ^= 0xFF
    whole = payload.build_sfx(head, s(), [payload.folder("d"),
                                          payload.file("d\\big.bin", os.urandom(3 * MiB)), good])
    start = payload.payload_start(whole)
    big = payload.parse_sfx(whole).entry("d\\big.bin")

    def sfx(entries, **kw):
        return payload.build_sfx(head, s(), entries, **kw)

    def solid(entries, change_list=None):
        return payload.build_solid_sfx(solid_head(), s(), entries, change_list)

    solid_stream = solid([payload.folder("d"), payload.file("d\\a.txt", data), good])
    solid_list = payload.parse_sfx(solid_stream).solid["list"]
    list_header = solid_list["offset"]
    list_stream = list_header + payload.LIST_HEADER_SIZE

    return [
        ("image only", head, ERR_HANDLE_EOF, "no payload behind the image"),
        ("cut in the settings block", head + s().to_bytes()[:200],
         ERR_HANDLE_EOF, "no payload behind"),
        ("cut in a header", sfx([good], end_record=False) + bytes(5), ERR_HANDLE_EOF,
         "the file ends inside the entry header"),
        ("cut in a chunk", whole[:big.offset + 1000],
         ERR_INVALID_DATA, 'the file ends inside "d\\big.bin"'),
        ("no end record", sfx([good], end_record=False), ERR_INVALID_DATA, "has no end record"),
        ("only folders", sfx([payload.folder("a"), payload.folder("a\\b")]), ERR_INVALID_DATA,
         "holds no file data"),
        ("bad InstanceId", payload.build_sfx(head, s(instance_id=b"0051a3f09c"), [good]),
         ERR_INVALID_DATA, "InstanceId"),
        ("parent step", sfx([good, payload.file("..\\evil.txt", b"evil")]), ERR_INVALID_DATA,
         '"..\\evil.txt"'),
        ("deep parent step", sfx([good, payload.file("a\\..\\..\\evil.txt", b"e")]),
         ERR_INVALID_DATA, "would leave the extraction folder"),
        ("absolute", sfx([good, payload.file("\\evil.txt", b"evil")]), ERR_INVALID_DATA,
         "would leave the extraction folder"),
        ("drive", sfx([payload.file("C:\\evil.txt", b"evil"), good]),
         ERR_INVALID_DATA, '"C:\\evil.txt"'),
        ("stream", sfx([payload.file("a.txt:evil", b"evil"), good]),
         ERR_INVALID_DATA, '"a.txt:evil"'),
        ("slash parent step", sfx([payload.folder("d"), payload.file("d/../../evil.txt", b"e")]),
         ERR_INVALID_DATA, '"d/../../evil.txt"'),
        ("device", sfx([good, payload.file("con.txt", b"evil")]), ERR_INVALID_DATA, '"con.txt"'),
        ("empty name", sfx([good, payload.file("", b"evil")]),
         ERR_INVALID_DATA, "name length of 0"),
        ("trailing backslash", sfx([good, payload.file("evil\\", b"evil")]),
         ERR_INVALID_DATA, '"evil\\"'),
        ("negative size", sfx([good, payload.file("n.txt", b"x", size=-1)]), ERR_INVALID_DATA,
         "size of -1"),
        ("folder with a size", sfx([payload.folder("d", size=5), good]), ERR_INVALID_DATA,
         'folder "d" at offset'),
        ("chunk above 10 MiB", sfx([payload.file("a.bin", b"A" * 1000, chunks=[payload.Chunk(
            1000, payload.compress_chunk(b"A" * 1000).ljust(10 * MiB + 1, b"\0"))])]),
         ERR_NOT_ENOUGH_MEMORY, "compressed chunk above 10 MiB"),
        ("file checksum", sfx([payload.file("a.txt", b"data", checksum=12345)]), ERR_CRC,
         'file "a.txt" at offset'),
        ("folder checksum", sfx([payload.folder("d", checksum=1), payload.file("d\\a.txt", b"x")]),
         ERR_CRC, 'folder "d" at offset'),
        ("corrupt stream", sfx([good, payload.file("a.bin", data, chunks=[
            payload.Chunk(len(data), bytes(corrupt))])]), ERR_BAD_ARGUMENTS,
         'chunk 1 of "a.bin" at offset'),
        ("truncated stream", sfx([good, payload.file("a.bin", data, chunks=[
            payload.Chunk(len(data), stream[:-10])])]), ERR_BAD_ARGUMENTS, "does not inflate"),
        ("stream longer than stated", sfx([good, payload.file("a.bin", data, chunks=[
            payload.Chunk(len(data) - 1, stream), payload.Chunk(1, payload.compress_chunk(b"x"))])]),
         ERR_INVALID_DATA, "does not give the 4999 bytes it states"),
        # The solid form's compressed entry list.
        ("solid: list stream does not decode", solid_stream[:list_stream] + b"\x03" +
         solid_stream[list_stream + 1:], ERR_BAD_ARGUMENTS, "the entry list at offset"),
        ("solid: list shorter than stated", solid_stream[:list_header] +
         struct.pack("<I", solid_list["size"] + 1) + solid_stream[list_header + 4:],
         ERR_INVALID_DATA, f"does not give the {solid_list['size'] + 1} bytes it states"),
        ("solid: list header", solid_stream[:list_header] + struct.pack("<I", 3) +
         solid_stream[list_header + 4:], ERR_INVALID_DATA, "the list header at offset"),
        ("solid: list cut", solid_stream[:-5], ERR_INVALID_DATA, "is cut by the end of the file"),
        ("solid: bytes behind the end record", solid([good], lambda b: b + bytes(3)),
         ERR_INVALID_DATA, "3 bytes behind its end record"),
        ("solid: a name in the list", solid([good, payload.file("..\\evil.txt", b"evil")]),
         ERR_INVALID_DATA, '"..\\evil.txt"'),
        ("solid: checksum in the list", solid([payload.file("a.txt", b"data", checksum=7)]),
         ERR_CRC, 'file "a.txt" at list offset'),
    ]


class Damaged(unittest.TestCase):
    def test_every_damage_has_the_heads_code_and_a_message_and_extract_writes_nothing(self):
        head = head_image()
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            for name, data, code, message in damage_cases(head):
                with self.subTest(name):
                    sfx = tmp / "damaged.exe"
                    sfx.write_bytes(data)
                    v = stowkit("--verify", sfx)
                    err = v.stderr.decode()
                    self.assertEqual(v.returncode, code, err)
                    self.assertIn(message, err)
                    self.assertIn(f"(code {code})", err)
                    self.assertIn(f"the SFX head would end with code {code}", err)
                    self.assertEqual(v.stdout, b"")
                    # Into a folder that does not exist, and into an empty one.
                    for target, exists in ((tmp / "new" / "out", False), (tmp / "empty", True)):
                        if exists:
                            target.mkdir(exist_ok=True)
                        x = stowkit("--extract", sfx, target)
                        self.assertEqual(x.returncode, code, x.stderr.decode())
                        self.assertIn(message, x.stderr.decode())
                        self.assertIn("nothing was extracted", x.stderr.decode())
                        self.assertEqual(target.exists(), exists)
                        if exists:
                            self.assertEqual(tree(target), {})
                    self.assertFalse((tmp / "new").exists())
                    self.assertEqual(sorted(p.name for p in tmp.iterdir()),
                                     ["damaged.exe", "empty"])

    def test_every_problem_gets_a_line_and_the_first_one_gives_the_code(self):
        head = head_image()
        data = os.urandom(20000)
        bad = bytearray(payload.compress_chunk(data))
        bad[100] ^= 0x55
        entries = [payload.file("one.txt", b"1", checksum=7),
                   payload.file("fine.txt", b"fine"),
                   payload.file("two.bin", data, chunks=[payload.Chunk(len(data), bytes(bad))]),
                   payload.folder("d", checksum=9)]
        with tempfile.TemporaryDirectory() as tmp:
            sfx = pathlib.Path(tmp) / "two.exe"
            payload.write_sfx(sfx, head, payload.Settings(), entries)
            for threads in ("1", "7"):
                r = stowkit("--verify", "--threads", threads, sfx)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, ERR_CRC, r.stderr.decode())
                self.assertEqual(len(lines), 4, lines)
                self.assertIn('file "one.txt"', lines[0])
                self.assertIn(f"(code {ERR_CRC})", lines[0])
                self.assertIn('chunk 1 of "two.bin"', lines[1])
                self.assertIn(lines[1][-10:],
                              (f"(code {ERR_BAD_ARGUMENTS})", f"(code {ERR_INVALID_DATA})"))
                self.assertIn('folder "d"', lines[2])
                self.assertIn("3 problems", lines[3])


def make_tree(root):
    files = {"setup.exe": b"MZ" + os.urandom(4000), "a.txt": b"hello\r\n" * 300,
             "empty.dat": b"", ".hidden": b"h", "ro.txt": b"read only",
             "docs/\u4e2d\u6587\u540d.txt": "\u4e2d\u6587".encode(),
             "docs/\u8868.txt": b"another double-byte name",
             "\u6e90\u5b50/inner.bin": bytes(range(256)) * 64,
             "big/nine1.bin": os.urandom(9 * MiB + 1)}
    # A name whose GBK form has a trail byte of value 0x5C (a backslash).
    files["\u4e57/x.txt"] = b"\\ as a trail byte"
    assert "\u4e57".encode("gbk")[1:] == b"\\"
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "emptydir").mkdir()
    (root / "docs" / "img").mkdir()
    os.chmod(root / "ro.txt", 0o444)
    for p in root.rglob("*"):
        os.utime(p, (MTIME, MTIME), follow_symlinks=False)
    return files


class Extract(unittest.TestCase):
    def check_tree(self, out, root):
        self.assertEqual(tree(out), tree(root))
        for p in pathlib.Path(root).rglob("*"):
            q = pathlib.Path(out) / p.relative_to(root)
            if p.is_file():
                self.assertEqual(int(q.stat().st_mtime), MTIME, q)
            self.assertEqual(bool(q.stat().st_mode & stat.S_IWUSR),
                             bool(p.stat().st_mode & stat.S_IWUSR), q)
        self.assertFalse((pathlib.Path(out) / "xsfxdel~.exe").exists())

    def test_a_file_from_each_builder_gives_the_tree_back(self):
        with harness.Wine(locale="zh_CN.UTF-8", tz=TZ) as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            make_tree(root)
            out = pathlib.Path(w.workdir)
            switches = ["-mf", "-d", "-c", "-o"]
            native = stowkit(*switches, root, out / "lin.exe", root / "setup.exe")
            self.assertEqual(native.returncode, 0, native.stderr.decode())
            r = w.run(harness.windows_exe("stowkit.exe"),
                      ["-h", *switches, w.winpath(root), w.winpath(out / "win.exe"),
                       w.winpath(root / "setup.exe")], timeout=300)
            self.assertEqual(r.code, 0, r)
            for name in ("lin", "win"):
                with self.subTest(name):
                    v = stowkit("--verify", out / f"{name}.exe")
                    self.assertEqual(v.returncode, 0, v.stderr.decode())
                    self.assertRegex(v.stdout.decode(), r"intact: 11 files, 6 folders, \d+ bytes in 11 chunks")
                    dest = out / f"{name}-out"
                    x = stowkit("--extract", out / f"{name}.exe", dest)
                    self.assertEqual(x.returncode, 0, x.stderr.decode())
                    self.assertIn("10 files and 6 folders", x.stdout.decode())
                    self.check_tree(dest, root)

    def test_existing_files_are_refused_unless_overwrite_and_then_replaced(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            root = tmp / "src"
            make_tree(root)
            sfx = tmp / "t.exe"
            self.assertEqual(stowkit("-c", root, sfx).returncode, 0)
            dest = tmp / "out"
            (dest / "docs").mkdir(parents=True)
            (dest / "a.txt").write_bytes(b"old")
            (dest / "ro.txt").write_bytes(b"old read-only")
            os.chmod(dest / "ro.txt", 0o444)
            (dest / "keep.txt").write_bytes(b"not in the SFX file")
            before = tree(dest)
            r = stowkit("--extract", sfx, dest)
            self.assertEqual(r.returncode, 3, r.stderr.decode())
            err = r.stderr.decode()
            self.assertIn(f"{dest}/a.txt: exists (--overwrite replaces it)", err)
            self.assertIn(f"{dest}/ro.txt: exists", err)
            self.assertEqual(tree(dest), before, "something was written")
            r = stowkit("--extract", sfx, dest, "--overwrite")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            got = tree(dest)
            self.assertEqual(got.pop("keep.txt"), b"not in the SFX file")
            self.assertEqual(got, tree(root))
            self.assertFalse(os.access(dest / "ro.txt", os.W_OK) and os.getuid() != 0)
            self.assertEqual((dest / "ro.txt").stat().st_mode & 0o222, 0)

    def test_a_symbolic_link_planted_in_the_folder_is_never_followed(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            root = tmp / "src"
            make_tree(root)
            sfx = tmp / "t.exe"
            self.assertEqual(stowkit("-c", root, sfx).returncode, 0)
            outside = tmp / "outside"
            outside.mkdir()
            (outside / "victim.txt").write_bytes(b"untouched")
            outside_before = tree(outside)

            # A link where a folder goes: refused, with or without --overwrite.
            dest = tmp / "out1"
            dest.mkdir()
            os.symlink(outside, dest / "docs")
            for extra in ([], ["--overwrite"]):
                r = stowkit("--extract", sfx, dest, *extra)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(f"{dest}/docs: a symbolic link is in the way of a folder",
                              r.stderr.decode())
                self.assertEqual(tree(dest), {"docs": ("link", str(outside))})
                self.assertEqual(tree(outside), outside_before)

            # A link where a file goes: an existing file; --overwrite replaces the link
            # itself, and the file it points to stays as it was.
            dest = tmp / "out2"
            dest.mkdir()
            os.symlink(outside / "victim.txt", dest / "a.txt")
            r = stowkit("--extract", sfx, dest)
            self.assertEqual(r.returncode, 3, r.stderr.decode())
            r = stowkit("--extract", sfx, dest, "--overwrite")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertFalse((dest / "a.txt").is_symlink())
            self.assertEqual(tree(dest), tree(root))
            self.assertEqual(tree(outside), outside_before)

            # A dangling link where a folder goes, pointing to where it would be created.
            dest = tmp / "out3"
            dest.mkdir()
            os.symlink(outside / "made", dest / "emptydir")
            r = stowkit("--extract", sfx, dest, "--overwrite")
            self.assertEqual(r.returncode, 1, r.stderr.decode())
            self.assertFalse((outside / "made").exists())

    def test_bad_use(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            (tmp / "src").mkdir()
            (tmp / "src" / "a.txt").write_bytes(b"a")
            sfx = tmp / "t.exe"
            self.assertEqual(stowkit("-c", tmp / "src", sfx).returncode, 0)
            (tmp / "file").write_bytes(b"x")
            cases = [
                (["--verify"], "usage: stowkit --verify FILE.exe"),
                (["--verify", tmp / "nope.exe"], "no such file"),
                (["--verify", tmp], "is a folder"),
                (["--verify", tmp / "file"], "not an SFX file"),
                (["--verify", "--json", sfx], "--json goes with --list"),
                (["--extract", sfx], "usage: stowkit --extract FILE.exe FOLDER"),
                (["--extract", sfx, tmp / "file"], "exists and is not a folder"),
                (["--extract", tmp / "src", tmp / "o"], "is a folder"),
                (["--list", "--overwrite", sfx], "--overwrite goes with --extract"),
                (["--verify", "--threads", "0", sfx], "--threads must be 1 to 1024 (not '0')"),
                (["--extract", "-o", sfx, tmp / "o"], "unknown option '-o' for --extract"),
            ]
            for args, message in cases:
                with self.subTest(args):
                    r = stowkit(*args)
                    self.assertEqual(r.returncode, 2, r)
                    err = r.stderr.decode()
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertIn(message, err)
            self.assertFalse((tmp / "o").exists())


if __name__ == "__main__":
    unittest.main()
