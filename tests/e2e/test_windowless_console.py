"""A windowless build (-h) on a machine with a display never waits for a box when it has
somewhere to write: with its standard error redirected, and started from cmd /c, every
message is one line on stderr, the overwrite question is answered No, and no window is
left. Started as from Explorer (no handles, no console) it shows its boxes as before."""

import os
import pathlib
import re
import time
import unittest

import harness
from gui_support import write_file

STOWKIT = harness.windows_exe("stowkit.exe")
LOCALES = {"zh_CN.UTF-8": "zh", "en_US.UTF-8": "en"}
LINES = {
    "zh": {
        "missing": "stowkit: 错误: 源文件夹不存在 {}",
        "exists": "stowkit: 确认: 目标文件已存在 是否覆盖? N",
        "done": "stowkit: 信息: 自解压文件已成功创建",
        "error": "错误",
    },
    "en": {
        "missing": "stowkit: Error: The source folder does not exist {}",
        "exists": "stowkit: Confirmation: The target file already exists Overwrite it? N",
        "done": "stowkit: Information: SFX file created successfully",
        "error": "Error",
    },
}


def lines(text):
    """The lines of a program's stderr, without Wine's own diagnostics (0024:fixme:...)."""
    return [x for x in text.splitlines() if not re.match(r"^[0-9a-f]{4}:(fixme|err|warn|trace):", x)]


class WindowlessConsole(unittest.TestCase):
    def no_window_left(self, w, pid):
        self.assertEqual(w.windows(pid=pid, all=True), [], "a window of the windowless build")

    def check_locale(self, locale):
        t = LINES[LOCALES[locale]]
        with harness.Wine(locale=locale, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"data " * 100)
            target = w.path("out.exe")
            missing = w.winpath(w.path("nosuch"))

            # stderr redirected to a file (the launcher's): the error as one line, exit 2.
            r = w.run(STOWKIT, ["-h", missing, w.winpath(target)], timeout=60)
            self.assertEqual(r.code, 2)
            self.assertEqual(lines(r.stderr), [t["missing"].format(missing + "\\")])
            self.assertFalse(os.path.exists(target))
            self.no_window_left(w, r.winpid)

            # A build: the success line, unless -c.
            r = w.run(STOWKIT, ["-h", w.winpath(src), w.winpath(target)], timeout=120)
            self.assertEqual((r.code, lines(r.stderr)), (0, [t["done"]]))
            r = w.run(STOWKIT, ["-h", "-c", "-o", w.winpath(src), w.winpath(target)], timeout=120)
            self.assertEqual((r.code, lines(r.stderr)), (0, []))

            # The overwrite question answered No: exit 3, the target as it was.
            before = pathlib.Path(target).read_bytes()
            r = w.run(STOWKIT, ["-h", "-c", w.winpath(src), w.winpath(target)], timeout=60)
            self.assertEqual((r.code, lines(r.stderr)), (3, [t["exists"]]))
            self.assertEqual(pathlib.Path(target).read_bytes(), before)

            # From cmd /c, its own exit code and the message on the redirected stderr.
            err = w.path("err.txt")
            exe = w.winpath(STOWKIT)
            r = w.run("cmd", cmdline=f"cmd /c {exe} -h {missing} {w.winpath(target)} 2>{w.winpath(err)} "
                                     "& echo code=%errorlevel%", timeout=60)
            self.assertIn("code=2", r.stdout)
            self.assertEqual(lines(pathlib.Path(err).read_bytes().decode("utf-8")),
                             [t["missing"].format(missing + "\\")])
            # And with cmd's own stderr, not redirected inside cmd.
            r = w.run("cmd", cmdline=f"cmd /c {exe} -h {missing} {w.winpath(target)} & echo code=%errorlevel%",
                      timeout=60)
            self.assertIn("code=2", r.stdout)
            self.assertIn(t["missing"].format(missing + "\\"), lines(r.stderr))
            time.sleep(0.5)
            self.assertEqual(w.windows(cls="#32770", all=True), [])

            # Without handles and console (Explorer, a shortcut) the box stays.
            p = w.start(STOWKIT, ["-h", missing, w.winpath(target)], detached=True)
            box = w.wait_window(cls="#32770", pid=p.wait_winpid(), timeout=60)
            self.assertEqual(box["title"], t["error"])
            w.click(box["hwnd"], 1)
            self.assertEqual(p.wait(60).code, 2)

    def test_chinese(self):
        self.check_locale("zh_CN.UTF-8")

    def test_western(self):
        self.check_locale("en_US.UTF-8")


if __name__ == "__main__":
    unittest.main()
