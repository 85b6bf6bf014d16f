"""Runs the Win32-side GoogleTest programs (build/windows/wintests/*.exe) under Wine."""

import pathlib
import unittest

import harness


class WindowsUnitTests(unittest.TestCase):
    def test_every_program_passes(self):
        programs = sorted(pathlib.Path(harness.WINDOWS_DIR, "wintests").glob("*.exe"))
        self.assertTrue(programs, "no Win32 test programs were built")
        builder = harness.windows_exe("stowkit.exe")
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            for program in programs:
                # A command line with a quoted double-byte path whose last character's trail
                # byte is 0x5C (乗), an escaped quote and a switch.
                exe = w.winpath(program)
                cmdline = f'"{exe}" -mf "C:\\my \u4e57" a\\"b'
                env = {"STOWKIT_BUILDER_EXE": w.winpath(builder),
                       "STOWKIT_EXPECTED_PARAMETERS": "[-mf][C:\\my \u4e57][a\"b]"}
                r = w.run(program, cmdline=cmdline, env=env, timeout=300)
                self.assertEqual(r.code, 0, f"{program.name}:\n{r.stdout}\n{r.stderr[-3000:]}")
                self.assertIn("[  PASSED  ]", r.stdout)


if __name__ == "__main__":
    unittest.main()
