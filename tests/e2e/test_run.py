"""Run mode of SFX files: the executable's parameters, exit code and working directory.

SFX files are built with the native builder around testprog.exe, which records its command
line, arguments and current directory in the file named by TESTPROG_LOG.
"""

import pathlib
import unittest

import _runkit
import harness
import payload


class RunModeTest(unittest.TestCase):
    """One prefix with a display for the whole class; every test uses its own SFX files."""

    @classmethod
    def setUpClass(cls):
        cls.wine = harness.Wine(display=True).__enter__()
        cls.log_serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)

    def build(self, name, files=None, exe="testprog.exe", **kw):
        """Builds C:\\sfx\\<name>.exe from a source with testprog.exe (plus `files`)."""
        work = pathlib.Path(self.wine.workdir)
        source = work / ("src-" + name)
        content = {"testprog.exe": _runkit.testprog_image()}
        content.update(files or {})
        _runkit.make_source(source, content)
        built = _runkit.build(source, work / (name + ".exe"), exe=exe, **kw)
        return _runkit.place(self.wine, built)

    def new_log(self):
        type(self).log_serial += 1
        return pathlib.Path(self.wine.path(f"log{self.log_serial}.jsonl"))

    def run_sfx(self, sfx, args=(), exit_code=None, cmdline=None, cwd=None, log=None):
        """Runs an SFX file; returns (its Result, testprog's starts)."""
        log = log or self.new_log()
        env = {"TESTPROG_LOG": self.wine.winpath(log)}
        if exit_code is not None:
            env["TESTPROG_EXIT"] = str(exit_code)
        r = self.wine.run(sfx, list(args), env=env, cmdline=cmdline, cwd=cwd, timeout=120)
        return r, _runkit.read_starts(log)


class Parameters(RunModeTest):
    def test_parameter_string_is_cmd_parameters_plus_the_arguments_as_given(self):
        cases = [
            # (CmdParameters, SFX arguments, parameter string, argv of the executable)
            ("", [], b"", []),
            ("-q", ["x"], b"-q x", [b"-q", b"x"]),
            ("", ["x"], b"x", [b"x"]),
            ("", ["y z"], b'"y z"', [b"y z"]),
            ("-q", ["x", "y z"], b'-q x "y z"', [b"-q", b"x", b"y z"]),
            ('/p:1 "a b"', [], b'/p:1 "a b"', [b"/p:1", b"a b"]),
        ]
        sfx_files = {}
        for params, args, expected, argv in cases:
            with self.subTest(params=params, args=args):
                if params not in sfx_files:
                    sfx = self.build(f"params{len(sfx_files)}", params=params)
                    self.assertEqual(_runkit.parse(sfx).settings.cmd_parameters,
                                     params.encode())
                    sfx_files[params] = sfx
                r, starts = self.run_sfx(sfx_files[params], args)
                self.assertEqual(r.code, 0)
                self.assertEqual(len(starts), 1, "the executable must run exactly once")
                self.assertEqual(starts[0].parameter_string(), expected)
                self.assertEqual(starts[0].args, argv)

    def test_own_arguments_reach_the_executable_exactly_as_given(self):
        sfx = self.build("asgiven", params="-q")
        program = self.wine.winpath(sfx)
        cases = [
            # (raw command line behind the program name, argv the executable sees)
            (r" /D=C:\Target\ /S", [b"-q", rb"/D=C:\Target" + b"\\", b"/S"]),
            (' "" x', [b"-q", b"", b"x"]),  # an empty argument stays an argument
            (r' "say \"hi\""', [b"-q", b'say "hi"']),
            ('\t x\t"y z"', [b"-q", b"x", b"y z"]),
            (' a"b c"d', [b"-q", b"ab cd"]),
            (r' "C:\Program Files\\" last', [b"-q", b"C:\\Program Files\\", b"last"]),
        ]
        for rest, argv in cases:
            for quoted in (True, False):
                name = f'"{program}"' if quoted else program
                with self.subTest(rest=rest, quoted_program=quoted):
                    r, starts = self.run_sfx(sfx, cmdline=name + rest)
                    self.assertEqual(r.code, 0)
                    self.assertEqual(len(starts), 1)
                    self.assertEqual(starts[0].parameter_string(), b"-q" + rest.encode())
                    self.assertEqual(starts[0].args, argv)

    def test_argument_in_code_page_936_arrives_whole(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            work = pathlib.Path(w.workdir)
            source = _runkit.make_source(work / "src", {"testprog.exe": _runkit.testprog_image()})
            sfx = _runkit.place(w, _runkit.build(source, work / "cjk.exe", exe="testprog.exe"))
            log = pathlib.Path(w.path("log.jsonl"))
            r = w.run(sfx, ["中文 参数"], env={"TESTPROG_LOG": w.winpath(log)})
            self.assertEqual(r.code, 0)
            starts = _runkit.read_starts(log)
            self.assertEqual(len(starts), 1)
            self.assertEqual(starts[0].acp, 936)
            arg = "中文 参数".encode("cp936")
            self.assertEqual(starts[0].args, [arg])
            self.assertEqual(starts[0].parameter_string(), b'"' + arg + b'"')


class ExitCodes(RunModeTest):
    def test_exit_code_of_the_executable_is_passed_on_in_full(self):
        sfx = self.build("exitcode")
        for code in (0, 3, 1152, 0x12345678, 0xC0000135):
            with self.subTest(code=code):
                r, starts = self.run_sfx(sfx, exit_code=code)
                self.assertEqual(len(starts), 1)
                self.assertEqual(r.code, code)

    def test_batch_file_runs_with_parameters_and_gives_its_exit_code(self):
        batch = b'@echo off\r\necho %*> "%BATCH_LOG%"\r\nexit /b 5\r\n'
        sfx = self.build("batch", files={"run.bat": batch}, exe="run.bat", params="-q")
        log = self.new_log()
        r = self.wine.run(sfx, ["a b"], env={"BATCH_LOG": self.wine.winpath(log)})
        self.assertEqual(r.code, 5)
        self.assertEqual(log.read_bytes().strip(), b'-q "a b"')

    def test_run_mode_without_executable_entry_fails_with_87(self):
        sfx = self.build("noexe", files={"data.txt": b"data"})
        _runkit.set_kind(sfx, b"testprog.exe", payload.KIND_ORDINARY)
        temp = _runkit.temp_subfolder(self.wine, sfx)
        log = self.new_log()
        p = self.wine.start(sfx, env={"TESTPROG_LOG": self.wine.winpath(log)})
        box = self.wine.wait_window(cls="#32770", pid=p.wait_winpid(), timeout=30)
        text = next(c["text"] for c in box["children"] if c["id"] == 65535)
        self.assertIn(self.wine.winpath(sfx), text)
        self.wine.click(box["hwnd"], 1)
        r = p.wait(60)
        self.assertEqual(r.code, 87)
        self.assertFalse(log.exists(), "nothing may run")
        # The extracted files are deleted on this path too.
        self.assertEqual(_runkit.tree(temp), [])


    def test_executable_that_cannot_start_is_reported_and_cleaned_up(self):
        sfx = self.build("badexe", files={"bad.exe": b"MZ but no program"}, exe="bad.exe",
                         switches=["-wc"])
        temp = _runkit.temp_subfolder(self.wine, sfx)
        p = self.wine.start(sfx)
        box = self.wine.wait_window(cls="#32770", pid=p.wait_winpid(), timeout=30)
        text = next(c["text"] for c in box["children"] if c["id"] == 65535)
        # The system text for a file that is no program names the file in place of %1.
        self.assertIn(self.wine.winpath(temp / "bad.exe"), text)
        self.wine.click(box["hwnd"], 1)
        r = p.wait(60)
        self.assertEqual(r.code, 193)  # ERROR_BAD_EXE_FORMAT
        self.assertFalse(temp.exists(), f"left over: {_runkit.tree(temp)}")


    def test_single_instance_is_held_while_the_executable_runs(self):
        sfx = self.build("single", switches=["-i", "-s"])
        log = self.new_log()
        first = self.wine.start(sfx, env={"TESTPROG_LOG": self.wine.winpath(log),
                                          "TESTPROG_WAIT_MS": "8000"})
        harness.wait_until(log.exists, 30, what="the first run's executable to start")
        second, starts = self.run_sfx(sfx)
        self.assertEqual(second.code, 1152)  # ERROR_SINGLE_INSTANCE_APP
        self.assertEqual(starts, [])
        self.assertEqual(first.wait(60).code, 0)
        self.assertEqual(len(_runkit.read_starts(log)), 1)
        # Once the first run has ended, the next one runs.
        third, starts = self.run_sfx(sfx)
        self.assertEqual(third.code, 0)
        self.assertEqual(len(starts), 1)


class WorkingDirectory(RunModeTest):
    def test_working_directory_kinds(self):
        elsewhere = pathlib.Path(self.wine.path("elsewhere"))
        elsewhere.mkdir()
        cases = [
            # switches, expected current directory of the executable (None: extraction folder)
            ([], None),
            (["-we"], None),
            (["-ws"], self.wine.path(_runkit.SFX_FOLDER)),
            (["-wc"], str(elsewhere)),
        ]
        for i, (switches, expected) in enumerate(cases):
            with self.subTest(switches=switches):
                sfx = self.build(f"wd{i}", switches=switches)
                r, starts = self.run_sfx(sfx, cwd=elsewhere)
                self.assertEqual(r.code, 0)
                self.assertEqual(len(starts), 1)
                if expected is None:
                    expected = _runkit.temp_subfolder(self.wine, sfx)
                    self.assertTrue(_runkit.same_path(starts[0].module,
                                                      self.wine.winpath(expected / "testprog.exe")))
                self.assertTrue(_runkit.same_path(starts[0].cwd, self.wine.winpath(expected)),
                                f"{starts[0].cwd!r} is not {expected}")

    def test_inherited_directory_is_also_the_current_extraction_folder(self):
        here = pathlib.Path(self.wine.path("here"))
        here.mkdir()
        sfx = self.build("wdcurrent", switches=["-wc", "-fc", "-dn"])
        r, starts = self.run_sfx(sfx, cwd=here)
        self.assertEqual(r.code, 0)
        self.assertEqual(len(starts), 1)
        self.assertTrue(_runkit.same_path(starts[0].cwd, self.wine.winpath(here)))
        self.assertTrue(_runkit.same_path(starts[0].module,
                                          self.wine.winpath(here / "testprog.exe")))
        self.assertTrue((here / "testprog.exe").is_file())


if __name__ == "__main__":
    unittest.main(verbosity=2)
