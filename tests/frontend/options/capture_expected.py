#!/usr/bin/env python3
"""Fills options.txt with what the programs of a build print and return.

Usage: capture_expected.py BUILD_DIR [FILE]

Runs every "$" case of FILE (default: options.txt beside this script) with
the programs of BUILD_DIR, argv[0] set to the program's name, in an empty
folder, and writes the file again with the results under each case. The
test (options_test.cpp) runs the same cases against the programs it builds.
"""
import os
import shlex
import subprocess
import sys
import tempfile

PROGRAMS = {
    "kerrad": "frontend/kerrad",
    "nolvad": "frontend/nolvad",
    "zintad": "pi4/zintad",
    "nvmon": "monitor/nvmon",
    "nvsynth": "synth/nvsynth",
}


def run(build, words, folder):
    exe = os.path.join(build, PROGRAMS[words[0]])
    p = subprocess.run(words, executable=exe, cwd=folder, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    if os.listdir(folder):
        sys.exit("case %r wrote %r: cases must not write files" % (words, os.listdir(folder)))
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def lines(stream, text, help_text):
    out = []
    if help_text and text.endswith(help_text):
        text, tail = text[: -len(help_text)], True
    else:
        tail = False
    if text and not text.endswith("\n"):
        sys.exit("output without a final newline: %r" % text)
    out += ["%d|%s" % (stream, t) for t in text.splitlines()]
    if tail:
        out.append("%d|@HELP" % stream)
    return out


def main():
    build = os.path.abspath(sys.argv[1])
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__),
                                                              "options.txt")
    with open(path) as f:
        src = f.read().splitlines()
    helps = {}
    result = []
    with tempfile.TemporaryDirectory() as folder:
        for line in src:
            if line.startswith(("?", "1|", "2|", "@")):
                continue
            result.append(line)
            if not line.startswith("$ "):
                continue
            words = shlex.split(line[2:])
            prog = words[0]
            if prog not in helps:
                helps[prog] = run(build, [prog, "-h"], folder)[1]
            rc, out, err = run(build, words, folder)
            result.append("? %d" % rc)
            result += lines(1, out, helps[prog])
            result += lines(2, err, helps[prog])
    for prog, text in helps.items():
        result.append("@ " + prog)
        result += ["@|" + t for t in text.splitlines()]
    while result and result[-1] == "":
        result.pop()
    with open(path, "w") as f:
        f.write("\n".join(result) + "\n")


if __name__ == "__main__":
    main()
