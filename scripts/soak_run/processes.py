"""What every phase of the soak shares: the failures it collects, the bridge and psx-sim as
processes it starts, ends and watches through /proc, and the stand-in's call log as it grows."""

import json
import os
import signal
import subprocess
import sys
import termios
import threading
import time

RSS_MARGIN_KIB = 4 * 1024
# So that mostly the program is measured, not the machine's queue, the stop trials (their
# bridges and the measuring thread) run with a raised priority where permitted, and the soak
# bridge and psx-sim with a lowered one.
TRIAL_NICENESS = -5
BACKGROUND_NICENESS = 10
COLUMNS = "80"


class Failures:
    """Collects failed checks from every thread; the first few are printed at the end."""

    def __init__(self):
        self.lock = threading.Lock()
        self.messages = []

    def add(self, message):
        with self.lock:
            self.messages.append(message)
            if len(self.messages) <= 20:
                print(f"soak: FAIL {message}", file=sys.stderr, flush=True)


class StandinLog:
    """Reads the stand-in CoreFoundation's call log as it grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.posts = []  # (t, payload text)
        self.payload_strings = {}  # reference -> t of the payload string's creation
        self.created = set()
        self.released = set()
        self.errors = []
        self.exit_record = None

    def read(self):
        try:
            with open(self.path, "rb") as log:
                log.seek(self.offset)
                chunk = log.read()
        except FileNotFoundError:
            return
        self.offset += len(chunk)
        lines = (self.rest + chunk).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            self._take(json.loads(line))

    def _take(self, record):
        if "error" in record:
            self.errors.append(record)
        if record.get("exit"):
            self.exit_record = record
            return
        call = record.get("call")
        if call in ("CFStringCreateWithCString", "CFDictionaryCreateMutable"):
            if record["result"] is not None:
                self.created.add(record["result"])
                if call == "CFStringCreateWithCString" and record["text"].startswith("{"):
                    self.payload_strings[record["text"]] = record["t"]
        elif call == "CFRelease":
            self.released.add(record["ref"])
        elif call == "CFNotificationCenterPostNotification":
            text = record["user_info"].get("plugin.postback", "")
            # The post's time is that of its payload string: the nearest call to the program's
            # own clock reading.
            self.posts.append((self.payload_strings.pop(text, record["t"]), text))

    def live(self):
        return len(self.created - self.released)


class BridgeProcess:
    """corvanel-standin with its output on a pseudo-terminal that a thread keeps draining."""

    def __init__(self, executable, port, log_path, host="127.0.0.1", path_prefix=None, niceness=0,
                 wrapper=(), extra_arguments=()):
        master, slave = os.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST  # the bytes read are exactly those written
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        env = {key: value for key, value in os.environ.items()
               if key not in ("CF_STANDIN_FAIL", "LINES")}
        # Bridges run side by side here: each has its one-per-user lock in its own folder.
        env.update(COLUMNS=COLUMNS, TERM="xterm", CF_STANDIN_LOG=log_path,
                   TMPDIR=os.path.dirname(os.path.abspath(log_path)))
        if path_prefix:
            env["PATH"] = path_prefix + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        self.process = subprocess.Popen([*wrapper, executable, "-ip", host, "-port", str(port),
                                         *extra_arguments],
                                        stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                        env=env, start_new_session=True, close_fds=True)
        os.close(slave)
        set_process_niceness(self.process.pid, niceness)
        self.master = master
        self.lock = threading.Lock()
        self.output = b""
        self.error = b""
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        self.error_reader = threading.Thread(target=self._drain_errors, daemon=True)
        self.error_reader.start()

    @property
    def pid(self):
        return self.process.pid

    def _drain(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            with self.lock:
                self.output = (self.output + chunk)[-20000:]

    def _drain_errors(self):
        self.error = self.process.stderr.read()

    def tail(self):
        with self.lock:
            return self.output

    def wait_for_output(self, text, timeout_s):
        return wait_until(lambda: text in self.tail(), timeout_s)

    def finish(self):
        self.reader.join(timeout=5)
        self.error_reader.join(timeout=5)
        os.close(self.master)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def read_proc(pid, name):
    with open(f"/proc/{pid}/{name}") as status:
        return status.read()


def set_process_niceness(pid, niceness):
    """Gives process `pid` this niceness, and the same to its session's scheduling group where
    the kernel groups sessions (autogroup): the bridge runs in a session of its own, and between
    groups only the group's niceness counts. A change that is not permitted is left out."""
    try:
        os.setpriority(os.PRIO_PROCESS, pid, niceness)
    except PermissionError:
        pass
    try:
        with open(f"/proc/{pid}/autogroup", "w") as autogroup:
            autogroup.write(str(niceness))
    except OSError:
        pass


def set_thread_niceness(niceness):
    """Gives the calling thread, and the threads it starts later, this niceness (on Linux each
    thread has its own); a raise that is not permitted (not root) leaves it as it is."""
    try:
        os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), niceness)
    except PermissionError:
        pass


def rss_kib(pid):
    for line in read_proc(pid, "status").splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def session_members(session):
    """The processes whose session is `session`."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = read_proc(entry, "stat")
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == session:
            members.append(int(entry))
    return members


def wait_until(condition, timeout_s):
    """Looks every 2 ms whether condition() holds, for at most `timeout_s`; returns whether it
    did."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.002)
    return False


def wait_exit(process, timeout_s):
    """Waits at most `timeout_s` for `process` to end, looking every millisecond; returns its
    status (negative: the signal), or None while it still runs."""
    deadline = time.monotonic() + timeout_s
    while True:
        pid, status = os.waitpid(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.001)


class PsxSim:
    def __init__(self, executable, options):
        self.process = subprocess.Popen(["nice", "-n", str(BACKGROUND_NICENESS), executable, "--port", "0",
                                         *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        first = self.process.stdout.readline().decode()
        self.port = int(first.rsplit(":", 1)[1])

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
