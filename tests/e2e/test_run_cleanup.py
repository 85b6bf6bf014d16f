"""Clean-up after the run mode: DeleteMode 0 (at once), 1 (at the next restart, read back
from PendingFileRenameOperations), 2 (never), also after a checksum failure halfway."""

import pathlib
import shutil
import unittest

import _runkit
import harness

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
PENDING = "PendingFileRenameOperations"

# A small tree with a read-only and a hidden file, nested and empty folders.
SOURCE = {
    "readme.txt": b"readme",
    "ro.txt": (b"read-only", 0o444),
    ".hidden.txt": b"hidden",
    "sub/a.txt": b"a" * 3000,
    "sub/deeper/b.txt": b"b" * 5000,
    "empty": None,
}
FOLDERS = ["empty", "sub", "sub/deeper"]


class CleanupTest(harness.PrefixTestCase):
    def build(self, name, switches):
        work = pathlib.Path(self.wine.workdir)
        files = dict(SOURCE)
        files["testprog.exe"] = _runkit.testprog_image()
        source = _runkit.make_source(work / ("src-" + name), files)
        built = _runkit.build(source, work / (name + ".exe"), switches=switches,
                              exe="testprog.exe")
        return _runkit.place(self.wine, built)

    def extracted_tree(self):
        """What a complete extraction leaves in the extraction folder."""
        names = [n for n in SOURCE if SOURCE[n] is not None] + ["testprog.exe"]
        return sorted(names + [f + "/" for f in FOLDERS])

    def file_entries(self, sfx):
        """Names of the file entries in payload (= extraction) order, with "/"."""
        return [e.name.decode().replace("\\", "/") for e in _runkit.parse(sfx).entries
                if not e.is_folder and e.kind != 2]

    def pending(self):
        return self.wine.reg_multi(SESSION_MANAGER, PENDING)

    def scheduled_since(self, before):
        """Paths scheduled for deletion since `before` (a PendingFileRenameOperations list),
        as Windows paths; every pair must have an empty new name."""
        after = self.pending()
        self.assertEqual(after[:len(before)], before, "earlier entries were changed")
        new = after[len(before):]
        self.assertEqual(len(new) % 2, 0, new)
        self.assertTrue(all(n == "" for n in new[1::2]), f"a rename instead of a delete: {new}")
        paths = []
        for source in new[0::2]:
            self.assertTrue(source.startswith("\\??\\"), source)
            paths.append(source[4:])
        return paths

    def assert_workable_order(self, scheduled, root, files, folders):
        """Files first in extraction order, then folders, each folder after its subfolders."""
        win = lambda rel: self.wine.winpath(root / rel) if rel else self.wine.winpath(root)
        low = [p.lower() for p in scheduled]
        self.assertEqual(low[:len(files)], [win(f).lower() for f in files])
        folder_part = low[len(files):]
        expected = {win(f).lower() for f in folders} | {win("").lower()}
        self.assertEqual(set(folder_part), expected)
        self.assertEqual(len(folder_part), len(expected), f"a folder scheduled twice: {folder_part}")
        first = {p: folder_part.index(p) for p in expected}
        for parent in expected:
            for child in expected:
                if child != parent and child.startswith(parent + "\\"):
                    self.assertLess(first[child], first[parent],
                                    f"{parent} scheduled before its subfolder {child}")


class ImmediateDelete(CleanupTest):
    def test_files_and_created_folders_go_and_what_the_head_did_not_write_stays(self):
        # -wc: the executable's current directory lies outside the extraction folder, so
        # nothing but the head's own clean-up decides what is left there.
        sfx = self.build("immediate", ["-wc", "-s"])
        temp = _runkit.temp_subfolder(self.wine, sfx)
        outside_log = pathlib.Path(self.wine.path("outside.jsonl"))
        cases = [
            # (what, folder exists before with mine.txt, log inside the run's folder, left
            # over in the run's folder)
            ("fresh folder", False, False, None),
            ("executable wrote a file", False, True, ["sub/", "sub/log.jsonl"]),
            ("folder existed before", True, False, None),
            ("both", True, True, ["sub/", "sub/log.jsonl"]),
        ]
        for what, existed, log_inside, left in cases:
            with self.subTest(what):
                shutil.rmtree(temp, ignore_errors=True)
                # A folder that was there before is never the run's: it makes its own beside it.
                own = _runkit.temp_subfolder(self.wine, sfx, 1 if existed else 0)
                shutil.rmtree(own, ignore_errors=True)
                if existed:
                    temp.mkdir()
                    (temp / "mine.txt").write_bytes(b"not the head's")
                log = own / "sub" / "log.jsonl" if log_inside else outside_log
                r = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(log)})
                self.assertEqual(r.code, 0)
                starts = _runkit.read_starts(log)
                self.assertEqual(len(starts), 1, "the executable did not run")
                self.assertTrue(_runkit.same_path(
                    starts[0].module, self.wine.winpath(own / "testprog.exe")))
                if left is None:
                    self.assertFalse(own.exists(), f"left over: {_runkit.tree(own)}")
                else:
                    self.assertEqual(_runkit.tree(own), left)
                if existed:
                    self.assertEqual(_runkit.tree(temp), ["mine.txt"])
                    self.assertEqual((temp / "mine.txt").read_bytes(), b"not the head's")
                outside_log.unlink(missing_ok=True)

    def test_the_folder_goes_too_when_the_executable_ran_inside_it(self):
        # The ended child's hold on its working folder lasts a moment after its process
        # handle signals (under Wine the removal then fails with a sharing violation): the
        # removal is tried again. Three runs, as the moment varies.
        sfx = self.build("immediate-we", ["-we", "-s"])
        temp = _runkit.temp_subfolder(self.wine, sfx)
        for run in range(3):
            with self.subTest(run=run):
                log = pathlib.Path(self.wine.path(f"we{run}.jsonl"))
                r = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(log)})
                self.assertEqual(r.code, 0)
                self.assertEqual(len(_runkit.read_starts(log)), 1)
                self.assertEqual(_runkit.temp_subfolders(self.wine, sfx), [],
                                 f"left over: {_runkit.tree(temp)}")

    def test_a_file_held_for_a_moment_is_deleted_once_it_is_free(self):
        sfx = self.build("held", ["-wc", "-s"])
        temp = _runkit.temp_subfolder(self.wine, sfx)
        cases = [
            # (what, hold in ms after the executable ended, left over)
            ("released within the retry time", 1000, None),
            ("held past the retry time", 20000, ["sub/", "sub/a.txt"]),
        ]
        for i, (what, hold_ms, left) in enumerate(cases):
            with self.subTest(what):
                shutil.rmtree(temp, ignore_errors=True)
                log = pathlib.Path(self.wine.path(f"held{i}.jsonl"))
                release = pathlib.Path(self.wine.path(f"held{i}.release"))
                ready = pathlib.Path(self.wine.path(f"held{i}.ready"))
                head = self.wine.start(sfx, env={"TESTPROG_LOG": self.wine.winpath(log),
                                                 "TESTPROG_UNTIL": self.wine.winpath(release),
                                                 "TESTPROG_WAIT_MS": "120000"})
                harness.wait_until(lambda: _runkit.read_starts(log), 60,
                                   what="the executable to start")
                # Another program holds an extracted file without sharing when the
                # executable ends.
                holder = self.wine.start(harness.windows_exe("tools/holdfile.exe"),
                                         [self.wine.winpath(temp / "sub" / "a.txt"),
                                          str(hold_ms), self.wine.winpath(ready)])
                harness.wait_until(ready.exists, 30, what="the hold to begin")
                release.write_bytes(b"")
                self.assertEqual(head.wait(60).code, 0)
                if left is None:
                    self.assertEqual(holder.wait(60).code, 0)
                    self.assertFalse(temp.exists(), f"left over: {_runkit.tree(temp)}")
                else:
                    # The head gave up and ended while the file was still held.
                    self.assertTrue(holder.running(), "the hold ended before the head")
                    self.assertEqual(_runkit.tree(temp), left)
                    holder.kill()

    def test_checksum_failure_halfway_deletes_what_was_extracted(self):
        sfx = self.build("damaged", ["-s", "-wc"])
        _runkit.damage_checksum(sfx, b"sub\\a.txt")
        temp = _runkit.temp_subfolder(self.wine, sfx)
        log = pathlib.Path(self.wine.path("damaged.jsonl"))
        r = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(log)})
        self.assertEqual(r.code, harness.ERR_CRC)
        self.assertFalse(log.exists(), "the executable ran after a checksum failure")
        self.assertFalse(temp.exists(), f"left over: {_runkit.tree(temp)}")


class DeleteOnReboot(CleanupTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _runkit.keep_session(cls.wine)

    def test_everything_is_scheduled_files_first_and_subfolders_before_parents(self):
        sfx = self.build("reboot", ["-dr", "-wc", "-s"])
        temp = _runkit.temp_subfolder(self.wine, sfx)
        log = pathlib.Path(self.wine.path("reboot.jsonl"))
        before = self.pending()
        r = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(log)})
        self.assertEqual(r.code, 0)
        self.assertEqual(len(_runkit.read_starts(log)), 1)
        scheduled = self.scheduled_since(before)
        self.assert_workable_order(scheduled, temp, self.file_entries(sfx), FOLDERS)
        # Nothing is deleted before the restart.
        self.assertEqual(_runkit.tree(temp), self.extracted_tree())

    def test_checksum_failure_halfway_schedules_what_was_extracted(self):
        sfx = self.build("reboot-damaged", ["-dr", "-wc", "-s"])
        _runkit.damage_checksum(sfx, b"sub\\a.txt")
        temp = _runkit.temp_subfolder(self.wine, sfx)
        before = self.pending()
        r = self.wine.run(sfx)
        self.assertEqual(r.code, harness.ERR_CRC)
        files = self.file_entries(sfx)
        # The file whose checksum failed is removed by the run itself, not scheduled.
        extracted = files[:files.index("sub/a.txt")]
        folders = ["empty", "sub"]
        self.assert_workable_order(self.scheduled_since(before), temp, extracted, folders)
        self.assertEqual(_runkit.tree(temp),
                         sorted(extracted + [f + "/" for f in folders]))


class NoDelete(CleanupTest):
    def test_nothing_is_deleted_without_delete_mode_or_run_mode(self):
        cases = [
            ("-dn", ["-dn", "-s"], None),
            ("-dn after a checksum failure", ["-dn", "-s"], b"sub\\a.txt"),
            ("extract only", ["-me", "-s"], None),
            ("extract only after a checksum failure", ["-me", "-s"], b"sub\\a.txt"),
        ]
        for i, (what, switches, damage) in enumerate(cases):
            with self.subTest(what):
                if "-me" in switches:
                    work = pathlib.Path(self.wine.workdir)
                    files = dict(SOURCE, **{"testprog.exe": _runkit.testprog_image()})
                    source = _runkit.make_source(work / f"src-me{i}", files)
                    sfx = _runkit.place(self.wine, _runkit.build(
                        source, work / f"keep{i}.exe", switches=switches))
                else:
                    sfx = self.build(f"keep{i}", switches)
                if damage:
                    _runkit.damage_checksum(sfx, damage)
                temp = _runkit.temp_subfolder(self.wine, sfx)
                before = self.pending()
                r = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(
                    self.wine.path(f"keep{i}.jsonl"))})
                self.assertEqual(r.code, harness.ERR_CRC if damage else 0)
                self.assertEqual(self.pending(), before, "something was scheduled")
                kept = _runkit.tree(temp)
                if damage:
                    files = self.file_entries(sfx)
                    # Everything before the damaged file; that one is removed.
                    extracted = files[:files.index("sub/a.txt")]
                    self.assertEqual(kept, sorted(extracted + ["empty/", "sub/"]))
                else:
                    self.assertEqual(kept, self.extracted_tree())


if __name__ == "__main__":
    unittest.main(verbosity=2)
