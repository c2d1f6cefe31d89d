"""What the tests of the Windows program under Wine share: Windows paths for Linux files, the
program's registry key, the helpers built with it (the idle stand-in named like a simulator, the
program that sends window messages, the console host) and the start of Windows programs.

The tests run in the Wine prefix and on the private X server that scripts/test --windows sets up
(WINEPREFIX, DISPLAY); CTest keeps them from running at the same time (one registry, one
single-instance lock, and window probes that see every program of the prefix)."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))

from process_fixture import Output, ProcessTestCase, wait_until  # noqa: E402,F401

SETTINGS_KEY = r"HKCU\Software\PaneloraServer"
HEADLESS_WINDOW_CLASS = "PaneloraServerHeadless"


def windows_path(path):
    """The Windows name of a Linux file: Wine's drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineTestCase(ProcessTestCase):
    """A home folder of its own as every program test has, the settings key emptied but for the
    firewall check (Wine has no firewall to check, and the check would start the elevated script),
    and Windows programs started under Wine."""

    TEST_BIN = None  # the folder of the test helpers, set by the test's main

    def setUp(self):
        super().setUp()
        # Wine draws the programs' windows on the tests' X server.
        if "DISPLAY" in os.environ:
            self.env["DISPLAY"] = os.environ["DISPLAY"]
        self.reg("delete", SETTINGS_KEY, "/f", check=False)
        self.set_setting("VerifyFirewall", 0)

    def tearDown(self):
        # As ProcessTestCase does, but the pipes are left to the reader threads: a Wine program
        # that started the prefix's server hands it its output, which then never ends, and
        # closing a pipe that a thread still reads would wait for ever.
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.processes = []
        super().tearDown()

    def reg(self, *args, check=True):
        return subprocess.run(["wine", "reg", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=check, timeout=60)

    def set_setting(self, name, value):
        kind = "REG_DWORD" if isinstance(value, int) else "REG_SZ"
        self.reg("add", SETTINGS_KEY, "/v", name, "/t", kind, "/d", str(value), "/f")

    def setting(self, name):
        """The stored value's text as reg shows it (a number as 0x...), or None."""
        done = self.reg("query", SETTINGS_KEY, "/v", name, check=False)
        for line in done.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2]
        return None

    def key_exists(self, key):
        return self.reg("query", key, check=False).returncode == 0

    def wine(self, program, *args, **options):
        """Starts a Windows program under Wine; its output is collected."""
        process = self.spawn("wine", program, *args, **options)
        return process, Output(process)

    def helper(self, name):
        return os.path.join(self.TEST_BIN, name)

    def start_simulator_process(self, folder, name, window_class):
        """The idle stand-in copied to `folder` under the simulator's executable name, with the
        simulator's main window class, which the Windows probes look for."""
        os.makedirs(folder, exist_ok=True)
        program = os.path.join(folder, name)
        shutil.copy(self.helper("idle_process.exe"), program)
        process, _ = self.wine(program, "--window-class", window_class)
        return process

    def window_message(self, *args, timeout=60):
        """Runs window_message.exe (close CLASS, end-session CLASS, close-titled TITLE, dismiss
        TITLE): status, output."""
        done = subprocess.run(["wine", self.helper("window_message.exe"), *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)
        return done.returncode, done.stdout

    def stop_headless(self, server, output, how="close", timeout=20):
        """Asks the headless program to end the way Windows does (`how`: close or end-session)
        and returns its exit status."""
        status, _ = self.window_message(how, HEADLESS_WINDOW_CLASS)
        self.assertEqual(status, 0, "the program's hidden window was not found")
        try:
            return server.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("still running %d s after it was asked to end; its last lines: %r"
                      % (timeout, output.lines[-30:]))
