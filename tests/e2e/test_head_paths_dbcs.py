"""Paths of up to 259 characters in a double-byte code page (932 and 936), where each
character takes two bytes: the head's own path and the current folder (ExtractionFolder 3)
in folders of 255 to 518 bytes work, and nothing is cut. Each level of a path stays within
Linux's 255 bytes (in UTF-8 a character here is three bytes), so long paths are made of
several levels."""

import pathlib
import shutil
import unittest

import harness
import payload
import head_support as hs

ENTRIES = [payload.folder("sub"), payload.file("sub\\a.txt", b"alpha"),
           payload.file("b.txt", b"beta")]
EXPECTED = {"sub": None, "sub/a.txt": b"alpha", "b.txt": b"beta"}
ENCODING = {"ja_JP.UTF-8": "cp932", "zh_CN.UTF-8": "cp936"}
CHARACTER = "表"


def long_folder(root, characters):
    """A folder below `root` (a unix path of C:\\) whose Windows path has about `characters`
    characters: levels of at most 80 double-byte characters."""
    path = pathlib.Path(root)
    left = characters - 3  # "C:\"
    i = 0
    while left > 0:
        n = min(80, left - 1) if left > 1 else 1
        path = path / (chr(ord("0") + i) + CHARACTER * (n - 1))
        left -= n + 1
        i += 1
    path.mkdir(parents=True, exist_ok=True)
    return path


def windows_size(path, drive_c, encoding):
    rel = pathlib.Path(path).relative_to(drive_c)
    return len(("C:\\" + "\\".join(rel.parts)).encode(encoding))


class LongDoubleBytePaths(unittest.TestCase):
    def check(self, locale):
        encoding = ENCODING[locale]
        with harness.Wine(locale=locale) as w:
            drive_c = pathlib.Path(w.drive_c)
            top = drive_c / "p"
            for characters in (140, 230):
                shutil.rmtree(top, ignore_errors=True)
                folder = long_folder(top, characters)
                size = windows_size(folder, drive_c, encoding)
                self.assertTrue(255 <= size <= 518, size)
                with self.subTest(locale=locale, buffer="own path", bytes=size):
                    s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                         custom_folder=b"C:\\out\\", silent_mode=1,
                                         overwrite_mode=payload.OVERWRITE_ALL)
                    sfx = folder / "s.exe"
                    payload.write_sfx(str(sfx), hs.head_image(), s, ENTRIES)
                    r = w.run(str(sfx))
                    self.assertEqual(r.code, 0, r)
                    self.assertEqual(hs.tree(drive_c / "out"), EXPECTED)
                    shutil.rmtree(drive_c / "out", ignore_errors=True)
                    sfx.unlink()
                with self.subTest(locale=locale, buffer="current folder", bytes=size):
                    s = payload.Settings(extraction_folder=payload.FOLDER_CURRENT, silent_mode=1,
                                         overwrite_mode=payload.OVERWRITE_ALL)
                    sfx = hs.make_sfx(w, "cwd.exe", s, ENTRIES)
                    r = w.run(sfx, cwd=str(folder))
                    self.assertEqual(r.code, 0, r)
                    self.assertEqual(hs.tree(folder), EXPECTED)
            shutil.rmtree(top, ignore_errors=True)

    def test_code_page_932(self):
        self.check("ja_JP.UTF-8")

    def test_code_page_936(self):
        self.check("zh_CN.UTF-8")


if __name__ == "__main__":
    unittest.main(verbosity=2)
