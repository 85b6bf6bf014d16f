"""The About box, opened from the real main window: from the link and from F1 with any
modifier, its texts and layout, its links, and Enter, Esc and OK closing it."""

import json
import os
import time
import unittest

import harness
from aux_support import (ABOUT, ZH, centre, client_rect, client_size, closed, install_recorder,
                         open_window, project_version, screenshot, start_builder, without_version_information)
from gui_support import Builder

CREDIT = "简体中文翻译: Stowkit 翻译组  "
WEB = "https://larchwood.example/stow-kit"
EMAIL = "info@larchwood.example"


def program_year(path):
    return time.localtime(os.path.getmtime(path)).tm_year


class AboutBox(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": ZH}

    def check_box(self, b, box, version_line, year):
        info = box.info
        self.assertEqual(info["title"], "关于")
        self.assertEqual(info["owner"], b.main.hwnd)
        self.assertFalse(b.main.refresh().info["enabled"], "modal: the main window waits")
        width, height = client_size(info)
        self.assertEqual(height, 208)
        self.assertGreaterEqual(width, 264)
        kids = info["children"]
        self.assertEqual([c["text"] for c in kids],
                         ["", "Stowkit", version_line, CREDIT, f"Copyright (C) Larchwood {year}",
                          "Web:", WEB, "E-mail:", EMAIL, "OK"])
        at = [client_rect(info, c) for c in kids]
        self.assertEqual(at[0], [16, 16, 32, 32])  # the icon
        for i, (x, y) in enumerate([(64, 16), (64, 45), (64, 72), (64, 96), (64, 116)], start=1):
            self.assertEqual(at[i][:2], [x, y], kids[i]["text"])
        self.assertEqual(at[7][:2], [64, 136])
        for link, label in ((6, 5), (8, 7)):  # links at 104 or behind their label
            self.assertEqual(at[link][1], at[label][1])
            self.assertGreaterEqual(at[link][0], max(104, at[label][0] + at[label][2]))
        for c, r in zip(kids, at):  # nothing runs over the right edge
            self.assertLessEqual(r[0] + r[2], width, c["text"])
        ok = kids[-1]
        self.assertEqual(at[-1][1:], [168, 75, 25])
        self.assertTrue(ok["default"])
        self.assertTrue(ok["focused"])
        # Centred on its owner.
        main = b.main.info["rect"]
        self.assertAlmostEqual(sum(info["rect"][0::2]) / 2, sum(main[0::2]) / 2, delta=2)
        self.assertAlmostEqual(sum(info["rect"][1::2]) / 2, sum(main[1::2]) / 2, delta=2)

    def test_opened_from_the_link_and_f1_closed_by_enter_esc_and_ok(self):
        w = self.w
        exe = harness.windows_exe("stowkit.exe")
        b = Builder(w)
        version = "Version " + project_version()
        year = program_year(exe)

        def press(*keys):
            self.assertTrue(w.foreground(b.main.hwnd))
            w.sendkeys(*keys)

        openers = [("the link", lambda: b.main.mouse("labout")), ("F1", lambda: press("f1")),
                   ("Shift+F1", lambda: press("shift+f1")), ("Ctrl+F1", lambda: press("ctrl+f1")),
                   ("Alt+F1", lambda: press("alt+f1")),
                   ("Ctrl+Shift+F1 in an edit", lambda: (b.main.mouse("esource"),
                                                          press("ctrl+shift+f1")))]
        closers = [("Enter", lambda box: w.key(box.hwnd, "enter")),
                   ("Esc", lambda box: w.key(box.hwnd, "esc")),
                   ("OK", lambda box: w.click(box.hwnd, 1, cls="Button"))]
        for i, (opener, how) in enumerate(openers):
            closer, close = closers[i % len(closers)]
            with self.subTest(opened=opener, closed=closer):
                box = open_window(b, ABOUT, how)
                self.check_box(b, box, version, year)
                if i == 0:
                    screenshot(w, box, "about-box.png")
                close(box)
                self.assertTrue(closed(b, ABOUT))
                self.assertTrue(b.main.refresh().info["enabled"])
        # Built afresh each time, never left behind hidden.
        self.assertEqual(w.windows(cls=ABOUT, pid=b.pid, all=True), [])
        self.assertEqual(b.close().code, 0)

    def test_links_open_the_web_page_and_mail(self):
        w = self.w
        _, log = install_recorder(w)
        b = Builder(w, env={"TESTPROG_LOG": w.winpath(log)})
        box = open_window(b, ABOUT, lambda: b.main.mouse("labout"))
        kids = box.info["children"]
        web = next(c for c in kids if c["text"] == WEB)
        mail = next(c for c in kids if c["text"] == EMAIL)

        def lines():
            if not os.path.exists(log):
                return []
            with open(log, encoding="utf-8") as f:
                return f.read().splitlines()

        # A click lost while the opened program starts and takes the front is tried again.
        for link, count in ((web, 1), (mail, 2)):
            for attempt in range(3):
                w.pointer(box.hwnd, "click", *centre(link["rect"]))
                try:
                    harness.wait_until(lambda: len(lines()) >= count, timeout=20,
                                       what=f"{link['text']} opened")
                    break
                except harness.HarnessError:
                    if attempt == 2:
                        raise
            time.sleep(1)
        opened = [json.loads(line)["cmdline"] for line in lines()]
        self.assertTrue(opened[0].endswith(f'"{WEB}"'), opened)
        self.assertTrue(opened[-1].endswith(f'"mailto:{EMAIL}"'), opened)
        for cmdline in opened:  # a retried click opens the same again, nothing else
            self.assertTrue(cmdline.endswith((f'"{WEB}"', f'"mailto:{EMAIL}"')), opened)
        # The box stays open after a link, until its button.
        self.assertTrue(box.refresh().info["visible"])
        w.click(box.hwnd, 1, cls="Button")
        self.assertTrue(closed(b, ABOUT))
        self.assertEqual(b.close().code, 0)

    def test_without_version_information_the_version_line_is_empty(self):
        w = self.w
        copy = w.path("nover", "stowkit.exe")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(harness.windows_exe("stowkit.exe"), "rb") as f:
            image = without_version_information(f.read())
        with open(copy, "wb") as f:
            f.write(image)
        b = start_builder(w, copy)
        self.assertTrue(w.foreground(b.main.hwnd))
        w.sendkeys("f1")
        box = b.wait_window(ABOUT, timeout=30)
        self.check_box(b, box.refresh(), "", program_year(copy))
        w.key(box.hwnd, "esc")
        self.assertTrue(closed(b, ABOUT))
        self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
