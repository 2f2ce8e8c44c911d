"""Start-up of the desktop window under Xvfb; see bench/run --only window.

Times the whole process from its start to the first frame that shows the
window's heading, read back from the X server, and then the process's peak
resident memory once it has sat idle for a moment.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from desktop_session import Screen  # noqa: E402  the X session the window tests use

MiB = 1024 * 1024
TITLE = "Nirk ZStd Tool"


def find_window(root):
    """The program's top-level window (below the window manager's frame), or None."""
    stack = [root]
    while stack:
        window = stack.pop()
        try:
            name = window.get_wm_name()
            children = window.query_tree().children
        except Exception:  # the window went away while we looked
            continue
        if name == TITLE:
            return window
        stack.extend(children)
    return None


def painted(window):
    """True once the heading's area holds more than one colour."""
    try:
        geometry = window.get_geometry()
        if geometry.width < 100 or geometry.height < 60:
            return False
        image = window.get_image(20, 20, 120, 24, X.ZPixmap, 0xFFFFFFFF)
    except Exception:  # not mapped or not viewable yet
        return False
    data = image.data
    first = data[0:4]
    return any(data[i:i + 4] != first for i in range(0, len(data), 4))


def peak_memory(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


class WindowBench:
    def __init__(self, build, runs):
        self.program = os.path.join(build, "bin", "nirk-zstdtool")
        self.fixture = os.path.join(build, "tests", "support", "nirk-make-fixture")
        self.runs = runs
        self.temp = tempfile.mkdtemp(prefix="nirk-window-bench-")
        game = os.path.join(self.temp, "game")
        subprocess.run([self.fixture, game], check=True)
        data = os.path.join(self.temp, "data")
        os.makedirs(os.path.join(data, "Nirk"))
        with open(os.path.join(data, "Nirk", "config.json"), "w") as f:
            f.write('{"GamePath":"%s"}' % game)
        self.screen = Screen(self.temp, os.path.join(self.temp, "shots"))
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.temp, "XDG_DATA_HOME": data,
                    "XDG_RUNTIME_DIR": self.temp, "DISPLAY": self.screen.display}
        self.display = xdisplay.Display(self.screen.display)

    def once(self):
        root = self.display.screen().root
        start = time.perf_counter()
        process = subprocess.Popen([self.program], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        window = None
        while True:
            if process.poll() is not None:
                raise SystemExit("the window process ended: " + process.stderr.read().decode(errors="replace"))
            if time.monotonic() > deadline:
                process.kill()
                raise SystemExit("no painted window within 30 s")
            window = window or find_window(root)
            if window is not None and painted(window):
                break
            time.sleep(0.002)
        shown = time.perf_counter() - start
        time.sleep(1.5)  # idle: the first frames and any lazy loading are done
        memory = peak_memory(process.pid)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stderr.close()
        return shown, memory

    def run(self):
        self.once()  # warm the page cache
        results = [self.once() for _ in range(self.runs)]
        times = [r[0] for r in results]
        memories = [r[1] for r in results]
        print(f"{'window: start to first painted frame':<44} median {statistics.median(times) * 1000:8.1f} ms  "
              f"min {min(times) * 1000:8.1f} ms  max {max(times) * 1000:8.1f} ms  ({self.runs} runs)", flush=True)
        print(f"{'window: idle peak memory':<44} median {statistics.median(memories) / MiB:8.1f} MiB  "
              f"min {min(memories) / MiB:8.1f} MiB  max {max(memories) / MiB:8.1f} MiB", flush=True)

    def close(self):
        self.display.close()
        self.screen.close()
        shutil.rmtree(self.temp, ignore_errors=True)
