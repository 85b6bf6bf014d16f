"""Both builders, for real: the native Linux builder and stowkit.exe under Wine write the
same SFX file for the same tree, every field of which is read back; and the windowless
Windows builder's message boxes and exit codes."""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import unittest

import harness
import payload

MiB = 1024 * 1024
TZ = "Asia/Shanghai"
# A fixed last-write time, 2023-11-14 08:09:10 UTC.
MTIME = 1699949350


def native(*args, env=None, stdin=subprocess.DEVNULL):
    run_env = dict(os.environ, TZ=TZ)
    if env:
        run_env.update(env)
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)], env=run_env,
                          stdin=stdin, capture_output=True, timeout=600)


def make_tree(root):
    """Folders, empty ones, hidden, read-only, double-byte and multi-chunk files."""
    files = {
        "a.txt": b"hello\r\n" * 100,
        "B.txt": b"B",
        "_under.txt": b"_",
        "empty.dat": b"",
        ".hidden": b"secret",
        "ro.txt": b"read only",
        "docs/readme.md": b"# readme\n" * 1000,
        "docs/\u4e2d\u6587\u540d.txt": "\u4e2d\u6587".encode("utf-8"),
        "\u6e90\u5b50/inner.bin": bytes(range(256)) * 40,
        "big/nine.bin": os.urandom(1024) * (9 * 1024),
        "big/nine1.bin": b"x" * (9 * MiB + 1),
        "big/twenty.bin": (b"0123456789abcdef" * 65536) * 20,
    }
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "docs" / "img").mkdir()
    (root / "emptydir").mkdir()
    os.chmod(root / "ro.txt", 0o444)
    for p in sorted(root.rglob("*"), reverse=True):
        os.utime(p, (MTIME, MTIME), follow_symlinks=False)
    os.utime(root, (MTIME, MTIME))
    return files


def masked(data, start):
    """The file with its ten InstanceId digits blanked, and the PE CheckSum of the whole
    file, which they change."""
    off = start + payload.OFF["instance_id"]
    data = data[:off] + b"#" * 10 + data[off + 10:]
    field = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    return data[:field] + b"#" * 4 + data[field + 4:]


class BothBuilders(unittest.TestCase):
    def test_same_tree_same_file_and_every_field_read_back(self):
        with harness.Wine(locale="zh_CN.UTF-8", tz=TZ) as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            files = make_tree(root)
            out = pathlib.Path(w.drive_c)
            cases = [
                ("extract", [], []),
                ("run", ["-mf", "-fm", "-i", "-s", "-d", "-dn", "-ws", "-os", "-e"],
                 ["docs/readme.md", "%TEMP%\\\u4e2d", '"a b" -q']),
            ]
            for name, switches, extra in cases:
                win_target = out / f"{name}-win.exe"
                lin_target = out / f"{name}-lin.exe"
                win_extra = [w.winpath(root / extra[0])] + extra[1:] if extra else []
                lin_extra = [root / extra[0]] + extra[1:] if extra else []
                # One compression thread on Windows, one per core natively: same bytes.
                threads = ["-t1"] if name == "run" else []
                r = w.run(harness.windows_exe("stowkit.exe"),
                          ["-h", "-o", "-c", *threads, *switches, w.winpath(root),
                           w.winpath(win_target), *win_extra], timeout=300)
                self.assertEqual(r.code, 0, r)
                n = native("-o", "-c", *switches, root, lin_target, *lin_extra)
                self.assertEqual(n.returncode, 0, n.stderr.decode())
                win = win_target.read_bytes()
                lin = lin_target.read_bytes()
                sfx = payload.parse_sfx(win)  # strict: every chunk, checksum and the end record
                payload.parse_sfx(lin)
                self.assertEqual(masked(win, sfx.payload_start), masked(lin, sfx.payload_start),
                                 f"{name}: the builders differ beyond the InstanceId")
                self.check_entries(sfx, files, name == "run")
                if name == "run":
                    s = sfx.settings
                    self.assertEqual((s.extraction_mode, s.extraction_folder, s.one_instance,
                                      s.silent_mode, s.self_delete_mode, s.delete_mode,
                                      s.working_directory, s.overwrite_mode, s.open_folder),
                                     (1, 5, 1, 1, 1, 2, 1, 2, 1))
                    self.assertEqual(s.custom_folder, "%TEMP%\\\u4e2d\\".encode("gbk"))
                    self.assertEqual(s.cmd_parameters, b'"a b" -q')

    def check_entries(self, sfx, files, run_mode):
        entries = sfx.entries
        if run_mode:
            self.assertEqual(entries[0].kind, payload.KIND_HELPER)
            self.assertEqual(entries[0].data, pathlib.Path(
                harness.windows_exe("selfdelete.exe")).read_bytes())
            entries = entries[1:]
        gbk = lambda s: s.encode("gbk")
        names = [e.name for e in entries]
        # Windows' listing order (upper-cased names), each folder before its contents.
        self.assertEqual(names, [gbk(n) for n in [
            ".hidden", "a.txt", "B.txt", "big", "big\\nine.bin", "big\\nine1.bin",
            "big\\twenty.bin", "docs", "docs\\img", "docs\\readme.md",
            "docs\\\u4e2d\u6587\u540d.txt", "empty.dat", "emptydir", "ro.txt", "_under.txt",
            "\u6e90\u5b50", "\u6e90\u5b50\\inner.bin"]])
        by_name = {e.name: e for e in entries}
        for rel, data in files.items():
            e = by_name[gbk(rel.replace("/", "\\"))]
            self.assertEqual(e.data, data, rel)
            self.assertEqual(e.dos, payload.dos_datetime(2023, 11, 14, 16, 9, 10), rel)
        self.assertEqual(by_name[b".hidden"].attributes, 0x22)
        self.assertEqual(by_name[b"ro.txt"].attributes, 0x21)
        self.assertEqual(by_name[b"a.txt"].attributes, 0x20)
        self.assertEqual(by_name[b"emptydir"].attributes, 0x10)
        self.assertEqual(by_name[b"big\\nine.bin"].chunks[0][0], 9 * MiB)
        self.assertEqual([u for u, _ in by_name[b"big\\nine.bin"].chunks], [9 * MiB])
        self.assertEqual([u for u, _ in by_name[b"big\\nine1.bin"].chunks], [9 * MiB, 1])
        self.assertEqual([u for u, _ in by_name[b"big\\twenty.bin"].chunks],
                         [9 * MiB, 9 * MiB, 2 * MiB])
        kinds = {e.name: e.kind for e in entries}
        self.assertEqual(sum(1 for k in kinds.values() if k == payload.KIND_EXECUTABLE),
                         1 if run_mode else 0)
        if run_mode:
            self.assertEqual(kinds[b"docs\\readme.md"], payload.KIND_EXECUTABLE)

    def test_empty_source_and_target_inside_the_source(self):
        with harness.Wine(tz=TZ) as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            target = root / "out.exe"
            # Without a byte of data the head could never run the file: nothing is written.
            r = w.run(harness.windows_exe("stowkit.exe"),
                      ["-h", "-c", w.winpath(root), w.winpath(target)], timeout=120)
            self.assertEqual(r.code, 1, r)
            self.assertFalse(target.exists())
            # The helper entry alone is data enough.
            r = w.run(harness.windows_exe("stowkit.exe"),
                      ["-h", "-c", "-d", w.winpath(root), w.winpath(target)], timeout=120)
            self.assertEqual(r.code, 0, r)
            data = target.read_bytes()
            helper = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()
            self.assertEqual([e.data for e in payload.parse_sfx(data).entries], [helper])
            # Built again into the source folder: the old SFX file is never stored.
            (root / "a.txt").write_bytes(b"a")
            for builder in ("win", "lin"):
                if builder == "win":
                    r = w.run(harness.windows_exe("stowkit.exe"),
                              ["-h", "-c", "-o", w.winpath(root), w.winpath(target)])
                    self.assertEqual(r.code, 0, r)
                else:
                    n = native("-c", "-o", root, target)
                    self.assertEqual(n.returncode, 0, n.stderr)
                names = [e.name for e in payload.parse_sfx(target.read_bytes()).entries]
                self.assertEqual(names, [b"a.txt"], builder)


def text_bytes(n, seed):
    """Text-like data: words drawn at random, so that every level finds something to do."""
    import random
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"etaoinshrdlucmfwyp") for _ in range(rnd.randint(2, 9)))
             for _ in range(3000)]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:n])


class Levels(unittest.TestCase):
    """-lN on the Windows builder and --level N or -lN on the native one."""

    # The top two bits of a zlib stream's second byte, as written for each level.
    HEADER_LEVEL = {1: 0, 9: 3, 12: 3}

    def test_both_builders_write_the_same_bytes_at_levels_1_9_and_12(self):
        with harness.Wine(locale="zh_CN.UTF-8", tz=TZ) as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            files = {"text.txt": text_bytes(3 * MiB, 1), "nine1.txt": text_bytes(9 * MiB + 1, 2),
                     "random.bin": os.urandom(MiB), "one.txt": b"1", "empty.txt": b""}
            for name, data in files.items():
                (root / name).write_bytes(data)
            out = pathlib.Path(w.drive_c)
            sizes = {}
            for level, native_switch in ((1, ["-l1"]), (9, ["--level", "9"]),
                                         (12, ["--level", "12"])):
                win_target, lin_target = out / f"l{level}-win.exe", out / f"l{level}-lin.exe"
                r = w.run(harness.windows_exe("stowkit.exe"),
                          ["-h", "-o", "-c", f"-l{level}", w.winpath(root), w.winpath(win_target)],
                          timeout=600)
                self.assertEqual(r.code, 0, r)
                n = native("-o", "-c", *native_switch, root, lin_target)
                self.assertEqual(n.returncode, 0, n.stderr.decode())
                win, lin = win_target.read_bytes(), lin_target.read_bytes()
                sfx = payload.parse_sfx(win)  # every chunk inflated with zlib, strictly
                self.assertEqual(masked(win, sfx.payload_start), masked(lin, sfx.payload_start),
                                 f"level {level}: the builders differ beyond the InstanceId")
                for e in sfx.entries:
                    self.assertEqual(e.data, files[e.name.decode()], e.name)
                    for head in e.stream_heads:
                        self.assertEqual(head[1] >> 6, self.HEADER_LEVEL[level], e.name)
                self.assertEqual([u for u, _ in sfx.entry("nine1.txt").chunks], [9 * MiB, 1])
                sizes[level] = len(win)
            # The default is level 9, and the levels really differ.
            n = native("-o", "-c", root, out / "default.exe")
            self.assertEqual(n.returncode, 0, n.stderr.decode())
            default = (out / "default.exe").read_bytes()
            l9 = (out / "l9-lin.exe").read_bytes()
            self.assertEqual(masked(default, payload.payload_start(default)),
                             masked(l9, payload.payload_start(l9)))
            self.assertGreater(sizes[1], sizes[9])
            self.assertGreater(sizes[9], sizes[12])

    def test_any_other_level_is_refused_before_anything_is_created(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            (root / "a.txt").write_bytes(b"a")
            target = pathlib.Path(w.drive_c) / "sub" / "out.exe"
            for bad in ("-l0", "-l13", "-l", "-lx", "/l99"):
                p = w.start(harness.windows_exe("stowkit.exe"),
                            ["-h", "-o", "-c", bad, w.winpath(root), w.winpath(target)], detached=True)
                win = w.wait_window(cls="#32770", pid=p.wait_winpid(), timeout=60)
                text = next(c["text"] for c in win["children"] if c["id"] == 65535)
                self.assertEqual(win["title"], "\u9519\u8bef", bad)  # 错误
                self.assertEqual(text, f"\u538b\u7f29\u7ea7\u522b\u65e0\u6548: {bad}\r\n\r\n"
                                       "\u8bf7\u4f7f\u7528 -l1 (\u6700\u5feb) \u5230 -l12 "
                                       "(\u6587\u4ef6\u6700\u5c0f), \u9ed8\u8ba4\u503c\u4e3a -l9", bad)
                w.click(win["hwnd"], 1)
                self.assertEqual(p.wait(60).code, 2, bad)
                self.assertFalse(target.parent.exists(), bad)
        tmp = pathlib.Path(tempfile.mkdtemp())
        try:
            (tmp / "src").mkdir()
            (tmp / "src" / "a.txt").write_bytes(b"a")
            target = tmp / "sub" / "out.exe"
            # -lN and --level are read by one parser: the same range, either message.
            cases = [(["--level", "0"], b"--level must be 1 to 12 (not '0')"),
                     (["--level", "13"], b"--level must be 1 to 12 (not '13')"),
                     (["--level=x9"], b"--level must be 1 to 12 (not 'x9')"),
                     (["-l13"], b"Invalid compression level: -l13: Use -l1 (fastest) to -l12"),
                     (["-L"], b"Invalid compression level: -L:"),
                     (["-l3", "-l0"], b"Invalid compression level: -l0:")]
            for args, message in cases:
                n = native("-o", "-c", *args, tmp / "src", target, env={"LC_ALL": "C"})
                self.assertEqual(n.returncode, 2, args)
                self.assertIn(message, n.stderr, args)
                self.assertFalse(target.parent.exists(), args)
            n = native("-o", "-c", "-l13", tmp / "src", target, env={"LC_ALL": "zh_CN.UTF-8"})
            self.assertIn("\u538b\u7f29\u7ea7\u522b\u65e0\u6548: -l13".encode(), n.stderr)
            # Without a value at the end of the line.
            n = native("-o", "-c", tmp / "src", target, "--level")
            self.assertEqual(n.returncode, 2)
            self.assertFalse(target.parent.exists())
            self.assertIn(b"--level N", native("--help").stdout)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class WindowlessErrors(unittest.TestCase):
    """The real message boxes of stowkit.exe -h, read and answered, with the exit codes
    (started as from Explorer: without a console or standard handles to write to)."""

    def box(self, w, proc, timeout=60):
        win = w.wait_window(cls="#32770", pid=proc.wait_winpid(), timeout=timeout)
        text = next(c["text"] for c in win["children"] if c["id"] == 65535)
        buttons = sorted(c["id"] for c in win["children"] if c["class"].lower() == "button")
        return win, text, buttons

    def test_boxes_and_exit_codes_under_code_page_936(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            root = pathlib.Path(w.drive_c) / "\u6e90\u6587\u4ef6\u5939"  # 源文件夹
            root.mkdir()
            (root / "app.exe").write_bytes(b"MZ")
            other = pathlib.Path(w.drive_c) / "\u6e90\u6587\u4ef6\u59392"
            other.mkdir()
            (other / "app.exe").write_bytes(b"MZ")
            target = pathlib.Path(w.drive_c) / "out.exe"
            exe = harness.windows_exe("stowkit.exe")
            src = w.winpath(root)
            cases = [
                ("missing source", ["-h", src + "\\nope", w.winpath(target)],
                 "\u6e90\u6587\u4ef6\u5939\u4e0d\u5b58\u5728\r\n\r\n" + src + "\\nope\\", 2),
                ("executable outside", ["-h", "-mf", src, w.winpath(target),
                                        w.winpath(other / "app.exe")],
                 "\u53ef\u6267\u884c\u6587\u4ef6\r\n" + w.winpath(other / "app.exe")
                 + "\r\n\r\n\u4e0d\u5728\u6e90\u6587\u4ef6\u5939\u4e2d\r\n" + src + "\\", 2),
                ("missing executable", ["-h", "-mf", src, w.winpath(target),
                                        src + "\\none.exe"],
                 "\u53ef\u6267\u884c\u6587\u4ef6\u4e0d\u5b58\u5728\r\n\r\n" + src + "\\none.exe",
                 2),
            ]
            for what, args, text, code in cases:
                p = w.start(exe, args, detached=True)
                win, shown, buttons = self.box(w, p)
                self.assertEqual(win["title"], "\u9519\u8bef", what)  # 错误
                self.assertEqual(shown, text, what)
                w.click(win["hwnd"], buttons[0])
                self.assertEqual(p.wait(60).code, code, what)
                self.assertFalse(target.exists(), what)

            # A read-only target is not replaced: "cannot write the target", naming it and
            # the system's reason, exit code 1.
            target.write_bytes(b"old")
            os.chmod(target, 0o444)
            p = w.start(exe, ["-h", "-o", src, w.winpath(target)], detached=True)
            win, shown, buttons = self.box(w, p)
            self.assertTrue(shown.startswith("无法写入目标文件\r\n\r\n" + w.winpath(target) + "\r\n\r\n"),
                            shown)
            self.assertGreater(len(shown), len("无法写入目标文件\r\n\r\n" + w.winpath(target) + "\r\n\r\n"))
            w.click(win["hwnd"], buttons[0])
            self.assertEqual(p.wait(60).code, 1)
            self.assertEqual(target.read_bytes(), b"old")
            os.chmod(target, 0o644)

            # The overwrite question: No keeps the file (exit 3), Yes builds (exit 0) and the
            # double-byte source path arrives unchanged.
            for answer, code in ((7, 3), (6, 0)):
                p = w.start(exe, ["-h", "-c", src, w.winpath(target)], detached=True)
                win, shown, buttons = self.box(w, p)
                self.assertEqual(win["title"], "\u786e\u8ba4")  # 确认
                self.assertEqual(shown, "\u76ee\u6807\u6587\u4ef6\u5df2\u5b58\u5728\r\n\u662f\u5426\u8986\u76d6?")
                self.assertEqual(buttons, [6, 7])
                w.click(win["hwnd"], answer)
                self.assertEqual(p.wait(120).code, code)
            sfx = payload.parse_sfx(target.read_bytes())
            self.assertEqual([e.name for e in sfx.entries], [b"app.exe"])

            # Success with its information box.
            p = w.start(exe, ["-h", "-o", src, w.winpath(target)], detached=True)
            win, shown, buttons = self.box(w, p)
            self.assertEqual((win["title"], shown),
                             ("\u4fe1\u606f", "\u81ea\u89e3\u538b\u6587\u4ef6\u5df2\u6210\u529f\u521b\u5efa"))
            w.click(win["hwnd"], buttons[0])
            self.assertEqual(p.wait(60).code, 0)

    def test_trail_byte_backslash_before_a_closing_quote(self):
        # "乗" is 0x81 0x5C in code page 936: its trail byte must not escape the quote that
        # closes the (blank-holding) path on the command line.
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            root = pathlib.Path(w.drive_c) / "my \u4e57"
            root.mkdir()
            (root / "\u4e57.txt").write_bytes(b"x")
            target = pathlib.Path(w.drive_c) / "t.exe"
            r = w.run(harness.windows_exe("stowkit.exe"), [],
                      cmdline=f'"{w.winpath(harness.windows_exe("stowkit.exe"))}" -h -c '
                              f'"{w.winpath(root)}" "{w.winpath(target)}"')
            self.assertEqual(r.code, 0, r)
            names = [e.name for e in payload.parse_sfx(target.read_bytes()).entries]
            self.assertEqual(names, [b"\x81\x5c.txt"])

    def test_embedded_resources_and_a_damaged_program(self):
        exe = pathlib.Path(harness.windows_exe("stowkit.exe")).read_bytes()
        head = pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes()
        helper = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()
        with harness.Wine() as w:
            # The resources as Windows itself finds them.
            r = w.run(harness.windows_exe("tools/rescheck.exe"),
                      [w.winpath(harness.windows_exe("stowkit.exe"))])
        found = {}
        for line in r.stdout.splitlines():
            item = json.loads(line)
            if item.get("kind") == "res":
                found[(str(item["type"]), str(item["name"]))] = bytes.fromhex(item["hex"])
        self.assertEqual(found[("EXE", "SFXHEAD")], head)
        # The solid form's head, with the LZMA2 decoder.
        self.assertEqual(found[("EXE", "SFXSOLID")],
                         pathlib.Path(harness.windows_exe("sfxhead_solid.exe")).read_bytes())
        self.assertEqual(found[("EXE", "SELFDELETE")], helper)
        manifest = found[("XML", "UAC")]
        self.assertEqual(len(manifest), 420)
        self.assertIn(b'level="requireAdministrator" uiAccess="false"', manifest)
        text = found[("TXT", "CMDLINE")]
        self.assertEqual(len(text), 2194)
        self.assertEqual(text.count(b"\r\n"), 55)
        self.assertIn("\r\n-r  - \u5185\u5bb9\u76f8\u540c\u7684\u6587\u4ef6\u53ea\u5b58\u50a8\u4e00\u6b21",
                      text.decode("gbk"))
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertEqual(text.decode("gbk").splitlines()[1],
                         "stowkit.exe [\u5f00\u5173] <\u6e90> <\u76ee\u6807> [\u53ef\u6267\u884c\u6587\u4ef6] "
                         "[\u81ea\u5b9a\u4e49\u6587\u4ef6\u5939] [\u547d\u4ee4\u884c\u53c2\u6570]")
        # A builder whose help text resource is gone stops at start with its message. The
        # resource directory holds names with their length in front, which tells this one
        # from names that merely contain it (the help window's layout FCMDLINE).
        name = b"\x07\x00" + "CMDLINE".encode("utf-16-le")
        self.assertEqual(exe.count(name), 1)
        damaged = exe.replace(name, b"\x07\x00" + "CMDLINX".encode("utf-16-le"))
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            path = pathlib.Path(w.drive_c) / "damaged.exe"
            path.write_bytes(damaged)
            p = w.start(path, ["-h", "C:\\", "C:\\x.exe"], detached=True)
            win, shown, buttons = self.box(w, p)
            self.assertEqual((win["title"], shown),
                             ("\u9519\u8bef", "\u5185\u90e8\u9519\u8bef\r\n\u8be5\u7a0b\u5e8f\u5df2\u635f\u574f"))
            w.click(win["hwnd"], buttons[0])
            self.assertEqual(p.wait(60).code, 1)
            self.assertFalse((pathlib.Path(w.drive_c) / "x.exe").exists())

    def test_incomplete_command_lines(self):
        with harness.Wine() as w:
            r = w.run(harness.windows_exe("stowkit.exe"), ["-h", "-mf", "C:\\a", "C:\\b.exe"])
            self.assertEqual(r.code, 2)
        n = native("-mf", "/tmp/a", "/tmp/b.exe")
        self.assertEqual(n.returncode, 2)
        self.assertIn(b"usage: stowkit", n.stderr)
        help_text = native("--help", env={"LC_ALL": "C"}).stdout
        self.assertNotIn(b"\r", help_text)
        self.assertTrue(help_text.startswith(
            b"Usage:\nstowkit [switches] SOURCE TARGET [EXECUTABLE] [CUSTOM-FOLDER] [PARAMETERS]\n"))


class NativeBuilder(unittest.TestCase):
    def test_progress_line_on_a_terminal_only(self):
        import pty
        tmp = pathlib.Path(tempfile.mkdtemp())
        try:
            (tmp / "src").mkdir()
            (tmp / "src" / "f.bin").write_bytes(b"z" * (20 * MiB))
            argv = [harness.linux_exe("stowkit"), "-o", "-c", str(tmp / "src"), str(tmp / "a.exe")]
            pid, fd = pty.fork()
            if pid == 0:
                os.execv(argv[0], argv)
            seen = b""
            while True:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
            self.assertIn(b"20.00 MB / 20.00 MB   (100%)", seen)
            piped = native(*argv[1:])
            self.assertEqual(piped.returncode, 0)
            self.assertEqual(piped.stderr, b"")  # no progress display into a pipe
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_ctrl_c_cancels_and_leaves_no_file(self):
        import signal
        import time
        tmp = pathlib.Path(tempfile.mkdtemp())
        try:
            (tmp / "src").mkdir()
            (tmp / "src" / "big.bin").write_bytes(os.urandom(1024 * 1024) * 60)
            target = tmp / "out.exe"
            p = subprocess.Popen([harness.linux_exe("stowkit"), "-o", "-c", "--threads", "1",
                                  str(tmp / "src"), str(target)],
                                 stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=dict(os.environ, LC_ALL="C.UTF-8"))
            # The file being written (beside the target, renamed at the end) exists.
            deadline = time.time() + 60
            while sorted(os.listdir(tmp)) == ["src"] and time.time() < deadline:
                time.sleep(0.01)
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 4, err.decode())
            self.assertEqual(sorted(os.listdir(tmp)), ["src"])
            self.assertIn(b"SFX file aborted", err)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_refusals_name_the_file_and_leave_nothing(self):
        tmp = pathlib.Path(tempfile.mkdtemp())
        try:
            src = tmp / "src"
            src.mkdir()
            (src / "Readme").write_bytes(b"1")
            (src / "README").write_bytes(b"2")
            n = native("-o", "-c", src, tmp / "out.exe")
            self.assertEqual(n.returncode, 1)
            self.assertIn(str(src / "README").encode(), n.stderr)
            self.assertFalse((tmp / "out.exe").exists())
            (src / "README").unlink()
            (src / "\u0628.txt").write_bytes(b"x")  # an Arabic letter, not in code page 936
            n = native("-o", "-c", src, tmp / "out.exe")
            self.assertEqual(n.returncode, 1)
            self.assertIn("\u0628.txt".encode(), n.stderr)
            n = native("-o", "-c", "--codepage", "1256", src, tmp / "out.exe")
            self.assertEqual(n.returncode, 0, n.stderr)
            names = [e.name for e in payload.parse_sfx((tmp / "out.exe").read_bytes()).entries]
            self.assertEqual(names, [b"Readme", "\u0628.txt".encode("cp1256")])
            # Without a terminal the overwrite question is answered No.
            n = native("-c", src, tmp / "out.exe")
            self.assertEqual(n.returncode, 3)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
