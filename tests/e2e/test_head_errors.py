"""Every failure of the SFX head ends with its code and, unless silent, its error box."""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness
import payload
import head_support as hs

MiB = 1024 * 1024


def settings(folder="C:\\x\\", **kw):
    return payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                            custom_folder=folder.encode("ascii"), **kw)


def folder_with_a_size_hiding_an_entry(good):
    # The folder "d" states 5 bytes. A walk that steps over a folder's data reads its
    # checksum (100) and the next 4 bytes as a chunk header: 100 bytes of data in a chunk of
    # 0x0B00 bytes, so it lands behind the unsafe entry that follows the checksum.
    hidden = struct.pack("<BiiII", 0, 11, 4, 0, 0x20) + b"..\\evil.txt"
    skipped = 8 + (11 << 8)
    return [payload.folder("d", size=5), hidden + bytes(skipped - len(hidden)), good]


class Failures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = harness.Wine(display=True).__enter__()
        cls.head = hs.head_image()

    @classmethod
    def tearDownClass(cls):
        cls.w.__exit__(None, None, None)

    def setUp(self):
        shutil.rmtree(os.path.join(self.w.drive_c, "x"), ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.w.drive_c, name)
        pathlib.Path(path).write_bytes(data)
        return path

    def assert_nothing_extracted(self):
        self.assertFalse(os.path.exists(os.path.join(self.w.drive_c, "x")),
                         "the extraction folder was created")

    def test_no_payload_behind_the_image(self):
        # Exactly the image, the image with a settings block and nothing behind it, and a
        # file cut inside the settings block: all end with code 38 naming the file.
        cases = {"bare.exe": self.head,
                 "block.exe": self.head + settings().to_bytes(),
                 "cut.exe": self.head + settings().to_bytes()[:200]}
        for name, data in cases.items():
            with self.subTest(name):
                sfx = self.write(name, data)
                hs.run_expect_box(self, self.w, sfx, harness.ERR_HANDLE_EOF,
                                  hs.report(f"C:\\{name}", harness.ERR_HANDLE_EOF))

    def test_damaged_entry_lists_are_refused_before_anything_is_created(self):
        good = payload.file("a.txt", b"data")
        cases = {
            "no end record": ([good], {"end_record": False}),
            "only folders": ([payload.folder("a"), payload.folder("a\\b")], {}),
            "only empty files": ([payload.file("e.txt", b"")], {}),
            "parent step": ([good, payload.file("..\\evil.txt", b"evil")], {}),
            "deep parent step": ([good, payload.file("a\\..\\..\\evil.txt", b"evil")], {}),
            "absolute": ([good, payload.file("\\evil.txt", b"evil")], {}),
            "drive": ([payload.file("C:\\evil.txt", b"evil"), good], {}),
            "drive relative": ([payload.file("C:evil.txt", b"evil"), good], {}),
            "stream": ([payload.file("a.txt:evil", b"evil"), good], {}),
            "slash parent step": ([payload.folder("d"), payload.file("d/../../evil.txt", b"e")], {}),
            "empty name": ([good, payload.file("", b"evil")], {}),
            "trailing backslash": ([good, payload.file("evil\\", b"evil")], {}),
            # A folder with a size: the walk would read what follows as its data.
            "folder with a size": ([payload.folder("d", size=5), payload.file("d\\a.txt", b"x"),
                                    good], {}),
            # ... and one whose checksum, read as a chunk header, sends the walk past an
            # unsafe entry that only the extraction would meet.
            "folder with a size hiding an entry": (folder_with_a_size_hiding_an_entry(good), {}),
            # Names Windows opens as devices or refuses.
            **{f"name {n!r}": ([payload.folder("d"), payload.file(n, b"evil"), good], {})
               for n in (b"CONIN$", b"d\\conout$.txt", b"CLOCK$", b"COM\xb9", b"lpt\xb2.txt",
                         b"COM\xb3", b"a*b", b"a?b", b"a<b", b"a>b", b"a|b", b'a"b',
                         b"a\x01b", b"d\\a\x1fb")},
            # The helper entry: one file named xsfxdel~.exe, nothing else.
            "helper of another name": ([payload.Entry("setup.exe", b"MZ", kind=payload.KIND_HELPER,
                                                      dos=0, attributes=0), good], {}),
            "helper that is a folder": ([payload.Entry(payload.HELPER_NAME, None,
                                                       kind=payload.KIND_HELPER), good], {}),
            # Chunks: at most 9 MiB each, adding up to the file's size.
            "chunk above 9 MiB": ([payload.file("big.bin", bytes(9 * MiB + 1), chunks=[
                payload.Chunk(9 * MiB + 1, payload.compress_chunk(bytes(9 * MiB + 1)))])], {}),
            "chunk beyond the size": ([good, payload.file("a.bin", b"abcdef", chunks=[
                payload.Chunk(4, payload.compress_chunk(b"abcd")),
                payload.Chunk(6, payload.compress_chunk(b"abcdef"))])], {}),
        }
        for what, (entries, kw) in cases.items():
            with self.subTest(what):
                sfx = hs.make_sfx(self.w, "bad.exe", settings(), entries, **kw)
                hs.run_expect_box(self, self.w, sfx, harness.ERR_INVALID_DATA,
                                  hs.report("C:\\bad.exe", harness.ERR_INVALID_DATA))
                self.assert_nothing_extracted()
                self.assertFalse(os.path.exists(os.path.join(self.w.drive_c, "evil.txt")))

    def test_instance_id_other_than_ten_hex_digits_is_refused_before_any_folder(self):
        temp = pathlib.Path(self.w.temp_dir)
        before = sorted(p.name for p in temp.parent.parent.rglob("*"))
        for i, bad in enumerate((b"..\\..\\evil", b"0051a3f09c", b"0051A3F0")):
            with self.subTest(bad):
                s = payload.Settings(extraction_folder=payload.FOLDER_TEMP, instance_id=bad)
                sfx = hs.make_sfx(self.w, f"id{i}.exe", s, [payload.file("a.txt", b"data")])
                hs.run_expect_box(self, self.w, sfx, harness.ERR_INVALID_DATA,
                                  hs.report(f"C:\\id{i}.exe", harness.ERR_INVALID_DATA))
                self.assertEqual(sorted(p.name for p in temp.parent.parent.rglob("*")), before,
                                 "a folder was made")

    def test_stream_longer_than_its_chunk_is_damaged_data_and_never_written(self):
        # 6 bytes stated, a stream of a million: nothing beyond the 6 bytes reaches the disk.
        big = payload.compress_chunk(bytes(MiB))
        entries = [payload.file("a.bin", bytes(6), chunks=[payload.Chunk(6, big)])]
        sfx = hs.make_sfx(self.w, "long.exe", settings(), entries)
        hs.run_expect_box(self, self.w, sfx, harness.ERR_INVALID_DATA,
                          hs.report("C:\\long.exe", harness.ERR_INVALID_DATA))
        written = os.path.join(self.w.drive_c, "x", "a.bin")
        self.assertLessEqual(os.path.getsize(written) if os.path.exists(written) else 0, 6)
        # Shorter than stated: damaged too.
        short = [payload.file("s.bin", bytes(12), chunks=[payload.Chunk(12, payload.compress_chunk(bytes(6)))])]
        sfx = hs.make_sfx(self.w, "short.exe", settings(silent_mode=1), short)
        self.assertEqual(self.w.run(sfx, timeout=60).code, harness.ERR_INVALID_DATA)

    def test_file_cut_inside_an_entry_header_is_an_end_of_file_not_a_success(self):
        data = payload.build_sfx(self.head, settings(), [payload.file("a.txt", b"data")],
                                 end_record=False) + bytes(5)
        sfx = self.write("short.exe", data)
        hs.run_expect_box(self, self.w, sfx, harness.ERR_HANDLE_EOF,
                          hs.report("C:\\short.exe", harness.ERR_HANDLE_EOF))
        self.assert_nothing_extracted()

    def test_checksum_mismatch_of_a_file_and_of_a_folder(self):
        cases = {
            "file": [payload.file("a.txt", b"data", checksum=12345)],
            "folder": [payload.folder("d", checksum=1), payload.file("d\\a.txt", b"x")],
        }
        for what, entries in cases.items():
            with self.subTest(what):
                sfx = hs.make_sfx(self.w, "crc.exe", settings(), entries)
                hs.run_expect_box(self, self.w, sfx, harness.ERR_CRC,
                                  hs.report("C:\\crc.exe", harness.ERR_CRC))

    def test_stream_that_does_not_inflate_names_the_file(self):
        data = os.urandom(5000)
        stream = bytearray(payload.compress_chunk(data))
        stream[len(stream) // 2] ^= 0xFF
        cut = payload.compress_chunk(data)[:-10]
        for what, chunk in (("corrupt", bytes(stream)), ("truncated", cut)):
            with self.subTest(what):
                self.setUp()
                entries = [payload.file("ok.txt", b"fine"),
                           payload.file("a.bin", data, chunks=[payload.Chunk(len(data), chunk)])]
                sfx = hs.make_sfx(self.w, "inflate.exe", settings(), entries)
                hs.run_expect_box(self, self.w, sfx, harness.ERR_BAD_ARGUMENTS,
                                  hs.report("C:\\x\\a.bin", harness.ERR_BAD_ARGUMENTS))

    def test_compressed_chunk_above_10_mib(self):
        data = b"A" * 1000
        stream = payload.compress_chunk(data)
        chunk = payload.Chunk(len(data), stream + bytes(10 * MiB + 1 - len(stream)))
        self.assertEqual(chunk.compressed_length, 10 * MiB + 1)
        sfx = hs.make_sfx(self.w, "mem.exe", settings(), [payload.file("a.bin", data, chunks=[chunk])])
        hs.run_expect_box(self, self.w, sfx, harness.ERR_NOT_ENOUGH_MEMORY,
                          hs.report("C:\\mem.exe", harness.ERR_NOT_ENOUGH_MEMORY))

    def test_silent_mode_shows_nothing_and_ends_with_the_same_codes(self):
        data = os.urandom(3000)
        bad_stream = payload.Chunk(len(data), b"\x78\x9c" + os.urandom(100))
        cases = {
            harness.ERR_INVALID_DATA: [payload.folder("a")],
            harness.ERR_CRC: [payload.file("a.txt", b"data", checksum=7)],
            harness.ERR_BAD_ARGUMENTS: [payload.file("a.bin", data, chunks=[bad_stream])],
        }
        for code, entries in cases.items():
            with self.subTest(code):
                sfx = hs.make_sfx(self.w, "silent.exe", settings(silent_mode=1), entries)
                # Nobody answers here: a box would keep the run waiting until the time-out.
                self.assertEqual(self.w.run(sfx, timeout=60).code, code)


class SingleInstance(unittest.TestCase):
    def test_the_same_file_twice_and_two_different_files_side_by_side(self):
        with harness.Wine(display=True) as w:
            s = payload.Settings(extraction_folder=payload.FOLDER_SELECT, one_instance=1)
            entries = [payload.file("a.txt", b"data")]
            one = hs.make_sfx(w, "one.exe", s, entries)
            copy = os.path.join(w.drive_c, "copy of one.exe")
            shutil.copy(one, copy)
            other = hs.make_sfx(w, "other.exe",
                                payload.Settings(extraction_folder=payload.FOLDER_SELECT,
                                                 one_instance=1), entries)

            first = w.start(one)
            dialog = w.wait_window(title="Browse for Folder", pid=first.wait_winpid())
            # The same file, and a copy of it under another name, share the mutex.
            hs.run_expect_box(self, w, one, 1152, hs.report("C:\\one.exe", 1152))
            hs.run_expect_box(self, w, copy, 1152, hs.report("C:\\copy of one.exe", 1152))
            # Silent: the same code, no box.
            silent = hs.make_sfx(w, "silent.exe", payload.Settings(
                extraction_folder=payload.FOLDER_SELECT, one_instance=1, silent_mode=1,
                instance_id=payload.parse_sfx(pathlib.Path(one).read_bytes()).settings.instance_id),
                entries)
            self.assertEqual(w.run(silent, timeout=60).code, 1152)
            # Another build has another InstanceId: it runs beside the first.
            second = w.start(other)
            dialog2 = w.wait_window(title="Browse for Folder", pid=second.wait_winpid())
            self.assertTrue(first.running())
            for d, p in ((dialog2, second), (dialog, first)):
                w.click(d["hwnd"], 2)  # Cancel
                self.assertEqual(p.wait(60).code, 0)


class DiskFull(unittest.TestCase):
    def test_not_enough_free_space_on_a_small_drive(self):
        mount = tempfile.mkdtemp(prefix="stowkit-tmpfs-")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                           capture_output=True)
        if r.returncode != 0:
            os.rmdir(mount)
            self.skipTest(f"cannot mount a small file system here: {r.stderr.decode().strip()}")
        try:
            with harness.Wine(display=True) as w:
                os.symlink(mount, os.path.join(w.prefix, "dosdevices", "q:"))
                entries = [payload.file("a.bin", os.urandom(MiB)),
                           payload.file("b.bin", os.urandom(MiB))]
                sfx = hs.make_sfx(w, "full.exe", settings("Q:\\out\\"), entries)
                hs.run_expect_box(self, w, sfx, harness.ERR_DISK_FULL,
                                  hs.report("Q:\\   [1.00 MB < 2.00 MB]", harness.ERR_DISK_FULL))
                self.assertEqual(os.listdir(mount), [], "something was written")
                # Exactly the free space is enough.
                fits = hs.make_sfx(w, "fits.exe", settings("Q:\\"),
                                   [payload.file("a.bin", bytes(MiB))])
                self.assertEqual(w.run(fits, env={}).code, 0)
                self.assertEqual(os.path.getsize(os.path.join(mount, "a.bin")), MiB)
                silent = hs.make_sfx(w, "silentfull.exe", settings("Q:\\out\\", silent_mode=1),
                                     entries)
                self.assertEqual(w.run(silent).code, harness.ERR_DISK_FULL)
                os.remove(os.path.join(mount, "a.bin"))

                # The same file system as the network share \\srv\share: its free space is
                # asked of the share's root.
                unc = os.path.join(w.prefix, "dosdevices", "unc", "srv")
                os.makedirs(unc)
                os.symlink(mount, os.path.join(unc, "share"))
                full = hs.make_sfx(w, "uncfull.exe", settings("\\\\srv\\share\\out\\"), entries)
                hs.run_expect_box(self, w, full, harness.ERR_DISK_FULL,
                                  hs.report("\\\\srv\\share\\   [1.00 MB < 2.00 MB]",
                                            harness.ERR_DISK_FULL))
                fits = hs.make_sfx(w, "uncfits.exe", settings("\\\\srv\\share\\in\\"),
                                   [payload.file("a.bin", b"over the network")])
                self.assertEqual(w.run(fits).code, 0)
                self.assertEqual(hs.tree(mount), {"in": None, "in/a.bin": b"over the network"})
                shutil.rmtree(os.path.join(mount, "in"))

            # The sizes are written with the user's decimal separator.
            with harness.Wine(locale="de_DE.UTF-8", display=True) as w:
                os.symlink(mount, os.path.join(w.prefix, "dosdevices", "q:"))
                sfx = hs.make_sfx(w, "voll.exe", settings("Q:\\out\\"),
                                  [payload.file("a.bin", bytes(1280 * 1024))])
                hs.run_expect_box(self, w, sfx, harness.ERR_DISK_FULL,
                                  "Q:\\   [1,00 MB < 1,25 MB]\r\n\r\nDatentr\u00e4ger voll")
        finally:
            subprocess.run(["umount", mount], capture_output=True)
            os.rmdir(mount)


if __name__ == "__main__":
    unittest.main()
