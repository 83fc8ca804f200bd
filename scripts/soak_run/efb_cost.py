"""The EFB cost and cadence run (--efb): the bridge's CPU time and wake-ups in three stages, each
without and with EFB outputs, and the spacing of what the outputs send. The stages: "waiting"
(nothing answers at the PSX port: attempts and pauses), "silent" (PSX connected, a ready state
sent once, then nothing) and "steady" (psx-sim's default flight, background traffic included).
The GDL90 and XGPS datagrams go to loopback UDP sockets that take the kernel's arrival time of
each, so that the reading thread's own delay does not count as jitter."""

import math
import os
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

from .peers import listening_socket, silent_psx
from .processes import PsxSim, read_proc, wait_exit

EFB_COST_SETTLE_S = 2.0
# SO_TIMESTAMPNS and its control message on Linux, where Python's socket module may lack the name.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
EFB_POSITION_INTERVAL_S = 0.2
EFB_SECOND_S = 1.0


def process_cost(pid):
    """CPU seconds and voluntary context switches (each one a sleep that ended: a wake-up) of
    every thread of process `pid` so far."""
    cpu_ns = 0
    wakeups = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            cpu_ns += int(read_proc(f"{pid}/task/{tid}", "schedstat").split()[0])
            for line in read_proc(f"{pid}/task/{tid}", "status").splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    wakeups += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
    return cpu_ns / 1e9, wakeups


class StampedReceiver:
    """A UDP socket on 127.0.0.1 whose datagrams are kept with the kernel's arrival time (seconds
    of the wall clock; only differences are used)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.port = self.sock.getsockname()[1]
        self.datagrams = []  # (arrival, bytes)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stop.is_set():
            try:
                data, ancillary, _, _ = self.sock.recvmsg(2048, 64)
            except (socket.timeout, OSError):
                continue
            arrival = time.time()
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                    seconds, nanoseconds = struct.unpack("qq", value[:16])
                    arrival = seconds + nanoseconds / 1e9
            self.datagrams.append((arrival, data))

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()





def spacing_text(times, nominal_s):
    """The spacing of `times` (seconds) as "n=…, mean …, sd …, min/max … ms, |error| p50/p99/max
    … ms", the error being each gap's distance from `nominal_s`."""
    gaps = [after - before for before, after in zip(times, times[1:])]
    if not gaps:
        return "n=0"
    mean = sum(gaps) / len(gaps)
    sd = math.sqrt(sum((gap - mean) ** 2 for gap in gaps) / len(gaps))
    errors = sorted(abs(gap - nominal_s) for gap in gaps)

    def at(share):
        return errors[min(len(errors) - 1, int(share * len(errors)))] * 1000

    return (f"n={len(gaps)} mean {mean * 1000:.2f} sd {sd * 1000:.2f} min/max {min(gaps) * 1000:.1f}/"
            f"{max(gaps) * 1000:.1f} ms |error| p50/p99/max {at(0.5):.2f}/{at(0.99):.2f}/{errors[-1] * 1000:.2f} ms")


def efb_cost_stage(build, stage, with_efb, seconds):
    """One bridge in `stage`, with or without EFB outputs, measured for `seconds` after it has
    settled; returns (cpu share in %, wake-ups per second, the GDL90 and XGPS datagrams)."""
    sim = server = None
    if stage == "steady":
        sim = PsxSim(os.path.join(build, "psx-sim"), [])
        port = sim.port
    elif stage == "silent":
        server, port = silent_psx()
    else:
        server = listening_socket()
        port = server.getsockname()[1]
        server.close()  # nothing listens there any more: every attempt is refused
        server = None
    gdl90, xgps = StampedReceiver(), StampedReceiver()
    env = {key: value for key, value in os.environ.items() if key not in ("CF_STANDIN_FAIL", "LINES")}
    # A temporary folder of its own, where a bridge that keeps one lock per user keeps it.
    workdir = tempfile.TemporaryDirectory(prefix="corvanel-soak-efb-cost-")
    env.update(CF_STANDIN_LOG=os.devnull, TMPDIR=workdir.name)
    arguments = [os.path.join(build, "corvanel-standin"), "-port", str(port), "--log"]
    if with_efb:
        arguments += ["--efb", f"127.0.0.1:{gdl90.port}", "--xgps", f"127.0.0.1:{xgps.port}"]
    bridge = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env, start_new_session=True, close_fds=True)
    try:
        time.sleep(EFB_COST_SETTLE_S)
        cpu_start, wakeups_start = process_cost(bridge.pid)
        started = time.monotonic()
        window_start = time.time()
        time.sleep(seconds)
        cpu_end, wakeups_end = process_cost(bridge.pid)
        elapsed = time.monotonic() - started
        window_end = time.time()
    finally:
        bridge.send_signal(signal.SIGINT)
        if wait_exit(bridge, 5) is None:
            bridge.kill()
            bridge.wait()
        gdl90.close()
        xgps.close()
        workdir.cleanup()
        if sim:
            sim.stop()
        if server:
            server.close()

    def in_window(receiver):
        return [(t, d) for t, d in receiver.datagrams if window_start <= t <= window_end]

    return (100.0 * (cpu_end - cpu_start) / elapsed, (wakeups_end - wakeups_start) / elapsed,
            in_window(gdl90), in_window(xgps))


def gdl90_id(datagram):
    """The message ID of a framed GDL90 datagram (its first byte after the flag, unescaped)."""
    if len(datagram) < 3:
        return None
    return datagram[2] ^ 0x20 if datagram[1] == 0x7D else datagram[1]


def efb_cost_run(build, seconds):
    """Prints the figures of every stage; returns 0."""
    for stage in ("waiting", "silent", "steady"):
        plain_cpu, plain_wakeups, _, _ = efb_cost_stage(build, stage, False, seconds)
        cpu, wakeups, gdl90, xgps = efb_cost_stage(build, stage, True, seconds)
        print(f"soak --efb: {stage:8} without EFB: cpu {plain_cpu:.3f} % wake-ups {plain_wakeups:.1f}/s; "
              f"with --efb and --xgps: cpu {cpu:.3f} % wake-ups {wakeups:.1f}/s", flush=True)
        ownship = [t for t, d in gdl90 if gdl90_id(d) == 0x0A]
        extrapolated = sum(1 for t, d in gdl90 if gdl90_id(d) == 0x0A and len(d) > 13 and d[13] & 0x04)
        heartbeats = [t for t, d in gdl90 if gdl90_id(d) == 0x00]
        xatt = [t for t, d in xgps if d.startswith(b"XATT")]
        positions = [t for t, d in xgps if d.startswith(b"XGPS")]
        print(f"  ownship (5 Hz wanted): {spacing_text(ownship, EFB_POSITION_INTERVAL_S)}; "
              f"{extrapolated} marked extrapolated", flush=True)
        print(f"  XATT (5 Hz wanted): {spacing_text(xatt, EFB_POSITION_INTERVAL_S)}", flush=True)
        print(f"  heartbeat (1 Hz): {spacing_text(heartbeats, EFB_SECOND_S)}", flush=True)
        print(f"  XGPS (1 Hz): {spacing_text(positions, EFB_SECOND_S)}", flush=True)
    return 0
