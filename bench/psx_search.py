#!/usr/bin/env python3
"""What a search for PSX (-ip auto) costs (Linux, root, ip netns, nft).

  bench/psx_search.py --build BUILD [--minute-seconds 60]

BUILD holds corvanel-standin and psx-sim. Every case runs the bridge with -ip auto --log in a
network namespace of its own, joined by a veth pair to a "home network" namespace that holds
every address of the network (a local route, so that it answers ARP and TCP for each of them),
with addresses only these two namespaces know. The namespaces are removed at the end.
  drops    a /24 where a firewall rule (nft) drops every connection: the search's time, from the
           "Looking for PSX" line to the "No PSX" line;
  refuses  a /24 where every address refuses at once: the same;
  /16      a /16 that refuses, and one that drops: the addresses asked (the first 1,024, the
           bridge's own /24 first: the connections counted per /24 by nft) and the time;
  away     psx-sim found on the /24, then gone (its port dropped, as when its computer is off):
           the connections the bridge opens per minute, counted by nft over MINUTE_SECONDS.
Prints one line per case.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PORT = 10747
BRIDGE_NS = f"corvanel-bench-bridge-{os.getpid()}"
HOME_NS = f"corvanel-bench-home-{os.getpid()}"


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True)


def ip(*arguments):
    run("ip", *arguments)


def nft(rules):
    subprocess.run(["ip", "netns", "exec", HOME_NS, "nft", "-f", "-"], input=rules, text=True, check=True)


def make_namespaces(bridge_address, network):
    for name in (BRIDGE_NS, HOME_NS):
        ip("netns", "add", name)
    ip("-n", BRIDGE_NS, "link", "add", "vb", "type", "veth", "peer", "name", "vh", "netns", HOME_NS)
    ip("-n", BRIDGE_NS, "address", "add", bridge_address, "dev", "vb")
    for name, end in ((BRIDGE_NS, "vb"), (HOME_NS, "vh")):
        ip("-n", name, "link", "set", "lo", "up")
        ip("-n", name, "link", "set", end, "up")
    # Every address of the network is the home side's own (it answers ARP and TCP for each), but
    # the bridge's, which is reached over the link.
    # ARP is answered only on an interface with an IPv4 address of its own; the bridge's address
    # is looked up before the local table, so that it is not taken for the home side's own.
    ip("-n", HOME_NS, "address", "add", "169.254.77.1/32", "dev", "vh")
    ip("-n", HOME_NS, "route", "add", "local", network, "dev", "lo")
    bridge_host = bridge_address.split("/")[0]
    ip("-n", HOME_NS, "route", "add", bridge_host + "/32", "dev", "vh")
    ip("-n", HOME_NS, "rule", "add", "to", bridge_host, "lookup", "main", "priority", "10")
    ip("-n", HOME_NS, "rule", "add", "lookup", "local", "priority", "100")
    ip("-n", HOME_NS, "rule", "del", "priority", "0")
    # Each connection once, by its address and source port (a retransmitted SYN is no new one).
    nft("table inet bench {\n"
        "  set seen { type ipv4_addr . inet_service; flags dynamic; size 65535; }\n"
        "  chain input { type filter hook input priority 0;\n"
        "    tcp dport %d tcp flags syn add @seen { ip daddr . tcp sport }\n"
        "  }\n"
        "}\n" % PORT)


def remove_namespaces():
    for name in (BRIDGE_NS, HOME_NS):
        pids = run("ip", "netns", "pids", name, check=False).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), 9)
            except ProcessLookupError:
                pass
        run("ip", "netns", "del", name, check=False)


class Bridge:
    """corvanel-standin -ip auto --log in the bridge's namespace; its lines with their arrival."""

    def __init__(self, build, home):
        environment = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"))
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", BRIDGE_NS, os.path.join(build, "corvanel-standin"), "-ip", "auto", "--log"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=environment)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def wait_for(self, part, timeout, after=0.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for seen_at, line in list(self.lines):
                if seen_at >= after and part in line:
                    return seen_at, line
            time.sleep(0.01)
        raise RuntimeError(f"no line with {part!r} in {timeout} s: {self.lines}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)


def seen_connections():
    """Every connection to PORT the home side has seen, as (address, source port)."""
    listing = run("ip", "netns", "exec", HOME_NS, "nft", "list", "set", "inet", "bench", "seen").stdout
    return set(re.findall(r"(\d+\.\d+\.\d+\.\d+) \. (\d+)", listing))


def search_time(build, home):
    bridge = Bridge(build, home)
    try:
        started, _ = bridge.wait_for("Looking for PSX", 10)
        ended, line = bridge.wait_for("No PSX on", 60)
        return ended - started, line
    finally:
        bridge.stop()


def case_network(build, name, bridge_address, network, drop):
    make_namespaces(bridge_address, network)
    try:
        if drop:
            nft("add rule inet bench input tcp dport %d drop\n" % PORT)
        with tempfile.TemporaryDirectory() as home:
            seconds, line = search_time(build, home)
        print(f"{name}: search {seconds:.3f} s, {len(seen_connections())} connections; {line.split('Z ', 1)[1]}")
    finally:
        remove_namespaces()


def case_sixteen(build, drop):
    make_namespaces("10.217.10.1/16", "10.217.0.0/16")
    try:
        if drop:
            nft("add rule inet bench input tcp dport %d drop\n" % PORT)
        with tempfile.TemporaryDirectory() as home:
            seconds, line = search_time(build, home)
        per_block = {}
        for address, _ in seen_connections():
            block = int(address.split(".")[2])
            per_block[block] = per_block.get(block, 0) + 1
        order = ", ".join(f"10.217.{block}.0/24: {count}" for block, count in sorted(per_block.items()))
        print(f"/16 {'drops' if drop else 'refuses'}: search {seconds:.3f} s, "
              f"{sum(per_block.values())} connections ({order}); {line.split('Z ', 1)[1]}")
    finally:
        remove_namespaces()


def case_away(build, minute_seconds):
    make_namespaces("10.218.1.1/24", "10.218.1.0/24")
    try:
        sim = subprocess.Popen(["ip", "netns", "exec", HOME_NS, os.path.join(build, "psx-sim"), "--host",
                                "10.218.1.40", "--port", str(PORT), "--no-background"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        with tempfile.TemporaryDirectory() as home:
            bridge = Bridge(build, home)
            try:
                bridge.wait_for("Posting notifications", 15)
                # PSX's computer goes away: everything to the port is dropped from now on.
                nft("add rule inet bench input tcp dport %d drop\n" % PORT)
                sim.kill()
                sim.wait()
                before = seen_connections()
                time.sleep(minute_seconds)
                opened = len(seen_connections() - before)
                searches = sum(1 for _, line in bridge.lines if "No PSX on" in line)
            finally:
                bridge.stop()
        per_minute = opened * 60.0 / minute_seconds
        print(f"away: {per_minute:.0f} connections a minute while PSX is away "
              f"({opened} in {minute_seconds:.0f} s, {searches} searches that found nothing)")
    finally:
        remove_namespaces()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--minute-seconds", type=float, default=60.0)
    options = parser.parse_args()
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("nft") is None:
        sys.exit("bench/psx_search.py needs root, ip and nft")
    remove_namespaces()
    try:
        case_network(options.build, "/24 drops", "10.215.1.1/24", "10.215.1.0/24", drop=True)
        case_network(options.build, "/24 refuses", "10.216.1.1/24", "10.216.1.0/24", drop=False)
        case_sixteen(options.build, drop=False)
        case_sixteen(options.build, drop=True)
        case_away(options.build, options.minute_seconds)
    finally:
        remove_namespaces()


if __name__ == "__main__":
    main()
