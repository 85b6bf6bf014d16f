"""Names that Windows would change or take for another entry are damaged data for the
head and for stowkit --verify and --extract alike, refused before anything is created: a
level ending with a dot or a blank, two names equal ignoring case (ASCII letters and the
code page's own cased letters, as CharUpperBuffA maps them), a folder named like a file or
the reverse. The native tools' case tables agree with CharUpperBuffA under Wine."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import payload
import head_support as hs

F, D = payload.file, payload.folder

# (what, entries as (kind, name in text), code pages where refused); every case of the
# table is refused under code page 936, the code-page letters only there and in 932.
ASCII_CASES = [
    ("trailing dot beside the plain name", [("f", "x"), ("f", "x.")]),
    ("two trailing dots", [("f", "x"), ("f", "x..")]),
    ("trailing blank", [("f", "x"), ("f", "x ")]),
    ("dot and blank", [("f", "x. .")]),
    ("folder level with a trailing dot", [("d", "sub."), ("f", "sub.\\a.txt")]),
    ("ASCII case", [("f", "a.txt"), ("f", "A.TXT")]),
    ("case of a folder", [("d", "Dir"), ("f", "dir\\a"), ("f", "DIR\\A")]),
    ("folder after a file", [("f", "a"), ("d", "A")]),
    ("file after a folder", [("d", "a"), ("f", "a")]),
    ("file after an implied folder", [("f", "d\\b"), ("f", "D")]),
]
DBCS_CASES = {
    "cp936": [("full-width Latin", [("f", "ａ.txt"), ("f", "Ａ.txt")]),
              ("Greek", [("d", "α"), ("f", "Α")]),
              ("Cyrillic", [("f", "д"), ("f", "Д")])],
    "cp932": [("full-width Latin", [("f", "ａ.txt"), ("f", "Ａ.txt")]),
              ("Greek", [("f", "α"), ("f", "Α")]),
              # NEC's row 13 and JIS X 0208 both hold "\u2252": one name for Windows.
              ("two codes of one character", [("f", b"\x87\x90"), ("f", b"\x81\xe0")])],
}
# Accepted everywhere: must extract as stored.
ACCEPTED = [("f", "x.y"), ("f", ".x"), ("d", "d"), ("f", "d\\a"), ("f", "D\\b")]


def entries(listing, encoding):
    out = [F("ok.txt", b"ok")]
    for kind, name in listing:
        raw = name if isinstance(name, bytes) else name.encode(encoding)
        out.append(D(raw) if kind == "d" else F(raw, b"data"))
    return out


def settings(encoding):
    return payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                            custom_folder="C:\\名\\".encode(encoding) if encoding != "cp1252"
                            else b"C:\\out\\", silent_mode=1,
                            overwrite_mode=payload.OVERWRITE_ALL)


class RefusedNames(unittest.TestCase):
    def check(self, locale, encoding, cases):
        with harness.Wine(locale=locale) as w:
            out = pathlib.Path(w.drive_c) / ("out" if encoding == "cp1252" else "名")
            for what, listing in cases:
                with self.subTest(locale=locale, case=what):
                    shutil.rmtree(out, ignore_errors=True)
                    sfx = hs.make_sfx(w, "names.exe", settings(encoding), entries(listing, encoding))
                    r = w.run(sfx)
                    self.assertEqual(r.code, harness.ERR_INVALID_DATA, r)
                    self.assertFalse(out.exists(), "the extraction folder was created")
            with self.subTest(locale=locale, case="near misses"):
                sfx = hs.make_sfx(w, "names.exe", settings(encoding), entries(ACCEPTED, encoding))
                r = w.run(sfx)
                self.assertEqual(r.code, 0, r)
                got = hs.tree(out)
                self.assertEqual(got.get("x.y"), b"data")
                self.assertEqual(got.get("d/a"), b"data")
                self.assertEqual(got.get("d/b"), b"data")

    def test_code_page_1252(self):
        self.check("en_US.UTF-8", "cp1252", ASCII_CASES)

    def test_code_page_936(self):
        self.check("zh_CN.UTF-8", "cp936", ASCII_CASES + DBCS_CASES["cp936"])

    def test_code_page_932(self):
        self.check("ja_JP.UTF-8", "cp932", DBCS_CASES["cp932"])

    def test_the_native_tools_give_the_same_answer(self):
        head = hs.head_image()
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            for encoding, code_page, cases in (("cp936", 936, ASCII_CASES + DBCS_CASES["cp936"]),
                                               ("cp932", 932, DBCS_CASES["cp932"])):
                for what, listing in cases:
                    with self.subTest(code_page=code_page, case=what):
                        sfx = tmp / "names.exe"
                        payload.write_sfx(str(sfx), head, settings(encoding),
                                          entries(listing, encoding))
                        for args in (["--verify", sfx], ["--extract", sfx, tmp / "out"]):
                            r = subprocess.run([harness.linux_exe("stowkit"), "--codepage",
                                                str(code_page), *map(str, args)],
                                               capture_output=True, timeout=120)
                            err = r.stderr.decode()
                            self.assertEqual(r.returncode, harness.ERR_INVALID_DATA, err)
                            self.assertIn(f"(code {harness.ERR_INVALID_DATA})", err)
                            self.assertTrue("is no file name on Windows" in err or
                                            "one Windows takes for an earlier entry" in err, err)
                        self.assertFalse((tmp / "out").exists())


def native_tables():
    """{code page: {lower: upper}} from the tables the native tools are built with."""
    text = (harness.LINUX_DIR / "shared" / "u_case_map_tables.cc").read_text()
    tables = {}
    for cp, body in re.findall(r"kPairs(\d+)\[\] = \{(.*?)\};", text, re.S):
        numbers = [int(n, 16) for n in re.findall(r"0x([0-9A-F]{4})", body)]
        tables[int(cp)] = dict(zip(numbers[0::2], numbers[1::2]))
    return tables


class CaseTables(unittest.TestCase):
    def test_the_native_tables_are_what_char_upper_buff_a_gives(self):
        tables = native_tables()
        for locale, code_page in (("zh_CN.UTF-8", 936), ("ja_JP.UTF-8", 932),
                                  ("en_US.UTF-8", 1252)):
            with self.subTest(code_page=code_page), harness.Wine(locale=locale) as w:
                r = w.run(harness.windows_exe("tools/casemap.exe"))
                self.assertEqual(r.code, 0, r)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0].strip(), f"acp {code_page}")
                wine = {int(a, 16): int(b, 16) for a, b in (l.split() for l in lines[1:] if l.strip())}
                self.assertGreater(len(wine), 30)
                self.assertEqual(wine, {k: v for k, v in tables[code_page].items() if k}, code_page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
