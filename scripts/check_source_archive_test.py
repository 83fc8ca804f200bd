#!/usr/bin/env python3
"""Tests that scripts/release refuses a source tarball holding a file that should not ship
(scripts/check-source-archive): each case commits one file to a small repository of its own,
made of the release scripts, CMakeLists.txt, a stand-in formula and stand-ins for the large files
that belong, and rehearses a release of it (--untagged --source-only).

    check_source_archive_test.py"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COPIED = [
    "scripts/release",
    "scripts/project-version",
    "scripts/check-source-archive",
    "CMakeLists.txt",
    ".gitattributes",
]
# The formula's lines that scripts/release reads and rewrites; the source tarball, which these
# tests also run in, leaves the real formula out.
FORMULA = """class Corvanel < Formula
  homepage "https://example.invalid/corvanel"
  url "https://example.invalid/corvanel/releases/download/v0.0.0/corvanel-0.0.0.tar.gz"
  sha256 "%s"
end
""" % ("0" * 64)


def large_files_that_belong():
    """The paths that scripts/check-source-archive lists in LARGE_FILES_THAT_BELONG."""
    with open(os.path.join(REPO, "scripts/check-source-archive")) as script:
        listed = re.search(r"^LARGE_FILES_THAT_BELONG=\((.*?)^\)", script.read(), re.M | re.S).group(1)
    return [line.split("#")[0].strip() for line in listed.splitlines() if line.split("#")[0].strip()]


LARGE_FILES_THAT_BELONG = large_files_that_belong()
MEGABYTE = 1024 * 1024
ELF_HEADER = b"\x7fELF\x02\x01\x01" + bytes(57)
MACH_O_HEADER = b"\xcf\xfa\xed\xfe\x07\x00\x00\x01" + bytes(24)
STATIC_LIBRARY = b"!<arch>\n/               0           0     0     644     4         `\n\x00\x00\x00\x00"


# A universal file's header: its magic, then the count of its architectures (two, arm64 and
# x86_64, as scripts/cross-macos makes them), as llvm-lipo writes it big-endian; the swapped
# magics are those a reader of the other byte order finds.
def universal_header(magic):
    return magic + b"\x00\x00\x00\x02" + bytes(40)


def project_version():
    return subprocess.run([os.path.join(REPO, "scripts/project-version")], check=True,
                          capture_output=True, text=True).stdout.strip()


class Refusals(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="check-source-archive-test.")
        self.addCleanup(shutil.rmtree, self.tree)
        self.repo = os.path.join(self.tree, "repo")
        for name in COPIED:
            os.makedirs(os.path.dirname(os.path.join(self.repo, name)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, name), os.path.join(self.repo, name))
        self.write("Formula/corvanel.rb", FORMULA.encode())
        for name in LARGE_FILES_THAT_BELONG:
            self.write(name, b"a stand-in\n")
        self.git("init", "-q")
        self.commit("the release scripts")

    def git(self, *arguments):
        subprocess.run(["git", "-c", "user.name=Test", "-c", "user.email=test@localhost", *arguments],
                       cwd=self.repo, check=True, capture_output=True)

    def write(self, name, content):
        path = os.path.join(self.repo, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content)

    def commit(self, message):
        self.git("add", "-A", "-f")
        self.git("commit", "-q", "--allow-empty", "-m", message)

    def rehearse(self):
        """Runs the release rehearsal; returns (status, output) and whether it left a tarball."""
        out = os.path.join(self.tree, "out")
        shutil.rmtree(out, ignore_errors=True)
        run = subprocess.run([os.path.join(self.repo, "scripts/release"), project_version(), "--untagged",
                              "--source-only", "--out", out], cwd=self.repo, capture_output=True, text=True)
        made = os.path.exists(os.path.join(out, "corvanel-%s.tar.gz" % project_version()))
        return run.returncode, run.stdout + run.stderr, made

    def test_a_clean_tree_is_released(self):
        status, output, made = self.rehearse()
        self.assertEqual(status, 0, output)
        self.assertTrue(made)

    def test_files_that_should_not_ship_are_refused_by_name(self):
        cases = [
            ("an ELF program", "tools/helper", ELF_HEADER, "an ELF file"),
            ("an ELF core dump at the top", "core", ELF_HEADER, "an ELF file"),
            ("a Mach-O program", "dist/corvanel", MACH_O_HEADER, "a Mach-O file"),
            ("a universal program", "dist/macos/corvanel", universal_header(b"\xca\xfe\xba\xbe"),
             "a universal Mach-O file"),
            ("a universal file read in the other byte order", "dist/macos/corvanel-observe",
             universal_header(b"\xbe\xba\xfe\xca"), "a universal Mach-O file"),
            ("a universal file with 64-bit offsets", "dist/macos/psx-record",
             universal_header(b"\xca\xfe\xba\xbf"), "a universal Mach-O file"),
            ("a universal file with 64-bit offsets in the other byte order", "lib/libcorvanel.dylib",
             universal_header(b"\xbf\xba\xfe\xca"), "a universal Mach-O file"),
            ("a small static library", "build/libcorvanel_core.a", STATIC_LIBRARY, "a static library"),
            ("a core dump of another kind", "e2e/core.12345", b"whatever\n", "named as a core dump"),
            ("a large text file", "e2e/recordings/other.psxrec", b"x" * (2 * MEGABYTE + 1), "over 2 MB"),
        ]
        for what, name, content, finding in cases:
            with self.subTest(what):
                self.write(name, content)
                self.commit(what)
                status, output, made = self.rehearse()
                self.assertNotEqual(status, 0, output)
                self.assertIn("check-source-archive: %s: %s" % (name, finding), output)
                self.assertFalse(made, "the refused tarball is left behind")
                self.git("rm", "-q", name)
                self.commit("without " + what)

    def test_a_listed_large_file_may_be_large(self):
        self.write(LARGE_FILES_THAT_BELONG[0], b"x" * (3 * MEGABYTE))
        self.write("e2e/recordings/just-below.psxrec", b"x" * (2 * MEGABYTE))
        self.commit("large files that belong")
        status, output, _ = self.rehearse()
        self.assertEqual(status, 0, output)

    def test_a_tree_without_a_listed_large_file_is_released(self):
        # As a recorded release made before the geoid table existed is, when scripts/check-release
        # rebuilds it.
        self.git("rm", "-q", LARGE_FILES_THAT_BELONG[1])
        self.commit("the table gone")
        status, output, made = self.rehearse()
        self.assertEqual(status, 0, output)
        self.assertTrue(made)

    def test_every_listed_large_file_is_in_this_tree(self):
        for name in LARGE_FILES_THAT_BELONG:
            self.assertTrue(os.path.isfile(os.path.join(REPO, name)), "%s is listed but not here" % name)

if __name__ == "__main__":
    unittest.main()
