#!/usr/bin/env python3
"""The manual pages and the completions name exactly the options that each program takes.

    options_drift_test.py corvanel=PROGRAM corvanel-observe=PROGRAM psx-record=PROGRAM

Each PROGRAM is the build's executable for that name (on Linux the stand-in builds). Its --help
says which options it takes; the test fails when its manual page or its completion in any shell
misses one of them, or names one that --help does not. A shell that is not installed is skipped,
and says so.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_completion  # noqa: E402

PROGRAMS = {}


def difference_text(what, documented, taken):
    missing = sorted(taken - documented)
    unknown = sorted(documented - taken)
    parts = []
    if missing:
        parts.append(f"{what} lacks {' '.join(missing)}")
    if unknown:
        parts.append(f"{what} names {' '.join(unknown)}, which the program does not take")
    return "; ".join(parts)


class OptionsDrift(unittest.TestCase):
    def setUp(self):
        self.taken = {name: shell_completion.help_options(path) for name, path in PROGRAMS.items()}

    def test_help_names_options(self):
        # A --help the parser cannot read would make every comparison below vacuous.
        self.assertIn("--efb", self.taken["corvanel"])
        self.assertIn("--json", self.taken["corvanel-observe"])
        self.assertIn("--help", self.taken["psx-record"])

    def test_manual_pages(self):
        for name, taken in self.taken.items():
            with self.subTest(page=name):
                with open(os.path.join(shell_completion.MANUAL_PAGES, name + ".1")) as page:
                    source = page.read()
                self.assertEqual(shell_completion.page_program(source), name)
                documented = shell_completion.page_options(source)
                self.assertFalse(documented ^ taken,
                                 difference_text(f"the manual page of {name}", documented, taken))

    def test_completions(self):
        for shell in shell_completion.SHELLS:
            missing = shell_completion.shell_missing(shell)
            if missing:
                print(f"OPTIONS DRIFT: {shell.upper()} COMPLETIONS SKIPPED: {missing}",
                      file=sys.stderr)
                continue
            for name, taken in self.taken.items():
                with self.subTest(shell=shell, program=name):
                    offered = set(shell_completion.offered(shell, name + " -"))
                    self.assertFalse(offered ^ taken,
                                     difference_text(f"the {shell} completion of {name}", offered,
                                                     taken))


if __name__ == "__main__":
    for argument in sys.argv[1:]:
        name, _, path = argument.partition("=")
        PROGRAMS[name] = path
    if set(PROGRAMS) != {"corvanel", "corvanel-observe", "psx-record"} or not all(PROGRAMS.values()):
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
