"""Runs the Win32-side programs that drive the builder's windows in their own process
(build/windows/wingui/*.exe) under Wine with a display."""

import pathlib
import unittest

import harness


class WindowUnitTests(unittest.TestCase):
    def test_every_program_passes(self):
        programs = sorted(pathlib.Path(harness.WINDOWS_DIR, "wingui").glob("*.exe"))
        self.assertTrue(programs, "no window test programs were built")
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            for program in programs:
                r = w.run(program, timeout=300)
                self.assertEqual(r.code, 0, f"{program.name}:\n{r.stdout}\n{r.stderr[-3000:]}")
                self.assertIn("[  PASSED  ]", r.stdout)


if __name__ == "__main__":
    unittest.main()
