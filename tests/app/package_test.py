#!/usr/bin/python3
"""The Debian package as a user gets it: made by CPack from an existing build folder (nothing is
compiled again), checked by lintian, unpacked into a throw-away root, its desktop entry and user
unit validated, and the unpacked program run headless.

Usage: package_test.py BUILD_DIR
"""
import asyncio
import glob
import gzip
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

from process_fixture import Output, ProcessTestCase, free_port, program_version

BUILD_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
DEPLOYMENT = "/etc/panelora-server/deployment.json"

# Lintian's warnings that are accepted, each with the reason in README.md ("Debian package").
ACCEPTED_WARNINGS = set()

# What the package must hold: the program, its resources, the menu entry and icons, the user
# unit, the manual page, the Debian documents and the deployment file.
EXPECTED_FILES = [
    "usr/bin/panelora-server",
    "usr/share/panelora-server/icon.png",
    "usr/share/applications/panelora-server.desktop",
    "usr/share/icons/hicolor/48x48/apps/panelora-server.png",
    "usr/share/icons/hicolor/256x256/apps/panelora-server.png",
    "usr/lib/systemd/user/panelora-server.service",
    "usr/share/man/man1/panelora-server.1.gz",
    "usr/share/doc/panelora-server/copyright",
    "usr/share/doc/panelora-server/changelog.gz",
    DEPLOYMENT.lstrip("/"),
]


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=120,
                          **options)


class DebianPackageTest(ProcessTestCase):
    """One package for all tests: making it is the slow part."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        out = os.path.join(cls.work.name, "packages")
        run("cpack", "-G", "DEB", "-B", out, cwd=BUILD_DIR)
        cls.packages = glob.glob(os.path.join(out, "*.deb"))
        cls.root = os.path.join(cls.work.name, "root")
        if len(cls.packages) == 1:
            run("dpkg-deb", "-x", cls.packages[0], cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def setUp(self):
        super().setUp()
        self.assertEqual(len(self.packages), 1, self.packages)
        self.package = self.packages[0]

    def field(self, name):
        return run("dpkg-deb", "-f", self.package, name).stdout.strip()

    def test_control_names_version_and_computed_dependencies(self):
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.package),
                         f"panelora-server_{program_version()}_{architecture}.deb")
        self.assertEqual(self.field("Package"), "panelora-server")
        self.assertEqual(self.field("Version"), program_version())
        # From dpkg-shlibdeps: the C library and the libraries the program links, with versions.
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for library in ("libc6", "libstdc++6", "libqt6widgets6", "libcurl4", "libsqlite3-0",
                        "libzip4"):
            self.assertIn(library, depends)
        control = os.path.join(self.work.name, "control")
        run("dpkg-deb", "-e", self.package, control)
        with open(os.path.join(control, "conffiles")) as f:
            self.assertEqual(f.read().split(), [DEPLOYMENT])

    def test_contents_follow_the_file_system_hierarchy(self):
        listing = run("dpkg-deb", "-c", self.package).stdout
        paths = {line.split()[-1].lstrip("./").rstrip("/") for line in listing.splitlines()}
        for path in EXPECTED_FILES:
            self.assertIn(path, paths)
        # Nothing in the build's layout or a local prefix; no deployment file on the PATH.
        self.assertFalse([p for p in paths if p.startswith(("usr/local", "usr/lib/panelora"))])
        self.assertNotIn("usr/bin/deployment.json", paths)
        # The deployment file shipped to every machine holds no value, let alone a secret.
        with open(os.path.join(self.root, DEPLOYMENT.lstrip("/"))) as f:
            self.assertEqual({value for value in json.load(f).values()}, {""})
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/panelora-server.1.gz"), "rt") as f:
            self.assertIn("--headless", f.read().replace("\\-", "-"))

    def test_lintian_finds_no_error_and_no_unaccepted_warning(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/setup installs it)")
        # Lintian leaves its caches in the temporary folder: a folder of its own, removed after.
        with tempfile.TemporaryDirectory() as scratch:
            result = subprocess.run(["lintian", "--no-cfg", self.package], capture_output=True,
                                    text=True, timeout=300, env=dict(os.environ, TMPDIR=scratch))
        hints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        errors = [line for line in hints if line.startswith("E:")]
        warnings = {line.split()[2] for line in hints if line.startswith("W:")}
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(warnings - ACCEPTED_WARNINGS, set(), result.stdout)
        self.assertNotIn("internal error", result.stderr.lower(), result.stderr)

    def test_desktop_entry_and_user_unit_are_valid(self):
        entry = os.path.join(self.root, "usr/share/applications/panelora-server.desktop")
        with open(entry) as f:
            self.assertIn('Exec="/usr/bin/panelora-server"', f.read())
        if shutil.which("desktop-file-validate") is None:
            self.skipTest("desktop-file-validate is not installed (scripts/setup installs it)")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        unit = os.path.join(self.root, "usr/lib/systemd/user/panelora-server.service")
        with open(unit) as f:
            text = f.read()
        self.assertIn("ExecStart=/usr/bin/panelora-server --headless\n", text)
        if shutil.which("systemd-analyze") is None:
            return
        # The unit as it is, but for its program, which is in the unpacked root: the verifier
        # checks that ExecStart names an executable. A user manager needs a runtime folder.
        runtime = os.path.join(self.home.name, "runtime")
        os.mkdir(runtime, 0o700)
        copy = os.path.join(self.home.name, "panelora-server.service")
        with open(copy, "w") as f:
            f.write(text.replace("ExecStart=/usr/bin/", f"ExecStart={self.root}/usr/bin/"))
        result = subprocess.run(["systemd-analyze", "verify", "--user", "--man=no", copy],
                                capture_output=True, text=True, timeout=60,
                                env=dict(self.env, XDG_RUNTIME_DIR=runtime))
        # It reports mistakes on its output and still ends with 0.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_unpacked_program_greets_a_client_and_ends_on_sigterm(self):
        program = os.path.join(self.root, "usr/bin/panelora-server")
        ws_port = free_port()
        # Never the shipped deployment file: its empty DISCOVERY_ADDRESS means the LAN broadcast.
        server = self.spawn(program, "--headless", "--config", self.write_deployment(),
                            "--ws-port", str(ws_port))
        output = Output(server)
        output.wait_for("WebSocket Server started on port %d" % ws_port, timeout=20)

        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{ws_port}") as ws:
                greeting = json.loads(await asyncio.wait_for(ws.recv(), 10))
                self.assertEqual(greeting, {"type": "server_version", "version": program_version()})
                server.send_signal(signal.SIGTERM)
                with self.assertRaises(websockets.ConnectionClosed):
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline:
                        await asyncio.wait_for(ws.recv(), max(deadline - time.monotonic(), 0))

        asyncio.run(session())
        self.assertEqual(server.wait(timeout=10), 0, output.lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
