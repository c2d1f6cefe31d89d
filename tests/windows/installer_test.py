#!/usr/bin/python3
"""The Windows installer made from this build folder by CPack's NSIS generator, installed and
removed under Wine as a user would with /S: into the prefix's Program Files with its Start menu
entry and its entry in "Apps & features", "Start with Windows" on request, the installed program
greeting a WebSocket client, a newer version over an older one, and a removal that leaves no
program file behind and the user's settings where they were.

Usage: installer_test.py BUILD_DIR TEST_BIN_DIR
"""
import asyncio
import glob
import json
import os
import subprocess
import sys
import unittest

import websockets

from wine_fixture import SETTINGS_KEY, WineTestCase, wait_until, windows_path
from process_fixture import free_port, program_version

BUILD_DIR, TEST_BIN = (os.path.abspath(argument) for argument in sys.argv[1:3])
del sys.argv[1:3]
WineTestCase.TEST_BIN = TEST_BIN
VERSION = program_version()
OLDER_VERSION = "2025.12.31.1"
PROGRAM_FILES = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "Program Files")
INSTALLED = os.path.join(PROGRAM_FILES, "Panelora Server")
START_MENU = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "ProgramData", "Microsoft",
                          "Windows", "Start Menu", "Programs", "Panelora Server")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PaneloraServer"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PROGRAM_PATH = r"C:\Program Files\Panelora Server\panelora-server.exe"
USER_PORT = 8123  # a setting of the user's, which must outlive updates and the removal


def make_installer(version):
    """PaneloraServer-<version>-setup.exe of this build folder's install rules."""
    name = "PaneloraServer-%s-setup" % version
    subprocess.run(["cpack", "-G", "NSIS", "-D", "CPACK_PACKAGE_VERSION=" + version,
                    "-D", "CPACK_PACKAGE_FILE_NAME=" + name], cwd=BUILD_DIR, check=True,
                   capture_output=True, timeout=600)
    return os.path.join(BUILD_DIR, "packages", name + ".exe")


class InstallerTest(WineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.older = make_installer(OLDER_VERSION)
        cls.installer = make_installer(VERSION)

    def setUp(self):
        super().setUp()
        self.set_setting("WSPort", USER_PORT)

    def run_windows(self, *command):
        done = subprocess.run(["wine", *command], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def reg_values(self, key):
        values = {}
        for line in self.reg("query", key, check=False).stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def installed_files(self):
        return sorted(os.path.relpath(path, INSTALLED)
                      for path in glob.glob(os.path.join(INSTALLED, "**"), recursive=True)
                      if os.path.isfile(path))

    def test_install_run_upgrade_and_remove(self):
        self.assertTrue(os.path.basename(self.installer).endswith("-%s-setup.exe" % VERSION))

        # The older version, then the newer over it, silently, the newer with "Start with Windows".
        self.run_windows(self.older, "/S")
        self.assertEqual(self.reg_values(UNINSTALL_KEY)["DisplayVersion"], OLDER_VERSION)
        self.run_windows(self.installer, "/S", "/AUTOSTART")
        files = self.installed_files()
        for expected in ("panelora-server.exe", "Uninstall.exe", "Qt6Widgets.dll", "libcurl.dll",
                         os.path.join("platforms", "qwindows.dll"),
                         os.path.join("resources", "icon.ico"), "deployment.json"):
            self.assertIn(expected, files)
        self.assertFalse([name for name in files if "ssl" in name or "crypto" in name],
                         "OpenSSL is the tests' alone")
        entry = self.reg_values(UNINSTALL_KEY)
        self.assertEqual((entry["DisplayName"], entry["DisplayVersion"]),
                         ("Panelora Server", VERSION))
        self.assertEqual(entry["UninstallString"],
                         '"C:\\Program Files\\Panelora Server\\Uninstall.exe"')
        self.assertEqual(entry["DisplayIcon"], PROGRAM_PATH)
        self.assertTrue(os.path.isfile(os.path.join(START_MENU, "Panelora Server.lnk")))
        self.assertEqual(self.reg_values(RUN_KEY).get("PaneloraServer"), '"%s"' % PROGRAM_PATH)
        self.assertEqual(self.setting("WSPort"), hex(USER_PORT), "settings survive the update")

        # The installed program, headless, greets a client.
        self.write_deployment()
        port = free_port()
        server, output = self.wine(os.path.join(INSTALLED, "panelora-server.exe"), "--headless",
                                   "--config", windows_path(os.path.join(self.home.name,
                                                                         "deployment.json")),
                                   "--ws-port", str(port))
        output.wait_for("WebSocket Server started on port %d" % port, 60)

        async def greeting():
            async with websockets.connect("ws://127.0.0.1:%d" % port) as ws:
                return json.loads(await ws.recv())

        self.assertEqual(asyncio.run(greeting()), {"type": "server_version", "version": VERSION})
        self.assertEqual(self.stop_headless(server, output), 0)

        # Removed silently: no program file, no entry, no Run value; the settings stay.
        self.run_windows(os.path.join(INSTALLED, "Uninstall.exe"), "/S")
        # The uninstaller runs from a copy of itself, so that it can remove the original.
        self.assertTrue(wait_until(lambda: not os.path.exists(INSTALLED), 60),
                        "left behind: %r" % self.installed_files())
        self.assertFalse(os.path.exists(START_MENU))
        self.assertFalse(self.key_exists(UNINSTALL_KEY))
        self.assertNotIn("PaneloraServer", self.reg_values(RUN_KEY))
        self.assertTrue(self.key_exists(SETTINGS_KEY))
        self.assertEqual(self.setting("WSPort"), hex(USER_PORT))


if __name__ == "__main__":
    unittest.main(verbosity=2)
