"""The fake PSX peers: the flight's lines, the connection of the bridge to a peer of ours with what
the bridge sent on it, a pace for sending, the hostile peers (each serves one connection until
`stop` is set or the bridge goes; one that sends a ready state sets connection.ready_from when it
begins to) and a PSX that falls silent."""

import math
import random
import socket
import struct
import threading
import time

REGISTRATION = b"clientName=Corvanel\ndemand=Qs483\ndemand=Qi271\ndemand=Qi219\ndemand=Qs562\n"
EXIT_LINE = b"exit\n"
# Posts must follow a peer's ready state within this; the peer that resets mid-line first sends
# a ready state that long.
RESUME_BOUND_S = 3.0


def flight_lines(step):
    """A ready state: position, attitude and speeds moving a little with `step`, then the
    demanded variables."""
    lon = 0.13962634015954636 + step * 2e-6
    return (f"Qs121=5000;-12000;-1.5707963267948966;35000000;480000;0.8726646259971648;{lon!r}\n"
            f"Qs483=1405;15;-2;270;25;-35\nQi271={4500 + step % 7}\nQi219=1200\n"
            f"Qs562=b35010;35000\nQs118=7700\n").encode()


def listening_socket():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    return server


class Connection:
    """One connection of the bridge to the controller, with what the bridge sent on it."""

    def __init__(self, sock):
        self.sock = sock
        self.accepted_at = time.monotonic()
        self.received = b""
        self.registered_at = None
        self.ready_from = None  # when the peer began sending a ready state
        self.ended_at = None  # when the controller ended or reset it
        self.peer_closed = threading.Event()
        self.registered = threading.Event()
        self.forward = None  # a socket that receives what the bridge sends
        self.lock = threading.Lock()

    def read_from_bridge(self, on_registered=None):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            with self.lock:
                self.received += chunk
                if self.registered_at is None and self.received.startswith(REGISTRATION):
                    self.registered_at = time.monotonic()
                    if on_registered:
                        on_registered(self)
                    self.registered.set()
                forward = self.forward
            if forward is not None:
                try:
                    forward.sendall(chunk)
                except OSError:
                    pass
        self.peer_closed.set()

    def end(self):
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def reset(self):
        self.ended_at = time.monotonic()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def accept_each(server, start):
    """Hands every connection accepted on `server` to start(Connection) until it is closed."""
    while True:
        try:
            sock, _ = server.accept()
        except OSError:
            return
        start(Connection(sock))


def pace(connection, stop, period_s, make, duration_s=math.inf):
    """Sends make(step) every `period_s` until `stop` is set, the bridge goes or `duration_s` has
    passed; False when a send failed."""
    deadline = time.monotonic() + duration_s
    step = 0
    while (not stop.is_set() and not connection.peer_closed.is_set()
           and time.monotonic() < deadline):
        try:
            connection.sock.sendall(make(step))
        except OSError:
            return False
        step += 1
        stop.wait(period_s)
    return True


def peer_long_line(connection, stop):
    try:
        chunk = b"x" * 65536
        for _ in range(160):  # 10 MiB without a line feed
            connection.sock.sendall(chunk)
        connection.sock.sendall(b"\n")
    except OSError:
        return
    connection.ready_from = time.monotonic()
    pace(connection, stop, 0.1, flight_lines)


def peer_garbage(connection, stop):
    rng = random.Random(7)
    bad = [b"\xff\xfe\xfd", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\x00\x01\x1b[2J"]

    def make(step):
        noise = bytes(rng.getrandbits(8) for _ in range(300))
        return rng.choice(bad) + noise + b"\n" + rng.choice(bad) + b"Qs121=\xff;\n" + flight_lines(step)

    connection.ready_from = time.monotonic()
    pace(connection, stop, 0.1, make)


def peer_long_number(connection, stop):
    digits = b"Qi271=1." + b"7" * 1_000_000 + b"\n"

    def make(step):
        return flight_lines(step) + (digits if step % 5 == 0 else b"")

    connection.ready_from = time.monotonic()
    pace(connection, stop, 0.1, make)


def peer_silent(connection, stop):
    stop.wait()


def peer_reset_mid_line(connection, stop):
    connection.ready_from = time.monotonic()
    if not pace(connection, stop, 0.1, flight_lines, RESUME_BOUND_S + 0.5):
        return
    try:
        connection.sock.sendall(b"Qs121=5000;-12000;-1.57")
    except OSError:
        return
    time.sleep(0.05)
    connection.reset()


def peer_close_at_once(connection, stop):
    connection.end()


SHORT_TEXTS = ["OFF", "", "####", "AUTO;ON;OFF", "1;0;1;1;0", "ON", "----"]
WORDS = ["CLEARED", "TO", "VIA", "FL", "CLIMB", "MAINTAIN", "DIRECT", "WIND", "FUEL", "ETA",
         "ROUTE", "ZFW", "GATE", "ATIS", "QNH", "RWY"]


def psx_shaped_line(rng):
    """One line of a variable the bridge ignores: switches, gauges, lists with placeholders,
    short texts and now and then a long page. Twenty of them after each flight_lines give the
    shape of a real PSX session, as bench/psx_stream.cpp does: line lengths with a median of 10
    bytes, a mean of about 22 and a 90th percentile of about 38, Qs121 one line in 26."""
    kind = rng.randrange(1000)
    if kind < 220:
        return f"Qh{rng.randrange(450)}={rng.randrange(2)}"
    if kind < 640:
        sign = "-" if rng.randrange(10) == 0 else ""
        return f"Qi{rng.randrange(500)}={sign}{rng.randrange(10 ** rng.randint(1, 5))}"
    if kind < 730:
        return f"Qs{rng.randrange(600)}={rng.choice(SHORT_TEXTS)}"
    if kind < 920:
        fields = ["###" if rng.randrange(8) == 0 else str(rng.randrange(-1000, 1000))
                  for _ in range(rng.randint(3, 10))]
        return f"Qs{rng.randrange(600)}=" + ";".join(fields)
    words = rng.randint(1, 2) if kind < 987 else rng.randint(25, 205)
    name = f"Qs{rng.randrange(600)}=" if kind < 987 else f"Qs{rng.randrange(300, 420)}="
    return name + " ".join(rng.choice(WORDS) for _ in range(words))


def peer_flood(connection, stop):
    """As fast as the bridge reads: PSX-shaped lines, the flight's lines among them."""
    rng = random.Random(11)
    burst = b"".join(flight_lines(step) +
                     "".join(psx_shaped_line(rng) + "\r\n" for _ in range(20)).encode()
                     for step in range(2000))
    connection.ready_from = time.monotonic()
    while not stop.is_set():
        try:
            connection.sock.sendall(burst)
        except OSError:
            return


HOSTILE_PEERS = [
    ("long-line", peer_long_line),
    ("garbage", peer_garbage),
    ("long-number", peer_long_number),
    ("silent", peer_silent),
    ("reset-mid-line", peer_reset_mid_line),
    ("close-at-once", peer_close_at_once),
    ("flood", peer_flood),
]


def silent_psx():
    """A PSX that accepts, sends one ready state and then nothing; returns (server, port)."""
    server = listening_socket()

    def serve(connection):
        def run():
            try:
                connection.sock.sendall(flight_lines(0))
            except OSError:
                pass
            connection.read_from_bridge()
        threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept_each, args=(server, serve), daemon=True).start()
    return server, server.getsockname()[1]
