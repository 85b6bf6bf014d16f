"""The main window's browse buttons, link labels and keys under Wine, and the command-line
flags that still apply to builds from the window."""

import json
import os
import pathlib
import unittest

import harness
from gui_support import BOX, Builder, settle, wait_for, write_file

ZH = "zh_CN.UTF-8"


def find(children, cls=None, id=None, parent=None, text=None):
    for c in children:
        if cls is not None and c["class"].lower() != cls.lower():
            continue
        if id is not None and c["id"] != id:
            continue
        if parent is not None and c["parent"] != parent:
            continue
        if text is not None and c["text"] != text:
            continue
        return c
    return None


def file_name_edit(dialog):
    """The file-name edit of an open or save dialog: the Edit inside ComboBoxEx32 1148."""
    kids = dialog["children"]
    ex = find(kids, cls="ComboBoxEx32", id=1148)
    combo = find(kids, cls="ComboBox", parent=ex["hwnd"])
    return find(kids, cls="Edit", parent=combo["hwnd"] if combo else ex["hwnd"])


class BrowseButtons(unittest.TestCase):
    def test_folder_browser_preselects_an_existing_source_and_takes_the_choice(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            other = w.path("other")
            os.makedirs(src)
            os.makedirs(other)
            b = Builder(w)
            b.main.set_text("esource", w.winpath(src) + "\\")
            b.main.click("bsource")
            box = b.wait_window(BOX)
            self.assertEqual(box.info["title"] != "", True)
            w.click(box.hwnd, 1, cls="Button")
            w.wait_gone(cls=BOX, pid=b.pid)
            settle()
            # The preselected folder comes back (the browser's form of it, without the backslash).
            self.assertEqual(b.main.controls["esource"]["text"], w.winpath(src))
            b.main.click("bsource")
            box = b.wait_window(BOX)
            w.browse_select(box.hwnd, w.winpath(other))
            w.click(box.hwnd, 1, cls="Button")
            w.wait_gone(cls=BOX, pid=b.pid)
            settle()
            self.assertEqual(b.main.controls["esource"]["text"], w.winpath(other))
            # Cancel changes nothing.
            b.main.click("bsource")
            box = b.wait_window(BOX)
            w.click(box.hwnd, 2, cls="Button")
            w.wait_gone(cls=BOX, pid=b.pid)
            settle()
            self.assertEqual(b.main.controls["esource"]["text"], w.winpath(other))
            self.assertEqual(b.close().code, 0)

    def test_save_dialog_starts_in_the_target_folder_and_adds_exe(self):
        with harness.Wine(locale=ZH, display=True) as w:
            outdir = w.path("outdir")
            os.makedirs(outdir)
            b = Builder(w)
            b.main.set_text("etarget", w.winpath(outdir) + "\\first.exe")
            b.main.click("btarget")
            dialog = b.wait_window(BOX).info
            edit = file_name_edit(dialog)
            self.assertEqual(edit["text"], "first.exe")
            self.assertEqual(find(dialog["children"], id=1136)["text"], "Executable files (*.exe)")
            self.assertEqual(find(dialog["children"], id=1136)["count"], 1)
            w.set_text(edit["parent"], edit["id"], "second")
            w.click(dialog["hwnd"], 1, cls="Button")
            w.wait_gone(cls=BOX, pid=b.pid)
            settle()
            self.assertEqual(b.main.controls["etarget"]["text"], w.winpath(outdir) + "\\second.exe")
            self.assertFalse(os.path.exists(os.path.join(outdir, "second.exe")))
            self.assertEqual(b.close().code, 0)

    def test_open_dialog_starts_in_the_source_folder_with_three_filters(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("srcdir")
            write_file(os.path.join(src, "setup.exe"), b"MZ")
            b = Builder(w)
            b.main.set_text("esource", w.winpath(src))
            b.main.click("rbexecutefile")
            settle()
            b.main.click("bexecutablefile")
            dialog = b.wait_window(BOX).info
            self.assertEqual(find(dialog["children"], id=1136)["text"], "Executable files (*.exe)")
            self.assertEqual(find(dialog["children"], id=1136)["count"], 3)
            edit = file_name_edit(dialog)
            self.assertEqual(edit["text"], "")
            w.set_text(edit["parent"], edit["id"], "setup.exe")
            w.click(dialog["hwnd"], 1, cls="Button")
            w.wait_gone(cls=BOX, pid=b.pid)
            settle()
            self.assertEqual(b.main.controls["eexecutablefile"]["text"],
                             w.winpath(os.path.join(src, "setup.exe")))
            # A file that does not exist is taken too; the make button checks it.
            b.main.click("bexecutablefile")
            dialog = b.wait_window(BOX).info
            edit = file_name_edit(dialog)
            self.assertTrue(edit["text"].endswith("setup.exe"), edit["text"])  # Wine shows the name
            w.set_text(edit["parent"], edit["id"], "later.bat")
            w.click(dialog["hwnd"], 1, cls="Button")
            w.wait_gone(cls=BOX, pid=b.pid)
            settle()
            self.assertEqual(b.main.controls["eexecutablefile"]["text"],
                             w.winpath(os.path.join(src, "later.bat")))
            self.assertEqual(b.close().code, 0)


class LinksAndKeys(unittest.TestCase):
    def test_web_links_open_their_addresses(self):
        with harness.Wine(locale=ZH, display=True) as w:
            log = w.path("opened.log")
            prog = w.winpath(harness.windows_exe("tools/testprog.exe"))
            w._exec(["reg", "add", r"HKCR\http\shell\open\command", "/ve", "/d", f'"{prog}" "%1"', "/f"])
            w._exec(["reg", "add", r"HKCR\https\shell\open\command", "/ve", "/d", f'"{prog}" "%1"', "/f"])
            b = Builder(w, env={"TESTPROG_LOG": w.winpath(log)})
            c = b.main.controls
            self.assertEqual(c["labout"]["text"], "关于")
            self.assertEqual(c["lcmdline"]["text"], "Stowkit 命令行参数说明")
            self.assertEqual(c["lcmdlinegen"]["text"], "生成命令行参数")
            b.main.click("lweb")
            b.main.click("ldonate")
            wait_for(lambda: os.path.exists(log) and len(pathlib.Path(log).read_bytes().splitlines()) >= 2,
                     timeout=60, what="two pages opened")
            with open(log, "rb") as f:
                lines = f.read().decode("latin-1").splitlines()
            argv = [json.loads(l)["argv"][1] for l in lines]
            self.assertEqual(sorted(argv), sorted(["https://larchwood.example/",
                                                   "https://translation.example/stowkit/"]))
            self.assertEqual(b.close().code, 0)

    def test_f1_opens_the_about_box_from_any_control_and_goes_no_further(self):
        with harness.Wine(locale=ZH, display=True) as w:
            b = Builder(w)
            main = b.main.hwnd
            for focus_on, keys in [("etarget", ["f1"]), ("bmake", ["f1"]), ("esource", ["alt+f1"])]:
                with self.subTest(control=focus_on, keys=keys):
                    b.main.mouse(focus_on)
                    b.main.post_keys(*keys)
                    owned = wait_for(lambda: [x for x in w.windows(pid=b.pid) if x["hwnd"] != main],
                                     what="the About box")
                    self.assertFalse(b.main.refresh().info["enabled"], "modal")
                    w.close(owned[0]["hwnd"])
                    wait_for(lambda: b.main.refresh().info["enabled"], what="back to the window")
                    if focus_on.startswith("e"):
                        self.assertEqual(b.main.controls[focus_on]["text"], "", "no key reached the edit")
            self.assertEqual(b.close().code, 0)

    def test_environment_button_gives_the_focus_to_the_custom_folder(self):
        with harness.Wine(locale=ZH, display=True) as w:
            b = Builder(w)
            b.main.click("rbcustom")
            settle()
            b.main.mouse("etarget")
            settle()
            self.assertFalse(b.main.controls["ecustomdir"]["focused"])
            b.main.click("benvvars")
            # The browser may open a window of its own; close whatever it shows.
            for _ in range(20):
                others = [x for x in w.windows(pid=b.pid) if x["hwnd"] != b.main.hwnd]
                if others:
                    w.close(others[0]["hwnd"])
                    break
                if b.main.controls["ecustomdir"]["focused"]:
                    break
                settle()
            wait_for(lambda: b.main.controls["ecustomdir"]["focused"], what="focus in ecustomdir")
            self.assertEqual(b.close().code, 0)


class FlagsInTheWindow(unittest.TestCase):
    def test_overwrite_question_then_o_and_c_apply_to_window_builds(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"x")
            target = w.path("t.exe")
            write_file(target, b"old")
            b = Builder(w)
            b.main.set_text("esource", w.winpath(src))
            b.main.set_text("etarget", w.winpath(target))
            b.main.click("bmake")
            title, text = b.answer_box(button=7)  # No
            self.assertEqual((title, text), ("确认", "目标文件已存在\r\n是否覆盖?"))
            settle()
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"old")
            self.assertTrue(b.main.refresh().info["enabled"])
            self.assertEqual(b.close().code, 0)
            # -o and -c from an incomplete command line: no question, no success box.
            b = Builder(w, args=["-o", "-c", "-mf"])
            c = b.main.controls
            self.assertEqual(c["esource"]["text"], w.winpath(src) + "\\", "the saved settings, not -mf")
            self.assertEqual(c["rbopenfolder"]["checked"], 1)
            b.main.click("bmake")
            self.assertEqual(b.proc.wait(120).code, 0)
            with open(target, "rb") as f:
                self.assertEqual(f.read(2), b"MZ")


if __name__ == "__main__":
    unittest.main()
