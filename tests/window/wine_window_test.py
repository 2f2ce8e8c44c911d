"""The Windows release zip as a person uses it, under Wine: unpacked into a
folder with spaces in its name, the program started as by a double-click
(through wineconsole, which gives it a console window of its own as Explorer
does), driven with xdotool on an X session of its own, with the platform's
file dialogs as Wine provides them. The window's places and looks, and the
steps' helpers, are the Linux real-window test's (real_window_test.py).

  wine_window_test.py --zip ZIP --fixture MAKE-FIXTURE.EXE --shots DIR

Under Wine, Qt Quick's default renderer (Direct3D 11) draws a white window:
Wine's HLSL compiler refuses Qt's shaders. The test selects OpenGL (Mesa)
with the basic render loop, and says so; the zip keeps Qt's defaults. Each
step leaves a screenshot in DIR, a failing one as FAILED-<step>.png.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

import real_window_test as window
from desktop_session import Failure, Screen, check, contrast, missing_tools, wait_for
from real_window_test import (COMPRESS, COMPRESS_FOLDER, DECOMPRESS, DECOMPRESS_FOLDER, FILE_BOX, FOLDER_BOX,
                              HEADING, TITLE, read, sample, write)

PROGRAM = "nirk-zstdtool.exe"
# Wine passes no variable named QT_*, but renames WINEQT_* to it.
RENDERER = {"QSG_RHI_BACKEND": "opengl", "QSG_RENDER_LOOP": "basic"}
LOGGING = {"WINEQT_FORCE_STDERR_LOGGING": "1"}
OPENS_WITHIN = 30.0
# Wine's folder dialog shows this title whatever the program asks for.
WINE_FOLDER_DIALOG = "Select Folder"
BUTTONS = {"Decompress": DECOMPRESS, "Compress": COMPRESS, "Decompress Folder": DECOMPRESS_FOLDER,
           "Compress Folder": COMPRESS_FOLDER}


def around(point, width, height=12):
    return (point[0] - width // 2, point[1] - height // 2, width, height)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def zstd(*args):
    subprocess.run(["zstd", "-q", "-f", *args], check=True)


class Wine:
    """A Wine prefix of the test's own on the test's display, so that the
    program meets a profile nobody used, and the window manager its windows."""

    def __init__(self, screen, root):
        self.wine = shutil.which("wine64") or shutil.which("wine")
        self.env = dict(screen.env, WINEPREFIX=os.path.join(root, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", **RENDERER, **LOGGING)
        self.env.pop("WINEPATH", None)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        folder = subprocess.run([self.wine, "cmd", "/c", "echo %LOCALAPPDATA%"], env=self.env, capture_output=True,
                                text=True, check=True, timeout=60).stdout.strip()
        self.local_app_data = subprocess.run(["winepath", "-u", folder], env=self.env, capture_output=True,
                                             text=True, check=True, timeout=60).stdout.strip()

    def start(self, program, args=(), cwd=None, log=None):
        """The program as Explorer starts it: in a console window of its own."""
        return subprocess.Popen(["wineconsole", windows_path(program), *args], env=self.env, cwd=cwd,
                                stdout=log, stderr=subprocess.STDOUT)

    def run(self, program, args=()):
        return subprocess.run([self.wine, program, *args], env=self.env, capture_output=True, timeout=120)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)


class Program(window.Program):
    """The unpacked program, started without arguments."""

    def __init__(self, test, cwd):
        self.screen = screen = test.screen
        self.theme = "Light"
        self.log = tempfile.TemporaryFile()
        started = time.monotonic()
        self.process = test.wine.start(test.program_file, cwd=cwd, log=self.log)
        # Its console window, titled with the program's path, shows until the program hides it.
        self.consoles_seen = set()

        def main_window():
            self.consoles_seen.update(self.consoles())
            return (screen.windows(TITLE) or [None])[-1]
        self.window = wait_for(main_window, "the main window", OPENS_WITHIN)
        self.pid = screen.pid(self.window)
        x, y, width, height = screen.geometry(self.window)
        check((width, height) == (580, 350), f"the window opens at {width}x{height}")
        wait_for(lambda: contrast(screen.pixels(self.window, HEADING)) > 2, "the first painted frame")
        self.opened_after = time.monotonic() - started
        self.idle_heading = screen.wait_settled(self.window, HEADING)
        screen.focus(self.window)

    def consoles(self, shown=True):
        if shown:
            return self.screen.windows(".*nirk-zstdtool[.]exe")
        found = self.screen.run(["xdotool", "search", "--name", "^.*nirk-zstdtool[.]exe$"], check=False)
        return [int(w) for w in found.stdout.split()]

    def alive(self):
        return self.process.poll() is None

    def close(self):
        if self.alive():
            # The Windows process under Wine; the console's own ends with it.
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.seek(0)
        return self.log.read().decode(errors="replace")


class Test(window.Test):
    def __init__(self, args):
        self.args = args
        self.temp = tempfile.mkdtemp(prefix="nirk-wine-window-")
        os.makedirs(args.shots, exist_ok=True)
        self.screen = Screen(self.temp, args.shots)
        self.wine = Wine(self.screen, self.temp)
        # Unpacked where a person would, in a folder whose name has spaces.
        install = os.path.join(self.temp, "Downloads", "Nirk Tool")
        with zipfile.ZipFile(args.zip) as archive:
            archive.extractall(install)
        [top] = os.listdir(install)
        self.program_file = os.path.join(install, top, PROGRAM)
        self.game = os.path.join(self.temp, "Games", "Drenmoor", "romfs")
        made = self.wine.run(args.fixture, [windows_path(self.game)])
        check(made.returncode == 0, "the fixture maker failed: " + made.stderr.decode(errors="replace"))
        self.dictionary = os.path.join(self.game, "dictionaries", "zs.zsdic")
        # The settings file where Windows keeps it: the prefix's local application data.
        game = windows_path(self.game).replace("\\", "\\\\")
        write(os.path.join(self.wine.local_app_data, "Nirk", "config.json"), ('{"GamePath":"%s"}' % game).encode())
        self.home = os.path.join(self.temp, "Mods")
        self.work = os.path.join(self.home, "My Mod")
        os.makedirs(self.work)
        self.program = None
        self.passed, self.failed = [], []
        print("Renderer under Wine: " + ", ".join(f"{k}={v}" for k, v in RENDERER.items()), flush=True)

    def start(self, cwd=None):
        self.stop()
        self.program = Program(self, cwd or self.work)
        return self.program

    def wait_dialog(self, timeout=30):
        super().wait_dialog(timeout)
        self.take_keyboard()

    def take_keyboard(self):
        """Wine leaves the keyboard where it was when one of its own dialogs
        closed: a click on the window's empty top edge gives it back, as a
        person would."""
        self.screen.click(self.program.window, (290, 5))

    def save_in_picker(self, title):
        """Accepts Wine's save dialog with the name it proposes."""
        picker = self.screen.wait_window(title)
        self.screen.focus(picker)
        self.screen.wait_settled(picker)
        self.screen.shot("picker-" + title.lower().replace(" ", "-"))
        self.screen.key("Return")
        self.screen.wait_no_window(title)
        self.take_keyboard()

    def pick_folder(self, title, folder):
        """Wine's folder dialog, which keeps its own title: the folder typed
        into its name field, then taken."""
        title = f"{title}|{WINE_FOLDER_DIALOG}"
        picker = self.screen.wait_window(title)
        self.screen.focus(picker)
        self.screen.wait_settled(picker)
        self.screen.shot("picker-output-folder")
        self.screen.key("ctrl+a")
        self.screen.type(windows_path(folder))
        self.screen.key("Return")
        self.screen.wait_no_window(title)
        self.take_keyboard()

    # Steps --------------------------------------------------------------------
    def opens(self):
        p = self.start()
        print(f"  the window was drawn {p.opened_after:.1f} s after the start", flush=True)
        counts = {}
        for pixel in self.screen.pixels(p.window, (0, 0, 580, 350)):
            counts[pixel] = counts.get(pixel, 0) + 1
        background = max(counts, key=counts.get)
        check(min(background) > 200, f"the background {background} is not the light theme's")
        heading = contrast(self.screen.pixels(p.window, HEADING))
        check(heading >= 7, f"the heading has contrast {heading:.1f}")
        # The buttons are disabled until a path is typed: the style's grey
        # fill with fainter text.
        for name, centre in BUTTONS.items():
            area = self.screen.pixels(p.window, around(centre, 60, 24))
            fill = max(set(area), key=area.count)
            ratio = contrast(area)
            check(fill != background and ratio >= 1.4,
                  f"the {name} button is not drawn: fill {fill}, text contrast {ratio:.2f}")
        # The console that the start gave the program is there, and hidden.
        check(p.consoles(shown=False), "the start gave the program no console window")
        check(not p.consoles(), "the console window stays open beside the window")
        print(f"  console window seen while starting: {'yes' if p.consoles_seen else 'no'}", flush=True)

    def decompress_and_compress(self):
        raw = sample(1, 300_000)
        source = os.path.join(self.work, "Actor", "Npc_Guard.bgyml")
        write(source, raw)
        packed = source + ".zs"
        zstd("-16", "-D", self.dictionary, source, "-o", packed)
        os.remove(source)

        p = self.start()
        self.set_box(FILE_BOX, windows_path(packed))
        self.screen.click(p.window, DECOMPRESS)
        # The name proposed, beside the input without its .zs.
        self.save_in_picker("Save Decompressed File")
        wait_for(lambda: os.path.exists(source) and read(source) == raw, "the decompressed file")
        self.close_notice()
        self.wait_overlay_gone()

        # Back again under the proposed name: the bytes the zstd command writes.
        expected = subprocess.run(["zstd", "-q", "-c", "-16", "--no-check", "-D", self.dictionary, source],
                                  capture_output=True, check=True).stdout
        os.remove(packed)
        self.set_box(FILE_BOX, windows_path(source))
        self.screen.click(p.window, COMPRESS)
        self.save_in_picker("Save Compressed File")
        self.close_notice()
        check(read(packed) == expected, "the compressed file differs from the zstd command's")

    def folder_batch_and_cancel(self):
        tree = self.make_tree("Romfs", 8, 40_000, packed=True)
        output = os.path.join(self.work, "Out")
        os.makedirs(output)
        p = self.start()
        self.set_box(FOLDER_BOX, windows_path(tree))
        self.screen.click(p.window, DECOMPRESS_FOLDER)
        self.pick_folder("Output Folder", output)
        self.close_notice()
        self.wait_overlay_gone()
        check(self.outputs(output) == 8, f"{self.outputs(output)} outputs of 8")
        for i in (0, 3, 7):
            name = os.path.join(f"Sub{i % 3}" if i % 2 else "", f"Model_{i:03}.bfres")
            check(read(os.path.join(output, name)) == sample(100 + i, 40_000), f"the output {name} differs")

        # A batch of large files, stopped with the overlay's Cancel.
        stopped = os.path.join(self.work, "Stopped")
        os.makedirs(stopped)
        cancel = self.start_batch(p, stopped)
        wait_for(lambda: self.outputs(stopped) >= 1, "the first output", 120)
        self.screen.shot("overlay-before-cancel")
        left, top, width, height = cancel
        self.screen.click(p.window, (left + width // 2, top + height // 2))
        self.after_cancel(stopped)

    def error_dialog(self):
        bad = os.path.join(self.work, "Broken.bgyml.zs")
        write(bad, b"this is not a zstd frame at all")
        p = self.start()
        self.set_box(FILE_BOX, windows_path(bad))
        self.screen.click(p.window, DECOMPRESS)
        self.save_in_picker("Save Decompressed File")
        text = self.dialog_text()
        self.screen.shot("error-dialog")
        first = text.splitlines()[:3]
        check(any("Could not decompress '" + windows_path(bad) + "'" in line for line in first),
              "the reason is not in the first lines: " + repr(first))
        check(not os.path.exists(bad[:-3]), "an output was written")
        self.close_notice()
        self.wait_overlay_gone()

    def closes_with_status_0(self):
        p = self.start()
        self.screen.key("alt+F4")
        started = time.monotonic()
        status = p.wait_end(30)
        check(status == 0, f"closing the window ended the process with status {status}")
        print(f"  the process ended {time.monotonic() - started:.1f} s after the close", flush=True)

    def dropped_on_the_program(self):
        """A file dropped on the program's icon arrives as its one argument:
        converted beside itself, with no window."""
        raw = sample(7, 100_000)
        path = os.path.join(self.work, "Dropped.bgyml.zs")
        write(path[:-3], raw)
        zstd("-16", "-D", self.dictionary, path[:-3], "-o", path)
        os.remove(path[:-3])
        log = tempfile.TemporaryFile()
        process = self.wine.start(self.program_file, [windows_path(path)], cwd=self.work, log=log)
        seen = set()

        def ended():
            seen.update(self.screen.windows(TITLE))
            return process.poll() is not None
        wait_for(ended, "the conversion to end", 60)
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
        print(f"{len(self.passed)} passed, {len(self.failed)} failed", flush=True)
        return 1 if self.failed else 0

    def close(self):
        try:
            self.stop()
        except Failure:
            pass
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
