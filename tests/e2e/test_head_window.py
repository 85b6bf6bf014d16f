"""The head's progress window and its texts in the system's language."""

import os
import pathlib
import subprocess
import tempfile
import time
import unittest

import harness
import payload
import head_support as hs

WINDOW = (352, 336, 672, 432)  # 320 x 96 centred on the 1024 x 768 desktop
BAR_ROW = 70                   # a row through the middle of the bar (60..80)


def held_by_dialog(w, locale_settings=None):
    """Starts an SFX file that waits in its folder dialog; returns (process, dialog)."""
    s = payload.Settings(extraction_folder=payload.FOLDER_SELECT)
    sfx = hs.make_sfx(w, "held.exe", s, [payload.file("a.txt", b"data")])
    p = w.start(sfx)
    dialog = w.wait_window(cls=hs.BOX_CLASS, pid=p.wait_winpid())  # the title is localised
    assert any(c["id"] == 14145 for c in dialog["children"]), dialog
    return p, dialog


def progress_window(w, pid):
    found = [x for x in w.windows(pid=pid) if x["class"] == hs.PROGRESS_CLASS]
    return found[0] if found else None


class ProgressWindow(harness.PrefixTestCase):
    def test_geometry_class_and_style(self):
        p, dialog = held_by_dialog(self.w)
        win = progress_window(self.w, p.winpid)
        self.assertIsNotNone(win, self.w.describe_windows())
        self.assertEqual(win["rect"], list(WINDOW))
        self.assertEqual(win["client"], win["rect"], "no frame: client and window coincide")
        self.assertEqual(win["title"], "")
        self.assertEqual(win["children"], [], "everything is painted, no controls")
        self.assertTrue(win["style"] & hs.WS_POPUP and win["style"] & hs.WS_VISIBLE)
        self.assertFalse(win["style"] & hs.WS_CAPTION)
        self.assertTrue(win["exstyle"] & hs.WS_EX_TOOLWINDOW)
        self.w.click(dialog["hwnd"], 2)
        self.assertEqual(p.wait(60).code, 0)

    def test_close_requests_are_swallowed(self):
        p, dialog = held_by_dialog(self.w)
        win = progress_window(self.w, p.winpid)
        self.w.close(win["hwnd"])
        self.w.sysclose(win["hwnd"])
        self.w.key(win["hwnd"], "alt+f4")
        time.sleep(1)  # the dialog's modal loop dispatches them to the window meanwhile
        self.assertTrue(p.running())
        again = progress_window(self.w, p.winpid)
        self.assertIsNotNone(again, "the window was closed")
        self.assertEqual(again["hwnd"], win["hwnd"])
        self.w.click(dialog["hwnd"], 2)
        self.assertEqual(p.wait(60).code, 0)

    def test_bar_during_extraction(self):
        # Thousands of small files make the extraction last long enough to be watched.
        entries = [payload.file("f%05d.txt" % i, b"x" * 1024) for i in range(1500)]
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\many\\")
        sfx = hs.make_sfx(self.w, "many.exe", s, entries)
        p = self.w.start(sfx)
        pid = p.wait_winpid()
        shots = pathlib.Path(tempfile.mkdtemp(prefix="head-shots-", dir=self.w.drive_c))
        partial = None
        for i in range(200):
            if not p.running():
                break
            shot = shots / f"{i:03d}.png"
            try:
                self.w.screenshot(shot, rect=WINDOW)
            except harness.HarnessError:
                continue
            bar = bar_row(shot)[16:304]
            if len(bar) == 288 and bar[0] != bar[-1] and 20 < bar.count(bar[0]) < 200:
                partial = (shot, bar)
                break
        self.assertEqual(p.wait(300).code, 0)
        self.assertIsNotNone(partial, "no screenshot showed a partly filled bar")
        shot, bar = partial
        if os.environ.get("STOWKIT_SHOT_DIR"):
            os.makedirs(os.environ["STOWKIT_SHOT_DIR"], exist_ok=True)
            os.replace(shot, os.path.join(os.environ["STOWKIT_SHOT_DIR"], "progress.png"))
        # The bar (x 16..303) is the filled colour up to the fill end and the empty colour
        # after it; only the centred percentage text (about x 125..165 here) mixes the two.
        filled, empty = bar[0], bar[-1]
        text = range(110, 180)
        outside = [(i, px) for i, px in enumerate(bar) if i not in text]
        self.assertEqual({px for _, px in outside}, {filled, empty})
        edge = max(i for i, px in outside if px == filled)
        self.assertTrue(all(px == filled for i, px in outside if i <= edge))
        self.assertTrue(all(px == empty for i, px in outside if i > edge))
        self.assertEqual(empty, (255, 255, 255), "empty part in the window colour")


def bar_row(png):
    """The pixels of the bar's middle row of a screenshot of the window, as RGB tuples."""
    r = subprocess.run(["convert", str(png), "-crop", f"320x1+0+{BAR_ROW}", "+repage",
                        "-depth", "8", "rgb:-"], capture_output=True, timeout=60)
    data = r.stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


class Language(unittest.TestCase):
    def check(self, locale, question, prompt):
        with harness.Wine(locale=locale, display=True) as w:
            root = os.path.join(w.drive_c, "x")
            os.mkdir(root)
            pathlib.Path(root, "a.txt").write_bytes(b"old")
            s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\x\\")
            p = w.start(hs.make_sfx(w, "lang.exe", s, [payload.file("a.txt", b"new")]))
            box = hs.wait_box(w, p)
            self.assertEqual(hs.box_text(box).split("\r\n")[1:], ["C:\\x\\a.txt", "", question])
            hs.answer(w, box, hs.IDNO)
            self.assertEqual(p.wait(60).code, 0)
            p, dialog = held_by_dialog(w)
            self.assertEqual([c["text"] for c in dialog["children"] if c["id"] == 14146], [prompt])
            w.click(dialog["hwnd"], 2)
            self.assertEqual(p.wait(60).code, 0)

    def test_german(self):
        self.check("de_DE.UTF-8", "Datei überschreiben?", "Extrahieren nach")

    def test_simplified_chinese(self):
        self.check("zh_CN.UTF-8", "覆盖文件?", "解压缩到")

    def test_english_fallback(self):
        self.check("C.UTF-8", "Overwrite file?", "Extract to")


if __name__ == "__main__":
    unittest.main()
