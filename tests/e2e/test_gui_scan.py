"""The progress dialog during the scan of a large tree: its source line counts the folders
and files found so far, and the cancel button stops the build there, before anything is
written."""

import json
import os
import re
import time
import unittest

import harness
from gui_support import PROGRESS, Builder, settle, wait_for, write_file

SCANNING = re.compile(r"^正在扫描源文件夹: (\d+) 个文件夹, (\d+) 个文件$")


class ScanProgress(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": "zh_CN.UTF-8"}

    def test_counts_while_scanning_and_cancel(self):
        w = self.w
        src = w.path("tree")
        for d in range(400):
            folder = os.path.join(src, f"d{d:03}")
            os.makedirs(folder)
            for f in range(300):
                open(os.path.join(folder, f"f{f:03}.txt"), "wb").close()
        write_file(os.path.join(src, "data.bin"), b"x" * 1000)
        target = w.path("out.exe")
        write_file(target, b"old")
        b = Builder(w, ["-o"])
        b.main.set_text("esource", w.winpath(src))
        b.main.set_text("etarget", w.winpath(target))
        b.main.click("bmake")
        progress = b.wait_busy_window(PROGRESS, timeout=120)
        # The robot watches the source line alone (the busy dialog answers between reports).
        watch = w.start(harness.windows_exe("tools/robot.exe"),
                        ["watch", str(progress.hwnd), "lsource", "--timeout", "120000"])
        seen = []

        def counting():
            with open(watch._out, encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines():
                    text = json.loads(line).get("lsource", "") if line.startswith("{") else ""
                    if SCANNING.match(text) and text not in seen:
                        seen.append(text)
            return len(seen) >= 2

        wait_for(counting, timeout=120, what="two different counts of the scan")
        folders, files = map(int, SCANNING.match(seen[-1]).groups())
        first = tuple(map(int, SCANNING.match(seen[0]).groups()))
        self.assertLess(first[0] + first[1], folders + files, seen)
        self.assertLessEqual(folders, 400)
        self.assertLessEqual(files, 120001)
        progress.click("bcancel")
        box = wait_for(lambda: b.boxes(), timeout=60, what="the cancel warning")[0]
        text = next(c["text"] for c in box["children"] if c["id"] == 65535)
        self.assertEqual((box["title"], text), ("警告", "自解压文件已中止"))
        w.click(box["hwnd"], 1, cls="Button")
        w.wait_gone(cls=PROGRESS, pid=b.pid, timeout=60)
        watch.wait(60)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old", "nothing written, the old target kept")
        self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
