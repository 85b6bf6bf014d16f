"""The README's quick start, run line by line as written (the installed stowkit is the
built one on PATH), with its last line under Wine."""

import os
import re
import subprocess
import tempfile
import unittest

import harness


def quick_start_commands():
    text = (harness.SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    section = text.split("## Quick start on Linux", 1)[1].split("\n## ", 1)[0]
    return [line[4:] for line in section.splitlines() if line.startswith("    ")]


class QuickStart(unittest.TestCase):
    def test_every_line_works_as_written(self):
        commands = quick_start_commands()
        self.assertGreaterEqual(len(commands), 8)
        install = commands[0]
        self.assertIn("make package", install)
        self.assertIn("apt-get install -y ./build/stowkit_*.deb", install)
        with harness.Wine() as w, tempfile.TemporaryDirectory() as cwd:
            env = dict(w.env, PATH=f"{harness.LINUX_DIR}:{os.environ['PATH']}")
            env.pop("SOURCE_DATE_EPOCH", None)
            outputs = []
            for command in commands[1:]:
                r = subprocess.run(["bash", "-e", "-c", command], cwd=cwd, env=env,
                                   capture_output=True, timeout=300)
                self.assertEqual(r.returncode, 0, f"{command}\n{r.stderr.decode()}")
                outputs.append(r.stdout.decode())
            self.assertIn("executable         hello.cmd", outputs[commands.index(
                "stowkit --list hello.exe") - 1])
            self.assertRegex(outputs[-1], r"^Hello from C:\\.*\\~sfx00[0-7][0-9A-F]{7}\\\r?\n$")
            listed = outputs[commands.index("stowkit --extract hello.exe hello-files && "
                                            "ls -l hello-files") - 1]
            self.assertIn("readme.txt", listed)
            # The SFX file cleaned up after itself: nothing left in the temporary folder.
            self.assertEqual([n for n in os.listdir(w.temp_dir) if n.startswith("~sfx")], [])


if __name__ == "__main__":
    unittest.main()
