#!/usr/bin/python3
"""The server and the simulator stand-in as two processes, checked from outside by an
independent WebSocket client: greeting, status, telemetry, a command, a display stream and the
layout store.

Usage: demo_end_to_end_test.py PATH_TO_PANELORA_SERVER PATH_TO_X_PLANE_SIM
"""
import asyncio
import io
import json
import os
import secrets
import signal
import socket
import sys
import time
import unittest

import websockets
from PIL import Image

from process_fixture import Output, ProcessTestCase, expect_message, free_port, program_version

# Both run in a temporary working folder: their paths are made absolute first.
SIM = os.path.abspath(sys.argv.pop(2) if len(sys.argv) > 2 else "build/bin/x-plane-sim")
SERVER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/panelora-server")
DISPLAY_SIZE = (200, 160)
FRAMES_PER_SECOND = 60
AIRCRAFT_ID = "ToLiss_A20N"



class DemoEndToEndTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.xplane = os.path.join(self.home.name, "X-Plane 12")
        self.ws_port = free_port()
        self.config = self.write_deployment(
            XOR_KEY=secrets.token_hex(16),
            XPLANE_PORT=free_port(socket.SOCK_DGRAM),
            MY_PORT=free_port(socket.SOCK_DGRAM),
            PLUGIN_TEXTURE_PORT=free_port(),
            WEBFMC_PORT=free_port(),
        )

    def start(self, *command):
        process = self.spawn(*command)
        return process, Output(process)

    async def expect(self, ws, what, predicate, timeout=10, binary=False):
        return await expect_message(ws, what, predicate, timeout, binary)

    @staticmethod
    def telemetry(predicate):
        return lambda m: m.get("sim_type") == "xplane" and "spd" in m and predicate(m)

    def start_both(self, family):
        """The stand-in, then the server once the stand-in's X-Plane folder is ready."""
        sim, sim_output = self.start(SIM, "--config", self.config, "--xplane-dir", self.xplane, "--family", family,
                                     "--fps", str(FRAMES_PER_SECOND), "--display-size", "%dx%d" % DISPLAY_SIZE)
        sim_output.wait_for("[x-plane-sim] Ready", 20)
        server, server_output = self.start(SERVER, "--headless", "--config", self.config, "--ws-port",
                                           str(self.ws_port), "--xplane-path", self.xplane)
        server_output.wait_for("WebSocket Server started on port %d" % self.ws_port, 20)
        server_output.wait_for("[Server] Database initialized", 5)
        return sim, sim_output, server

    def stop_both(self, sim, server):
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=10), 0)
        sim.send_signal(signal.SIGTERM)
        self.assertEqual(sim.wait(timeout=10), 0)

    def test_a_client_flies_streams_and_keeps_layouts_through_the_server(self):
        sim, sim_output, server = self.start_both("toliss")

        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}", max_size=None) as ws:
                self.assertEqual(json.loads(await ws.recv()), {"type": "server_version", "version": program_version()})
                await self.expect(ws, "connected status", lambda m: m.get("status") == "connected")

                # Telemetry of the airliner, with its autopilot's mode texts.
                record = await self.expect(ws, "airliner telemetry", self.telemetry(
                    lambda m: m.get("lat_mode_text") == "NAV" and m.get("layout") == "GENERIC" and "target_alt" in m))
                self.assertEqual((record["vert_mode_text"], record["spd_mode_text"]), ("MGD", "MGD"))
                self.assertGreater(record["spd"], 100)
                # The plugin's aircraft datagram, its display type taken from the shared layout store.
                info = await self.expect(ws, "aircraft information", lambda m: isinstance(m.get("aircraft"), dict))
                self.assertEqual(info["aircraft"]["icao"], "A20N")
                self.assertEqual(info["aircraft"]["pfd_type"], "Airbus")

                # Commands reach the stand-in and come back in the telemetry.
                await ws.send(json.dumps({"command": "set_val", "type": "hdg", "value": 123}))
                await self.expect(ws, "selected heading", self.telemetry(
                    lambda m: m.get("target_hdg") == 123.0 and m.get("lat_mode_text") == "HDG"))
                selected_altitude = record["target_alt"]
                await ws.send(json.dumps({"command": "inc_alt"}))
                await self.expect(ws, "raised altitude target", self.telemetry(
                    lambda m: m.get("target_alt") == selected_altitude + 100))
                sim_output.wait_for("[X-Plane] CMND AirbusFBW/ALTup", 5)

                # The display list, then one display streamed as decodable images.
                await ws.send(json.dumps({"command": "xtexture_list_windows"}))
                windows = await self.expect(ws, "display windows", lambda m: m.get("type") == "xtexture_windows"
                                            and m.get("data") == {"1": "PFD", "2": "ND"} and "aircraft_type" in m)
                self.assertEqual((windows["aircraft"], windows["aircraft_type"]), (AIRCRAFT_ID, "Airbus"))
                await ws.send(json.dumps({"command": "stream_xtexture_start", "window_id": 1}))

                def image(m):
                    return len(m) > 1  # one byte alone is a heartbeat: the image did not change

                first = await self.expect(ws, "first PFD frame", image, binary=True)
                frames = [first]
                window_end = time.monotonic() + 2.0
                while time.monotonic() < window_end:
                    frames.append(await self.expect(ws, "PFD frames", image, timeout=2, binary=True))
                for frame in frames:
                    self.assertEqual(frame[0], 1)
                    with Image.open(io.BytesIO(frame[1:])) as picture:
                        picture.load()
                        self.assertEqual((picture.format, picture.size), ("PNG", DISPLAY_SIZE))
                self.assertGreaterEqual(len(frames) - 1, 2.0 * 25, "fewer than 25 frames a second")
                await ws.send(json.dumps({"command": "stream_xtexture_stop", "window_id": 1}))

                # Layouts: the stand-in's own, read through the same key, and one saved and read back.
                await ws.send(json.dumps({"command": "get_compatible_aircraft", "type": "any"}))
                listed = await self.expect(ws, "layout list", lambda m: m.get("type") == "compatible_aircraft")
                self.assertEqual(listed["data"], [{"id": AIRCRAFT_ID, "type": "Airbus"}])
                layout = {"aircraft": "Demo_Test_C172", "type": "G1000", "windows": [
                    {"id": 1, "name": "PFD", "x": 0, "y": 0, "w": 512, "h": 384}]}
                await ws.send(json.dumps({"command": "save_aircraft", "id": "Demo_Test_C172", "data": layout}))
                saved = await self.expect(ws, "save status", lambda m: m.get("type") == "save_status")
                self.assertEqual(saved, {"type": "save_status", "success": True, "id": "Demo_Test_C172"})
                await ws.send(json.dumps({"command": "get_compatible_aircraft", "type": "G1000"}))
                listed = await self.expect(ws, "G1000 layouts", lambda m: m.get("type") == "compatible_aircraft")
                self.assertEqual(listed["data"], [{"id": "Demo_Test_C172", "type": "G1000"}])

        asyncio.run(session())
        self.stop_both(sim, server)

    def test_the_light_aircraft_flies_on_the_standard_autopilot_datarefs(self):
        sim, _, server = self.start_both("default")

        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}", max_size=None) as ws:
                record = await self.expect(ws, "light aircraft telemetry", self.telemetry(
                    lambda m: m.get("lat_mode_text") == "LNAV"))
                self.assertEqual((record["vert_mode_text"], record["layout"]), ("VS ALTS", "G1000"))
                info = await self.expect(ws, "aircraft information", lambda m: isinstance(m.get("aircraft"), dict))
                self.assertEqual(info["aircraft"]["pfd_type"], "G1000")
                await ws.send(json.dumps({"command": "set_val", "type": "hdg", "value": 200}))
                await self.expect(ws, "selected heading", self.telemetry(
                    lambda m: m.get("target_hdg") == 200.0 and m.get("lat_mode_text") == "HDG"))

        asyncio.run(session())
        self.stop_both(sim, server)


if __name__ == "__main__":
    unittest.main(verbosity=2)
