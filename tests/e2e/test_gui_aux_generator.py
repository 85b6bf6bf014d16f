"""The command-line generator, opened from the real main window: the line built from the
controls as they stand, the copy button, its closers, and the copied line run for real."""

import os
import shutil
import unittest

import harness
import payload
from aux_support import (GENERATOR, ZH, centred_on, client_rect, client_size, closed, installed_builder,
                         open_window, screenshot, start_builder)
from gui_support import CHECKABLE, EDITS, Builder, settle

WS_VSCROLL = 0x00200000


def window_state(main):
    c = main.controls
    return ({n: c[n]["checked"] for n in CHECKABLE}, {n: c[n]["text"] for n in EDITS},
            {n: c[n]["enabled"] for n in c})


class CommandLineGenerator(harness.PrefixTestCase):
    wine_options = {"display": True, "locale": ZH}

    def builder_path(self):
        return self.w.winpath(harness.windows_exe("stowkit.exe"))

    def test_an_installed_builder_with_a_blank_in_its_path(self):
        w = self.w
        b = start_builder(w, installed_builder(w))
        b.main.set_text("esource", "C:\\Source")
        b.main.set_text("etarget", "C:\\Target.exe")
        settle()
        win = open_window(b, GENERATOR, lambda: b.main.mouse("lcmdlinegen"))
        self.assertEqual(win.controls["mcmdline"]["text"],
                         '"C:\\Program Files\\Stowkit\\stowkit.exe" -me -ft -e -op C:\\Source C:\\Target.exe')
        screenshot(w, win, "cmdline-generator.png")
        w.key(win.hwnd, "esc")
        self.assertTrue(closed(b, GENERATOR))
        self.assertEqual(b.close().code, 0)

    def generated(self, b, closer):
        """Opens the generator from the link, returns its line and closes it with `closer`."""
        win = open_window(b, GENERATOR, lambda: b.main.mouse("lcmdlinegen"))
        memo = win.controls["mcmdline"]
        line = memo["text"]
        closer(win)
        self.assertTrue(closed(b, GENERATOR))
        return line

    def test_lines_copy_and_closers(self):
        w = self.w
        b = Builder(w)
        b.main.set_text("esource", "C:\\Source")
        b.main.set_text("etarget", "C:\\Target.exe")
        settle()
        before = window_state(b.main)
        win = open_window(b, GENERATOR, lambda: b.main.mouse("lcmdlinegen"))
        info = win.info
        self.assertEqual(info["title"], "从当前 UI 选项生成命令行参数")
        self.assertEqual(info["owner"], b.main.hwnd)
        self.assertEqual(client_size(info), [784, 232])
        centred_on(self, info, b.main.info)
        c = win.controls
        self.assertEqual(client_rect(info, c["mcmdline"]), [8, 8, 769, 81])
        self.assertEqual(client_rect(info, c["bcopy"]), [8, 96, 121, 25])
        self.assertEqual(client_rect(info, c["mbatch"]), [8, 150, 769, 41])
        self.assertEqual(client_rect(info, c["bcopybatch"]), [8, 199, 121, 25])
        self.assertEqual(client_rect(info, c["bclose"]), [704, 199, 73, 25])
        self.assertEqual(c["bcopy"]["text"], "复制到剪贴板")
        self.assertEqual(c["bcopybatch"]["text"], "复制到剪贴板")
        self.assertEqual(c["bclose"]["text"], "关闭")
        self.assertTrue(c["bclose"]["default"])
        self.assertTrue(c["mcmdline"]["style"] & WS_VSCROLL)
        memo = w.edit(c["mcmdline"]["hwnd"])
        self.assertTrue(memo["readonly"])
        line = f"{self.builder_path()} -me -ft -e -op C:\\Source C:\\Target.exe"
        self.assertEqual(memo["text"], line)
        # The copy button copies the whole line, whatever is selected.
        w.select(c["mcmdline"]["hwnd"], 0, 4)
        win.click("bcopy")
        harness.wait_until(lambda: w.clipboard() == line, timeout=10, what="the line copied")
        w.key(win.hwnd, "esc")
        self.assertTrue(closed(b, GENERATOR))
        self.assertEqual(window_state(b.main), before, "the generator changes nothing")

        # The second example line: run mode, documents folder, current working directory,
        # the one-instance check and two quoted parameters.
        for name in ("rbexecutefile", "rbdocuments", "rbwdcurrent", "cboneinstance"):
            b.main.click(name)
        b.main.set_text("eexecutablefile", "C:\\Source\\setup.exe")
        b.main.set_text("ecmdparameters", '"prm 1" "prm 2"')
        settle()
        self.assertEqual(
            self.generated(b, lambda win: win.click("bclose")),
            f'{self.builder_path()} -mf -fp -wc -di -i -un -op C:\\Source C:\\Target.exe '
            r'C:\Source\setup.exe "\"prm 1\" \"prm 2\""')

        # Texts the line would otherwise misread: a folder with a blank and its trailing
        # backslash, parameters that look like a switch, an empty custom folder between
        # written fields, a tab; a disabled check box (-e) and the reboot deletion only with
        # the administrator level.
        b.main.click("rbcustom")
        b.main.click("rbuacadministrator")
        b.main.click("rbdmonreboot")
        b.main.set_text("esource", "  C:\\My Folder\\ ")
        b.main.set_text("ecustomdir", "   ")
        b.main.set_text("ecmdparameters", "/S\tx")
        settle()
        self.assertEqual(
            self.generated(b, lambda win: w.sysclose(win.hwnd)),
            f'{self.builder_path()} -mf -fm -wc -dr -i -ua -op "C:\\My Folder\\\\" C:\\Target.exe '
            'C:\\Source\\setup.exe "" " /S\tx"')
        self.assertEqual(b.close().code, 0)

    def test_the_copied_line_builds_what_the_window_shows(self):
        w = self.w
        source = w.path("my \u4e57 src")  # 乗: its second byte in code page 936 is 0x5C
        os.makedirs(os.path.join(source, "sub"), exist_ok=True)
        shutil.copy(harness.windows_exe("tools/testprog.exe"), os.path.join(source, "setup.exe"))
        with open(os.path.join(source, "sub", "a.txt"), "wb") as f:
            f.write(b"data")
        os.makedirs(w.path("out dir"), exist_ok=True)
        parameters = '/D="C:\\Program Files\\x\\" -q'
        custom = "%TEMP%\\x y\\"
        b = Builder(w)
        for name in ("rbexecutefile", "rbcustom", "rbwdsource", "rbuachighest", "rbdmdonotdelete",
                     "rbomskip", "cboneinstance", "cbsilent", "cbsolid"):
            b.main.click(name)
        b.main.set_text("esource", "C:\\my \u4e57 src\\")
        b.main.set_text("etarget", "C:\\out dir\\built.exe")
        b.main.set_text("eexecutablefile", "C:\\my \u4e57 src\\setup.exe")
        b.main.set_text("ecustomdir", custom)
        b.main.set_text("ecmdparameters", parameters)
        settle()
        win = open_window(b, GENERATOR, lambda: b.main.mouse("lcmdlinegen"))
        line = win.controls["mcmdline"]["text"]
        self.assertIn(" -os -zs ", line, "the solid form's switch behind the others")
        win.click("bcopy")
        harness.wait_until(lambda: w.clipboard() == line, timeout=10, what="the line copied")
        win.click("bclose")
        self.assertTrue(closed(b, GENERATOR))
        self.assertEqual(b.close().code, 0)

        # The line as a user would run it, windowless and without the success message.
        r = w.run(harness.windows_exe("stowkit.exe"), cmdline=line + " -c -h", timeout=180)
        self.assertEqual(r.code, 0, f"{line}\n{r}")
        with open(w.path("out dir", "built.exe"), "rb") as f:
            data = f.read()
        sfx = payload.parse_sfx(data)
        s = sfx.settings
        self.assertEqual((s.extraction_mode, s.extraction_folder), (payload.MODE_RUN, payload.FOLDER_CUSTOM))
        self.assertEqual(s.custom_folder, custom.encode("gbk"))
        self.assertEqual(s.cmd_parameters, parameters.encode("gbk"))
        self.assertEqual((s.working_directory, s.delete_mode, s.overwrite_mode),
                         (payload.WD_SFX_FOLDER, payload.DELETE_NEVER, payload.OVERWRITE_SKIP))
        self.assertEqual((s.one_instance, s.silent_mode, s.self_delete_mode, s.open_folder), (1, 1, 0, 0))
        self.assertEqual(sfx.entry("setup.exe").kind, payload.KIND_EXECUTABLE)
        self.assertEqual(sfx.entry("sub\\a.txt").data, b"data")
        self.assertEqual(s.compression, payload.COMPRESSION_SOLID)
        self.assertIsNotNone(sfx.solid)
        self.assertIn(b"highestAvailable", data[:sfx.payload_start])

    def test_the_command_prompt_line_and_the_batch_line_build_the_same_file(self):
        w = self.w
        source = w.path("src")
        os.makedirs(os.path.join(source, "sub"), exist_ok=True)
        with open(os.path.join(source, "sub", "a.txt"), "wb") as f:
            f.write(b"data" * 100)
        # A variable the builder's machine does not have: cmd /c leaves it alone, a batch
        # file would drop it unless it is written %%...%%.
        custom = "%STOWKIT_NOT_SET%\\x 100%\\"

        def generate(target, folder):
            b = Builder(w)
            b.main.click("rbcustom")
            b.main.set_text("esource", w.winpath(source))
            b.main.set_text("etarget", target)
            b.main.set_text("ecustomdir", folder)
            settle()
            win = open_window(b, GENERATOR, lambda: b.main.mouse("lcmdlinegen"))
            c = win.controls
            lines = c["mcmdline"]["text"], c["mbatch"]["text"]
            win.click("bcopybatch")
            harness.wait_until(lambda: w.clipboard() == lines[1], timeout=10, what="the batch line copied")
            win.click("bclose")
            self.assertTrue(closed(b, GENERATOR))
            return b, lines

        b, (line, batch) = generate("C:\\window.exe", custom)
        self.assertEqual(batch, line.replace("%", "%%"))
        self.assertIn(custom.replace("%", "%%"), batch)
        b.main.click("bmake")  # the window's own build
        self.assertEqual(b.answer_box(), ("信息", "自解压文件已成功创建"))
        self.assertEqual(b.proc.wait(120).code, 0)

        r = w.run("cmd", cmdline=f"cmd /c {line.replace('window.exe', 'prompt.exe')} -h -c", timeout=180)
        self.assertEqual(r.code, 0, r)
        with open(w.path("build.bat"), "w", encoding="gbk", newline="\r\n") as f:
            f.write("@echo off\n" + batch.replace("window.exe", "batch.exe") + " -h -c\n")
        r = w.run("cmd", cmdline=f"cmd /c {w.winpath(w.path('build.bat'))}", timeout=180)
        self.assertEqual(r.code, 0, r)
        built = {}
        for name in ("window", "prompt", "batch"):
            with open(w.path(f"{name}.exe"), "rb") as f:
                data = f.read()
            sfx = payload.parse_sfx(data)
            self.assertEqual(sfx.settings.custom_folder, custom.encode("gbk"), name)
            off = sfx.payload_start + payload.OFF["instance_id"]
            data = data[:off] + data[off + 10:]
            # Nor the PE CheckSum, which covers the whole file, InstanceId included.
            field = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
            built[name] = data[:field] + data[field + 4:]
        self.assertEqual(built["prompt"], built["window"])
        self.assertEqual(built["batch"], built["window"])

        # A variable that is set here: the batch line still stores it unexpanded.
        folder = "%TEMP%\\\u6dfa dir\\"
        b, (line, batch) = generate("C:\\temp.exe", folder)
        self.assertEqual(b.close().code, 0)
        with open(w.path("temp.bat"), "w", encoding="gbk", newline="\r\n") as f:
            f.write("@echo off\n" + batch + " -h -c\n")
        r = w.run("cmd", cmdline=f"cmd /c {w.winpath(w.path('temp.bat'))}", timeout=180)
        self.assertEqual(r.code, 0, r)
        with open(w.path("temp.exe"), "rb") as f:
            self.assertEqual(payload.parse_sfx(f.read()).settings.custom_folder, folder.encode("gbk"))


if __name__ == "__main__":
    unittest.main()
