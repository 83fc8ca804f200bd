#!/usr/bin/env python3
"""Tests of corvanel-agent on any system: launchctl, plutil and corvanel are fakes on PATH that
record how they are called; the property list written is read back with plistlib."""

import os
import plistlib
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corvanel-agent")
LABEL = "com.corvanel.bridge"

# Records its arguments, one call per line (arguments separated by a tab); keeps whether the
# agent is loaded in a file so that `print` answers as launchd would.
FAKE_LAUNCHCTL = """#!/bin/sh
(IFS='\t'; printf 'launchctl\t%s\n' "$*") >>"$FAKE_CALLS"
case $1 in
  print) [ -e "$FAKE_LOADED" ] ;;
  bootstrap) : >"$FAKE_LOADED" ;;
  bootout) rm -f "$FAKE_LOADED" ;;
esac
"""

# Lints like plutil -lint: fails for a file that is no property list.
FAKE_PLUTIL = """#!/usr/bin/env python3
import os, plistlib, sys
with open(os.environ["FAKE_CALLS"], "a") as calls:
    calls.write("plutil\\t" + "\\t".join(sys.argv[1:]) + "\\n")
if os.environ.get("FAKE_PLUTIL_FAILS"):
    sys.exit(1)
assert sys.argv[1] == "-lint"
with open(sys.argv[2], "rb") as stream:
    plistlib.load(stream, fmt=plistlib.FMT_XML)
"""


def write_executable(path, text):
    with open(path, "w") as stream:
        stream.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class AgentScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvanel-agent-test.")
        self.addCleanup(shutil.rmtree, self.root)
        self.home = os.path.join(self.root, "home")
        self.tools = os.path.join(self.root, "tools")
        os.makedirs(self.home)
        os.makedirs(self.tools)
        write_executable(os.path.join(self.tools, "launchctl"), FAKE_LAUNCHCTL)
        write_executable(os.path.join(self.tools, "plutil"), FAKE_PLUTIL)
        self.calls = os.path.join(self.root, "calls")
        self.plist = os.path.join(self.home, "Library", "LaunchAgents", LABEL + ".plist")
        self.log = os.path.join(self.home, "Library", "Logs", "Corvanel", "corvanel.log")
        self.domain = "gui/%d" % os.getuid()
        self.environment = {
            "HOME": self.home,
            "PATH": self.tools + ":/usr/bin:/bin",
            "FAKE_CALLS": self.calls,
            "FAKE_LOADED": os.path.join(self.root, "loaded"),
        }

    def run_agent(self, *arguments, script=SCRIPT, **environment):
        result = subprocess.run(["/bin/sh", script, *arguments], capture_output=True, text=True,
                                env={**self.environment, **environment})
        return result

    def take_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as stream:
            calls = [line.rstrip("\n").split("\t") for line in stream]
        os.remove(self.calls)
        return calls

    def read_plist(self):
        with open(self.plist, "rb") as stream:
            return plistlib.load(stream, fmt=plistlib.FMT_XML)

    def corvanel_on_path(self):
        corvanel = os.path.join(self.tools, "corvanel")
        write_executable(corvanel, "#!/bin/sh\n")
        return corvanel

    def test_install_writes_a_checked_agent_and_loads_it_then_uninstall_removes_it(self):
        corvanel = self.corvanel_on_path()
        host = """psx & <sim> "a'b\""""
        result = self.run_agent("install", "-ip", host, "--port", "10748")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read_plist(), {
            "Label": LABEL,
            "ProgramArguments": [corvanel, "--log", "-ip", host, "--port", "10748"],
            "RunAtLoad": True,
            "KeepAlive": True,
            "StandardOutPath": self.log,
            "StandardErrorPath": self.log,
        })
        self.assertTrue(os.path.isdir(os.path.dirname(self.log)))
        self.assertEqual(self.take_calls(), [
            ["plutil", "-lint", self.plist + ".new"],
            ["launchctl", "print", self.domain + "/" + LABEL],
            ["launchctl", "bootstrap", self.domain, self.plist],
        ])
        self.assertIn(self.log, result.stdout)

        # Installing again replaces the loaded agent.
        result = self.run_agent("install")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read_plist()["ProgramArguments"], [corvanel, "--log"])
        self.assertEqual(self.take_calls(), [
            ["plutil", "-lint", self.plist + ".new"],
            ["launchctl", "print", self.domain + "/" + LABEL],
            ["launchctl", "bootout", self.domain + "/" + LABEL],
            ["launchctl", "bootstrap", self.domain, self.plist],
        ])

        result = self.run_agent("uninstall")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(self.plist))
        self.assertEqual(self.take_calls(), [
            ["launchctl", "print", self.domain + "/" + LABEL],
            ["launchctl", "bootout", self.domain + "/" + LABEL],
        ])
        # Uninstalling what is not loaded only removes the file.
        self.assertEqual(self.run_agent("uninstall").returncode, 0)
        self.assertEqual(self.take_calls(), [["launchctl", "print", self.domain + "/" + LABEL]])

    def test_the_corvanel_next_to_the_script_comes_before_the_one_on_path(self):
        self.corvanel_on_path()
        unpacked = os.path.join(self.root, "corvanel-1.0")
        os.makedirs(unpacked)
        shutil.copy(SCRIPT, unpacked)
        write_executable(os.path.join(unpacked, "corvanel"), "#!/bin/sh\n")
        result = self.run_agent("install", script=os.path.join(unpacked, "corvanel-agent"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read_plist()["ProgramArguments"],
                         [os.path.join(os.path.realpath(unpacked), "corvanel"), "--log"])

    def test_refusals_write_and_load_nothing(self):
        cases = [
            (["install", "-port", "0"], True),
            (["install", "-port", "65536"], True),
            (["install", "--port", "10.5"], True),
            (["install", "-ip", ""], True),
            (["install", "-ip", "a\nb"], True),
            (["install", "-ip"], True),
            (["install", "--verbose"], True),
            (["install"], False),  # no corvanel anywhere
            (["remove"], True),
            ([], True),
        ]
        for arguments, corvanel_present in cases:
            with self.subTest(arguments=arguments, corvanel=corvanel_present):
                corvanel = os.path.join(self.tools, "corvanel")
                if corvanel_present:
                    self.corvanel_on_path()
                elif os.path.exists(corvanel):
                    os.remove(corvanel)
                result = self.run_agent(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotEqual(result.stderr, "")
                self.assertFalse(os.path.exists(self.plist))
                self.assertEqual(self.take_calls(), [])

    def test_a_property_list_that_fails_the_lint_is_neither_kept_nor_loaded(self):
        self.corvanel_on_path()
        result = self.run_agent("install", FAKE_PLUTIL_FAILS="1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("plutil -lint", result.stderr)
        self.assertEqual(os.listdir(os.path.dirname(self.plist)), [])
        self.assertEqual([call[0] for call in self.take_calls()], ["plutil"])


if __name__ == "__main__":
    unittest.main()
