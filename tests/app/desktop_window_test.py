#!/usr/bin/python3
"""The desktop window driven as a pilot drives it: a private X server (Xvfb), the simulator
stand-in beside the real program, the mouse and the keys from xdotool, and what the screen shows
read back from screenshots. Each test starts everything afresh.

  - learn mode's command search open while X-Plane quits: the program keeps running, the viewer
    and its search stay open;
  - another program on the WebSocket port at the start: the server listens once the port is
    free, and the warning goes;
  - a restart right after the server answered a few page requests: no port conflict is shown;
  - the layout editor closed: the texture it asked for stops streaming;
  - the editor opened again after the aircraft changed: it is the new aircraft's, and Apply
    stores that aircraft's panels under that aircraft's id.

Skipped (status 77, the reason printed) where xdotool, Xvfb, ImageMagick's "import", "ss",
python3-pil or the machine id are missing.

Usage: desktop_window_test.py PATH_TO_PANELORA_SERVER PATH_TO_X_PLANE_SIM
"""
import base64
import ctypes
import io
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import unittest
import urllib.request

from process_fixture import Output, ProcessTestCase, free_port

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/panelora-server"
SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/x-plane-sim"
XOR_KEY = "k3Y-for.Tests_0123456789abcdefXY"

BLUE = (31, 106, 165)        # an enabled button of the theme
CONFIRM = (46, 125, 50)      # "Apply to X-Plane"
CONFLICT = (255, 92, 92)     # "!!! PORT CONFLICT !!!"
ADDRESS = (77, 216, 236)     # "Server IP to type if autodetection fails: ..."


def missing_tools():
    for tool in ("xdotool", "Xvfb", "import", "ss"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    try:
        import PIL  # noqa: F401
    except ImportError:
        return "python3-pil is not installed"
    if not os.path.exists("/etc/machine-id"):
        return "/etc/machine-id is missing: the layout tools need the admin machine's id"
    return None


def admin_machine_id():
    """This machine's id as the program reads it on Linux: /etc/machine-id as a UUID."""
    with open("/etc/machine-id") as f:
        digits = f.read().strip().upper()
    return f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:32]}"


def wait(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", XClientMessage), ("pad", ctypes.c_long * 24)]


class Screen:
    """The private X server: xdotool, screenshots, and the close box a window manager would
    offer (there is none: a WM_DELETE_WINDOW message stands in for it)."""

    def __init__(self, home):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        self.display = f":{number}"
        # A runtime folder of the session: Qt would otherwise make one in /tmp and leave it.
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=runtime)
        self.env.pop("WAYLAND_DISPLAY", None)
        self._x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                       ctypes.POINTER(XEvent)]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._dpy = self._x.XOpenDisplay(self.display.encode())

    def stop(self):
        self._x.XCloseDisplay(self._dpy)
        self.server.terminate()
        self.server.wait()

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                              text=True)
        return done.stdout.split()

    def windows(self, name):
        return self.xdotool("search", "--onlyvisible", "--name", name)

    def window(self, name, timeout=15):
        return wait(lambda: (self.windows(name) or [None])[-1], timeout, f"a window {name!r}")

    def all_windows(self):
        return set(self.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", ""))

    def geometry(self, window):
        values = {}
        for line in subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                   env=self.env, capture_output=True, text=True).stdout.split():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.isdigit() else value
        if "X" not in values:
            raise AssertionError(f"the window {window} has gone")
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", "1")

    def keys(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", key)
            time.sleep(0.05)

    def close(self, window):
        event = XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window)
        event.client.message_type = self._x.XInternAtom(self._dpy, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = self._x.XInternAtom(self._dpy, b"WM_DELETE_WINDOW", 0)
        self._x.XSendEvent(self._dpy, int(window), 0, 0, ctypes.byref(event))
        self._x.XFlush(self._dpy)

    def cover(self, box):
        """A plain window of our own over `box` (x, y, width, height), mapped on top."""
        x, y, width, height = box
        self._x.XCreateSimpleWindow.restype = ctypes.c_ulong
        self._x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + \
            [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        window = self._x.XCreateSimpleWindow(self._dpy, self._x.XDefaultRootWindow(self._dpy), x, y,
                                             width, height, 0, 0, 0)
        self._x.XMapRaised(self._dpy, window)
        self._x.XFlush(self._dpy)
        return window

    def stacking(self):
        """The root's children, bottom to top, as xwininfo lists them."""
        lines = subprocess.run(["xwininfo", "-root", "-children"], env=self.env,
                               capture_output=True, text=True).stdout.splitlines()
        ids = [int(line.split()[0], 16) for line in lines if line.strip().startswith("0x")]
        return list(reversed(ids))  # xwininfo lists them top first

    def shot(self):
        from PIL import Image
        png = subprocess.run(["import", "-window", "root", "png:-"], env=self.env,
                             capture_output=True, check=True).stdout
        return Image.open(io.BytesIO(png)).convert("RGB")


def find_colour(image, colour, box, tolerance=6, topmost=True):
    """The first pixel of `colour` inside `box` (left, top, right, bottom), row by row from the
    top (or from the bottom), or None."""
    left, top, right, bottom = box
    pixels = image.load()
    rows = range(top, bottom) if topmost else range(bottom - 1, top - 1, -1)
    for y in rows:
        for x in range(left, right):
            if all(abs(a - b) <= tolerance for a, b in zip(pixels[x, y], colour)):
                return x, y
    return None


class DesktopWindowTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.screen = Screen(self.home.name)
        self.env = self.screen.env
        self.xplane_dir = os.path.join(self.home.name, "X-Plane 12")
        self.ws_port = free_port()
        self.plugin_port = free_port()
        self.deployment = self.write_deployment(
            XPLANE_PORT=free_port(socket.SOCK_DGRAM), MY_PORT=free_port(socket.SOCK_DGRAM),
            PLUGIN_TEXTURE_PORT=self.plugin_port, WEBFMC_PORT=free_port(), XOR_KEY=XOR_KEY,
            AdminMachineId=admin_machine_id())
        self.sim = None
        self.server = None

    def tearDown(self):
        super().tearDown()
        self.screen.stop()

    # --- the programs ----------------------------------------------------------------------

    def start_sim(self, *options):
        self.sim = self.spawn(SIM, "--config", self.deployment, "--xplane-dir", self.xplane_dir,
                              *options)
        self.sim_output = Output(self.sim)
        self.sim_output.wait_for("[x-plane-sim] Ready", 20)

    def rename_display(self, window, name):
        """Renames a display as the plugin's own window does (its "R" line)."""
        with socket.create_connection(("127.0.0.1", self.plugin_port)) as plugin:
            plugin.sendall(f"R{window} {name}\n".encode())
        wait(lambda: self.sim_lines(f"[Plugin] R{window} {name}"), 10, "the rename")

    def stop_sim(self):
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(10)

    def start_server(self):
        self.server = self.spawn(SERVER, "--config", self.deployment, "--ws-port",
                                 str(self.ws_port), "--xplane-path", self.xplane_dir, "--debug")
        self.server_output = Output(self.server)
        try:
            self.main = self.screen.window("^Panelora Server v", 30)
        except AssertionError as error:
            with self.server_output.changed:
                printed = "\n".join(self.server_output.lines[-80:])
            raise AssertionError(f"{error}; the server printed:\n{printed}") from None
        return self.main

    def server_alive(self):
        return self.server.poll() is None

    def sim_lines(self, text):
        with self.sim_output.changed:
            return sum(text in line for line in self.sim_output.lines)

    # --- the window ------------------------------------------------------------------------

    def view_panels_button(self):
        """The "View Panels" button: while X-Plane runs, the one enabled (blue) button of the
        add-on column."""
        self.screen.xdotool("windowraise", self.main)  # no window manager: tool windows cover it
        x, y, width, height = self.screen.geometry(self.main)
        found = find_colour(self.screen.shot(), BLUE, (x, y, x + width * 29 // 100, y + height))
        return found

    def open_menu_entry(self, downs):
        """Opens the View Panels menu and chooses its entry `downs` places from the top (debug
        mode on the admin machine: Show Texture, Export Aircraft, Visual Layout Editor, Database
        Viewer, the plugin's windows), or closes it again when `downs` is None."""
        button = wait(self.view_panels_button, 30, "the View Panels button")
        before = self.screen.all_windows()
        self.screen.click(*button)
        menu = wait(lambda: (list(self.screen.all_windows() - before) or [None])[0], 15,
                    "the View Panels menu")
        time.sleep(0.3)  # the menu takes the keyboard once it is shown
        if downs is None:
            self.screen.xdotool("key", "Escape")
            return menu
        for _ in range(downs):
            self.screen.xdotool("key", "Down")
        self.screen.xdotool("key", "Return")
        return menu

    def link_to_aircraft(self):
        """Opening the menu connects the desktop's texture link; the first aircraft the plugin
        reports counts as a change of aircraft, which restarts the link. Tools opened after that
        see the link settled."""
        self.open_menu_entry(None)
        wait(lambda: self.sim_lines("[Plugin] D"), 20, "the desktop's link")
        time.sleep(2)

    def conflict_shown(self):
        """The red warning on the line of the server's address (cyan), right of it."""
        x, y, width, height = self.screen.geometry(self.main)
        shot = self.screen.shot()
        address = find_colour(shot, ADDRESS, (x + width // 4, y, x + width * 3 // 4, y + 200))
        if address is None:
            return False
        band = (address[0], address[1] - 6, x + width * 4 // 5, address[1] + 20)
        return find_colour(shot, CONFLICT, band, tolerance=12) is not None

    def stored_layouts(self):
        database = os.path.join(self.xplane_dir, "Resources", "plugins", "PaneloraBridge",
                                "Aircraft", "aircraft_layouts.db")
        key = XOR_KEY.encode()
        layouts = {}
        with sqlite3.connect(database) as connection:
            for aircraft, content in connection.execute(
                    "SELECT aircraft_id, json_content FROM aircraft_layouts"):
                raw = base64.b64decode(content)
                layouts[aircraft] = json.loads(bytes(b ^ key[i % len(key)]
                                                     for i, b in enumerate(raw)))
        return layouts

    # --- the faults --------------------------------------------------------------------------

    def test_a_lost_link_leaves_the_learn_search_and_the_program_in_place(self):
        self.start_sim()
        self.rename_display(1, "PFD LEFT")  # a display learn mode keeps click spots for
        self.start_server()
        self.link_to_aircraft()
        self.open_menu_entry(5)  # "PFD LEFT (ID 1)"
        viewer = self.screen.window("^Desktop Viewer - PFD LEFT")
        time.sleep(1)  # a few frames
        self.screen.keys(viewer, "ctrl+l")
        x, y, width, height = self.screen.geometry(viewer)
        self.screen.click(x + width // 2, y + height // 3)
        self.screen.window("^Learn Click - Search Command")

        self.stop_sim()
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline and self.server_alive():
            time.sleep(0.1)
        self.assertTrue(self.server_alive(),
                        f"the program died when X-Plane quit (status {self.server.poll()})")
        self.assertTrue(self.screen.windows("^Desktop Viewer - PFD LEFT"), "the viewer stays open")
        self.assertTrue(self.screen.windows("^Learn Click - Search Command"),
                        "and its search with it")

    def test_the_server_listens_once_another_program_frees_its_port(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", self.ws_port))
        holder.listen()
        self.start_server()
        wait(self.conflict_shown, 15, "the port conflict warning")
        holder.close()

        def answers():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.ws_port}/", timeout=2) as page:
                    return page.status == 200
            except OSError:
                return False
        wait(answers, 30, "the server to listen on the freed port")
        wait(lambda: not self.conflict_shown(), 10, "the warning to go")

    def test_a_restart_after_answered_requests_shows_no_conflict(self):
        self.start_server()
        wait(lambda: self.view_panels_button() or True, 5, "the window")

        def page():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.ws_port}/", timeout=2) as got:
                    return got.read()
            except OSError:
                return None
        wait(page, 20, "the cockpit page")
        for _ in range(5):
            page()  # the server answers and closes: its side keeps the connections in TIME_WAIT
        self.server.send_signal(signal.SIGTERM)
        self.server.wait(10)
        self.start_server()
        time.sleep(3)  # the status line has had its first look at the conflicts
        self.assertFalse(self.conflict_shown(), "a false port conflict after a normal restart")

    def streamed_in_two_seconds(self):
        """The bytes the plugin's side of the texture link sends in two seconds."""
        def sent():
            out = subprocess.run(["ss", "-Htni", "state", "established",
                                  f"( sport = :{self.plugin_port} )"],
                                 capture_output=True, text=True).stdout
            return sum(int(word.split(":")[1]) for word in out.split()
                       if word.startswith("bytes_sent:"))
        before = sent()
        time.sleep(2)
        return sent() - before

    def test_closing_the_layout_editor_stops_its_texture(self):
        self.start_sim()
        self.start_server()
        self.link_to_aircraft()
        self.open_menu_entry(3)  # "Visual Layout Editor"
        editor = self.screen.window("Visual Layout Editor$")
        wait(lambda: self.sim_lines("[Plugin] O141"), 20, "the editor to ask for its texture")
        self.assertGreater(self.streamed_in_two_seconds(), 50_000, "the texture streams")
        self.screen.close(editor)
        wait(lambda: not self.screen.windows("Visual Layout Editor$"), 10, "the editor to close")
        time.sleep(1)  # what was under way arrives
        streamed = self.streamed_in_two_seconds()
        self.assertLess(streamed, 50_000,
                        f"{streamed} bytes of texture streamed in 2 s after the editor closed")

    def test_the_editor_reopened_after_an_aircraft_change_is_the_new_aircrafts(self):
        self.start_sim()
        self.start_server()
        self.link_to_aircraft()
        self.open_menu_entry(3)
        first = self.screen.window("Visual Layout Editor$")
        wait(lambda: self.sim_lines("[Plugin] O141"), 20, "the editor to ask for its texture")

        # The pilot loads another aircraft, whose displays are cut differently.
        self.stop_sim()
        self.start_sim("--family", "default", "--display-size", "300x300")
        wait(lambda: self.sim_lines("[X-Plane] RREF client"), 30, "the server to find X-Plane")
        time.sleep(2)
        self.open_menu_entry(3)
        time.sleep(2)  # a new editor opens, or the one open is raised
        editor = self.screen.window("Visual Layout Editor$")

        def new_aircraft():
            return next((aircraft for aircraft, layout in self.stored_layouts().items()
                         if layout.get("icao") == "C172"), None)
        aircraft = wait(new_aircraft, 20, "the new aircraft's stored panels")
        expected = [(w["x"], w["y"], w["w"], w["h"])
                    for w in self.stored_layouts()[aircraft]["windows"]]
        x, y, width, height = self.screen.geometry(editor)
        apply_button = wait(lambda: find_colour(self.screen.shot(), CONFIRM,
                                                (x + width // 2, y, x + width, y + 40),
                                                topmost=True), 10, "Apply")
        self.screen.click(*apply_button)
        question = self.screen.window("^Apply Changes$")
        self.screen.keys(question, "Return")
        panel_type = self.screen.window("^Select Panel Type$")
        self.screen.keys(panel_type, "Escape")
        success = self.screen.window("^Success$")
        self.screen.keys(success, "Return")

        stored = self.stored_layouts()[aircraft]
        self.assertEqual([(w["x"], w["y"], w["w"], w["h"]) for w in stored["windows"]], expected,
                         "the new aircraft's panels, not the ones of the aircraft before")
        self.assertNotEqual(editor, first, "the old aircraft's editor was raised as the new one")


    def test_a_second_start_brings_the_window_back(self):
        main = self.start_server()
        cover = self.screen.cover(self.screen.geometry(main))
        self.assertEqual(self.screen.stacking()[-1], cover, "the window lies under another one")

        second = self.spawn(SERVER, "--config", self.deployment, "--ws-port", str(free_port()))
        self.assertEqual(second.wait(20), 0, "the second copy ends at once")
        wait(lambda: self.screen.stacking().index(int(main)) > self.screen.stacking().index(cover),
             10, "the window to come up over the other one")
        self.assertTrue(self.server_alive())

if __name__ == "__main__":
    reason = missing_tools()
    if reason:
        print(f"desktop_window_test: skipped: {reason}")
        sys.exit(77)
    unittest.main()
