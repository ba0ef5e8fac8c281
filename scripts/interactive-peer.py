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
wait ran out of time (also when the program has closed the connection while
messages are still to be sent, or the peer's standard output was closed),
2 for a usage error, 130 when interrupted (Ctrl-C).
Python standard library only.
"""
import argparse
import os
import re
import socket
import sys
import threading
import time
from typing import Callable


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


class ProgramClosed(Exception):
    """The control connection broke while the peer sent: the program has ended."""


class StepAction(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        steps = getattr(namespace, "steps", None) or []
        steps.append((self.dest, values))
        namespace.steps = steps


def parse_arguments() -> argparse.Namespace:
    """The command line, read; a usage error ends the peer with status 2."""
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
    return parser.parse_args()


def session(args: argparse.Namespace) -> int:
    """Runs a session with the program.

    Parameters
    ----------
    args : argparse.Namespace
        The command line.

    Returns
    -------
    int
        The exit status.
    """
    try:
        reply_listener, result_listener = listen(), listen()
    except OSError as error:
        print("peer: cannot listen on 127.0.0.1: %s" % error, file=sys.stderr)
        return 1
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

    def send(message: str) -> None:
        try:
            control.sendall(message.encode("utf-8"))
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError) as error:
            raise ProgramClosed("peer: the program closed the connection") from error
        except OSError as error:
            raise ProgramClosed("peer: cannot send %s: %s" % (message, error)) from error
        print("sent: " + message, flush=True)

    try:
        status = run_steps(args, send, show, replies, results)
    except ProgramClosed as closed:
        # What came back before the end is still shown.
        show()
        print(closed, file=sys.stderr)
        return 1
    finally:
        control.close()
    show()
    print("peer: %d replies, %d results" % (printed["replies"], printed["results"]), flush=True)
    return status


def run_steps(args: argparse.Namespace, send: Callable[[str], None], show: Callable[[], None],
              replies: Stream, results: Stream) -> int:
    """Tells the program where to send, then runs the steps.

    Parameters
    ----------
    args : argparse.Namespace
        The command line, with its steps.
    send : callable
        Sends one control message and prints it.
    show : callable
        Prints what came back and was not printed yet.
    replies, results : Stream
        The reply and the result connection.

    Returns
    -------
    int
        The exit status: 0 when every step completed.

    Raises
    ------
    ProgramClosed
        When a message cannot be sent.
    """
    send("setcontrolclienturl#0#127.0.0.1#%d#end" % replies.listener.getsockname()[1])
    send("settransferclienturl#0#127.0.0.1#%d#end" % results.listener.getsockname()[1])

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
    return status


def main() -> int:
    """The peer; its exit status (see the module's text)."""
    args = parse_arguments()
    try:
        return session(args)
    except KeyboardInterrupt:
        print("peer: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # Standard output was closed (as by "| head"): nothing more can be
        # shown. Later writes, also the interpreter's last flush, go nowhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1


if __name__ == "__main__":
    sys.exit(main())
