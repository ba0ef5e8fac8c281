#!/usr/bin/env python3
"""Runs scripts/interactive-peer.py against sim-sine-torque started with
-interactive on a free port of 127.0.0.1 and checks what the peer prints
and how both processes end; then against a stand-in for the program that
ends the session its own way (closes the connection, is not there), with
the peer's standard output closed, and interrupted.  Arguments: the peer
script, the bin folder."""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

INIT = "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fail(message, *outputs):
    print("FAILED: " + message)
    for o in outputs:
        print(o)
    sys.exit(1)


def main():
    peer, bindir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kvc-peer-")
    try:
        shutil.copy(os.path.join(bindir, INIT), work)
        env = dict(os.environ, TMPDIR=work)
        for attempt in range(5):
            port = free_port()
            program = subprocess.Popen([os.path.join(bindir, "sim-sine-torque"), "-interactive", "-port", str(port)],
                                       cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            session = subprocess.run(
                [sys.executable, peer, "--port", str(port), "--timeout", "60",
                 "--send", "setfilter#1#inertia1.phi#spring1.c#end", "--send", "start#2#end",
                 "--wait-results", "5", "--send", "pause#3#end", "--send", "changetime#4#-1#end",
                 "--send", "bogus#5#end", "--send", "shutdown#9#end"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=150, text=True)
            try:
                out, err = program.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                program.kill()
                out, err = program.communicate()
                fail("the program did not end", session.stdout, err.decode())
            if program.returncode == 1 and b"cannot listen" in err:
                continue  # another process took the port: try another
            break
        if session.returncode != 0:
            fail("peer status %d" % session.returncode, session.stdout, session.stderr)
        if program.returncode != 255:
            fail("program status %d" % program.returncode, err.decode())
        lines = session.stdout.splitlines()
        replies = [l[len("reply: "):] for l in lines if l.startswith("reply: ")]
        expected = ["done#1#end", "done#2#end", "done#3#end", "Error: Time is not stored anymore",
                    "done#4#end", "Error: Unknown operation [please view documentation]", "done#9#end"]
        if replies != expected:
            fail("replies %r" % replies, session.stdout)
        results = [l for l in lines if l.startswith("result: ")]
        first = results[0] if results else ""
        if len(results) < 5 or not first.startswith("result: result#2.22045e-13#inertia1.phi=") \
                or not first.endswith("#spring1.c=4#end"):
            fail("results", session.stdout)
        if b"simulation finished!" not in out:
            fail("closing line", out.decode())
        print("peer session ok: %d replies, %d results" % (len(replies), len(results)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    check_endings(peer)


class FakeProgram(threading.Thread):
    """A control server on a free port of 127.0.0.1 that takes one peer and
    reads its messages; once the message `until` has come, it sets `seen`
    and runs then(connection, bytes read) when given."""

    def __init__(self, until, then=None):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.until, self.then = until.encode(), then
        self.seen = threading.Event()

    def run(self):
        conn, _ = self.listener.accept()
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
            if self.until in data and not self.seen.is_set():
                self.seen.set()
                if self.then is not None:
                    self.then(conn, data)
                    return
        conn.close()


def end_as_after_shutdown(conn, data):
    """As the program after "shutdown": its control connection is gone
    (reset, so that the peer's next send fails), then the reply comes and
    the reply connection closes."""
    port = int(re.search(rb"setcontrolclienturl#0#127\.0\.0\.1#(\d+)#end", data).group(1))
    reply = socket.create_connection(("127.0.0.1", port))
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
    reply.sendall(b"done#9#end")
    reply.close()


def check_endings(peer):
    """Every way the session can end early is one line and a status, never
    a traceback."""
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))  # bound, not listening: a connection is refused
    cases = [
        # name, the program, steps, status, what standard error is, SIGINT when the program has read
        ("program closed the connection", FakeProgram("shutdown#9#end", end_as_after_shutdown),
         ["--send", "shutdown#9#end", "--send", "start#10#end", "--send", "start#11#end"], 1,
         "peer: the program closed the connection\n", False),
        ("connection refused", None, ["--send", "start#1#end"], 1,
         "peer: cannot connect to 127.0.0.1:%d: [Errno 111] Connection refused\n" % refused.getsockname()[1],
         False),
        ("standard output closed", FakeProgram("start#1#end"), ["--send", "start#1#end"], 1, "", False),
        ("interrupted", FakeProgram("start#1#end"), ["--send", "start#1#end"], 130, "peer: interrupted\n", True),
    ]
    for name, program, steps, status, err, interrupt in cases:
        port = program.port if program is not None else refused.getsockname()[1]
        if program is not None:
            program.start()
        # Short for the refused connection (it is tried once more after
        # 50 ms), long enough for everything else never to run out.
        timeout = "0.01" if program is None else "60"
        out = subprocess.PIPE
        if name == "standard output closed":
            read_end, out = os.pipe()
            os.close(read_end)
        session = subprocess.Popen([sys.executable, peer, "--port", str(port), "--timeout", timeout] + steps,
                                   stdout=out, stderr=subprocess.PIPE, text=True)
        if out != subprocess.PIPE:
            os.close(out)
        if interrupt:
            if not program.seen.wait(60):
                session.kill()
                fail("%s: the program got no message" % name)
            session.send_signal(signal.SIGINT)
        try:
            got_out, got_err = session.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            session.kill()
            got_out, got_err = session.communicate()
            fail("%s: the peer did not end" % name, got_out, got_err)
        if session.returncode != status or got_err != err:
            fail("%s: peer status %d, standard error %r" % (name, session.returncode, got_err), got_out)
        if name == "program closed the connection" and "reply: done#9#end" not in got_out.splitlines():
            fail("%s: the reply that came is not shown" % name, got_out)
        print("peer ending ok: " + name)
    refused.close()


if __name__ == "__main__":
    main()
