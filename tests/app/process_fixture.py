"""What the tests of whole programs share: free loopback ports, a private home folder for the
programs under test, and child processes that never outlive their test."""
import os
import re
import socket
import subprocess
import tempfile
import unittest


def program_version():
    """The version the build gave the programs: from CTest, or read where it is written once."""
    if "PANELORA_VERSION" in os.environ:
        return os.environ["PANELORA_VERSION"]
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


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

    def spawn(self, *command):
        """Starts `command` with its output (stderr too) on a text pipe; killed at the end."""
        process = subprocess.Popen(command, cwd=self.home.name, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        self.processes.append(process)
        return process
