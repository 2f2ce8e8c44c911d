"""The desktop window as a person uses it: the built program under Xvfb with
a window manager, driven by xdotool (keys, clicks) and a GTK drag source
(real XDND drops); what it shows is read back from the X server.

  real_window_test.py --program BIN --fixture MAKE-FIXTURE --shots DIR

Each step's screenshot goes to DIR; a failing step leaves its screenshot
there as FAILED-<step>.png. Exits 77 (skipped) when the X tools are missing.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from desktop_session import Failure, Screen, check, contrast, missing_tools, wait_for

TITLE = "Nirk ZStd Tool"

# Places in the main window's client area at its opening size, 580 x 350.
HEADING = (20, 20, 260, 32)
FILE_BOX = (30, 89)
FILE_BOX_AREA = (22, 78, 300, 22)
FILE_BROWSE = (526, 89)
FILE_BROWSE_AREA = (496, 78, 60, 22)
DECOMPRESS = (70, 135)
COMPRESS = (165, 135)
FOLDER_BOX = (30, 198)
DECOMPRESS_FOLDER = (90, 245)
COMPRESS_FOLDER = (235, 245)
SETTINGS = (52, 311)


class Program:
    """The built program, started without arguments as a user starts it."""

    def __init__(self, screen, binary, data, cwd, theme=None):
        env = dict(screen.env, XDG_DATA_HOME=data)
        if theme:
            env["QT_QUICK_CONTROLS_UNIVERSAL_THEME"] = theme
        self.screen = screen
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([binary], env=env, cwd=cwd, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = screen.wait_window(TITLE)
        x, y, width, height = screen.geometry(self.window)
        check((width, height) == (580, 350), f"the window opens at {width}x{height}")
        # Painted once the heading shows.
        wait_for(lambda: contrast(screen.pixels(self.window, HEADING)) > 2, "the first painted frame")
        screen.focus(self.window)

    def overlay_shown(self):
        # The overlay darkens the whole client; the heading's corner is a plain background pixel otherwise.
        pixels = self.screen.pixels(self.window, (4, 4, 8, 8))
        return all(max(p) < 80 for p in pixels)

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.seek(0)
        return self.log.read().decode(errors="replace")


def zstd(*args):
    subprocess.run(["zstd", "-q", "-f", *args], check=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sample(seed, size):
    """Compressible bytes: lines of words from a small vocabulary, each file its own mix."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    lines = [b" ".join(rng.choice(words) for _ in range(12)) + b"\n" for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(lines, k=64))
    return bytes(out[:size])


class Test:
    def __init__(self, args):
        self.args = args
        self.temp = tempfile.mkdtemp(prefix="nirk-real-window-")
        # A folder laid out as a modder's would be.
        self.home = os.path.join(self.temp, "home", "modder")
        self.game = os.path.join(self.home, "Games", "Drenmoor", "romfs")
        subprocess.run([args.fixture, self.game], check=True, stdout=subprocess.DEVNULL)
        self.dictionary = os.path.join(self.game, "dictionaries", "zs.zsdic")
        self.data = os.path.join(self.temp, "data")
        write(os.path.join(self.data, "Nirk", "config.json"), ('{"GamePath":"%s"}' % self.game).encode())
        self.work = os.path.join(self.home, "Mods", "MyMod")
        os.makedirs(self.work)
        os.makedirs(args.shots, exist_ok=True)
        self.screen = Screen(self.temp, args.shots)
        self.program = None
        self.passed = []
        self.failed = []

    def start(self, theme=None, cwd=None):
        self.stop()
        self.program = Program(self.screen, self.args.program, self.data, cwd or self.work, theme)
        return self.program

    def stop(self):
        if self.program:
            log = self.program.close()
            self.program = None
            return log
        return ""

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
            # A later step starts from a fresh window.
            log = self.stop()
            if log.strip():
                print("  program output:\n" + log, flush=True)

    # Helpers over the main window ---------------------------------------------
    def set_box(self, point, text):
        w = self.program.window
        self.screen.click(w, point)
        self.screen.key("ctrl+a", "BackSpace")
        self.screen.type(text)

    def box_text(self, point):
        """The box's text, read through the clipboard; a mark typed at its end
        first keeps the copied text non-empty, so the copy can be waited for."""
        w = self.program.window
        self.screen.click(w, point)
        self.screen.key("End")
        self.screen.type("#")
        changed = self.screen.clipboard_owner_changed()
        self.screen.key("ctrl+a", "ctrl+c", "End", "BackSpace")
        text = wait_for(changed, "the box's text on the clipboard", 10)[0]
        check(text.endswith("#"), f"the copied text {text!r} lacks its mark")
        return text[:-1]

    def wait_overlay_gone(self, timeout=30):
        wait_for(lambda: not self.program.overlay_shown(), "the overlay to go", timeout)

    def close_notice(self):
        """Closes the in-window notice with Return; it has gone when the
        window's own pixels at the buttons are back."""
        time.sleep(0.3)
        self.screen.key("Return")

    # Steps --------------------------------------------------------------------
    def decompress_and_compress(self):
        raw = sample(1, 200_000)
        packed = os.path.join(self.work, "Actor", "Npc_Guard.bgyml.zs")
        os.makedirs(os.path.dirname(packed))
        write(packed[:-3] + ".src", raw)
        zstd("-16", "-D", self.dictionary, packed[:-3] + ".src", "-o", packed)
        os.remove(packed[:-3] + ".src")
        proposed = packed[:-3]
        write(proposed, b"an older version, to be replaced")

        p = self.start()
        self.set_box(FILE_BOX, packed)
        self.screen.click(p.window, DECOMPRESS)
        picker = self.screen.wait_window("Save Decompressed File")
        self.screen.shot("save-picker")
        # The proposed name in the input's folder: Return accepts it, and the
        # existing file there makes the picker ask first.
        self.screen.key("Return")
        wait_for(lambda: len(self.screen.windows("Save Decompressed File")) >= 2, "the question before replacing")
        check(read(proposed) == b"an older version, to be replaced", "the file was replaced before the answer")
        self.screen.shot("replace-question")
        self.screen.key("alt+y")
        self.screen.wait_no_window("Save Decompressed File")
        wait_for(lambda: os.path.exists(proposed) and read(proposed) == raw, "the decompressed file")
        check(picker not in self.screen.windows("Save Decompressed File"), "the picker stays open")
        self.close_notice()
        self.wait_overlay_gone()

        # Compress the raw file back: the proposed name is the input's + ".zs".
        self.set_box(FILE_BOX, proposed)
        os.remove(packed)
        self.screen.click(p.window, COMPRESS)
        self.screen.wait_window("Save Compressed File")
        self.screen.key("Return")
        self.screen.wait_no_window("Save Compressed File")
        wait_for(lambda: os.path.exists(packed), "the compressed file")
        check(subprocess.run(["zstd", "-q", "-d", "-c", "-D", self.dictionary, packed], capture_output=True,
                             check=True).stdout == raw, "the compressed file does not decompress to the input")
        self.close_notice()

    def make_tree(self, name, files, size, packed):
        root = os.path.join(self.work, name)
        for i in range(files):
            path = os.path.join(root, f"Sub{i % 3}" if i % 2 else "", f"Model_{i:03}.bfres")
            write(path, sample(100 + i, size))
            if packed:
                zstd("-16", "-D", self.dictionary, path, "-o", path + ".zs")
                os.remove(path)
        return root

    def folder_into_picked_folder(self):
        tree = self.make_tree("Romfs", 8, 20_000, packed=True)
        output = os.path.join(self.work, "Out")
        # The picker opens in the working folder, whose first sub-folder must not be taken for it.
        os.makedirs(os.path.join(output, "A-first-sub-folder"))
        os.makedirs(os.path.join(output, "B-second"))
        p = self.start(cwd=output)
        self.set_box(FOLDER_BOX, tree)
        self.screen.click(p.window, DECOMPRESS_FOLDER)
        self.screen.wait_window("Output Folder")
        time.sleep(0.5)
        self.screen.shot("folder-picker")
        self.screen.key("Return")
        self.screen.wait_no_window("Output Folder")
        wait_for(lambda: sum(len(f) for _, _, f in os.walk(output)) == 8, "eight outputs")
        check(os.listdir(os.path.join(output, "A-first-sub-folder")) == [], "outputs went into the first sub-folder")
        check(read(os.path.join(output, "Model_000.bfres")) == sample(100, 20_000), "an output differs")
        check(read(os.path.join(output, "Sub0", "Model_003.bfres")) == sample(103, 20_000), "an output differs")
        self.close_notice()
        self.wait_overlay_gone()

        # Again, into a folder made in the picker: it opens where the last
        # pick was, its New Folder button makes one, and that one is chosen.
        self.screen.click(p.window, DECOMPRESS_FOLDER)
        picker = self.screen.wait_window("Output Folder")
        time.sleep(0.5)
        _, _, width, _ = self.screen.geometry(picker)
        self.screen.click(picker, (width - 79, 22))
        wait_for(lambda: os.path.isdir(os.path.join(output, "New Folder")), "the new folder")
        self.screen.key("ctrl+a")
        self.screen.type("Fresh Output")
        self.screen.key("Return")
        fresh = os.path.join(output, "Fresh Output")
        wait_for(lambda: os.path.isdir(fresh), "the renamed folder")
        time.sleep(0.3)
        self.screen.shot("folder-picker-new-folder")
        # The new folder is selected: Choose (Alt+C) takes it.
        self.screen.key("alt+c")
        self.screen.wait_no_window("Output Folder")
        wait_for(lambda: sum(len(f) for _, _, f in os.walk(fresh)) == 8, "eight outputs in the new folder")
        self.close_notice()
        self.wait_overlay_gone()

    def busy_holds(self):
        tree = self.make_tree("Big", 24, 2_500_000, packed=False)
        output = os.path.join(self.work, "BigOut")
        os.makedirs(output)
        p = self.start(cwd=output)
        self.set_box(FILE_BOX, "typed before")
        self.set_box(FOLDER_BOX, tree)
        self.screen.click(p.window, COMPRESS_FOLDER)
        self.screen.wait_window("Output Folder")
        self.screen.key("Return")
        wait_for(p.overlay_shown, "the overlay")
        # What a keyboard user would try on the controls beneath: none of it
        # reaches them, and Space and Return press nothing on the overlay.
        self.screen.key("space", "Return", "Escape", "space")
        self.screen.type("xyz")
        self.screen.key("ctrl+a", "Delete", "Escape")
        # Tab goes to Cancel and stays there whichever way it moves; Escape is no Cancel.
        self.screen.key(*["Tab"] * 5, "shift+Tab", "shift+Tab", "Escape")
        check(not self.screen.windows("Output Folder") and not self.screen.windows("Open zStd File")
              and not self.screen.windows("Open Folder"), "a picker opened during the batch")
        # The overlay stays until the batch has written every file.
        while sum(len(f) for _, _, f in os.walk(output)) < 24:
            check(p.overlay_shown(), "the overlay went before the batch ended")
            time.sleep(0.1)
        self.screen.shot("busy-to-the-end")
        self.close_notice()
        self.wait_overlay_gone()
        check(self.box_text(FILE_BOX) == "typed before", "the file box changed during the batch")

    def cancel_batch(self):
        tree = os.path.join(self.work, "Big")
        output = os.path.join(self.work, "CancelOut")
        os.makedirs(output)
        p = self.start(cwd=output)
        self.set_box(FOLDER_BOX, tree)
        self.screen.click(p.window, COMPRESS_FOLDER)
        self.screen.wait_window("Output Folder")
        self.screen.key("Return")
        wait_for(lambda: sum(len(f) for _, _, f in os.walk(output)) >= 1, "the first output")
        self.screen.shot("before-cancel")
        # Tab reaches Cancel and keeps it; Return presses it.
        self.screen.key("Tab", "Tab", "shift+Tab", "Return")
        time.sleep(1.5)
        done = sum(len(f) for _, _, f in os.walk(output))
        check(done < 24, "the batch ran to its end after Cancel")
        self.screen.shot("cancelled-notice")
        self.close_notice()
        self.wait_overlay_gone()
        check(sum(len(f) for _, _, f in os.walk(output)) == done, "files were written after the notice")
        for folder, _, names in os.walk(output):
            for name in names:
                subprocess.run(["zstd", "-q", "-t", "-D", self.dictionary, os.path.join(folder, name)], check=True)

    def error_dialog(self):
        bad = os.path.join(self.work, "Broken.bgyml.zs")
        write(bad, b"this is not a zstd frame at all")
        p = self.start()
        self.set_box(FILE_BOX, bad)
        self.screen.click(p.window, DECOMPRESS)
        self.screen.wait_window("Save Decompressed File")
        self.screen.key("Return")
        self.screen.wait_no_window("Save Decompressed File")
        time.sleep(0.8)
        self.screen.shot("error-dialog")
        # The text box has the keyboard: select all, copy, read.
        self.screen.clear_clipboard()
        self.screen.key("ctrl+a", "ctrl+c")
        text = wait_for(self.screen.clipboard, "the error text on the clipboard", 5)
        first = text.splitlines()[:3]
        check(any("ZStdError: Could not decompress '" + bad + "'" in line for line in first),
              "the reason is not in the first lines: " + repr(first))
        check(not os.path.exists(bad[:-3]), "an output was written")
        self.screen.key("Return")
        self.wait_overlay_gone()

    def drops(self):
        target = os.path.join(self.work, "Drop Me.bgyml.zs")
        other = os.path.join(self.work, "Second.bin")
        write(target, b"x")
        write(other, b"y")
        p = self.start()
        for kind, items, expected in (("uri", ["file://" + target.replace(" ", "%20"), "file://" + other], target),
                                      ("text", ["just some text"], "")):
            self.set_box(FILE_BOX, "before the drop")
            self.screen.drag(kind, items, p.window, (FILE_BOX[0] + 40, FILE_BOX[1]))
            self.screen.focus(p.window)
            got = self.box_text(FILE_BOX)
            check(got == expected, f"a {kind} drop left {got!r} in the file box")

    def theme(self, theme):
        def body():
            p = self.start(theme=theme)
            self.set_box(FILE_BOX, "/home/modder/Mods/MyMod/Actor/Npc_Guard.bgyml.zs")
            self.screen.click(p.window, (300, 20))  # away from the box: unfocused
            time.sleep(0.3)
            self.screen.shot("theme-" + theme.lower())
            for what, area, minimum in (("heading", HEADING, 7.0), ("file box text", FILE_BOX_AREA, 4.5),
                                        ("Browse button text", FILE_BROWSE_AREA, 4.5)):
                ratio = contrast(self.screen.pixels(p.window, area))
                print(f"  {theme} {what}: contrast {ratio:.1f}", flush=True)
                check(ratio >= minimum, f"{what} has contrast {ratio:.1f} in the {theme} theme (at least {minimum})")
        return body

    def run(self):
        self.step("decompress-and-compress-through-the-save-picker", self.decompress_and_compress)
        self.step("folder-batch-into-the-picked-folder", self.folder_into_picked_folder)
        self.step("keys-during-a-batch-reach-nothing", self.busy_holds)
        self.step("cancel-a-batch", self.cancel_batch)
        self.step("error-dialog-reads-first", self.error_dialog)
        self.step("drops", self.drops)
        self.step("light-theme", self.theme("Light"))
        self.step("dark-theme", self.theme("Dark"))
        self.stop()
        print(f"{len(self.passed)} passed, {len(self.failed)} failed", flush=True)
        return 1 if self.failed else 0

    def close(self):
        self.stop()
        self.screen.close()
        shutil.rmtree(self.temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    args.program, args.fixture, args.shots = map(os.path.abspath, (args.program, args.fixture, args.shots))
    missing = missing_tools(["zstd"])
    if missing:
        print("skipped: missing " + " ".join(missing) + " (scripts/test installs them)")
        return 77
    test = Test(args)
    try:
        return test.run()
    finally:
        test.close()


if __name__ == "__main__":
    sys.exit(main())
