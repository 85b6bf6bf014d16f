"""Extract-only SFX files with OpenFolder (-me -e): the extraction folder opens in a shell
folder window (class ExplorerWClass, titled with the folder's name), also in silent mode."""

import pathlib
import time
import unittest

import _runkit
import harness


class OpenFolder(harness.PrefixTestCase):
    def build(self, name, switches):
        work = pathlib.Path(self.wine.workdir)
        source = _runkit.make_source(work / ("src-" + name),
                                     {"readme.txt": b"readme", "sub/a.txt": b"a"})
        return _runkit.place(self.wine, _runkit.build(source, work / (name + ".exe"),
                                                      switches=switches))

    def tearDown(self):
        for w in self.wine.windows(cls="ExplorerWClass"):
            self.wine.close(w["hwnd"])
        self.wine.wait_gone(cls="ExplorerWClass", timeout=20)

    def test_folder_window_opens_after_extraction(self):
        for switches in (["-me", "-e"], ["-me", "-e", "-s"]):
            with self.subTest(switches=switches):
                sfx = self.build("open" + "".join(switches), switches)
                temp = _runkit.temp_subfolder(self.wine, sfx)
                r = self.wine.run(sfx)
                self.assertEqual(r.code, 0)
                window = self.wine.wait_window(cls="ExplorerWClass", title=temp.name,
                                               timeout=30)
                self.assertTrue(window["visible"])
                # The files are there and stay: extract-only mode deletes nothing.
                self.assertEqual(_runkit.tree(temp), ["readme.txt", "sub/", "sub/a.txt"])
                self.wine.close(window["hwnd"])
                self.wine.wait_gone(cls="ExplorerWClass", timeout=20)

    def test_no_folder_window_without_open_folder(self):
        sfx = self.build("closed", ["-me"])
        temp = _runkit.temp_subfolder(self.wine, sfx)
        r = self.wine.run(sfx)
        self.assertEqual(r.code, 0)
        self.assertEqual(_runkit.tree(temp), ["readme.txt", "sub/", "sub/a.txt"])
        # A folder window would appear within a second or two of the head's end.
        time.sleep(3)
        self.assertEqual(self.wine.windows(cls="ExplorerWClass"), [])

    def test_run_mode_ignores_open_folder(self):
        work = pathlib.Path(self.wine.workdir)
        source = _runkit.make_source(work / "src-run", {"testprog.exe": _runkit.testprog_image()})
        sfx = _runkit.place(self.wine, _runkit.build(
            source, work / "run-e.exe", switches=["-e", "-s"], exe="testprog.exe"))
        r = self.wine.run(sfx)
        self.assertEqual(r.code, 0)
        time.sleep(3)
        self.assertEqual(self.wine.windows(cls="ExplorerWClass"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
