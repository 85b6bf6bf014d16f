"""Custom extraction folders with double-byte text under code pages 932 and 936: literal
folder names and variable values expand whole, also when the result is long."""

import os
import unittest

import harness
import payload
import head_support as hs

ENTRIES = [payload.folder("sub"), payload.file("sub\\a.txt", b"alpha"),
           payload.file("b.txt", b"beta")]
EXPECTED = {"sub": None, "sub/a.txt": b"alpha", "b.txt": b"beta"}

LONG_A = "表" * 40
LONG_B = "出力" * 20

# (what, CustomFolder text, variables, folder below C:\ that must receive the files)
CASES = {
    "ja_JP.UTF-8": ("cp932", [
        ("literal", "C:\\出力表\\", {}, "出力表"),
        ("long literal", f"C:\\{LONG_A}\\{LONG_B}\\", {}, f"{LONG_A}/{LONG_B}"),
        ("variable value", "%STOWKIT_DB%\\下\\", {"STOWKIT_DB": "C:\\日本語フォルダ"},
         "日本語フォルダ/下"),
        ("variable inside a name", "C:\\%STOWKIT_DB%表\\", {"STOWKIT_DB": "出力"}, "出力表"),
        ("long variable value", "%STOWKIT_DB%\\%STOWKIT_DB2%\\",
         {"STOWKIT_DB": "C:\\" + LONG_A, "STOWKIT_DB2": LONG_B}, f"{LONG_A}/{LONG_B}"),
    ]),
    "zh_CN.UTF-8": ("cp936", [
        ("literal", "C:\\出力表\\", {}, "出力表"),
        ("long literal", f"C:\\{LONG_A}\\{LONG_B}\\", {}, f"{LONG_A}/{LONG_B}"),
        ("variable value", "%STOWKIT_DB%\\子目录\\", {"STOWKIT_DB": "C:\\中文目录"},
         "中文目录/子目录"),
        ("variable inside a name", "C:\\%STOWKIT_DB%表\\", {"STOWKIT_DB": "出力"}, "出力表"),
        ("long variable value", "%STOWKIT_DB%\\%STOWKIT_DB2%\\",
         {"STOWKIT_DB": "C:\\" + LONG_A, "STOWKIT_DB2": LONG_B}, f"{LONG_A}/{LONG_B}"),
    ]),
}


class DoubleByteCustomFolders(unittest.TestCase):
    def check_locale(self, locale):
        encoding, cases = CASES[locale]
        with harness.Wine(locale=locale) as w:
            for what, custom, env, where in cases:
                with self.subTest(locale=locale, case=what):
                    before = sorted(os.listdir(w.drive_c))
                    s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                         custom_folder=custom.encode(encoding), silent_mode=1,
                                         overwrite_mode=payload.OVERWRITE_ALL)
                    sfx = hs.make_sfx(w, "custom.exe", s, ENTRIES)
                    r = w.run(sfx, env=env)
                    self.assertEqual(r.code, 0, r)
                    folder = os.path.join(w.drive_c, *where.split("/"))
                    self.assertEqual(hs.tree(folder), EXPECTED)
                    # Nothing else was made beside it (a cut name would be a second folder).
                    top = where.split("/")[0]
                    made = sorted(set(os.listdir(w.drive_c)) - set(before) - {"custom.exe"})
                    self.assertIn(made, ([], [top]))
                    for name in made:
                        harness_rmtree(os.path.join(w.drive_c, name))

    def test_code_page_932(self):
        self.check_locale("ja_JP.UTF-8")

    def test_code_page_936(self):
        self.check_locale("zh_CN.UTF-8")


def harness_rmtree(path):
    import shutil
    shutil.rmtree(path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
