"""Every window and message box of the builder read back under the code pages 936
(Chinese), 1252 (Western) and 932 (Japanese): the texts are Unicode and equal to the
expected texts of the UI language (Chinese for Chinese, English for the others), whatever
the system's code page."""

import os
import unittest

import harness
from aux_support import ABOUT, ENVVARS, GENERATOR, HELP, open_window, project_version
from gui_support import PROGRESS, Builder, settle, wait_for, write_file

FORMS = harness.SOURCE_DIR / "resources" / "forms"

# locale -> the language of the builder's texts there.
LOCALES = {"zh_CN.UTF-8": "zh", "en_US.UTF-8": "en", "ja_JP.UTF-8": "en"}

TEXTS = {
    "zh": {
        "error": "错误", "info": "信息", "warning": "警告", "confirm": "确认", "about": "关于",
        "source_missing": "源文件夹不存在\r\n\r\n{}",
        "target_exists": "目标文件已存在\r\n是否覆盖?",
        "done": "自解压文件已成功创建",
        "icon_source": "图标来源不是文件, 图标和版本信息未复制\r\n\r\n{}",
        "credit": "简体中文翻译: Stowkit 翻译组  ",
        "help": "cmdline.txt",
    },
    "en": {
        "error": "Error", "info": "Information", "warning": "Warning", "confirm": "Confirmation",
        "about": "About",
        "source_missing": "The source folder does not exist\r\n\r\n{}",
        "target_exists": "The target file already exists\r\nOverwrite it?",
        "done": "SFX file created successfully",
        "icon_source": "The icon source is not a file; the icon and version information were not copied\r\n\r\n{}",
        "credit": "Simplified Chinese translation: Stowkit translation team  ",
        "help": "cmdline_en.txt",
    },
}


def form_texts(form, language):
    """{control or form name: caption} of a layout in `language`: the captions of the
    layout, replaced by its `en` lines for English."""
    texts = {}
    for line in (FORMS / f"{form}.form").read_text(encoding="utf-8").splitlines():
        words = line.split()
        if not words or words[0].startswith("#") or '"' not in line:
            continue
        caption = line[line.index('"') + 1:line.rindex('"')]
        if words[0] == "en":
            if language == "en":
                texts[words[1]] = caption
        elif words[0] != "font" and (language != "en" or words[1] not in texts):
            texts[words[1]] = caption
    return texts


def answer(b, button, seen):
    """Waits for a message box not seen before, presses `button`; (title, text)."""
    box = wait_for(lambda: next((x for x in b.boxes() if x["hwnd"] not in seen), None), timeout=60,
                   what="a message box")
    seen.add(box["hwnd"])
    text = next((c["text"] for c in box["children"] if c["id"] == 65535), "")
    b.w.click(box["hwnd"], button, cls="Button")
    return box["title"], text


def named_texts(window):
    return {name: c["text"] for name, c in window.controls.items()}


class CodePages(unittest.TestCase):
    def check_form(self, window, form, language, skip=()):
        expected = form_texts(form, language)
        shown = named_texts(window)
        for name, caption in expected.items():
            if name == form or name in skip:
                continue
            self.assertEqual(shown.get(name), caption, f"{form}.{name}")
        return expected[form]

    def run_locale(self, locale):
        language = LOCALES[locale]
        t = TEXTS[language]
        version = project_version()
        short = ".".join(version.split(".")[:2])
        with harness.Wine(locale=locale, display=True) as w:
            src = w.path("src")
            write_file(os.path.join(src, "a.txt"), b"payload " * 64)
            b = Builder(w)
            main = b.main
            caption = self.check_form(main, "fstowkit", language, skip={"lweb"})
            self.assertEqual(main.info["title"], f"{caption} {short}")

            # The About box.
            box = open_window(b, ABOUT, lambda: main.click("labout"))
            self.assertEqual(box.info["title"], t["about"])
            kids = [c["text"] for c in box.info["children"]]
            self.assertEqual(kids[1:4], ["Stowkit", "Version " + version, t["credit"]])
            self.assertEqual(kids[-1], "OK")
            w.key(box.hwnd, "esc")
            w.wait_gone(cls=ABOUT, pid=b.pid)

            # The command-line help, the generator and the environment variables.
            win = open_window(b, HELP, lambda: main.click("lcmdline"))
            self.assertEqual(win.info["title"], self.check_form(win, "fcmdline", language, skip={"mcmdline"}))
            help_text = (harness.SOURCE_DIR / "resources" / t["help"]).read_bytes().decode("utf-8")
            self.assertEqual(w.edit(win.controls["mcmdline"]["hwnd"])["text"], help_text)
            w.key(win.hwnd, "esc")
            w.wait_gone(cls=HELP, pid=b.pid)

            win = open_window(b, GENERATOR, lambda: main.click("lcmdlinegen"))
            self.assertEqual(win.info["title"], self.check_form(win, "fcmdlinegen", language, skip={"mcmdline"}))
            w.key(win.hwnd, "esc")
            w.wait_gone(cls=GENERATOR, pid=b.pid)

            main.click("rbcustom")
            settle()
            win = open_window(b, ENVVARS, lambda: main.click("benvvars"))
            own = self.check_form(win, "fenvvars", language, skip={"vleenvvars"})
            self.assertEqual(win.info["title"], f"{main.info['title']} - {own}")
            columns = [c["text"] for c in w.listview(win.controls["vleenvvars"]["hwnd"])["columns"]]
            self.assertEqual("|".join(columns), form_texts("fenvvars", language)["vleenvvars"])
            w.key(win.hwnd, "esc")
            w.wait_gone(cls=ENVVARS, pid=b.pid)
            main.click("rbtemp")

            # ShowError: a source folder that does not exist.
            missing = w.winpath(w.path("nosuch"))
            main.set_text("esource", missing)
            main.click("bmake")
            seen = set()
            self.assertEqual(answer(b, 1, seen), (t["error"], t["source_missing"].format(missing + "\\")))

            # AskConfirmation, then the progress dialog under the success box (ShowInfo).
            target = w.path("out.exe")
            write_file(target, b"old")
            main.set_text("esource", w.winpath(src))
            main.set_text("etarget", w.winpath(target))
            main.click("bmake")
            self.assertEqual(answer(b, 6, seen), (t["confirm"], t["target_exists"]))
            wait_for(lambda: any(x["hwnd"] not in seen for x in b.boxes()), timeout=60, what="the success box")
            progress = b.wait_window(PROGRESS)
            self.check_form(progress, "fprogress", language, skip={"lsource", "ltarget", "lsize"})
            self.assertEqual(progress.controls["ltarget"]["text"], w.winpath(target))
            self.assertEqual(answer(b, 1, seen), (t["info"], t["done"]))
            self.assertEqual(b.proc.wait(60).code, 0)

            # ShowWarning: a complete command line without -h builds at once; an icon source
            # that is a folder gives the warning, then the success box.
            os.remove(target)
            b = Builder(w, ["-xcmv", w.winpath(src), w.winpath(target), w.winpath(src)])
            seen = set()
            self.assertEqual(answer(b, 1, seen), (t["warning"], t["icon_source"].format(w.winpath(src))))
            self.assertEqual(answer(b, 1, seen), (t["info"], t["done"]))
            self.assertEqual(b.proc.wait(60).code, 0)

    def test_chinese_code_page_936(self):
        self.run_locale("zh_CN.UTF-8")

    def test_western_code_page_1252(self):
        self.run_locale("en_US.UTF-8")

    def test_japanese_code_page_932(self):
        self.run_locale("ja_JP.UTF-8")


if __name__ == "__main__":
    unittest.main()
