"""Helpers shared by the SFX head's end-to-end tests (test_head*.py)."""

import os
import pathlib
import stat
import time

import harness
import payload

# Wine 8's English system texts of the codes the head reports, as the box shows them
# (the trailing full stop and line break removed).
SYSTEM_TEXT = {
    8: "Not enough memory",
    13: "Invalid data",
    23: "CRC error",
    38: "End of file",
    80: "File exists",
    87: "Invalid parameter",
    112: "Disk full",
    160: "Bad arguments to DosExecPgm",
    1152: "Single-instance application",
    1920: "The file cannot be accessed",
}

BOX_CLASS = "#32770"
BOX_TEXT_ID = 65535
IDOK, IDYES, IDNO = 1, 6, 7
WS_POPUP, WS_VISIBLE, WS_CAPTION = 0x80000000, 0x10000000, 0x00C00000
WS_EX_TOOLWINDOW = 0x80
PROGRESS_CLASS = "stowkitwindowclass"


def head_image():
    return pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes()


def make_sfx(w, name, settings, entries, **kw):
    """Writes an SFX file into C:\\ of the prefix; returns its unix path."""
    path = os.path.join(w.drive_c, name)
    payload.write_sfx(path, head_image(), settings, entries, **kw)
    return path


def report(path_text, code):
    """The error box text for a path and a code: path, blank line, system text."""
    return f"{path_text}\r\n\r\n{SYSTEM_TEXT[code]}"


def box_text(box):
    for c in box["children"]:
        if c["id"] == BOX_TEXT_ID and c["class"] == "Static":
            return c["text"]
    raise AssertionError(f"message box without text: {box}")


def buttons(box):
    return {c["id"]: c for c in box["children"] if c["class"] == "Button"}


def wait_box(w, proc, timeout=30):
    """The next message box of the program started as `proc`."""
    pid = proc.wait_winpid()
    return w.wait_window(cls=BOX_CLASS, pid=pid, timeout=timeout)


def wait_closed(w, box, timeout=20):
    """Waits until this very box is gone (the next one may already be there)."""
    harness.wait_until(lambda: all(x["hwnd"] != box["hwnd"] for x in w.windows(pid=box["pid"])),
                       timeout=timeout, what="the box closed")


def answer(w, box, button_id):
    w.click(box["hwnd"], button_id)
    wait_closed(w, box)


def run_expect_box(test, w, sfx, code, text, args=(), cwd=None, timeout=60):
    """Runs an SFX file that must end with one error box; checks the box and the code."""
    p = w.start(sfx, args, cwd=cwd)
    box = wait_box(w, p)
    test.assertEqual(box_text(box), text)
    test.assertEqual(sorted(buttons(box)), [IDOK], "the error box has only OK")
    answer(w, box, IDOK)
    r = p.wait(timeout)
    test.assertEqual(r.code, code)
    return r


def tree(root):
    """{relative posix path: bytes or None for a folder} of everything below root."""
    out = {}
    root = pathlib.Path(root)
    if not root.exists():
        return out
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        out[rel] = None if p.is_dir() else p.read_bytes()
    return out


def is_readonly(path):
    return not (os.stat(path).st_mode & stat.S_IWUSR)


def wait_for(predicate, timeout=30, what="condition"):
    return harness.wait_until(predicate, timeout=timeout, what=what)


def settle():
    time.sleep(0.3)
