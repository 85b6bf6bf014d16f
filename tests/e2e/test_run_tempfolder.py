"""The run's own temporary folder. Every run that starts its executable extracts into a
folder of the temporary folder that it made itself ("~sfx" + InstanceId, or that name with
"-1", "-2", ... when it is taken), so two runs of one SFX file at the same time never share
a folder, and nothing that lay there before is used, changed or deleted. An extract-only run
uses "~sfx" + InstanceId as it is (never a link there). Under Wine 8 every process runs elevated, so
the planted cases are those of an elevated run beside what an ordinary process left."""

import os
import pathlib
import unittest

import _runkit
import harness

FILES = {"data.txt": b"data", "sub/more.txt": b"more"}
EXTRACTED = ["data.txt", "sub/", "sub/more.txt", "testprog.exe"]


def snapshot(path):
    """Everything at `path` without following links: links as their target text."""
    path = pathlib.Path(path)
    if path.is_symlink():
        return ("link", os.readlink(path))
    if path.is_dir():
        return ("folder", {p.name: snapshot(p) for p in sorted(path.iterdir())})
    if path.exists():
        return ("file", path.read_bytes())
    return None


def module_folder(wine, start):
    """The unix path of the folder from which the executable was started."""
    module = start.module.decode("latin-1")
    return pathlib.Path(wine.unixpath(module[:module.rindex("\\")]))


class OwnTemporaryFolder(harness.PrefixTestCase):
    serial = 0

    def build(self, name, switches=("-s", "-oo")):
        work = pathlib.Path(self.wine.workdir)
        files = dict(FILES, **{"testprog.exe": _runkit.testprog_image()})
        source = _runkit.make_source(work / ("src-" + name), files)
        built = _runkit.build(source, work / (name + ".exe"), switches=switches,
                              exe="testprog.exe")
        return _runkit.place(self.wine, built)

    def new_log(self):
        type(self).serial += 1
        return pathlib.Path(self.wine.path(f"log{self.serial}.jsonl"))

    def test_two_runs_at_the_same_time_each_extract_into_their_own_folder(self):
        sfx = self.build("together")
        first_log, second_log = self.new_log(), self.new_log()
        release = pathlib.Path(self.wine.path("release-first"))
        first = self.wine.start(sfx, env={"TESTPROG_LOG": self.wine.winpath(first_log),
                                          "TESTPROG_UNTIL": self.wine.winpath(release),
                                          "TESTPROG_WAIT_MS": "300000"})
        harness.wait_until(lambda: _runkit.read_starts(first_log), 60,
                           what="the first run's executable to start")
        first_folder = module_folder(self.wine, _runkit.read_starts(first_log)[0])
        self.assertEqual(first_folder, _runkit.temp_subfolder(self.wine, sfx))

        # The second run extracts, runs and cleans up while the first one's executable runs.
        second = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(second_log)})
        self.assertEqual(second.code, 0)
        starts = _runkit.read_starts(second_log)
        self.assertEqual(len(starts), 1)
        second_folder = module_folder(self.wine, starts[0])
        self.assertEqual(second_folder, _runkit.temp_subfolder(self.wine, sfx, 1))
        self.assertFalse(second_folder.exists(), f"left over: {_runkit.tree(second_folder)}")
        self.assertTrue(first.running())
        self.assertEqual(_runkit.tree(first_folder), EXTRACTED,
                         "the second run touched the first run's files")
        self.assertEqual((first_folder / "data.txt").read_bytes(), b"data")

        release.write_bytes(b"")
        self.assertEqual(first.wait(60).code, 0)
        self.assertEqual(_runkit.temp_subfolders(self.wine, sfx), [])

    def test_nothing_that_lay_there_before_is_used_changed_or_deleted(self):
        elsewhere = pathlib.Path(self.wine.path("elsewhere"))
        nowhere = pathlib.Path(self.wine.path("nowhere"))

        def planted_dll(base):
            base.mkdir()
            (base / "version.dll").write_bytes(b"MZ planted by someone else")
            (base / "data.txt").write_bytes(b"planted data")

        def folder_link(base):
            elsewhere.mkdir(exist_ok=True)
            (elsewhere / "keep.txt").write_bytes(b"keep")
            base.symlink_to(elsewhere, target_is_directory=True)

        def dangling_link(base):
            base.symlink_to(nowhere, target_is_directory=True)

        def file_of_that_name(base):
            base.write_bytes(b"a file, not a folder")

        def two_names_taken(base):
            base.mkdir()
            (base / "mine.txt").write_bytes(b"mine")
            base.with_name(base.name + "-1").mkdir()

        cases = [
            # (what, plant, number of the folder the run makes)
            ("folder with a planted DLL", planted_dll, 1),
            ("link to another folder", folder_link, 1),
            ("dangling link", dangling_link, 1),
            ("file of that name", file_of_that_name, 1),
            ("the first two names taken", two_names_taken, 2),
        ]
        for i, (what, plant, number) in enumerate(cases):
            with self.subTest(what):
                sfx = self.build(f"planted{i}")
                base = _runkit.temp_subfolder(self.wine, sfx)
                plant(base)
                taken = {name: snapshot(pathlib.Path(self.wine.temp_dir) / name)
                         for name in _runkit.temp_subfolders(self.wine, sfx)}
                outside = snapshot(elsewhere)
                log = self.new_log()
                r = self.wine.run(sfx, env={"TESTPROG_LOG": self.wine.winpath(log)})
                self.assertEqual(r.code, 0)
                starts = _runkit.read_starts(log)
                self.assertEqual(len(starts), 1)
                own = _runkit.temp_subfolder(self.wine, sfx, number)
                self.assertEqual(module_folder(self.wine, starts[0]), own)
                self.assertFalse(os.path.lexists(own), f"left over: {_runkit.tree(own)}")
                self.assertEqual({name: snapshot(pathlib.Path(self.wine.temp_dir) / name)
                                  for name in _runkit.temp_subfolders(self.wine, sfx)}, taken)
                self.assertEqual(snapshot(elsewhere), outside)
                self.assertFalse(os.path.lexists(nowhere))

    def test_extract_only_runs_of_one_file_share_its_one_folder(self):
        # No clean-up and nothing started: the second run finds the first run's files and
        # replaces them under the overwrite policy (-oo), in the same folder.
        work = pathlib.Path(self.wine.workdir)
        source = _runkit.make_source(work / "src-extract", FILES)
        sfx = _runkit.place(self.wine, _runkit.build(source, work / "extract.exe",
                                                     switches=["-me", "-s", "-oo"]))
        base = _runkit.temp_subfolder(self.wine, sfx)
        self.assertEqual(self.wine.run(sfx).code, 0)
        (base / "data.txt").write_bytes(b"changed since")
        (base / "mine.txt").write_bytes(b"the user's own")
        self.assertEqual(self.wine.run(sfx).code, 0)
        self.assertEqual(_runkit.temp_subfolders(self.wine, sfx), [base.name])
        self.assertEqual(_runkit.tree(base), ["data.txt", "mine.txt", "sub/", "sub/more.txt"])
        self.assertEqual((base / "data.txt").read_bytes(), b"data")
        self.assertEqual((base / "mine.txt").read_bytes(), b"the user's own")

    def test_an_extract_only_run_never_uses_a_link_in_place_of_its_folder(self):
        work = pathlib.Path(self.wine.workdir)
        source = _runkit.make_source(work / "src-extract-link", FILES)
        sfx = _runkit.place(self.wine, _runkit.build(source, work / "extractlink.exe",
                                                     switches=["-me", "-s", "-oo"]))
        base = _runkit.temp_subfolder(self.wine, sfx)
        outside = pathlib.Path(self.wine.path("elsewhere"))
        outside.mkdir(exist_ok=True)
        os.symlink(outside, base, target_is_directory=True)
        try:
            self.assertEqual(self.wine.run(sfx).code, harness.ERR_LINK_IN_THE_WAY)
            self.assertEqual(sorted(os.listdir(outside)), [])
        finally:
            base.unlink()


if __name__ == "__main__":
    unittest.main(verbosity=2)
