#!/usr/bin/env python3
"""A controlling peer for a simulation program started with -interactive.

It listens for replies and for result messages on ports of 127.0.0.1 that
it chooses itself, connects to the program's control server (-port N),
tells the program where to send replies and results (setcontrolclienturl,
settransferclienturl), then runs its steps in the order given:

  --send MSG          send one control message and wait for its reply
  --wait-results N    wait until N more result messages have arrived
  --sleep SECONDS     wait

Everything that comes back is printed, one line each: "reply: TEXT" for a
reply or error text, "result: TEXT" for a result message. The session ends
when the steps are done: after "shutdown" the peer waits for the program to
close its connections; otherwise it closes the control connection, which
ends the program's session as well.

Exit status: 0 when every step completed, 1 when a connection failed or a
wait ran out of time, 2 for a usage error.
Python standard library only.
"""
import argparse
import re
import socket
import sys
import threading
import time


class Stream(threading.Thread):
    """Accepts one connection on a listening socket and collects its bytes."""

    def __init__(self, listener):
        super().__init__(daemon=True)
        self.listener = listener
        self.data = b""
        self.closed = False
        self.cond = threading.Condition()

    def run(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    chunk = b""
                with self.cond:
                    if not chunk:
                        self.closed = True
                        self.cond.notify_all()
                        return
                    self.data += chunk
                    self.cond.notify_all()

    def wait(self, predicate, timeout):
        """Waits until predicate(data, closed) holds; False on timeout."""
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate(self.data, self.closed):
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True


def split_replies(data):
    """Reply texts: each "done#..#end" and each error text on its own."""
    text = data.decode("utf-8", "replace")
    parts = re.split(r"(?=done#)|(?=Error: )", text)
    return [p for p in parts if p]


def split_results(data):
    text = data.decode("utf-8", "replace")
    return [m + "#end" for m in text.split("#end")[:-1]]


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


class StepAction(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        steps = getattr(namespace, "steps", None) or []
        steps.append((self.dest, values))
        namespace.steps = steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="the program's address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, required=True, help="the program's control port (-port N)")
    parser.add_argument("--send", action=StepAction, help="a control message, e.g. 'start#1#end'")
    parser.add_argument("--wait-results", action=StepAction, type=int, dest="wait_results",
                        help="wait for N more result messages")
    parser.add_argument("--sleep", action=StepAction, type=float, help="wait that many seconds")
    parser.add_argument("--timeout", type=float, default=20.0,
                        help="limit of every wait in seconds (default 20)")
    parser.add_argument("--quiet-results", action="store_true", help="count result messages, do not print them")
    parser.set_defaults(steps=[])
    args = parser.parse_args()

    reply_listener, result_listener = listen(), listen()
    replies, results = Stream(reply_listener), Stream(result_listener)
    replies.start()
    results.start()

    control = None
    deadline = time.monotonic() + args.timeout
    while control is None:
        try:
            control = socket.create_connection((args.host, args.port), timeout=args.timeout)
        except OSError as error:
            if time.monotonic() > deadline:
                print("peer: cannot connect to %s:%d: %s" % (args.host, args.port, error), file=sys.stderr)
                return 1
            time.sleep(0.05)

    printed = {"replies": 0, "results": 0}

    def show():
        texts = split_replies(replies.data)
        for t in texts[printed["replies"]:]:
            print("reply: " + t, flush=True)
        printed["replies"] = len(texts)
        messages = split_results(results.data)
        if not args.quiet_results:
            for m in messages[printed["results"]:]:
                print("result: " + m, flush=True)
        printed["results"] = len(messages)

    def send(message):
        control.sendall(message.encode("utf-8"))
        print("sent: " + message, flush=True)

    send("setcontrolclienturl#0#127.0.0.1#%d#end" % reply_listener.getsockname()[1])
    send("settransferclienturl#0#127.0.0.1#%d#end" % result_listener.getsockname()[1])

    status = 0
    last = None
    for kind, value in args.steps:
        if kind == "send":
            last = value
            before = len(split_replies(replies.data))
            fields = value.split("#")
            sequence = fields[1] if len(fields) > 2 else None
            send(value)
            # Its reply, or an error text with nothing after it for a moment.
            done = ("done#%s#end" % sequence).encode() if sequence is not None else None
            ok = replies.wait(lambda d, c: (done is not None and done in d) or c or
                              len(split_replies(d)) > before and split_replies(d)[-1].startswith("Error"),
                              args.timeout)
            if ok and done is not None and done not in replies.data and not replies.closed:
                replies.wait(lambda d, c: done in d or c, 0.3)
            if not ok:
                print("peer: no reply to %s within %g s" % (value, args.timeout), file=sys.stderr)
                status = 1
        elif kind == "wait_results":
            target = len(split_results(results.data)) + value
            if not results.wait(lambda d, c: len(split_results(d)) >= target or c, args.timeout) or \
                    len(split_results(results.data)) < target:
                print("peer: fewer than %d results within %g s" % (value, args.timeout), file=sys.stderr)
                status = 1
        elif kind == "sleep":
            time.sleep(value)
        show()

    if last is not None and last.startswith("shutdown#"):
        if not replies.wait(lambda d, c: c, args.timeout):
            print("peer: the program did not end within %g s" % args.timeout, file=sys.stderr)
            status = 1
    control.close()
    show()
    print("peer: %d replies, %d results" % (printed["replies"], printed["results"]), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
