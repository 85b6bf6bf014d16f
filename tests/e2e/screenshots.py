"""Takes the README's screenshots of the builder's windows under a Chinese locale:
docs/main-window.png and docs/progress-dialog.png (a build running, cancelled afterwards).

    python3 tests/e2e/screenshots.py [OUTPUT_FOLDER]
"""

import os
import sys
import time

import harness
from gui_support import Builder, PROGRESS, settle, write_file


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
        src = w.path("项目", "安装程序", "发布版本")
        for i in range(4):
            write_file(os.path.join(src, "数据", f"资源包-{i:02}.bin"), os.urandom(30 << 20))
        target = w.path("输出", "安装程序.exe")
        b = Builder(w, args=["-t1"])
        b.main.set_text("esource", w.winpath(src))
        b.main.set_text("etarget", w.winpath(target))
        b.main.click("rbexecutefile")
        b.main.set_text("eexecutablefile", w.winpath(os.path.join(src, "setup.exe")))
        b.main.set_text("ecmdparameters", "/silent")
        b.main.click("rbuacadministrator")
        settle()
        b.main.click("rbdmonreboot")
        b.main.click("rbcustom")
        b.main.set_text("ecustomdir", "%ProgramFiles%\\示例程序\\")
        b.main.click("cboneinstance")
        b.main.click("rbopenfolder")
        settle()
        time.sleep(1)
        main_rect = b.main.refresh().info["rect"]
        w.screenshot(os.path.join(out_dir, "main-window.png"), main_rect)

        b.main.click("bmake")
        progress = b.wait_busy_window(PROGRESS)
        time.sleep(4)
        w.screenshot(os.path.join(out_dir, "progress-dialog.png"), progress.info["rect"])
        progress.click("bcancel")
        b.answer_box(timeout=120)
        b.close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(harness.SOURCE_DIR, "docs"))
