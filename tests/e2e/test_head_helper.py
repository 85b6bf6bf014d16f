"""The self-delete helper that the head writes into the temporary folder is always its own:
written fresh, under a numbered name while another run's helper still waits, and when it
cannot be written at all the run ends normally and keeps its SFX file."""

import os
import pathlib
import shutil
import time
import unittest

import harness
import payload
import head_support as hs


class Helper(harness.PrefixTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.image = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()

    def setUp(self):
        self.temp = pathlib.Path(self.w.temp_dir)
        for p in self.temp.glob("xsfxdel~*.exe"):
            os.chmod(p, 0o644)
            p.unlink()
        shutil.rmtree(self.w.path("x"), ignore_errors=True)

    def sfx(self, name, mode=payload.OVERWRITE_PROMPT):
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\x\\",
                             overwrite_mode=mode, self_delete_mode=1, silent_mode=1)
        return pathlib.Path(hs.make_sfx(self.w, name, s, [payload.helper(self.image),
                                                           payload.file("a.txt", b"data")]))

    def test_a_planted_helper_is_replaced_also_with_skip(self):
        for mode in (payload.OVERWRITE_SKIP, payload.OVERWRITE_PROMPT):
            with self.subTest(mode=mode):
                self.setUp()
                planted = self.temp / "xsfxdel~.exe"
                planted.write_bytes(b"planted, not the helper")
                os.chmod(planted, 0o444)
                sfx = self.sfx("planted.exe", mode)
                self.assertEqual(self.w.run(sfx, timeout=60).code, 0)  # no question asked
                self.assertEqual(planted.read_bytes(), self.image)
                harness.wait_until(lambda: not sfx.exists(), 30, what="the SFX file deleted")

    def test_a_waiting_helper_of_another_run_keeps_its_file_and_a_numbered_one_is_written(self):
        # Another run's helper waits for a file that is held open.
        waiting = self.temp / "xsfxdel~.exe"
        waiting.write_bytes(self.image)
        victim = pathlib.Path(self.w.path("victim.exe"))
        victim.write_bytes(b"the other run's SFX file")
        ready = pathlib.Path(self.w.path("ready"))
        hold = self.w.start(harness.windows_exe("tools/holdfile.exe"),
                            [self.w.winpath(victim), "15000", self.w.winpath(ready)])
        harness.wait_until(ready.exists, 30, what="holdfile to open the file")
        other = self.w.start(waiting, [self.w.winpath(victim)])
        other.wait_winpid()
        time.sleep(0.5)
        self.assertTrue(other.running(), "the other helper is not waiting")

        sfx = self.sfx("second.exe")
        self.assertEqual(self.w.run(sfx, timeout=60).code, 0)
        harness.wait_until(lambda: not sfx.exists(), 30, what="the second SFX file deleted")
        self.assertEqual((self.temp / "xsfxdel~1.exe").read_bytes(), self.image)
        self.assertTrue(other.running(), "the waiting helper was disturbed")
        self.assertTrue(victim.exists())
        self.assertEqual(hold.wait(30).code, 0)
        self.assertEqual(other.wait(30).code, 0)
        self.assertFalse(victim.exists(), "the waiting helper did its work afterwards")

    def test_a_helper_that_cannot_be_written_leaves_the_sfx_file_and_the_run_succeeds(self):
        sfx = self.sfx("nohelper.exe")
        # The temporary folder is gone for the run: the helper has nowhere to go.
        away = self.temp.with_name(self.temp.name + ".away")
        self.temp.rename(away)
        try:
            r = self.w.run(sfx, timeout=60)
        finally:
            away.rename(self.temp)
        self.assertEqual(r.code, 0)
        self.assertEqual(hs.tree(self.w.path("x")), {"a.txt": b"data"})
        time.sleep(3)
        self.w.wait_idle(30)
        self.assertTrue(sfx.exists(), "the SFX file was deleted")
        self.assertEqual(list(self.temp.glob("xsfxdel~*")), [])

if __name__ == "__main__":
    unittest.main(verbosity=2)
