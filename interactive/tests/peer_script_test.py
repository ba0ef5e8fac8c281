#!/usr/bin/env python3
"""Runs scripts/interactive-peer.py against sim-sine-torque started with
-interactive on a free port of 127.0.0.1 and checks what the peer prints
and how both processes end.  Arguments: the peer script, the bin folder."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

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


if __name__ == "__main__":
    main()
