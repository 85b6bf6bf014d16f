"""Links below the extraction folder are never followed: an entry whose way leads through a
symbolic link, junction or other reparse point below the extraction folder (or that would be
written in place of one) ends the run with code 1920 (ERROR_CANT_ACCESS_FILE), naming the
link, before anything is written for it; the run-mode clean-up leaves links, and what they
point at, alone. The extraction folder itself may be a link.

Under Wine 8 a Linux symbolic link to a folder shows as a reparse point (attributes 0x410);
a link to a file shows as the plain file (0x20), and a dangling link as nothing at all
(error 2), although creating a folder of its name fails with 183 and a file created with
CREATE_NEW fails with 80. Links to files are not told apart by their attributes here but by
where GetFinalPathNameByHandle says they lead, and the clean-up also compares the identity
of the file the head wrote. Junctions and NT symbolic links cannot be made under Wine 8
(CreateSymbolicLinkA reports success and makes nothing; FSCTL_SET_REPARSE_POINT fails with
50), so every link here is a Linux symbolic link in the prefix."""

import os
import pathlib
import shutil
import unittest

import _runkit
import harness
import payload
import head_support as hs

LINK_CODE = harness.ERR_LINK_IN_THE_WAY
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
PENDING = "PendingFileRenameOperations"


def snapshot(path):
    """Everything at `path` without following links, with modes and DOS attributes."""
    path = pathlib.Path(path)
    if path.is_symlink():
        return ("link", os.readlink(path))
    if not path.exists():
        return None
    try:
        xattr = os.getxattr(path, "user.DOSATTRIB")
    except OSError:
        xattr = None
    mode = os.stat(path).st_mode
    if path.is_dir():
        return ("folder", mode, xattr, {p.name: snapshot(p) for p in sorted(path.iterdir())})
    return ("file", mode, xattr, path.read_bytes())


class LinksWhileExtracting(harness.PrefixTestCase):
    wine_options = {"display": True}

    def setUp(self):
        self.out = pathlib.Path(self.w.path("out"))
        self.outside = pathlib.Path(self.w.path("outside"))
        for p in (self.out, self.outside):
            if p.is_symlink() or p.is_file():
                p.unlink()
            elif p.exists():
                shutil.rmtree(p)
        self.out.mkdir()
        self.outside.mkdir()
        (self.outside / "a.txt").write_bytes(b"theirs")
        (self.outside / "b.txt").write_bytes(b"theirs too")

    def sfx(self, entries, silent=1, overwrite=payload.OVERWRITE_ALL):
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\out\\",
                             silent_mode=silent, overwrite_mode=overwrite)
        return hs.make_sfx(self.w, "links.exe", s, entries)

    def test_an_entry_through_or_in_place_of_a_link_fails_with_1920(self):
        sub_tree = [payload.folder("sub", attributes=0x12), payload.file("sub\\a.txt", b"alpha"),
                    payload.file("b.txt", b"beta")]
        no_folder_entry = [payload.file("sub\\a.txt", b"alpha")]
        deeper = [payload.folder("sub"), payload.folder("sub\\in"),
                  payload.file("sub\\in\\a.txt", b"alpha")]
        cases = [
            # (what, entries, plant(out, outside), code, link named, what the run left in out)
            ("folder entry that is a link", sub_tree,
             lambda o, x: (o / "sub").symlink_to(x, True), LINK_CODE, "sub", ["sub"]),
            ("folder link on the way to a file", no_folder_entry,
             lambda o, x: (o / "sub").symlink_to(x, True), LINK_CODE, "sub", ["sub"]),
            ("deeper folder link", deeper,
             lambda o, x: ((o / "sub").mkdir(), (o / "sub" / "in").symlink_to(x, True)),
             LINK_CODE, "sub\\in", ["sub", "sub/in"]),
            ("relative folder link", no_folder_entry,
             lambda o, x: (o / "sub").symlink_to("../outside", True), LINK_CODE, "sub", ["sub"]),
            # A dangling link is no name at all for the attribute functions; creating the
            # file in its place is refused.
            ("dangling link in place of a file", [payload.file("b.txt", b"beta")],
             lambda o, x: (o / "b.txt").symlink_to(x / "new.txt"), LINK_CODE, "b.txt",
             ["b.txt"]),
            # A link to a file shows as that file; where it leads gives it away.
            ("file link to be overwritten", [payload.file("b.txt", b"beta")],
             lambda o, x: (o / "b.txt").symlink_to(x / "b.txt"), LINK_CODE, "b.txt", ["b.txt"]),
            ("file link to be kept, with attributes to set",
             [payload.file("b.txt", b"beta", attributes=0x21)],
             lambda o, x: (o / "b.txt").symlink_to(x / "b.txt"), LINK_CODE, "b.txt", ["b.txt"],
             payload.OVERWRITE_SKIP),
            # Nor can a folder be made in its place.
            ("dangling link in place of a folder", sub_tree,
             lambda o, x: (o / "sub").symlink_to(x / "newdir", True), LINK_CODE, "sub", ["sub"]),
        ]
        for what, entries, plant, code, named, left, *overwrite in cases:
            with self.subTest(what):
                self.setUp()
                plant(self.out, self.outside)
                before = snapshot(self.outside)
                for silent in (1, 0):
                    sfx = self.sfx(entries, silent=silent,
                                   overwrite=overwrite[0] if overwrite else payload.OVERWRITE_ALL)
                    if silent:
                        r = self.w.run(sfx)
                        self.assertEqual(r.code, code)
                    else:
                        hs.run_expect_box(self, self.w, sfx, code,
                                          hs.report(f"C:\\out\\{named}", code))
                    self.assertEqual(snapshot(self.outside), before, "outside was changed")
                    self.assertFalse(os.path.lexists(self.outside / "new.txt"))
                    self.assertFalse(os.path.lexists(self.outside / "newdir"))
                    self.assertEqual(sorted(p.relative_to(self.out).as_posix()
                                            for p in self.out.rglob("*")), left)

    def test_entries_beside_a_link_and_a_linked_extraction_folder_are_fine(self):
        entries = [payload.folder("sub"), payload.file("sub\\a.txt", b"alpha"),
                   payload.file("b.txt", b"beta")]
        # A link that no entry goes through stays as it is.
        (self.out / "other").symlink_to(self.outside, True)
        before = snapshot(self.outside)
        self.assertEqual(self.w.run(self.sfx(entries)).code, 0)
        self.assertEqual(hs.tree(self.out / "sub"), {"a.txt": b"alpha"})
        self.assertEqual((self.out / "b.txt").read_bytes(), b"beta")
        self.assertEqual(snapshot(self.outside), before)
        # The extraction folder itself may be a link.
        real = pathlib.Path(self.w.path("real"))
        real.mkdir()
        linked = pathlib.Path(self.w.path("linked"))
        linked.symlink_to(real, True)
        s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                             custom_folder=b"C:\\linked\\", silent_mode=1)
        self.assertEqual(self.w.run(hs.make_sfx(self.w, "linked.exe", s, entries)).code, 0)
        self.assertEqual(hs.tree(real), {"sub": None, "sub/a.txt": b"alpha", "b.txt": b"beta"})


    def test_a_link_in_place_of_the_self_delete_helper_is_not_written_through(self):
        helper_image = pathlib.Path(harness.windows_exe("selfdelete.exe")).read_bytes()
        temp = pathlib.Path(self.w.temp_dir)
        target = self.outside / "target.exe"
        target.write_bytes(b"theirs")
        cases = [
            ("link to a file", lambda link: link.symlink_to(target)),
            ("link to a folder", lambda link: link.symlink_to(self.outside, True)),
            ("dangling link", lambda link: link.symlink_to(self.outside / "new.exe")),
        ]
        for what, plant in cases:
            with self.subTest(what):
                link = temp / "xsfxdel~.exe"
                if os.path.lexists(link):
                    link.unlink()
                plant(link)
                before = snapshot(self.outside)
                s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM,
                                     custom_folder=b"C:\\out\\", silent_mode=1,
                                     self_delete_mode=1, overwrite_mode=payload.OVERWRITE_ALL)
                sfx = hs.make_sfx(self.w, "helper.exe", s,
                                  [payload.helper(helper_image), payload.file("b.txt", b"beta")])
                self.assertEqual(self.w.run(sfx).code, 0)
                self.assertEqual((self.out / "b.txt").read_bytes(), b"beta")
                self.assertEqual(snapshot(self.outside), before, "outside was changed")
                self.assertTrue(link.is_symlink())
                # The helper is left out (the run goes on without deleting its SFX file);
                # no other name is tried for it.
                self.assertEqual(sorted(p.name for p in temp.glob("xsfxdel~*")),
                                 ["xsfxdel~.exe"])
                link.unlink()


class LinksAtTheCleanUp(harness.PrefixTestCase):
    wine_options = {"display": False}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _runkit.keep_session(cls.wine)

    def test_links_put_in_place_of_extracted_files_and_folders_are_left_alone(self):
        """While the executable runs, its folder `sub` becomes a link to a folder outside that
        holds files of the same names, and the extracted b.txt becomes a link to a file
        outside; the clean-up deletes nothing through them (nor schedules anything)."""
        outside = pathlib.Path(self.w.path("outside"))
        work = pathlib.Path(self.w.workdir)
        files = {"testprog.exe": _runkit.testprog_image(), "sub/a.txt": b"alpha",
                 "sub/deeper/d.txt": b"delta", "b.txt": b"beta", "c.txt": b"gamma"}
        source = _runkit.make_source(work / "src", files)
        for mode in ("-di", "-dr"):
            with self.subTest(mode):
                if outside.exists():
                    shutil.rmtree(outside)
                (outside / "deeper").mkdir(parents=True)
                (outside / "a.txt").write_bytes(b"theirs")
                (outside / "deeper" / "d.txt").write_bytes(b"theirs")
                (outside / "b.txt").write_bytes(b"theirs too")
                before = snapshot(outside)
                sfx = _runkit.place(self.w, _runkit.build(
                    source, work / f"clean{mode}.exe", switches=[mode, "-wc", "-s"],
                    exe="testprog.exe"))
                own = _runkit.temp_subfolder(self.w, sfx)
                log = pathlib.Path(self.w.path(f"clean{mode}.jsonl"))
                release = pathlib.Path(self.w.path(f"clean{mode}.release"))
                pending = self.w.reg_multi(SESSION_MANAGER, PENDING)
                head = self.w.start(sfx, env={"TESTPROG_LOG": self.w.winpath(log),
                                              "TESTPROG_UNTIL": self.w.winpath(release)})
                harness.wait_until(lambda: _runkit.read_starts(log), 60,
                                   what="the executable to start")
                shutil.rmtree(own / "sub")
                (own / "sub").symlink_to(outside, True)
                (own / "b.txt").unlink()
                (own / "b.txt").symlink_to(outside / "b.txt")
                release.write_bytes(b"")
                self.assertEqual(head.wait(60).code, 0)
                self.assertEqual(snapshot(outside), before, "outside was changed")
                if mode == "-di":
                    # The links stay, and the folder that holds them.
                    self.assertEqual(sorted(os.listdir(own)), ["b.txt", "sub"])
                    self.assertTrue((own / "sub").is_symlink() and (own / "b.txt").is_symlink())
                else:
                    scheduled = [p.lower() for p in self.w.reg_multi(SESSION_MANAGER, PENDING)
                                 [len(pending):][0::2]]
                    own_win = "\\??\\" + self.w.winpath(own).lower()
                    self.assertIn(own_win + "\\c.txt", scheduled)
                    self.assertIn(own_win + "\\testprog.exe", scheduled)
                    for name in ("\\sub", "\\sub\\a.txt", "\\sub\\deeper", "\\sub\\deeper\\d.txt",
                                 "\\b.txt"):
                        self.assertNotIn(own_win + name, scheduled)
                    shutil.rmtree(own)


if __name__ == "__main__":
    unittest.main(verbosity=2)
