"""Icon, version information and manifest of built SFX files, read back three ways.

Every SFX file here is built by the native builder from a fixture executable of
tests/fixtures (windres-built, in the Windows build's fixtures/ folder). Its resources are
then read by the project's own PE reader (pe_tests' dump entry point), by wrestool
(icoutils) and by Windows itself under Wine (tools/rescheck.exe: LoadLibraryEx as a data
file, FindResourceEx, GetFileVersionInfo, VerQueryValue, ExtractIconEx). All three must
agree with the result the patching rules give for the head and the fixture, and the SFX
file must still extract under Wine.
"""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import harness
import payload

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
HEAD_GROUP = "MAINICON"


def fixture(name):
    return harness.windows_exe(f"fixtures/res_{name}.exe")


def without_checksum(image):
    """A PE image with its CheckSum field blanked."""
    field = int.from_bytes(image[0x3C:0x40], "little") + 24 + 64
    return image[:field] + b"#" * 4 + image[field + 4:]


def project_dump(path):
    """{(type, name, lang): bytes} as the project's reader sees the file."""
    env = dict(os.environ, STOWKIT_RES_DUMP=str(path))
    r = subprocess.run([harness.linux_exe("pe_tests"), "--gtest_filter=ResourceTool.Dump"],
                       env=env, capture_output=True, timeout=120)
    out = r.stdout.decode()
    if r.returncode != 0:
        raise AssertionError(f"project reader failed on {path}:\n{out}")
    res = {}
    for line in out.splitlines():
        if line.startswith("{"):
            d = json.loads(line)
            res[(d["type"], d["name"], d["lang"])] = bytes.fromhex(d["hex"])
    return res


def wrestool_dump(path):
    """{(type, name, lang): bytes} from wrestool's listing and raw extraction."""
    listing = subprocess.run(["wrestool", "-l", str(path)], capture_output=True, timeout=60,
                             check=True).stdout.decode()
    res = {}
    for line in listing.splitlines():
        fields = dict(f.lstrip("-").split("=", 1) for f in line.split(" [")[0].split())
        key = []
        for k in ("type", "name"):
            v = fields[k]
            key.append(v.strip("'") if v.startswith("'") else int(v))
        lang = int(fields["language"])
        args = ["wrestool", "-x", "--raw", f"--type={fields['type'].strip(chr(39))}",
                f"--name={fields['name'].strip(chr(39))}", f"--language={lang}", str(path)]
        data = subprocess.run(args, capture_output=True, timeout=60, check=True).stdout
        res[(key[0], key[1], lang)] = data
    return res


def windows_dump(w, path):
    """rescheck's lines: resources, group images, manifest, version and shell icons."""
    r = w.run(harness.windows_exe("tools/rescheck.exe"), [w.winpath(path)], timeout=120)
    if r.code != 0:
        raise AssertionError(f"rescheck failed ({r.code}): {r.stderr}")
    out = {"res": {}, "groupimage": {}, "load": None}
    for line in r.stdout.splitlines():
        if not line.startswith("{"):
            continue
        d = json.loads(line)
        if d["kind"] == "res":
            assert d["found"], d
            out["res"][(d["type"], d["name"], d["lang"])] = bytes.fromhex(d["hex"])
        elif d["kind"] == "groupimage":
            out["groupimage"][(d["name"], d["lang"], d["id"])] = (
                bytes.fromhex(d["hex"]) if d["found"] else None)
        else:
            out[d["kind"]] = d
    return out


def sort_key(name):
    # Directory order: string names first (ordinal), then IDs ascending.
    return (1, name, "") if isinstance(name, int) else (0, 0, name)


def group_ids(directory):
    count = int.from_bytes(directory[4:6], "little")
    return [int.from_bytes(directory[6 + 14 * i + 12:6 + 14 * i + 14], "little")
            for i in range(count)]


def pick_language(langs, preferred):
    langs = sorted(langs)
    for want in (preferred, 0):
        if want in langs:
            return want
    return langs[0]


def expected_resources(head, icon_source, manifest, version_source="same"):
    """What patching makes of the head's resources: the rules of the build's step 5."""
    res = dict(head)
    src = project_dump(icon_source) if icon_source else {}
    vsrc = src if version_source == "same" else (
        project_dump(version_source) if version_source else {})
    groups = sorted({n for (t, n, _) in src if t == RT_GROUP_ICON}, key=sort_key)
    if groups:
        target_groups = sorted({n for (t, n, _) in res if t == RT_GROUP_ICON}, key=sort_key)
        name = target_groups[0] if target_groups else groups[0]
        for (t, n, lang) in list(res):
            if t == RT_GROUP_ICON and n == name:
                for i in group_ids(res[(t, n, lang)]):
                    res.pop((RT_ICON, i, lang), None)
                del res[(t, n, lang)]
        first = groups[0]
        for (t, n, lang), data in src.items():
            if t == RT_GROUP_ICON and n == first:
                for i in group_ids(data):
                    langs = [l for (tt, nn, l) in src if tt == RT_ICON and nn == i]
                    res[(RT_ICON, i, lang)] = src[(RT_ICON, i, pick_language(langs, lang))]
                res[(RT_GROUP_ICON, name, lang)] = data
    versions = {k: v for k, v in vsrc.items() if k[0] == RT_VERSION}
    if versions:
        for k in [k for k in res if k[0] == RT_VERSION]:
            del res[k]
        res.update(versions)
    if manifest is not None:
        version_keys = sorted(k for k in res if k[0] == RT_VERSION)
        lang = 0
        if version_keys:
            names = sorted({k[1] for k in version_keys}, key=sort_key)
            name = 1 if 1 in names else names[0]
            vlang = pick_language([k[2] for k in version_keys if k[1] == name], 0)
            lang = translation_language(res[(RT_VERSION, name, vlang)])
        for k in [k for k in res if k[0] == RT_MANIFEST and k[1] == 1]:
            del res[k]
        res[(RT_MANIFEST, 1, lang)] = manifest
    return res


def translation_language(info):
    """First language of \\VarFileInfo\\Translation (found by its UTF-16 key)."""
    key = "Translation".encode("utf-16-le") + b"\0\0"
    at = info.index(key) + len(key)
    at = (at + 3) & ~3
    return int.from_bytes(info[at:at + 2], "little")


def manifest_text(level):
    text = (pathlib.Path(harness.SOURCE_DIR) / "resources" / "uac.manifest").read_bytes()
    if level == "highestAvailable":
        text = text.replace(b"requireAdministrator", b"highestAvailable", 1)
    return text


class ResourcePatching(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="stowkit-res-"))
        cls.stowkit = harness.linux_exe("stowkit")
        cls.head = project_dump(harness.windows_exe("sfxhead.exe"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def build(self, tag, app, switches, extra=(), run_mode=True):
        """Builds SRC (app.exe and a marker file) into an SFX file; returns its path."""
        src = self.tmp / tag / "src"
        src.mkdir(parents=True)
        if app:
            shutil.copy(app, src / "app.exe")
        (src / f"marker-{tag}.txt").write_bytes(tag.encode() * 100)
        target = self.tmp / tag / "out.exe"
        args = [self.stowkit] + switches + ["-s", "-dn", "-o", "-c", str(src), str(target)]
        if run_mode:
            args.append(str(src / "app.exe"))
        args += list(extra)
        r = subprocess.run(args, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return target

    def check(self, w, target, icon_source, manifest, tag):
        want = expected_resources(self.head, icon_source, manifest)
        self.read_back(w, target, want, manifest)
        # The payload starts where the rebuilt image ends, and the file still extracts.
        data = target.read_bytes()
        payload.parse_sfx(data)
        self.file_checksum_is_right(w, data, target.parent / "whole.exe")
        self.extracts(w, target, tag)

    def read_back(self, w, target, want, manifest):
        """The project's reader, wrestool and Windows all see exactly `want`."""
        mine = project_dump(target)
        theirs = wrestool_dump(target)
        win = windows_dump(w, target)
        self.assertEqual(sorted(mine), sorted(want), "project reader")
        for k in want:
            self.assertEqual(mine[k], want[k], f"project reader, {k}")
        self.assertEqual(sorted(theirs), sorted(want), "wrestool")
        for k in want:
            self.assertEqual(theirs[k], want[k], f"wrestool, {k}")
        self.assertTrue(win["load"]["ok"], win["load"])
        self.assertEqual(sorted(win["res"]), sorted(want), "Windows")
        for k in want:
            self.assertEqual(win["res"][k], want[k], f"Windows, {k}")
        # Windows finds every image a group names, in the group's language, with the bytes
        # the rules chose.
        groups = {k: v for k, v in want.items() if k[0] == RT_GROUP_ICON}
        for (_, name, lang), directory in groups.items():
            for i in group_ids(directory):
                self.assertEqual(win["groupimage"].get((name, lang, i)), want[(RT_ICON, i, lang)],
                                 f"image {i} of group {name} in {lang}")
        self.assertEqual(win["shellicons"]["count"] >= 1, bool(groups))
        versions = [k for k in want if k[0] == RT_VERSION]
        if versions:
            self.assertGreater(win["version"]["size"], 0)
            langs = {l for (_, _, l) in versions}
            self.assertIn(win["version"]["translations"][0][0], langs)
        else:
            self.assertEqual(win["version"]["size"], 0)
        if manifest is None:
            self.assertFalse(win["manifest"]["found"])
        else:
            self.assertEqual(bytes.fromhex(win["manifest"]["hex"]), manifest)

    def image_checksum_is_right(self, w, data, path):
        """The header checksum of the image in front of the payload, as imagehlp sees it."""
        path.write_bytes(data[:payload.payload_start(data)])
        summed = windows_dump(w, path)["checksum"]
        self.assertNotEqual(summed["header"], 0)
        self.assertEqual(summed["header"], summed["computed"])

    def file_checksum_is_right(self, w, data, path):
        """The header checksum of an SFX file is that of the whole file, as imagehlp sees it."""
        path.write_bytes(data)
        summed = windows_dump(w, path)["checksum"]
        self.assertNotEqual(summed["header"], 0)
        self.assertEqual(summed["header"], summed["computed"])

    def extracts(self, w, target, tag):
        r = w.run(target, [], cwd=self.tmp / tag, timeout=120)
        self.assertEqual(r.code, 0, f"SFX run: {r.stderr[-2000:]!r}")
        found = list(pathlib.Path(w.temp_dir).glob(f"~sfx*/marker-{tag}.txt"))
        self.assertEqual(len(found), 1, f"marker-{tag}.txt not extracted")
        self.assertEqual(found[0].read_bytes(), tag.encode() * 100)

    def test_run_mode_builds(self):
        admin, highest = manifest_text("requireAdministrator"), manifest_text("highestAvailable")
        self.assertIn(b'level="requireAdministrator"', admin)
        self.assertIn(b'level="highestAvailable"', highest)
        cases = [
            # tag, fixture, UAC switch, manifest expected
            ("twolang-un", "icons2lang", "-un", None),
            ("named-uh", "named", "-uh", highest),
            ("noicon-ua", "noicon", "-ua", admin),
            ("noversion-ua", "noversion", "-ua", admin),
        ]
        with harness.Wine() as w:
            for tag, name, uac, manifest in cases:
                with self.subTest(tag):
                    target = self.build(tag, fixture(name), ["-mf", uac])
                    self.check(w, target, fixture(name), manifest, tag)

    def test_icon_source_switch(self):
        with harness.Wine() as w:
            # The 64-bit fixture cannot run in the 32-bit prefix, so it is only an icon source.
            with self.subTest("xcmv without -mf"):
                target = self.build("xcmv-me", None, ["-xcmv"], extra=[fixture("win64")],
                                    run_mode=False)
                self.check(w, target, fixture("win64"), None, "xcmv-me")
            with self.subTest("xcmv with -mf: the parameter after the executable's parameters"):
                target = self.build("xcmv-mf", fixture("noicon"), ["-xcmv", "-mf", "-ua"],
                                    extra=["", fixture("named")])
                self.check(w, target, fixture("named"), manifest_text("requireAdministrator"),
                           "xcmv-mf")
            with self.subTest("xcmv naming a file that is no executable: the head is unchanged"):
                junk = self.tmp / "junk.exe"
                junk.write_bytes(b"MZ" + b"\xff" * 300)
                target = self.build("xcmv-junk", None, ["-xcmv"], extra=[junk], run_mode=False)
                self.check(w, target, None, None, "xcmv-junk")
                head = pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes()
                data = target.read_bytes()
                # All but the CheckSum, which covers the whole SFX file.
                self.assertEqual(without_checksum(data[:payload.payload_start(data)]),
                                 without_checksum(head))
            with self.subTest("no icon source: only the manifest, in the neutral language"):
                target = self.build("plain-uh", None, ["-uh"], run_mode=False)
                self.check(w, target, None, manifest_text("highestAvailable"), "plain-uh")
                self.assertIn((RT_MANIFEST, 1, 0), project_dump(target))

    def test_windows_builder_patches_like_the_native_one(self):
        # Same sources, same switches: the image in front of the payload must be the same
        # bytes whichever builder wrote it (only the payload's InstanceId differs).
        stowkit_exe = harness.windows_exe("stowkit.exe")
        with harness.Wine() as w:
            for tag, name, switches in [("win-named-uh", "named", ["-mf", "-uh"]),
                                        ("win-twolang-ua", "icons2lang", ["-mf", "-ua"])]:
                with self.subTest(tag):
                    native = self.build(tag, fixture(name), switches)
                    src = native.parent / "src"
                    target = native.parent / "win.exe"
                    args = ["-h"] + switches + ["-s", "-dn", "-o", "-c", w.winpath(src),
                                                w.winpath(target), w.winpath(src / "app.exe")]
                    r = w.run(stowkit_exe, args, timeout=120)
                    self.assertEqual(r.code, 0, r.stderr[-2000:])
                    a, b = native.read_bytes(), target.read_bytes()
                    start = payload.payload_start(a)
                    self.assertEqual(payload.payload_start(b), start)
                    # (The CheckSum covers the whole file, InstanceId included.)
                    self.assertEqual(without_checksum(a[:start]), without_checksum(b[:start]))
                    self.assertEqual(project_dump(target), project_dump(native))
                    self.assertFalse(list(target.parent.glob("*.stk~")))
                    self.extracts(w, target, tag)

    def operation(self, op, source, target, expect=True):
        env = dict(os.environ, STOWKIT_RES_OP=op, STOWKIT_RES_SOURCE=str(source),
                   STOWKIT_RES_TARGET=str(target), STOWKIT_RES_EXPECT="1" if expect else "0")
        r = subprocess.run([harness.linux_exe("pe_tests"),
                            "--gtest_filter=ResourceTool.Operation"], env=env,
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout.decode())

    def test_operations_on_a_64_bit_image_and_one_without_resources(self):
        uac = pathlib.Path(harness.SOURCE_DIR) / "resources" / "uac.manifest"
        work = self.tmp / "other"
        work.mkdir()
        with harness.Wine() as w:
            with self.subTest("PE32+ target"):
                target = work / "win64.exe"
                shutil.copy(fixture("win64"), target)
                original = project_dump(target)
                before = target.read_bytes()
                self.operation("icon", fixture("noicon"), target, expect=False)
                self.operation("version", fixture("noversion"), target, expect=False)
                self.assertEqual(target.read_bytes(), before)
                self.operation("icon", fixture("named"), target)
                self.operation("version", fixture("noicon"), target)
                self.operation("manifest", uac, target)
                want = expected_resources(original, fixture("named"), uac.read_bytes(),
                                          version_source=fixture("noicon"))
                self.assertEqual(want[(RT_MANIFEST, 1, 0x40C)], uac.read_bytes())
                self.read_back(w, target, want, uac.read_bytes())
                self.image_checksum_is_right(w, target.read_bytes(), work / "win64-image.exe")
            with self.subTest("image without a resource section"):
                helper = work / "selfdelete.exe"
                shutil.copy(harness.windows_exe("selfdelete.exe"), helper)
                self.assertEqual(project_dump(helper), {})
                self.operation("manifest", uac, helper)
                self.read_back(w, helper, {(RT_MANIFEST, 1, 0): uac.read_bytes()},
                               uac.read_bytes())
                self.image_checksum_is_right(w, helper.read_bytes(), work / "helper-image.exe")
                # The patched helper still does its work.
                victim = work / "victim.exe"
                victim.write_bytes(b"x")
                r = w.run(helper, [w.winpath(victim)], timeout=60)
                self.assertEqual(r.code, 0)
                self.assertFalse(victim.exists())

    def test_unchanged_commit_keeps_the_head_working(self):
        tag = "roundtrip"
        head = self.tmp / tag / "sfxhead.exe"
        head.parent.mkdir(parents=True)
        shutil.copy(harness.windows_exe("sfxhead.exe"), head)
        env = dict(os.environ, STOWKIT_RES_ROUNDTRIP=str(head))
        r = subprocess.run([harness.linux_exe("pe_tests"),
                            "--gtest_filter=ResourceTool.RoundTrip"], env=env,
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        self.assertEqual(project_dump(head), self.head)
        self.assertEqual(wrestool_dump(head), self.head)
        data = head.read_bytes()
        self.assertEqual(len(data), payload.payload_start(data))
        with harness.Wine() as w:
            self.assertEqual(windows_dump(w, head)["res"], self.head)
            self.image_checksum_is_right(w, data, self.tmp / tag / "image.exe")
            # The rebuilt head still extracts a payload appended behind it.
            sfx = self.tmp / tag / "rt.exe"
            entries = [payload.file(f"marker-{tag}.txt".encode(), tag.encode() * 100)]
            sfx.write_bytes(payload.build_sfx(data, payload.Settings(silent_mode=1), entries))
            self.extracts(w, sfx, tag)


if __name__ == "__main__":
    unittest.main()
