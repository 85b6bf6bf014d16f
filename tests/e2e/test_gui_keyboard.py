"""The builder by keyboard, with real key presses: in the progress dialog the cancel
button has the focus, and Esc or Space cancel the build; the link
labels of the main window and the About box are reached with Tab and opened with Enter
or Space."""

import json
import os
import time
import unittest

import harness
from aux_support import ABOUT, GENERATOR, HELP, ZH, install_recorder
from gui_support import PROGRESS, Builder, settle, wait_for, write_file

CANCELLED = "自解压文件已中止\r\n目标自解压文件已被删除"
SCAN_CANCELLED = "自解压文件已中止"


def focused(window):
    return [name for name, c in window.controls.items() if c["focused"]]


class ProgressKeys(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": ZH}

    def test_the_cancel_button_has_the_focus_and_esc_or_space_cancel(self):
        w = self.w
        src = w.path("big")
        # Many small files: each one dispatches the dialog's messages, and together they
        # take a while.
        for d in range(200):
            for f in range(100):
                write_file(os.path.join(src, f"d{d:03}", f"f{f:03}.txt"), os.urandom(100))
        for key in ("esc", "space"):
            with self.subTest(key=key):
                target = w.path(f"out-{key}.exe")
                b = Builder(w)
                b.main.set_text("esource", w.winpath(src))
                b.main.set_text("etarget", w.winpath(target))
                b.main.click("bmake")
                progress = b.wait_busy_window(PROGRESS)
                # The dialog reads its input between chunks. (Tab, with the cancel button the
                # only tab stop, is pressed in the window test progress_dialog_test.)
                self.assertTrue(w.foreground(progress.hwnd))
                wait_for(lambda: focused(progress) == ["bcancel"], timeout=20, what="the focus on bcancel")
                self.assertFalse(b.boxes(), "the build still runs")
                w.sendkeys(key)
                box = wait_for(lambda: b.boxes(), timeout=120, what="the cancel warning")[0]
                text = next(c["text"] for c in box["children"] if c["id"] == 65535)
                self.assertEqual(box["title"], "警告")
                self.assertIn(text, (CANCELLED, SCAN_CANCELLED))
                w.click(box["hwnd"], 1, cls="Button")
                w.wait_gone(cls=PROGRESS, pid=b.pid, timeout=60)
                self.assertTrue(b.main.refresh().info["enabled"], "the main window stays")
                self.assertFalse(os.path.exists(target))
                self.assertEqual(b.close().code, 0)


class LinkKeys(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": ZH}

    def test_links_by_tab_enter_and_space(self):
        w = self.w
        _, log = install_recorder(w)
        b = Builder(w, env={"TESTPROG_LOG": w.winpath(log)})
        self.assertEqual(focused(b.main), ["bmake"])

        def press(*keys):
            self.assertTrue(w.foreground(b.main.hwnd))
            w.sendkeys(*keys)
            settle()

        # Backwards from the make button: the links in order, the hidden web address passed by.
        press("shift+tab")
        self.assertEqual(focused(b.main), ["lcmdlinegen"])
        press("enter")
        win = b.wait_window(GENERATOR)
        w.key(win.hwnd, "esc")
        w.wait_gone(cls=GENERATOR, pid=b.pid)
        press("shift+tab")
        self.assertEqual(focused(b.main), ["lcmdline"])
        press("space")
        win = b.wait_window(HELP)
        w.key(win.hwnd, "esc")
        w.wait_gone(cls=HELP, pid=b.pid)
        press("shift+tab", "shift+tab")
        self.assertEqual(focused(b.main), ["labout"])
        press("tab")
        self.assertEqual(focused(b.main), ["ldonate"])
        press("shift+tab", "enter")
        box = b.wait_window(ABOUT)
        time.sleep(0.3)

        def box_focus():
            return [c["text"] for c in box.refresh().info["children"] if c["focused"]]

        def lines():
            if not os.path.exists(log):
                return []
            with open(log, encoding="utf-8") as f:
                return [json.loads(x)["cmdline"] for x in f.read().splitlines()]

        self.assertEqual(box_focus(), ["OK"])
        self.assertTrue(w.foreground(box.hwnd))
        for key, expected in (("tab", "https://larchwood.example/stow-kit"), ("tab", "info@larchwood.example"),
                              ("tab", "OK"), ("shift+tab", "info@larchwood.example"),
                              ("shift+tab", "https://larchwood.example/stow-kit")):
            w.sendkeys(key)
            settle()
            self.assertEqual(box_focus(), [expected], key)
        w.sendkeys("enter")
        wait_for(lambda: len(lines()) >= 1, timeout=20, what="the web page opened")
        self.assertTrue(lines()[0].endswith('"https://larchwood.example/stow-kit"'), lines())
        self.assertTrue(box.refresh().info["visible"], "Enter on a link leaves the box open")
        # The opened page may have taken the front: the box back in front, then on.
        wait_for(lambda: w.foreground(box.hwnd), timeout=20, what="the box in front again")
        settle()
        self.assertEqual(box_focus(), ["https://larchwood.example/stow-kit"], "its focus given back")
        w.sendkeys("tab")
        settle()
        self.assertEqual(box_focus(), ["info@larchwood.example"])
        w.sendkeys("space")
        wait_for(lambda: len(lines()) >= 2, timeout=20, what="the mail opened")
        self.assertTrue(lines()[-1].endswith('"mailto:info@larchwood.example"'), lines())
        # The mail program may take the front again: Esc straight to the box.
        w.key(box.hwnd, "esc")
        w.wait_gone(cls=ABOUT, pid=b.pid)
        self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
