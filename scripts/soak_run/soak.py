"""The soak: one long-lived bridge connects to a controller on a loopback port. Phase after phase
the controller either relays to psx-sim, started with each of its fault options in turn and with
all of them together, or plays a hostile peer. Every second it samples the bridge's open
descriptors, its resident memory, the live CoreFoundation objects in the stand-in's log and the
posts of that second; at the end every post's spacing and payload is checked."""

import json
import os
import signal
import socket
import tempfile
import threading
import time

from .peers import HOSTILE_PEERS, RESUME_BOUND_S, accept_each, flight_lines, listening_socket, pace, peer_flood
from .processes import (BACKGROUND_NICENESS, RSS_MARGIN_KIB, BridgeProcess, PsxSim, StandinLog, fd_count,
                        rss_kib, wait_exit)

POST_SPACING_S = 0.5
# The log's "t" is read by the stand-in when the payload string is created, a few microseconds
# after the program read the same clock for its 0.5 s gate; the margin covers that delay.
POST_SPACING_TOLERANCE_S = 0.001
MIN_PHASE_S = 6.0
MAX_PHASE_S = 12.0

# The members of the payload in document order, the kind of each leaf ('s' text, 'i' integer,
# 'f' floating) and the fixed values.
PAYLOAD_LEAVES = [
    ("platform.zedodor.version", "s", "1.1.34.2212"), ("platform.os.family", "s", "osx"),
    ("platform.simulator.family", "s", "XP12"), ("aircraft.squawk", "i", None),
    ("aircraft.vertical_speed", "f", None), ("aircraft.gforce", "f", "1.0"),
    ("aircraft.altitude.true", "f", None), ("aircraft.altitude.indicated", "f", None),
    ("aircraft.altitude.pressure", "f", None), ("aircraft.altitude.agl", "f", None),
    ("aircraft.position.latitude", "f", None), ("aircraft.position.longitude", "f", None),
    ("aircraft.speed.gs", "f", None), ("aircraft.speed.ias", "f", None),
    ("aircraft.speed.tas", "f", None), ("aircraft.status.bank", "f", None),
    ("aircraft.status.turnrate", "f", None), ("aircraft.status.magnetic_heading", "f", None),
    ("aircraft.status.pitch", "f", None), ("aircraft.status.true_heading", "f", None),
    ("aircraft.status.true_track", "f", None), ("system.paused", "i", "0"),
    ("system.slew", "i", "0"), ("system.time", "i", None), ("system.tz_offset", "i", "0"),
]


class JsonObject(list):
    """A JSON object as the list of its (name, value) members, in the order written."""


def payload_problem(text):
    """None when `text` is strict JSON with the payload's members, kinds and fixed values;
    otherwise what is wrong. Numbers are kept as written, tagged 'i' or 'f'."""
    def reject(word):
        raise ValueError(f"non-finite {word}")

    try:
        document = json.loads(text, object_pairs_hook=JsonObject, parse_constant=reject,
                              parse_float=lambda raw: ("f", raw), parse_int=lambda raw: ("i", raw))
    except ValueError as error:
        return f"not valid JSON ({error}): {text[:200]}"
    leaves = []

    def walk(value, path):
        if isinstance(value, JsonObject) and value:
            for name, member in value:
                walk(member, f"{path}.{name}" if path else name)
        elif isinstance(value, tuple):
            leaves.append((path, value[0], value[1]))
        else:
            leaves.append((path, "s" if isinstance(value, str) else "?", value))

    walk(document, "")
    if [leaf[0] for leaf in leaves] != [leaf[0] for leaf in PAYLOAD_LEAVES]:
        return f"members differ: {text[:300]}"
    for (path, kind, raw), (_, want_kind, fixed) in zip(leaves, PAYLOAD_LEAVES):
        if kind != want_kind or (fixed is not None and raw != fixed):
            return f"member {path} is {raw!r}: {text[:300]}"
    return None


SIM_FAULTS = [
    [],
    ["--drop-after", "4"],
    ["--silence", "1.5", "--silence-every", "4"],
    ["--split-lines"],
    ["--crlf"],
    ["--noise"],
    ["--drop-after", "4", "--silence", "1", "--silence-every", "3", "--split-lines", "--crlf", "--noise"],
]


class Controller:
    """Listens on the bridge's port and serves every connection as the current phase says."""

    def __init__(self, build, failures):
        self.build = build
        self.failures = failures
        self.server = listening_socket()
        self.port = self.server.getsockname()[1]
        self.connections = []  # (phase name, Connection)
        # (name, serve(connection, stop)); the first phase replaces this one.
        self.phase = ("start", lambda connection, stop: pace(connection, stop, 0.1, flight_lines))
        self.phase_stop = threading.Event()
        self.lock = threading.Lock()
        self.bridge_pid = None
        self.fd_counts_at_registration = []
        threading.Thread(target=accept_each, args=(self.server, self._accept), daemon=True).start()

    def _accept(self, connection):
        with self.lock:
            name, serve = self.phase
            stop = self.phase_stop
            self.connections.append((name, connection))
        threading.Thread(target=connection.read_from_bridge, args=(self._registered,),
                         daemon=True).start()
        threading.Thread(target=self._serve, args=(serve, connection, stop), daemon=True).start()

    def _registered(self, connection):
        # The bridge holds the new connection now, waiting in its receive.
        try:
            self.fd_counts_at_registration.append(fd_count(self.bridge_pid))
        except OSError:
            pass

    def _serve(self, serve, connection, stop):
        try:
            serve(connection, stop)
        finally:
            connection.end()

    def run_phase(self, name, serve, seconds):
        with self.lock:
            self.phase_stop = threading.Event()
            self.phase = (name, serve)
            stop = self.phase_stop
        time.sleep(seconds)
        stop.set()
        with self.lock:
            for _, connection in self.connections:
                if connection.ended_at is None and not connection.peer_closed.is_set():
                    connection.end()

    def sim_phase(self, options, seconds):
        sim = PsxSim(os.path.join(self.build, "psx-sim"), options)

        def relay(connection, stop):
            upstream = socket.create_connection(("127.0.0.1", sim.port))
            with connection.lock:
                connection.forward = upstream
                if connection.received:
                    upstream.sendall(connection.received)
            connection.ready_from = connection.accepted_at
            try:
                while not stop.is_set():
                    chunk = upstream.recv(65536)
                    if not chunk:
                        break
                    connection.sock.sendall(chunk)
            except OSError:
                pass
            finally:
                upstream.close()

        try:
            self.run_phase("psx-sim " + (" ".join(options) or "plain"), relay, seconds)
        finally:
            sim.stop()


def check_resumption(controller, log, failures):
    """Posts follow every connection that sends a ready state within RESUME_BOUND_S."""
    post_times = [t for t, _ in log.posts]
    checked = 0
    for name, connection in controller.connections:
        start = connection.ready_from
        if start is None:
            continue
        end = connection.ended_at or time.monotonic()
        if end - start < RESUME_BOUND_S:
            continue
        checked += 1
        if not any(start <= t <= start + RESUME_BOUND_S for t in post_times):
            failures.add(f"no post within {RESUME_BOUND_S} s of a ready state in phase {name}")
    return checked


def check_posts(log, failures):
    """Spacing and payload of every post; returns the smallest gap."""
    smallest = None
    for (before, _), (after, _) in zip(log.posts, log.posts[1:]):
        gap = after - before
        smallest = gap if smallest is None else min(smallest, gap)
        if gap < POST_SPACING_S - POST_SPACING_TOLERANCE_S:
            failures.add(f"posts only {gap * 1000:.3f} ms apart at t={after}")
    for _, text in log.posts:
        problem = payload_problem(text)
        if problem:
            failures.add(f"payload {problem}")
    return smallest


def soak(build, seconds, failures, figures, flooding):
    controller = Controller(build, failures)
    workdir = tempfile.mkdtemp(prefix="corvanel-soak-")
    log_path = os.path.join(workdir, "soak.log")
    phases = [("sim", options) for options in SIM_FAULTS] + [("peer", peer) for peer in HOSTILE_PEERS]
    bridge = BridgeProcess(os.path.join(build, "corvanel-standin"), controller.port, log_path,
                           niceness=BACKGROUND_NICENESS)
    controller.bridge_pid = bridge.pid
    log = StandinLog(log_path)
    samples = []
    sampling = threading.Event()

    def sample():
        rss_start = None
        while not sampling.is_set():
            log.read()
            try:
                rss = rss_kib(bridge.pid)
                fds = fd_count(bridge.pid)
            except OSError:
                break
            now = time.monotonic()
            posts = sum(1 for t, _ in log.posts if now - 1.0 < t <= now)
            samples.append((now, rss, fds, log.live(), posts))
            if rss_start is None and log.posts:
                rss_start = rss
                figures["rss_start_kib"] = rss
            sampling.wait(1.0)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    started = time.monotonic()
    # Every phase at least once in a short run; a long run goes round again and again.
    phase_s = max(MIN_PHASE_S, min(MAX_PHASE_S, (seconds - 2.0) / len(phases)))
    index = 0
    while time.monotonic() - started < seconds - 1.0:
        kind, what = phases[index % len(phases)]
        index += 1
        length = min(phase_s, max(1.0, seconds - (time.monotonic() - started)))
        if kind == "sim":
            controller.sim_phase(what, length)
        else:
            name, serve = what
            # The stop trials wait while this bridge is flooded, so that the two floods do not
            # starve each other's bridge of the CPU and blur the measured stop times.
            if serve is peer_flood:
                flooding.set()
            try:
                controller.run_phase(name, serve, length)
            finally:
                flooding.clear()
    figures["phases"] = index
    bridge.process.send_signal(signal.SIGINT)
    status = wait_exit(bridge.process, 5)
    if status is None:
        failures.add("soak bridge still running 5 s after SIGINT")
        bridge.kill()
    sampling.set()
    sampler.join()
    bridge.finish()
    log.read()
    if status != 0:
        failures.add(f"soak bridge ended with status {status}: {bridge.error.decode(errors='replace')[:300]}")

    figures["connections"] = len(controller.connections)
    figures["posts"] = len(log.posts)
    smallest = check_posts(log, failures)
    figures["min_gap_ms"] = smallest * 1000 if smallest is not None else None
    figures["resumptions"] = check_resumption(controller, log, failures)
    rss_start = figures.get("rss_start_kib")
    rss_peak = max((rss for _, rss, _, _, _ in samples), default=0)
    figures["rss_peak_kib"] = rss_peak
    if rss_start is None:
        failures.add("the soak bridge never posted")
    elif rss_peak > rss_start + RSS_MARGIN_KIB:
        failures.add(f"resident memory {rss_peak} KiB above the bound {rss_start + RSS_MARGIN_KIB} KiB")
    counts = sorted(set(controller.fd_counts_at_registration))
    figures["fds"] = "/".join(map(str, counts))
    if len(counts) != 1:
        failures.add(f"descriptor counts after reconnections differ: {controller.fd_counts_at_registration}")
    figures["cf_live_max"] = max((live for _, _, _, live, _ in samples), default=0)
    figures["posts_per_s_max"] = max((posts for _, _, _, _, posts in samples), default=0)
    figures["cf_live_end"] = len(log.exit_record["live"]) if log.exit_record else None
    if figures["cf_live_end"] != 0:
        failures.add(f"live CoreFoundation objects at exit: {log.exit_record}")
    if log.errors:
        failures.add(f"CoreFoundation errors: {log.errors[:3]}")
