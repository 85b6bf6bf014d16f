"""The native tool as a Unix command: strict options refused before anything is written,
messages in the locale's language, one line each on stderr, text output that cannot drive
the terminal, failures of standard output reported, and --extract that never loses or
changes a file that was there before (full disk, signals)."""

import json
import os
import pathlib
import pty
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import harness
import payload

MiB = 1024 * 1024
LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE")


def environment(**variables):
    """The environment without any locale setting but the ones given."""
    env = {k: v for k, v in os.environ.items() if k not in LOCALE_VARIABLES}
    env.pop("SOURCE_DATE_EPOCH", None)
    env["TZ"] = "UTC"
    env.update(variables)
    return env


def stowkit(*args, env=None, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("capture_output", "stdout" not in kw)
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)],
                          env=env or environment(LC_ALL="C"), timeout=600, **kw)


def tree(root):
    """{relative path: (bytes or None for a folder, permission bits)} below root."""
    out = {}
    for p in sorted(pathlib.Path(root).rglob("*")):
        mode = stat.S_IMODE(p.lstat().st_mode)
        out[str(p.relative_to(root))] = (None if p.is_dir() else p.read_bytes(), mode)
    return out


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp())
        self.src = self.dir / "src"
        self.src.mkdir()
        (self.src / "a.txt").write_bytes(b"a")
        self.target = self.dir / "sub" / "out.exe"
        self.sfx = self.dir / "built.exe"
        r = stowkit("-c", self.src, self.sfx)
        self.assertEqual(r.returncode, 0, r.stderr.decode())

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def one_line(self, r):
        err = r.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("stowkit: ") and err.endswith("\n"), err)
        return err[len("stowkit: "):-1]


class BadOptions(Fixture):
    """Every wrong command line ends with exit code 2 and one line that says what is wrong,
    before anything is written."""

    def test_each_is_refused_with_its_message_and_no_target(self):
        s, t, x = "<src>", "<target>", "<sfx>"
        (self.dir / "file.txt").write_bytes(b"not a folder")
        cases = [
            (["--bogus", s, t], "unknown option '--bogus' (see stowkit --help)"),
            (["-zz", s, t], "unknown option '-zz' (see stowkit --help)"),
            (["/mf", s, t], "too many parameters: '<target>' (see stowkit --help)"),
            (["--level=13", s, t], "--level must be 1 to 12 (not '13')"),
            (["--level", "0", s, t], "--level must be 1 to 12 (not '0')"),
            (["--level", "+5", s, t], "--level must be 1 to 12 (not '+5')"),
            ([s, t, "--level"], "--level needs a value"),
            (["-l13", s, t], "Invalid compression level: -l13: Use -l1 (fastest) to -l12"),
            (["-lx", s, t], "Invalid compression level: -lx"),
            (["--threads=0", s, t], "--threads must be 1 to 1024 (not '0')"),
            (["--threads", "4x", s, t], "--threads must be 1 to 1024 (not '4x')"),
            (["-t0", s, t], "Invalid switch -t0: the number of threads must be a whole number "
                            "from 1 to 1024"),
            (["-t99999", s, t], "Invalid switch -t99999"),
            (["-t", s, t], "Invalid switch -t:"),
            (["--codepage=12345", s, t], "--codepage 12345 is not a code page this system can convert"),
            (["--codepage", "x", s, t], "--codepage x is not a code page this system can convert"),
            ([s, t, "extra"], "too many parameters: 'extra' (see stowkit --help)"),
            (["-mf", s, t, "<src>/a.txt", "params", "extra"], "too many parameters: 'extra'"),
            ([s], "usage: stowkit [switches] SOURCE TARGET [EXECUTABLE] [CUSTOM-FOLDER] [PARAMETERS]"),
            (["--json", s, t], "--json goes with --list"),
            (["<dir>/file.txt", t], "<dir>/file.txt is a file, not a folder"),
            (["--list", "-mf", x], "unknown option '-mf' for --list (see stowkit --help)"),
            (["--verify", "--level=3", x], "unknown option '--level' for --verify"),
            (["--extract", x, "<dir>/out", "--bogus"], "unknown option '--bogus' for --extract"),
            (["--list", "--extract", x], "--list and --extract cannot be combined"),
        ]
        for args, message in cases:
            args = [a.replace("<src>", str(self.src)).replace("<target>", str(self.target))
                     .replace("<sfx>", str(self.sfx)).replace("<dir>", str(self.dir)) for a in args]
            message = message.replace("<target>", str(self.target)).replace("<dir>", str(self.dir))
            with self.subTest(args=args):
                r = stowkit(*args)
                self.assertEqual(r.returncode, 2, r.stderr.decode())
                self.assertEqual(r.stdout, b"")
                self.assertTrue(self.one_line(r).startswith(message), r.stderr.decode())
                self.assertFalse(self.target.parent.exists(), "something was written")
                self.assertFalse((self.dir / "out").exists(), "something was extracted")

    def test_values_options_and_the_end_of_the_options(self):
        """--name=value and --name value, -lN and --level (the last one counts), -tN and
        --threads; "--" lets a parameter begin with "-"."""
        env = environment(LC_ALL="C", SOURCE_DATE_EPOCH="1700000000")
        (self.src / "b.bin").write_bytes(os.urandom(2000) + b"z" * 300000)
        built = {}
        for name, args in {"l12": ["-l12"], "level=12": ["--level=12"],
                           "3 then 12": ["--level", "3", "-l12"], "12 then 3": ["-l12", "--level", "3"],
                           "level 3": ["--level", "3"], "t1": ["-t1", "-l12"],
                           "threads=4": ["--threads=4", "-L12"]}.items():
            out = self.dir / f"{name}.exe"
            r = stowkit("-c", *args, self.src, out, env=env)
            self.assertEqual(r.returncode, 0, (name, r.stderr.decode()))
            built[name] = out.read_bytes()
        for same in ("level=12", "3 then 12", "t1", "threads=4"):
            self.assertEqual(built[same], built["l12"], same)
        self.assertEqual(built["12 then 3"], built["level 3"])
        self.assertNotEqual(built["level 3"], built["l12"])
        r = stowkit("-c", "--", self.src, "-named.exe", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertTrue((self.dir / "-named.exe").is_file())


class Locales(Fixture):
    """English outside Chinese locales, as gettext chooses: C, C.UTF-8 and every other
    language are English; zh_* is Chinese."""

    CASES = [
        ({"LC_ALL": "C"}, "en"),
        ({"LC_ALL": "C.UTF-8"}, "en"),
        ({"LANG": "en_US.UTF-8"}, "en"),
        ({"LANG": "de_DE.UTF-8"}, "en"),
        ({"LC_ALL": "zh_CN.UTF-8"}, "zh"),
        ({"LANG": "zh_TW.UTF-8"}, "zh"),
        ({"LANG": "zh_CN.UTF-8", "LC_MESSAGES": "C"}, "en"),
        ({"LANG": "C", "LC_MESSAGES": "zh_CN.UTF-8"}, "zh"),
        ({"LANG": "zh_CN.UTF-8", "LC_ALL": "de_DE.UTF-8"}, "en"),
        ({}, "en"),
    ]
    TEXTS = {
        "en": {"missing": "Error: The source folder does not exist: {}/",
               "unknown": "unknown option '--bogus' (see stowkit --help)",
               "done": "SFX file created successfully", "help": "Usage:",
               "usage": "usage: stowkit [switches] SOURCE TARGET", "no file": "{}: no such file",
               "intact": "{}: intact: 1 files, 0 folders, 1 bytes in 1 chunks",
               "ask": "The target file already exists. Overwrite it? [y/N] N (no terminal to answer on)"},
        "zh": {"missing": "\u9519\u8bef: \u6e90\u6587\u4ef6\u5939\u4e0d\u5b58\u5728: {}/",
               "unknown": "\u672a\u77e5\u9009\u9879 '--bogus' (\u53c2\u89c1 stowkit --help)",
               "done": "\u81ea\u89e3\u538b\u6587\u4ef6\u5df2\u6210\u529f\u521b\u5efa",
               "help": "\u7528\u6cd5:", "usage": "\u7528\u6cd5: stowkit [\u5f00\u5173]",
               "no file": "{}: \u6587\u4ef6\u4e0d\u5b58\u5728",
               "intact": "{}: \u5b8c\u597d: 1 \u4e2a\u6587\u4ef6, 0 \u4e2a\u6587\u4ef6\u5939, "
                         "1 \u5b57\u8282, 1 \u4e2a\u6570\u636e\u5757",
               "ask": "\u76ee\u6807\u6587\u4ef6\u5df2\u5b58\u5728 \u662f\u5426\u8986\u76d6? [y/N] "
                      "\u5426 (\u6ca1\u6709\u53ef\u4ee5\u56de\u7b54\u7684\u7ec8\u7aef)"},
    }

    def test_messages_and_help_follow_the_locale(self):
        for variables, language in self.CASES:
            texts = self.TEXTS[language]
            env = environment(**variables)
            with self.subTest(variables):
                missing = self.dir / "nope"
                r = stowkit("-o", missing, self.target, env=env)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(self.one_line(r), texts["missing"].format(missing))
                r = stowkit("--bogus", env=env)
                self.assertEqual(self.one_line(r), texts["unknown"])
                r = stowkit(self.src, env=env)
                self.assertTrue(self.one_line(r).startswith(texts["usage"]), r.stderr.decode())
                r = stowkit("-o", self.src, self.dir / "ok.exe", env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(self.one_line(r), texts["done"])
                r = stowkit(self.src, self.dir / "ok.exe", env=env)  # asked, and no one answers
                self.assertEqual(r.returncode, 3)
                self.assertEqual(self.one_line(r), texts["ask"])
                r = stowkit("--verify", self.dir / "nope.exe", env=env)
                self.assertEqual(self.one_line(r), texts["no file"].format(self.dir / "nope.exe"))
                r = stowkit("--verify", self.sfx, env=env)
                self.assertEqual(r.stdout.decode(), texts["intact"].format(self.sfx) + "\n")
                r = stowkit("--help", env=env)
                self.assertTrue(r.stdout.decode().startswith(texts["help"] + "\n"))
                self.assertNotIn(b"\r", r.stdout)

    def test_the_success_line_starts_on_a_new_line_after_the_progress(self):
        (self.src / "big.bin").write_bytes(os.urandom(MiB) * 24)
        argv = [harness.linux_exe("stowkit"), "-o", "--threads", "1", str(self.src),
                str(self.dir / "big.exe")]
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(argv[0], argv, environment(LC_ALL="C"))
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
        self.assertIn(b"(100%)", seen)
        seen = seen.replace(b"\r\n", b"\n")  # the terminal's line ends
        last = seen.rsplit(b"\r", 1)[-1]  # the last progress line and what follows it
        self.assertRegex(last, rb"^[^\n]*\(100%\) *\nstowkit: SFX file created successfully\n$")


class TerminalEscapes(Fixture):
    """Names and texts from an SFX file or the disk cannot move the cursor, retitle or
    clear the terminal: every control byte is shown as \\xNN."""

    EVIL = b"\x1b]0;PWNED\x07\x1b[2J"

    def write(self, name, settings, entries):
        path = self.dir / name
        payload.write_sfx(str(path), pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes(),
                          settings, entries)
        return path

    def assert_clean(self, data):
        bad = [c for c in data if c < 0x20 and c != 0x0A or c == 0x7F]
        self.assertEqual(bad, [], data)

    def test_listing_and_error_lines_escape_control_bytes(self):
        settings = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                    custom_folder=b"C:\\" + self.EVIL + b"\\",
                                    cmd_parameters=b"first\rsecond\nthird\x7f",
                                    extraction_mode=payload.MODE_RUN)
        listed = self.write("listed.exe", settings, [
            payload.file("run.exe", b"MZ program", kind=payload.KIND_EXECUTABLE)])
        r = stowkit("--list", listed)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assert_clean(r.stdout)
        text = r.stdout.decode()
        self.assertIn("custom folder: C:\\\\x1B]0;PWNED\\x07\\x1B[2J\\", text)
        self.assertIn("first\\x0Dsecond\\x0Athird\\x7F", text)
        # JSON carries the texts exactly, escaped the JSON way.
        doc = json.loads(stowkit("--list", "--json", listed).stdout)
        self.assertEqual(doc["settings"]["custom_folder"], "C:\\" + self.EVIL.decode() + "\\")
        self.assertEqual(doc["settings"]["parameters"], "first\rsecond\nthird\x7f")

        refused = self.write("refused.exe", payload.Settings(), [
            payload.file("ok.txt", b"fine"), payload.file(self.EVIL + b".txt", b"evil")])
        for args in (["--verify", refused], ["--extract", refused, self.dir / "x"],
                     ["--list", refused]):
            with self.subTest(args[0]):
                r = stowkit(*args)
                self.assertEqual(r.returncode, harness.ERR_INVALID_DATA, r.stderr.decode())
                self.assert_clean(r.stderr)
                self.assert_clean(r.stdout)
                self.assertIn(b"\\x1B]0;PWNED\\x07\\x1B[2J.txt", r.stderr)
        self.assertFalse((self.dir / "x").exists())

    def test_paths_from_the_command_line_and_the_disk_are_escaped(self):
        evil = self.dir / ("src" + self.EVIL.decode())
        evil.mkdir()
        (evil / "a\x1b[31m.txt").write_bytes(b"x")
        r = stowkit("-o", evil, self.target)
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        self.assert_clean(r.stderr)
        self.assertIn("a\\x1B[31m.txt", self.one_line(r))
        r = stowkit("--verify", self.dir / "no\x1b[2J.exe")
        self.assertEqual(r.returncode, 2)
        self.assert_clean(r.stderr)
        self.assertIn("no\\x1B[2J.exe", self.one_line(r))


class StandardOutput(Fixture):
    """A listing nobody received is no success: a failed write or flush of stdout is exit
    code 1 with a message."""

    def test_dev_full(self):
        for args in (["--list", self.sfx], ["--list", "--json", self.sfx], ["--verify", self.sfx],
                     ["--help"], ["--version"]):
            with self.subTest(args), open("/dev/full", "wb") as full:
                r = stowkit(*args, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertEqual(self.one_line(r),
                                 "cannot write to standard output: No space left on device")

    def test_no_payload_still_gives_a_json_document(self):
        head = self.dir / "head.exe"
        head.write_bytes(pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes())
        r = stowkit("--list", "--json", head)
        self.assertEqual(r.returncode, harness.ERR_HANDLE_EOF, r.stderr.decode())
        doc = json.loads(r.stdout)
        self.assertFalse(doc["complete"])
        self.assertIn("no payload", doc["error"])
        self.assertEqual(doc["entries"], [])

    def test_an_invalid_date_is_no_time(self):
        dates = [(payload.dos_datetime(2025, 2, 28), "2025-02-28T00:00:00"),
                 ((45 << 9 | 2 << 5 | 30) << 16, None),   # 30 February
                 ((43 << 9 | 2 << 5 | 29) << 16, None),   # 29 February 2023
                 ((44 << 9 | 2 << 5 | 29) << 16, "2024-02-29T00:00:00")]
        sfx = self.dir / "dates.exe"
        payload.write_sfx(str(sfx), pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes(),
                          payload.Settings(),
                          [payload.file(f"f{i}.txt", b"x", dos=d) for i, (d, _) in enumerate(dates)])
        doc = json.loads(stowkit("--list", "--json", sfx).stdout)
        self.assertEqual([e["time"] for e in doc["entries"]], [t for _, t in dates])
        out = self.dir / "dated"
        r = stowkit("--extract", sfx, out)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        # A file without a valid date keeps the time it was written at.
        now = time.time()
        self.assertLess(abs((out / "f1.txt").stat().st_mtime - now), 600)


class ExtractKeepsWhatWasThere(Fixture):
    """--extract --overwrite replaces a file only by a complete new one, after everything is
    extracted; a full disk or a signal leaves every old file byte for byte as it was."""

    def make_sfx(self, big):
        src = self.dir / "tree"
        (src / "docs").mkdir(parents=True)
        (src / "first.txt").write_bytes(b"NEW FIRST")
        (src / "docs" / "old.txt").write_bytes(b"NEW OLD")
        for i in range(big):
            (src / f"big{i:02}.bin").write_bytes(os.urandom(4 * MiB))
        sfx = self.dir / f"tree{big}.exe"
        r = stowkit("-c", "-l1", src, sfx)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return sfx

    @staticmethod
    def fill(dest):
        (dest / "docs").mkdir(parents=True)
        (dest / "first.txt").write_bytes(b"USER DATA")
        (dest / "docs" / "old.txt").write_bytes(b"OLD")
        os.chmod(dest / "docs" / "old.txt", 0o440)
        (dest / "mine.txt").write_bytes(b"not in the SFX file")

    def test_replaced_files_are_named_and_complete(self):
        sfx = self.make_sfx(1)
        dest = self.dir / "out"
        self.fill(dest)
        r = stowkit("--extract", "--overwrite", sfx, dest)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("; 2 existing files replaced: ", r.stdout.decode())
        self.assertIn("docs/old.txt", r.stdout.decode())
        self.assertIn("first.txt", r.stdout.decode())
        self.assertEqual((dest / "first.txt").read_bytes(), b"NEW FIRST")
        self.assertEqual((dest / "mine.txt").read_bytes(), b"not in the SFX file")
        self.assertEqual(sorted(p.name for p in dest.iterdir()),
                         ["big00.bin", "docs", "first.txt", "mine.txt"])
        (dest / "first.txt").write_bytes(b"CHANGED AGAIN")
        r = stowkit("--extract", "--overwrite", sfx, dest)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("; 3 existing files replaced: big00.bin, docs/old.txt, first.txt\n",
                      r.stdout.decode())
        one = self.write_one(dest)
        self.assertTrue(one.endswith("; 1 existing file replaced: a.txt\n"), one)

    def write_one(self, dest):
        """--extract --overwrite of the fixture's SFX file (a.txt) over one existing a.txt."""
        (dest / "a.txt").write_bytes(b"old a")
        r = stowkit("--extract", "--overwrite", self.sfx, dest)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r.stdout.decode()

    def test_a_copy_of_a_replaced_file_gets_the_new_data(self):
        """With -r the later of two identical files is copied from the earlier one's new
        file, which has not taken its name yet."""
        src = self.dir / "same"
        src.mkdir()
        for name in ("one.txt", "two.txt"):
            (src / name).write_bytes(b"NEW DATA " * 1000)
        sfx = self.dir / "same.exe"
        r = stowkit("-c", "-r", src, sfx)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        dest = self.dir / "out"
        dest.mkdir()
        for name in ("one.txt", "two.txt"):
            (dest / name).write_bytes(b"USER DATA")
        r = stowkit("--extract", "--overwrite", sfx, dest)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("2 existing files replaced", r.stdout.decode())
        for name in ("one.txt", "two.txt"):
            self.assertEqual((dest / name).read_bytes(), b"NEW DATA " * 1000, name)
        self.assertEqual(sorted(os.listdir(dest)), ["one.txt", "two.txt"])

    def test_a_full_file_system_changes_no_old_file(self):
        mount = tempfile.mkdtemp(prefix="stowkit-full-")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", mount],
                           capture_output=True)
        if r.returncode != 0:
            os.rmdir(mount)
            self.skipTest(f"cannot mount a small file system here: {r.stderr.decode().strip()}")
        try:
            sfx = self.make_sfx(1)
            dest = pathlib.Path(mount) / "out"
            self.fill(dest)
            before = tree(mount)
            r = stowkit("--extract", "--overwrite", sfx, dest)
            self.assertEqual(r.returncode, 1, r.stderr.decode())
            line = self.one_line(r)
            self.assertIn("No space left on device", line)
            self.assertIn("existing files are unchanged", line)
            self.assertEqual(tree(mount), before)
        finally:
            subprocess.run(["umount", mount])
            os.rmdir(mount)

    def test_a_signal_rolls_back_and_ends_with_code_4(self):
        sfx = self.make_sfx(48)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                dest = self.dir / "out"
                shutil.rmtree(dest, ignore_errors=True)
                self.fill(dest)
                before = tree(dest)
                p = subprocess.Popen([harness.linux_exe("stowkit"), "--extract", "--overwrite",
                                      str(sfx), str(dest)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=environment(LC_ALL="C"))
                # The signal comes once the first new file (or a replacement's new file) is
                # there: the whole file was checked, and writing has begun.
                deadline = time.monotonic() + 60
                while set(os.listdir(dest)) == {"docs", "first.txt", "mine.txt"} and \
                        time.monotonic() < deadline and p.poll() is None:
                    time.sleep(0.001)
                self.assertIsNone(p.poll(), "the extraction ended before the signal")
                p.send_signal(sig)
                out, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 4, err.decode())
                self.assertEqual(err.count(b"\n"), 1, err)
                self.assertIn(f"interrupted ({sig.name}); what was extracted is removed again, "
                              "existing files are unchanged".encode(), err)
                self.assertEqual(out, b"")
                self.assertEqual(tree(dest), before)


class DamagedNames(Fixture):
    """Names Windows would change or merge are damaged data for --verify and --extract as
    for the head: nothing is extracted, the folder stays as it was, and the message names
    the entry, in the locale's language around it."""

    CASES = [
        ("a trailing dot", [payload.file("x", b"1"), payload.file("x.", b"2")], "x."),
        ("a trailing blank", [payload.file("x ", b"2")], "x "),
        ("equal ignoring case", [payload.file("a.txt", b"1"), payload.file("A.TXT", b"2")],
         "A.TXT"),
        ("a file, then a folder of its name", [payload.file("a", b"1"), payload.folder("a")], "a"),
        ("a folder, then a file of its name", [payload.folder("a"), payload.file("a", b"1")], "a"),
    ]

    def test_refused_by_verify_and_extract(self):
        head = pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes()
        dest = self.dir / "out"
        dest.mkdir()
        (dest / "mine.txt").write_bytes(b"kept")
        kept = tree(dest)
        for what, entries, name in self.CASES:
            sfx = self.dir / "names.exe"
            payload.write_sfx(str(sfx), head, payload.Settings(), entries)
            for args in (["--verify", sfx], ["--extract", sfx, dest],
                         ["--extract", "--overwrite", sfx, dest]):
                with self.subTest(what, args=args[:-1]):
                    r = stowkit(*args)
                    self.assertEqual(r.returncode, harness.ERR_INVALID_DATA, r.stderr.decode())
                    self.assertEqual(r.stdout, b"")
                    self.assertIn(f'"{name}"', r.stderr.decode())
                    self.assertEqual(tree(dest), kept)


if __name__ == "__main__":
    unittest.main()
