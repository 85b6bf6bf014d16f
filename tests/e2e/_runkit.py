"""Helpers of the run-mode tests: SFX files built by the native builder around testprog.exe,
run in a Wine prefix, and what testprog recorded about its start."""

import json
import os
import pathlib
import shutil
import subprocess

import harness
import payload

SFX_FOLDER = "sfx"  # C:\sfx holds the SFX files of a test


def testprog_image():
    return pathlib.Path(harness.windows_exe("tools/testprog.exe")).read_bytes()


def make_source(root, files):
    """Creates a source tree under `root`: `files` maps relative names ("sub/a.txt") to
    bytes, None for a folder, or (bytes, mode) for a file with unix permissions."""
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        path = root / name
        if content is None:
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        mode = None
        if isinstance(content, tuple):
            content, mode = content
        path.write_bytes(content)
        if mode is not None:
            os.chmod(path, mode)
    return root


def build(source, target, switches=(), exe=None, params=None, extra=()):
    """Builds `target` from `source` with build/linux/stowkit (-c -o and the switches).
    With `exe` (relative to the source) the build is in run mode (-mf). `params` becomes
    CmdParameters; a leading blank keeps a text that starts with "-" from being a switch,
    and the builder trims it away."""
    argv = [harness.linux_exe("stowkit"), "-c", "-o"] + list(switches)
    if exe is not None:
        argv.append("-mf")
    argv += [str(source), str(target)]
    if exe is not None:
        argv.append(str(pathlib.Path(source) / exe))
        if params is not None:
            argv.append(" " + params if params.startswith(("-", "/")) else params)
    argv += list(extra)
    r = subprocess.run(argv, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    if r.returncode != 0 or not pathlib.Path(target).is_file():
        raise harness.HarnessError(
            f"stowkit {argv[1:]} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return pathlib.Path(target)


def parse(sfx_path):
    # Lenient: the tests damage SFX files on purpose.
    return payload.parse_sfx(pathlib.Path(sfx_path).read_bytes(), strict=False)


def instance_id(sfx_path):
    return parse(sfx_path).settings.instance_id.decode("ascii")


def place(wine, sfx_path, name=None):
    """Copies a built SFX file into C:\\sfx of the prefix; returns its unix path."""
    folder = pathlib.Path(wine.path(SFX_FOLDER))
    folder.mkdir(exist_ok=True)
    dest = folder / (name or pathlib.Path(sfx_path).name)
    shutil.copyfile(sfx_path, dest)
    return dest


def keep_session(wine):
    """Keeps the prefix's Wine session alive with a process that waits: Wine counts a new
    session as a restart of Windows and carries out (and clears) the deletions scheduled for
    the next restart, which would end a test of that scheduling early."""
    marker = pathlib.Path(wine.path("keep-session.txt"))
    marker.write_bytes(b"")
    keeper = wine.start(harness.windows_exe("tools/holdfile.exe"),
                        [wine.winpath(marker), "3600000"])
    keeper.wait_winpid()
    return keeper


def temp_subfolder(wine, sfx_path, n=0):
    """The unix path of the SFX file's private temporary subfolder: "~sfx" + InstanceId, or
    with n > 0 the n-th one a run makes when that name is taken ("~sfx" + InstanceId + "-n")."""
    name = "~sfx" + instance_id(sfx_path) + (f"-{n}" if n else "")
    return pathlib.Path(wine.temp_dir) / name


def temp_subfolders(wine, sfx_path):
    """Names of everything in the temporary folder that begins with the subfolder's name."""
    base = "~sfx" + instance_id(sfx_path)
    return sorted(p.name for p in pathlib.Path(wine.temp_dir).iterdir()
                  if p.name.startswith(base))


def checksum_offset(parsed, index):
    """File offset of the stored checksum of entry `index` of a parsed SFX file."""
    entries = parsed.entries
    end = entries[index + 1].offset if index + 1 < len(entries) else parsed.end_offset
    return end - 4


def damage_checksum(sfx_path, entry_name):
    """Changes the stored checksum of one entry so that its extraction fails with code 23."""
    parsed = parse(sfx_path)
    index = next(i for i, e in enumerate(parsed.entries) if e.name == entry_name)
    data = bytearray(pathlib.Path(sfx_path).read_bytes())
    data[checksum_offset(parsed, index)] ^= 0x5A
    pathlib.Path(sfx_path).write_bytes(bytes(data))


def set_kind(sfx_path, entry_name, kind):
    """Rewrites the Kind byte of one entry (the checksum does not cover the header)."""
    parsed = parse(sfx_path)
    entry = next(e for e in parsed.entries if e.name == entry_name)
    data = bytearray(pathlib.Path(sfx_path).read_bytes())
    data[entry.offset] = kind
    pathlib.Path(sfx_path).write_bytes(bytes(data))


def _bytes_of(text):
    # testprog writes every byte above 0x7F as \u00XX, so each character is one byte.
    return text.encode("latin-1")


class Start:
    """One start of testprog as it recorded it: texts as bytes of the ANSI code page."""

    def __init__(self, record):
        self.cmdline = _bytes_of(record["cmdline"])
        self.argv = [_bytes_of(a) for a in record["argv"]]
        self.cwd = _bytes_of(record["cwd"])
        self.module = _bytes_of(record["module"])
        self.acp = record["acp"]

    @property
    def args(self):
        return self.argv[1:]

    def parameter_string(self):
        """The parameters as the shell passed them: the command line behind the quoted
        program path, without the one blank that separates them."""
        program = b'"' + self.module + b'"'
        if not self.cmdline.lower().startswith(program.lower()):
            raise AssertionError(f"command line {self.cmdline!r} does not begin with {program!r}")
        rest = self.cmdline[len(program):]
        return rest[1:] if rest.startswith(b" ") else rest


def read_starts(log_path):
    """Every start that testprog appended to `log_path` (none when the file is missing)."""
    try:
        lines = pathlib.Path(log_path).read_text(encoding="ascii").splitlines()
    except FileNotFoundError:
        return []
    return [Start(json.loads(line)) for line in lines if line.strip()]


def same_path(a, b):
    """Compares two Windows paths (bytes or str) ignoring case and a trailing backslash."""
    def norm(p):
        if isinstance(p, bytes):
            p = p.decode("latin-1")
        return p.rstrip("\\").lower()
    return norm(a) == norm(b)


def tree(root):
    """Relative paths of everything below `root` (folders end with "/"), sorted."""
    root = pathlib.Path(root)
    if not root.exists():
        return []
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = pathlib.Path(dirpath).relative_to(root)
        for d in dirnames:
            out.append(str(rel / d) + "/")
        for f in filenames:
            out.append(str(rel / f))
    return sorted(p[2:] if p.startswith("./") else p for p in out)
