"""An X session of its own for driving a program's window as a person does:
an Xvfb server on a display it picks itself, the openbox window manager,
xdotool for keys and the mouse, xclip for the clipboard, ImageMagick's
import for pixels, and a GTK window as a real XDND drag source.

    with Screen(scratch_folder, shots_folder) as screen:
        window = screen.wait_window("Title")
        screen.click(window, (30, 40))

Positions are in the window's client area; waits poll a condition until a
deadline, so that a loaded machine is only slower, not wrong.
"""
import itertools
import os
import queue
import select
import shutil
import subprocess
import threading
import time

TOOLS = ["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xclip", "import"]
HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, what, timeout=20.0, interval=0.05):
    """The first true value of condition(), polled until timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def missing_tools(extra=()):
    return [tool for tool in [*TOOLS, *extra] if not shutil.which(tool)]


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_of(a, b):
    hi, lo = max(luminance(a), luminance(b)), min(luminance(a), luminance(b))
    return (hi + 0.05) / (lo + 0.05)


def contrast(pixels):
    """Contrast ratio of an area's text: its most common colour (the
    background) against the pixel that differs from it most."""
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)
    lb = luminance(background)
    text = max(counts, key=lambda p: abs(luminance(p) - lb))
    return contrast_of(background, text)


class Screen:
    """The X display: processes on it, windows, keys, the mouse and pixels."""

    def __init__(self, root, shots, size="1280x800x24"):
        self.shots = shots
        os.makedirs(shots, exist_ok=True)
        self.servers = []
        read_end, write_end = os.pipe()
        try:
            # Xvfb picks a free display and writes its number once it accepts clients.
            self.servers.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            os.close(write_end)
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.close()
                    raise Failure("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=root)
        for name in ("QT_QPA_PLATFORM", "QT_QUICK_CONTROLS_UNIVERSAL_THEME", "QT_SCALE_FACTOR", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.servers.append(subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
        wait_for(lambda: "_OPENBOX_PID" in self.run(["xprop", "-root", "_OPENBOX_PID"], check=False).stdout
                 or self.servers[1].poll() is not None, "the window manager")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def run(self, argv, check=True, timeout=30):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check, timeout=timeout)

    def close(self):
        for server in reversed(self.servers):
            server.terminate()
            try:
                server.wait(5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.servers = []

    # Windows ------------------------------------------------------------------
    def windows(self, name):
        """Ids of the mapped windows whose title is name (a regular expression), oldest first."""
        found = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], check=False).stdout.split()
        return [int(w) for w in found]

    def wait_window(self, name, timeout=20.0, pid=None):
        """The newest window named name; with pid, the newest one of that process."""
        def found():
            windows = [w for w in self.windows(name) if pid is None or self.pid(w) == pid]
            return windows[-1] if windows else None
        return wait_for(found, f"a window named '{name}'", timeout)

    def wait_no_window(self, name, timeout=10.0):
        wait_for(lambda: not self.windows(name), f"the window '{name}' to close", timeout)

    def geometry(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        # xwininfo, not xdotool: under a reparenting window manager xdotool
        # counts the frame's title bar twice.
        values = {}
        for line in self.run(["xwininfo", "-id", str(window)]).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))

    def wait_settled(self, window, area=None, timeout=20.0):
        """Waits until two looks in a row at the window (or an area of its
        client) agree, and returns the pixels."""
        if area is None:
            _, _, width, height = self.geometry(window)
            area = (0, 0, width, height)
        last = [None]

        def same():
            now = self.pixels(window, area)
            done, last[0] = now == last[0], now
            return now if done else None
        return wait_for(same, "the window to settle", timeout, interval=0.1)

    @staticmethod
    def unused_display():
        """A display number that no X server here serves."""
        return next(n for n in range(400, 1000)
                    if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))

    def pid(self, window):
        """The process that owns the window; None once it has gone."""
        got = self.run(["xdotool", "getwindowpid", str(window)], check=False).stdout.strip()
        return int(got) if got.isdigit() else None

    def active(self):
        got = self.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
        return int(got) if got else None

    def focus(self, window):
        """Activates the window and waits until it has the input focus."""
        self.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        wait_for(lambda: self.active() == window, "the window to take the focus", 10)

    # Input --------------------------------------------------------------------
    def click(self, window, point, button=1):
        x, y, _, _ = self.geometry(window)
        self.run(["xdotool", "mousemove", "--sync", str(x + point[0]), str(y + point[1]), "click", str(button)])

    def key(self, *keys):
        self.run(["xdotool", "key", "--delay", "40", *keys])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "15", text])

    def clear_clipboard(self):
        # xclip serves the empty text from the background until another
        # client takes the clipboard over, and then ends.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"", env=self.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def clipboard(self):
        return self.run(["xclip", "-o", "-selection", "clipboard"], check=False).stdout

    def clipboard_owner_changed(self, mark="\x00nothing yet\x00"):
        """Puts a mark on the clipboard; the returned function yields the
        clipboard's text once another client has replaced the mark."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=mark.encode(), env=self.env, check=True,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def changed():
            text = self.clipboard()
            return None if text == mark else (text,)
        return changed

    def drag(self, kind, items, window, point, accepted=True):
        """Drags items from a GTK window (kind "uri": file items; "text":
        plain text) and drops them on the point of the window's client.
        With accepted, the button is let go only once the target has said
        that it takes the drop. Returns the source's last word: "done", or
        "failed" for a refused drop."""
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), "Drag Source", kind,
                                   *items], env=self.env, stdout=subprocess.PIPE, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in source.stdout], daemon=True).start()

        def expect(word, timeout=20):
            deadline = time.monotonic() + timeout
            while True:
                try:
                    line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
                except queue.Empty:
                    raise Failure(f"the drag source did not say '{word}'") from None
                if line == word:
                    return line
                if word == "done" and line == "failed":
                    expect("done")
                    return line
        pressed = False
        try:
            expect("ready")
            drag = self.wait_window("Drag Source")
            sx, sy, sw, sh = self.geometry(drag)
            wx, wy, _, _ = self.geometry(window)
            start = (sx + sw // 2, sy + sh // 2)
            end = (wx + point[0], wy + point[1])
            self.run(["xdotool", "mousemove", "--sync", *map(str, start), "mousedown", "1"])
            pressed = True
            for i in range(1, 21):
                x = start[0] + (end[0] - start[0]) * i // 20
                y = start[1] + (end[1] - start[1]) * i // 20
                self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
            if accepted:
                # On a loaded machine the source may take up the drag only
                # after the last move: the target hears of it at the next
                # move, so the pointer is nudged until it answers.
                deadline = time.monotonic() + 20
                for nudge in itertools.cycle((1, 0)):
                    try:
                        expect("accepted", timeout=1)
                        break
                    except Failure:
                        if time.monotonic() > deadline:
                            raise
                    self.run(["xdotool", "mousemove", "--sync", str(end[0] + nudge), str(end[1])])
            self.run(["xdotool", "mouseup", "1"])
            pressed = False
            return expect("done")
        finally:
            # A button left down would turn the next check's clicks into drags.
            if pressed:
                self.run(["xdotool", "mouseup", "1"], check=False)
            source.terminate()
            source.wait()

    # Pixels -------------------------------------------------------------------
    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        self.run(["import", "-window", "root", path], check=False)
        return path

    def pixels(self, window, area):
        """The RGB pixels of an area of the window's client, row by row."""
        x, y, _, _ = self.geometry(window)
        left, top, width, height = area
        raw = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x + left}+{y + top}",
                              "-depth", "8", "rgb:-"], env=self.env, capture_output=True, check=True).stdout
        return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]
