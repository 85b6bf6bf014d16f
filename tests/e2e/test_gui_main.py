"""The builder's main window under Wine: the design defaults, the saved settings, the
enabling rules with clicks and real input, dropped files and a complete command line."""

import os
import re
import unittest

import harness
from gui_support import (Builder, CHECKABLE, DEFAULT_CHECKED, EDITS, RUN_CONTROLS, SETTINGS_KEY,
                         SETTING_NAMES, reg_query_values, settle, wait_for, write_file)

ZH = "zh_CN.UTF-8"


def checked(controls):
    return {n for n in CHECKABLE if controls[n]["checked"] == 1}


class FirstRun(unittest.TestCase):
    def test_design_defaults_and_the_key_created(self):
        with harness.Wine(locale=ZH, display=True) as w:
            self.assertIsNone(reg_query_values(w))
            b = Builder(w)
            c = b.main.controls
            self.assertEqual(b.main.info["title"], "Stowkit 1.0")
            style = b.main.info["style"]
            self.assertTrue(style & 0x00080000 and style & 0x00020000, "system menu and minimise box")
            self.assertFalse(style & 0x00010000, "no maximise box")
            self.assertFalse(style & 0x00040000, "fixed size")
            # Centred on the 1024 x 768 desktop.
            r = b.main.info["rect"]
            self.assertLessEqual(abs((r[0] + r[2]) / 2 - 512), 1)
            self.assertLessEqual(abs((r[1] + r[3]) / 2 - 384), 20)
            for e in EDITS:
                self.assertEqual(c[e]["text"], "", e)
            self.assertEqual(checked(c), DEFAULT_CHECKED)
            for name in RUN_CONTROLS | {"rbdmonreboot", "ecustomdir", "lcustom", "benvvars"}:
                self.assertFalse(c[name]["enabled"], name)
            self.assertTrue(c["cbopenfolder"]["enabled"])
            self.assertTrue(c["bmake"]["focused"], "the make button has the focus at first")
            self.assertTrue(c["bmake"]["default"])
            self.assertEqual(c["bmake"]["text"], "创建自解压文件")
            self.assertEqual(c["lweb"]["text"], "https://larchwood.example")
            # Client area and group positions as designed.
            left, top = b.main.info["client"][:2]
            self.assertEqual(b.main.info["client"][2] - left, 792)
            self.assertEqual(b.main.info["client"][3] - top, 552)
            for name, x, y, cx, cy in [("gbsource", 8, 8, 481, 153), ("gbmode", 8, 168, 481, 337),
                                       ("gbfolder", 496, 8, 289, 217), ("gbadvanced", 496, 232, 289, 273),
                                       ("bmake", 672, 512, 113, 33)]:
                r = c[name]["rect"]
                self.assertEqual([r[0] - left, r[1] - top, r[2] - r[0], r[3] - r[1]], [x, y, cx, cy], name)
            for link in ("labout", "ldonate", "lcmdline", "lcmdlinegen", "lweb"):
                self.assertEqual(c[link]["rect"][1] - top, 528, link)
            # Reading created the key, empty.
            self.assertEqual(reg_query_values(w), {})
            self.assertEqual(b.close().code, 0)

    def test_make_writes_sixteen_values_in_order_even_when_validation_fails(self):
        with harness.Wine(locale=ZH, display=True) as w:
            work = w.path("work")
            os.makedirs(work, exist_ok=True)
            b = Builder(w, cwd=work, env={"WINEDEBUG": "trace+reg"})
            b.main.set_text("esource", "  nowhere ")
            b.main.set_text("etarget", "out.exe")
            b.main.set_text("ecustomdir", "%TEMP%\\x")
            b.main.click("cboneinstance")
            b.main.click("cbsolid")
            settle()
            b.main.click("bmake")
            title, text = b.answer_box()
            source = w.winpath(work) + "\\nowhere\\"
            self.assertEqual(title, "错误")
            self.assertEqual(text, "源文件夹不存在\r\n\r\n" + source)
            self.assertTrue(b.main.controls["bmake"]["enabled"])
            self.assertEqual(b.main.controls["esource"]["text"], "  nowhere ", "the window keeps the input")
            values = reg_query_values(w)
            self.assertEqual(set(values), set(SETTING_NAMES))
            self.assertEqual(values["Source"], ("REG_SZ", source))
            self.assertEqual(values["Target"], ("REG_SZ", w.winpath(work) + "\\out.exe"))
            self.assertEqual(values["CustomFolder"], ("REG_SZ", "%TEMP%\\x\\"))
            self.assertEqual(values["ExecutableFile"][0], "REG_SZ")
            for n in SETTING_NAMES:
                if n not in ("Source", "Target", "ExecutableFile", "CmdParameters", "CustomFolder"):
                    self.assertEqual(values[n][0], "REG_DWORD", n)
            self.assertEqual(int(values["OpenFolder"][1], 0), 1)
            self.assertEqual(int(values["OneInstance"][1], 0), 1)
            self.assertEqual(int(values["SolidCompression"][1], 0), 1)
            self.assertEqual(int(values["ExtractionFolder"][1], 0), 0)
            r = b.close()
            self.assertEqual(r.code, 0)
            # The order of the writes, from Wine's registry trace of the builder.
            log = r.stderr
            names = [n for n in re.findall(r'NtSetValueKey \([^,]+,L"([A-Za-z]+)"', log) if n in SETTING_NAMES]
            self.assertEqual(names, SETTING_NAMES)


class RefusedKey(unittest.TestCase):
    def test_a_key_that_cannot_be_created_shows_nothing_and_keeps_the_defaults(self):
        with harness.Wine(locale=ZH, display=True) as w:
            # Below a volatile key no lasting key can be created.
            holder = w.start(harness.windows_exe("tools/regvolatile.exe"),
                             ["Software\\Larchwood", "120000"])
            wait_for(lambda: b'"ok":true' in holder._out.read_bytes() if holder._out.exists() else False,
                     what="the volatile key")
            b = Builder(w)
            c = b.main.controls
            self.assertEqual(checked(c), DEFAULT_CHECKED)
            self.assertEqual(b.boxes(), [])
            b.main.set_text("esource", "nowhere")
            b.main.click("bmake")
            title, text = b.answer_box()
            self.assertTrue(text.startswith("源文件夹不存在"), text)
            settle()
            self.assertEqual(b.boxes(), [], "the refused settings show no message")
            self.assertIsNone(reg_query_values(w))
            self.assertEqual(b.close().code, 0)
            holder.kill()


class StoredSettings(unittest.TestCase):
    # (value name, registry type, data) -> what the window shows.
    STORED = [
        ("Source", "REG_EXPAND_SZ", "%TEMP%\\x"),
        ("Target", "REG_SZ", "C:\\out\\t.exe"),
        ("ExtractionMode", "REG_DWORD", "1"),
        ("CmdParameters", "REG_DWORD", "5"),       # a text stored as a number: edit unchanged
        ("ExtractionFolder", "REG_DWORD", "9"),    # out of range: rbtemp
        ("CustomFolder", "REG_SZ", "%APPDATA%\\y\\"),
        ("OpenFolder", "REG_SZ", "0"),             # a number stored as text: the default
        ("WorkingDirectory", "REG_DWORD", "2"),
        ("DeleteMode", "REG_DWORD", "7"),          # out of range: rbdmimmediately
        ("OneInstance", "REG_DWORD", "1"),
        ("SilentMode", "REG_DWORD", "0"),
        ("UACAutoElevation", "REG_DWORD", "1"),
        ("OverwriteMode", "REG_DWORD", "2"),
        ("SolidCompression", "REG_DWORD", "5"),    # any number but 0: the solid form
    ]

    def test_table_of_stored_values(self):
        with harness.Wine(locale=ZH, display=True) as w:
            for name, kind, data in self.STORED:
                w.reg_add(SETTINGS_KEY, name, data, kind)
            b = Builder(w)
            c = b.main.controls
            self.assertEqual(c["esource"]["text"], "%TEMP%\\x", "REG_EXPAND_SZ is not expanded")
            self.assertEqual(c["etarget"]["text"], "C:\\out\\t.exe")
            self.assertEqual(c["ecmdparameters"]["text"], "")
            self.assertEqual(c["eexecutablefile"]["text"], "", "a missing text empties its edit")
            self.assertEqual(c["ecustomdir"]["text"], "%APPDATA%\\y\\")
            self.assertEqual(checked(c), {"rbexecutefile", "cbopenfolder", "rbtemp", "rbwdcurrent",
                                          "rbdmimmediately", "cboneinstance", "rbuachighest", "rbomskip",
                                          "cbsolid"})
            self.assertEqual(b.close().code, 0)

    def test_every_extraction_folder_and_the_custom_folder_at_showing(self):
        with harness.Wine(locale=ZH, display=True) as w:
            w.reg_add(SETTINGS_KEY, "ExtractionFolder", "5", "REG_DWORD")
            w.reg_add(SETTINGS_KEY, "DeleteMode", "1", "REG_DWORD")
            w.reg_add(SETTINGS_KEY, "UACAutoElevation", "2", "REG_DWORD")
            w.reg_add(SETTINGS_KEY, "SolidCompression", "1", "REG_SZ")  # wrong type: the default
            b = Builder(w)
            c = b.main.controls
            self.assertEqual(c["cbsolid"]["checked"], 0)
            self.assertEqual(c["rbcustom"]["checked"], 1)
            self.assertTrue(c["ecustomdir"]["enabled"])
            self.assertTrue(c["benvvars"]["enabled"])
            self.assertFalse(c["ecustomdir"]["focused"], "no focus move at showing")
            self.assertTrue(c["bmake"]["focused"])
            # Extract only: the restart deletion stays checked (disabled).
            self.assertEqual(c["rbdmonreboot"]["checked"], 1)
            self.assertFalse(c["rbdmonreboot"]["enabled"])
            b.close()


class EnablingRules(unittest.TestCase):
    # Click sequences and the states they leave: (clicks, enabled, checked).
    SEQUENCES = [
        (["rbexecutefile"], {"cbopenfolder": False, "eexecutablefile": True, "ecmdparameters": True,
                             "rbdmonreboot": False, "rbuacadministrator": True}, {"cbopenfolder": 1}),
        (["rbexecutefile", "rbuacadministrator"], {"rbdmonreboot": True}, {"rbdmimmediately": 1}),
        (["rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbuacnone"], {"rbdmonreboot": False},
         {"rbdmimmediately": 1, "rbdmonreboot": 0}),
        (["rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbuachighest"], {"rbdmonreboot": False},
         {"rbdmimmediately": 1, "rbdmonreboot": 0}),
        (["rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbopenfolder"],
         {"rbdmonreboot": False, "rbuacadministrator": False, "cbopenfolder": True},
         {"rbdmonreboot": 1, "rbuacadministrator": 1}),
        (["rbcustom"], {"ecustomdir": True, "lcustom": True, "benvvars": True}, {"rbtemp": 0}),
        (["rbcustom", "rbselect"], {"ecustomdir": False, "benvvars": False}, {"rbselect": 1, "rbcustom": 0}),
        (["cbopenfolder", "rbexecutefile", "rbopenfolder"], {"cbopenfolder": True}, {"cbopenfolder": 0}),
    ]

    def test_click_sequences(self):
        with harness.Wine(locale=ZH, display=True) as w:
            for clicks, enabled, expect_checked in self.SEQUENCES:
                with self.subTest(clicks=clicks):
                    b = Builder(w)
                    for name in clicks:
                        b.main.click(name)
                        settle()
                    c = b.main.controls
                    for name, on in enabled.items():
                        self.assertEqual(c[name]["enabled"], on, f"{clicks}: enabled {name}")
                    for name, on in expect_checked.items():
                        self.assertEqual(c[name]["checked"], on, f"{clicks}: checked {name}")
                    b.close()
                    w.wait_idle(60)

    def test_a_real_click_on_the_custom_folder_moves_the_focus_and_enter_builds(self):
        with harness.Wine(locale=ZH, display=True) as w:
            b = Builder(w)
            b.main.mouse("rbcustom")
            c = wait_for(lambda: (lambda c: c if c["ecustomdir"]["focused"] else None)(b.main.controls),
                         what="focus in ecustomdir")
            self.assertEqual(c["rbcustom"]["checked"], 1)
            b.main.mouse("rbdesktop")
            settle()
            c = b.main.controls
            self.assertFalse(c["ecustomdir"]["enabled"])
            self.assertFalse(c["ecustomdir"]["focused"])
            # Enter in any edit presses the make button: the validation answers.
            b.main.click("rbexecutefile")
            b.main.click("rbcustom")
            settle()
            for edit in EDITS:
                b.main.mouse(edit)
                wait_for(lambda: b.main.controls[edit]["focused"], what=f"focus in {edit}")
                b.main.type("enter")
                title, text = b.answer_box()
                self.assertTrue(text.startswith("源文件夹不存在"), f"{edit}: {text}")
            self.assertIsNotNone(reg_query_values(w).get("Source"))
            b.main.click("rbopenfolder")
            b.main.click("rbtemp")
            settle()
            # Text the window sets is not cut; typing stops at 127 characters.
            long_text = "p" * 300
            b.main.set_text("ecmdparameters", long_text)
            self.assertEqual(b.main.controls["ecmdparameters"]["text"], long_text)
            b.main.set_text("ecmdparameters", "")
            b.main.click("rbexecutefile")
            settle()
            b.main.mouse("ecmdparameters")
            b.main.post_keys(*(["a"] * 130))
            settle()
            self.assertEqual(b.main.controls["ecmdparameters"]["text"], "a" * 127)
            b.close()


class Keyboard(unittest.TestCase):
    def test_tab_walks_the_controls_without_changing_a_choice(self):
        with harness.Wine(locale=ZH, display=True) as w:
            b = Builder(w)
            b.main.click("rbexecutefile")
            b.main.click("rbcustom")
            settle()
            before = checked(b.main.controls)
            b.main.mouse("esource")
            visited = set()
            for _ in range(40):
                b.main.post_keys("tab")
                visited |= {n for n, c in b.main.controls.items() if c["focused"]}
            self.assertEqual(checked(b.main.controls), before)
            self.assertTrue({"etarget", "bmake", "ecustomdir", "cbsilent"} <= visited, visited)
            # The walk stops at the checked button of each radio group only.
            radios = {n for n in visited if n.startswith("rb")}
            self.assertTrue(radios <= before, radios)
            b.close()


class DroppedFiles(unittest.TestCase):
    def test_a_folder_fills_the_source_an_executable_the_file(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("源 folder")
            write_file(os.path.join(src, "setup.exe"), b"MZ")
            write_file(os.path.join(src, "readme.txt"), b"x")
            b = Builder(w)
            exe = w.winpath(os.path.join(src, "setup.exe"))
            # The drops are posted and handled in turn: once the executable's field shows
            # the last one, the two before it have been handled too.
            b.main.drop(w.winpath(src))
            b.main.drop(w.winpath(os.path.join(src, "readme.txt")))
            b.main.drop(exe)
            def handled():
                c = b.main.controls
                return c if c["eexecutablefile"]["text"] else None
            c = harness.wait_until(handled, timeout=60, what="the dropped executable in its field")
            self.assertEqual(c["esource"]["text"], w.winpath(src))
            self.assertEqual(c["eexecutablefile"]["text"], exe)
            self.assertEqual(c["etarget"]["text"], "")
            self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
