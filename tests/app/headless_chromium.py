"""Headless Chromium driven over its DevTools protocol, for the tests and pictures of the cockpit
page. Chromium listens for the protocol on a loopback port only and resolves no host name but
127.0.0.1, so nothing it does leaves the machine."""
import asyncio
import base64
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

import websockets

# ctest's SKIP_RETURN_CODE for a machine without Chromium.
SKIPPED = 77


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Chromium:
    """A private headless Chromium (own profile folder, killed with its children at the end)."""

    def __init__(self, executable, env=None):
        self.profile = tempfile.TemporaryDirectory()
        self.log = open(os.path.join(self.profile.name, "chromium.log"), "w")
        flags = [
            "--headless=new", "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
            f"--user-data-dir={self.profile.name}/data", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "--disable-default-apps", "--disable-dev-shm-usage", "--disable-gpu",
            "--mute-audio", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses its sandbox to root (CI containers)
        # Its temporary files go into the profile folder too, so that nothing stays behind.
        scratch = os.path.join(self.profile.name, "tmp")
        os.mkdir(scratch)
        env = dict(os.environ if env is None else env, TMPDIR=scratch)
        self.process = subprocess.Popen([executable, *flags, "about:blank"], stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True, env=env)
        self.port = self._devtools_port()

    def _devtools_port(self):
        active = os.path.join(self.profile.name, "data", "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"chromium ended with {self.process.returncode}: {self.output()}")
            try:
                with open(active) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[0].isdigit():
                    return int(lines[0])
            except FileNotFoundError:
                pass
            time.sleep(0.1)
        raise RuntimeError("chromium did not open its DevTools port: " + self.output())

    def output(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()[-4000:]

    def page_address(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=10) as reply:
            targets = json.load(reply)
        return next(t["webSocketDebuggerUrl"] for t in targets if t["type"] == "page")

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()
        self.profile.cleanup()


class Page:
    """One page over the DevTools protocol: calls, evaluations, taps, and the errors it logged."""

    def __init__(self, connection):
        self.connection = connection
        self.next_id = 0
        self.pending = {}
        self.errors = []
        self.reader = asyncio.create_task(self._read())

    @classmethod
    async def open(cls, chromium):
        connection = await websockets.connect(chromium.page_address(), max_size=None)
        page = cls(connection)
        for domain in ("Page", "Runtime", "Log"):
            await page.call(domain + ".enable")
        return page

    async def close(self):
        self.reader.cancel()
        await self.connection.close()

    async def _read(self):
        async for raw in self.connection:
            message = json.loads(raw)
            if "id" in message:
                future = self.pending.pop(message["id"], None)
                if future and not future.done():
                    if "error" in message:
                        future.set_exception(RuntimeError(f"{message['error']}"))
                    else:
                        future.set_result(message.get("result", {}))
            elif message.get("method") == "Runtime.exceptionThrown":
                self.errors.append(message["params"]["exceptionDetails"].get("text", "exception"))
            elif message.get("method") == "Log.entryAdded":
                entry = message["params"]["entry"]
                if entry["level"] == "error":
                    self.errors.append(entry["text"])
            elif message.get("method") == "Runtime.consoleAPICalled":
                if message["params"]["type"] == "error":
                    self.errors.append(str(message["params"]["args"]))

    async def call(self, method, **params):
        self.next_id += 1
        future = asyncio.get_running_loop().create_future()
        self.pending[self.next_id] = future
        await self.connection.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        return await asyncio.wait_for(future, 30)

    async def evaluate(self, expression):
        """The value of a JavaScript expression (a promise is awaited)."""
        result = await self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                                 awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    async def wait_for(self, expression, what, timeout=15):
        """The first truthy value of `expression`, polled until the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            value = await self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: not within {timeout} s ({expression})")
            await asyncio.sleep(0.1)

    async def phone(self, width, height):
        await self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                        deviceScaleFactor=1, mobile=True)
        await self.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)

    async def tap(self, element):
        """A finger's tap on the middle of the element `element` (a JavaScript expression)."""
        x, y = await self.evaluate(f"""(() => {{
            const e = {element};
            e.scrollIntoView({{block: 'center'}});
            const r = e.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2];
        }})()""")
        await self.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        await self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    async def js_heap_bytes(self):
        """The page's JavaScript memory after a full collection, array buffers included."""
        await self.call("HeapProfiler.collectGarbage")
        usage = await self.call("Runtime.getHeapUsage")
        return usage["usedSize"] + usage.get("backingStorageSize", 0)

    async def screenshot(self, path):
        shot = await self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
