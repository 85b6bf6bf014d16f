#!/usr/bin/env python3
"""Writes the manual page stowkit.1 from the native builder's own help text.

    make_manpage.py STOWKIT VERSION OUTPUT

The help text (`stowkit --help`: the builder's command-line help, then the native options,
the commands that read SFX files and the exit codes) is the body of the page, kept as it is
printed; the sections around it say what a manual page should say."""

import subprocess
import sys


def roff_text(line):
    """One line of text, safe for roff: backslashes escaped, no control character first."""
    line = line.replace("\\", "\\e")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def main():
    stowkit, version, output = sys.argv[1:4]
    help_text = subprocess.run([stowkit, "--help"], check=True, capture_output=True).stdout
    lines = help_text.decode("utf-8").splitlines()
    page = [
        '.\\" -*- coding: UTF-8 -*-',
        f'.TH STOWKIT 1 "" "stowkit {version}" "User Commands"',
        ".SH NAME",
        "stowkit \\- turn a folder into a self-extracting Windows executable",
        ".SH SYNOPSIS",
        ".B stowkit",
        "[\\fIswitches\\fR] \\fIsource\\fR \\fItarget\\fR [\\fIexecutable\\fR]"
        " [\\fIcustom folder\\fR] [\\fIparameters\\fR]",
        ".br",
        ".B stowkit --list",
        "\\fIfile.exe\\fR [\\fB--json\\fR]",
        ".br",
        ".B stowkit --verify",
        "\\fIfile.exe\\fR",
        ".br",
        ".B stowkit --extract",
        "\\fIfile.exe folder\\fR [\\fB--overwrite\\fR]",
        ".SH DESCRIPTION",
        "The native Linux builder of Stowkit packs the source folder, with all its subfolders,",
        "into one SFX file: a Windows program that extracts the files when it runs, and may",
        "start one of them. It takes the same switches as the Windows builder's command line",
        "(stowkit.exe \\-h) and writes the same bytes. It also lists, verifies and extracts",
        "SFX files on Linux.",
        ".SH OPTIONS",
        "The help text, as \\fBstowkit \\-\\-help\\fR prints it:",
        ".PP",
        ".nf",
        *[roff_text(line) for line in lines],
        ".fi",
        ".SH ENVIRONMENT",
        ".TP",
        ".B SOURCE_DATE_EPOCH",
        "When set to a number of seconds since 1970-01-01 00:00 UTC, the build is",
        "reproducible: stored last-write times later than that moment are replaced by it, and",
        "the InstanceId is derived from a hash of the file's content instead of being drawn at",
        "random. Two builds of the same tree then give identical files, also with the Windows",
        "builder. Times are stored in local time, so the machines must share the time zone",
        "(TZ). An empty value counts as unset; any other value that is not decimal digits is",
        "refused (exit code 2).",
        ".SH FILES",
        ".TP",
        ".I share/doc/stowkit/README.md",
        "below the installation prefix (/usr/local, or /usr for the Debian package): the quick",
        "start, and the fields of \\fB\\-\\-list \\-\\-json\\fR.",
    ]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
