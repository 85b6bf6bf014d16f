"""The environment variable browser, opened from the real main window: the grid of the
builder's environment, picking a row with a double click or Enter, and the insertion into
the custom folder edit with and without a selection; Esc and the button leave it alone."""

import time
import unittest

import harness
from aux_support import (ENVVARS, ZH, centre, centred_on, check_stretching, client_rect, client_size, closed,
                         open_window, screenshot)
from gui_support import Builder, settle

LVS_REPORT, LVS_EDITLABELS = 0x1, 0x200
LVS_EX_GRIDLINES, LVS_EX_FULLROWSELECT = 0x1, 0x20
# Some of what a Windows session's environment holds (the system adds its own).
WINDOWS_VARIABLES = ["APPDATA", "COMPUTERNAME", "ComSpec", "LOCALAPPDATA", "PATH", "PATHEXT",
                     "ProgramFiles", "SystemRoot", "TEMP", "TMP", "USERNAME", "USERPROFILE"]
ENVIRONMENT = {"STOWKIT_PICK": "a=b=c", "STOWKIT_CJK": "\u503c \u4e57\\"}


class EnvironmentBrowser(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": ZH}

    def custom_dir(self, b):
        c = b.main.controls["ecustomdir"]
        return c, self.w.edit(c["hwnd"])

    def row_of(self, grid, key):
        for i, row in enumerate(grid["rows"]):
            if row["cells"][0] == key:
                return i, row
        self.fail(f"no row {key}: {[r['cells'][0] for r in grid['rows']]}")

    def open_browser(self, b):
        return open_window(b, ENVVARS, lambda: b.main.click("benvvars"))

    def test_grid_and_picking_rows(self):
        w = self.w
        b = Builder(w, env=ENVIRONMENT)
        b.main.mouse("rbcustom")  # a real click: the edit is enabled and gets the focus
        settle()
        edit, state = self.custom_dir(b)
        self.assertTrue(edit["enabled"])
        self.assertTrue(edit["focused"])
        b.main.set_text("ecustomdir", "C:\\base\\dir")
        w.select(edit["hwnd"], 3, 7)  # "base"
        b.main.mouse("esource")  # the focus elsewhere before the browser opens
        settle()
        self.assertEqual(w.edit(edit["hwnd"])["selection"], [3, 7])

        win = self.open_browser(b)
        info = win.info
        self.assertEqual(info["title"], b.main.info["title"] + " - 此计算机上的环境变量")
        self.assertEqual(info["owner"], b.main.hwnd)
        self.assertEqual(client_size(info), [792, 552])
        centred_on(self, info, b.main.info)
        c = win.controls
        self.assertEqual(client_rect(info, c["vleenvvars"]), [8, 8, 777, 505])
        self.assertEqual(client_rect(info, c["ltip"])[:2], [8, 524])
        self.assertEqual(c["ltip"]["text"], "提示: 使用双击或按回车键, 将变量名称复制到自定义文件夹编辑行.")
        self.assertEqual(client_rect(info, c["bclose"]), [712, 520, 73, 25])
        self.assertEqual(c["bclose"]["text"], "关闭")
        self.assertTrue(c["vleenvvars"]["focused"])
        grid = w.listview(c["vleenvvars"]["hwnd"])
        self.assertEqual([(col["text"], col["width"]) for col in grid["columns"]],
                         [("变量", 200), ("当前值", 571)])
        self.assertEqual(grid["style"] & (LVS_REPORT | LVS_EDITLABELS), LVS_REPORT)
        self.assertEqual(grid["lvstyle"] & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT),
                         LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT)
        self.assertEqual(grid["selected"], 0, "the first row is the current one")
        for row in grid["rows"]:
            key = row["cells"][0]
            self.assertTrue(len(key) >= 2 and key[0] == "%" and key[-1] == "%", key)
        pick, row = self.row_of(grid, "%STOWKIT_PICK%")
        self.assertEqual(row["cells"][1], "a=b=c")  # only the first "=" separates
        other, row = self.row_of(grid, "%STOWKIT_CJK%")
        self.assertEqual(row["cells"][1], "\u503c \u4e57\\")

        # A double click on the title row picks nothing.
        w.pointer(win.hwnd, "dblclick", *centre(grid["header"]))
        time.sleep(0.5)
        self.assertTrue(win.refresh().info["visible"])

        # A double click on a data row, in its value column, picks that row and replaces
        # the selection; the edit gets the focus.
        w.lvshow(c["vleenvvars"]["hwnd"], pick)
        rect = w.listview(c["vleenvvars"]["hwnd"])["rows"][pick]["rect"]
        w.pointer(win.hwnd, "dblclick", rect[0] + 300, (rect[1] + rect[3]) // 2)
        self.assertTrue(closed(b, ENVVARS))
        edit, state = self.custom_dir(b)
        self.assertEqual(state["text"], "C:\\%STOWKIT_PICK%\\dir")
        self.assertTrue(edit["focused"])

        # Enter in the grid, with only a caret in the edit: the key goes in at the caret.
        w.select(edit["hwnd"], 2, 2)
        win = self.open_browser(b)
        grid_hwnd = win.controls["vleenvvars"]["hwnd"]
        w.lvshow(grid_hwnd, other)
        rect = w.listview(grid_hwnd)["rows"][other]["rect"]
        w.pointer(win.hwnd, "click", rect[0] + 40, (rect[1] + rect[3]) // 2)
        time.sleep(0.3)
        self.assertEqual(w.listview(grid_hwnd)["selected"], other)
        w.key(win.hwnd, "enter")
        self.assertTrue(closed(b, ENVVARS))
        edit, state = self.custom_dir(b)
        self.assertEqual(state["text"], "C:%STOWKIT_CJK%\\%STOWKIT_PICK%\\dir")
        self.assertTrue(edit["focused"])
        self.assertEqual(b.close().code, 0)

    def test_esc_and_the_button_change_nothing_and_focus_the_edit(self):
        w = self.w
        b = Builder(w, env=ENVIRONMENT)
        b.main.click("rbcustom")
        b.main.set_text("ecustomdir", "%TEMP%\\app")
        settle()
        for closer, close in [("Esc", lambda win: w.key(win.hwnd, "esc")),
                              ("the button", lambda win: win.click("bclose")),
                              ("the close box", lambda win: w.sysclose(win.hwnd))]:
            with self.subTest(closed=closer):
                b.main.mouse("etarget")
                settle()
                self.assertFalse(b.main.controls["ecustomdir"]["focused"])
                win = self.open_browser(b)
                close(win)
                self.assertTrue(closed(b, ENVVARS))
                edit, state = self.custom_dir(b)
                self.assertEqual(state["text"], "%TEMP%\\app")
                self.assertTrue(edit["focused"])
        self.assertEqual(b.close().code, 0)

    def test_a_windows_environment_and_the_space_below_the_rows(self):
        """The builder with only the variables a Windows session has, in the block's order."""
        w = self.w
        keep = ";".join(WINDOWS_VARIABLES + ["STOWKIT_PICK"])
        b = Builder(w, env={"LAUNCH_KEEP": keep, "STOWKIT_PICK": "a=b=c"})
        b.main.click("rbcustom")
        b.main.set_text("ecustomdir", "%TEMP%\\")
        settle()
        win = self.open_browser(b)
        grid_hwnd = win.controls["vleenvvars"]["hwnd"]
        grid = w.listview(grid_hwnd)
        keys = [row["cells"][0] for row in grid["rows"]]
        self.assertIn("%STOWKIT_PICK%", keys)
        self.assertIn("%SystemRoot%", keys)
        screenshot(w, win, "environment-variables.png")
        # Below the last row there is no data row: a double click there picks nothing.
        last = grid["rows"][-1]["rect"]
        below = win.controls["vleenvvars"]["rect"]
        self.assertLess(last[3] + 40, below[3])
        w.pointer(win.hwnd, "dblclick", last[0] + 40, last[3] + 20)
        time.sleep(0.5)
        self.assertTrue(win.refresh().info["visible"], "a double click below the rows")
        w.key(win.hwnd, "esc")
        self.assertTrue(closed(b, ENVVARS))
        self.assertEqual(self.custom_dir(b)[1]["text"], "%TEMP%\\")
        self.assertEqual(b.close().code, 0)

    def test_the_grid_stretches_with_the_window(self):
        b = Builder(self.w)
        b.main.click("rbcustom")
        settle()
        win = self.open_browser(b)
        check_stretching(self, win, ["vleenvvars"], {"ltip": "lb", "bclose": "rb"})
        self.w.key(win.hwnd, "esc")
        self.assertTrue(closed(b, ENVVARS))
        self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
