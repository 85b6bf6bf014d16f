"""stowkit --list: the settings in words and every entry, as text and as JSON, read back and
compared with what was built; names shown in UTF-8 from the stored code page."""

import json
import os
import pathlib
import subprocess
import tempfile
import unittest

import harness
import payload

TZ = "Asia/Shanghai"
MTIME = 1699949350  # 2023-11-14 16:09:10 in Shanghai


def stowkit(*args):
    env = dict(os.environ, TZ=TZ)
    env.pop("SOURCE_DATE_EPOCH", None)
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


def make_tree(root):
    files = {"setup.exe": b"MZ run me", "a.txt": b"a" * 1000, ".hidden": b"h",
             "ro.txt": b"read only", "docs/\u4e2d\u6587\u540d.txt": "\u4e2d\u6587".encode(),
             "big.bin": os.urandom(9 * 1024 * 1024 + 10), "empty.dat": b""}
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "emptydir").mkdir()
    os.chmod(root / "ro.txt", 0o444)
    for p in list(root.rglob("*")):
        os.utime(p, (MTIME, MTIME))
    return files


class List(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        cls.root = cls.dir / "src"
        cls.files = make_tree(cls.root)
        cls.sfx = cls.dir / "out.exe"
        r = stowkit("-c", "-mf", "-fm", "-i", "-d", "-dn", "-ws", "-os", "-ua", cls.root, cls.sfx,
                    cls.root / "setup.exe", "%TEMP%\\\u76ee\u5f55", "/q")
        assert r.returncode == 0, r.stderr.decode()
        cls.built = payload.parse_sfx(cls.sfx.read_bytes())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_json_read_back_equals_what_was_built(self):
        r = stowkit("--list", "--json", self.sfx)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stderr, b"")
        doc = json.loads(r.stdout)
        self.assertEqual((doc["format"], doc["format_version"]), ("stowkit-list", 1))
        data = self.sfx.read_bytes()
        self.assertEqual(doc["file_size"], len(data))
        self.assertEqual(doc["payload_start"], self.built.payload_start)
        self.assertEqual(doc["code_page"], 936)
        self.assertTrue(doc["complete"])
        s = self.built.settings
        self.assertEqual(doc["settings"], {
            "extraction_mode": "run", "extraction_folder": "custom",
            "custom_folder": "%TEMP%\\\u76ee\u5f55\\", "executable": "setup.exe",
            "parameters": "/q", "open_folder": False, "compression": True, "form": "chunks",
            "one_instance": True,
            "silent": False, "self_delete": True, "delete_mode": "never",
            "working_directory": "sfx_folder", "elevation": "administrator",
            "overwrite": "skip", "instance_id": s.instance_id.decode()})

        self.assertEqual(len(doc["entries"]), len(self.built.entries))
        for got, e in zip(doc["entries"], self.built.entries):
            with self.subTest(e.name):
                self.assertEqual(got["name"], e.name.decode("gbk"))
                self.assertEqual(bytes.fromhex(got["name_bytes"]), e.name)
                self.assertEqual(got["kind"], ["ordinary", "executable", "helper"][e.kind])
                self.assertEqual(got["folder"], e.is_folder)
                self.assertEqual(got["size"], e.size)
                self.assertEqual(got["dos_date_time"], e.dos)
                self.assertEqual(got["attributes"], e.attributes)
                self.assertEqual(got["offset"], e.offset)
                self.assertEqual(got["chunks"], len(e.chunks))
                self.assertEqual(got["stored_size"], sum(c for _, c in e.chunks))
                if e.kind == payload.KIND_HELPER:
                    self.assertIsNone(got["time"])
                else:
                    self.assertEqual(got["time"], "2023-11-14T16:09:10")
        by_name = {e["name"]: e for e in doc["entries"]}
        self.assertEqual(by_name["ro.txt"]["attribute_names"], ["readonly", "archive"])
        self.assertEqual(by_name[".hidden"]["attribute_names"], ["hidden", "archive"])
        self.assertEqual(by_name["emptydir"]["attribute_names"], ["directory"])
        self.assertEqual(by_name["big.bin"]["chunks"], 2)
        files = [e for e in self.built.entries if not e.is_folder]
        self.assertEqual(doc["totals"], {
            "folders": 2, "files": len(files), "bytes": sum(e.size for e in files),
            "stored_bytes": sum(c for e in files for _, c in e.chunks), "copies": 0})

    def test_text_shows_the_settings_in_words_and_names_in_utf8(self):
        r = stowkit("--list", self.sfx)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        text = r.stdout.decode("utf-8")
        for line in ("mode               extract, then run the executable",
                     "folder             custom folder: %TEMP%\\\u76ee\u5f55\\",
                     "executable         setup.exe",
                     "parameters         /q",
                     "flags              compressed, one instance, deletes itself",
                     "delete files       never",
                     "working directory  the folder of the SFX file",
                     "elevation          administrator",
                     "overwrite          skip existing files",
                     "InstanceId         " + self.built.settings.instance_id.decode()):
            self.assertIn(line + "\n", text)
        rows = {line.split()[-1]: line.split() for line in text.splitlines()
                if line[:7].strip() in ("file", "folder", "run", "helper")}
        self.assertEqual(rows["docs\\\u4e2d\u6587\u540d.txt"][:5],
                         ["file", "....A", "6", "2023-11-14", "16:09:10"])
        self.assertEqual(rows["setup.exe"][0], "run")
        self.assertEqual(rows["xsfxdel~.exe"][0], "helper")
        self.assertEqual(rows["ro.txt"][1], "R...A")
        self.assertEqual(rows["emptydir"][:3], ["folder", "...D.", "0"])
        self.assertRegex(text, r"\n2 folders, 8 files, \d+ bytes \(\d+ bytes stored\)\n$")

    def test_another_code_page_and_names_that_are_not_text_of_it(self):
        # Read as code page 1252 the GBK bytes are Latin letters; in 932 some are invalid.
        r = stowkit("--list", "--json", "--codepage", "1252", self.sfx)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        doc = json.loads(r.stdout)
        gbk = "docs\\\u4e2d\u6587\u540d.txt".encode("gbk")
        entry = next(e for e in doc["entries"] if bytes.fromhex(e["name_bytes"]) == gbk)
        self.assertEqual(entry["name"], gbk.decode("cp1252"))
        self.assertEqual(doc["code_page"], 1252)

    def test_bad_use_is_one_line_on_stderr_and_exit_code_2(self):
        not_sfx = self.dir / "plain.txt"
        not_sfx.write_bytes(b"just text, no executable image")
        cases = {
            "missing": ([self.dir / "nope.exe"], "nope.exe: no such file"),
            "folder": ([self.dir], "is a folder, not an SFX file"),
            "not an SFX file": ([not_sfx], "not an SFX file"),
            "no file": ([], "usage: stowkit --list FILE.exe"),
            "two files": ([self.sfx, self.sfx], "usage: stowkit --list FILE.exe"),
            "unknown option": (["--frobnicate", self.sfx],
                               "unknown option '--frobnicate' for --list (see stowkit --help)"),
            "a builder switch": (["-mf", self.sfx], "unknown option '-mf' for --list"),
            "bad code page": (["--codepage", "99999", self.sfx],
                              "--codepage 99999 is not a code page this system can convert"),
            "missing code page": (["--codepage=77", self.sfx],
                                  "--codepage 77 is not a code page this system can convert"),
        }
        for what, (args, message) in cases.items():
            with self.subTest(what):
                r = stowkit("--list", *args)
                self.assertEqual(r.returncode, 2, r)
                self.assertEqual(r.stdout, b"")
                err = r.stderr.decode()
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("stowkit: "), err)
                self.assertIn(message, err)

    def test_damaged_files_list_what_can_be_read_and_end_with_the_heads_code(self):
        data = self.sfx.read_bytes()
        start = self.built.payload_start
        cases = {
            "image only": (data[:start], harness.ERR_HANDLE_EOF, 0),
            "cut in the settings block": (data[:start + 200], harness.ERR_HANDLE_EOF, 0),
            "cut in a header": (data[:self.built.entries[3].offset + 9], harness.ERR_HANDLE_EOF, 3),
            "no end record": (data[:-17], harness.ERR_INVALID_DATA, len(self.built.entries)),
        }
        for what, (damaged, code, listed) in cases.items():
            with self.subTest(what):
                path = self.dir / "damaged.exe"
                path.write_bytes(damaged)
                r = stowkit("--list", "--json", path)
                self.assertEqual(r.returncode, code, r.stderr.decode())
                self.assertIn(f"(code {code})", r.stderr.decode())
                # A JSON reader always gets a document that says it is not complete, and why.
                doc = json.loads(r.stdout)
                self.assertFalse(doc["complete"])
                self.assertEqual(len(doc["entries"]), listed)
                self.assertTrue(doc["error"], doc)
                if not listed:
                    self.assertIn("no payload", doc["error"])
                    self.assertIsNone(doc["settings"])


if __name__ == "__main__":
    unittest.main()
