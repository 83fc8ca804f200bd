"""Stop trials: one short-lived bridge each, interrupted at a random moment of one stage of its
life, and timed from the signal to its end. They run in a Python process of their own beside the
soak (TrialsProcess)."""

import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from .peers import EXIT_LINE, REGISTRATION, accept_each, flight_lines, listening_socket, pace, peer_flood
from .processes import (TRIAL_NICENESS, BridgeProcess, Failures, StandinLog, session_members,
                        set_thread_niceness, wait_exit, wait_until)

# A stop is timed from the signal to the stand-in's exit record, which the bridge writes as its
# process ends, after "Stopped.", "exit" and the clean-up: the program's own stop path. When the
# harness itself sees the process end is also bounded, more loosely, since on a shared machine
# that adds the scheduler's delay in waking the harness.
STOP_BOUND_S = 0.1
REAP_BOUND_S = 1.0

FAKE_CLEAR = """#!/bin/sh
# Stands in for clear: counts its calls and, from call number {slow} on, sleeps in place.
n=$(cat "{counter}" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "{counter}"
if [ "$n" -ge {slow} ]; then
  echo started > "{marker}"
  exec sleep 30
fi
"""


class Trial:
    """The world of one stop trial: a port and, for the stages that need one, a peer on it."""

    def __init__(self, stage, workdir, rng):
        self.stage = stage
        self.rng = rng
        self.workdir = workdir
        self.server = None
        self.blocker = None
        self.connections = []
        self.stop = threading.Event()
        self.host = "127.0.0.1"
        self.path_prefix = None
        if stage in ("resolving", "waiting"):
            probe = listening_socket()
            self.port = probe.getsockname()[1]
            probe.close()  # nothing listens there now: every connect is refused
            if stage == "resolving":
                self.host = "localhost"
        elif stage == "connecting":
            # A listener whose one-place accept queue is full, so that a further connect waits.
            self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.server.bind(("127.0.0.1", 0))
            self.server.listen(0)
            self.port = self.server.getsockname()[1]
            self.blocker = [socket.create_connection(("127.0.0.1", self.port))]
        else:
            self.server = listening_socket()
            self.port = self.server.getsockname()[1]
            threading.Thread(target=accept_each, args=(self.server, self._accept), daemon=True).start()
        if stage == "clear":
            self.marker = os.path.join(workdir, "clear-started")
            fake = os.path.join(workdir, "clear")
            with open(fake, "w") as script:
                script.write(FAKE_CLEAR.format(slow=rng.randint(1, 3), counter=os.path.join(workdir, "clear-count"),
                                               marker=self.marker))
            os.chmod(fake, 0o755)
            self.path_prefix = workdir

    def _accept(self, connection):
        self.connections.append(connection)
        threading.Thread(target=connection.read_from_bridge, daemon=True).start()
        threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        if self.stage == "registered":
            connection.registered.wait(5)
            try:
                connection.sock.sendall(flight_lines(0).split(b"\n", 1)[0] + b"\n")  # not ready
            except OSError:
                pass
        elif self.stage == "burst":
            peer_flood(connection, self.stop)
        elif self.stage == "pause":
            pace(connection, self.stop, 0.1, flight_lines, 0.8)
            connection.ended_at = time.monotonic()
            try:
                connection.sock.shutdown(socket.SHUT_WR)  # still reads what the bridge sends
            except OSError:
                pass
        else:
            pace(connection, self.stop, 0.1, flight_lines)

    def enter(self, bridge, log_path):
        """Waits until the bridge is in the stage, then for a random moment inside it."""
        rng = self.rng
        if self.stage == "resolving":
            ok = bridge.wait_for_output(b"Connecting to", 5)
            time.sleep(rng.uniform(0, 0.003))
        elif self.stage == "connecting":
            ok = bridge.wait_for_output(b"Connecting to", 5)
            time.sleep(rng.uniform(0.0, 0.9))
        elif self.stage == "waiting":
            ok = bridge.wait_for_output(b"Waiting for", 5)
            time.sleep(rng.uniform(0.0, 1.9))
        elif self.stage == "registered":
            ok = wait_until(lambda: self.connections and self.connections[0].registered.is_set(), 5)
            time.sleep(rng.uniform(0.0, 2.5))
        elif self.stage in ("posting", "burst"):
            ok = bridge.wait_for_output(b"Posting notifications", 5)
            time.sleep(rng.uniform(0.0, 1.5))
        elif self.stage == "clear":
            ok = wait_until(lambda: os.path.exists(self.marker), 5)
            time.sleep(rng.uniform(0.0, 0.05))
        else:  # pause after a lost connection
            ok = bridge.wait_for_output(b"Reconnecting", 5)
            time.sleep(rng.uniform(0.0, 1.8))
        return ok

    def close(self):
        self.stop.set()
        for connection in self.connections:
            try:
                connection.sock.close()
            except OSError:
                pass
        for sock in (self.blocker or []):
            sock.close()
        if self.server:
            self.server.close()


STAGES = ["resolving", "connecting", "waiting", "registered", "posting", "burst", "clear", "pause"]


def stop_trial(build, stage, rng, failures, latencies):
    workdir = tempfile.mkdtemp(prefix="corvanel-stop-")
    log_path = os.path.join(workdir, "stop.log")
    trial = Trial(stage, workdir, rng)
    bridge = BridgeProcess(os.path.join(build, "corvanel-standin"), trial.port, log_path, trial.host,
                           trial.path_prefix, TRIAL_NICENESS)
    try:
        if not trial.enter(bridge, log_path):
            failures.add(f"stop trial {stage}: the stage was not reached; output {bridge.tail()[-300:]!r}")
            return
        sent_at = time.monotonic()
        bridge.process.send_signal(signal.SIGINT)
        status = wait_exit(bridge.process, 5)
        if status is None:
            failures.add(f"stop trial {stage}: still running 5 s after SIGINT")
            return
        reaped = time.monotonic() - sent_at
        bridge.finish()
        leftovers = session_members(bridge.pid)
        if leftovers:
            failures.add(f"stop trial {stage}: processes left behind: {leftovers}")
            for pid in leftovers:
                os.kill(pid, signal.SIGKILL)
        if status != 0:
            failures.add(f"stop trial {stage}: status {status}")
        if not bridge.tail().endswith(b"Stopped.\n"):
            failures.add(f"stop trial {stage}: output ends {bridge.tail()[-80:]!r}")
        if bridge.error:
            failures.add(f"stop trial {stage}: standard error {bridge.error[:200]!r}")
        for connection in trial.connections:
            connection.peer_closed.wait(2)
        for index, connection in enumerate(trial.connections):
            held = (index == len(trial.connections) - 1 and connection.received.startswith(REGISTRATION)
                    and connection.ended_at is None)
            expected = REGISTRATION + EXIT_LINE if held else connection.received[:len(REGISTRATION)]
            if connection.received != expected or not connection.peer_closed.is_set():
                failures.add(f"stop trial {stage}: connection {index} received {connection.received!r}, "
                             f"closed {connection.peer_closed.is_set()}")
        log = StandinLog(log_path)
        log.read()
        if log.exit_record is not None:
            latency = log.exit_record["t"] - sent_at
            latencies.append((stage, latency, reaped))
            if latency >= STOP_BOUND_S or reaped >= REAP_BOUND_S:
                failures.add(f"stop trial {stage}: {latency * 1000:.1f} ms from SIGINT to the exit "
                             f"record, {reaped * 1000:.1f} ms until the harness saw the process end")
        if log.exit_record is None or log.exit_record["live"] or log.errors:
            failures.add(f"stop trial {stage}: CoreFoundation exit record {log.exit_record}, errors {log.errors[:2]}")
    finally:
        bridge.kill()
        trial.close()


def stop_trials(build, seconds, failures, latencies, seed, flooding):
    set_thread_niceness(TRIAL_NICENESS)
    rng = random.Random(seed)
    deadline = time.monotonic() + seconds
    index = 0
    while time.monotonic() < deadline:
        while flooding.is_set() and time.monotonic() < deadline:
            time.sleep(0.05)
        stop_trial(build, STAGES[index % len(STAGES)], rng, failures, latencies)
        index += 1
        time.sleep(rng.uniform(0.0, 0.5))


class TrialsProcess:
    """The stop trials in a Python process of their own, so that the soak's threads never hold
    the interpreter lock while a stop is being timed. set() and clear() tell it when the soak
    bridge is flooded; results() gives its failures and (stage, seconds) stop times."""

    def __init__(self, arguments, seed):
        # This package again, found where this process found it.
        scripts = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [scripts, *filter(None, [os.environ.get("PYTHONPATH")])]))
        self.process = subprocess.Popen(
            [sys.executable, "-m", __package__, "--trials-only", "--build", arguments.build,
             "--minutes", str(arguments.minutes), "--seed", str(seed)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def _tell(self, line):
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except OSError:
            pass

    def set(self):
        self._tell("flooding")

    def clear(self):
        self._tell("calm")

    def results(self):
        output, _ = self.process.communicate()
        report = json.loads(output.strip().splitlines()[-1])
        return report["failures"], [tuple(trial) for trial in report["latencies"]]


def run_trials_only(arguments, seed):
    """The body of the trials process: reads "flooding"/"calm" lines from standard input and
    prints one JSON line of results at the end."""
    failures = Failures()
    latencies = []
    flooding = threading.Event()

    def listen():
        for line in sys.stdin:
            (flooding.set if line.strip() == "flooding" else flooding.clear)()

    threading.Thread(target=listen, daemon=True).start()
    stop_trials(arguments.build, arguments.minutes * 60.0, failures, latencies, seed, flooding)
    print(json.dumps({"failures": failures.messages, "latencies": latencies}), flush=True)
    return 0
