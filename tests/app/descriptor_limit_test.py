#!/usr/bin/python3
"""The headless server at its limit of open files: it waits quietly instead of spinning, and
serves again once descriptors are free.

Usage: descriptor_limit_test.py PATH_TO_PANELORA_SERVER
"""
import asyncio
import json
import os
import resource
import socket
import sys
import time
import unittest

import websockets

from process_fixture import Output, ProcessTestCase, free_port, program_version

# It runs in a temporary working folder: its path is made absolute first.
SERVER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/panelora-server")
GREETING = json.dumps({"type": "server_version", "version": program_version()})
OPEN_FILES = 64  # soft and hard: the server cannot raise it
CONNECTIONS = 2 * OPEN_FILES
UPGRADE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def cpu_seconds(pid):
    """User and system time of every thread of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def limit_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES, OPEN_FILES))


class DescriptorLimitTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.ws_port = free_port()
        self.config = self.write_deployment()
        self.clients = []

    def tearDown(self):
        self.close_clients()
        super().tearDown()

    def close_clients(self):
        for client in self.clients:
            client.close()
        self.clients = []

    def test_out_of_descriptors_the_server_pauses_and_then_serves_again(self):
        server = self.spawn(SERVER, "--headless", "--config", self.config, "--ws-port",
                            str(self.ws_port), preexec_fn=limit_open_files)
        output = Output(server)
        output.wait_for("WebSocket Server started on port %d" % self.ws_port, timeout=10)

        # More clients than descriptors: those the server cannot accept wait in its backlog.
        for _ in range(CONNECTIONS):
            client = socket.create_connection(("127.0.0.1", self.ws_port))
            client.sendall(UPGRADE.encode())
            self.clients.append(client)
        deadline = time.monotonic() + 10
        while open_descriptors(server.pid) < OPEN_FILES and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(open_descriptors(server.pid), OPEN_FILES)

        # The share of one core the server takes while it stays at its limit.
        before = cpu_seconds(server.pid)
        started = time.monotonic()
        time.sleep(2)
        share = (cpu_seconds(server.pid) - before) / (time.monotonic() - started)
        self.assertLess(share, 0.2, "the server kept a core busy at its limit of open files")
        output.wait_for("[Server] Out of file descriptors; pausing new connections", timeout=1)
        self.assertEqual(sum("Out of file descriptors" in line for line in output.lines), 1,
                         "one line for the whole episode")

        self.close_clients()

        async def served():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}",
                                          open_timeout=10) as ws:
                return await asyncio.wait_for(ws.recv(), 10)

        self.assertEqual(asyncio.run(served()), GREETING)
        output.wait_for("[Server] File descriptors available again; accepting new connections",
                        timeout=5)
        self.assertIsNone(server.poll(), "the server is still running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
