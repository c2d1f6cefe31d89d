#!/usr/bin/python3
"""The headless server binary driven from outside, with an independent WebSocket client.

Usage: headless_test.py PATH_TO_PANELORA_SERVER
"""
import asyncio
import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

import websockets

from process_fixture import ProcessTestCase, free_port, program_version

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/panelora-server"
GREETING = json.dumps({"type": "server_version", "version": program_version()})



class HeadlessServerTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.ws_port = free_port()
        self.config = self.write_deployment()

    def start_server(self, *extra):
        return self.spawn(SERVER, "--config", self.config, "--ws-port", str(self.ws_port), *extra)

    def wait_for_line(self, process, *texts, timeout=10):
        """Reads until every one of `texts` has been printed, in any order."""
        deadline = time.monotonic() + timeout
        seen = []
        missing = list(texts)
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            seen.append(line)
            missing = [text for text in missing if text not in line]
            if not missing:
                return seen
        self.fail(f"{missing!r} never printed; output was {seen!r}")

    def test_help_lists_the_options(self):
        result = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 0)
        for option in ("--headless", "--config", "--ws-port", "--debug", "--xplane-path"):
            self.assertIn(option, result.stdout)

    def test_serves_a_client_then_ends_cleanly_on_sigterm(self):
        server = self.start_server("--headless")
        self.wait_for_line(server, "WebSocket Server started on port %d" % self.ws_port)

        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}") as ws:
                self.assertEqual(await ws.recv(), GREETING)
                status = json.loads(await asyncio.wait_for(ws.recv(), 5))
                self.assertIn(status["status"], ("waiting_for_sim", "connected"))

                # A second copy leaves at once and silently; the first is undisturbed.
                second = subprocess.run(
                    [SERVER, "--headless", "--config", self.config, "--ws-port", str(free_port())],
                    cwd=self.home.name, env=self.env, capture_output=True, text=True, timeout=10)
                self.assertEqual((second.returncode, second.stdout, second.stderr), (0, "", ""))
                # Started with a display, the second copy first asks the first to show its
                # window, which a headless copy has not: it still leaves at once, silently.
                desktop = subprocess.run(
                    [SERVER, "--config", self.config, "--ws-port", str(free_port())],
                    cwd=self.home.name, env=dict(self.env, DISPLAY=":99"), capture_output=True,
                    text=True, timeout=10)
                self.assertEqual((desktop.returncode, desktop.stdout, desktop.stderr), (0, "", ""))
                json.loads(await asyncio.wait_for(ws.recv(), 5))

                server.send_signal(signal.SIGTERM)
                # A status message may still be on its way (a slow build takes a while to stop).
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline:
                        await asyncio.wait_for(ws.recv(), max(deadline - time.monotonic(), 0))
                self.assertEqual(closed.exception.rcvd.code, 1001)

        asyncio.run(session())
        self.assertEqual(server.wait(timeout=2), 0)

    def test_deferred_startup_reports_the_start_and_migrates_plugin_files(self):
        xplane = os.path.join(self.home.name, "X-Plane 12")
        aircraft = os.path.join(xplane, "Resources", "plugins", "PaneloraBridge", "Aircraft")
        os.makedirs(aircraft)
        with open(os.path.join(aircraft, "A320.json"), "w") as f:
            f.write('{"pfd": [0, 0, 512, 512]}')
        secret = "k3Vq-9xZ_TestSecret22c"
        with open(self.config) as f:
            deployment = json.load(f)
        deployment.update({
            "XOR_KEY": "0123456789abcdefghijklmnopqrstuv",
            "MEASUREMENT_ID": "G-TEST123",
            "API_SECRET": secret,
            # Nobody listens there: the report fails without leaving the machine.
            "ANALYTICS_ENDPOINT": "https://127.0.0.1:%d/mp/collect" % free_port(),
        })
        with open(self.config, "w") as f:
            json.dump(deployment, f)

        server = self.start_server("--headless", "--xplane-path", xplane)
        # The report and the migration run side by side: their lines come in either order.
        seen = self.wait_for_line(server, "[Security] Migrated A320.json to .dat", "Analytics Error: ")
        self.assertTrue(os.path.exists(os.path.join(aircraft, "A320.dat")))
        self.assertFalse(os.path.exists(os.path.join(aircraft, "A320.json")))
        with open(os.path.join(self.home.name, ".config", "Panelora", "analytics_client_id.txt")) as f:
            self.assertEqual(len(f.read()), 36)

        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=5), 0)
        seen.append(server.stdout.read())
        self.assertNotIn(secret, "".join(seen))

    def test_discovery_announces_the_port_given_on_the_command_line(self):
        with open(self.config) as f:
            discovery_port = json.load(f)["DISCOVERY_BROADCAST_PORT"]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listener:
            listener.bind(("127.0.0.1", discovery_port))
            listener.settimeout(10)
            server = self.start_server("--headless")  # --ws-port, not the WSPort setting
            announcement = json.loads(listener.recv(2048))
        self.assertEqual(announcement["type"], "xplane_bridge")
        self.assertEqual(announcement["port"], self.ws_port)
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=5), 0)

    def test_a_busy_websocket_port_is_listened_on_once_it_is_free(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", self.ws_port))
        holder.listen()
        server = self.start_server("--headless")
        self.wait_for_line(server, "CRITICAL: Port Conflict Detected!",
                           "Cannot open the WebSocket server on port %d: Address already in use"
                           % self.ws_port)
        self.assertIsNone(server.poll(), "the server keeps running")
        holder.close()
        # The next attempt, a few seconds later, finds the port free.
        self.wait_for_line(server, "WebSocket Server started on port %d" % self.ws_port,
                           timeout=20)

        async def greeted():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}") as ws:
                return await asyncio.wait_for(ws.recv(), 5)

        self.assertEqual(asyncio.run(greeted()), GREETING)
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=5), 0)

    def test_a_busy_xplane_port_ends_with_status_1(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
            holder.bind(("0.0.0.0", 0))
            self.config = self.write_deployment(MY_PORT=holder.getsockname()[1])
            server = self.start_server("--headless")
            self.assertEqual(server.wait(timeout=10), 1)
            output = server.stdout.read()
        self.assertIn("CRITICAL: Port Conflict Detected!", output)
        self.assertIn("Cannot open the X-Plane socket", output)

if __name__ == "__main__":
    unittest.main(verbosity=2)
