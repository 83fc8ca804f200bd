#!/usr/bin/env python3
"""The completions of one shell, typed as a user would: what each offers after an option.

    completions_test.py bash|zsh|fish

Exits 77 (skipped, and says so) when the shell, or zsh's zpty module, is missing.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_completion  # noqa: E402

SKIPPED = 77
SHELL = None
FILES = ["conf.txt", "flight.psxrec"]

# A command line, and what completion must offer at its end. File names come from a folder that
# holds FILES only.
CASES = [
    ("corvanel --e", ["--efb"]),
    ("corvanel --efb ", ["auto"]),
    ("corvanel --efb a", ["auto"]),
    ("corvanel -ip ", ["auto"]),
    ("corvanel --ip ", ["auto"]),
    ("corvanel --config ", FILES),
    ("corvanel --config f", ["flight.psxrec"]),
    ("corvanel -port ", []),
    ("corvanel --port ", []),
    ("corvanel --xgps ", []),
    ("corvanel --callsign ", []),
    ("corvanel -ip 192.168.1.20 --l", ["--log"]),
    ("corvanel-observe --j", ["--json"]),
    ("corvanel-observe --count ", []),
    ("corvanel-observe --timeout ", []),
    ("psx-record --h", ["--help"]),
    ("psx-record 192.168.1.20 ", []),
    ("psx-record 192.168.1.20 10747 ", FILES),
    ("psx-record 192.168.1.20 10747 fl", ["flight.psxrec"]),
]
# bash and fish complete a value joined to its option by "=" as well.
JOINED_CASES = [
    ("corvanel --config=c", ["conf.txt"]),
    ("corvanel --efb=", ["auto"]),
]


class Completions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for name in FILES:
            open(os.path.join(cls.folder.name, name), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_offers(self):
        cases = CASES + (JOINED_CASES if SHELL in ("bash", "fish") else [])
        for line, wanted in cases:
            with self.subTest(line=line):
                self.assertEqual(shell_completion.offered(SHELL, line, self.folder.name), wanted)

    def test_registered_for_each_program(self):
        for program in ("corvanel", "corvanel-observe", "psx-record"):
            with self.subTest(program=program):
                if SHELL == "bash":
                    self.assertRegex(shell_completion.bash_registration(program),
                                     rf"^complete .*-F _\w+ {program}$")
                elif SHELL == "zsh":
                    # What compinit makes of the file's #compdef line, loaded without a word on
                    # standard error.
                    result = subprocess.run(
                        ["zsh", "-fc", 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -D'
                         ' && print -r -- "$_comps[$2]"', "zsh",
                         os.path.join(shell_completion.COMPLETIONS, "zsh"), program],
                        capture_output=True, text=True, timeout=shell_completion.SHELL_TIMEOUT_S)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, f"_{program}\n", ""))
                else:
                    result = subprocess.run(
                        ["fish", "--no-config", "-c",
                         f"source {shell_completion.completion_file('fish', program)}; complete -c {program}"],
                        capture_output=True, text=True, timeout=shell_completion.SHELL_TIMEOUT_S)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                    self.assertRegex(result.stdout, rf"(?m)^complete( --\S+)* {re.escape(program)} ")


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in shell_completion.SHELLS:
        sys.exit(__doc__)
    SHELL = sys.argv[1]
    missing = shell_completion.shell_missing(SHELL)
    if missing:
        print(f"{SHELL.upper()} COMPLETION TEST SKIPPED: {missing}", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
