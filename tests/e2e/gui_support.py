"""Driving the builder's main window and progress dialog under Wine through the robot."""

import os
import time

import harness

SETTINGS_KEY = r"HKCU\Software\Larchwood\Stowkit"
MAIN = "Tfstowkit"
PROGRESS = "Tfprogress"
BOX = "#32770"

# The design defaults: checked buttons, and the controls enabled at first.
DEFAULT_CHECKED = {"rbopenfolder", "cbopenfolder", "rbwdextraction", "rbdmimmediately", "rbtemp",
                   "rbuacnone", "rbomprompt"}
CHECKABLE = DEFAULT_CHECKED | {
    "rbexecutefile", "rbwdsource", "rbwdcurrent", "rbdmonreboot", "rbdmdonotdelete", "rbdesktop",
    "rbdocuments", "rbcurrent", "rbselect", "rbcustom", "cboneinstance", "cbsilent", "cbselfdelete",
    "rbuachighest", "rbuacadministrator", "rbomoverwrite", "rbomskip", "cbsolid"}
RUN_CONTROLS = {"lexecutablefile", "eexecutablefile", "bexecutablefile", "lcmdparameters",
                "ecmdparameters", "lworkingdir", "rbwdextraction", "rbwdsource", "rbwdcurrent",
                "ldeletemode", "rbdmimmediately", "rbdmdonotdelete", "luacautoelevation",
                "rbuacnone", "rbuachighest", "rbuacadministrator"}
EDITS = ["esource", "etarget", "eexecutablefile", "ecmdparameters", "ecustomdir"]
SETTING_NAMES = ["Source", "Target", "ExtractionMode", "ExecutableFile", "CmdParameters",
                 "ExtractionFolder", "CustomFolder", "OpenFolder", "WorkingDirectory", "DeleteMode",
                 "OneInstance", "SilentMode", "SelfDeleteMode", "UACAutoElevation", "OverwriteMode",
                 "SolidCompression"]


class Window:
    """One top-level window of the builder: its controls by name, and actions on them."""

    def __init__(self, wine, info):
        self.w = wine
        self.info = info
        self.hwnd = info["hwnd"]

    def refresh(self):
        found = [x for x in self.w.windows(all=True) if x["hwnd"] == self.hwnd]
        if not found:
            raise harness.HarnessError(f"window {self.hwnd} is gone")
        self.info = found[0]
        return self

    @property
    def controls(self):
        return {c["name"]: c for c in self.refresh().info["children"] if c["name"]}

    def click(self, name):
        return self.w._action("clickname", self.hwnd, name)

    def set_text(self, name, text):
        return self.w._action("settextname", self.hwnd, name, text)

    def mouse(self, name):
        return self.w._action("mouse", self.hwnd, name)

    def type(self, *keys):
        return self.w._action("type", self.hwnd, *keys)

    def post_keys(self, *keys):
        return self.w.key(self.hwnd, *keys)

    def drop(self, *paths):
        return self.w._action("drop", self.hwnd, *paths)


class Builder:
    """stowkit.exe started with a window; the main window found."""

    def __init__(self, wine, args=(), env=None, cwd=None):
        self.w = wine
        self.proc = wine.start(harness.windows_exe("stowkit.exe"), args, env=env, cwd=cwd)
        pid = self.proc.wait_winpid()
        self.main = Window(wine, wine.wait_window(cls=MAIN, pid=pid, timeout=60))
        self.pid = pid

    def wait_window(self, cls, timeout=60, title=None):
        return Window(self.w, self.w.wait_window(cls=cls, pid=self.pid, timeout=timeout, title=title))

    def wait_busy_window(self, cls, timeout=60):
        """The handle of a window that may be busy (a build runs in it): found by class
        only, without reading its texts, which it answers only between chunks."""
        lines = self.w.robot("wait", "--class", cls, "--pid", self.pid, "--brief",
                             "--timeout", str(int(timeout * 1000)), timeout=timeout + 60)
        if not lines or "hwnd" not in lines[0]:
            raise harness.HarnessError(f"no {cls} window within {timeout} s")
        return Window(self.w, lines[0])

    def answer_box(self, button=1, timeout=60):
        """Waits for a message box, presses `button`; returns (title, text)."""
        box = self.wait_window(BOX, timeout=timeout)
        texts = [c["text"] for c in box.info["children"] if c["id"] == 65535]
        self.w.click(box.hwnd, button, cls="Button")
        self.w.wait_gone(cls=BOX, pid=self.pid, timeout=30)
        return box.info["title"], texts[0] if texts else ""

    def boxes(self):
        return self.w.windows(cls=BOX, pid=self.pid)

    def close(self):
        self.w.close(self.main.hwnd)
        return self.proc.wait(60)


def reg_query_values(wine, key=SETTINGS_KEY):
    """The values of `key` as Wine's own reg.exe lists them: {name: (type, data)}, or None
    when the key does not exist."""
    status, out, err = wine._exec(["reg", "query", key])
    if status != 0:
        return None
    values = {}
    for line in out.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def wait_for(predicate, timeout=30, what="condition"):
    return harness.wait_until(predicate, timeout=timeout, interval=0.1, what=what)


def settle():
    # Posted clicks are handled by the builder's message loop; give it a moment before the
    # robot reads the states back.
    time.sleep(0.3)
