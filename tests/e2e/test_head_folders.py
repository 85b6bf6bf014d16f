"""The six kinds of extraction folder, the folder dialog answered and cancelled."""

import os
import pathlib
import shutil
import unittest

import harness
import payload
import head_support as hs

ENTRIES = [payload.folder("sub"), payload.file("sub\\a.txt", b"alpha"), payload.file("b.txt", b"beta")]
EXPECTED = {"sub": None, "sub/a.txt": b"alpha", "b.txt": b"beta"}


class Folders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = harness.Wine(display=True).__enter__()
        # The prefix's own Desktop and Documents (the template makes them real folders).
        cls.user = pathlib.Path(cls.w.temp_dir).parent

    @classmethod
    def tearDownClass(cls):
        cls.w.__exit__(None, None, None)

    def sfx(self, name, **kw):
        kw.setdefault("silent_mode", 1)
        return hs.make_sfx(self.w, name, payload.Settings(**kw), ENTRIES)

    def test_temporary_subfolder_named_by_the_instance_id(self):
        for kind in (payload.FOLDER_TEMP, 9, 255):  # values above 5 count as the temporary folder
            with self.subTest(kind):
                s = payload.Settings(extraction_folder=kind, silent_mode=1,
                                     overwrite_mode=payload.OVERWRITE_ALL)
                sfx = hs.make_sfx(self.w, "temp.exe", s, ENTRIES)
                folder = os.path.join(self.w.temp_dir, "~sfx" + s.instance_id.decode())
                self.assertEqual(self.w.run(sfx).code, 0)
                self.assertEqual(hs.tree(folder), EXPECTED)
                # An extract-only run: a second one extracts into the same folder again.
                self.assertEqual(self.w.run(sfx).code, 0)
                self.assertEqual(hs.tree(folder), EXPECTED)
                self.assertFalse(os.path.exists(folder + "-1"))
                shutil.rmtree(folder)

    def test_desktop_documents_and_current_folder(self):
        cwd = os.path.join(self.w.drive_c, "work dir")
        os.mkdir(cwd)
        cases = [(payload.FOLDER_DESKTOP, str(self.user / "Desktop")),
                 (payload.FOLDER_DOCUMENTS, str(self.user / "Documents")),
                 (payload.FOLDER_CURRENT, cwd)]
        for kind, folder in cases:
            with self.subTest(kind):
                # The SFX file lies elsewhere: the current folder is the started process's.
                sfx = self.sfx("kind%d.exe" % kind, extraction_folder=kind)
                self.assertEqual(self.w.run(sfx, cwd=cwd).code, 0)
                self.assertEqual(hs.tree(folder), EXPECTED)
                for name in ("sub", "b.txt"):
                    p = os.path.join(folder, name)
                    shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        self.assertFalse(os.path.exists(os.path.join(self.w.drive_c, "sub")))

    def test_custom_folder_with_variables(self):
        cwd = os.path.join(self.w.drive_c, "here")
        os.mkdir(cwd)
        cases = [
            # defined variable; the trailing backslash is not doubled
            (b"%STOWKIT_BASE%\\MyApp\\", {"STOWKIT_BASE": "C:\\base"}, "base/MyApp"),
            # an undefined variable stays as a literal folder name
            (b"C:\\lit\\%STOWKIT_UNDEFINED%\\", {}, "lit/%STOWKIT_UNDEFINED%"),
            # a relative path counts from the current folder
            (b"rel\\", {}, "here/rel"),
        ]
        for custom, env, where in cases:
            with self.subTest(custom):
                sfx = self.sfx("custom.exe", extraction_folder=payload.FOLDER_CUSTOM,
                               custom_folder=custom)
                self.assertEqual(self.w.run(sfx, cwd=cwd, env=env).code, 0)
                self.assertEqual(hs.tree(os.path.join(self.w.drive_c, where)), EXPECTED)

    def test_folder_dialog_answered_and_cancelled(self):
        target = os.path.join(self.w.drive_c, "picked")
        os.mkdir(target)
        for silent in (0, 1):
            with self.subTest(silent=silent):
                sfx = self.sfx("pick%d.exe" % silent, extraction_folder=payload.FOLDER_SELECT,
                               silent_mode=silent)
                # Cancelled: exit code 0, nothing created anywhere.
                before = hs.tree(self.w.drive_c + "/picked"), sorted(os.listdir(self.w.temp_dir))
                p = self.w.start(sfx)
                dialog = self.w.wait_window(title="Browse for Folder", pid=p.wait_winpid())
                prompt = [c["text"] for c in dialog["children"] if c["id"] == 14146]
                self.assertEqual(prompt, ["Extract to"])
                progress = [w for w in self.w.windows(pid=p.winpid) if w["class"] == hs.PROGRESS_CLASS]
                if silent:
                    self.assertEqual(progress, [])
                    self.assertEqual(dialog["owner"], 0)
                else:
                    self.assertEqual(len(progress), 1)
                    self.assertEqual(dialog["owner"], progress[0]["hwnd"])
                self.w.click(dialog["hwnd"], 2)
                self.assertEqual(p.wait(60).code, 0)
                self.assertEqual((hs.tree(target), sorted(os.listdir(self.w.temp_dir))), before)

                # Answered: the files go into the chosen folder.
                p = self.w.start(sfx)
                dialog = self.w.wait_window(title="Browse for Folder", pid=p.wait_winpid())
                chosen = self.w.browse_select(dialog["hwnd"], self.w.winpath(target))
                self.assertTrue(chosen.get("ok_enabled", True), chosen)
                self.w.click(dialog["hwnd"], 1)
                self.assertEqual(p.wait(60).code, 0)
                self.assertEqual(hs.tree(target), EXPECTED)
                shutil.rmtree(target)
                os.mkdir(target)


if __name__ == "__main__":
    unittest.main()
