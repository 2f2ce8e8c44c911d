"""The desktop window as a person uses it: the built program under Xvfb with
a window manager, driven by xdotool (keys, clicks) and a GTK drag source
(real XDND drops); what it shows is read back from the X server.

  real_window_test.py --program BIN --fixture MAKE-FIXTURE --desktop-entry FILE --shots DIR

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
NO_DISPLAY = "There is no display to open the window on; convert files with the command line: nirk-zstdtool --help"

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


# The style's dialog frame: a 1-pixel border around its fill, in each theme.
DIALOG_FRAME = {"Light": ((0xCC, 0xCC, 0xCC), (0xF2, 0xF2, 0xF2)), "Dark": ((0x76, 0x76, 0x76), (0x2B, 0x2B, 0x2B))}
# The left edge of a dialog in the 580-wide window (520 wide, centred), at the window's middle height.
DIALOG_EDGE = (30, 165, 3, 20)
# Where the overlay's controls lie, and the fill of its Cancel button in either theme.
OVERLAY_CONTROLS = (0, 100, 300, 180)
CANCEL_FILL = (0x3A, 0x3A, 0x3A)
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class Program:
    """The built program, started without arguments as a user starts it, or
    the run that a running one started in its place, or one started with the
    arguments a desktop entry gives it."""

    def __init__(self, screen, binary=None, data=None, cwd=None, theme=None, replacing=None, arguments=()):
        self.screen = screen
        if replacing:
            # The new run inherits the old one's output and its environment.
            self.theme, self.log, self.process = replacing.theme, replacing.log, None
            # Told apart by process: the server may give the new window the old one's id.
            def new_window():
                found = [w for w in screen.windows(TITLE) if screen.pid(w) not in (replacing.pid, None)]
                return found[-1] if found else None
            self.window = wait_for(new_window, "the window of the new run", 60)
            self.pid = screen.pid(self.window)
        else:
            env = dict(screen.env, XDG_DATA_HOME=data)
            if theme:
                env["QT_QUICK_CONTROLS_UNIVERSAL_THEME"] = theme
            self.theme = theme or "Light"
            self.log = tempfile.TemporaryFile()
            self.process = subprocess.Popen([binary, *arguments], env=env, cwd=cwd, stdout=self.log, stderr=subprocess.STDOUT)
            self.pid = self.process.pid
            # Under the sanitizers the first start takes a while.
            self.window = screen.wait_window(TITLE, 60, pid=self.pid)
        x, y, width, height = screen.geometry(self.window)
        check((width, height) == (580, 350), f"the window opens at {width}x{height}")
        # Painted once the heading shows, and settled once two looks agree.
        wait_for(lambda: contrast(screen.pixels(self.window, HEADING)) > 2, "the first painted frame")
        self.idle_heading = screen.wait_settled(self.window, HEADING)
        screen.focus(self.window)

    def idle(self):
        """No overlay and no dialog: the heading looks as it did at the start."""
        return self.screen.pixels(self.window, HEADING) == self.idle_heading

    def overlay_shown(self):
        # The opaque overlay hides the heading: one dark colour where it was.
        return all(max(p) < 40 for p in self.screen.pixels(self.window, HEADING))

    def dialog_open(self):
        border, fill = DIALOG_FRAME[self.theme]
        pixels = self.screen.pixels(self.window, DIALOG_EDGE)
        return all(near(p, border) for p in pixels[0::3]) and all(near(p, fill) for p in pixels[2::3])

    def cancel_button(self):
        """(left, top, width, height) of the overlay's Cancel button, found by
        its fill while it has no focus ring; None when it is not shown."""
        left, top, width, height = OVERLAY_CONTROLS
        pixels = self.screen.pixels(self.window, OVERLAY_CONTROLS)
        hits = [(i % width, i // width) for i, p in enumerate(pixels) if near(p, CANCEL_FILL, 3)]
        if len(hits) < 200:
            return None
        xs, ys = [x for x, _ in hits], [y for _, y in hits]
        return (left + min(xs), top + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

    def ring_shown(self, button):
        """A light ring, drawn or dotted, on the button's outer edge."""
        left, top, width, height = button
        edge = self.screen.pixels(self.window, (left, top, width, 1))
        return not self.dialog_open() and sum(1 for p in edge if min(p) > 200) > width // 4

    def alive(self):
        if self.process:
            return self.process.poll() is None
        return os.path.exists(f"/proc/{self.pid}") and "zombie" not in open(f"/proc/{self.pid}/status").read()

    def returncode(self):
        return self.process.returncode if self.process else None

    def wait_end(self, timeout=60):
        wait_for(lambda: not self.alive(), "the program to end by itself", timeout)
        return self.returncode()

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
            try:
                wait_for(lambda: not self.alive(), "the program to end", 10)
            except Failure:
                os.kill(self.pid, signal.SIGKILL)
        if self.process:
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

    def start(self, theme=None, cwd=None, data=None, arguments=()):
        self.stop()
        self.program = Program(self.screen, self.args.program, data or self.data, cwd or self.work, theme,
                               arguments=arguments)
        return self.program

    def stop(self):
        """Ends the program; fails when it had ended with an error or a sanitizer spoke."""
        if not self.program:
            return
        program, self.program = self.program, None
        ended = not program.alive()
        log = program.close()
        status = program.returncode()
        reports = [line for line in log.splitlines() if any(word in line for word in SANITIZER_REPORTS)]
        if reports:
            raise Failure("the sanitizer reported: " + reports[0], log)
        if ended and status not in (0, None):
            raise Failure(f"the program ended with status {status}", log)

    def step(self, name, body):
        print(f"--- {name}", flush=True)
        try:
            body()
            self.screen.shot(name)
            self.stop()
            self.passed.append(name)
            print(f"ok {name}", flush=True)
        except Exception as e:  # noqa: BLE001 -- every failure is reported, then the next step runs
            path = self.screen.shot("FAILED-" + name)
            self.failed.append(name)
            print(f"FAILED {name}: {e.args[0] if e.args else e}\n  screenshot: {path}", flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
            log = e.args[1] if isinstance(e, Failure) and len(e.args) > 1 else ""
            # A later step starts from a fresh window.
            try:
                self.stop()
            except Failure as again:
                log = log or (again.args[1] if len(again.args) > 1 else "")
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
        wait_for(self.program.idle, "the window to take input again", timeout)

    def wait_dialog(self, timeout=30):
        wait_for(self.program.dialog_open, "a dialog", timeout)

    def answer_dialog(self, *keys):
        """Waits for the in-window dialog, presses keys, waits until it has gone."""
        self.wait_dialog()
        self.screen.key(*keys)
        wait_for(lambda: not self.program.dialog_open(), "the dialog to close")

    def close_notice(self):
        self.answer_dialog("Return")

    def dialog_text(self):
        """The text of the open dialog's read-only box, which has the keyboard."""
        self.wait_dialog()
        changed = self.screen.clipboard_owner_changed()

        def copied():
            self.screen.key("ctrl+a", "ctrl+c")
            return changed()
        return wait_for(copied, "the dialog's text on the clipboard", 10)[0]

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
        self.screen.wait_settled(picker)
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
        self.close_notice()
        self.wait_overlay_gone()

        # Compress the raw file back: the proposed name is the input's + ".zs".
        # A folder typed over it opens that folder, and the name comes back.
        self.set_box(FILE_BOX, proposed)
        os.remove(packed)
        os.makedirs(os.path.join(self.work, "Actor", "Mine"))
        packed = os.path.join(self.work, "Actor", "Mine", "Npc_Guard.bgyml.zs")
        self.screen.click(p.window, COMPRESS)
        picker = self.screen.wait_window("Save Compressed File")
        self.screen.wait_settled(picker)
        self.screen.shot("save-compressed-picker")
        self.screen.key("ctrl+a")
        self.screen.type("Mine")
        self.screen.key("Return")
        self.screen.wait_settled(picker)
        self.screen.shot("save-picker-after-typing-a-folder")
        self.screen.key("Return")
        self.screen.wait_no_window("Save Compressed File")
        wait_for(lambda: os.path.exists(packed), "the compressed file under the proposed name in the typed folder")
        self.close_notice()
        check(subprocess.run(["zstd", "-q", "-d", "-c", "-D", self.dictionary, packed], capture_output=True,
                             check=True).stdout == raw, "the compressed file does not decompress to the input")

    @staticmethod
    def tree_files(root, files):
        """The raw files' paths of a tree that make_tree makes: a batch's outputs there go by these names."""
        return [os.path.join(root, f"Sub{i % 3}" if i % 2 else "", f"Model_{i:03}.bfres") for i in range(files)]

    def make_tree(self, name, files, size, packed):
        root = os.path.join(self.work, name)
        for i, path in enumerate(self.tree_files(root, files)):
            write(path, sample(100 + i, size))
            if packed:
                zstd("-16", "-D", self.dictionary, path, "-o", path + ".zs")
                os.remove(path)
        return root

    def pick_folder(self, title, folder):
        """Types the folder into the picker's name field and takes it."""
        picker = self.screen.wait_window(title)
        self.screen.wait_settled(picker)
        self.screen.key("ctrl+a")
        self.screen.type(folder)
        self.screen.key("Return")
        self.screen.wait_no_window(title)

    def folder_into_picked_folder(self):
        tree = self.make_tree("Romfs", 8, 20_000, packed=True)
        output = os.path.join(self.work, "Out")
        # Outputs must not go into a sub-folder that the picker lists first.
        os.makedirs(os.path.join(output, "A-first-sub-folder"))
        os.makedirs(os.path.join(output, "B-second"))
        p = self.start(cwd=self.home)
        self.set_box(FOLDER_BOX, tree)
        self.screen.click(p.window, DECOMPRESS_FOLDER)
        picker = self.screen.wait_window("Output Folder")
        self.screen.wait_settled(picker)
        self.screen.shot("folder-picker-beside-the-input")
        self.pick_folder("Output Folder", output)
        # A batch's temporaries take their names only when their group is flushed: wait for the names.
        outputs = self.tree_files(output, 8)
        wait_for(lambda: all(os.path.exists(path) for path in outputs), "eight outputs")
        check(self.outputs(output) == 8, "files beside the eight outputs")
        check(os.listdir(os.path.join(output, "A-first-sub-folder")) == [], "outputs went into the first sub-folder")
        check(read(os.path.join(output, "Model_000.bfres")) == sample(100, 20_000), "an output differs")
        check(read(os.path.join(output, "Sub0", "Model_003.bfres")) == sample(103, 20_000), "an output differs")
        self.close_notice()
        self.wait_overlay_gone()

        # Again, into a folder made in the picker: it opens where the last
        # pick was, its New Folder button makes one, and that one is chosen.
        self.screen.click(p.window, DECOMPRESS_FOLDER)
        picker = self.screen.wait_window("Output Folder")
        self.screen.wait_settled(picker)
        _, _, width, _ = self.screen.geometry(picker)
        self.screen.click(picker, (width - 79, 22))
        wait_for(lambda: os.path.isdir(os.path.join(output, "New Folder")), "the new folder")
        self.screen.key("ctrl+a")
        self.screen.type("Fresh Output")
        self.screen.key("Return")
        fresh = os.path.join(output, "Fresh Output")
        wait_for(lambda: os.path.isdir(fresh), "the renamed folder")
        self.screen.wait_settled(picker)
        self.screen.shot("folder-picker-new-folder")
        # The new folder is selected: Choose (Alt+C) takes it.
        self.screen.key("alt+c")
        self.screen.wait_no_window("Output Folder")
        outputs = self.tree_files(fresh, 8)
        wait_for(lambda: all(os.path.exists(path) for path in outputs), "eight outputs in the new folder")
        self.close_notice()
        self.wait_overlay_gone()

    # Long enough that every key of a step arrives while the batch runs.
    BIG_FILES = 60

    def big_tree(self):
        tree = os.path.join(self.work, "Big")
        if not os.path.isdir(tree):
            self.make_tree("Big", self.BIG_FILES, 2_500_000, packed=False)
        return tree

    def start_batch(self, p, output):
        self.set_box(FOLDER_BOX, self.big_tree())
        self.screen.click(p.window, COMPRESS_FOLDER)
        self.pick_folder("Output Folder", output)
        wait_for(p.overlay_shown, "the overlay")
        return wait_for(p.cancel_button, "the Cancel button")

    def outputs(self, folder):
        return sum(len(f) for _, _, f in os.walk(folder))

    def check_outputs_whole(self, folder):
        for root, _, names in os.walk(folder):
            for name in names:
                check(name.endswith(".zs"), f"{name} is left in the output folder")
                subprocess.run(["zstd", "-q", "-t", "-D", self.dictionary, os.path.join(root, name)], check=True)

    def after_cancel(self, output):
        """The notice after Cancel: the files finished stay whole, no more come."""
        self.wait_dialog(120)
        done = self.outputs(output)
        check(done < self.BIG_FILES, "the batch ran to its end after Cancel")
        self.screen.shot("cancelled-notice")
        self.close_notice()
        self.wait_overlay_gone()
        check(self.outputs(output) == done, "files were written after the notice")
        self.check_outputs_whole(output)

    def busy_holds(self):
        first, second = os.path.join(self.work, "BusyOut1"), os.path.join(self.work, "BusyOut2")
        os.makedirs(first)
        os.makedirs(second)
        p = self.start()
        self.set_box(FILE_BOX, "typed before")
        for output in (first, second):
            cancel = self.start_batch(p, output)
            # What a keyboard user would try on the controls beneath: none of
            # it reaches them, and without the ring on Cancel, Space and
            # Return press nothing, in the second batch as in the first.
            check(not p.ring_shown(cancel), "Cancel shows the focus ring before Tab")
            self.screen.key("space", "Return", "Escape", "space", "KP_Enter")
            self.screen.type("xyz")
            self.screen.key("ctrl+a", "Delete", "Escape")
            check(p.overlay_shown() and self.outputs(output) < self.BIG_FILES,
                  "the batch ended before every key was sent: it is too short to show anything")
            if output == first:
                # Tab shows the ring on Cancel and stays there; Escape takes it nowhere.
                self.screen.key(*["Tab"] * 3, "shift+Tab")
                wait_for(lambda: p.ring_shown(cancel), "the focus ring on Cancel")
                self.screen.shot("cancel-with-the-focus-ring")
                self.screen.key("Escape")
            check(not self.screen.windows("Output Folder") and not self.screen.windows("Open zStd File")
                  and not self.screen.windows("Open Folder"), "a picker opened during the batch")
            ratio = contrast(self.screen.pixels(p.window, cancel))
            print(f"  Cancel label over the overlay: contrast {ratio:.1f}", flush=True)
            check(ratio >= 4.5, f"the Cancel label has contrast {ratio:.1f}")
            # The overlay stays until the batch has written every file.
            wait_for(lambda: self.outputs(output) == self.BIG_FILES and p.dialog_open(), "every output and the notice",
                     300)
            self.screen.shot("busy-to-the-end")
            self.close_notice()
            self.wait_overlay_gone()
        check(self.box_text(FILE_BOX) == "typed before", "the file box changed during the batch")

    def cancel_batch(self):
        output = os.path.join(self.work, "CancelOut")
        os.makedirs(output)
        p = self.start(theme="Dark")
        cancel = self.start_batch(p, output)
        wait_for(lambda: self.outputs(output) >= 1, "the first output", 120)
        ratio = contrast(self.screen.pixels(p.window, cancel))
        print(f"  Cancel label over the overlay, dark theme: contrast {ratio:.1f}", flush=True)
        check(ratio >= 4.5, f"the Cancel label has contrast {ratio:.1f} in the dark theme")
        # Tab reaches Cancel and keeps it; Return presses it.
        self.screen.key("Tab", "Tab", "shift+Tab")
        wait_for(lambda: p.ring_shown(cancel), "the focus ring on Cancel")
        self.screen.key("Return")
        self.after_cancel(output)

    def close_during_batch(self):
        output = os.path.join(self.work, "ClosedOut")
        os.makedirs(output)
        p = self.start()
        self.start_batch(p, output)
        self.screen.key("alt+F4")
        self.wait_dialog()
        self.screen.shot("close-question")
        check(p.alive(), "the program ended before the answer")
        # Keep working: the question goes and the batch goes on.
        self.answer_dialog("Escape")
        check(p.overlay_shown(), "the overlay went with the question")
        before = self.outputs(output)
        wait_for(lambda: self.outputs(output) > before, "the batch to go on", 120)
        # Stop: the files in flight are finished, then the window closes.
        self.screen.key("alt+F4")
        self.wait_dialog()
        self.screen.key("alt+s")
        status = p.wait_end(120)
        check(status == 0, f"the program ended with status {status}")
        check(self.outputs(output) < self.BIG_FILES, "the batch ran to its end after Stop")
        self.check_outputs_whole(output)

    def error_dialog(self):
        bad = os.path.join(self.work, "Broken.bgyml.zs")
        write(bad, b"this is not a zstd frame at all")
        p = self.start()
        self.set_box(FILE_BOX, bad)
        self.screen.click(p.window, DECOMPRESS)
        self.screen.wait_window("Save Decompressed File")
        self.screen.key("Return")
        self.screen.wait_no_window("Save Decompressed File")
        # The text box has the keyboard: select all, copy, read.
        text = self.dialog_text()
        self.screen.shot("error-dialog")
        first = text.splitlines()[:3]
        check(any(line.startswith("ZStdError: Could not decompress '" + bad + "'") for line in first),
              "the reason is not in the first lines: " + repr(first))
        check(not os.path.exists(bad[:-3]), "an output was written")
        self.answer_dialog("Return")
        self.wait_overlay_gone()

    def first_run(self):
        """A new user's first start, from a folder without Pack/ and without
        settings: the error says to set the game folder, Settings takes it,
        the next conversion says why it still fails, and Restart now starts
        a run that converts, with the boxes as they were."""
        data = os.path.join(self.temp, "first-run-data")
        downloads = os.path.join(self.home, "Downloads")
        raw = sample(7, 50_000)
        packed = os.path.join(downloads, "Sample.bgyml.zs")
        write(packed[:-3], raw)
        zstd("-16", "-D", self.dictionary, packed[:-3], "-o", packed)
        os.remove(packed[:-3])
        p = self.start(cwd=downloads, data=data)
        settings = os.path.join(data, "Nirk", "config.json")
        check(os.path.isfile(settings), "no settings file once the window is up")

        def decompress(expected=None):
            self.set_box(FILE_BOX, packed)
            self.screen.click(self.program.window, DECOMPRESS)
            self.screen.wait_window("Save Decompressed File")
            self.screen.key("Return")
            self.screen.wait_no_window("Save Decompressed File")
            if expected:
                text = self.dialog_text()
                check(expected in text, f"the error does not say {expected!r}: {text[:300]!r}")
                self.answer_dialog("Escape")
            else:
                self.close_notice()
            self.wait_overlay_gone()

        def save_game_folder():
            self.screen.click(self.program.window, SETTINGS)
            self.wait_dialog()
            self.screen.key("ctrl+a")
            self.screen.type(self.game)
            self.screen.key("Return")
            wait_for(lambda: self.game in read(settings).decode(), "the saved folder")
            self.wait_dialog()

        decompress("The game folder is not set")
        save_game_folder()
        self.screen.shot("restart-offer")
        self.answer_dialog("Escape")  # Later
        self.wait_overlay_gone()
        decompress("next start")
        check(not os.path.exists(packed[:-3]), "an output was written")
        save_game_folder()
        self.screen.key("Return")  # Restart now, the default
        check(p.wait_end() == 0, "the first run did not end well")
        self.program = Program(self.screen, replacing=p)
        check(self.box_text(FILE_BOX) == packed, "the new run's file box lost the path")
        decompress()
        check(read(packed[:-3]) == raw, "the new run did not decompress")

    def drops(self):
        target = os.path.join(self.work, "Drop Me.bgyml.zs")
        other = os.path.join(self.work, "Second.bin")
        write(target, b"x")
        write(other, b"y")
        uri = "file://" + target.replace(" ", "%20")
        p = self.start()
        for kind, items, box, expected, notice in (
                ("uri", [uri], FILE_BOX, target, False),
                ("uri", ["file://" + other, uri, "file://" + self.work], FILE_BOX, "before the drop", True),
                ("text", ["just some text"], FILE_BOX, "", False),
                ("uri", [uri], FOLDER_BOX, self.work, False)):
            self.set_box(box, "before the drop")
            self.screen.drag(kind, items, p.window, (box[0] + 40, box[1]))
            if notice:
                self.screen.shot("several-files-refused")
                self.close_notice()
            self.screen.focus(p.window)
            got = self.box_text(box)
            check(got == expected, f"a drop of {len(items)} {kind} items left {got!r} in the box")

    def opened_from_a_file_manager(self):
        """The desktop entry's own command line, as a file manager runs it for
        a file: the window opens with the file in its box and converts
        nothing; a folder lands in the folder box."""
        with open(self.args.desktop_entry, encoding="utf-8") as f:
            command = next(line for line in f if line.startswith("Exec=")).strip()[len("Exec="):].split()
        check(command[0] == "nirk-zstdtool" and "%f" in command, f"the entry runs {command}")
        target = os.path.join(self.work, "Opened From Files", "Npc_Guard.bgyml.zs")
        write(target, b"not even a frame")
        self.start(arguments=[target if word == "%f" else word for word in command[1:]])
        got = self.box_text(FILE_BOX)
        check(got == target, f"the file box shows {got!r}")
        check(self.box_text(FOLDER_BOX) == "", "the folder box is not empty")
        check(sorted(os.listdir(os.path.dirname(target))) == ["Npc_Guard.bgyml.zs"], "something was converted")
        self.start(arguments=[word.replace("%f", os.path.dirname(target)) for word in command[1:]])
        got = self.box_text(FOLDER_BOX)
        check(got == os.path.dirname(target), f"the folder box shows {got!r}")
        check(self.box_text(FILE_BOX) == "", "the file box is not empty")

    def theme(self, theme):
        def body():
            p = self.start(theme=theme)
            self.set_box(FILE_BOX, "/home/modder/Mods/MyMod/Actor/Npc_Guard.bgyml.zs")
            self.screen.click(p.window, (300, 20))  # away from the box: unfocused
            self.screen.wait_settled(p.window)
            self.screen.shot("theme-" + theme.lower())
            for what, area, minimum in (("heading", HEADING, 7.0), ("file box text", FILE_BOX_AREA, 4.5),
                                        ("Browse button text", FILE_BROWSE_AREA, 4.5)):
                ratio = contrast(self.screen.pixels(p.window, area))
                print(f"  {theme} {what}: contrast {ratio:.1f}", flush=True)
                check(ratio >= minimum, f"{what} has contrast {ratio:.1f} in the {theme} theme (at least {minimum})")
        return body

    def no_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for display in (None, ":" + str(self.screen.unused_display())):
            run_env = dict(env, XDG_DATA_HOME=self.data, **({"DISPLAY": display} if display else {}))
            done = subprocess.run([self.args.program], env=run_env, capture_output=True, text=True, timeout=60)
            check((done.returncode, done.stderr) == (1, NO_DISPLAY + "\n"),
                  f"with DISPLAY={display}: status {done.returncode}, {done.stderr!r}")

    def run(self):
        self.step("no-display", self.no_display)
        self.step("decompress-and-compress-through-the-save-picker", self.decompress_and_compress)
        self.step("folder-batch-into-the-picked-folder", self.folder_into_picked_folder)
        self.step("keys-during-a-batch-reach-nothing", self.busy_holds)
        self.step("cancel-a-batch", self.cancel_batch)
        self.step("close-during-a-batch", self.close_during_batch)
        self.step("error-dialog-reads-first", self.error_dialog)
        self.step("first-run-without-a-game-folder", self.first_run)
        self.step("drops", self.drops)
        self.step("opened-from-a-file-manager", self.opened_from_a_file_manager)
        self.step("light-theme", self.theme("Light"))
        self.step("dark-theme", self.theme("Dark"))
        try:
            self.stop()
        except Failure as e:
            self.failed.append("end")
            print(f"FAILED end: {e.args[0]}", flush=True)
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
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    args.program, args.fixture, args.desktop_entry, args.shots = map(
        os.path.abspath, (args.program, args.fixture, args.desktop_entry, args.shots))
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
