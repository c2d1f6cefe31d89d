#!/usr/bin/python3
"""The end of the headless server as an operator sees it: after SIGTERM the "app_close" usage
event reaches the collector, and the process exits with status 0 within 3 seconds, also when the
collector takes the connection and never answers.

The collector is a local HTTPS server on 127.0.0.1 whose certificate comes from a certificate
authority made up with openssl for this run; the server trusts that authority alone (CA_BUNDLE).

Usage: shutdown_test.py PATH_TO_PANELORA_SERVER
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import unittest
import urllib.parse

from local_collector import Collector, make_certificates
from process_fixture import ProcessTestCase, free_port, wait_until

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/panelora-server"
MEASUREMENT_ID = "G-TEST123"
API_SECRET = "k3Vq-9xZ_TestSecret22c"
EXIT_LIMIT = 3.0  # seconds from SIGTERM to the process's end

class SilentCollector:
    """Takes every connection and never says a word, not even its half of the TLS handshake."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


class HeadlessShutdownTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.ca_bundle, self.certificate, self.key = make_certificates(self.home.name)

    def start_server(self, analytics_port):
        config = self.write_deployment(
            ANALYTICS_ENDPOINT="https://127.0.0.1:%d/mp/collect" % analytics_port,
            CA_BUNDLE=self.ca_bundle,
            MEASUREMENT_ID=MEASUREMENT_ID,
            API_SECRET=API_SECRET,
        )
        return self.spawn(SERVER, "--headless", "--config", config, "--ws-port", str(free_port()))

    def terminate_within_limit(self, server):
        """SIGTERM, then the exit status, which must come within EXIT_LIMIT seconds."""
        server.send_signal(signal.SIGTERM)
        try:
            status = server.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            self.fail("still running %.1f s after SIGTERM; output: %r"
                      % (EXIT_LIMIT, server.stdout.read()))
        return status, server.stdout.read()

    def test_app_close_reaches_the_collector_before_a_clean_exit(self):
        collector = Collector(self.certificate, self.key)
        self.addCleanup(collector.close)
        server = self.start_server(collector.port)
        self.assertTrue(wait_until(lambda: "app_open" in collector.names()),
                        "app_open never arrived")

        status, output = self.terminate_within_limit(server)
        self.assertEqual(status, 0, output)
        self.assertEqual(collector.names(), ["app_open", "app_close"])
        address, body = collector.events[-1]
        self.assertEqual(address.path, "/mp/collect")
        self.assertEqual(urllib.parse.parse_qs(address.query),
                         {"measurement_id": [MEASUREMENT_ID], "api_secret": [API_SECRET]})
        self.assertEqual(body["events"], [{"name": "app_close", "params": {
            "duration": "unknown", "engagement_time_msec": 100}}])
        # The client id lives in the test's home folder, never in the real one.
        with open(os.path.join(self.home.name, ".config", "Panelora",
                               "analytics_client_id.txt")) as f:
            self.assertEqual(body["client_id"], f.read())
        self.assertNotIn(API_SECRET, output)

    def test_a_collector_that_never_answers_does_not_hold_the_exit(self):
        collector = SilentCollector()
        self.addCleanup(collector.close)
        server = self.start_server(collector.port)
        # app_open hangs on the silent collector from here on.
        self.assertTrue(wait_until(lambda: len(collector.held) >= 1), "app_open never connected")

        status, output = self.terminate_within_limit(server)
        self.assertEqual(status, 0, output)
        self.assertGreaterEqual(len(collector.held), 2, "app_close was never tried")
        self.assertNotIn(API_SECRET, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
