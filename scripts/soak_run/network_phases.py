"""Network faults in a pair of network namespaces (root and ip netns; skipped, and said so, where
they cannot be made): PSX's computer drops off the network and comes back, again and again,
beside the rest of the soak; and look-ups of a host name abandoned in a row against a DNS server
that never answers."""

import os
import signal
import subprocess
import sys
import tempfile
import time

from .processes import BridgeProcess, StandinLog, fd_count, wait_exit

NETNS_PREFIX = "cvns-"
NETNS_BRIDGE_ADDRESS = "10.213.0.1"
NETNS_PSX_ADDRESS = "10.213.0.2"
NETNS_PSX_PORT = 10747
NETNS_NAME = "psx.corvanel.test"
DETECTION_BOUND_S = 15.0
LOST_UNANSWERED = b"lost (PSX stopped answering)"
CHURN_LOOKUPS = 100
CHURN_RSS_MARGIN_KIB = 1024


def ip_command():
    for path in ("/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"):
        if os.access(path, os.X_OK):
            return path
    return None


class NamespacePair:
    """Namespaces "bridge" and "psx" of this soak, joined by a veth pair whose addresses exist only
    inside them; close() removes both and their /etc/netns folders."""

    def __init__(self):
        self.ip = ip_command()
        self.bridge = f"{NETNS_PREFIX}{os.getpid()}-b"
        self.psx = f"{NETNS_PREFIX}{os.getpid()}-p"
        self._remove_stale()
        try:
            self._ip("netns", "add", self.bridge)
            self._ip("netns", "add", self.psx)
            self._ip("-n", self.bridge, "link", "add", "cvb0", "type", "veth", "peer", "name", "cvp0",
                     "netns", self.psx)
            self._ip("-n", self.bridge, "address", "add", NETNS_BRIDGE_ADDRESS + "/29", "dev", "cvb0")
            self._ip("-n", self.psx, "address", "add", NETNS_PSX_ADDRESS + "/29", "dev", "cvp0")
            for name, end in ((self.bridge, "cvb0"), (self.psx, "cvp0")):
                self._ip("-n", name, "link", "set", "lo", "up")
                self._ip("-n", name, "link", "set", end, "up")
        except Exception:
            self.close()
            raise

    def _ip(self, *arguments):
        subprocess.run([self.ip, *arguments], check=True, capture_output=True)

    def _remove_stale(self):
        listed = subprocess.run([self.ip, "netns", "list"], capture_output=True, text=True).stdout
        for line in listed.splitlines():
            name = line.split(" ")[0]
            if not name.startswith(NETNS_PREFIX):
                continue
            pid = name[len(NETNS_PREFIX):].split("-")[0]
            if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
                self._remove(name)

    def _remove(self, name):
        subprocess.run([self.ip, "netns", "delete", name], capture_output=True)
        subprocess.run(["rm", "-rf", f"/etc/netns/{name}"], capture_output=True)
        try:
            os.rmdir("/etc/netns")  # only when no other namespace has files there
        except OSError:
            pass

    def close(self):
        self._remove(self.bridge)
        self._remove(self.psx)

    def exec_in(self, name):
        return (self.ip, "netns", "exec", name)

    def set_psx_link(self, up):
        self._ip("-n", self.psx, "link", "set", "cvp0", "up" if up else "down")

    def write_bridge_etc(self, name, text):
        folder = f"/etc/netns/{self.bridge}"
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "w") as etc_file:
            etc_file.write(text)


def namespaces_unavailable():
    """Why network namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return f"network namespaces need root (uid {os.geteuid()})"
    if ip_command() is None:
        return "no ip command (iproute2)"
    try:
        NamespacePair().close()
    except (OSError, subprocess.CalledProcessError) as failure:
        return f"network namespaces cannot be made: {failure}"
    return None


def poll_until(condition, timeout_s, period_s=0.05):
    """Looks every `period_s` whether condition() holds, for at most `timeout_s`."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(period_s)
    return False


def vanishing_psx(build, pair, seconds, failures, figures):
    """A bridge (event log) against psx-sim in PSX's namespace; PSX's link goes down until the
    bridge reports the loss, then comes back until it posts again, over and over for `seconds`."""
    sim = subprocess.Popen([*pair.exec_in(pair.psx), os.path.join(build, "psx-sim"), "--host",
                            NETNS_PSX_ADDRESS, "--port", str(NETNS_PSX_PORT), "--bare"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sim.stdout.readline()
    workdir = tempfile.mkdtemp(prefix="corvanel-soak-netns-")
    log_path = os.path.join(workdir, "netns.log")
    bridge = BridgeProcess(os.path.join(build, "corvanel-standin"), NETNS_PSX_PORT, log_path,
                           host=NETNS_PSX_ADDRESS, wrapper=pair.exec_in(pair.bridge),
                           extra_arguments=("--log",))
    log = StandinLog(log_path)
    detections = []
    fds_at_posting = []
    started = time.monotonic()
    try:
        while time.monotonic() - started < seconds:
            resumed_from = time.monotonic()
            def posting():
                log.read()
                return any(t > resumed_from for t, _ in log.posts)

            if not poll_until(posting, 15.0):
                failures.add("netns: the bridge did not post with PSX's computer on the network")
                break
            fds_at_posting.append(fd_count(bridge.pid))
            time.sleep(1.0)
            losses = bridge.tail().count(LOST_UNANSWERED)
            pair.set_psx_link(False)
            gone_at = time.monotonic()
            noticed = poll_until(lambda: bridge.tail().count(LOST_UNANSWERED) > losses, 20.0)
            noticed_at = time.monotonic()
            if not noticed:
                failures.add("netns: PSX's computer vanished and the bridge did not notice in 20 s")
            else:
                detections.append(noticed_at - gone_at)
                if noticed_at - gone_at > DETECTION_BOUND_S:
                    failures.add(f"netns: loss noticed after {noticed_at - gone_at:.1f} s")
            time.sleep(1.0)
            log.read()
            late = [t for t, _ in log.posts if t > noticed_at]
            if late:
                failures.add(f"netns: {len(late)} posts after the loss was noticed")
            pair.set_psx_link(True)
    finally:
        pair.set_psx_link(True)
        bridge.process.send_signal(signal.SIGINT)
        if wait_exit(bridge.process, 5) != 0:
            failures.add("netns: the bridge did not stop cleanly")
            bridge.kill()
        bridge.finish()
        sim.send_signal(signal.SIGINT)
        try:
            sim.wait(timeout=5)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()
    if len(set(fds_at_posting)) > 1:
        failures.add(f"netns: descriptor counts while posting differ: {fds_at_posting}")
    figures["netns_cycles"] = len(detections)
    figures["netns_detect_s"] = "/".join(f"{d:.1f}" for d in detections) or "-"


def abandoned_lookups(build, pair, failures, figures):
    """lookup_churn abandons CHURN_LOOKUPS look-ups against a DNS server in PSX's namespace that
    never answers; its descriptors and threads must come back to where they were and its
    resident memory stay within a margin."""
    dns = subprocess.Popen([*pair.exec_in(pair.psx), sys.executable, "-c",
                            "import socket, sys, time\n"
                            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                            f"s.bind(('{NETNS_PSX_ADDRESS}', 53))\n"
                            "print('ready', flush=True)\n"
                            "time.sleep(600)\n"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        dns.stdout.readline()
        pair.write_bridge_etc("resolv.conf", f"nameserver {NETNS_PSX_ADDRESS}\n")
        pair.write_bridge_etc("hosts", "127.0.0.1 localhost\n")
        env = dict(os.environ, RES_OPTIONS="timeout:1 attempts:1")
        churn = subprocess.run([*pair.exec_in(pair.bridge), os.path.join(build, "lookup_churn"),
                                NETNS_NAME, str(CHURN_LOOKUPS)],
                               capture_output=True, text=True, env=env, timeout=120)
    finally:
        dns.kill()
        dns.wait()
    if churn.returncode != 0:
        failures.add(f"netns: lookup_churn failed: {churn.stderr.strip()[:200]}")
        return
    numbers = {line.split()[0]: [int(word) for word in line.split()[1:]]
               for line in churn.stdout.splitlines() if line.strip()}
    fds, threads, rss = numbers["descriptors"], numbers["threads"], numbers["resident_kib"]
    figures["churn"] = (f"{numbers['abandoned'][0]} abandoned, fds {fds[0]}/{fds[1]}, threads "
                        f"{threads[0] - 2}/{threads[1] - 2}, rss +{rss[1] - rss[0]} KiB")
    if fds[0] != fds[1] or threads[0] != threads[1]:
        failures.add(f"netns: abandoned look-ups left descriptors or threads: {churn.stdout!r}")
    if rss[1] - rss[0] > CHURN_RSS_MARGIN_KIB:
        failures.add(f"netns: abandoned look-ups grew resident memory by {rss[1] - rss[0]} KiB")
    if numbers["ended_early"][0] != 0:
        failures.add("netns: look-ups ended before they were abandoned (the DNS server answered?)")


def network_phases(build, seconds, failures, figures):
    """Runs the namespace phases within about `seconds`, or says why they were skipped."""
    reason = namespaces_unavailable()
    if reason:
        print(f"soak: network fault phases SKIPPED: {reason}", file=sys.stderr, flush=True)
        figures["netns"] = "skipped"
        return
    pair = NamespacePair()
    try:
        abandoned_lookups(build, pair, failures, figures)
        vanishing_psx(build, pair, max(1.0, seconds - 45.0), failures, figures)
    finally:
        pair.close()
    figures["netns"] = (f"{figures.get('netns_cycles')} vanishings noticed after "
                        f"{figures.get('netns_detect_s')} s; look-ups {figures.get('churn')}")
