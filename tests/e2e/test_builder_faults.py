"""Trees and options for which a build either writes an SFX file that extracts exactly the
source tree or stops before the target exists, naming the file or the field: the Windows
builder under Wine (its message boxes read and answered) and the native builder."""

import calendar
import contextlib
import os
import pathlib
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import harness
import payload

STOWKIT = harness.windows_exe("stowkit.exe")


def native(*args, timeout=120):
    """The native builder in a Chinese locale, so that its messages are the texts below."""
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          env=dict(os.environ, TZ="UTC", LC_ALL="zh_CN.UTF-8"))


def run_boxes(w, args, timeout=180):
    """Runs the windowless Windows builder as from Explorer (no console to write to),
    answering every message box with its first button; returns the exit code and the (caption, text) of each box, in order."""
    p = w.start(STOWKIT, ["-h", *map(str, args)], detached=True)
    pid = p.wait_winpid()
    seen, boxes = set(), []
    deadline = time.monotonic() + timeout
    while p.running() and time.monotonic() < deadline:
        found = False
        for win in w.windows(cls="#32770", pid=pid):
            if win["hwnd"] in seen:
                continue
            seen.add(win["hwnd"])
            found = True
            text = next((c["text"] for c in win["children"] if c["id"] == 65535), "")
            boxes.append((win["title"], text))
            buttons = sorted(c["id"] for c in win["children"] if c["class"].lower() == "button")
            w.click(win["hwnd"], buttons[0])
        if not found:
            time.sleep(0.1)
    return p.wait(60).code, boxes


def message(pattern, *values):
    """A builder message with its %s and %d places filled, as the box shows it."""
    out, i = "", 0
    parts = pattern.replace("%d", "%s").split("%s")
    for k, part in enumerate(parts):
        out += part
        if k < len(parts) - 1:
            out += values[i]
            i += 1
    return out


# The builder's texts, as u_messages.h has them.
NOT_IN_CODE_PAGE = "文件名无法用代码页 %d 表示\r\n\r\n%s"
DIFFER_IN_CASE = "两个名称仅大小写不同, 在 Windows 上会冲突\r\n\r\n%s\r\n%s"
IS_DEVICE = "文件名是 Windows 的设备名, 无法解压为文件\r\n\r\n%s"
NO_DATA = "源文件夹中没有任何数据 (只有文件夹和空文件), 这样的自解压文件无法运行\r\n\r\n%s"
TARGET_NOT_A_FILE = "目标不是文件名\r\n\r\n%s"
TARGET_IS_EXECUTABLE = "目标文件就是要运行的可执行文件, 会被自解压文件覆盖\r\n\r\n%s"
SPECIAL_SKIPPED = "以下文件不是普通文件 (管道、设备或套接字), 没有存入自解压文件\r\n\r\n%s"
CUSTOM_FOLDER_TOO_LONG = ("自定义解压文件夹太长 (%d 字节, 上限 260 字节, 含结尾的反斜杠), "
                          "截断后会解压到别的文件夹\r\n\r\n%s")
CUSTOM_FOLDER_EMPTY = "自定义解压文件夹 (CustomFolder) 为空, 自解压文件会解压到当前驱动器的根目录"
THREADS_INVALID = "开关 %s 无效: 线程数必须是 1 到 1024 之间的整数"
FOLDER_UNLISTABLE = "无法列出文件夹的内容\r\n\r\n%s"
FOLDER_LOOP = "文件夹链接指向它自己所在的上级文件夹, 会无限循环\r\n\r\n%s"
ICON_NOT_A_FILE = "图标来源不是文件, 图标和版本信息未复制\r\n\r\n%s"


def one_line(text):
    """A message as the native builder prints it in Chinese: one line, a blank line before a
    path becoming ": "."""
    return text.replace("\r\n\r\n", ": ").replace("\r\n", " ")


def make(root, files):
    """Creates `files` (relative path: bytes; a path ending in "/" is a folder) under root."""
    for rel, data in files.items():
        p = root / rel
        if rel.endswith("/"):
            p.mkdir(parents=True, exist_ok=True)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)


# Files of the kernel's sysfs that list as 4096-byte regular files: one gives fewer bytes
# than listed (a file that shrank after the scan), one cannot be opened for reading even by
# root (an unreadable file).
SHRINKING = "/sys/kernel/mm/transparent_hugepage/enabled"
UNREADABLE = "/sys/bus/pci/rescan"


@contextlib.contextmanager
def small_file_system(folder, size="1m"):
    """A tmpfs of `size` mounted at `folder` (made and removed here)."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                       capture_output=True)
    if r.returncode != 0:
        raise unittest.SkipTest(f"cannot mount a small file system: {r.stderr.decode()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True)
        with contextlib.suppress(OSError):
            folder.rmdir()


def read_only(folder):
    r = subprocess.run(["mount", "-o", "remount,ro", str(folder)], capture_output=True)
    if r.returncode != 0:
        raise unittest.SkipTest(f"cannot remount read-only: {r.stderr.decode()}")


def incompressible(n):
    return os.urandom(n)


def compressible(n, seed=7):
    """n bytes of text that still takes the compressor some time."""
    import random
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghij klmnop\n") for _ in range(rng.randint(2, 9)))
             for _ in range(4000)]
    out, size = [], 0
    while size < n:
        w = words[rng.randrange(len(words))]
        out.append(w)
        size += len(w)
    return b"".join(out)[:n]


class FailingBuild:
    """One build that cannot finish, set up in a folder `root`: the source, the folder of
    the target and an earlier SFX file there (or none). After the build the earlier file
    must be byte for byte as before (or absent) and nothing else left in that folder."""

    EARLIER = b"MZ an earlier, good SFX file " * 4000

    def __init__(self, root, earlier=True):
        self.root = pathlib.Path(root)
        self.src = self.root / "src"
        self.out_dir = self.root / "out"
        self.target = self.out_dir / "sfx.exe"
        self.earlier = earlier
        self.src.mkdir(parents=True, exist_ok=True)
        (self.src / "a.txt").write_bytes(b"a" * 1000)

    def place_earlier(self):
        self.out_dir.mkdir(parents=True, exist_ok=True)
        if self.earlier:
            self.target.write_bytes(self.EARLIER)
        self.before = sorted(os.listdir(self.out_dir))

    def check(self, test):
        test.assertEqual(sorted(os.listdir(self.out_dir)), self.before,
                         "a temporary file was left, or the target went")
        if self.target.is_symlink():
            return  # the link and what it leads to: check_link_kept
        if self.earlier:
            test.assertEqual(self.target.read_bytes(), self.EARLIER, "the earlier file changed")
        else:
            test.assertFalse(os.path.lexists(self.target))


def set_up_failure(case, b, stack):
    """Arranges the failure `case` for the build b (before its earlier target is placed);
    returns the path the message must name."""
    if case == "disk full":
        stack.enter_context(small_file_system(b.out_dir, "1m"))
        (b.src / "big.bin").write_bytes(incompressible(3 << 20))
        return b.target
    if case == "file shrinks":
        if not os.path.isfile(SHRINKING):
            raise unittest.SkipTest(f"no {SHRINKING}")
        (b.src / "shrinks.txt").symlink_to(SHRINKING)
        return b.src / "shrinks.txt"
    if case == "unreadable file":
        if not os.path.exists(UNREADABLE):
            raise unittest.SkipTest(f"no {UNREADABLE}")
        (b.src / "locked.bin").symlink_to(UNREADABLE)
        return b.src / "locked.bin"
    if case == "folder takes no new file":
        stack.enter_context(small_file_system(b.out_dir, "1m"))
        return b.out_dir
    if case in ("symbolic link", "link to a folder"):
        return b.target
    raise AssertionError(case)


def after_earlier(case, b):
    """What must happen once the earlier target is in place."""
    if case == "folder takes no new file":
        read_only(b.out_dir)
    if case in ("symbolic link", "link to a folder"):
        real = b.root / "real.bin"
        real.write_bytes(b"the user's own file")
        (b.root / "folder").mkdir()
        if b.target.exists():
            b.target.unlink()
        b.target.symlink_to(real if case == "symbolic link" else b.root / "folder")
        b.before = sorted(os.listdir(b.out_dir))


FAILURES = [
    # case, exit code, with an earlier target
    ("disk full", 1, True),
    ("disk full", 1, False),
    ("file shrinks", 1, True),
    ("unreadable file", 1, True),
    ("unreadable file", 1, False),
    ("folder takes no new file", 2, True),
    ("symbolic link", 2, True),
    ("link to a folder", 2, True),
]
# What each message says before the file it names (and, but for the last two, the
# system's own description of the error after it).
SAYS = {
    "disk full": "磁盘已满, 无法写入目标文件\r\n\r\n",
    "file shrinks": "源文件比扫描时短, 在创建自解压文件期间被改动了 (读取超出文件末尾)\r\n\r\n",
    "unreadable file": "无法打开源文件\r\n\r\n",
    "folder takes no new file": "无法在目标文件夹中创建临时文件, 自解压文件无法写入\r\n\r\n",
    "symbolic link": "目标是符号链接 (或重解析点), 自解压文件不会写到链接所指向的文件中\r\n\r\n",
    "link to a folder": "目标是符号链接 (或重解析点), 自解压文件不会写到链接所指向的文件中\r\n\r\n",
}
WITH_REASON = {"disk full", "unreadable file", "folder takes no new file"}


def check_message(test, case, text, named, one_line_form=False):
    """The message of a failure: its words, the file named, the system's reason (on the
    native builder's terminal in its one-line form)."""
    shape = one_line if one_line_form else (lambda t: t)
    prefix = shape(SAYS[case] + named)
    test.assertTrue(text.startswith(prefix), (text, prefix))
    rest = text[len(prefix):]
    if case in WITH_REASON:
        test.assertTrue(rest.startswith(shape("\r\n\r\n")) and rest.strip(": "), text)
    else:
        test.assertEqual(rest, "")


# Wine shows a link to a file as the file itself (no reparse-point attribute, no reparse
# data), so the Windows builder cannot refuse it there: it replaces the link by the SFX
# file without writing through it (checked below). A link to a folder is a reparse point
# under Wine too.
WINDOWS_FAILURES = [f for f in FAILURES if f[0] != "symbolic link"]


def check_link_kept(test, case, b):
    if case in ("symbolic link", "link to a folder"):
        test.assertTrue(b.target.is_symlink())
        test.assertEqual((b.root / "real.bin").read_bytes(), b"the user's own file")
        test.assertEqual(os.listdir(b.root / "folder"), [])


class FailingBuilds(unittest.TestCase):
    """Builds that cannot finish leave an earlier SFX file as it was, or no file, and no
    temporary file beside the target: both builders, each failure."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting small file systems needs root")

    def test_native_builder(self):
        for case, code, earlier in FAILURES:
            with self.subTest(case=case, earlier=earlier), \
                    tempfile.TemporaryDirectory() as root, contextlib.ExitStack() as stack:
                b = FailingBuild(root, earlier)
                named = set_up_failure(case, b, stack)
                b.place_earlier()
                after_earlier(case, b)
                r = native("-o", "-c", b.src, b.target)
                err = r.stderr.decode()
                b.check(self)
                check_link_kept(self, case, b)
                self.assertEqual(r.returncode, code, err)
                self.assertTrue(err.startswith("stowkit: 错误: "), err)
                check_message(self, case, err[len("stowkit: 错误: "):].rstrip("\n"),
                              str(named) + ("/" if case == "folder takes no new file" else ""),
                              one_line_form=True)

    def test_windows_builder(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            for n, (case, code, earlier) in enumerate(WINDOWS_FAILURES):
                with self.subTest(case=case, earlier=earlier), contextlib.ExitStack() as stack:
                    b = FailingBuild(pathlib.Path(w.drive_c) / f"case{n}", earlier)
                    named = set_up_failure(case, b, stack)
                    b.place_earlier()
                    after_earlier(case, b)
                    got, boxes = run_boxes(w, ["-o", "-c", w.winpath(b.src), w.winpath(b.target)])
                    b.check(self)
                    check_link_kept(self, case, b)
                    self.assertEqual(got, code, boxes)
                    self.assertEqual(len(boxes), 1, boxes)
                    self.assertEqual(boxes[0][0], "错误")
                    check_message(self, case, boxes[0][1], w.winpath(named) + (
                        "\\" if case == "folder takes no new file" else ""))
            # A link to a file, which Wine does not show as one: never written through.
            b = FailingBuild(pathlib.Path(w.drive_c) / "filelink")
            b.place_earlier()
            after_earlier("symbolic link", b)
            got, boxes = run_boxes(w, ["-o", "-c", w.winpath(b.src), w.winpath(b.target)])
            self.assertEqual((got, boxes), (0, []))
            self.assertEqual((b.root / "real.bin").read_bytes(), b"the user's own file")
            self.assertEqual(sorted(os.listdir(b.out_dir)), b.before)
            payload.parse_sfx(b.target.read_bytes())

    def test_windows_builder_with_a_folder_it_can_list_but_not_enter(self):
        with wine_as_nobody() as (drive_c, run):
            def win(path):
                return "C:\\" + str(path.relative_to(drive_c)).replace("/", "\\")
            for earlier in (True, False):
                with self.subTest(earlier=earlier):
                    b = FailingBuild(drive_c / f"closed{int(earlier)}", earlier)
                    make(b.src, {"closed/inside.txt": b"lost"})
                    b.place_earlier()
                    subprocess.run(["chown", "-R", "65534:65534", str(b.root)], check=True)
                    os.chmod(b.src / "closed", 0o644)
                    code, err = run(["-h", "-o", "-c", win(b.src), win(b.target)])
                    b.check(self)
                    self.assertEqual(code, 1, err)
                    closed = win(b.src / "closed")
                    # One line in the console, the system's reason after the folder.
                    line = "stowkit: 错误: " + message(FOLDER_UNLISTABLE, closed + "\\").replace(
                        "\r\n\r\n", " ")
                    self.assertTrue(err.startswith(line + " ") and err.strip() != line, err)

    def test_native_builder_interrupted_half_way(self):
        # signal, exit status: SIGINT cancels (a second one would end at once), SIGTERM and
        # SIGHUP end the process as the signal does, after removing the temporary file.
        for sig, status in ((signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
                            (signal.SIGINT, 4)):
            for earlier in (True, False):
                with self.subTest(signal=sig.name, earlier=earlier), \
                        tempfile.TemporaryDirectory() as root:
                    b = FailingBuild(root, earlier)
                    (b.src / "big.txt").write_bytes(compressible(48 << 20))
                    b.place_earlier()
                    p = subprocess.Popen(
                        [harness.linux_exe("stowkit"), "-o", "-c", "--threads", "1", "--level",
                         "12", str(b.src), str(b.target)],
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    # Half-way: the temporary file holds the head and some of the payload.
                    def writing():
                        for name in os.listdir(b.out_dir):
                            if name not in b.before and (b.out_dir / name).stat().st_size > 200000:
                                return True
                        return p.poll() is not None
                    harness.wait_until(writing, timeout=120, what="the build writing")
                    self.assertIsNone(p.poll(), "the build ended before the signal")
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=120)
                    self.assertEqual(p.returncode, status, err.decode())
                    b.check(self)


@contextlib.contextmanager
def wine_as_nobody(locale="zh_CN.UTF-8"):
    """A private prefix owned by the unprivileged user nobody (for whom a folder without the
    x bit cannot be entered, as it can by root); yields (drive_c, run), where run(args)
    runs stowkit.exe of that prefix as nobody and returns (exit code, stderr text)."""
    if os.geteuid() != 0 or not shutil.which("runuser"):
        raise unittest.SkipTest("needs root and runuser to run Wine as another user")
    work = pathlib.Path(tempfile.mkdtemp(prefix="nobody-", dir=harness.LINUX_DIR))
    prefix = work / "prefix"
    env = harness._base_env(prefix, locale)
    try:
        os.chmod(work, 0o755)
        subprocess.run(["cp", "-a", str(harness.template_prefix(locale)), str(prefix)],
                       check=True, capture_output=True)
        # The template's record of its root-owned server folder: nobody's Wine makes its own.
        with contextlib.suppress(FileNotFoundError):
            (prefix / "wineserver").unlink()
        (work / "home").mkdir()
        shutil.copy(STOWKIT, prefix / "drive_c" / "stowkit.exe")
        subprocess.run(["chown", "-R", "65534:65534", str(prefix), str(work / "home")], check=True)
        env.update(HOME=str(work / "home"), USER="nobody")
        as_nobody = ["runuser", "-u", "nobody", "--", "env", *(f"{k}={v}" for k, v in env.items())]

        def run(args):
            harness.wait_for_locale(locale)
            r = subprocess.run([*as_nobody, "wine", "C:\\stowkit.exe", *map(str, args)],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=180,
                               cwd=str(work))
            return r.returncode, r.stderr.decode("utf-8", "replace")
        yield prefix / "drive_c", run
    finally:
        subprocess.run(["runuser", "-u", "nobody", "--", "env", f"WINEPREFIX={prefix}",
                        "wineserver", "-k"], capture_output=True, timeout=60)
        shutil.rmtree(work, ignore_errors=True)


class WindowsBuilderInterrupted(unittest.TestCase):
    """Ctrl+C in the console of a windowless build (Wine turns a SIGINT into the console's
    Ctrl+C event): the first one cancels the build, a second one ends it at once; either
    way the temporary file goes and an earlier target stays as it was. (Wine ends a process
    at once on SIGTERM and SIGHUP, with exit code 0 and no handler run, as TerminateProcess
    does on Windows: no program can remove its files then.)"""

    def test_ctrl_c_half_way(self):
        data = compressible(48 << 20)
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            # presses, exit code, with an earlier target
            cases = [(1, 4, True), (1, 4, False), (2, 0xC000013A, True), (2, 0xC000013A, False)]
            for n, (presses, code, earlier) in enumerate(cases):
                with self.subTest(presses=presses, earlier=earlier):
                    b = FailingBuild(pathlib.Path(w.drive_c) / f"ctrlc{n}", earlier)
                    (b.src / "big.txt").write_bytes(data)
                    b.place_earlier()
                    p = w.start(STOWKIT, ["-h", "-o", "-c", "-t1", "-l12", w.winpath(b.src),
                                          w.winpath(b.target)])

                    def writing():
                        # Half-way: the temporary file holds the head and some of the payload.
                        for name in os.listdir(b.out_dir):
                            if name not in b.before and (b.out_dir / name).stat().st_size > 200000:
                                return True
                        return not p.running()
                    harness.wait_until(writing, timeout=120, what="the build writing")
                    pids = w.unix_pids("stowkit.exe")
                    self.assertEqual(len(pids), 1, pids)
                    for press in range(presses):
                        if press:
                            time.sleep(0.05)
                        os.kill(pids[0], signal.SIGINT)
                    r = p.wait(120)
                    self.assertEqual(r.code, code, r)
                    b.check(self)
                    if presses == 1:  # cancelled: said so, in the console
                        self.assertIn("自解压文件已中止", r.stderr)


    def test_ctrl_c_at_the_keyboard_of_its_console(self):
        # Started from a console program with nothing redirected, the windowless build
        # writes to that console, and the console's Ctrl+C cancels it. (Wine 8 sends no
        # Ctrl+Break; the builder takes it as it takes Ctrl+C.)
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            b = FailingBuild(pathlib.Path(w.drive_c) / "console")
            (b.src / "big.txt").write_bytes(compressible(48 << 20))
            b.place_earlier()
            command = subprocess.list2cmdline([w.winpath(STOWKIT), "-h", "-o", "-c", "-t1", "-l12",
                                               w.winpath(b.src), w.winpath(b.target)])
            r = w.run(harness.windows_exe("tools/consolectrl.exe"),
                      [w.winpath(b.out_dir / "~0.stk~"), "200000", command], timeout=180)
            self.assertEqual(r.code, 4, r)
            b.check(self)
            self.assertEqual(w.windows(cls="#32770"), [], "a message box")
            self.assertIn("stowkit: 警告: 自解压文件已中止 原有的目标文件保持不变", r.stdout)


class WindowsBuilderNames(unittest.TestCase):
    """Names the code page cannot spell exactly, or that collide, are refused; the target
    is never created. The Windows builder lists with the wide functions and converts
    without best-fit look-alikes."""

    CASES = [
        # locale, code page, files, the file the message names (None: both of a pair)
        ("de_DE.UTF-8", 1252, {"a.txt": b"plain", "\u0101.txt": b"macron"}, "\u0101.txt"),
        ("de_DE.UTF-8", 1252, {"\uff23\uff2f\uff2e.txt": b"fullwidth"}, "\uff23\uff2f\uff2e.txt"),
        ("zh_CN.UTF-8", 936, {"a.txt": b"plain", "a.txt\U000E0001": b"tagged"}, "a.txt\U000E0001"),
        ("zh_CN.UTF-8", 936, {"\U000E0041\U000E0042/inner.txt": b"x"}, "\U000E0041\U000E0042"),
        ("ja_JP.UTF-8", 932, {"x/y.txt": b"real", "x\u00a5y.txt": b"yen"}, "x\u00a5y.txt"),
    ]

    def test_names_that_do_not_survive_the_code_page(self):
        by_locale = {}
        for case in self.CASES:
            by_locale.setdefault(case[0], []).append(case)
        for locale, cases in by_locale.items():
            with harness.Wine(locale=locale, display=True) as w:
                for n, (_, cp, files, named) in enumerate(cases):
                    with self.subTest(locale=locale, named=named):
                        src = pathlib.Path(w.drive_c) / f"src{n}"
                        make(src, files)
                        target = pathlib.Path(w.drive_c) / f"out{n}.exe"
                        code, boxes = run_boxes(w, ["-o", "-c", w.winpath(src), w.winpath(target)])
                        self.assertEqual(code, 1, boxes)
                        self.assertFalse(target.exists())
                        self.assertEqual(len(boxes), 1, boxes)
                        if cp == 936:  # the builder's own code page: the text reads as written
                            self.assertTrue(boxes[0][1].startswith(
                                message(NOT_IN_CODE_PAGE, "936", w.winpath(src) + "\\")), boxes)
                        self.assertIn(w.winpath(src), boxes[0][1])

    def test_many_double_byte_names_are_stored_exactly_at_fifteen_threads(self):
        # Every listing converts its names on its own; a name garbled once in a few hundred
        # (a reused buffer, a length in the wrong unit) would show in one of three builds.
        words = ["中文名", "源文件", "数据", "说明書", "图标"]
        files = {}
        for i in range(40):
            folder = f"{words[i % 5]}{i}"
            for j in range(5):
                files[f"{folder}/{words[j]}-{i}-{j}.txt"] = f"{i}.{j}".encode() * 50
        expected = {k.replace("/", "\\").encode("gbk"): v for k, v in files.items()}
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            src = pathlib.Path(w.drive_c) / "名称"
            make(src, files)
            target = pathlib.Path(w.drive_c) / "names.exe"
            for attempt in range(3):
                with self.subTest(attempt=attempt):
                    r = w.run(STOWKIT, ["-h", "-o", "-c", "-t15", w.winpath(src), w.winpath(target)])
                    self.assertEqual(r.code, 0, r)
                    entries = payload.parse_sfx(target.read_bytes()).entries
                    got = {e.name: e.data for e in entries if not e.attributes & 0x10}
                    self.assertEqual(got, expected)

    def test_names_equal_ignoring_case_and_device_names(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            cases = [
                ({"Readme": b"1", "README": b"2"}, DIFFER_IN_CASE, ["Readme", "README"]),
                ({"nul.txt": b"x", "a.txt": b"a"}, IS_DEVICE, ["nul.txt"]),
                ({"d/CONIN$": b"x", "a.txt": b"a"}, IS_DEVICE, ["d\\CONIN$"]),
            ]
            for n, (files, pattern, named) in enumerate(cases):
                with self.subTest(named=named):
                    src = pathlib.Path(w.drive_c) / f"src{n}"
                    make(src, files)
                    target = pathlib.Path(w.drive_c) / f"out{n}.exe"
                    code, boxes = run_boxes(w, ["-o", "-c", w.winpath(src), w.winpath(target)])
                    self.assertEqual(code, 1, boxes)
                    self.assertFalse(target.exists())
                    base = w.winpath(src) + "\\"
                    # A pair is named in the order the folder lists it.
                    self.assertIn(boxes, [[("错误", message(pattern, *[base + x for x in order]))]
                                          for order in (named, named[::-1])])


class WindowsBuilderPaths(unittest.TestCase):
    def short(self, w, path):
        r = w.run(harness.windows_exe("tools/shortpath.exe"), [path])
        self.assertEqual(r.code, 0, r)
        s = r.stdout.strip()
        self.assertNotEqual(s.lower(), path.lower(), "no short name to test with")
        return s

    def test_short_names_are_compared_as_the_files_they_name(self):
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            src = pathlib.Path(w.drive_c) / "source_folder"
            make(src, {"long_setup_program.exe": b"MZ setup", "data.txt": b"data"})
            exe = self.short(w, w.winpath(src / "long_setup_program.exe"))
            short_src = self.short(w, w.winpath(src))
            target = pathlib.Path(w.drive_c) / "out.exe"
            # The executable by its short name, in a source given by its short name: one
            # entry is the executable.
            r = w.run(STOWKIT, ["-h", "-o", "-c", "-mf", short_src, w.winpath(target), exe])
            self.assertEqual(r.code, 0, r)
            entries = payload.parse_sfx(target.read_bytes()).entries
            kinds = {e.name: e.kind for e in entries}
            self.assertEqual(kinds, {b"data.txt": payload.KIND_ORDINARY,
                                     b"long_setup_program.exe": payload.KIND_EXECUTABLE})
            # A target inside the source, given by its short name, never packs itself.
            inner = src / "output_target.exe"
            r = w.run(STOWKIT, ["-h", "-o", "-c", w.winpath(src), w.winpath(inner)])
            self.assertEqual(r.code, 0, r)
            short_inner = self.short(w, w.winpath(inner))
            r = w.run(STOWKIT, ["-h", "-o", "-c", w.winpath(src), short_inner])
            self.assertEqual(r.code, 0, r)
            names = [e.name for e in payload.parse_sfx(inner.read_bytes()).entries]
            self.assertEqual(names, [b"data.txt", b"long_setup_program.exe"])
            # The executable as target under its short name: refused, the program kept.
            r = w.run(STOWKIT, ["-h", "-o", "-c", "-mf", w.winpath(src), exe,
                                w.winpath(src / "long_setup_program.exe")])
            self.assertEqual(r.code, 2, r)
            self.assertEqual((src / "long_setup_program.exe").read_bytes(), b"MZ setup")

    def test_the_executable_runs_when_named_by_its_short_name(self):
        with harness.Wine() as w:
            src = pathlib.Path(w.drive_c) / "run_source"
            src.mkdir()
            shutil.copy(harness.windows_exe("tools/testprog.exe"), src / "long_program_name.exe")
            (src / "marker.txt").write_bytes(b"m")
            exe = self.short(w, w.winpath(src / "long_program_name.exe"))
            target = pathlib.Path(w.drive_c) / "run.exe"
            r = w.run(STOWKIT, ["-h", "-o", "-c", "-mf", "-s", w.winpath(src), w.winpath(target),
                                exe])
            self.assertEqual(r.code, 0, r)
            r = w.run(target, [], timeout=120, env={"TESTPROG_EXIT": "7"})
            self.assertNotEqual(r.code, 87, "no entry was marked as the executable")
            self.assertEqual(r.code, 7, r)

    def test_source_paths_beyond_max_path_are_read_like_the_native_builder_reads_them(self):
        # A source folder of 125 characters and stored paths of up to 256 bytes: full paths
        # of about 380 characters, which only the wide functions with "\\?\" reach.
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            src = pathlib.Path(w.drive_c) / ("L" * 120)
            deep = "a" * 120 + "/" + "b" * 120 + "/"
            files = {deep + "c.txt": b"deep data" * 1000, deep + "d" * 14: b"x",
                     "a" * 120 + "/short.txt": b"short"}
            make(src, files)
            self.assertEqual(max(len(k) for k in files), 256)
            win, lin = pathlib.Path(w.drive_c) / "win.exe", pathlib.Path(w.drive_c) / "lin.exe"
            r = w.run(STOWKIT, ["-h", "-o", "-c", w.winpath(src), w.winpath(win)])
            self.assertEqual(r.code, 0, r)
            n = native("-o", "-c", src, lin)
            self.assertEqual(n.returncode, 0, n.stderr.decode())
            stored = {k.replace("/", "\\").encode(): v for k, v in files.items()}
            for builder, path in (("windows", win), ("native", lin)):
                entries = payload.parse_sfx(path.read_bytes()).entries
                got = {e.name: e.data for e in entries if not e.attributes & 0x10}
                self.assertEqual(got, stored, builder)

    def test_a_target_path_of_258_characters_gets_its_manifest_and_leaves_nothing_behind(self):
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            src = pathlib.Path(w.drive_c) / "s"
            make(src, {"a.txt": b"a" * 100})
            folder = pathlib.Path(w.drive_c) / ("d" * 120) / ("e" * 120)
            folder.mkdir(parents=True)
            leaf = "t" * (258 - len(w.winpath(folder)) - 5) + ".exe"
            target = folder / leaf
            self.assertEqual(len(w.winpath(target)), 258)
            for uac, level in (("-ua", b"requireAdministrator"), ("-uh", b"highestAvailable")):
                with self.subTest(uac):
                    r = w.run(STOWKIT, ["-h", "-o", "-c", uac, w.winpath(src), w.winpath(target)])
                    self.assertEqual(r.code, 0, r)
                    data = target.read_bytes()
                    image = data[:payload.payload_start(data)]
                    self.assertIn(b'level="' + level + b'"', image)
                    self.assertEqual([e.name for e in payload.parse_sfx(data).entries], [b"a.txt"])
                    self.assertEqual(sorted(os.listdir(folder)), [leaf])


    def test_a_source_folder_and_a_target_beyond_max_path_under_double_byte_names(self):
        # Four folders of 70 Chinese characters each: paths of about 290 characters (580
        # bytes in code page 936), past what the ANSI functions take. The executable is the
        # icon source, the manifest is written, and an earlier file is replaced.
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            c = pathlib.Path(w.drive_c)
            src = c.joinpath(*(ch * 70 for ch in "源文件夹"))
            make(src, {"说明.txt": b"readme" * 100, "子目录/数据.bin": bytes(range(256)) * 40})
            shutil.copy(harness.windows_exe("fixtures/res_win64.exe"), src / "程序.exe")
            folder = c.joinpath(*(ch * 70 for ch in "目标输出"))
            folder.mkdir(parents=True)
            target = folder / "自解压.exe"
            target.write_bytes(FailingBuild.EARLIER)
            self.assertGreater(len(w.winpath(src)), 280)
            self.assertGreater(len(w.winpath(target)), 280)
            r = w.run(STOWKIT, ["-h", "-o", "-c", "-mf", "-ua", w.winpath(src), w.winpath(target),
                                w.winpath(src / "程序.exe")])
            self.assertEqual(r.code, 0, r)
            self.assertEqual(os.listdir(folder), ["自解压.exe"])
            data = target.read_bytes()
            image = data[:payload.payload_start(data)]
            self.assertIn(b'level="requireAdministrator"', image)
            self.assertIn("Stowkit fixtures".encode("utf-16-le"), image)  # the version copied
            entries = {e.name.decode("gbk"): e for e in payload.parse_sfx(data).entries}
            self.assertEqual(sorted(entries), ["子目录", "子目录\\数据.bin", "程序.exe", "说明.txt"])
            self.assertEqual(entries["子目录\\数据.bin"].data, bytes(range(256)) * 40)
            self.assertEqual(entries["程序.exe"].kind, payload.KIND_EXECUTABLE)
            # Into folders of that length that do not exist yet: made on the way.
            deeper = folder / ("新" * 70) / ("建" * 70) / "另一个.exe"
            r = w.run(STOWKIT, ["-h", "-c", w.winpath(src), w.winpath(deeper)])
            self.assertEqual(r.code, 0, r)
            self.assertEqual(os.listdir(deeper.parent), ["另一个.exe"])
            self.assertEqual(len(payload.parse_sfx(deeper.read_bytes()).entries), 4)

class WindowsBuilderHopeless(unittest.TestCase):
    """Options and trees that cannot give a working SFX file: one box naming the file or
    the field, the exit code, and nothing created."""

    def test_hopeless_builds(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            c = pathlib.Path(w.drive_c)
            make(c / "src", {"setup.exe": b"MZ", "sub/": b""})
            make(c / "nodata", {"sub/": b"", "sub/zero.bin": b"", "empty.txt": b""})
            src, nodata = w.winpath(c / "src"), w.winpath(c / "nodata")
            out = w.winpath(c / "out.exe")
            setup = w.winpath(c / "src" / "setup.exe")
            cases = [
                ("no data", [nodata, out], 1, message(NO_DATA, nodata + "\\")),
                ("empty custom folder", ["-fm", src, out, ""], 2, CUSTOM_FOLDER_EMPTY),
                ("blank custom folder in run mode", ["-mf", "-fm", src, out, setup, "  "], 2,
                 CUSTOM_FOLDER_EMPTY),
                ("target is the executable", ["-mf", src, setup, setup], 2,
                 message(TARGET_IS_EXECUTABLE, setup)),
                ("target is the executable, other case", ["-mf", src, setup.upper(), setup], 2,
                 message(TARGET_IS_EXECUTABLE, setup.upper())),
                ("target ending in a backslash", [src, w.winpath(c / "newdir") + "\\"], 2,
                 message(TARGET_NOT_A_FILE, w.winpath(c / "newdir") + "\\")),
                ("target that is a folder", [src, w.winpath(c / "src" / "sub")], 2,
                 message(TARGET_NOT_A_FILE, w.winpath(c / "src" / "sub"))),
            ] + [(f"threads {t}", [t, src, out], 2, message(THREADS_INVALID, t))
                 for t in ("-t0", "-t-1", "-t99999", "-tx", "-t")]
            for what, args, code, text in cases:
                with self.subTest(what):
                    got, boxes = run_boxes(w, ["-o", "-c", *args])
                    self.assertEqual(got, code, boxes)
                    # Paths are shown as the file system spells them.
                    self.assertEqual([(t, x.lower()) for t, x in boxes], [("错误", text.lower())])
                    self.assertFalse((c / "out.exe").exists())
                    self.assertFalse((c / "newdir").exists())
                    self.assertEqual((c / "src" / "setup.exe").read_bytes(), b"MZ")
            # A -tN that is right still builds.
            got, boxes = run_boxes(w, ["-o", "-c", "-t3", src, out])
            self.assertEqual((got, boxes), (0, []))


class BothBuilders(unittest.TestCase):
    def test_last_write_times_outside_the_dos_range_are_stored_as_zero(self):
        def stamp(y, mo, d, h=12):
            return calendar.timegm((y, mo, d, h, 0, 0, 0, 0, 0))
        cases = {  # name: (unix time, stored DOS date and time)
            "y1979.txt": (stamp(1979, 6, 1), 0),
            "y1980.txt": (stamp(1980, 1, 2), payload.dos_datetime(1980, 1, 2, 12, 0, 0)),
            "y2107.txt": (stamp(2107, 12, 30), payload.dos_datetime(2107, 12, 30, 12, 0, 0)),
            "y2108.txt": (stamp(2108, 1, 2), 0),
            "y2110.txt": (stamp(2110, 5, 5), 0),
        }
        with harness.Wine(tz="UTC") as w:
            src = pathlib.Path(w.drive_c) / "dates"
            src.mkdir()
            for name, (t, _) in cases.items():
                (src / name).write_bytes(name.encode())
                os.utime(src / name, (t, t))
            win, lin = pathlib.Path(w.drive_c) / "win.exe", pathlib.Path(w.drive_c) / "lin.exe"
            r = w.run(STOWKIT, ["-h", "-o", "-c", w.winpath(src), w.winpath(win)])
            self.assertEqual(r.code, 0, r)
            n = native("-o", "-c", src, lin)
            self.assertEqual(n.returncode, 0, n.stderr)
            for builder, path in (("windows", win), ("native", lin)):
                got = {e.name.decode(): e.dos for e in payload.parse_sfx(path.read_bytes()).entries}
                self.assertEqual(got, {k: v for k, (_, v) in cases.items()}, builder)

    def test_texts_are_cut_at_a_character_boundary(self):
        # 126 ASCII bytes and then a double-byte character: 127 bytes would split it.
        params = "a" * 126 + "\u4e2d"
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            src = pathlib.Path(w.drive_c) / "cut"
            make(src, {"app.exe": b"MZ"})
            win, lin = pathlib.Path(w.drive_c) / "win.exe", pathlib.Path(w.drive_c) / "lin.exe"
            args = ["-o", "-c", "-mf"]
            r = w.run(STOWKIT, ["-h", *args, w.winpath(src), w.winpath(win),
                                w.winpath(src / "app.exe"), params])
            self.assertEqual(r.code, 0, r)
            n = native(*args, src, lin, src / "app.exe", params)
            self.assertEqual(n.returncode, 0, n.stderr)
            for builder, path in (("windows", win), ("native", lin)):
                s = payload.parse_sfx(path.read_bytes()).settings
                self.assertEqual(s.cmd_parameters, b"a" * 126, builder)

    def test_pipes_devices_and_sockets_are_skipped_naming_each_and_linked_folders_lose_0x400(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            src = pathlib.Path(w.drive_c) / "odd"
            make(src, {"a.txt": b"data", "real/inside.txt": b"in"})
            os.mkfifo(src / "fifo")
            os.mknod(src / "null", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            here = os.getcwd()
            os.chdir(src)  # a socket's path must be short
            try:
                sock = socket.socket(socket.AF_UNIX)
                sock.bind("sock")
            finally:
                os.chdir(here)
            (src / "linked").symlink_to(src / "real")
            win, lin = pathlib.Path(w.drive_c) / "win.exe", pathlib.Path(w.drive_c) / "lin.exe"
            try:
                got, boxes = run_boxes(w, ["-o", "-c", w.winpath(src), w.winpath(win)])
                n = native("-o", "-c", src, lin)
            finally:
                sock.close()
            skipped = [src / "fifo", src / "null", src / "sock"]
            self.assertEqual(got, 0, boxes)
            self.assertEqual(boxes, [("警告", message(SPECIAL_SKIPPED, "\r\n".join(
                w.winpath(p) for p in skipped)))])
            self.assertEqual(n.returncode, 0, n.stderr.decode())
            self.assertIn(one_line(message(SPECIAL_SKIPPED, "\r\n".join(str(p) for p in skipped)))
                          .encode(), n.stderr)
            for builder, path in (("windows", win), ("native", lin)):
                entries = {e.name: e for e in payload.parse_sfx(path.read_bytes()).entries}
                self.assertEqual(sorted(entries), [b"a.txt", b"linked", b"linked\\inside.txt",
                                                   b"real", b"real\\inside.txt"], builder)
                self.assertEqual(entries[b"linked"].attributes, 0x10, builder)
                self.assertEqual(entries[b"real"].attributes, 0x10, builder)

    def test_a_custom_folder_longer_than_its_field_is_refused(self):
        # 260 bytes with the backslash fit; one more would be cut and name another folder.
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            src = pathlib.Path(w.drive_c) / "custom"
            make(src, {"a.txt": b"a"})
            for length, code in ((259, 0), (260, 2)):
                custom = "C:\\" + "b" * (length - 3)
                with self.subTest(length=length):
                    win = pathlib.Path(w.drive_c) / "win.exe"
                    lin = pathlib.Path(w.drive_c) / "lin.exe"
                    got, boxes = run_boxes(w, ["-o", "-c", "-fm", w.winpath(src), w.winpath(win),
                                               custom])
                    n = native("-o", "-c", "-fm", src, lin, custom)
                    self.assertEqual(got, code, boxes)
                    self.assertEqual(n.returncode, code, n.stderr)
                    if code == 0:
                        for path in (win, lin):
                            self.assertEqual(payload.parse_sfx(path.read_bytes()).settings
                                             .custom_folder, custom.encode() + b"\\")
                            path.unlink()
                    else:
                        text = message(CUSTOM_FOLDER_TOO_LONG, "261", custom + "\\")
                        self.assertEqual(boxes, [("错误", text)])
                        self.assertIn(one_line(text).encode(), n.stderr)
                        self.assertFalse(win.exists() or lin.exists())


class NativeBuilder(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_folder_loops_stop_at_once_naming_the_link(self):
        cases = {
            "two links back to the source": [("l1", "."), ("l2", ".")],
            "one link back to a parent": [("a/b/up", "..")],
        }
        for n, (what, links) in enumerate(cases.items()):
            with self.subTest(what):
                src = self.tmp / f"src{n}"
                make(src, {"a/b/file.txt": b"data"})
                for rel, to in links:
                    (src / rel).symlink_to(to)
                target = self.tmp / f"out{n}.exe"
                r = native("-o", "-c", src, target, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertFalse(target.exists())
                first = src / links[0][0]
                self.assertIn(one_line(message(FOLDER_LOOP, str(first))).encode(), r.stderr)

    def test_icon_sources_that_are_no_files_are_skipped_with_a_warning(self):
        src = self.tmp / "src"
        make(src, {"a.txt": b"a"})
        os.mkfifo(self.tmp / "fifo")
        (self.tmp / "folder.exe").mkdir()
        for source in (self.tmp / "fifo", self.tmp / "folder.exe", "/dev/zero"):
            with self.subTest(str(source)):
                target = self.tmp / "out.exe"
                r = native("-o", "-c", "-xcmv", src, target, source, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertIn(one_line(message(ICON_NOT_A_FILE, str(source))).encode(),
                              r.stderr)
                self.assertEqual([e.name for e in payload.parse_sfx(target.read_bytes()).entries],
                                 [b"a.txt"])

    def test_a_folder_that_can_be_listed_but_not_entered_fails_the_build(self):
        # Run as an ordinary user: root enters any folder.
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the builder as another user")
        os.chmod(self.tmp, 0o755)
        src = self.tmp / "src"
        make(src, {"a.txt": b"a", "closed/inside.txt": b"lost"})
        os.chmod(src / "closed", 0o644)
        out = self.tmp / "out"
        out.mkdir()
        os.chown(out, 65534, 65534)
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            harness.linux_exe("stowkit"), "-o", "-c", str(src),
                            str(out / "sfx.exe")], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60,
                           env=dict(os.environ, LC_ALL="zh_CN.UTF-8"))
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        self.assertIn(one_line(message(FOLDER_UNLISTABLE, str(src / "closed") + "/")).encode(),
                      r.stderr)
        self.assertEqual(os.listdir(out), [])

    def test_a_long_stored_path_is_refused_and_one_near_the_limit_warned_about(self):
        src = self.tmp / "src"
        make(src, {("p" * 120) + "/" + ("q" * 120) + "/" + ("r" * 15): b"x"})
        target = self.tmp / "out.exe"
        r = native("-o", "-c", src, target)
        self.assertEqual(r.returncode, 1)
        self.assertIn("路径太长, Windows 无法解压 (257 字节, 上限 256 字节)".encode(), r.stderr)
        self.assertFalse(target.exists())
        shutil.rmtree(src)
        make(src, {("p" * 120) + "/" + ("q" * 90) + ".txt": b"x"})
        r = native("-o", "-c", src, target)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("最长的存储路径有 215 字节".encode(), r.stderr)


if __name__ == "__main__":
    unittest.main()
