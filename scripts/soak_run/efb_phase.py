"""The EFB phase: a bridge of its own with every EFB output on, fed by psx-sim, while announcements
(good ones, garbage, oversized ones and floods from many loopback addresses) arrive on the
discovery port. Everything goes to and from 127.0.0.0/8."""

import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time

from .processes import BACKGROUND_NICENESS, RSS_MARGIN_KIB, PsxSim, fd_count, rss_kib, set_process_niceness, wait_exit

EFB_DISCOVERY_PORT = 63093
EFB_MIN_PHASE_S = 15.0
EFB_MAX_PHASE_S = 60.0
EFB_HEARTBEAT_SHARE = 0.7  # of the phase's seconds, at least, on each GDL90 target
EFB_TARGET_LIMIT = 8


def efb_receivers(count):
    receivers = []
    for _ in range(count):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(0.05)
        receivers.append(receiver)
    return receivers


def efb_announce(source, port, payload):
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sender.bind((source, 0))
        sender.sendto(payload, ("127.0.0.1", EFB_DISCOVERY_PORT))
    finally:
        sender.close()


def efb_phase(build, seconds, failures, figures):
    seconds = max(EFB_MIN_PHASE_S, min(EFB_MAX_PHASE_S, seconds * 0.25))
    static, found, xgps = efb_receivers(3)
    counts = {"heartbeats": [0, 0], "ownship": 0, "xgps": 0, "xatt": 0, "bad_frames": 0}
    stop = threading.Event()

    def receive():
        while not stop.is_set():
            for index, receiver in enumerate((static, found, xgps)):
                try:
                    datagram = receiver.recv(2048)
                except (socket.timeout, OSError):
                    continue
                if index == 2:
                    counts["xgps" if datagram.startswith(b"XGPSCorvanel,") else "xatt"] += 1
                elif not (datagram[:1] == b"\x7e" and datagram[-1:] == b"\x7e"):
                    counts["bad_frames"] += 1
                elif datagram[1] == 0x00:
                    counts["heartbeats"][index] += 1
                elif datagram[1] == 0x0A and index == 0:
                    counts["ownship"] += 1

    sim = PsxSim(os.path.join(build, "psx-sim"), [])
    workdir = tempfile.mkdtemp(prefix="corvanel-soak-efb-")
    output_path = os.path.join(workdir, "efb.out")
    env = {key: value for key, value in os.environ.items() if key not in ("CF_STANDIN_FAIL", "LINES")}
    env.update(CF_STANDIN_LOG=os.path.join(workdir, "efb.log"), TMPDIR=workdir)
    with open(output_path, "wb") as output:
        bridge = subprocess.Popen(
            [os.path.join(build, "corvanel-standin"), "-port", str(sim.port), "--log",
             "--efb", f"127.0.0.1:{static.getsockname()[1]}", "--efb", "auto",
             "--xgps", f"127.0.0.1:{xgps.getsockname()[1]}"],
            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.PIPE, env=env,
            start_new_session=True, close_fds=True)
    set_process_niceness(bridge.pid, BACKGROUND_NICENESS)
    receiver = threading.Thread(target=receive, daemon=True)
    receiver.start()
    rss, fds = [], []
    announcement = json.dumps({"App": "ForeFlight", "GDL90": {"port": found.getsockname()[1]}}).encode()
    started = time.monotonic()
    second = 0
    while time.monotonic() - started < seconds and bridge.poll() is None:
        efb_announce("127.0.0.1", found.getsockname()[1], announcement)
        if second % 3 == 1:
            for index in range(60):  # a flood from 20 addresses: good, garbage and oversized
                source = f"127.0.1.{1 + index % 20}"
                efb_announce(source, 0, [b'{"App":"ForeFlight","GDL90":{"port":9}}', b"\x00garbage{",
                                         b"[" * 4000][index % 3])
        try:
            rss.append(rss_kib(bridge.pid))
            fds.append(fd_count(bridge.pid))
        except OSError:
            break
        second += 1
        time.sleep(max(0.0, started + second - time.monotonic()))
    elapsed = time.monotonic() - started
    bridge.send_signal(signal.SIGINT)
    status = wait_exit(bridge, 5)
    if status is None:
        failures.add("EFB bridge still running 5 s after SIGINT")
        bridge.kill()
        bridge.wait()
    stop.set()
    receiver.join()
    sim.stop()
    for receiver_socket in (static, found, xgps):
        receiver_socket.close()
    with open(output_path, "rb") as output:
        log = output.read().decode(errors="replace")
    if status != 0:
        failures.add(f"EFB bridge ended with status {status}: {bridge.stderr.read().decode(errors='replace')[:300]}")

    found_lines = log.count("EFB found:")
    figures["efb"] = (f"heartbeats={counts['heartbeats'][0]}/{counts['heartbeats'][1]} in {elapsed:.0f} s "
                      f"ownship={counts['ownship']} xgps/xatt={counts['xgps']}/{counts['xatt']} "
                      f"found={found_lines} rss={min(rss[2:], default=0)}..{max(rss[2:], default=0)} KiB "
                      f"fds={min(fds[2:], default=0)}..{max(fds[2:], default=0)} (from the third second on)")
    for index, name in enumerate(("--efb target", "discovered app")):
        if counts["heartbeats"][index] < EFB_HEARTBEAT_SHARE * (elapsed - 3.0):
            failures.add(f"EFB: {counts['heartbeats'][index]} heartbeats to the {name} in {elapsed:.0f} s")
    if counts["bad_frames"]:
        failures.add(f"EFB: {counts['bad_frames']} datagrams without GDL90 flags")
    if counts["ownship"] < elapsed or counts["xgps"] < 0.5 * elapsed or counts["xatt"] < elapsed:
        failures.add(f"EFB: too few positions: {figures['efb']}")
    if found_lines > 1 + EFB_TARGET_LIMIT:
        failures.add(f"EFB: {found_lines} apps found, more than the limit allows")
    if rss and max(rss) > rss[min(2, len(rss) - 1)] + RSS_MARGIN_KIB:
        failures.add(f"EFB: resident memory grew from {rss[min(2, len(rss) - 1)]} to {max(rss)} KiB")
    if len(set(fds[2:])) > 1:
        failures.add(f"EFB: descriptor count changed: {sorted(set(fds))}")
