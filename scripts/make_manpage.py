#!/usr/bin/env python3
"""Writes the manual pages of the native builder from its own help text, in English and in
Chinese, gzipped as a Debian package carries them.

    make_manpage.py STOWKIT VERSION OUTDIR

OUTDIR/man1/stowkit.1.gz is the English page (`stowkit --help` in the C locale), and
OUTDIR/zh_CN/man1/stowkit.1.gz the Chinese one (the help text in zh_CN.UTF-8). The help text
is the body of each page, kept as it is printed; the sections around it say what a manual
page should say."""

import gzip
import os
import pathlib
import subprocess
import sys

PAGES = {
    "en": {
        "locale": "C",
        "dir": "man1",
        "header": "User Commands",
        "name": "stowkit \\- turn a folder into a self-extracting Windows executable",
        "synopsis": ("[\\fIswitches\\fR] \\fISOURCE\\fR \\fITARGET\\fR [\\fIEXECUTABLE\\fR]"
                     " [\\fICUSTOM-FOLDER\\fR] [\\fIPARAMETERS\\fR]"),
        "files": ["\\fIFILE.exe\\fR [\\fB\\-\\-json\\fR]", "\\fIFILE.exe\\fR",
                  "\\fIFILE.exe FOLDER\\fR [\\fB\\-\\-overwrite\\fR]"],
        "sections": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES"],
        "description": [
            "The native Linux builder of Stowkit packs the source folder, with all its",
            "subfolders, into one SFX file: a Windows program that extracts the files when it",
            "runs, and may start one of them. It takes the same switches as the Windows",
            "builder's command line (stowkit.exe \\-h) and writes the same bytes. It also",
            "lists, verifies and extracts SFX files on Linux.",
        ],
        "options": "The help text, as \\fBstowkit \\-\\-help\\fR prints it:",
        "environment": [
            ".TP",
            ".B SOURCE_DATE_EPOCH",
            "When set to a number of seconds since 1970-01-01 00:00 UTC, the build is",
            "reproducible: stored last-write times later than that moment are replaced by it,",
            "and the InstanceId is derived from a hash of the file's content instead of being",
            "drawn at random. Two builds of the same tree then give identical files, also with",
            "the Windows builder. Times are stored in local time, so the machines must share",
            "the time zone (TZ). An empty value counts as unset; any other value that is not",
            "decimal digits is refused (exit code 2).",
            ".TP",
            ".BR LC_ALL ", " LC_MESSAGES ", " LANG",
            "The first of them that is set names the language of the messages and of",
            "\\fB\\-\\-help\\fR: Chinese for a zh_* locale, English for any other.",
        ],
        "file_text": [
            "below the installation prefix (/usr/local, or /usr for the Debian package): the",
            "quick start, and the fields of \\fB\\-\\-list \\-\\-json\\fR.",
        ],
    },
    "zh_CN": {
        "locale": "zh_CN.UTF-8",
        "dir": "zh_CN/man1",
        "header": "用户命令",
        "name": "stowkit \\- 把文件夹制作成自解压的 Windows 程序",
        "synopsis": ("[\\fI开关\\fR] \\fI源\\fR \\fI目标\\fR [\\fI可执行文件\\fR]"
                     " [\\fI自定义文件夹\\fR] [\\fI命令行参数\\fR]"),
        "files": ["\\fI文件.exe\\fR [\\fB\\-\\-json\\fR]", "\\fI文件.exe\\fR",
                  "\\fI文件.exe 文件夹\\fR [\\fB\\-\\-overwrite\\fR]"],
        "sections": ["名称", "概要", "描述", "选项", "环境变量", "文件"],
        "description": [
            "Stowkit 的 Linux 本机版把源文件夹 (包括所有子文件夹) 打包为一个自解压文件:",
            "一个在运行时解压这些文件并可以启动其中一个的 Windows 程序. 它接受与 Windows",
            "版命令行 (stowkit.exe \\-h) 相同的开关, 写出相同的字节. 它还可以在 Linux 上",
            "列出, 检查和解压自解压文件.",
        ],
        "options": "帮助文本, 即 \\fBstowkit \\-\\-help\\fR 的输出:",
        "environment": [
            ".TP",
            ".B SOURCE_DATE_EPOCH",
            "设置为从 1970-01-01 00:00 UTC 起的秒数时, 创建是可重现的: 晚于该时刻的",
            "最后写入时间被替换为该时刻, InstanceId 由文件内容的散列值得出, 而不是随机",
            "选取. 同一个文件夹两次创建得到相同的文件, 与 Windows 版也相同. 时间以本地",
            "时间存储, 所以两台计算机必须使用相同的时区 (TZ). 空值视为未设置; 其他不是",
            "十进制数字的值会被拒绝 (退出代码 2).",
            ".TP",
            ".BR LC_ALL ", " LC_MESSAGES ", " LANG",
            "其中第一个已设置的变量决定消息和 \\fB\\-\\-help\\fR 的语言: zh_* 区域设置为",
            "中文, 其他为英文.",
        ],
        "file_text": [
            "位于安装前缀之下 (/usr/local, Debian 软件包为 /usr): 快速入门, 以及",
            "\\fB\\-\\-list \\-\\-json\\fR 的字段.",
        ],
    },
}


def roff_text(line):
    """One line of text, safe for roff: backslashes escaped, no control character first."""
    line = line.replace("\\", "\\e")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def page(stowkit, version, p):
    env = dict(os.environ, LC_ALL=p["locale"])
    help_text = subprocess.run([stowkit, "--help"], check=True, capture_output=True,
                               env=env).stdout
    lines = help_text.decode("utf-8").splitlines()
    s = p["sections"]
    out = [
        '.\\" -*- coding: UTF-8 -*-',
        f'.TH STOWKIT 1 "" "stowkit {version}" "{p["header"]}"',
        f".SH {s[0]}",
        p["name"],
        f".SH {s[1]}",
        ".B stowkit",
        p["synopsis"],
    ]
    for command, args in zip(("\\-\\-list", "\\-\\-verify", "\\-\\-extract"), p["files"]):
        out += [".br", f".B stowkit {command}", args]
    out += [f".SH {s[2]}", *p["description"], f".SH {s[3]}", p["options"], ".PP", ".nf",
            *[roff_text(line) for line in lines], ".fi", f".SH {s[4]}", *p["environment"],
            f".SH {s[5]}", ".TP", ".I share/doc/stowkit/README.md", *p["file_text"]]
    return "\n".join(out) + "\n"


def main():
    stowkit, version, outdir = sys.argv[1:4]
    for p in PAGES.values():
        path = pathlib.Path(outdir) / p["dir"] / "stowkit.1.gz"
        path.parent.mkdir(parents=True, exist_ok=True)
        # mtime 0 and no name inside: the same page gives the same bytes.
        with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                                    compresslevel=9, mtime=0) as f:
            f.write(page(stowkit, version, p).encode("utf-8"))


if __name__ == "__main__":
    main()
