"""The SFX head extracts what its payload holds: content, sizes, times, attributes, names."""

import datetime
import hashlib
import os
import pathlib
import shutil
import subprocess
import unittest
import zoneinfo

import harness
import payload
import head_support as hs

MiB = 1024 * 1024


def dos_attributes(path):
    """Attributes as Wine keeps them: read-only in the mode, hidden and system in an xattr."""
    value = 0
    try:
        value = int(os.getxattr(path, "user.DOSATTRIB").split(b"\0")[0], 16)
    except OSError:
        pass
    if not (os.stat(path).st_mode & 0o200):
        value |= payload.ATTR_READONLY
    return value & (payload.ATTR_READONLY | payload.ATTR_HIDDEN | payload.ATTR_SYSTEM)


def custom(folder, **kw):
    return payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                            custom_folder=folder.encode("ascii"), silent_mode=1, **kw)


class Extraction(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Berlin is two hours ahead of UTC in May: the DOS time is local time.
        cls.w = harness.Wine(tz="Europe/Berlin").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.w.__exit__(None, None, None)

    def out(self, name):
        return os.path.join(self.w.drive_c, name)

    def test_tree_with_content_times_attributes_and_empty_entries(self):
        when = payload.dos_datetime(2020, 5, 17, 13, 45, 30)
        winter = payload.dos_datetime(2003, 1, 2, 3, 4, 6)
        entries = [
            payload.folder("docs"),
            payload.file("docs\\readme.txt", b"read me\r\n", dos=when),
            payload.folder("docs\\img"),
            payload.file("docs\\img\\pic.bin", bytes(range(256)) * 40, dos=winter),
            payload.folder("empty"),
            payload.file("zero.dat", b"", dos=when),
            payload.file("ro.txt", b"read only", attributes=0x21, dos=when),
            payload.file("hidden.txt", b"hidden", attributes=0x22, dos=when),
            payload.file("system.txt", b"system", attributes=0x24, dos=when),
            payload.folder("hiddendir", attributes=0x12),
        ]
        sfx = hs.make_sfx(self.w, "tree.exe", custom("C:\\tree\\"), entries)
        r = self.w.run(sfx)
        self.assertEqual(r.code, 0, r)
        root = self.out("tree")
        expected = {e.name.decode().replace("\\", "/"): e.data for e in entries}
        self.assertEqual(hs.tree(root), expected)
        for e in entries:
            path = os.path.join(root, e.name.decode().replace("\\", "/"))
            with self.subTest(e.name):
                self.assertEqual(dos_attributes(path), e.attributes & 0x07)
                if not e.is_folder:
                    self.assertEqual(os.path.getsize(path), len(e.data))
                    # LocalFileTimeToFileTime applies the bias in force now, not that of
                    # the stored date (as on Windows).
                    local = payload.dos_to_datetime(e.dos)
                    utc = local - datetime.datetime.now(zoneinfo.ZoneInfo("Europe/Berlin")).utcoffset()
                    self.assertEqual(
                        os.stat(path).st_mtime,
                        utc.replace(tzinfo=datetime.timezone.utc).timestamp())

    def test_large_files_in_chunks_and_raw(self):
        big = os.urandom(9 * MiB + 1)
        huge = (os.urandom(MiB) + bytes(MiB)) * 10  # 20 MiB, half of it compressible
        cases = [("compressed", 1, [(9 * MiB, 1), (9 * MiB, 9 * MiB, 2 * MiB)]),
                 ("raw", 0, None)]
        for what, compression, chunks in cases:
            with self.subTest(what):
                folder = "big" + what
                sfx = hs.make_sfx(self.w, folder + ".exe",
                                  custom(f"C:\\{folder}\\", compression=compression),
                                  [payload.file("a.bin", big), payload.file("b.bin", huge)])
                parsed = payload.parse_sfx(pathlib.Path(sfx).read_bytes())
                if chunks:
                    self.assertEqual([tuple(u for u, _ in e.chunks) for e in parsed.entries],
                                     chunks)
                r = self.w.run(sfx, timeout=300)
                self.assertEqual(r.code, 0, r)
                for name, data in (("a.bin", big), ("b.bin", huge)):
                    got = pathlib.Path(self.out(folder), name).read_bytes()
                    self.assertEqual(len(got), len(data))
                    self.assertEqual(hashlib.sha256(got).digest(), hashlib.sha256(data).digest())
                shutil.rmtree(self.out(folder))

    def test_sfx_of_the_native_builder(self):
        builder = harness.LINUX_DIR / "stowkit"
        if not builder.is_file():
            self.skipTest("the native builder is not built")
        src = pathlib.Path(self.w.drive_c) / "src"
        (src / "sub" / "deeper").mkdir(parents=True)
        (src / "a.txt").write_bytes(b"alpha")
        (src / "sub" / "b.bin").write_bytes(os.urandom(70000))
        (src / "sub" / "deeper" / "c.txt").write_bytes(b"")
        (src / "empty").mkdir()
        target = pathlib.Path(self.w.drive_c) / "native.exe"
        b = subprocess.run([str(builder), str(src), str(target)], capture_output=True,
                           timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(b.returncode, 0, b.stderr)
        parsed = payload.parse_sfx(target.read_bytes())  # a sound file by every rule
        r = self.w.run(str(target))
        self.assertEqual(r.code, 0, r)
        instance = parsed.settings.instance_id.decode()
        extracted = os.path.join(self.w.temp_dir, "~sfx" + instance)
        self.assertEqual(hs.tree(extracted), hs.tree(src))


class DoubleByteNames(unittest.TestCase):
    def test_names_in_code_page_936(self):
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            # "乗" is 81 5C in code page 936: its trail byte is a backslash.
            names = {
                "中文目录": None,
                "中文目录/文件.txt": "你好".encode("gbk"),
                "中文目录/乗": None,
                "中文目录/乗/表.txt": b"x" * 300,
                "空.txt": b"",
            }
            entries = [payload.folder(n.replace("/", "\\").encode("gbk")) if d is None else
                       payload.file(n.replace("/", "\\").encode("gbk"), d)
                       for n, d in names.items()]
            sfx = hs.make_sfx(w, "cjk.exe", custom("C:\\cjk\\"), entries)
            r = w.run(sfx)
            self.assertEqual(r.code, 0, r)
            self.assertEqual(hs.tree(os.path.join(w.drive_c, "cjk")), names)


if __name__ == "__main__":
    unittest.main()
