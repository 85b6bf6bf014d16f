"""Runs the Windows programs under Wine for the end-to-end tests.

Every test gets its own copy of a booted template prefix, its own wineserver and, when it
needs windows, its own Xvfb display, so tests can run in parallel under ``ctest -j``:

    import harness
    with harness.Wine(locale="en_US.UTF-8", display=False, tz=None) as w:
        r = w.run(harness.windows_exe("sfxhead.exe"), args=["x"])
        r.code, r.stdout, r.stderr

The template is made once (per locale and Wine version) under a file lock in
STOWKIT_LINUX_DIR and copied for each test. Programs are started through the tools'
launch.exe, which reports the full 32-bit exit code; tools/robot.exe reads and drives the
windows of the programs under test.

Beyond the basics:
- ``w.run(exe, args, cmdline=...)`` gives the child an exact raw command line (program
  included); without it the arguments are quoted as the C runtime splits them again.
  A crash ("wine: Unhandled") raises WineCrash unless ``allow_crash=True``; a time-out
  raises HarnessError naming the visible windows.
- ``w.start(...)`` returns a Process: ``wait(timeout)``, ``winpid``, ``wait_winpid()``,
  ``running()``, ``kill()``.
- windows: ``windows(cls, title, pid, all=False)``, ``wait_window``, ``wait_gone``,
  ``click(hwnd, id, cls=None)``, ``close``, ``sysclose``, ``key(hwnd, "enter", "alt+f4")``,
  ``set_text(hwnd, id, text)``, ``browse_select(hwnd, win_path)`` (a "Browse for Folder"
  box; returns {"ok_enabled": ...}), ``screenshot(png, rect)``; ``clipboard()``,
  ``edit(hwnd)``, ``select(hwnd, start, end)``, ``listview(hwnd)``, ``foreground(hwnd)``,
  real input with ``pointer(hwnd, "click"|"dblclick", x, y)`` and ``sendkeys("shift+f1")``.
- registry: ``reg_query`` (text), ``reg_values`` (type and data), ``reg_multi`` (the items
  of a REG_MULTI_SZ, empty ones kept), ``reg_add``.
- paths: ``winpath``, ``unixpath``, ``path(*parts)`` inside C:\\, ``temp_dir`` (the user's
  Windows temporary folder), ``workdir`` (private scratch space outside the prefix).
- ``wait_idle()`` waits until every process of the prefix has ended; ``kill_all()``.
Set STOWKIT_KEEP_PREFIX=1 to keep a test's prefix and logs for a look afterwards.
"""

import atexit
import contextlib
import fcntl
import json
import os
import pathlib
import shutil
import signal
import subprocess
import unittest
import sys
import tempfile
import threading
import time

_HERE = pathlib.Path(__file__).resolve().parent


def _env_dir(name, fallback):
    """A folder named by the ctest environment; by hand, the source tree's default."""
    value = os.environ.get(name)
    return pathlib.Path(value).resolve() if value else fallback


def _require_dir(path, name):
    if not path.is_dir():
        raise HarnessError(f"{path} does not exist: build first, or set {name}")
    return path


SOURCE_DIR = _env_dir("STOWKIT_SOURCE_DIR", _HERE.parent.parent)
WINDOWS_DIR = _env_dir("STOWKIT_WINDOWS_DIR", SOURCE_DIR / "build" / "windows")
LINUX_DIR = _env_dir("STOWKIT_LINUX_DIR", SOURCE_DIR / "build" / "linux")

# The result codes of the SFX reader, Windows system error codes: the head ends with them,
# and --list, --verify and --extract end with them for a damaged file.
ERR_NOT_ENOUGH_MEMORY = 8  # also a compressed chunk above 10 MiB
ERR_INVALID_DATA = 13      # a damaged payload
ERR_CRC = 23               # a checksum that does not match
ERR_HANDLE_EOF = 38        # no payload, or cut short
ERR_DISK_FULL = 112
ERR_BAD_ARGUMENTS = 160    # a chunk that does not inflate
ERR_LINK_IN_THE_WAY = 1920  # a link below the extraction folder (ERROR_CANT_ACCESS_FILE)

# Bump when the template's contents change so that older templates are rebuilt.
TEMPLATE_VERSION = "4"

DLL_OVERRIDES = "winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"
DESKTOP_SIZE = "1024x768"
# The font of the builder's windows and the installed font that stands in for it.
WINDOW_FONT = "\u5fae\u8f6f\u96c5\u9ed1"
CJK_FONT = "WenQuanYi Micro Hei"


class HarnessError(Exception):
    """The harness could not do what a test asked (not a failure of the program tested)."""


class WineCrash(HarnessError):
    """A program under test crashed ("wine: Unhandled ...")."""


def windows_exe(name):
    """Absolute unix path of a program of the Windows build, e.g. "tools/robot.exe"."""
    path = WINDOWS_DIR / name
    if not path.is_file():
        raise HarnessError(f"{path} does not exist: build the Windows programs first")
    return str(path)


def linux_exe(name):
    path = LINUX_DIR / name
    if not path.is_file():
        raise HarnessError(f"{path} does not exist: build the native programs first")
    return str(path)


def _kill_group(proc):
    """Ends a process started with start_new_session=True, and its children."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        pass


class Result:
    """What one program run left behind."""

    def __init__(self, code, stdout_bytes, stderr_bytes, winpid=None, argv=None):
        self.code = code
        self.stdout_bytes = stdout_bytes
        self.stderr_bytes = stderr_bytes
        self.stdout = stdout_bytes.decode("utf-8", "replace")
        self.stderr = stderr_bytes.decode("utf-8", "replace")
        self.winpid = winpid
        self.argv = argv
        self.crashed = b"wine: Unhandled" in stderr_bytes

    def __repr__(self):
        return f"Result(code={self.code!r}, stdout={self.stdout[-400:]!r}, stderr={self.stderr[-800:]!r})"


# ---------------------------------------------------------------------------------------
# Template prefix


def _wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True,
                              timeout=60).stdout.strip()
    except (OSError, subprocess.TimeoutExpired) as e:
        raise HarnessError(f"wine is not usable: {e}")


def wait_for_locale(locale, timeout=120):
    """Waits until programs can load `locale`. While locale-gen rebuilds the archive no
    locale loads, and Wine started then reads Unix file names as ASCII (the high bit of
    every byte cleared): a test would see garbled names that no program made."""
    if locale in ("C", "POSIX", "C.UTF-8"):
        return
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": locale}
    deadline = time.monotonic() + timeout
    while True:
        r = subprocess.run(["locale"], env=env, capture_output=True, timeout=60)
        if r.returncode == 0 and not r.stderr.strip():
            return
        if time.monotonic() > deadline:
            raise HarnessError(f"the locale {locale} cannot be loaded: {r.stderr.decode().strip()}")
        time.sleep(0.5)


def _base_env(prefix, locale, display=None, tz=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("WINE", "LC_", "DISPLAY", "XAUTHORITY", "LAUNCH_"))}
    env.update({
        "WINEPREFIX": str(prefix),
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": DLL_OVERRIDES,
        "LANG": locale,
        "LC_ALL": locale,
    })
    if display:
        env["DISPLAY"] = display
    if tz:
        env["TZ"] = tz
    return env


_TEMPLATE_REG = rf"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="{DESKTOP_SIZE}"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"winedbg.exe"="d"
"winemenubuilder.exe"="d"
"mscoree"="d"
"mshtml"="d"
"""


def _run_checked(cmd, env, timeout, what):
    try:
        r = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise HarnessError(f"{what} timed out after {timeout} s")
    if r.returncode != 0:
        raise HarnessError(f"{what} failed ({r.returncode}): {r.stdout.decode(errors='replace')[-2000:]}")
    return r


def _private_user_folders(prefix):
    """wineboot links the user's Desktop, Documents, Music... to the machine's home folder.
    A test that extracts to the desktop, or a folder dialog that falls back to it, would
    then write into (and a clean-up remove from) the real home folder: every such link
    becomes a folder of the prefix's own."""
    for user in (prefix / "drive_c" / "users").iterdir():
        if user.is_symlink() or not user.is_dir():
            continue
        for entry in user.iterdir():
            if entry.is_symlink():
                entry.unlink()
                entry.mkdir()


def _build_template(path, locale):
    """Boots a fresh 32-bit prefix at `path` with fonts and test-friendly registry settings."""
    partial = path.with_name(path.name + f".partial-{os.getpid()}")
    shutil.rmtree(partial, ignore_errors=True)
    env = _base_env(partial, locale)
    try:
        _run_checked(["wineboot", "-i"], env, 240, "wineboot -i")
        _run_checked(["wineserver", "-w"], env, 240, "wineserver -w after wineboot")
        _private_user_folders(partial)
        fonts = partial / "drive_c" / "windows" / "Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        for font in pathlib.Path("/usr/share/wine/fonts").glob("*.ttf"):
            if font.name.startswith(("marlett", "tahoma")):
                shutil.copy2(font, fonts / font.name)
        reg = partial / "drive_c" / "stowkit-template.reg"
        reg.write_text(_TEMPLATE_REG.replace("\n", "\r\n"), encoding="ascii")
        _run_checked(["wine", "regedit", "/S", r"C:\stowkit-template.reg"], env, 120,
                     "regedit of the template settings")
        # The builder's window font, which Wine lacks, is drawn with the installed CJK font.
        _run_checked(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v",
                      WINDOW_FONT, "/d", CJK_FONT, "/f"], env, 120, "reg add of the font replacement")
        _run_checked(["wineserver", "-w"], env, 120, "wineserver -w after regedit")
        reg.unlink()
        os.rename(partial, path)
    except BaseException:
        subprocess.run(["wineserver", "-k"], env=env, timeout=30, capture_output=True)
        shutil.rmtree(partial, ignore_errors=True)
        raise


def template_prefix(locale="en_US.UTF-8"):
    """Path of the booted template prefix for `locale`, made on first use under a lock."""
    root = _require_dir(LINUX_DIR, "STOWKIT_LINUX_DIR") / "wine-template"
    root.mkdir(exist_ok=True)
    stamp_text = f"{TEMPLATE_VERSION} {_wine_version()} {locale}"
    safe = "".join(c if c.isalnum() or c in "._-" else "_" for c in locale)
    path = root / safe
    stamp = root / (safe + ".stamp")
    with open(root / (safe + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if path.is_dir() and stamp.is_file() and stamp.read_text() == stamp_text:
            return path
        shutil.rmtree(path, ignore_errors=True)
        with contextlib.suppress(FileNotFoundError):
            stamp.unlink()
        _build_template(path, locale)
        stamp.write_text(stamp_text)
        return path


# ---------------------------------------------------------------------------------------
# Xvfb


class Display:
    """A private Xvfb server; `name` is the DISPLAY value."""

    def __init__(self, size=DESKTOP_SIZE, timeout=30):
        read_fd, write_fd = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            os.set_blocking(read_fd, False)
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.close()
                    raise HarnessError("Xvfb did not start")
                try:
                    chunk = os.read(read_fd, 64)
                except BlockingIOError:
                    time.sleep(0.02)
                    continue
                if not chunk:
                    time.sleep(0.02)
                    continue
                number += chunk
        finally:
            os.close(read_fd)
        self.name = ":" + number.decode().strip()

    def close(self):
        _kill_group(self.proc)


# ---------------------------------------------------------------------------------------
# Processes


class Process:
    """A program started in the background with Wine.start()."""

    def __init__(self, wine, popen, out_path, err_path, result_path, argv):
        self._wine = wine
        self._popen = popen
        self._out = out_path
        self._err = err_path
        self._result = result_path
        self.argv = argv
        self._done = None

    def _result_lines(self):
        try:
            return self._result.read_text().split()
        except FileNotFoundError:
            return []

    @property
    def winpid(self):
        """The Windows pid of the program, once the launcher has started it (else None)."""
        words = self._result_lines()
        if len(words) >= 2 and words[0] == "pid":
            return int(words[1])
        return None

    def wait_winpid(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid = self.winpid
            if pid is not None:
                return pid
            self._raise_start_error()
            if self._popen.poll() is not None:
                break
            time.sleep(0.05)
        self._raise_start_error()
        raise HarnessError(f"{self.argv[0]} was not started within {timeout} s")

    def _raise_start_error(self):
        words = self._result_lines()
        if len(words) >= 2 and words[0] == "error":
            raise HarnessError(f"could not start {self.argv}: Windows error {words[1]}")

    def poll(self):
        return self._popen.poll()

    def running(self):
        return self._popen.poll() is None

    def wait(self, timeout=120, allow_crash=False):
        if self._done is None:
            try:
                self._popen.wait(timeout)
            except subprocess.TimeoutExpired:
                # What was on screen (and the program's hidden windows) tells why it hung.
                seen = self._wine.describe_windows()
                own = self._wine.describe_windows(pid=self.winpid, all=True) \
                    if self.winpid is not None else "(not started)"
                self.kill()
                out, err = self._read_output()
                raise HarnessError(
                    f"{self.argv} did not end within {timeout} s\nstdout: {out[-2000:]!r}\n"
                    f"stderr: {err[-2000:]!r}\nvisible windows: {seen}\n"
                    f"its windows, hidden ones included: {own}")
            out, err = self._read_output()
            self._raise_start_error()
            words = self._result_lines()
            code = None
            if "exit" in words:
                code = int(words[words.index("exit") + 1])
            else:
                raise HarnessError(f"{self.argv}: the launcher reported no exit code "
                                   f"(wine status {self._popen.returncode})\nstderr: {err[-2000:]!r}")
            self._done = Result(code, out, err, self.winpid, self.argv)
        if self._done.crashed and not allow_crash:
            raise WineCrash(f"{self.argv} crashed under Wine:\n{self._done.stderr[-3000:]}")
        return self._done

    def _read_output(self):
        return self._out.read_bytes(), self._err.read_bytes()

    def kill(self):
        """Ends the program (by its Windows pid when known) and the launcher behind it.

        Only this program's own wine process is signalled: the prefix's services and
        desktop, which the first program started, share its process group."""
        pid = self.winpid
        if pid is not None and self._popen.poll() is None:
            with contextlib.suppress(HarnessError):
                self._wine._exec(["taskkill", "/f", "/pid", str(pid)], timeout=30)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._popen.wait(5)
        if self._popen.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                self._popen.kill()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._popen.wait(5)


_live = set()  # Wine instances not yet cleaned up, for the exit hook below


def _clean_up_live():
    for wine in list(_live):
        with contextlib.suppress(Exception):
            wine.__exit__(None, None, None)


def _on_sigterm(signum, frame):
    # A time-out of ctest or of `timeout` ends the test as an interrupt would, so that the
    # exit hook still removes the prefixes, wineservers and displays.
    raise KeyboardInterrupt(f"signal {signum}")


atexit.register(_clean_up_live)


class Wine:
    """A private prefix (copied from the template), its wineserver and optionally an Xvfb."""

    def __init__(self, locale="en_US.UTF-8", display=False, tz=None, desktop=None, dpi=None):
        """`desktop` ("WIDTHxHEIGHT") makes the screen and the virtual desktop that large;
        `dpi` sets Wine's LogPixels, the screen's dots per inch."""
        self.locale = locale
        self.want_display = display
        self.tz = tz
        self.desktop = desktop
        self.dpi = dpi
        self.prefix = None
        self.display = None
        self._work = None
        self._serial = 0
        self._processes = []

    # -- lifetime ---------------------------------------------------------------------

    def __enter__(self):
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGTERM) == signal.SIG_DFL):
            signal.signal(signal.SIGTERM, _on_sigterm)
        _live.add(self)
        try:
            template = template_prefix(self.locale)
            root = LINUX_DIR / "wine-prefixes"
            root.mkdir(parents=True, exist_ok=True)
            _sweep_stale(root)
            self._work = pathlib.Path(tempfile.mkdtemp(prefix=f"{_test_name()}-", dir=root))
            (self._work / "owner").write_text(str(os.getpid()))
            prefix = self._work / "prefix"
            r = subprocess.run(["cp", "-a", str(template), str(prefix)],
                               capture_output=True, timeout=300)
            if r.returncode != 0:
                raise HarnessError(f"copying the template prefix failed: {r.stderr.decode()}")
            self.prefix = str(prefix)
            self.drive_c = str(prefix / "drive_c")
            if self.desktop or self.dpi:
                self._set_screen(prefix / "user.reg")
            self.logs = self._work / "logs"
            self.logs.mkdir()
            if self.want_display:
                self.display = Display(size=self.desktop or DESKTOP_SIZE)
                (self._work / "xvfb").write_text(str(self.display.proc.pid))
            self.env = _base_env(self.prefix, self.locale,
                                 self.display.name if self.display else None, self.tz)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        _live.discard(self)
        for p in self._processes:
            if p.running():
                with contextlib.suppress(Exception):
                    p._popen.kill()
        if self.prefix is not None and os.path.isdir(self.prefix):
            env = getattr(self, "env", None) or _base_env(self.prefix, self.locale)
            with contextlib.suppress(Exception):
                subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
            with contextlib.suppress(Exception):
                subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=30)
        if self.display is not None:
            self.display.close()
        if self._work is not None:
            if os.environ.get("STOWKIT_KEEP_PREFIX"):
                # Without an owner the sweep of later runs leaves it alone.
                with contextlib.suppress(OSError):
                    (self._work / "owner").unlink()
            else:
                shutil.rmtree(self._work, ignore_errors=True)
        return False

    # -- paths ------------------------------------------------------------------------

    def _set_screen(self, user_reg):
        """The desktop size and LogPixels written into the copied prefix before it runs."""
        text = user_reg.read_text(encoding="utf-8", errors="surrogateescape")
        if self.desktop:
            text = text.replace(f'"Default"="{DESKTOP_SIZE}"', f'"Default"="{self.desktop}"', 1)
        if self.dpi:
            head = "[Control Panel\\\\Desktop] "
            at = text.index(head)
            line_end = text.index("\n", text.index("\n", at) + 1)  # behind the #time line
            text = text[:line_end + 1] + f'"LogPixels"=dword:{self.dpi:08x}\n' + text[line_end + 1:]
        user_reg.write_text(text, encoding="utf-8", errors="surrogateescape")

    def winpath(self, unix_path):
        """The Windows path under which the programs in this prefix see `unix_path`."""
        p = os.path.abspath(str(unix_path))
        c = os.path.abspath(self.drive_c)
        if p == c or p.startswith(c + os.sep):
            rest = p[len(c):].lstrip(os.sep)
            return "C:\\" + rest.replace("/", "\\")
        return "Z:" + p.replace("/", "\\")

    def unixpath(self, win_path):
        """The unix path of a Windows path in this prefix (drive letters via dosdevices)."""
        w = str(win_path).replace("/", "\\")
        if w.startswith("\\\\?\\") or w.startswith("\\??\\"):
            w = w[4:]
        if len(w) < 2 or w[1] != ":":
            raise HarnessError(f"not an absolute Windows path: {win_path!r}")
        drive = os.path.join(self.prefix, "dosdevices", w[0].lower() + ":")
        base = os.path.realpath(drive)
        rest = w[2:].lstrip("\\").split("\\")
        return os.path.join(base, *[part for part in rest if part])

    @property
    def workdir(self):
        """A private unix scratch folder of this test, outside the prefix, removed at exit."""
        d = self._work / "work"
        d.mkdir(exist_ok=True)
        return str(d)

    def path(self, *parts):
        """A unix path inside C:\\, e.g. w.path("users", "root", "Temp")."""
        return os.path.join(self.drive_c, *parts)

    @property
    def temp_dir(self):
        """The unix path of the Windows temporary folder of this prefix's user."""
        users = pathlib.Path(self.drive_c) / "users"
        for user in sorted(users.iterdir()):
            if user.name == "Public":
                continue
            for t in (user / "Temp", user / "AppData" / "Local" / "Temp"):
                if t.is_dir():
                    return str(t)
        raise HarnessError("no temporary folder in the prefix")

    # -- running ----------------------------------------------------------------------

    def _next_files(self, tag):
        self._serial += 1
        base = self.logs / f"{self._serial:03d}-{tag}"
        return (base.with_suffix(".out"), base.with_suffix(".err"), base.with_suffix(".res"))

    def _program(self, exe):
        exe = str(exe)
        if exe.startswith("/"):
            return self.winpath(exe)
        return exe

    def start(self, exe, args=(), cwd=None, env=None, cmdline=None, detached=False):
        """Starts `exe` (a unix or Windows path) in the background through the launcher.

        The child's command line is `cmdline` when given (exact, program included), else the
        program and `args` quoted the way the C runtime splits them again. `detached`
        starts it as Explorer would: without standard handles and without a console."""
        program = self._program(exe)
        args = [str(a) for a in args]
        wait_for_locale(self.locale)
        if cmdline is None:
            cmdline = subprocess.list2cmdline([program] + args)
        out, err, res = self._next_files(pathlib.PureWindowsPath(program).name)
        run_env = dict(self.env)
        if env:
            run_env.update({k: str(v) for k, v in env.items()})
        run_env["LAUNCH_CMDLINE"] = cmdline
        run_env["LAUNCH_RESULT"] = self.winpath(res)
        if detached:
            run_env["LAUNCH_DETACHED"] = "1"
        if cwd is not None:
            cwd = str(cwd)
            run_env["LAUNCH_CWD"] = self.winpath(cwd) if cwd.startswith("/") else cwd
        with open(out, "wb") as fo, open(err, "wb") as fe:
            popen = subprocess.Popen(["wine", windows_exe("tools/launch.exe")], env=run_env,
                                     stdin=subprocess.DEVNULL, stdout=fo, stderr=fe,
                                     cwd=str(self._work), start_new_session=True)
        p = Process(self, popen, out, err, res, [program] + args)
        self._processes.append(p)
        return p

    def run(self, exe, args=(), cwd=None, timeout=120, env=None, cmdline=None,
            allow_crash=False):
        """Runs `exe` to its end; the Result has the full 32-bit exit code."""
        return self.start(exe, args, cwd=cwd, env=env, cmdline=cmdline).wait(
            timeout, allow_crash=allow_crash)

    def _exec(self, argv, timeout=60, env=None):
        """Runs a program directly with wine (no launcher); returns (wine status, out, err)."""
        out, err, _ = self._next_files(pathlib.PureWindowsPath(argv[0]).name)
        wait_for_locale(self.locale)
        run_env = dict(self.env)
        if env:
            run_env.update(env)
        with open(out, "wb") as fo, open(err, "wb") as fe:
            popen = subprocess.Popen(["wine"] + list(argv), env=run_env,
                                     stdin=subprocess.DEVNULL, stdout=fo, stderr=fe,
                                     cwd=str(self._work), start_new_session=True)
            try:
                popen.wait(timeout)
            except subprocess.TimeoutExpired:
                _kill_group(popen)
                raise HarnessError(f"wine {argv} did not end within {timeout} s")
        return popen.returncode, out.read_bytes(), err.read_bytes()

    def unix_pids(self, name):
        """The Linux process ids of this prefix's processes whose command line holds `name`
        (e.g. "stowkit.exe"): a signal sent to one reaches that Windows program (Wine turns
        SIGINT into a Ctrl+C event)."""
        pids = []
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                with open(f"/proc/{d}/cmdline", "rb") as f:
                    cmdline = f.read()
                with open(f"/proc/{d}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if name.encode() in cmdline and f"WINEPREFIX={self.prefix}".encode() in environ:
                pids.append(int(d))
        return pids

    def kill_all(self):
        """Ends every process in this prefix (its wineserver with them)."""
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=30)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=30)

    def wait_idle(self, timeout=60):
        """Waits until every process of this prefix has ended (wineserver -w)."""
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True,
                           timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"processes of the prefix still running after {timeout} s")

    # -- windows ----------------------------------------------------------------------

    def robot(self, command, *args, timeout=60):
        """Runs tools/robot.exe with `command` and `args`; one dict per JSON line it printed."""
        argv = [windows_exe("tools/robot.exe"), command] + [str(a) for a in args]
        status, out, err = self._exec(argv, timeout=timeout)
        if b"wine: Unhandled" in err:
            raise WineCrash(f"robot crashed: {err.decode(errors='replace')[-2000:]}")
        lines = []
        for line in out.decode("utf-8", "replace").splitlines():
            line = line.strip()
            if not line:
                continue
            try:
                lines.append(json.loads(line))
            except json.JSONDecodeError:
                raise HarnessError(f"robot printed something that is not JSON: {line!r}")
        return lines

    def _filters(self, cls, title, pid, title_contains=None):
        args = []
        if cls is not None:
            args += ["--class", cls]
        if title is not None:
            args += ["--title", title]
        if title_contains is not None:
            args += ["--title-contains", title_contains]
        if pid is not None:
            args += ["--pid", str(pid)]
        return args

    def windows(self, cls=None, title=None, pid=None, title_contains=None, all=False):
        """Top-level windows (visible ones unless all=True) with their children."""
        args = self._filters(cls, title, pid, title_contains) + (["--all"] if all else [])
        return self.robot("list", *args)

    def describe_windows(self, pid=None, all=False):
        """A short text of the visible windows (or those of `pid`), for failure messages."""
        try:
            return "; ".join(
                f"{w['class']!r} {w['title']!r} pid {w['pid']}"
                + ("" if w["visible"] else " hidden") + " children "
                + ", ".join(f"{c['class']}#{c['id']}={c['text']!r}" for c in w["children"])
                for w in self.windows(pid=pid, all=all)) or "none"
        except Exception as e:  # a failure message must not fail itself
            return f"(could not list windows: {e})"

    def wait_window(self, cls=None, title=None, pid=None, timeout=20, title_contains=None):
        """Waits for a visible top-level window that matches; returns its dict."""
        args = self._filters(cls, title, pid, title_contains)
        lines = self.robot("wait", *args, "--timeout", str(int(timeout * 1000)),
                           timeout=timeout + 60)
        if lines and "hwnd" in lines[0]:
            return lines[0]
        raise HarnessError(f"no window {args} within {timeout} s; visible: "
                           f"{self.describe_windows()}")

    def wait_gone(self, cls=None, title=None, pid=None, timeout=20, title_contains=None):
        """Waits until no visible top-level window matches."""
        args = self._filters(cls, title, pid, title_contains)
        lines = self.robot("wait", *args, "--gone", "--timeout", str(int(timeout * 1000)),
                           timeout=timeout + 60)
        if not (lines and lines[0].get("ok")):
            raise HarnessError(f"window {args} still there after {timeout} s; visible: "
                               f"{self.describe_windows()}")

    def _action(self, *args):
        lines = self.robot(*args)
        if not lines or not lines[-1].get("ok"):
            raise HarnessError(f"robot {args} failed: {lines}")
        return lines[-1]

    def click(self, hwnd, control_id, cls=None):
        """Posts BM_CLICK to the child `control_id` of `hwnd` (of class `cls` if given)."""
        args = ["click", hwnd, control_id] + (["--class", cls] if cls else [])
        return self._action(*args)

    def close(self, hwnd):
        """Posts WM_CLOSE to a window."""
        return self._action("close", hwnd)

    def sysclose(self, hwnd):
        """Posts WM_SYSCOMMAND SC_CLOSE to a window."""
        return self._action("sysclose", hwnd)

    def key(self, hwnd, *keys):
        """Posts key presses ("enter", "esc", "alt+f4", "tab", ...) to the window's focus."""
        return self._action("key", hwnd, *keys)

    def set_text(self, hwnd, control_id, text):
        return self._action("settext", hwnd, control_id, text)

    def browse_select(self, hwnd, win_path):
        """Selects a folder in a "Browse for Folder" box; returns {"ok_enabled": bool, ...}."""
        return self._action("browse", hwnd, win_path)

    def clipboard(self):
        """The clipboard's text (None when it holds none)."""
        r = self._action("clipboard")
        return r["text"] if r["found"] else None

    def edit(self, hwnd):
        """An edit control: {"count", "lines", "selection", "text", "readonly"}."""
        return self._action("edit", hwnd)

    def select(self, hwnd, start, end):
        """Selects characters start to end in an edit control (EM_SETSEL)."""
        return self._action("select", hwnd, start, end)

    def listview(self, hwnd):
        """A list view: {"columns": [{"text", "width"}], "rows": [{"cells", "rect",
        "selected", "focused"}], "header", "style", "lvstyle", "selected"}."""
        return self._action("listview", hwnd)

    def resize(self, hwnd, width, height):
        """Gives a window that outer size (SetWindowPos)."""
        return self._action("resize", hwnd, width, height)

    def lvshow(self, hwnd, index):
        """Scrolls a list view until its row `index` is seen."""
        return self._action("lvshow", hwnd, index)

    def foreground(self, hwnd):
        """Brings a window to the front; true when it is the foreground window then."""
        return self.robot("foreground", hwnd)[-1].get("ok", False)

    def pointer(self, hwnd, action, x, y):
        """Real mouse input at screen coordinates ("click" or "dblclick"), with the top-level
        window `hwnd` brought to the front first."""
        return self._action("pointer", hwnd, action, x, y)

    def sendkeys(self, *keys):
        """Real key presses to the foreground window ("f1", "shift+f1", "ctrl+alt+f1", ...)."""
        return self._action("sendkeys", *keys)

    def screenshot(self, png_path, rect=None):
        """Saves the screen (or the rectangle [left, top, right, bottom]) as a PNG file."""
        if self.display is None:
            raise HarnessError("screenshot needs Wine(display=True)")
        cmd = ["import", "-display", self.display.name, "-window", "root"]
        if rect is not None:
            left, top, right, bottom = rect
            cmd += ["-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage"]
        cmd.append(str(png_path))
        r = subprocess.run(cmd, capture_output=True, timeout=60)
        if r.returncode != 0:
            raise HarnessError(f"screenshot failed: {r.stderr.decode(errors='replace')}")
        return str(png_path)

    # -- registry ---------------------------------------------------------------------

    def reg_values(self, key, value):
        """(type, data) of a registry value, or None: data is a str for REG_SZ and
        REG_EXPAND_SZ, an int for REG_DWORD, a list of str for REG_MULTI_SZ, else bytes."""
        status, out, err = self._exec([windows_exe("tools/regread.exe"), key, value])
        lines = [json.loads(l) for l in out.decode("utf-8").splitlines() if l.strip()]
        if not lines:
            raise HarnessError(f"regread printed nothing: {err.decode(errors='replace')}")
        r = lines[0]
        if not r.get("found"):
            return None
        kind = r["type"]
        if kind == "hex":
            return kind, bytes.fromhex(r["data"])
        return kind, r["data"]

    def reg_query(self, key, value):
        """A registry value as text, or None when absent. REG_MULTI_SZ items are joined with
        "\\0" (NUL characters); REG_DWORD is given in decimal."""
        found = self.reg_values(key, value)
        if found is None:
            return None
        kind, data = found
        if kind == "multi_sz":
            return "\0".join(data)
        if kind == "dword":
            return str(data)
        if kind == "hex":
            return data.hex()
        return data

    def reg_multi(self, key, value):
        """The items of a REG_MULTI_SZ value (empty list when absent)."""
        found = self.reg_values(key, value)
        if found is None:
            return []
        kind, data = found
        if kind != "multi_sz":
            raise HarnessError(f"{key}\\{value} is {kind}, not REG_MULTI_SZ")
        return data

    def reg_add(self, key, value, data, kind="REG_SZ"):
        """Sets a registry value with Wine's reg.exe (value None sets the default value)."""
        argv = ["reg", "add", key]
        argv += ["/ve"] if value is None else ["/v", value]
        argv += ["/t", kind, "/d", str(data), "/f"]
        status, out, err = self._exec(argv)
        if status != 0:
            raise HarnessError(f"reg add {key} failed: {out!r} {err!r}")


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _sweep_stale(root):
    """Removes the prefixes of tests that were killed before they could clean up (a ctest
    time-out): their wineserver is told to end, their Xvfb is stopped."""
    for work in root.iterdir():
        try:
            owner = int((work / "owner").read_text())
        except (OSError, ValueError):
            continue  # being set up right now, or not ours
        if _pid_alive(owner):
            continue
        prefix = work / "prefix"
        if prefix.is_dir():
            with contextlib.suppress(Exception):
                subprocess.run(["wineserver", "-k"], env=_base_env(prefix, "C.UTF-8"),
                               capture_output=True, timeout=30)
        with contextlib.suppress(OSError, ValueError):
            xvfb = int((work / "xvfb").read_text())
            with open(f"/proc/{xvfb}/cmdline", "rb") as f:
                if f.read().startswith(b"Xvfb"):
                    os.kill(xvfb, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)


def _test_name():
    name = pathlib.Path(sys.argv[0]).stem if sys.argv and sys.argv[0] else "test"
    return "".join(c if c.isalnum() or c in "._-" else "_" for c in name)[:40] or "test"


def wait_until(predicate, timeout=30, interval=0.1, what="condition"):
    """Polls `predicate` until it is true; raises HarnessError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"{what} not reached within {timeout} s")
        time.sleep(interval)


class PrefixTestCase(unittest.TestCase):
    """Tests that share one private prefix (with its own display) for the whole class:
    `cls.wine`, also reachable as `cls.w`. Set `wine_options` for other Wine() arguments."""

    wine_options = {"display": True}

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(**cls.wine_options).__enter__()
        cls.w = cls.wine

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)
