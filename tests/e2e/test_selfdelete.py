"""The self-delete helper (selfdelete.exe) on its own, under Wine."""

import os
import pathlib
import stat
import struct
import time
import unittest

import harness


def pe_layout(data):
    """(machine, subsystem, symbol table pointer, sections [(name, raw ptr, raw size)])."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    machine, count, _, symtab, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    sections = []
    for i in range(count):
        off = opt + opt_size + 40 * i
        name = data[off:off + 8].rstrip(b"\0").decode()
        raw_size, raw_ptr = struct.unpack_from("<II", data, off + 16)
        sections.append((name, raw_ptr, raw_size))
    return machine, subsystem, symtab, sections


def imported_dlls(data):
    """Names of the DLLs in the import directory."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    _, count, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    import_rva = struct.unpack_from("<I", data, opt + 96 + 8)[0]
    sections = []
    for i in range(count):
        off = opt + opt_size + 40 * i
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, off + 8)
        sections.append((va, max(vsize, raw_size), raw_ptr))

    def at(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(hex(rva))

    names, pos = [], at(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, pos + 12)[0]
        if name_rva == 0:
            return names
        start = at(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode().lower())
        pos += 20


class HelperImage(unittest.TestCase):
    def test_image_is_a_stripped_32_bit_gui_program_ending_with_its_last_section(self):
        data = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()
        machine, subsystem, symtab, sections = pe_layout(data)
        self.assertEqual(machine, 0x14C)
        self.assertEqual(subsystem, 2, "GUI subsystem")
        self.assertEqual(symtab, 0, "symbol table left in the image")
        end = max(ptr + size for _, ptr, size in sections)
        self.assertEqual(len(data), end, f"file does not end at its last section: {sections}")
        self.assertEqual(imported_dlls(data), ["kernel32.dll"])


class SelfDelete(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = harness.Wine().__enter__()
        cls.helper = harness.windows_exe("selfdelete.exe")

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)

    def setUp(self):
        self.dir = pathlib.Path(self.wine.drive_c) / self.id().rsplit(".", 1)[-1]
        self.dir.mkdir()

    def file(self, name, mode=0o644):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"sfx")
        os.chmod(path, mode)
        return path

    def run_helper(self, args=None, cmdline=None, timeout=60):
        """Runs the helper and returns (exit code, seconds it took)."""
        start = time.monotonic()
        r = self.wine.run(self.helper, args or [], cmdline=cmdline, timeout=timeout)
        return r.code, time.monotonic() - start

    def test_nothing_to_delete_ends_at_once_and_touches_nothing(self):
        keep = self.file("keep.exe")
        folder = self.dir / "folder.exe"
        folder.mkdir()
        (folder / "inside.txt").write_text("x")
        helper = self.wine.winpath(self.helper)
        cases = {
            "no argument": f'"{helper}"',
            "empty argument": f'"{helper}" ""',
            "blanks only": f'"{helper}"    ',
            "missing file": f'"{helper}" "{self.wine.winpath(self.dir / "missing.exe")}"',
            "folder": f'"{helper}" "{self.wine.winpath(folder)}"',
            "wildcard": f'"{helper}" "{self.wine.winpath(self.dir)}\\*.exe"',
        }
        for what, cmdline in cases.items():
            with self.subTest(what):
                code, seconds = self.run_helper(cmdline=cmdline)
                self.assertEqual(code, 0)
                # A retrying helper would take 20 s before it gives up.
                self.assertLess(seconds, 15, "the helper retried instead of ending")
                self.assertTrue(keep.exists())
                self.assertTrue((folder / "inside.txt").exists())

    def test_read_only_and_hidden_files_are_deleted(self):
        read_only = self.file("ro.exe", 0o444)
        hidden = self.file(".hidden.exe")  # Wine marks dot names hidden
        for path in (read_only, hidden):
            with self.subTest(path.name):
                code, _ = self.run_helper([self.wine.winpath(path)])
                self.assertEqual(code, 0)
                self.assertFalse(path.exists())

    def test_path_with_blanks_needs_quotes_and_second_argument_is_ignored(self):
        target = self.file("with blank/t.exe")
        prefix_file = self.file("with")  # what the unquoted path's first part names
        second = self.file("second.exe")
        helper = self.wine.winpath(self.helper)
        unquoted = f'"{helper}" {self.wine.winpath(target)}'
        self.assertEqual(self.run_helper(cmdline=unquoted)[0], 0)
        self.assertTrue(target.exists())
        self.assertFalse(prefix_file.exists(), "only the part before the blank is taken")

        quoted = f'"{helper}" "{self.wine.winpath(target)}" "{self.wine.winpath(second)}"'
        self.assertEqual(self.run_helper(cmdline=quoted)[0], 0)
        self.assertFalse(target.exists())
        self.assertTrue(second.exists(), "the second argument must be ignored")

    def test_file_held_open_is_deleted_after_its_release(self):
        target = self.file("held.exe")
        ready = self.dir / "ready"
        hold = self.wine.start(harness.windows_exe("tools/holdfile.exe"),
                               [self.wine.winpath(target), "5000", self.wine.winpath(ready)])
        harness.wait_until(ready.exists, 30, what="holdfile to open the file")
        helper = self.wine.start(self.helper, [self.wine.winpath(target)])
        helper.wait_winpid()
        time.sleep(0.5)
        self.assertTrue(hold.running(), "the machine is too slow for this test's 5 s hold")
        # While the file is held the helper keeps trying.
        self.assertTrue(target.exists())
        self.assertTrue(helper.running(), "the helper gave up while the file was held")
        self.assertEqual(hold.wait(30).code, 0)
        self.assertEqual(helper.wait(30).code, 0)
        self.assertFalse(target.exists())


class SelfDeleteCodePage(unittest.TestCase):
    def test_double_byte_path_is_taken_whole(self):
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            folder = pathlib.Path(w.drive_c) / "中文 目录"
            folder.mkdir()
            target = folder / "自解压.exe"
            target.write_bytes(b"sfx")
            other = folder / "其他.exe"
            other.write_bytes(b"sfx")
            r = w.run(harness.windows_exe("selfdelete.exe"), [w.winpath(target)])
            self.assertEqual(r.code, 0)
            self.assertFalse(target.exists())
            self.assertTrue(other.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
