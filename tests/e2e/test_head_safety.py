"""The head while it runs: a folder it writes below cannot be swapped for a link (it holds
every folder from the extraction folder down without delete sharing until the extraction
ends); a file that fails (checksum, stream, write) is never left half-done under its name,
and an existing file is replaced only by data that passed; a failed run removes the
self-delete helper it wrote.

The swap is tried by a Windows program in the same prefix (Wine enforces share modes
between its processes): it renames the folder away as soon as a large file is being
written, and the test then puts a Linux symbolic link to a folder outside in its place. A
Linux process is not bound by share modes: the same swap done from Linux succeeds. The
head then refuses a folder it enters again after the swap (1920), but a folder it is still
writing in when Linux swaps it is reached through the link, as Wine resolves the name
anew: Windows programs cannot defend against that, and the test records it."""

import os
import pathlib
import shutil
import subprocess
import time
import unittest

import harness
import payload
import head_support as hs

MiB = 1024 * 1024
BIG = 400 * MiB  # long enough to write that the swap comes while it is written


def big_file(name):
    return payload.file(name, bytes(BIG))


# (what, entries, file being written when the swap comes, the folder swapped)
SWAPS = [
    ("the folder of the current entry",
     [payload.folder("sub"), big_file("sub\\big.bin"), payload.file("sub\\b.txt", b"bee"),
      payload.folder("sub\\d"), payload.file("sub\\d\\c.txt", b"sea")],
     "sub\\big.bin", "sub"),
    ("the folder of a later entry",
     [payload.folder("sub"), payload.file("sub\\a.txt", b"ay"), payload.folder("other"),
      big_file("other\\big.bin"), payload.file("sub\\b.txt", b"bee"),
      payload.folder("sub\\d"), payload.file("sub\\d\\c.txt", b"sea")],
     "other\\big.bin", "sub"),
]


class SwapDuringExtraction(harness.PrefixTestCase):
    def setUp(self):
        self.out = pathlib.Path(self.w.path("out"))
        self.outside = pathlib.Path(self.w.path("outside"))
        for p in (self.out, self.outside):
            if p.is_symlink():
                p.unlink()
            shutil.rmtree(p, ignore_errors=True)
        self.outside.mkdir()
        self.report = pathlib.Path(self.w.path("swap-report.txt"))
        self.report.unlink(missing_ok=True)

    def sfx(self, entries):
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\out\\",
                             silent_mode=1, overwrite_mode=payload.OVERWRITE_ALL)
        return hs.make_sfx(self.w, "swap.exe", s, entries)

    def plant_link(self, folder):
        link = self.out / folder
        if not link.exists():
            os.symlink(self.outside, link, target_is_directory=True)

    def test_a_windows_program_cannot_swap_a_folder_the_head_writes_below(self):
        for what, entries, written, folder in SWAPS:
            with self.subTest(what):
                self.setUp()
                sfx = self.sfx(entries)
                attacker = self.w.start(harness.windows_exe("tools/swapfolder.exe"),
                                        [f"C:\\out\\{written}", f"C:\\out\\{folder}",
                                         f"C:\\out\\{folder}-away", "C:\\swap-report.txt",
                                         "120000"])
                head = self.w.start(sfx)
                harness.wait_until(self.report.exists, 150, what="the attacker's report")
                report = self.report.read_text()
                if report == "renamed":
                    self.plant_link(folder)  # what the attacker would put in its place
                r = head.wait(300)
                self.assertEqual(attacker.wait(60).code, 0)
                self.assertTrue(report.startswith("refused"), report)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(sorted(os.listdir(self.outside)), [], "written outside")
                self.assertEqual((self.out / "sub" / "b.txt").read_bytes(), b"bee")
                self.assertEqual((self.out / "sub" / "d" / "c.txt").read_bytes(), b"sea")
                self.assertFalse(os.path.islink(self.out / "sub"))

    def test_a_swap_from_linux_is_refused_where_the_head_enters_the_folder_again(self):
        # (case, exit code, names written outside): the later folder is refused when the
        # head goes back into it; the current one is written through, see above.
        expected = {"the folder of the current entry": (0, ["b.txt", "d"]),
                    "the folder of a later entry": (harness.ERR_LINK_IN_THE_WAY, [])}
        for what, entries, written, folder in SWAPS:
            with self.subTest(what):
                self.setUp()
                sfx = self.sfx(entries)
                head = self.w.start(sfx)
                target = self.out / written.replace("\\", "/")
                harness.wait_until(target.exists, 150, interval=0.002,
                                   what="the large file to appear")
                written_at_swap = target.stat().st_size
                os.rename(self.out / folder, self.out / (folder + "-away"))
                self.plant_link(folder)
                r = head.wait(300)
                # The swap must come while the large file is written, or it shows nothing.
                self.assertLess(written_at_swap, BIG, "the swap came too late")
                code, outside = expected[what]
                self.assertEqual(r.code, code, r)
                self.assertEqual(sorted(os.listdir(self.outside)), outside)


class NothingHalfDone(harness.PrefixTestCase):
    def setUp(self):
        self.out = pathlib.Path(self.w.path("out"))
        shutil.rmtree(self.out, ignore_errors=True)

    def run_sfx(self, entries, existing):
        self.out.mkdir()
        for name, data in existing.items():
            (self.out / name).write_bytes(data)
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\out\\",
                             silent_mode=1, overwrite_mode=payload.OVERWRITE_ALL)
        return self.w.run(hs.make_sfx(self.w, "half.exe", s, entries))

    def test_a_second_file_that_fails_is_removed_or_the_old_file_stays_as_it_was(self):
        data = os.urandom(300000)
        stream = bytearray(payload.compress_chunk(data))
        stream[len(stream) // 2] ^= 0xFF
        old = b"the old contents, kept byte for byte"
        failing = {
            harness.ERR_CRC: payload.file("b.bin", data, checksum=12345),
            harness.ERR_BAD_ARGUMENTS: payload.file("b.bin", data, chunks=[
                payload.Chunk(len(data), bytes(stream))]),
        }
        for code, entry in failing.items():
            for existing in ({}, {"b.bin": old}):
                with self.subTest(code=code, existing=bool(existing)):
                    self.setUp()
                    r = self.run_sfx([payload.file("a.txt", b"first"), entry], existing)
                    self.assertEqual(r.code, code, r)
                    expected = {"a.txt": b"first"}
                    expected.update(existing)
                    self.assertEqual(hs.tree(self.out), expected)

    def test_an_existing_read_only_file_is_replaced_by_data_that_passed(self):
        self.out.mkdir()
        target = self.out / "r.txt"
        target.write_bytes(b"old")
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\out\\",
                             silent_mode=1, overwrite_mode=payload.OVERWRITE_ALL)
        sfx = hs.make_sfx(self.w, "ro.exe", s, [payload.file("r.txt", b"new", attributes=0x21)])
        self.assertEqual(self.w.run(sfx).code, 0)
        self.assertEqual(hs.tree(self.out), {"r.txt": b"new"})
        self.assertEqual(self.w.run(sfx).code, 0, "a read-only file is replaced too")
        self.assertEqual(hs.tree(self.out), {"r.txt": b"new"})


class HelperAfterAFailedRun(harness.PrefixTestCase):
    def setUp(self):
        self.temp = pathlib.Path(self.w.temp_dir)
        for p in self.temp.glob("xsfxdel~*.exe"):
            os.chmod(p, 0o644)
            p.unlink()
        shutil.rmtree(self.w.path("x"), ignore_errors=True)

    def test_the_helper_of_a_failed_run_is_removed(self):
        image = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()
        cases = [
            ("checksum of a later file", harness.ERR_CRC,
             [payload.helper(image), payload.file("a.txt", b"data", checksum=1)], {}),
            ("checksum of the helper itself", harness.ERR_CRC,
             [payload.Entry(payload.HELPER_NAME, image, kind=payload.KIND_HELPER, dos=0,
                            attributes=0, checksum=1), payload.file("a.txt", b"data")], {}),
            ("the executable is missing", 87,
             [payload.helper(image), payload.file("a.txt", b"data")],
             {"extraction_mode": payload.MODE_RUN}),
        ]
        for what, code, entries, extra in cases:
            with self.subTest(what):
                self.setUp()
                s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                     custom_folder=b"C:\\x\\", self_delete_mode=1, silent_mode=1,
                                     overwrite_mode=payload.OVERWRITE_ALL, **extra)
                sfx = pathlib.Path(hs.make_sfx(self.w, "failing.exe", s, entries))
                r = self.w.run(str(sfx))
                self.assertEqual(r.code, code, r)
                self.assertEqual(sorted(p.name for p in self.temp.glob("xsfxdel~*")), [])
                self.assertTrue(sfx.exists(), "the SFX file stays")


if __name__ == "__main__":
    unittest.main(verbosity=2)
