"""SOURCE_DATE_EPOCH: the same tree gives the same SFX file, byte for byte, whatever the
files' times after that moment, with the native builder and with stowkit.exe under Wine."""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness
import payload

TZ = "Asia/Shanghai"
EPOCH = 1700000000            # 2023-11-14 22:13:20 UTC, 2023-11-15 06:13:20 in Shanghai
OLD = 1600000000              # earlier than EPOCH: kept as it is


def native(*args, env=None):
    run_env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    run_env["TZ"] = TZ
    run_env.update(env or {})
    return subprocess.run([harness.linux_exe("stowkit"), *map(str, args)], env=run_env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=600)


def make_tree(root):
    files = {"setup.exe": b"MZ" + os.urandom(3000), "docs/readme.txt": b"read me\n" * 500,
             "docs/old.txt": b"from long ago", "big.bin": os.urandom(2 * 1024 * 1024),
             "\u4e2d\u6587.txt": "\u4e2d\u6587".encode()}
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    os.utime(root / "docs" / "old.txt", (OLD, OLD))


def touch_all(root, when):
    """Another machine's checkout: every entry but old.txt gets a time after EPOCH."""
    for p in root.rglob("*"):
        if p.name != "old.txt":
            os.utime(p, (when, when))


def pe_checksum(data):
    """The PE CheckSum of a whole file as PE readers compute it: the 16-bit little-endian
    words with end-around carry, the field itself counted as zero, plus the length."""
    field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    b = bytearray(data)
    b[field:field + 4] = bytes(4)
    if len(b) % 2:
        b.append(0)
    total = sum(struct.unpack_from(f"<{len(b) // 2}H", b))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return field, (total + len(data)) & 0xFFFFFFFF


def cache_value(build_dir, name):
    for line in (pathlib.Path(build_dir) / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


class ReproduciblePrograms(unittest.TestCase):
    def test_the_windows_programs_built_again_elsewhere_are_the_same_bytes(self):
        # The same sources in another folder, built in another folder at another time: the
        # three programs (and so every SFX file the builders write) come out byte for byte
        # the same as those of the build under test.
        source = pathlib.Path(os.environ["STOWKIT_SOURCE_DIR"])
        first = pathlib.Path(os.environ["STOWKIT_WINDOWS_DIR"])
        deps = cache_value(first, "STOWKIT_DEPS_DIR")
        build_type = cache_value(first, "CMAKE_BUILD_TYPE") or "Release"
        if not shutil.which("cmake") or not deps:
            self.skipTest("no cmake or no dependency folder of the first build")
        with tempfile.TemporaryDirectory(prefix="stowkit-again-") as tmp:
            copy = pathlib.Path(tmp) / "sources elsewhere"
            shutil.copytree(source, copy, symlinks=True,
                            ignore=lambda d, names: [n for n in names if pathlib.Path(d) == source
                                                     and n in ("build", ".git", ".deps")])
            build = pathlib.Path(tmp) / "another build"
            for argv in (["cmake", "-S", copy, "-B", build, "-DCMAKE_BUILD_TYPE=" + build_type,
                          "-DCMAKE_TOOLCHAIN_FILE=" + str(copy / "cmake" / "mingw-w64-i686.cmake"),
                          "-DSTOWKIT_DEPS_DIR=" + deps],
                         ["cmake", "--build", build, "-j", "3", "--target", "sfxhead",
                          "selfdelete", "stowkit"]):
                r = subprocess.run([str(a) for a in argv], capture_output=True, timeout=1200,
                                   env={**os.environ, "SOURCE_DATE_EPOCH": "1"})
                self.assertEqual(r.returncode, 0, r.stdout.decode()[-3000:] + r.stderr.decode()[-3000:])
            for name in ("sfxhead.exe", "selfdelete.exe", "stowkit.exe"):
                with self.subTest(name):
                    self.assertEqual((build / name).read_bytes(), (first / name).read_bytes())

    def test_the_sfx_files_pe_checksum_covers_the_whole_file(self):
        with harness.Wine(locale="zh_CN.UTF-8") as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            make_tree(root)
            out = pathlib.Path(w.drive_c)
            r = w.run(harness.windows_exe("stowkit.exe"), ["-h", "-mf", "-d", "-c", "-o",
                                                           w.winpath(root), w.winpath(out / "w.exe"),
                                                           w.winpath(root / "setup.exe")])
            self.assertEqual(r.code, 0, r)
            n = native("-mf", "-d", "-c", "-o", root, out / "n.exe", root / "setup.exe",
                       env={"SOURCE_DATE_EPOCH": str(EPOCH)})
            self.assertEqual(n.returncode, 0, n.stderr.decode())
            for name in ("w.exe", "n.exe"):
                with self.subTest(name):
                    data = (out / name).read_bytes()
                    field, want = pe_checksum(data)
                    self.assertEqual(struct.unpack_from("<I", data, field)[0], want)


class Reproducible(unittest.TestCase):
    def test_two_native_builds_and_the_windows_builder_give_the_same_file(self):
        with harness.Wine(locale="zh_CN.UTF-8", tz=TZ) as w:
            root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
            make_tree(root)
            out = pathlib.Path(w.drive_c)
            env = {"SOURCE_DATE_EPOCH": str(EPOCH)}
            switches = ["-mf", "-i", "-d", "-c", "-o"]
            builds = {}
            for name, when in (("first", EPOCH + 3600), ("second", EPOCH + 86400 * 30)):
                touch_all(root, when)
                n = native(*switches, root, out / f"{name}.exe", root / "setup.exe", env=env)
                self.assertEqual(n.returncode, 0, n.stderr.decode())
                builds[name] = (out / f"{name}.exe").read_bytes()
            self.assertEqual(builds["first"], builds["second"],
                             "two reproducible native builds differ")

            touch_all(root, EPOCH + 7200)
            r = w.run(harness.windows_exe("stowkit.exe"),
                      ["-h", *switches, w.winpath(root), w.winpath(out / "win.exe"),
                       w.winpath(root / "setup.exe")], env=env, timeout=300)
            self.assertEqual(r.code, 0, r)
            self.assertEqual((out / "win.exe").read_bytes(), builds["first"],
                             "the Windows builder gives another file")

            sfx = payload.parse_sfx(builds["first"])
            limit = payload.dos_datetime(2023, 11, 15, 6, 13, 20)
            times = {e.name: e.dos for e in sfx.entries if e.kind != payload.KIND_HELPER}
            old = payload.dos_datetime(2020, 9, 13, 20, 26, 40)
            self.assertEqual(times.pop(b"docs\\old.txt"), old)
            self.assertEqual(set(times.values()), {limit}, times)
            self.assertRegex(sfx.settings.instance_id, rb"^00[0-7][0-9A-F]{7}$")

            # Without the variable: the real times and a fresh random InstanceId each time.
            ids = set()
            for name in ("plain1", "plain2"):
                n = native(*switches, root, out / f"{name}.exe", root / "setup.exe")
                self.assertEqual(n.returncode, 0, n.stderr.decode())
                plain = payload.parse_sfx((out / f"{name}.exe").read_bytes())
                ids.add(plain.settings.instance_id)
                self.assertEqual(plain.entry("setup.exe").dos,
                                 payload.dos_datetime(2023, 11, 15, 8, 13, 20))
            self.assertEqual(len(ids), 2, "two builds without the variable share an InstanceId")
            self.assertNotIn(sfx.settings.instance_id, ids)

    def test_another_tree_another_instance_id_and_a_bad_value_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp) / "src"
            make_tree(root)
            env = {"SOURCE_DATE_EPOCH": str(EPOCH)}
            ids = []
            for name in ("a", "b"):
                if name == "b":
                    (root / "docs" / "readme.txt").write_bytes(b"changed")
                n = native("-c", root, pathlib.Path(tmp) / f"{name}.exe", env=env)
                self.assertEqual(n.returncode, 0, n.stderr.decode())
                ids.append(payload.parse_sfx(
                    (pathlib.Path(tmp) / f"{name}.exe").read_bytes()).settings.instance_id)
            self.assertNotEqual(ids[0], ids[1])
            # An empty value counts as unset; anything but decimal digits is refused.
            n = native("-c", root, pathlib.Path(tmp) / "empty.exe", env={"SOURCE_DATE_EPOCH": ""})
            self.assertEqual(n.returncode, 0, n.stderr.decode())
            for bad in ("yesterday", "-5", "17e8", " 1700000000"):
                target = pathlib.Path(tmp) / "bad.exe"
                n = native("-c", root, target, env={"SOURCE_DATE_EPOCH": bad})
                self.assertEqual(n.returncode, 2, bad)
                self.assertIn("SOURCE_DATE_EPOCH", n.stderr.decode())
                self.assertIn(bad, n.stderr.decode())
                self.assertFalse(target.exists(), bad)


    def test_the_windows_builder_refuses_a_bad_value_with_its_error_box(self):
        with harness.Wine(locale="zh_CN.UTF-8", display=True) as w:
            root = pathlib.Path(w.drive_c) / "src"
            root.mkdir()
            (root / "a.txt").write_bytes(b"a")
            target = pathlib.Path(w.drive_c) / "out.exe"
            p = w.start(harness.windows_exe("stowkit.exe"), ["-h", "-c", w.winpath(root),
                                                             w.winpath(target)],
                        env={"SOURCE_DATE_EPOCH": "yesterday"}, detached=True)
            box = w.wait_window(cls="#32770", pid=p.wait_winpid(), timeout=60)
            text = next(c["text"] for c in box["children"] if c["id"] == 65535)
            self.assertEqual(box["title"], "\u9519\u8bef")  # 错误
            self.assertEqual(text, "\u73af\u5883\u53d8\u91cf SOURCE_DATE_EPOCH "
                                   "\u7684\u503c\u4e0d\u662f\u79d2\u6570: yesterday")
            shot = os.environ.get("STOWKIT_SCREENSHOT_DIR")  # to look at the box by hand
            if shot:
                w.screenshot(os.path.join(shot, "source-date-error.png"), box.get("rect"))
            w.click(box["hwnd"], 1)
            self.assertEqual(p.wait(60).code, 2)
            self.assertFalse(target.exists())


if __name__ == "__main__":
    unittest.main()
