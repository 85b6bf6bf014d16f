"""Builds from the builder's window under Wine: success, cancel, an error while writing, a
second build after a cancel, and a complete command line without -h."""

import json
import os
import subprocess
import threading
import unittest

import harness
import payload
from gui_support import Builder, PROGRESS, reg_query_values, settle, write_file

ZH = "zh_CN.UTF-8"
DONE = "自解压文件已成功创建"
CANCELLED = "自解压文件已中止\r\n目标自解压文件已被删除"
CANCELLED_KEPT = "自解压文件已中止\r\n原有的目标文件保持不变"
TARGET_EXISTS = "目标文件已存在\r\n是否覆盖?"
IDYES = 6
# A file of the kernel's sysfs that lists as a 4096-byte file and cannot be opened for
# reading, even by root.
UNREADABLE = "/sys/bus/pci/rescan"


class Watcher(threading.Thread):
    """Runs `robot watch` on the progress dialog until it closes."""

    def __init__(self, wine, hwnd, names):
        super().__init__(daemon=True)
        self.w, self.hwnd, self.names, self.lines = wine, hwnd, names, []

    def run(self):
        self.lines = self.w.robot("watch", self.hwnd, *self.names, "--timeout", "600000", timeout=700)


def percent(text):
    return int(text.rsplit("(", 1)[1].rstrip("%)"))


def listed_form(path):
    """The payload form as the native builder's --list --json reads it."""
    out = subprocess.run([harness.linux_exe("stowkit"), "--list", "--json", path], check=True,
                         capture_output=True).stdout
    return json.loads(out)["settings"]["form"]


class WindowBuilds(unittest.TestCase):
    def test_success_ends_the_builder_with_0_and_the_sfx_extracts(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"hello")
            write_file(os.path.join(src, "子目录", "数据.bin"), bytes(range(256)) * 100)
            target = w.path("out", "sfx.exe")
            b = Builder(w)
            b.main.set_text("esource", w.winpath(src))
            b.main.set_text("etarget", w.winpath(target))
            b.main.click("rbcurrent")
            b.main.click("cbopenfolder")
            settle()
            b.main.click("bmake")
            progress = b.wait_window(PROGRESS)
            self.assertEqual(progress.info["title"], b.main.info["title"])
            self.assertFalse(progress.info["style"] & 0x00080000, "no system menu")
            client = progress.info["client"]
            self.assertEqual([client[2] - client[0], client[3] - client[1]], [632, 152])
            m, p = b.main.info["rect"], progress.info["rect"]
            self.assertLessEqual(abs((m[0] + m[2]) - (p[0] + p[2])), 2, "centred on the main window")
            self.assertLessEqual(abs((m[1] + m[3]) - (p[1] + p[3])), 2)
            self.assertFalse(b.main.refresh().info["enabled"], "the main window waits for the dialog")
            title, text = b.answer_box()
            self.assertEqual((title, text), ("信息", DONE))
            r = b.proc.wait(60)
            self.assertEqual(r.code, 0)
            # The SFX file extracts into its current folder.
            run_dir = w.path("run")
            os.makedirs(run_dir)
            r = w.run(target, cwd=run_dir, timeout=120)
            self.assertEqual(r.code, 0, r.stderr[-2000:])
            with open(os.path.join(run_dir, "a.txt"), "rb") as f:
                self.assertEqual(f.read(), b"hello")
            with open(os.path.join(run_dir, "子目录", "数据.bin"), "rb") as f:
                self.assertEqual(f.read(), bytes(range(256)) * 100)

    def test_the_solid_form_is_built_saved_and_shown_again_after_a_restart(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"hello " * 1000)
            write_file(os.path.join(src, "子目录", "b.txt"), b"hello " * 1000)
            # Each run shows the form the run before saved, and switches it.
            for run, (solid, form) in enumerate(((True, "solid"), (False, "chunks"), (True, "solid"))):
                with self.subTest(run=run):
                    target = w.path(f"{form}-{run}.exe")
                    b = Builder(w)
                    self.assertEqual(b.main.controls["cbsolid"]["checked"], 0 if solid else 1)
                    b.main.set_text("esource", w.winpath(src))
                    b.main.set_text("etarget", w.winpath(target))
                    b.main.click("rbcurrent")
                    b.main.click("cbsolid")
                    settle()
                    self.assertEqual(b.main.controls["cbsolid"]["checked"], 1 if solid else 0)
                    b.main.click("bmake")
                    self.assertEqual(b.answer_box()[1], DONE)
                    self.assertEqual(b.proc.wait(60).code, 0)
                    self.assertEqual(listed_form(target), form)
                    with open(target, "rb") as f:
                        parsed = payload.parse_sfx(f.read())
                    self.assertEqual(parsed.solid is not None, solid)
                    self.assertEqual(reg_query_values(w)["SolidCompression"],
                                     ("REG_DWORD", "0x1" if solid else "0x0"))
            # The solid file the window wrote extracts under Wine.
            run_dir = w.path("run")
            os.makedirs(run_dir)
            r = w.run(target, cwd=run_dir, timeout=120)
            self.assertEqual(r.code, 0, r.stderr[-2000:])
            with open(os.path.join(run_dir, "子目录", "b.txt"), "rb") as f:
                self.assertEqual(f.read(), b"hello " * 1000)

    def test_a_uac_level_chosen_before_extract_only_still_reaches_the_build(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"x")
            target = w.path("uac.exe")
            b = Builder(w)
            b.main.set_text("esource", w.winpath(src))
            b.main.set_text("etarget", w.winpath(target))
            for name in ("rbexecutefile", "rbuacadministrator", "rbopenfolder"):
                b.main.click(name)
                settle()
            c = b.main.controls
            self.assertFalse(c["rbuacadministrator"]["enabled"])
            self.assertEqual(c["rbuacadministrator"]["checked"], 1)
            b.main.click("bmake")
            self.assertEqual(b.answer_box()[1], DONE)
            self.assertEqual(b.proc.wait(60).code, 0)
            with open(target, "rb") as f:
                data = f.read()
            self.assertIn(b"requireAdministrator", data)
            self.assertEqual(reg_query_values(w)["UACAutoElevation"], ("REG_DWORD", "0x2"))

    def test_cancel_then_a_second_build_starts_from_zero(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("big")
            for i in range(3):
                write_file(os.path.join(src, f"f{i}.bin"), os.urandom(40 << 20))
            target = w.path("big.exe")
            b = Builder(w, args=["-t1"])
            b.main.set_text("esource", w.winpath(src))
            b.main.set_text("etarget", w.winpath(target))
            settle()
            b.main.click("bmake")
            progress = b.wait_busy_window(PROGRESS)
            w.close(b.main.hwnd)  # refused while the build runs
            w.sysclose(progress.hwnd)  # no close box: refused too
            progress.click("bcancel")
            progress.click("bcancel")
            title, text = b.answer_box(timeout=120)
            self.assertEqual((title, text), ("警告", CANCELLED))
            w.wait_gone(cls=PROGRESS, pid=b.pid, timeout=60)
            settle()
            self.assertEqual(b.boxes(), [], "one warning only")
            main = b.main.refresh().info
            self.assertTrue(main["visible"] and main["enabled"])
            self.assertFalse(os.path.exists(target), "the target is deleted")
            self.assertEqual(b.main.controls["esource"]["text"], w.winpath(src))

            # The second build's bars and size text count from 0 to 100 %.
            b.main.click("bmake")
            progress = b.wait_busy_window(PROGRESS)
            watch = Watcher(w, progress.hwnd, ["lsize", "pbtotal", "pbfile"])
            watch.start()
            self.assertEqual(b.answer_box(timeout=300)[1], DONE)
            watch.join(120)
            states = [l for l in watch.lines if "t" in l]
            sizes = [l["lsize"] for l in states if l["lsize"]]
            self.assertTrue(sizes, watch.lines)
            percents = [percent(s) for s in sizes]
            self.assertEqual(percents, sorted(percents), sizes)
            self.assertLess(percents[0], 50, sizes)
            self.assertEqual(percents[-1], 100, sizes)
            self.assertTrue(sizes[-1].startswith("120.00 MB / 120.00 MB   ("), sizes[-1])
            totals = [int(l["pbtotal"]) for l in states]
            self.assertEqual(totals, sorted(totals))
            self.assertEqual(totals[-1], 1000)
            self.assertEqual(b.proc.wait(60).code, 0)

    def test_cancel_or_an_error_after_a_confirmed_overwrite_keeps_the_earlier_file(self):
        earlier = b"MZ the earlier, good SFX file" * 1000
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("big")
            for i in range(2):
                write_file(os.path.join(src, f"f{i}.bin"), os.urandom(40 << 20))
            out_dir = w.path("out")
            target = os.path.join(out_dir, "big.exe")
            write_file(target, earlier)
            b = Builder(w, args=["-t1"])
            b.main.set_text("esource", w.winpath(src))
            b.main.set_text("etarget", w.winpath(target))
            settle()
            # Yes to the question, then Cancel while the file is written.
            b.main.click("bmake")
            self.assertEqual(b.answer_box(button=IDYES), ("确认", TARGET_EXISTS))
            progress = b.wait_busy_window(PROGRESS)
            progress.click("bcancel")
            self.assertEqual(b.answer_box(timeout=120), ("警告", CANCELLED_KEPT))
            w.wait_gone(cls=PROGRESS, pid=b.pid, timeout=60)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), earlier)
            self.assertEqual(os.listdir(out_dir), ["big.exe"], "no temporary file is left")
            # Yes again, and a source file that cannot be read: one error box.
            if os.path.exists(UNREADABLE):
                os.symlink(UNREADABLE, os.path.join(src, "zz_locked.bin"))
                settle()
                b.main.click("bmake")
                self.assertEqual(b.answer_box(button=IDYES), ("确认", TARGET_EXISTS))
                title, text = b.answer_box(timeout=120)
                self.assertTrue(text.startswith("无法打开源文件\r\n\r\n" + w.winpath(
                    os.path.join(src, "zz_locked.bin"))), text)
                w.wait_gone(cls=PROGRESS, pid=b.pid, timeout=60)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), earlier)
                self.assertEqual(os.listdir(out_dir), ["big.exe"], "no temporary file is left")
            self.assertTrue(b.main.refresh().info["enabled"])
            self.assertEqual(b.close().code, 0)

    def test_an_error_while_writing_shows_one_box_and_keeps_the_window(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"x")
            # A file where the target's folder should be: validation passes, writing fails.
            blocked = w.path("blocked")
            write_file(blocked, b"plain file")
            b = Builder(w)
            b.main.set_text("esource", w.winpath(src))
            b.main.set_text("etarget", w.winpath(os.path.join(blocked, "out.exe")))
            b.main.click("cbsilent")
            settle()
            b.main.click("bmake")
            title, text = b.answer_box()
            self.assertEqual(title, "Stowkit")
            self.assertTrue(text, "the error's text")
            w.wait_gone(cls=PROGRESS, pid=b.pid, timeout=30)
            settle()
            self.assertEqual(b.boxes(), [], "one error box only")
            c = b.main.controls
            self.assertTrue(b.main.info["enabled"])
            self.assertEqual(c["esource"]["text"], w.winpath(src))
            self.assertEqual(c["cbsilent"]["checked"], 1)
            self.assertEqual(b.close().code, 0)


class CommandLineWindow(unittest.TestCase):
    def test_a_complete_command_line_builds_at_once_and_saves_nothing(self):
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "setup.exe"), b"MZ" + b"\0" * 100)
            target = w.path("cl.exe")
            args = ["-mf", "-dr", "-fm", "-i", w.winpath(src), w.winpath(target),
                    w.winpath(os.path.join(src, "setup.exe")), "%TEMP%\\cl", "quiet"]
            b = Builder(w, args=args)
            self.assertEqual(b.answer_box()[1], DONE)
            self.assertEqual(b.proc.wait(60).code, 0)
            with open(target, "rb") as f:
                parsed = payload.parse_sfx(f.read())
            s = parsed.settings
            self.assertEqual(s.extraction_mode, payload.MODE_RUN)
            self.assertEqual(s.delete_mode, 0, "the window's rules turned the restart deletion back")
            self.assertEqual(s.one_instance, 1)
            self.assertEqual(s.cmd_parameters, b"quiet")
            self.assertEqual(s.custom_folder, b"%TEMP%\\cl\\")
            self.assertIsNone(reg_query_values(w), "neither read nor written")

    def test_the_window_builds_with_the_command_lines_form_level_and_threads(self):
        # The same bytes as the windowless build of the same line: the form, the level and
        # the memory budget reach a build from the window (the threads change no byte).
        with harness.Wine(locale=ZH, display=True) as w:
            src = w.path("src")
            for i in range(3):
                write_file(os.path.join(src, f"f{i}.txt"), b"%d some text that compresses " % i * 5000)
            env = {"SOURCE_DATE_EPOCH": "1700000000"}
            for switches in (["-zs", "-l3", "-b64", "-t1"], ["-l1", "-t2"], ["-zc", "-l12"]):
                with self.subTest(switches=switches):
                    files = {}
                    for how in ("window", "windowless"):
                        target = w.path(f"{how}.exe")
                        args = (["-h"] if how == "windowless" else []) + switches + [
                            "-o", "-c", w.winpath(src), w.winpath(target)]
                        r = w.run(harness.windows_exe("stowkit.exe"), args, env=env, timeout=300)
                        self.assertEqual(r.code, 0, r.stderr[-2000:])
                        with open(target, "rb") as f:
                            files[how] = f.read()
                    self.assertEqual(files["window"], files["windowless"])
                    self.assertEqual(listed_form(w.path("window.exe")), "solid" if "-zs" in switches else "chunks")
            self.assertIsNone(reg_query_values(w), "neither read nor written")

    def test_a_failed_validation_keeps_the_command_line_values_and_saves_nothing(self):
        with harness.Wine(locale=ZH, display=True) as w:
            b = Builder(w, args=["-uh", "-zs", "nowhere", "C:\\t.exe"])
            title, text = b.answer_box()
            self.assertTrue(text.startswith("源文件夹不存在"), text)
            c = b.main.controls
            self.assertEqual(c["esource"]["text"], "nowhere")
            self.assertEqual(c["etarget"]["text"], "C:\\t.exe")
            self.assertEqual(c["rbuachighest"]["checked"], 1)
            self.assertEqual(c["cbopenfolder"]["checked"], 0, "no -e")
            self.assertEqual(c["cbsolid"]["checked"], 1, "-zs")
            b.main.click("bmake")
            self.assertTrue(b.answer_box()[1].startswith("源文件夹不存在"))
            self.assertIsNone(reg_query_values(w))
            self.assertEqual(b.close().code, 0)


if __name__ == "__main__":
    unittest.main()
