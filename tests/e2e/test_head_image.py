"""The head image as built: the payload rule's property, relocations, imports, resources."""

import pathlib
import struct
import subprocess
import tempfile
import unittest

import harness
import payload


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    out = []
    for i in range(count):
        h = pe + 24 + optional + 40 * i
        name = data[h:h + 8].rstrip(b"\0").decode()
        raw_size, raw_ptr = struct.unpack_from("<II", data, h + 16)
        out.append((name, raw_ptr, raw_size))
    return pe, out


class HeadImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = harness.windows_exe("sfxhead.exe")
        cls.data = pathlib.Path(cls.path).read_bytes()

    def test_file_ends_at_its_last_sections_data_and_keeps_relocations(self):
        pe, secs = sections(self.data)
        machine, _, _, symtab = struct.unpack_from("<HHII", self.data, pe + 4)
        self.assertEqual(machine, 0x14C, "32-bit")
        self.assertEqual(symtab, 0, "stripped")
        subsystem, dll_characteristics = struct.unpack_from("<HH", self.data, pe + 24 + 68)
        self.assertEqual(subsystem, 2, "GUI subsystem")
        self.assertTrue(dll_characteristics & 0x40, "relocatable (dynamic base)")
        names = [n for n, _, _ in secs]
        self.assertIn(".reloc", names)
        self.assertLess(names.index(".rsrc"), names.index(".reloc"))
        self.assertEqual(payload.payload_start(self.data), len(self.data))
        print(f"sfxhead.exe image: {len(self.data)} bytes ({len(self.data) / 1024:.1f} KiB)")
        self.assertLessEqual(len(self.data), 64 * 1024)

    def test_imports_only_system_dlls(self):
        check = pathlib.Path(harness.SOURCE_DIR, "sfxhead", "check_image.py")
        r = subprocess.run(["python3", str(check), self.path], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("msvcrt", r.stdout.lower())

    def test_icon_group_and_web_address(self):
        listing = subprocess.run(["wrestool", "-l", self.path], capture_output=True, text=True,
                                 timeout=60).stdout
        self.assertIn("--type=14 --name='MAINICON'", listing)
        with tempfile.TemporaryDirectory() as tmp:
            ico = pathlib.Path(tmp, "main.ico")
            subprocess.run(["wrestool", "-x", "--type=14", "--name=MAINICON", "-o", str(ico),
                            self.path], check=True, capture_output=True, timeout=60)
            icons = subprocess.run(["icotool", "-l", str(ico)], capture_output=True, text=True,
                                   timeout=60).stdout
            self.assertIn("--width=16 --height=16", icons)
            self.assertIn("--width=32 --height=32", icons)
            strings = subprocess.run(["wrestool", "-x", "--raw", "--type=6", "--name=1", self.path],
                                     capture_output=True, timeout=60).stdout
        # String block 1 holds string id 1 (the second of its 16 counted UTF-16 strings).
        count = struct.unpack_from("<H", strings, 2)[0]
        text = strings[4:4 + 2 * count].decode("utf-16-le")
        self.assertEqual(text, "https://stowkit.example")


if __name__ == "__main__":
    unittest.main()
