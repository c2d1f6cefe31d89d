"""What the tests of whole programs share: free loopback ports, a private home folder for the
programs under test, and child processes that never outlive their test."""
import asyncio
import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest


def program_version():
    """The version the build gave the programs: from CTest, or read where it is written once."""
    if "PANELORA_VERSION" in os.environ:
        return os.environ["PANELORA_VERSION"]
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


def wait_until(condition, timeout=10):
    """Polls `condition` until it holds or `timeout` seconds have passed; its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ProcessTestCase(unittest.TestCase):
    """Each test gets its own home folder (also the working folder of what it starts) and no
    display, so nothing reads or writes the real user's files or opens a window."""

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, HOME=self.home.name)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
        self.home.cleanup()

    def write_deployment(self, **members):
        """A deployment file in the home folder that keeps the server on loopback with free ports
        (no discovery datagram leaves the machine), plus `members`; returns its path."""
        path = os.path.join(self.home.name, "deployment.json")
        with open(path, "w") as f:
            json.dump({
                "MY_PORT": 0,
                "DISCOVERY_BROADCAST_PORT": free_port(socket.SOCK_DGRAM),
                "DISCOVERY_ADDRESS": "127.0.0.1",
                "SINGLE_INSTANCE_PORT": free_port(),
                "WS_BIND_ADDRESS": "127.0.0.1",
                **members,
            }, f)
        return path

    def spawn(self, *command, **options):
        """Starts `command` with its output (stderr too) on a text pipe; killed at the end.
        `options` go to subprocess.Popen."""
        process = subprocess.Popen(command, cwd=self.home.name, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, **options)
        self.processes.append(process)
        return process


class Output:
    """A process's output lines, collected by a thread of their own so the pipe never fills."""

    def __init__(self, process):
        self.lines = []
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._collect, args=(process.stdout,), daemon=True)
        self.thread.start()

    def _collect(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, text, timeout):
        with self.changed:
            found = self.changed.wait_for(lambda: any(text in line for line in self.lines), timeout)
            if not found:
                raise AssertionError(f"{text!r} never printed; output was {self.lines!r}")


async def expect_message(ws, what, predicate, timeout, binary=False):
    """The first JSON object (or, with `binary`, binary message) of the WebSocket `ws` that
    `predicate` accepts; fails the test when none comes within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        try:
            raw = await asyncio.wait_for(ws.recv(), max(left, 0))
        except asyncio.TimeoutError:
            raise AssertionError(f"no {what} within {timeout} s") from None
        message = raw if isinstance(raw, bytes) else json.loads(raw)
        if isinstance(message, bytes if binary else dict) and predicate(message):
            return message
