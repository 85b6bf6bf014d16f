"""The overwrite policy for files that exist before the run."""

import json
import os
import pathlib
import shutil
import unittest

import harness
import payload
import head_support as hs
from test_head_extract import dos_attributes

OLD_TIME = 1_000_000_000  # 2001-09-09, far from the stored times


class Overwrite(harness.PrefixTestCase):
    def setUp(self):
        self.root = os.path.join(self.w.drive_c, "x")
        shutil.rmtree(self.root, ignore_errors=True)
        os.mkdir(self.root)

    def existing(self, name, data=b"old", mode=0o644):
        path = os.path.join(self.root, name)
        pathlib.Path(path).write_bytes(data)
        os.utime(path, (OLD_TIME, OLD_TIME))
        os.chmod(path, mode)
        return path

    def sfx(self, mode, entries, **kw):
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\x\\",
                             overwrite_mode=mode, **kw)
        return hs.make_sfx(self.w, "ow.exe", s, entries)

    def test_prompt_asks_once_per_existing_file_with_no_as_default(self):
        for name in ("a.txt", "b.txt", "c.txt"):
            self.existing(name)
        entries = [payload.file(n, b"new " + n.encode()) for n in ("a.txt", "fresh.txt", "b.txt", "c.txt")]
        p = self.w.start(self.sfx(payload.OVERWRITE_PROMPT, entries))
        # Yes for a.txt, No for b.txt, Enter (the default button) for c.txt.
        for name, how in (("a.txt", hs.IDYES), ("b.txt", hs.IDNO), ("c.txt", "enter")):
            box = hs.wait_box(self.w, p)
            self.assertEqual(hs.box_text(box),
                             f"File exists\r\nC:\\x\\{name}\r\n\r\nOverwrite file?")
            b = hs.buttons(box)
            self.assertEqual(sorted(b), [hs.IDYES, hs.IDNO])
            self.assertTrue(b[hs.IDNO]["default"], "No is the default button")
            self.assertFalse(b[hs.IDYES]["default"])
            if how == "enter":
                self.w.key(box["hwnd"], "enter")
                hs.wait_closed(self.w, box)
            else:
                hs.answer(self.w, box, how)
        self.assertEqual(p.wait(60).code, 0)
        self.assertEqual(hs.tree(self.root), {"a.txt": b"new a.txt", "fresh.txt": b"new fresh.txt",
                                              "b.txt": b"old", "c.txt": b"old"})

    def test_prompt_is_asked_in_silent_mode_too(self):
        self.existing("a.txt")
        p = self.w.start(self.sfx(payload.OVERWRITE_PROMPT, [payload.file("a.txt", b"new")],
                                  silent_mode=1))
        box = hs.wait_box(self.w, p)
        self.assertIn("C:\\x\\a.txt", hs.box_text(box))
        hs.answer(self.w, box, hs.IDYES)
        self.assertEqual(p.wait(60).code, 0)
        self.assertEqual(hs.tree(self.root), {"a.txt": b"new"})

    def test_overwrite_all_replaces_a_read_only_file(self):
        ro = self.existing("ro.txt", mode=0o444)
        plain = self.existing("plain.txt")
        entries = [payload.file("ro.txt", b"new ro", attributes=0x20),
                   payload.file("plain.txt", b"new plain", attributes=0x21)]
        self.assertEqual(self.w.run(self.sfx(payload.OVERWRITE_ALL, entries, silent_mode=1)).code, 0)
        self.assertEqual(hs.tree(self.root), {"ro.txt": b"new ro", "plain.txt": b"new plain"})
        self.assertEqual(dos_attributes(ro), 0, "stored attributes applied at the end")
        self.assertEqual(dos_attributes(plain), payload.ATTR_READONLY)
        self.assertNotEqual(os.stat(ro).st_mtime, OLD_TIME)

    def test_skip_keeps_content_and_time_but_sets_the_attributes(self):
        kept = self.existing("kept.txt")
        entries = [payload.file("kept.txt", b"new", attributes=0x22),
                   payload.file("other.txt", b"other")]
        self.assertEqual(self.w.run(self.sfx(payload.OVERWRITE_SKIP, entries, silent_mode=1)).code, 0)
        self.assertEqual(hs.tree(self.root), {"kept.txt": b"old", "other.txt": b"other"})
        self.assertEqual(os.stat(kept).st_mtime, OLD_TIME)
        self.assertEqual(dos_attributes(kept), payload.ATTR_HIDDEN)

    def test_skipped_file_is_still_checked(self):
        self.existing("kept.txt")
        entries = [payload.file("kept.txt", b"new", checksum=99)]
        self.assertEqual(self.w.run(self.sfx(payload.OVERWRITE_SKIP, entries, silent_mode=1)).code,
                         harness.ERR_CRC)
        self.assertEqual(hs.tree(self.root), {"kept.txt": b"old"})

    def test_run_mode_applies_the_policy_to_the_executable_and_deletes_only_what_it_wrote(self):
        # The user's own setup.exe (a working program too) is kept with Skip and with No, is
        # the one that runs, and is never deleted by the clean-up; with Overwrite all the
        # head writes and later deletes it.
        log = os.path.join(self.w.drive_c, "testprog.log")
        program = pathlib.Path(harness.windows_exe("tools/testprog.exe")).read_bytes()
        users_own = program + b"the user's own copy"
        cases = {payload.OVERWRITE_SKIP: {"setup.exe": users_own, "keep.txt": b"the user's own"},
                 payload.OVERWRITE_PROMPT: {"setup.exe": users_own, "keep.txt": b"the user's own"},
                 payload.OVERWRITE_ALL: {}}
        for mode, left in cases.items():
            with self.subTest(mode=mode):
                self.setUp()
                self.existing("setup.exe", users_own)
                self.existing("keep.txt", b"the user's own")
                entries = [payload.file("setup.exe", program, kind=payload.KIND_EXECUTABLE),
                           payload.file("keep.txt", b"from the payload"),
                           payload.file("new.txt", b"written by the head")]
                sfx = self.sfx(mode, entries, silent_mode=1, extraction_mode=payload.MODE_RUN,
                               delete_mode=payload.DELETE_IMMEDIATELY)
                p = self.w.start(sfx, env={"TESTPROG_LOG": self.w.winpath(log)})
                if mode == payload.OVERWRITE_PROMPT:
                    for name in ("setup.exe", "keep.txt"):
                        box = hs.wait_box(self.w, p)
                        self.assertIn(f"C:\\x\\{name}", hs.box_text(box))
                        hs.answer(self.w, box, hs.IDNO)
                self.assertEqual(p.wait(60).code, 0)
                runs = [json.loads(l) for l in pathlib.Path(log).read_text().splitlines()]
                self.assertEqual(len(runs), 1, "the program ran")
                os.remove(log)
                self.assertEqual(hs.tree(self.root), left)

    def test_helper_in_the_temporary_folder_is_replaced_without_a_question(self):
        helper_image = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()
        planted = os.path.join(self.w.temp_dir, "xsfxdel~.exe")
        pathlib.Path(planted).write_bytes(b"planted, not the helper")
        entries = [payload.helper(helper_image), payload.file("a.txt", b"data")]
        sfx = self.sfx(payload.OVERWRITE_PROMPT, entries, self_delete_mode=1)
        self.assertEqual(self.w.run(sfx, timeout=60).code, 0)  # no box to answer
        self.assertEqual(pathlib.Path(planted).read_bytes(), helper_image)
        hs.wait_for(lambda: not os.path.exists(sfx), timeout=30, what="the SFX file deleted")


if __name__ == "__main__":
    unittest.main()
