"""Paths of up to 259 characters in a double-byte code page (932 and 936), where each
character takes two bytes: every path the head is given (its own path, the current folder,
the temporary folder, the desktop and documents folders and the folder picked in the
folder dialog) works in folders of 255 to 518 bytes, and nothing is cut. Where the files'
paths no longer fit, the run ends with 206 and nothing is made outside the extraction
folder. Each level of a path stays within Linux's 255 bytes (in UTF-8 a character here is
three bytes), so long paths are made of several levels.

The temporary and special folders come from the registry of the test's prefix (Wine takes
TEMP and TMP from HKCU\\Environment, not from the Unix environment); a probe program shows
that the system hands them out before the head is run."""

import json
import pathlib
import shutil
import time
import unittest

import harness
import payload
import head_support as hs

ENTRIES = [payload.folder("sub"), payload.file("sub\\a.txt", b"alpha"),
           payload.file("b.txt", b"beta")]
EXPECTED = {"sub": None, "sub/a.txt": b"alpha", "b.txt": b"beta"}
ENTRIES_ROOM = len("\\sub\\a.txt")  # what the entries add to the extraction folder
TEMP_SUBFOLDER_ROOM = len("\\~sfx0123456789")  # what the head adds to the temporary folder
ENCODING = {"ja_JP.UTF-8": "cp932", "zh_CN.UTF-8": "cp936"}
CHARACTER = "表"
# The longest path of each run, in characters: one of about 270 bytes, and one a few
# characters short of 259 (about 500 bytes).
CHARACTERS = (150, 256)
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
BROWSE_EDIT_ID = 14149
# A name that takes the path of a file past 259 characters.
LONG_NAME = "n" * 40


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


def probe(w, encoding):
    """The temporary folder as GetTempPathA gives it, the desktop and documents folders."""
    status, out, err = w._exec([harness.windows_exe("tools/folderpaths.exe")])
    found = json.loads(out.decode("utf-8"))
    found["temp"] = found["temp"].encode("latin-1").decode(encoding)
    return found


def set_temp(w, folder):
    for name in ("TEMP", "TMP"):
        w.reg_add(r"HKCU\Environment", name, w.winpath(folder))


def set_shell_folder(w, value, folder):
    """Points a shell folder (its registry value name) at `folder`, a unix path or a
    Windows path."""
    path = folder if str(folder)[1:2] == ":" else w.winpath(folder)
    for key in ("User Shell Folders", "Shell Folders"):
        w.reg_add(SHELL_FOLDERS + "\\" + key, value, path)


def edit_text(w, dialog):
    """The text of the folder dialog's edit box (the name of the folder selected)."""
    for box in w.windows(pid=dialog["pid"]):
        if box["hwnd"] == dialog["hwnd"]:
            return next(c["text"] for c in box["children"] if c["id"] == BROWSE_EDIT_ID)
    return None


def listing(root):
    """Every path below `root`, files and folders."""
    return sorted(p.relative_to(root).as_posix() for p in pathlib.Path(root).rglob("*"))


class LongDoubleBytePaths(unittest.TestCase):
    def run_in(self, w, encoding, buffer, folder):
        """Runs an SFX file whose `buffer` names `folder`; returns the folder the files
        must be in."""
        silent = dict(silent_mode=1, overwrite_mode=payload.OVERWRITE_ALL)
        drive_c = pathlib.Path(w.drive_c)
        if buffer == "own path":
            s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                 custom_folder=b"C:\\out\\", **silent)
            sfx = folder / "s.exe"
            payload.write_sfx(str(sfx), hs.head_image(), s, ENTRIES)
            self.assertEqual(w.run(str(sfx)).code, 0)
            return drive_c / "out"
        if buffer == "current folder":
            s = payload.Settings(extraction_folder=payload.FOLDER_CURRENT, **silent)
            sfx = hs.make_sfx(w, "cwd.exe", s, ENTRIES)
            self.assertEqual(w.run(sfx, cwd=str(folder)).code, 0)
            return folder
        if buffer == "temporary folder":
            set_temp(w, folder)
            self.assertEqual(probe(w, encoding)["temp"], w.winpath(folder) + "\\")
            s = payload.Settings(extraction_folder=payload.FOLDER_TEMP, **silent)
            sfx = hs.make_sfx(w, "temp.exe", s, ENTRIES)
            own = folder / ("~sfx" + s.instance_id.decode())
            self.assertEqual(w.run(sfx).code, 0)
            # An extract-only run: the next one finds the files in the same folder again
            # and replaces them.
            (own / "b.txt").write_bytes(b"changed since")
            self.assertEqual(w.run(sfx).code, 0)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), [own.name])
            return own
        if buffer in ("desktop", "documents"):
            kind, value = {"desktop": (payload.FOLDER_DESKTOP, "Desktop"),
                           "documents": (payload.FOLDER_DOCUMENTS, "Personal")}[buffer]
            set_shell_folder(w, value, folder)
            self.assertEqual(probe(w, encoding)[buffer].rstrip("\\"), w.winpath(folder))
            s = payload.Settings(extraction_folder=kind, **silent)
            sfx = hs.make_sfx(w, buffer + ".exe", s, ENTRIES)
            self.assertEqual(w.run(sfx).code, 0)
            # Wine has no documents folder while the desktop folder is missing.
            set_shell_folder(w, value, self.home[buffer])
            return folder
        if buffer == "folder dialog":
            s = payload.Settings(extraction_folder=payload.FOLDER_SELECT, **silent)
            sfx = hs.make_sfx(w, "pick.exe", s, ENTRIES)
            p = w.start(sfx)
            # The dialog's title is in the prefix's language: found by its class.
            dialog = w.wait_window(cls=hs.BOX_CLASS, pid=p.wait_winpid())
            # Wine selects the desktop a moment after the dialog shows, which may undo a
            # selection made before: OK only once the edit box shows the folder's name.
            for attempt in range(50):
                chosen = w.browse_select(dialog["hwnd"], w.winpath(folder))
                if edit_text(w, dialog) == folder.name:
                    break
                time.sleep(0.1)
            self.assertEqual(edit_text(w, dialog), folder.name)
            self.assertTrue(chosen["ok_enabled"], chosen)
            w.click(dialog["hwnd"], hs.IDOK)
            self.assertEqual(p.wait(60).code, 0)
            return folder
        raise AssertionError(buffer)

    def check(self, locale):
        encoding = ENCODING[locale]
        with harness.Wine(locale=locale, display=True) as w:
            drive_c = pathlib.Path(w.drive_c)
            top = drive_c / "p"
            self.home = probe(w, encoding)
            for buffer in ("own path", "current folder", "temporary folder", "desktop",
                           "documents", "folder dialog"):
                for characters in CHARACTERS:
                    room = ENTRIES_ROOM + (TEMP_SUBFOLDER_ROOM if buffer == "temporary folder"
                                           else 0)
                    shutil.rmtree(top, ignore_errors=True)
                    folder = long_folder(top, characters - room)
                    size = windows_size(folder, drive_c, encoding)
                    with self.subTest(locale=locale, buffer=buffer, bytes=size):
                        self.assertTrue(255 <= size + room <= 518, size + room)
                        where = self.run_in(w, encoding, buffer, folder)
                        self.assertEqual(hs.tree(where), EXPECTED)
                        shutil.rmtree(drive_c / "out", ignore_errors=True)
            shutil.rmtree(top, ignore_errors=True)

            # Paths past 259 characters: the first file's name would make one. Nothing is
            # made but the run's own folder of the temporary folder.
            cases = [("temporary folder", payload.FOLDER_TEMP, set_temp),
                     ("desktop", payload.FOLDER_DESKTOP,
                      lambda w, f: set_shell_folder(w, "Desktop", f))]
            for buffer, kind, point in cases:
                with self.subTest(locale=locale, buffer=buffer, fits=False):
                    shutil.rmtree(top, ignore_errors=True)
                    folder = long_folder(top, 259 - TEMP_SUBFOLDER_ROOM - 2)
                    point(w, folder)
                    s = payload.Settings(extraction_folder=kind, silent_mode=1)
                    sfx = hs.make_sfx(w, "beyond.exe", s, [payload.file(LONG_NAME, b"x"),
                                                           payload.file("b.txt", b"beta")])
                    before = listing(top), sorted(p.name for p in drive_c.iterdir())
                    self.assertEqual(w.run(sfx).code, 206)
                    made = sorted(set(listing(top)) - set(before[0]))
                    own = "~sfx" + s.instance_id.decode()
                    self.assertIn(made, ([], [p for p in listing(top) if p.endswith(own)]))
                    self.assertEqual(sorted(p.name for p in drive_c.iterdir()), before[1])
            shutil.rmtree(top, ignore_errors=True)

    def test_code_page_932(self):
        self.check("ja_JP.UTF-8")

    def test_code_page_936(self):
        self.check("zh_CN.UTF-8")


if __name__ == "__main__":
    unittest.main(verbosity=2)
