"""make install (PREFIX, DESTDIR) and make package (a Debian package): what they install,
and that the installed builder builds and reads an SFX file."""

import gzip
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import harness
import payload

BUILD_ROOT = harness.LINUX_DIR.parent
VERSION = "1.0.0.0"
INSTALLED = {"bin/stowkit", "share/man/man1/stowkit.1.gz", "share/man/zh_CN/man1/stowkit.1.gz",
             "share/doc/stowkit/README.md", "share/doc/stowkit/copyright",
             "share/doc/stowkit/changelog.gz", "share/bash-completion/completions/stowkit"}


def make(*targets, **variables):
    # The programs are built already: "build" and its parts count as up to date.
    args = ["make", "-C", str(harness.SOURCE_DIR), "-o", "build", "-o", "linux", "-o", "windows",
            f"BUILD={BUILD_ROOT}", *targets] + [f"{k}={v}" for k, v in variables.items()]
    r = subprocess.run(args, capture_output=True, timeout=600)
    if r.returncode != 0:
        raise AssertionError(f"{args} failed:\n{r.stdout.decode()}\n{r.stderr.decode()}")
    return r


def files_below(root):
    return {str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*") if not p.is_dir()}


class Installed(unittest.TestCase):
    def check_tool(self, exe):
        """The installed program runs, builds an SFX file and reads it back."""
        r = subprocess.run([exe, "--version"], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(r.stdout.decode(), f"stowkit {VERSION}\n")
        with tempfile.TemporaryDirectory() as tmp:
            src = pathlib.Path(tmp) / "src"
            (src / "bin").mkdir(parents=True)
            (src / "bin" / "tool.exe").write_bytes(b"MZ" + os.urandom(5000))
            (src / "readme.txt").write_bytes(b"hello")
            target = pathlib.Path(tmp) / "out.exe"
            r = subprocess.run([exe, "-c", "-mf", src, target, src / "bin" / "tool.exe"],
                               capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            names = [e.name for e in payload.parse_sfx(target.read_bytes()).entries]
            self.assertEqual(names, [b"bin", b"bin\\tool.exe", b"readme.txt"])
            for command in (["--list"], ["--verify"]):
                if command == ["--verify"] and not self.has_verify(exe):
                    continue
                r = subprocess.run([exe, *command, target], capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr.decode())

    @staticmethod
    def has_verify(exe):
        r = subprocess.run([exe, "--help"], capture_output=True, timeout=60)
        return b"--verify" in r.stdout

    def check_manpages(self, root):
        """The English page under man1/ and the Chinese one under zh_CN/man1/, gzipped, each
        with the help text in its language, and no warnings from troff."""
        for folder, locale, title in (("man1", "C", "NAME"), ("zh_CN/man1", "zh_CN.UTF-8", "名称")):
            path = pathlib.Path(root) / "share/man" / folder / "stowkit.1.gz"
            with self.subTest(folder):
                source = gzip.decompress(path.read_bytes())
                r = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-z"], input=source,
                                   capture_output=True, timeout=60)
                self.assertEqual(r.stderr.decode(), "", "groff warns about the manual page")
                text = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-bcou"], input=source,
                                      capture_output=True, timeout=60).stdout.decode()
                help_text = subprocess.run([harness.linux_exe("stowkit"), "--help"],
                                           env=dict(os.environ, LC_ALL=locale),
                                           capture_output=True).stdout.decode()
                for expected in ("STOWKIT(1)", title, "SOURCE_DATE_EPOCH", "--list", "--json",
                                 help_text.splitlines()[0], help_text.splitlines()[1], "-xcmv",
                                 "-tN", "-lN"):
                    self.assertIn(expected, text)
        # As a reader asks for it in the C locale.
        english = pathlib.Path(root) / "share/man/man1/stowkit.1.gz"
        r = subprocess.run(["man", "--warnings", "-l", str(english)], capture_output=True,
                           env=dict(os.environ, LANG="C", MANWIDTH="80"), timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stderr.decode(), "")
        self.assertIn("-fm   - extraction folder: a custom folder", r.stdout.decode())

    def check_completion(self, root):
        """The bash completion offers the switches, options and commands."""
        script = pathlib.Path(root) / "share/bash-completion/completions/stowkit"
        cases = [(["stowkit", "--li"], "--list"), (["stowkit", "-xc"], "-xcmv"),
                 (["stowkit", "--th"], "--threads"), (["stowkit", "--list", "a.exe", "--j"], "--json"),
                 (["stowkit", "--extract", "a.exe", "d", "--ov"], "--overwrite"),
                 (["stowkit", "--level", "1"], "1 10 11 12"), (["stowkit", "--list", "-m"], "")]
        for words, expected in cases:
            with self.subTest(words):
                r = subprocess.run(["bash", "-c", f'source "{script}"; COMP_WORDS=("$@"); '
                                    'COMP_CWORD=$(($# - 1)); _stowkit; echo "${COMPREPLY[*]}"',
                                    "bash", *words], capture_output=True, timeout=60)
                self.assertEqual(r.stderr.decode(), "")
                self.assertEqual(r.stdout.decode().strip(), expected)

    def test_make_install_with_destdir_and_prefix(self):
        for prefix in (None, "/opt/stowkit"):
            with self.subTest(prefix or "default"), tempfile.TemporaryDirectory() as dest:
                variables = {"DESTDIR": dest}
                if prefix:
                    variables["PREFIX"] = prefix
                make("install", **variables)
                root = pathlib.Path(dest) / (prefix or "/usr/local").lstrip("/")
                self.assertEqual(files_below(dest), {str(root.relative_to(dest) / f) for f in INSTALLED})
                self.assertTrue(os.access(root / "bin" / "stowkit", os.X_OK))
                self.assertEqual((root / "share/doc/stowkit/README.md").read_bytes(),
                                 (harness.SOURCE_DIR / "README.md").read_bytes())
                self.check_manpages(root)
                self.check_completion(root)
                self.check_tool(str(root / "bin" / "stowkit"))

    def test_debian_package(self):
        make("package")
        deb = BUILD_ROOT / f"stowkit_{VERSION}_amd64.deb"
        self.assertTrue(deb.is_file(), f"{deb} was not made")
        listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, check=True)
        files = {line.split()[-1][len("./usr/"):] for line in listing.stdout.decode().splitlines()
                 if not line.startswith("d")}
        self.assertEqual(files, INSTALLED)
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Section"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True,
                                          check=True).stdout.decode().strip()
        self.assertEqual(fields["Package"], "stowkit")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        for library in ("libc6", "libstdc++6"):
            self.assertIn(library, fields["Depends"])
        # libdeflate is built into the program: neither it nor zlib is needed at run time.
        for library in ("zlib1g", "libdeflate"):
            self.assertNotIn(library, fields["Depends"])
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", str(deb), root], check=True)
            self.check_manpages(pathlib.Path(root) / "usr")
            self.check_completion(pathlib.Path(root) / "usr")
            self.check_tool(os.path.join(root, "usr/bin/stowkit"))
            self.assertIn("libdeflate", (pathlib.Path(root) / "usr/share/doc/stowkit/copyright").read_text())

    def test_lintian_finds_no_errors_in_the_package(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        make("package")
        deb = BUILD_ROOT / f"stowkit_{VERSION}_amd64.deb"
        r = subprocess.run(["lintian", "--no-tag-display-limit", str(deb)], capture_output=True,
                           timeout=600)
        tags = [line for line in r.stdout.decode().splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual([t for t in tags if t.startswith("E:")], [], r.stdout.decode())


if __name__ == "__main__":
    unittest.main()
