#!/usr/bin/python3
"""The cockpit page in headless Chromium, served by the server beside the simulator stand-in:
live values, the display list, a display streamed with flat memory, a command button, a window
name that looks like markup, and a server restart.

Usage: web_cockpit_test.py PATH_TO_PANELORA_SERVER PATH_TO_X_PLANE_SIM
       web_cockpit_test.py --screenshot OUT.png --url http://127.0.0.1:PORT/
           (a picture of the page as a phone shows it, against a server that already runs)
Ends with 77 (skipped) where Chromium is not installed.
"""
import asyncio
import json
import os
import secrets
import signal
import socket
import sys
import time
import unittest

from headless_chromium import SKIPPED, Chromium, Page, find_chromium
from process_fixture import Output, ProcessTestCase, free_port

PHONE = (390, 844)
FRAMES_PER_SECOND = 30
MEASURED_SECONDS = 5
# What the page may keep of the frames it showed: a frame is tens of kilobytes, so frames that
# are never released pass this within the measured seconds.
HEAP_MARGIN_BYTES = 1024 * 1024
HOSTILE_NAME = "<img src=x onerror=window.injected=1>"

CHROMIUM = find_chromium()
SIM = SERVER = None

DISPLAY_NAMES = "Array.from(document.querySelectorAll('#display-list button'), b => b.textContent)"
STREAM_SOURCE = "document.getElementById('stream').getAttribute('src') || ''"


def button(text):
    return ("Array.from(document.querySelectorAll('button'))"
            f".find(b => b.textContent.trim() === {json.dumps(text)})")


def value_of(element_id):
    return f"document.getElementById({json.dumps(element_id)}).textContent"


async def wait_for_values(page):
    """Speed and altitude as numbers; returns them."""
    return await page.wait_for(
        f"(() => {{ const v = [{value_of('spd')}, {value_of('alt')}]; "
        "return v.every(t => /^-?[0-9]+$/.test(t)) && v; })()", "speed and altitude shown")


async def wait_until_flying(page):
    """Speed and altitude shown, then both changed: the values are live."""
    first = await wait_for_values(page)
    await page.wait_for(
        f"{value_of('spd')} !== {json.dumps(first[0])} && {value_of('alt')} !== {json.dumps(first[1])}",
        "speed and altitude changing")


async def open_cockpit(page, url):
    await page.phone(*PHONE)
    await page.call("Page.navigate", url=url)
    await page.wait_for("document.getElementById('connection')?.dataset.state === 'open'", "connected")


async def watch_display(page, name):
    await page.wait_for(f"{DISPLAY_NAMES}.includes({json.dumps(name)})", f"{name} listed")
    await page.tap(f"Array.from(document.querySelectorAll('#display-list button'))"
                   f".find(b => b.textContent === {json.dumps(name)})")
    await page.wait_for(f"{STREAM_SOURCE}.startsWith('blob:')", f"{name} frames shown")


class WebCockpitTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.xplane = os.path.join(self.home.name, "X-Plane 12")
        self.ws_port = free_port()
        self.plugin_port = free_port()
        self.config = self.write_deployment(
            XOR_KEY=secrets.token_hex(16),
            XPLANE_PORT=free_port(socket.SOCK_DGRAM),
            MY_PORT=free_port(socket.SOCK_DGRAM),
            PLUGIN_TEXTURE_PORT=self.plugin_port,
            WEBFMC_PORT=free_port(),
        )
        self.chromium = Chromium(CHROMIUM, self.env)
        self.addCleanup(self.chromium.close)

    def start_server(self):
        server = self.spawn(SERVER, "--headless", "--config", self.config, "--ws-port", str(self.ws_port),
                            "--xplane-path", self.xplane)
        Output(server).wait_for("WebSocket Server started on port %d" % self.ws_port, 20)
        return server

    def rename_window(self, window_id, name):
        """Renames a display as the plugin would: a line to the stand-in's texture service, which
        then offers its new window list to every connection."""
        with socket.create_connection(("127.0.0.1", self.plugin_port), timeout=10) as plugin:
            plugin.recv(65536)  # its greeting
            plugin.sendall(f"R{window_id} {name}\n".encode())

    def test_the_page_flies_streams_and_commands_through_the_server(self):
        sim = self.spawn(SIM, "--config", self.config, "--xplane-dir", self.xplane, "--fps",
                         str(FRAMES_PER_SECOND))
        sim_output = Output(sim)
        sim_output.wait_for("[x-plane-sim] Ready", 20)
        server = self.start_server()

        async def session():
            page = await Page.open(self.chromium)
            try:
                await open_cockpit(page, f"http://127.0.0.1:{self.ws_port}/")
                await wait_until_flying(page)
                await page.wait_for(f"{value_of('lat_mode')}.length > 0", "lateral mode shown")
                await watch_display(page, "PFD")
                self.assertEqual(await page.evaluate(DISPLAY_NAMES), ["PFD", "ND"])
                await self.check_frames_and_memory(page)

                await page.tap(button("HDG +"))
                sim_output.wait_for("[X-Plane] CMND AirbusFBW/HDGup", 10)

                self.rename_window(1, HOSTILE_NAME)
                await page.wait_for(f"{DISPLAY_NAMES}.includes({json.dumps(HOSTILE_NAME)})",
                                    "the new name shown")
                self.assertEqual(await page.evaluate(value_of("viewer-name")), HOSTILE_NAME)
                self.assertEqual(await page.evaluate("document.querySelectorAll('main img').length"), 1,
                                 "only the stream's own picture")
                self.assertIsNone(await page.evaluate("window.injected"))
                self.assertEqual(page.errors, [])

                # A restart of the server: the page finds it again by itself and goes on streaming.
                server.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait(timeout=10), 0)
                await page.wait_for("document.getElementById('connection').dataset.state === 'closed'",
                                    "the lost connection shown")
                self.start_server()
                await page.wait_for("document.getElementById('connection').dataset.state === 'open'",
                                    "connected again", timeout=20)
                await wait_until_flying(page)
                shown = await page.evaluate(STREAM_SOURCE)
                await page.wait_for(f"{STREAM_SOURCE} !== {json.dumps(shown)}", "frames again")
            finally:
                await page.close()

        asyncio.run(session())

    async def check_frames_and_memory(self, page):
        """Frames at 20 a second or more, each one's URL released, and no growth of the page's
        memory over the measured seconds."""
        await page.evaluate("window.framesShown = 0; document.getElementById('stream')"
                            ".addEventListener('load', () => window.framesShown++), true")
        await page.wait_for("window.framesShown > 10", "frames settling")
        before = await page.js_heap_bytes()
        early_url = await page.evaluate(STREAM_SOURCE)
        first_count = await page.evaluate("window.framesShown")
        started = time.monotonic()
        await asyncio.sleep(MEASURED_SECONDS)
        shown = await page.evaluate("window.framesShown") - first_count
        elapsed = time.monotonic() - started
        after = await page.js_heap_bytes()

        self.assertGreaterEqual(shown / elapsed, 20, f"{shown} frames in {elapsed:.1f} s")
        self.assertLess(after - before, HEAP_MARGIN_BYTES, f"heap {before} -> {after} bytes")
        self.assertEqual(page.errors, [])
        # A picture of the page's own loads from a blob: URL; the early frame's no longer does
        # (Chromium logs that failed load as an error of its own).
        loads = await page.evaluate(f"""(async () => {{
            const loads = (url) => new Promise((resolve) => {{
                const picture = new Image();
                picture.onload = () => resolve(true);
                picture.onerror = () => resolve(false);
                picture.src = url;
            }});
            const canvas = document.createElement('canvas');
            canvas.width = canvas.height = 2;
            const probe = URL.createObjectURL(await new Promise((r) => canvas.toBlob(r)));
            const result = [await loads(probe), await loads({json.dumps(early_url)})];
            URL.revokeObjectURL(probe);
            return result;
        }})()""")
        self.assertEqual(loads, [True, False], "a live URL loads; the early frame's was released")
        page.errors.clear()


async def take_screenshot(url, path):
    chromium = Chromium(CHROMIUM)
    try:
        page = await Page.open(chromium)
        try:
            await open_cockpit(page, url)
            await wait_for_values(page)
            await watch_display(page, "PFD")
            await page.wait_for(f"{value_of('lat_mode')}.length > 0", "modes shown")
            await page.wait_for("document.getElementById('simulator').dataset.state === 'connected'",
                                "simulator shown")
            await page.evaluate("window.scrollTo(0, 0), true")
            await asyncio.sleep(1)  # a few more frames and values: a picture of a steady page
            await page.screenshot(path)
        finally:
            await page.close()
    finally:
        chromium.close()


def main():
    global SERVER, SIM
    if CHROMIUM is None:
        print("chromium is not installed; skipping the cockpit page in a browser")
        sys.exit(SKIPPED)
    if len(sys.argv) == 5 and sys.argv[1] == "--screenshot" and sys.argv[3] == "--url":
        asyncio.run(take_screenshot(sys.argv[4], sys.argv[2]))
        return
    # Both run in a temporary working folder: their paths are made absolute first.
    SIM = os.path.abspath(sys.argv.pop(2) if len(sys.argv) > 2 else "build/bin/x-plane-sim")
    SERVER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/panelora-server")
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
