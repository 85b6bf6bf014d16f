#!/usr/bin/env python3
"""Writes the head's linker script: the linker's own script for 32-bit PE images with the
import tables moved into .data.

Every section of an image is padded to the file alignment (512 bytes); the import tables
(about 2.5 KiB) in a section of their own cost up to 511 bytes of padding in every SFX
file. In .data they share its padding. The loader writes the import address table in
either place: .data is writable.

Usage: link_script.py LINKER OUTPUT, where LINKER is the mingw linker (its --verbose
output holds the built-in script).
"""
import re
import subprocess
import sys


def builtin_script(linker):
    text = subprocess.run([linker, "-mi386pe", "--verbose"], capture_output=True, text=True,
                          check=True).stdout
    parts = re.split(r"^={40,}\s*$", text, flags=re.M)
    if len(parts) < 3:
        raise SystemExit("link_script.py: no built-in script in the output of %s --verbose"
                         % linker)
    return parts[1]


def block(script, name):
    """The span of the output section statement `name` (from its name to its closing brace)."""
    m = re.search(r"^  %s BLOCK\(__section_alignment__\) :\s*\{" % re.escape(name), script,
                  flags=re.M)
    if not m:
        raise SystemExit("link_script.py: no %s section in the built-in script" % name)
    depth, i = 1, m.end()
    while depth:
        if i >= len(script):
            raise SystemExit("link_script.py: the %s section does not end" % name)
        depth += {"{": 1, "}": -1}.get(script[i], 0)
        i += 1
    return m.start(), m.end(), i


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.strip())
    script = builtin_script(sys.argv[1])
    start, body, end = block(script, ".idata")
    imports = script[body:end - 1]
    # The linker finds the import directory by the output section's name, or else by these
    # symbols (the import descriptors, their end, the address table and its end).
    for table in ("2", "4", "5", "6"):
        keep = "KEEP (SORT(*)(.idata$%s))" % table
        if keep not in imports:
            raise SystemExit("link_script.py: no %s in the built-in .idata section" % keep)
        imports = imports.replace(
            keep, '".idata$%s" = ABSOLUTE(.) - __image_base__;\n    %s' % (table, keep))
    script = script[:start] + script[end:]
    _, data_body, data_end = block(script, ".data")
    # The tables go behind everything else of .data, in the order the linker keeps them.
    script = script[:data_end - 1] + imports.rstrip() + "\n  " + script[data_end - 1:]
    with open(sys.argv[2], "w") as f:
        f.write(script)


if __name__ == "__main__":
    main()
