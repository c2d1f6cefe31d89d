#!/usr/bin/python3
"""The Windows program whole, headless under Wine, checked from outside by an independent
WebSocket client (python3-websockets): beside the native simulator stand-in (x-plane-sim, on
loopback) with an idle stand-in named X-Plane.exe that opens X-Plane's window class, so that the
Windows probes see X-Plane; beside the tests' stand-in SimConnect.dll with an idle stand-in of
MSFS; and its end on each of the ways Windows asks a program without a window to end.

Usage: windows_program_test.py PROGRAM_DIR TEST_BIN_DIR X_PLANE_SIM
"""
import asyncio
import io
import json
import os
import secrets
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
from local_collector import Collector, make_certificates
from process_fixture import Output, expect_message, free_port, program_version

PROGRAM_DIR, TEST_BIN, SIM = (os.path.abspath(argument) for argument in sys.argv[1:4])
del sys.argv[1:4]
WineTestCase.TEST_BIN = TEST_BIN
PROGRAM = "panelora-server.exe"
GREETING = {"type": "server_version", "version": program_version()}
FRAMES_PER_SECOND = 30
DISPLAY_SIZE = (200, 160)
AIRCRAFT_ID = "ToLiss_A20N"
MEASUREMENT_ID = "G-TEST123"
API_SECRET = "k3Vq-9xZ_TestSecret22c"


async def expect(ws, what, predicate, timeout=15, binary=False):
    return await expect_message(ws, what, predicate, timeout, binary)


def telemetry(sim_type, predicate=lambda m: True):
    return lambda m: m.get("sim_type") == sim_type and "spd" in m and predicate(m)


class WindowsProgramTestCase(WineTestCase):
    def setUp(self):
        super().setUp()
        self.ws_port = free_port()
        self.ca_bundle, certificate, key = make_certificates(self.home.name)
        self.collector = Collector(certificate, key)
        self.addCleanup(self.collector.close)

    def deployment(self, **members):
        """A deployment file keeping everything on loopback, with usage events going to the
        collector: it shows that the end reports "app_close"."""
        return self.write_deployment(
            ANALYTICS_ENDPOINT="https://127.0.0.1:%d/mp/collect" % self.collector.port,
            CA_BUNDLE=windows_path(self.ca_bundle), MEASUREMENT_ID=MEASUREMENT_ID,
            API_SECRET=API_SECRET, **members)

    def start_program(self, config, *extra, program_dir=PROGRAM_DIR, console=False, **options):
        """The program headless, on the test's WebSocket port; under the console host (whose
        standard input then takes "ctrl-c") with `console`."""
        command = [os.path.join(program_dir, PROGRAM), "--headless", "--config", windows_path(config),
                   "--ws-port", str(self.ws_port), *extra]
        if console:
            command.insert(0, self.helper("console_host.exe"))
            options["stdin"] = subprocess.PIPE
        server, output = self.wine(*command, **options)
        output.wait_for("WebSocket Server started on port %d" % self.ws_port, 60)
        return server, output

    def assert_clean_end(self, status, output):
        self.assertEqual(status, 0, output.lines)
        self.assertIn("[Server] Shutting down...", output.lines)
        self.assertTrue(wait_until(lambda: "app_close" in self.collector.names(), 5),
                        "app_close never reached the collector: %r" % self.collector.names())


class XplaneTest(WindowsProgramTestCase):
    def test_a_client_flies_streams_and_keeps_layouts_through_the_windows_program(self):
        xplane = os.path.join(self.home.name, "X-Plane 12")
        config = self.deployment(
            XOR_KEY=secrets.token_hex(16), XPLANE_PORT=free_port(socket.SOCK_DGRAM),
            MY_PORT=free_port(socket.SOCK_DGRAM), PLUGIN_TEXTURE_PORT=free_port(),
            WEBFMC_PORT=free_port())
        sim = self.spawn(SIM, "--config", config, "--xplane-dir", xplane, "--fps",
                         str(FRAMES_PER_SECOND), "--display-size", "%dx%d" % DISPLAY_SIZE)
        sim_output = Output(sim)
        sim_output.wait_for("[x-plane-sim] Ready", 30)
        self.start_simulator_process(xplane, "X-Plane.exe", "X-System")
        server, output = self.start_program(config, "--xplane-path", windows_path(xplane))
        output.wait_for("[Server] Database initialized", 30)

        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}", max_size=None) as ws:
                self.assertEqual(json.loads(await ws.recv()), GREETING)
                await expect(ws, "connected status", lambda m: m.get("status") == "connected")
                record = await expect(ws, "airliner telemetry", telemetry(
                    "xplane", lambda m: m.get("lat_mode_text") == "NAV" and "target_alt" in m), 30)
                self.assertGreater(record["spd"], 100)

                # Commands reach the stand-in and come back in the telemetry.
                await ws.send(json.dumps({"command": "set_val", "type": "hdg", "value": 123}))
                await expect(ws, "selected heading", telemetry(
                    "xplane", lambda m: m.get("target_hdg") == 123.0))
                await ws.send(json.dumps({"command": "inc_alt"}))
                await expect(ws, "raised altitude target", telemetry(
                    "xplane", lambda m: m.get("target_alt") == record["target_alt"] + 100))
                sim_output.wait_for("[X-Plane] CMND AirbusFBW/ALTup", 5)

                # The PFD streamed as decodable images at the stand-in's rate.
                await ws.send(json.dumps({"command": "stream_xtexture_start", "window_id": 1}))
                images = lambda m: len(m) > 1  # noqa: E731 (one byte alone is a heartbeat)
                frames = [await expect(ws, "first PFD frame", images, 20, binary=True)]
                window_end = time.monotonic() + 2.0
                while time.monotonic() < window_end:
                    frames.append(await expect(ws, "PFD frames", images, 2, binary=True))
                for frame in frames:
                    self.assertEqual(frame[0], 1)
                    with Image.open(io.BytesIO(frame[1:])) as picture:
                        picture.load()
                        self.assertEqual((picture.format, picture.size), ("PNG", DISPLAY_SIZE))
                self.assertGreaterEqual(len(frames) - 1, 2.0 * FRAMES_PER_SECOND * 0.8,
                                        "fewer frames than the stand-in sends")
                await ws.send(json.dumps({"command": "stream_xtexture_stop", "window_id": 1}))

                # A layout saved, and read back with the stand-in's own.
                layout = {"aircraft": "Windows_Test_C172", "type": "G1000", "windows": [
                    {"id": 1, "name": "PFD", "x": 0, "y": 0, "w": 512, "h": 384}]}
                await ws.send(json.dumps({"command": "save_aircraft", "id": "Windows_Test_C172",
                                          "data": layout}))
                saved = await expect(ws, "save status", lambda m: m.get("type") == "save_status")
                self.assertEqual(saved, {"type": "save_status", "success": True,
                                         "id": "Windows_Test_C172"})
                await ws.send(json.dumps({"command": "get_compatible_aircraft", "type": "any"}))
                listed = await expect(ws, "layout list",
                                      lambda m: m.get("type") == "compatible_aircraft")
                self.assertEqual(sorted(entry["id"] for entry in listed["data"]),
                                 [AIRCRAFT_ID, "Windows_Test_C172"])

        asyncio.run(session())
        self.assert_clean_end(self.stop_headless(server, output), output)
        sim.send_signal(signal.SIGTERM)
        self.assertEqual(sim.wait(timeout=10), 0)


class EndTest(WindowsProgramTestCase):
    def test_every_way_windows_asks_a_headless_run_to_end_is_a_clean_end(self):
        # Ctrl+Break takes the same way as Ctrl+C, but Wine does not pass it on.
        for how in ("close", "end-session", "ctrl-c"):
            with self.subTest(how):
                self.collector.events.clear()
                console = how.startswith("ctrl")
                server, output = self.start_program(self.deployment(), console=console)
                self.assertTrue(wait_until(lambda: "app_open" in self.collector.names(), 20),
                                "app_open never arrived")
                if console:
                    server.stdin.write(how + "\n")
                    server.stdin.flush()
                    status = server.wait(timeout=20)
                else:
                    status = self.stop_headless(server, output, how)
                self.assert_clean_end(status, output)


class MsfsTest(WindowsProgramTestCase):
    def test_a_client_gets_msfs_telemetry_and_its_commands_become_events(self):
        # The program's folder as installed, with the stand-in SimConnect.dll beside it.
        program_dir = os.path.join(self.home.name, "program")
        shutil.copytree(PROGRAM_DIR, program_dir)
        shutil.copy(os.path.join(TEST_BIN, "SimConnect.dll"), program_dir)
        values = os.path.join(self.home.name, "simulator.txt")
        events = os.path.join(self.home.name, "events.txt")
        with open(values, "w") as f:
            f.write("ATC MODEL=C172\nAIRSPEED INDICATED=112.5\nINDICATED ALTITUDE=3500\n"
                    "PLANE HEADING DEGREES MAGNETIC=270\nAUTOPILOT MASTER=1\n"
                    "AUTOPILOT HEADING LOCK=1\nFLAPS HANDLE PERCENT=50\n")
        self.env["PANELORA_FAKE_SIM_VALUES"] = windows_path(values)
        self.env["PANELORA_FAKE_SIM_EVENTS"] = windows_path(events)
        self.start_simulator_process(os.path.join(self.home.name, "MSFS"), "FlightSimulator.exe",
                                     "AceApp")
        server, output = self.start_program(self.deployment(), program_dir=program_dir)
        self.assertNotIn("SimConnect library not found. MSFS support disabled.", output.lines)

        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}", max_size=None) as ws:
                self.assertEqual(json.loads(await ws.recv()), GREETING)
                record = await expect(ws, "MSFS telemetry", telemetry("msfs"), 30)
                self.assertEqual((record["icao"], record["spd"], record["alt"], record["hdg"]),
                                 ("C172", 112.5, 3500.0, 270.0))
                self.assertEqual((record["flaps"], record["ap"], record["lat_mode_text"]),
                                 (0.5, True, "HDG"))
                await ws.send(json.dumps({"command": "ap_toggle"}))
                def transmitted():
                    if not os.path.exists(events):
                        return []
                    with open(events) as f:
                        return f.read().splitlines()
                self.assertTrue(wait_until(lambda: "AUTOPILOT_MASTER_TOGGLE 0" in transmitted()),
                                "the command never reached the simulator: %r" % transmitted())

        asyncio.run(session())
        self.assertIn("Connected to MSFS SimConnect", output.lines)
        self.assert_clean_end(self.stop_headless(server, output), output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
