"""Takes the README's screenshots of the builder's windows, in Chinese (zh_CN.UTF-8) and in
English (en_US.UTF-8): docs/main-window.png, docs/progress-dialog.png (a build running,
cancelled afterwards), docs/about-box.png, docs/cmdline-generator.png and
docs/cmdline-help.png, the English ones with "-en" before ".png".

    python3 tests/e2e/screenshots.py [OUTPUT_FOLDER] [LOCALE...]
"""

import os
import sys
import time

import harness
from aux_support import ABOUT, GENERATOR, HELP, installed_builder, open_window
from gui_support import MAIN, PROGRESS, Builder, Window, settle, write_file

SETUPS = {
    "zh_CN.UTF-8": ("", ("项目", "安装程序", "发布版本"), "数据", "资源包", ("输出", "安装程序.exe"),
                    "%ProgramFiles%\\示例程序\\"),
    "en_US.UTF-8": ("-en", ("projects", "installer", "release"), "data", "package", ("output", "setup-sfx.exe"),
                    "%ProgramFiles%\\Example\\"),
}


def shoot(w, window, path):
    time.sleep(0.5)
    w.screenshot(path, window.refresh().info["rect"])


def take(out_dir, locale):
    suffix, source, data, package, target, custom = SETUPS[locale]
    name = lambda base: os.path.join(out_dir, f"{base}{suffix}.png")
    with harness.Wine(locale=locale, display=True) as w:
        src = w.path(*source)
        letters = bytes(b"ab"[i % 2] for i in range(256))  # slow to compress at -l12
        for i in range(3):
            write_file(os.path.join(src, data, f"{package}-{i:02}.bin"), os.urandom(24 << 20).translate(letters))
        # The builder as installed, so that no path of the build tree shows.
        program = installed_builder(w)
        b = Builder.__new__(Builder)
        b.w = w
        b.proc = w.start(program, ["-t1", "-l12"])
        b.pid = b.proc.wait_winpid()
        b.main = Window(w, w.wait_window(cls=MAIN, pid=b.pid, timeout=60))
        b.main.set_text("esource", w.winpath(src))
        b.main.set_text("etarget", w.winpath(w.path(*target)))
        b.main.click("rbexecutefile")
        b.main.set_text("eexecutablefile", w.winpath(os.path.join(src, "setup.exe")))
        b.main.set_text("ecmdparameters", "/silent")
        b.main.click("rbuacadministrator")
        settle()
        b.main.click("rbdmonreboot")
        b.main.click("rbcustom")
        b.main.set_text("ecustomdir", custom)
        b.main.click("cboneinstance")
        b.main.click("rbopenfolder")
        settle()
        time.sleep(1)
        shoot(w, b.main, name("main-window"))

        for cls, link, base in ((ABOUT, "labout", "about-box"), (GENERATOR, "lcmdlinegen", "cmdline-generator"),
                                (HELP, "lcmdline", "cmdline-help")):
            win = open_window(b, cls, lambda: b.main.click(link))
            shoot(w, win, name(base))
            w.key(win.hwnd, "esc")
            w.wait_gone(cls=cls, pid=b.pid)

        b.main.click("bmake")
        progress = b.wait_busy_window(PROGRESS)
        time.sleep(4)
        w.screenshot(name("progress-dialog"), progress.info["rect"])
        progress.click("bcancel")
        b.answer_box(timeout=120)
        b.close()


def main(out_dir, locales):
    os.makedirs(out_dir, exist_ok=True)
    for locale in locales:
        take(out_dir, locale)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(harness.SOURCE_DIR, "docs")
    main(folder, sys.argv[2:] or list(SETUPS))
