"""Trees and options for which a build either writes an SFX file that extracts exactly the
source tree or stops before the target exists, naming the file or the field: the Windows
builder under Wine (its message boxes read and answered) and the native builder."""

import calendar
import os
import pathlib
import shutil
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
CUSTOM_FOLDER_EMPTY = "自定义解压文件夹 (CustomFolder) 为空, 自解压文件会解压到当前驱动器的根目录"
THREADS_INVALID = "开关 %s 无效: 线程数必须是 1 到 1024 之间的整数"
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
        custom = "C:\\" + "b" * 256 + "\u4e2d"
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            src = pathlib.Path(w.drive_c) / "cut"
            make(src, {"app.exe": b"MZ"})
            win, lin = pathlib.Path(w.drive_c) / "win.exe", pathlib.Path(w.drive_c) / "lin.exe"
            args = ["-o", "-c", "-mf", "-fm"]
            r = w.run(STOWKIT, ["-h", *args, w.winpath(src), w.winpath(win),
                                w.winpath(src / "app.exe"), custom, params])
            self.assertEqual(r.code, 0, r)
            n = native(*args, src, lin, src / "app.exe", custom, params)
            self.assertEqual(n.returncode, 0, n.stderr)
            for builder, path in (("windows", win), ("native", lin)):
                s = payload.parse_sfx(path.read_bytes()).settings
                self.assertEqual(s.cmd_parameters, b"a" * 126, builder)
                self.assertEqual(s.custom_folder, b"C:\\" + b"b" * 256 + b"\\", builder)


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
