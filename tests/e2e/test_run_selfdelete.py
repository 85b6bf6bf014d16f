"""Self-delete mode (-d): the SFX file disappears shortly after a successful run, through the
helper that the head extracts into the temporary folder, and stays after a failed one."""

import pathlib
import time
import unittest

import _runkit
import harness

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
PENDING = "PendingFileRenameOperations"
HELPER = "xsfxdel~.exe"


class SelfDelete(harness.PrefixTestCase):
    def build(self, name, switches, run=True):
        work = pathlib.Path(self.wine.workdir)
        files = {"readme.txt": b"readme", "testprog.exe": _runkit.testprog_image()}
        source = _runkit.make_source(work / ("src-" + name), files)
        built = _runkit.build(source, work / (name + ".exe"), switches=["-d"] + switches,
                              exe="testprog.exe" if run else None)
        return _runkit.place(self.wine, built, name + " copy.exe")  # a blank in the path

    def scheduled(self):
        return [p[4:].lower() for p in self.wine.reg_multi(SESSION_MANAGER, PENDING)[0::2]]

    def assert_stays(self, sfx):
        # A started helper deletes a free file within its first attempts; give it time.
        time.sleep(3)
        self.wine.wait_idle(30)
        self.assertTrue(sfx.exists(), "the SFX file was deleted")

    def test_sfx_file_is_gone_after_successful_runs(self):
        helper = pathlib.Path(self.wine.temp_dir) / HELPER
        cases = [
            ("run mode", ["-s"], True, None),
            ("run mode, executable ends with 3", ["-s"], True, "3"),
            ("run mode with window", [], True, None),
            ("extract only", ["-me", "-s"], False, None),
        ]
        for i, (what, switches, run, exit_code) in enumerate(cases):
            with self.subTest(what):
                sfx = self.build(f"sd{i}", switches, run)
                temp = _runkit.temp_subfolder(self.wine, sfx)
                log = pathlib.Path(self.wine.path(f"sd{i}.jsonl"))
                env = {"TESTPROG_LOG": self.wine.winpath(log)}
                if exit_code:
                    env["TESTPROG_EXIT"] = exit_code
                r = self.wine.run(sfx, env=env)
                self.assertEqual(r.code, int(exit_code or 0))
                self.assertEqual(len(_runkit.read_starts(log)), 1 if run else 0)
                harness.wait_until(lambda: not sfx.exists(), 30,
                                   what=f"deletion of {sfx.name}")
                # The helper lies in the temporary folder itself, never among the
                # extracted files, and is scheduled for removal at the next restart.
                self.assertTrue(helper.is_file())
                self.assertFalse((temp / HELPER).exists())
                self.assertIn(self.wine.winpath(helper).lower(), self.scheduled())
                if run:
                    self.assertFalse(temp.exists() and _runkit.tree(temp))
                else:
                    self.assertEqual(_runkit.tree(temp), ["readme.txt", "testprog.exe"])

    def test_helper_starts_only_after_the_executable_ended(self):
        sfx = self.build("late", ["-s"])
        log = pathlib.Path(self.wine.path("late.jsonl"))
        p = self.wine.start(sfx, env={"TESTPROG_LOG": self.wine.winpath(log),
                                      "TESTPROG_WAIT_MS": "5000"})
        harness.wait_until(log.exists, 30, what="the executable to start")
        time.sleep(1.0)
        self.assertTrue(sfx.exists(), "the SFX file went while its executable still ran")
        self.assertEqual(p.wait(60).code, 0)
        harness.wait_until(lambda: not sfx.exists(), 30, what=f"deletion of {sfx.name}")

    def test_sfx_file_stays_after_a_failed_run(self):
        cases = [
            ("checksum failure", ["-s"], lambda sfx: _runkit.damage_checksum(sfx, b"readme.txt")),
            ("no executable entry", ["-s"],
             lambda sfx: _runkit.set_kind(sfx, b"testprog.exe", 0)),
        ]
        for i, (what, switches, spoil) in enumerate(cases):
            with self.subTest(what):
                sfx = self.build(f"fail{i}", switches)
                spoil(sfx)
                r = self.wine.run(sfx)
                self.assertNotEqual(r.code, 0)
                self.assert_stays(sfx)

    def test_sfx_file_with_a_double_byte_name_is_deleted(self):
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            work = pathlib.Path(w.workdir)
            source = _runkit.make_source(work / "src",
                                         {"testprog.exe": _runkit.testprog_image()})
            built = _runkit.build(source, work / "cjk.exe", switches=["-d", "-s"],
                                  exe="testprog.exe")
            folder = pathlib.Path(w.path("中文 目录"))
            folder.mkdir()
            sfx = folder / "自解压 包.exe"
            sfx.write_bytes(built.read_bytes())
            r = w.run(sfx)
            self.assertEqual(r.code, 0)
            harness.wait_until(lambda: not sfx.exists(), 30, what=f"deletion of {sfx.name}")

    def test_sfx_file_stays_without_self_delete_mode(self):
        work = pathlib.Path(self.wine.workdir)
        source = _runkit.make_source(work / "src-plain",
                                     {"testprog.exe": _runkit.testprog_image()})
        sfx = _runkit.place(self.wine, _runkit.build(source, work / "plain.exe",
                                                     switches=["-s"], exe="testprog.exe"))
        r = self.wine.run(sfx)
        self.assertEqual(r.code, 0)
        self.assert_stays(sfx)


if __name__ == "__main__":
    unittest.main(verbosity=2)
