"""The Windows release zip as a person uses it, under Wine: unpacked into a
folder with a space in its name, the program started as by a double-click
(through wineconsole, which gives it a console window of its own as Explorer
does), driven
with xdotool on an X session of its own (desktop_session), the platform's file
dialogs as Wine provides them.

  wine_window_test.py --zip ZIP --fixture MAKE-FIXTURE.EXE --shots DIR

Under Wine, Qt Quick's default renderer (Direct3D 11) draws nothing: Wine's
HLSL compiler refuses Qt's shaders. The test selects OpenGL (Mesa) with the
basic render loop, and says so; the zip keeps Qt's defaults. Each step leaves
a screenshot in DIR, a failing one as FAILED-<step>.png.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

from desktop_session import Failure, Screen, check, contrast, missing_tools, wait_for

TITLE = "Nirk ZStd Tool"
PROGRAM = "nirk-zstdtool.exe"
# Wine passes no variable named QT_*, but renames WINEQT_* to it.
RENDERER = {"QSG_RHI_BACKEND": "opengl", "QSG_RENDER_LOOP": "basic", "WINEQT_FORCE_STDERR_LOGGING": "1"}
OPENS_WITHIN = 30.0

# Places in the main window's client area at its opening size, 580 x 350.
HEADING = (20, 20, 260, 32)
FILE_BOX = (30, 89)
DECOMPRESS = (70, 135)
COMPRESS = (165, 135)
FOLDER_BOX = (30, 198)
DECOMPRESS_FOLDER = (90, 245)
COMPRESS_FOLDER = (235, 245)
BUTTONS = {"Decompress": DECOMPRESS, "Compress": COMPRESS, "Decompress Folder": DECOMPRESS_FOLDER,
           "Compress Folder": COMPRESS_FOLDER}


def around(point, width, height=12):
    return (point[0] - width // 2, point[1] - height // 2, width, height)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sample(seed, size):
    """Compressible bytes, each seed its own mix of words."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    lines = [b" ".join(rng.choice(words) for _ in range(12)) + b"\n" for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(lines, k=64))
    return bytes(out[:size])


def files_below(folder):
    return sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names)


class Wine:
    """A Wine prefix of the test's own on the test's display, so that the
    program meets a first run, and the window manager sees its windows."""

    def __init__(self, screen, root):
        self.wine = shutil.which("wine64") or shutil.which("wine")
        self.env = dict(screen.env, WINEPREFIX=os.path.join(root, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", **RENDERER)
        self.env.pop("WINEPATH", None)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        user = subprocess.run([self.wine, "cmd", "/c", "echo %LOCALAPPDATA%"], env=self.env, capture_output=True,
                              text=True, check=True, timeout=60).stdout.strip()
        self.local_app_data = self.unix_path(user)

    def unix_path(self, path):
        return subprocess.run(["winepath", "-u", path], env=self.env, capture_output=True, text=True, check=True,
                              timeout=60).stdout.strip()

    def start(self, program, args=(), cwd=None, log=None):
        """The program as Explorer starts it: in a console window of its own."""
        return subprocess.Popen(["wineconsole", windows_path(program), *args], env=self.env, cwd=cwd,
                                stdout=log, stderr=subprocess.STDOUT)

    def run(self, program, args=(), cwd=None):
        return subprocess.run([self.wine, program, *args], env=self.env, cwd=cwd, capture_output=True, timeout=120)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)


class Program:
    """The unpacked program, started without arguments."""

    def __init__(self, test, cwd):
        self.screen = test.screen
        self.log = tempfile.TemporaryFile()
        started = time.monotonic()
        self.process = test.wine.start(test.program, cwd=cwd, log=self.log)
        # The console window (titled with the program's path) shows until the program hides it.
        self.consoles_seen = set()

        def main_window():
            self.consoles_seen.update(self.consoles())
            return (self.screen.windows(TITLE) or [None])[-1]
        self.window = wait_for(main_window, "the main window", OPENS_WITHIN)
        x, y, width, height = self.screen.geometry(self.window)
        check((width, height) == (580, 350), f"the window opens at {width}x{height}")
        wait_for(lambda: contrast(self.screen.pixels(self.window, HEADING)) > 2, "the first painted frame")
        self.opened_after = time.monotonic() - started
        self.screen.focus(self.window)

    def consoles(self):
        return self.screen.windows(".*nirk-zstdtool[.]exe")

    def image(self, area=(0, 0, 580, 350)):
        return self.screen.pixels(self.window, area)

    def overlay_shown(self):
        # The overlay darkens the whole client; the heading's corner is a plain background pixel otherwise.
        return all(max(p) < 80 for p in self.screen.pixels(self.window, (4, 4, 8, 8)))

    def close(self, timeout=20):
        """Closes the window as its title bar's close button does; the
        process's exit status, or None when it had to be killed."""
        status = None
        if self.process.poll() is None:
            if self.screen.windows(TITLE):
                self.screen.run(["xdotool", "windowactivate", "--sync", str(self.window), "key", "alt+F4"],
                                check=False)
            try:
                status = self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        else:
            status = self.process.returncode
        return status

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")


class Test:
    def __init__(self, args):
        self.args = args
        self.temp = tempfile.mkdtemp(prefix="nirk-wine-window-")
        self.screen = Screen(self.temp, args.shots)
        self.wine = Wine(self.screen, self.temp)
        # Unpacked where a person would, in a folder whose name has spaces.
        install = os.path.join(self.temp, "Downloads", "Nirk Tool")
        with zipfile.ZipFile(args.zip) as archive:
            archive.extractall(install)
        [top] = os.listdir(install)
        self.program = os.path.join(install, top, PROGRAM)
        self.game = os.path.join(self.temp, "Games", "Drenmoor", "romfs")
        made = self.wine.run(args.fixture, [windows_path(self.game)])
        check(made.returncode == 0, "the fixture maker failed: " + made.stderr.decode(errors="replace"))
        self.dictionary = os.path.join(self.game, "dictionaries", "zs.zsdic")
        # The settings file where Windows keeps it, in the prefix's profile.
        escaped = windows_path(self.game).replace("\\", "\\\\")
        write(os.path.join(self.wine.local_app_data, "Nirk", "config.json"), ('{"GamePath":"%s"}' % escaped).encode())
        self.work = os.path.join(self.temp, "Mods", "My Mod")
        os.makedirs(self.work)
        self.running = None
        self.passed, self.failed = [], []
        print("Renderer under Wine: " + ", ".join(f"{k}={v}" for k, v in RENDERER.items()), flush=True)

    def start(self, cwd=None):
        self.stop()
        self.running = Program(self, cwd or self.work)
        return self.running

    def stop(self):
        if self.running:
            status = self.running.close()
            log = self.running.output()
            self.running = None
            return status, log
        return None, ""

    def step(self, name, body):
        print(f"--- {name}", flush=True)
        try:
            body()
            self.screen.shot(name)
            self.passed.append(name)
            print(f"ok {name}", flush=True)
        except Exception as e:  # noqa: BLE001 -- every failure is reported, then the next step runs
            path = self.screen.shot("FAILED-" + name)
            self.failed.append(name)
            print(f"FAILED {name}: {e}\n  screenshot: {path}", flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
            _, log = self.stop()
            if log.strip():
                print("  program output:\n" + log, flush=True)

    # Helpers over the main window ---------------------------------------------
    def set_box(self, point, text):
        self.screen.click(self.running.window, point)
        self.screen.key("ctrl+a", "BackSpace")
        self.screen.type(text)

    def dialog_shown(self, before):
        """True once the window's client differs from the image before."""
        return lambda: self.running.image() != before

    def answer_in_window_dialog(self, before):
        """Waits for the in-window notice or error dialog over the image
        before, closes it with Return, and waits for the window to be back."""
        wait_for(self.dialog_shown(before), "the dialog in the window")
        shown = self.running.image()
        self.screen.key("Return")
        wait_for(lambda: self.running.image() != shown and not self.running.overlay_shown(), "the dialog to close")

    def save_in_picker(self, title, name=None):
        """Accepts Wine's save dialog with its proposed name, or with name."""
        picker = self.screen.wait_window(title)
        self.screen.focus(picker)
        self.screen.shot("picker-" + title.lower().replace(" ", "-"))
        if name is not None:
            self.screen.key("ctrl+a")
            self.screen.type(name)
        self.screen.key("Return")
        self.screen.wait_no_window(title)

    # Steps --------------------------------------------------------------------
    def opens(self):
        p = self.start()
        print(f"  the window was drawn {p.opened_after:.1f} s after the start", flush=True)
        everything = p.image()
        counts = {}
        for pixel in everything:
            counts[pixel] = counts.get(pixel, 0) + 1
        background = max(counts, key=counts.get)
        check(min(background) > 200, f"the background {background} is not the light theme's")
        heading = contrast(self.screen.pixels(p.window, HEADING))
        check(heading >= 7, f"the heading has contrast {heading:.1f}")
        for name, centre in BUTTONS.items():
            ratio = contrast(self.screen.pixels(p.window, around(centre, 50)))
            check(ratio >= 3, f"the {name} button's text has contrast {ratio:.1f}")
        # The console that the start gave the program was shown, and has been hidden.
        check(p.consoles_seen, "no console window was seen: the start did not give the program one")
        check(not p.consoles(), "the console window stays open beside the window")

    def decompress_and_compress(self):
        raw = sample(1, 300_000)
        source = os.path.join(self.work, "Actor", "Npc_Guard.bgyml")
        write(source, raw)
        packed = source + ".zs"
        subprocess.run(["zstd", "-q", "-16", "-D", self.dictionary, source, "-o", packed], check=True)
        os.remove(source)

        p = self.start()
        before = p.image()
        self.set_box(FILE_BOX, windows_path(packed))
        typed = p.image()
        self.screen.click(p.window, DECOMPRESS)
        self.save_in_picker("Save Decompressed File")
        wait_for(lambda: os.path.exists(source) and read(source) == raw, "the decompressed file")
        self.answer_in_window_dialog(typed)

        # Back again under another name: the bytes the zstd command writes.
        expected = subprocess.run(["zstd", "-q", "-c", "-16", "--no-check", "-D", self.dictionary, source],
                                  capture_output=True, check=True).stdout
        again = os.path.join(self.work, "Actor", "Again.bgyml.zs")
        self.set_box(FILE_BOX, windows_path(source))
        typed = p.image()
        self.screen.click(p.window, COMPRESS)
        self.save_in_picker("Save Compressed File", windows_path(again))
        wait_for(lambda: os.path.exists(again) and len(read(again)) == len(expected), "the compressed file")
        check(read(again) == expected, "the compressed file differs from the zstd command's")
        self.answer_in_window_dialog(typed)
        check(before != typed, "typing changed nothing in the window")

    def make_tree(self, name, files, size, packed):
        root = os.path.join(self.work, name)
        for i in range(files):
            path = os.path.join(root, f"Sub{i % 3}" if i % 2 else "", f"Model_{i:03}.bfres")
            write(path, sample(100 + i, size))
            if packed:
                subprocess.run(["zstd", "-q", "-16", "-D", self.dictionary, path, "-o", path + ".zs"], check=True)
                os.remove(path)
        return root

    def pick_folder(self):
        """Wine's folder dialog opens in the working folder: choosing it as it is."""
        picker = self.screen.wait_window("Output Folder")
        self.screen.focus(picker)
        self.screen.shot("picker-output-folder")
        self.screen.key("Return")
        self.screen.wait_no_window("Output Folder")

    def folder_batch_and_cancel(self):
        tree = self.make_tree("Romfs", 8, 40_000, packed=True)
        output = os.path.join(self.work, "Out")
        os.makedirs(output)
        p = self.start(cwd=output)
        self.set_box(FOLDER_BOX, windows_path(tree))
        typed = p.image()
        self.screen.click(p.window, DECOMPRESS_FOLDER)
        self.pick_folder()
        wait_for(lambda: len(files_below(output)) == 8, "eight outputs")
        for i in (0, 3, 7):
            name = os.path.join(f"Sub{i % 3}" if i % 2 else "", f"Model_{i:03}.bfres")
            wait_for(lambda: read(os.path.join(output, name)) == sample(100 + i, 40_000), f"the output {name}")
        self.answer_in_window_dialog(typed)

        # A batch of large files, stopped with the overlay's Cancel.
        big = self.make_tree("Big", 24, 2_500_000, packed=False)
        stopped = os.path.join(self.work, "Stopped")
        os.makedirs(stopped)
        p = self.start(cwd=stopped)
        self.set_box(FOLDER_BOX, windows_path(big))
        typed = p.image()
        self.screen.click(p.window, COMPRESS_FOLDER)
        self.pick_folder()
        wait_for(p.overlay_shown, "the overlay")
        wait_for(lambda: files_below(stopped), "the first output")
        self.screen.shot("overlay-before-cancel")
        # Tab reaches Cancel; Return presses it.
        self.screen.key("Tab", "Return")
        wait_for(lambda: not p.overlay_shown(), "the overlay to give way to the notice", 60)
        self.screen.shot("cancelled-notice")
        done = files_below(stopped)
        check(len(done) < 24, "the batch ran to its end after Cancel")
        self.screen.key("Return")
        wait_for(lambda: p.image() == typed, "the window back as before the batch")
        check(files_below(stopped) == done, "files were written after the notice")
        for path in done:
            check(path.endswith(".zs"), f"a stopped batch left {path}")
            subprocess.run(["zstd", "-q", "-t", "-D", self.dictionary, path], check=True)

    def error_dialog(self):
        bad = os.path.join(self.work, "Broken.bgyml.zs")
        write(bad, b"this is not a zstd frame at all")
        p = self.start()
        self.set_box(FILE_BOX, windows_path(bad))
        typed = p.image()
        self.screen.click(p.window, DECOMPRESS)
        self.save_in_picker("Save Decompressed File")
        wait_for(self.dialog_shown(typed), "the error dialog")
        # The text box has the keyboard: select all, copy, read.
        changed = self.screen.clipboard_owner_changed()
        self.screen.key("ctrl+a", "ctrl+c")
        text = wait_for(changed, "the error text on the clipboard", 10)[0]
        first = text.splitlines()[:3]
        check(any("Could not decompress '" + windows_path(bad) + "'" in line for line in first),
              "the reason is not in the first lines: " + repr(first))
        check(not os.path.exists(bad[:-3]), "an output was written")
        self.screen.key("Return")
        wait_for(lambda: p.image() == typed, "the window back after the error")

    def closes_with_status_0(self):
        p = self.start()
        started = time.monotonic()
        status = p.close()
        self.running = None
        check(status == 0, f"closing the window ended the process with {status} (None: killed after 20 s)\n"
              + p.output())
        print(f"  ended {time.monotonic() - started:.1f} s after the close", flush=True)

    def dropped_on_the_program(self):
        """A file dropped on the program's icon arrives as its one argument:
        converted beside itself, and no window opens."""
        raw = sample(7, 100_000)
        path = os.path.join(self.work, "Dropped.bgyml.zs")
        write(path[:-3], raw)
        subprocess.run(["zstd", "-q", "-f", "-16", "-D", self.dictionary, path[:-3], "-o", path], check=True)
        os.remove(path[:-3])
        log = tempfile.TemporaryFile()
        process = self.wine.start(self.program, [windows_path(path)], cwd=self.work, log=log)
        seen = []
        while process.poll() is None:
            seen += [w for w in self.screen.windows(TITLE) if w not in seen]
            time.sleep(0.05)
        log.seek(0)
        check(process.returncode == 0, f"exit status {process.returncode}: {log.read().decode(errors='replace')}")
        check(not seen, "a window opened for a dropped file")
        check(read(path[:-3]) == raw, "the dropped file was not decompressed beside itself")

    def run(self):
        self.step("opens-drawn-in-the-light-theme", self.opens)
        self.step("decompress-and-compress-through-the-save-dialog", self.decompress_and_compress)
        self.step("folder-batch-into-the-picked-folder-then-cancel", self.folder_batch_and_cancel)
        self.step("error-dialog-for-a-damaged-file", self.error_dialog)
        self.step("closing-the-window-ends-with-status-0", self.closes_with_status_0)
        self.step("a-file-dropped-on-the-program", self.dropped_on_the_program)
        self.stop()
        print(f"{len(self.passed)} passed, {len(self.failed)} failed", flush=True)
        return 1 if self.failed else 0

    def close(self):
        self.stop()
        self.wine.close()
        self.screen.close()
        shutil.rmtree(self.temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    args.zip, args.fixture, args.shots = map(os.path.abspath, (args.zip, args.fixture, args.shots))
    missing = missing_tools(["zstd", "wineboot", "winepath", "wineserver", "wineconsole"])
    if missing:
        print("missing " + " ".join(missing) + " (scripts/test --windows installs them)")
        return 1
    shutil.rmtree(args.shots, ignore_errors=True)
    test = Test(args)
    try:
        return test.run()
    finally:
        test.close()


if __name__ == "__main__":
    sys.exit(main())
