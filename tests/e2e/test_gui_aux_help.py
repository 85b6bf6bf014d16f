"""The command-line help window, opened from the real main window: the help text's 55
lines in a read-only but selectable box, and Esc, Enter on the button and the button
closing it."""

import time
import unittest

import harness
from aux_support import (HELP, ZH, centred_on, check_stretching, client_rect, client_size, closed, open_window,
                         screenshot)
from gui_support import Builder

WS_VSCROLL, WS_HSCROLL = 0x00200000, 0x00100000


class CommandLineHelp(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": ZH}

    def test_the_help_text_and_closing(self):
        w = self.w
        help_text = (harness.SOURCE_DIR / "resources" / "cmdline.txt").read_bytes().decode("utf-8")
        lines = help_text.split("\r\n")
        self.assertEqual(len(lines), 56)  # 55 lines, each ended by CR LF
        b = Builder(w)
        closers = [("Esc", lambda win: w.key(win.hwnd, "esc")),
                   ("Enter on the button", lambda win: w.key(win.hwnd, "enter")),
                   ("the button", lambda win: win.click("bclose")),
                   ("the close box", lambda win: w.sysclose(win.hwnd))]
        for round, (closer, close) in enumerate(closers):
            with self.subTest(closed=closer):
                win = open_window(b, HELP, lambda: b.main.mouse("lcmdline"))
                info = win.info
                self.assertEqual(info["title"], "Stowkit 命令行参数说明")
                self.assertEqual(info["owner"], b.main.hwnd)
                self.assertEqual(client_size(info), [792, 552])
                centred_on(self, info, b.main.info)
                c = win.controls
                memo, button = c["mcmdline"], c["bclose"]
                self.assertEqual(client_rect(info, memo), [8, 8, 777, 505])
                self.assertEqual(client_rect(info, button), [712, 520, 73, 25])
                self.assertEqual(button["text"], "关闭")
                self.assertTrue(button["default"])
                self.assertTrue(button["focused"], "the close button has the focus")
                self.assertTrue(memo["style"] & WS_VSCROLL)
                self.assertFalse(memo["style"] & WS_HSCROLL)
                box = w.edit(memo["hwnd"])
                self.assertTrue(box["readonly"])
                self.assertEqual(box["text"], help_text)
                # 55 lines and the empty one after the last CR LF, where the caret can go.
                self.assertEqual(box["count"], 56)
                self.assertEqual(box["lines"], lines)
                if round == 0:
                    screenshot(w, win, "cmdline-help.png")
                    self.check_read_only_but_selectable(win, memo, help_text)
                close(win)
                self.assertTrue(closed(b, HELP))
                self.assertTrue(b.main.refresh().info["enabled"])
        self.assertEqual(b.close().code, 0)

    def check_read_only_but_selectable(self, win, memo, help_text):
        w = self.w
        w.pointer(win.hwnd, "click", memo["rect"][0] + 40, memo["rect"][1] + 8)
        time.sleep(0.2)
        self.assertTrue(win.controls["mcmdline"]["focused"])
        w.sendkeys("x", "space", "enter")
        w.sendkeys(46)  # Delete
        self.assertEqual(w.edit(memo["hwnd"])["text"], help_text, "the text cannot be changed")
        w.select(memo["hwnd"], 0, 5)
        w.sendkeys("ctrl+c")
        harness.wait_until(lambda: w.clipboard() == help_text[:5], timeout=10,
                           what="the selection copied")
        self.assertEqual(w.edit(memo["hwnd"])["selection"], [0, 5])
        # Tab leaves the box for the button.
        w.sendkeys("tab")
        time.sleep(0.2)
        self.assertTrue(win.controls["bclose"]["focused"])
        w.sendkeys("shift+tab")  # back into the box: Esc closes the window from there too
        time.sleep(0.2)
        self.assertTrue(win.controls["mcmdline"]["focused"])

    def test_the_box_stretches_with_the_window(self):
        b = Builder(self.w)
        win = open_window(b, HELP, lambda: b.main.click("lcmdline"))
        check_stretching(self, win, ["mcmdline"], {"bclose": "rb"})
        self.w.key(win.hwnd, "esc")
        self.assertTrue(closed(b, HELP))
        self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
