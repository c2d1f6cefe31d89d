#!/usr/bin/python3
"""The Windows program's window under Wine, on the tests' X server, as a pilot meets it: started
without options it opens its window (the default front end on Windows) beside the native
simulator stand-in and the stand-in processes of X-Plane and MSFS, whose badges follow them
("MSFS: Detected" green, "MSFS: Not Running" red once MSFS quits); the title bar's close button
hides it to the tray while the server keeps answering; a second start brings it back and ends
with status 0. A picture of the window is kept in the build folder
(screenshots/windows_main_window.png, the picture README shows). A window toolkit that cannot
start is reported in the system's own error box.

Usage: window_test.py PROGRAM_DIR TEST_BIN_DIR X_PLANE_SIM SCREENSHOT_DIR
"""
import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

import websockets
from PIL import Image

from wine_fixture import WineTestCase, wait_until, windows_path
from process_fixture import Output, free_port, program_version

PROGRAM_DIR, TEST_BIN, SIM, SCREENSHOTS = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]
WineTestCase.TEST_BIN = TEST_BIN
PROGRAM = os.path.join(PROGRAM_DIR, "panelora-server.exe")
TITLE = "Panelora Server v" + program_version()
GREETING = {"type": "server_version", "version": program_version()}
GREEN, RED = (76, 175, 80), (244, 67, 54)  # a badge's "found" and "not there"
BADGE_ROWS = 50  # the badges' band at the top of the window


def missing_tools():
    for tool in ("xdotool", "import"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if "DISPLAY" not in os.environ:
        return "no X server (scripts/test --windows starts one)"
    return None


class WindowTest(WineTestCase):
    def setUp(self):
        super().setUp()
        self.ws_port = free_port()

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              text=True, timeout=30)
        return done.stdout.split()

    def shown_windows(self):
        return self.xdotool("search", "--onlyvisible", "--name", "^" + TITLE + "$")

    async def greeting(self):
        async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}") as ws:
            greeting = json.loads(await ws.recv())
            status = None
            while status is None or status.get("status") != "connected":
                status = json.loads(await asyncio.wait_for(ws.recv(), 30))
            return greeting

    def picture(self, path):
        """The shown window as a picture at `path`; the counts of green and red pixels in its
        badges' band."""
        subprocess.run(["import", "-window", self.shown_windows()[-1], path], env=self.env,
                       check=True, timeout=60)
        with Image.open(path) as image:
            rgb = image.convert("RGB")
        band = rgb.crop((0, 0, rgb.size[0], BADGE_ROWS))
        counts = {colour: count for count, colour in band.getcolors(maxcolors=1 << 20)}
        return rgb, counts.get(GREEN, 0), counts.get(RED, 0)

    def start_window(self, config, xplane):
        return self.wine(PROGRAM, "--config", windows_path(config), "--ws-port", str(self.ws_port),
                         "--xplane-path", windows_path(xplane))

    def test_the_window_opens_hides_to_the_tray_and_comes_back(self):
        xplane = os.path.join(self.home.name, "X-Plane 12")
        config = self.write_deployment(
            XPLANE_PORT=free_port(socket.SOCK_DGRAM), MY_PORT=free_port(socket.SOCK_DGRAM),
            PLUGIN_TEXTURE_PORT=free_port(), WEBFMC_PORT=free_port())
        sim = self.spawn(SIM, "--config", config, "--xplane-dir", xplane)
        Output(sim).wait_for("[x-plane-sim] Ready", 30)
        self.start_simulator_process(xplane, "X-Plane.exe", "X-System")
        msfs = self.start_simulator_process(os.path.join(self.home.name, "MSFS"),
                                            "FlightSimulator.exe", "AceApp")
        program, output = self.start_window(config, xplane)
        self.assertTrue(wait_until(self.shown_windows, 60),
                        "no window titled %r; the program printed %r" % (TITLE, output.lines[-30:]))
        # A tablet is served while the window shows, with X-Plane connected.
        self.assertEqual(asyncio.run(self.greeting()), GREETING)

        # The window as a pilot first sees it, once its badges had time to follow the probes:
        # X-Plane connected and MSFS detected, both green.
        os.makedirs(SCREENSHOTS, exist_ok=True)
        picture = os.path.join(SCREENSHOTS, "windows_main_window.png")
        time.sleep(4)
        image, green, red = self.picture(picture)
        self.assertGreater(image.size[0], 800)
        self.assertGreater(len(image.getcolors(maxcolors=1 << 20)), 50, "next to nothing shows")
        self.assertGreater(green, 2000, "no badge says X-Plane and MSFS are there")
        self.assertEqual(red, 0, "a badge says something is missing")

        # MSFS quits: its badge turns red ("MSFS: Not Running").
        msfs.kill()
        msfs.wait()
        self.assertTrue(wait_until(lambda: self.picture(os.path.join(
            self.home.name, "msfs_gone.png"))[2] > 1000, 20), "the MSFS badge stayed green")

        # The close button hides it to the tray: the program and its server go on.
        status, _ = self.window_message("close-titled", TITLE)
        self.assertEqual(status, 0)
        self.assertTrue(wait_until(lambda: not self.shown_windows(), 20), "the window stayed")
        self.assertIsNone(program.poll(), "closing the window ended the program")
        self.assertEqual(asyncio.run(self.greeting()), GREETING)

        # A second start asks this one to show its window, and ends at once.
        second, second_output = self.start_window(config, xplane)
        self.assertEqual(second.wait(timeout=60), 0, second_output.lines)
        self.assertTrue(wait_until(self.shown_windows, 20), "the second start left it hidden")
        self.assertIsNone(program.poll())

        sim.send_signal(signal.SIGTERM)
        self.assertEqual(sim.wait(timeout=10), 0)

    def test_a_toolkit_that_cannot_start_is_reported_in_the_system_error_box(self):
        # An installation that lost its platform plugin: the toolkit cannot start its window.
        program_dir = os.path.join(self.home.name, "program")
        shutil.copytree(PROGRAM_DIR, program_dir, ignore=shutil.ignore_patterns("platforms"))
        # Nor may Qt find the plugins where they were built (Wine's drive Z: reaches them).
        with open(os.path.join(program_dir, "qt.conf"), "w") as conf:
            conf.write("[Paths]\nPrefix=.\nPlugins=plugins\n")
        program, output = self.wine(os.path.join(program_dir, "panelora-server.exe"), "--config",
                                    windows_path(self.write_deployment()),
                                    "--ws-port", str(self.ws_port))
        # Qt says so first in a box of its own, titled with the program's file name; then the
        # program's box gives the reason as every critical error does.
        status, text = self.window_message("dismiss", "panelora-server")
        self.assertEqual(status, 0, "no box of Qt's; the program printed %r" % output.lines[-30:])
        status, text = self.window_message("dismiss", "Panelora Server Error")
        self.assertEqual(status, 0, "no error box; the program printed %r" % output.lines[-30:])
        self.assertTrue(text.startswith("Critical Error:"), text)
        self.assertIn("no Qt platform plugin could be initialized", text)
        self.assertEqual(program.wait(timeout=60), 1)

if __name__ == "__main__":
    reason = missing_tools()
    if reason is not None:
        print(f"skipped: {reason}")
        sys.exit(77)
    unittest.main(verbosity=2)
