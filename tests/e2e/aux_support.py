"""Helpers for the tests of the builder's auxiliary windows (About box, command-line help,
command-line generator, environment variable browser), opened from the real main window."""

import os
import re
import shutil
import time

import harness
from gui_support import Window

ZH = "zh_CN.UTF-8"
ABOUT, HELP, GENERATOR, ENVVARS = "tfabout", "Tfcmdline", "Tfcmdlinegen", "Tfenvvars"


def project_version():
    """The project's version as CMakeLists.txt gives it (the builder's file version)."""
    text = (harness.SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(stowkit VERSION ([0-9.]+)", text).group(1)


def client_rect(info, child):
    """A child's [x, y, width, height] in the client coordinates of its window."""
    left, top = info["client"][:2]
    r = child["rect"]
    return [r[0] - left, r[1] - top, r[2] - r[0], r[3] - r[1]]


def client_size(info):
    c = info["client"]
    return [c[2] - c[0], c[3] - c[1]]


def centred_on(test, info, owner_info):
    """The window stands centred on its owner (to a pixel or two of rounding)."""
    for axis in (0, 1):
        test.assertAlmostEqual(sum(info["rect"][axis::2]) / 2, sum(owner_info["rect"][axis::2]) / 2,
                               delta=2)


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


def open_window(builder, cls, how):
    """Opens an auxiliary window with `how()` and returns it once it is on screen."""
    how()
    window = builder.wait_window(cls, timeout=30)
    time.sleep(0.3)  # let it paint and settle its focus
    return window.refresh()


def closed(builder, cls, timeout=30):
    builder.w.wait_gone(cls=cls, pid=builder.pid, timeout=timeout)
    return True


def screenshot(wine, window, name):
    """Keeps a picture of `window` as docs/<name> when STOWKIT_SCREENSHOT_DIR names a folder."""
    folder = os.environ.get("STOWKIT_SCREENSHOT_DIR")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    time.sleep(0.5)
    return wine.screenshot(os.path.join(folder, name), window.refresh().info["rect"])


def install_recorder(wine, schemes=("http", "https", "mailto")):
    """Points the shell's handlers of `schemes` at testprog.exe, which appends each command
    line it gets to the file named by TESTPROG_LOG. Returns (program path, log path)."""
    program = wine.path("testprog.exe")
    shutil.copy(harness.windows_exe("tools/testprog.exe"), program)
    for scheme in schemes:
        wine.reg_add(rf"HKCR\{scheme}\shell\open\command", None,
                     f'"{wine.winpath(program)}" "%1"')
    return program, os.path.join(wine.workdir, "opened.jsonl")


def without_version_information(image):
    """A copy of a PE image whose version information the system no longer finds: the
    root resource entry of type 16 (RT_VERSION) is renumbered 17, which keeps the entries
    sorted."""
    data = bytearray(image)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    optional = pe + 24
    magic = int.from_bytes(data[optional:optional + 2], "little")
    directories = optional + (96 if magic == 0x10B else 112)
    rva = int.from_bytes(data[directories + 16:directories + 20], "little")  # resources
    sections = optional + int.from_bytes(data[pe + 20:pe + 22], "little")
    for i in range(int.from_bytes(data[pe + 6:pe + 8], "little")):
        s = sections + 40 * i
        vaddr = int.from_bytes(data[s + 12:s + 16], "little")
        vsize = max(int.from_bytes(data[s + 8:s + 12], "little"),
                    int.from_bytes(data[s + 16:s + 20], "little"))
        if vaddr <= rva < vaddr + vsize:
            root = rva - vaddr + int.from_bytes(data[s + 20:s + 24], "little")
            break
    else:
        raise harness.HarnessError("no section holds the resources")
    named = int.from_bytes(data[root + 12:root + 14], "little")
    ids = int.from_bytes(data[root + 14:root + 16], "little")
    entries = [root + 16 + 8 * k for k in range(named, named + ids)]
    types = [int.from_bytes(data[e:e + 4], "little") for e in entries]
    if 16 not in types or 17 in types:
        raise harness.HarnessError(f"resource types {types}: cannot renumber the version")
    e = entries[types.index(16)]
    data[e:e + 4] = (17).to_bytes(4, "little")
    return bytes(data)


def start_builder(wine, program, env=None):
    """A Builder (gui_support) for a copy of the builder at the unix path `program`."""
    from gui_support import MAIN, Builder
    b = Builder.__new__(Builder)
    b.w = wine
    b.proc = wine.start(program, env=env)
    b.pid = b.proc.wait_winpid()
    b.main = Window(wine, wine.wait_window(cls=MAIN, pid=b.pid, timeout=60))
    return b


def installed_builder(wine):
    """The builder copied to C:\\Program Files\\Stowkit\\stowkit.exe; its unix path."""
    program = wine.path("Program Files", "Stowkit", "stowkit.exe")
    os.makedirs(os.path.dirname(program), exist_ok=True)
    shutil.copy(harness.windows_exe("stowkit.exe"), program)
    return program


def check_stretching(test, window, stretched, moved):
    """Grows `window` by 100 x 60 pixels: the controls in `stretched` grow with it, those in
    `moved` keep their distances to the right and bottom edges."""
    w = window.w
    before = window.refresh().info
    controls = window.controls
    rect = before["rect"]
    w.resize(window.hwnd, rect[2] - rect[0] + 100, rect[3] - rect[1] + 60)
    harness.wait_until(lambda: client_size(window.refresh().info) == [client_size(before)[0] + 100,
                                                                      client_size(before)[1] + 60],
                       timeout=10, what="the window grown")
    after = window.controls
    for name in stretched:
        old, new = client_rect(before, controls[name]), client_rect(window.info, after[name])
        test.assertEqual(new, old[:2] + [old[2] + 100, old[3] + 60], name)
    for name, sides in moved.items():
        old, new = client_rect(before, controls[name]), client_rect(window.info, after[name])
        dx = 100 if "r" in sides else 0
        test.assertEqual(new, [old[0] + dx, old[1] + 60, old[2], old[3]], name)
