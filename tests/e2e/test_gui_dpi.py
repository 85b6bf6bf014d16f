"""The builder's windows at 144 and 192 dots per inch (Wine's LogPixels): the builder is
DPI-aware, its windows, controls and fonts grow with the screen, and every caption still
fits its control in both languages (the window test layout_fit_test measured at that DPI).
With STOWKIT_SCREENSHOT_DIR set, pictures of the main window and the About box."""

import os
import time
import unittest

import harness
from aux_support import ABOUT, client_rect, client_size, open_window
from gui_support import Builder

DESKTOP = "2048x1536"


def scaled(value, dpi):
    return (value * dpi * 2 + 96) // (96 * 2)


class HighDpi(unittest.TestCase):
    def check(self, dpi, locale):
        with harness.Wine(locale=locale, display=True, desktop=DESKTOP, dpi=dpi) as w:
            r = w.run(harness.WINDOWS_DIR / "wingui" / "layout_fit_test.exe", timeout=300)
            self.assertEqual(r.code, 0, r.stdout[-3000:])
            self.assertIn("[  PASSED  ]", r.stdout)

            b = Builder(w)
            info = b.main.info
            self.assertEqual(client_size(info), [scaled(792, dpi), scaled(552, dpi)])
            c = b.main.controls
            for name, x, y, cx, cy in [("gbsource", 8, 8, 481, 153), ("gbadvanced", 496, 232, 289, 273),
                                       ("bmake", 672, 512, 113, 33)]:
                self.assertEqual(client_rect(info, c[name]),
                                 [scaled(x, dpi), scaled(y, dpi), scaled(cx, dpi), scaled(cy, dpi)], name)
            box = open_window(b, ABOUT, lambda: b.main.click("labout"))
            width, height = client_size(box.info)
            self.assertEqual(height, scaled(208, dpi))
            self.assertGreaterEqual(width, scaled(264, dpi))
            kids = box.info["children"]
            icon, title = client_rect(box.info, kids[0]), client_rect(box.info, kids[1])
            self.assertEqual(icon, [scaled(16, dpi)] * 2 + [scaled(32, dpi)] * 2)
            self.assertGreaterEqual(title[0], icon[0] + icon[2], "the title clear of the icon")
            shots = os.environ.get("STOWKIT_SCREENSHOT_DIR")
            if shots:
                suffix = "" if locale.startswith("zh") else "-en"
                time.sleep(0.5)
                w.screenshot(os.path.join(shots, f"about-box-{dpi}dpi{suffix}.png"), box.refresh().info["rect"])
            w.key(box.hwnd, "esc")
            w.wait_gone(cls=ABOUT, pid=b.pid)
            if shots:
                time.sleep(0.5)
                w.screenshot(os.path.join(shots, f"main-window-{dpi}dpi{suffix}.png"), b.main.refresh().info["rect"])
            self.assertEqual(b.close().code, 0)

    def test_144_dpi(self):
        self.check(144, "zh_CN.UTF-8")

    def test_192_dpi(self):
        self.check(192, "en_US.UTF-8")


if __name__ == "__main__":
    unittest.main()
