"""Benchmark of nirk-zstdtool against the zstd command; see bench/run."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024


def cores():
    """The processors this process may run on, which taskset may have narrowed."""
    return len(os.sched_getaffinity(0))


def run_measured(argv, env=None, cwd=None, expect=0):
    """Runs argv; returns (seconds, peak resident bytes, CPU seconds). Fails
    unless it ends with the status `expect`."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    stderr = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != expect:
        sys.exit(f"failed: {' '.join(argv)}\n{stderr}")
    return elapsed, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def run_together(argvs, env=None, at_once=True):
    """Runs the commands all at once, or one after another; returns their CPU seconds in all. Fails
    unless each ends with 0."""
    def finish(argv, process):
        _, status, usage = os.wait4(process.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(argv)}")
        return usage.ru_utime + usage.ru_stime
    def start(argv):
        return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if at_once:
        processes = [start(argv) for argv in argvs]
        return sum(finish(argv, process) for argv, process in zip(argvs, processes))
    return sum(finish(argv, start(argv)) for argv in argvs)


def run_once(argv, env=None, cwd=None):
    """Runs argv; returns (seconds, peak resident bytes)."""
    return run_measured(argv, env, cwd)[:2]


def median_time(argv, runs, env=None, cwd=None, prepare=None, warm=True):
    """Median of `runs` timed runs; `prepare` runs untimed before each."""
    if warm:
        if prepare:
            prepare()
        run_once(argv, env, cwd)  # warm the page cache
    times = []
    for _ in range(runs):
        if prepare:
            prepare()
        times.append(run_once(argv, env, cwd)[0])
    return statistics.median(times)


def paired_times(ours, theirs, runs, env=None, prepare=None, their_env=None):
    """Runs the two commands in turn, `runs` times each after one warm-up of
    each, so that a machine whose speed drifts slows both alike; returns both
    medians and the median of the pairs' ratios. `prepare` runs untimed before
    each run."""
    def timed(argv, environment):
        if prepare:
            prepare()
        return run_once(argv, environment)[0]
    timed(ours, env)
    timed(theirs, their_env)
    pairs = [(timed(ours, env), timed(theirs, their_env)) for _ in range(runs)]
    return (statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs),
            statistics.median(a / b for a, b in pairs))


def then_sync(argv):
    """argv, then sync: zstd leaves its output in the page cache, ours is on the disk when it ends. Against
    this the disk's own cost is on both sides."""
    return ["sh", "-c", '"$@" && sync', "sh", *argv]


def fresh(folder):
    """A `prepare` step: no output left from the run before, its writes flushed."""
    def prepare():
        shutil.rmtree(folder, ignore_errors=True)
        os.sync()
    return prepare


class Bench:
    def __init__(self, build, quick, program=None):
        self.program = program or os.path.join(build, "bin", "nirk-zstdtool")
        self.fixture = os.path.join(build, "tests", "support", "nirk-make-fixture")
        self.quick = quick
        self.temp = tempfile.mkdtemp(prefix="nirk-bench-")
        self.game, self.env, self.dictionary = self.settings("game")
        self.rows = []
        self.large_games = {}

    def settings(self, name):
        """A game folder's path, an environment whose settings name it, and its common dictionary."""
        game = os.path.join(self.temp, name)
        home = os.path.join(self.temp, "home-" + name)
        os.makedirs(os.path.join(home, ".local", "share", "Nirk"))
        with open(os.path.join(home, ".local", "share", "Nirk", "config.json"), "w") as f:
            f.write('{"GamePath":"%s"}' % game)
        return game, {"HOME": home, "PATH": "/usr/bin:/bin"}, os.path.join(game, "dictionaries", "zs.zsdic")

    def large_game(self, size):
        """A game folder whose three dictionaries are about `size` bytes each, the size of the game's own;
        made once per size."""
        if size not in self.large_games:
            game, env, dictionary = self.settings(f"game-{size}")
            subprocess.run([self.fixture, "--large", game, str(size)], check=True)
            self.large_games[size] = (env, dictionary)
        return self.large_games[size]

    def sample(self, name, size, kind="varied"):
        """A file of `size` bytes: varied binary bytes, or map-like text."""
        folder = os.path.join(self.temp, "sample-" + name)
        subprocess.run([self.fixture, folder, str(size)], check=True)
        if not os.path.exists(self.game):
            shutil.copytree(folder, self.game)
        path = os.path.join(folder, "sample.bin")
        if kind == "map":
            subprocess.run([self.fixture, "--map", path, str(size)], check=True)
        return path

    def report(self, what, ours, theirs, target, unit="s", ratio=None):
        """A figure against zstd's; a target of None makes a row for reference, without a verdict."""
        ratio = ours / theirs if ratio is None else ratio
        verdict = "for reference" if target is None else "ok" if ratio <= target else "OVER TARGET"
        self.rows.append((what, ours, theirs, ratio, target, unit, verdict))
        scale = 1000 if unit == "s" else 1 / MiB
        shown = "ms" if unit == "s" else "MiB"
        aim = "no target" if target is None else f"target <= {target}"
        print(f"{what:<56} ours {ours * scale:9.2f} {shown}  zstd {theirs * scale:9.2f} {shown}  "
              f"ratio {ratio:5.2f} ({aim})  {verdict}", flush=True)

    def against_durable(self, what, ours, theirs, runs, env, prepare=None):
        """The same pair with zstd's output flushed too: what is left is ours, not the disk's."""
        a, b, ratio = paired_times(ours, then_sync(theirs), runs, env, prepare=prepare)
        self.report(f"{what}, zstd and sync", a, b, None, ratio=ratio)

    def limit(self, what, value, target, unit="MiB"):
        """A figure against a fixed target: memory in MiB, or a ratio of ours to ours; a target of None
        makes a row for reference."""
        verdict = "for reference" if target is None else "ok" if value <= target else "OVER TARGET"
        self.rows.append((what, value, None, value, target, unit, verdict))
        shown = f"{value / MiB:9.1f} MiB" if unit == "MiB" else f"{value:9.2f}"
        limit = "no target" if target is None else \
            f"target <= {target / MiB:.0f} MiB" if unit == "MiB" else f"target <= {target}"
        print(f"{what:<56} ours {shown}  ({limit})  {verdict}", flush=True)

    def file_pair(self, label, size, runs, target, game=None, compress_target=None):
        env, dictionary = game or (self.env, self.dictionary)
        raw = self.sample(label, size)
        packed = raw + ".zs"
        out = os.path.join(self.temp, "out-" + label)
        ours_c, zstd_c, ratio = paired_times(
            [self.program, "c", raw, "-o", packed],
            ["zstd", "-q", "-16", "-T1", "--no-check", "-D", dictionary, "-f", raw, "-o", out + ".zst"], runs, env)
        self.report(f"compress {label} (whole process)", ours_c, zstd_c, compress_target or target, ratio=ratio)
        ours = [self.program, "d", packed, "-o", out]
        theirs = ["zstd", "-q", "-d", "-D", dictionary, "-f", packed, "-o", out + ".raw"]
        ours_d, zstd_d, ratio = paired_times(ours, theirs, runs, env)
        self.report(f"decompress {label} (whole process)", ours_d, zstd_d, target, ratio=ratio)
        self.against_durable(f"decompress {label}", ours, theirs, runs, env)

    def tables(self, sizes, dictionaries):
        """Both ways of sizing the compression tables: frame sizes and times, per kind of data, input and
        dictionary size."""
        print("compression tables: --tables dictionary (default) against --tables input")
        for kind in ("varied", "map"):
            for dictionary_size in dictionaries:
                self.tables_of(kind, sizes, dictionary_size)

    def tables_of(self, kind, sizes, dictionary_size):
        env, _ = self.large_game(dictionary_size)
        for size in sizes:
            raw = self.sample(f"tables-{size}", size * MiB, kind)
            figures = {}
            for mode in ("dictionary", "input"):
                out = f"{raw}.{mode}.zs"
                seconds, _ = run_once([self.program, "c", raw, "-t", mode, "-o", out], env)
                figures[mode] = (os.path.getsize(out), seconds)
                os.remove(out)
            (d_size, d_time), (i_size, i_time) = figures["dictionary"], figures["input"]
            print(f"  {kind:6s} {dictionary_size // 1024:5d} KiB dictionary, {size:3d} MiB input: "
                  f"dictionary {d_size:11,d} B {d_time:6.2f} s   input {i_size:11,d} B {i_time:6.2f} s   "
                  f"size {100 * (i_size - d_size) / d_size:+6.1f} %  time x{i_time / d_time:4.2f}", flush=True)
            os.remove(raw)

    def large_decompression(self, size, runs, kind="varied"):
        """A large frame decompressed, against zstd -d: time, and our peak memory, which must not grow
        with the file."""
        label = f"{size // MiB} MiB" + (", map-like" if kind == "map" else "")
        raw = self.sample("big", size, kind)
        packed = raw + ".zs"
        subprocess.run(["zstd", "-q", "-3", "-T0", "--no-check", "-D", self.dictionary, "-f", raw, "-o", packed],
                       check=True)
        os.remove(raw)
        out = os.path.join(self.temp, "big.out")
        ours, theirs, ratio = paired_times([self.program, "d", packed, "-o", out],
                                           ["zstd", "-q", "-d", "-D", self.dictionary, "-f", packed, "-o", out + ".raw"],
                                           runs, self.env)
        self.report(f"decompress {label} (whole process)", ours, theirs, 1.1, ratio=ratio)
        self.against_durable(f"decompress {label}", [self.program, "d", packed, "-o", out],
                             ["zstd", "-q", "-d", "-D", self.dictionary, "-f", packed, "-o", out + ".raw"], runs,
                             self.env)
        _, peak = run_once([self.program, "d", packed, "-o", out], self.env)
        self.limit(f"decompress {label}: peak memory", peak, 96 * MiB)
        for path in (packed, out, out + ".raw"):
            os.remove(path)

    def declared_size_frames(self, jobs):
        """A 17-byte frame that declares 2147483647 bytes and holds 4: it must fail without the memory it
        declares, alone and as many at once."""
        frame = (b"\x28\xb5\x2f\xfd" + b"\x80" + b"\x58" + (2147483647).to_bytes(4, "little") +
                 ((4 << 3) | 1).to_bytes(3, "little") + b"Nirk")
        assert len(frame) == 17
        folder = os.path.join(self.temp, "declared")
        os.makedirs(folder)
        for i in range(jobs):
            with open(os.path.join(folder, f"f{i}.zs"), "wb") as f:
                f.write(frame)
        out = os.path.join(self.temp, "declared-out")
        _, one, _ = run_measured([self.program, "d", os.path.join(folder, "f0.zs"), "-o", out], self.env, expect=1)
        self.limit("frame declaring 2147483647 bytes: peak memory", one, 64 * MiB)
        # The first failure stops the batch, so give each worker its file before any fails: one at a time
        # per worker is what -j allows at most.
        _, many, _ = run_measured([self.program, "d", folder, "-o", out, "-j", str(jobs)], self.env, expect=1)
        self.limit(f"{jobs} such frames, -j {jobs}: peak memory", many, 1024 * MiB)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)

    def speedup(self, what, single, parallel, jobs, target=None, speedup=None):
        speedup = single / parallel if speedup is None else speedup
        target = target or 0.75 * jobs
        verdict = "ok" if speedup >= target else "UNDER TARGET"
        self.rows.append((what, parallel, single, speedup, target, "x", verdict))
        print(f"{what:<44} -j 1 {single * 1000:9.2f} ms  -j {jobs:<2} {parallel * 1000:9.2f} ms  "
              f"speed-up {speedup:5.2f} (target >= {target:.2f})  {verdict}", flush=True)

    def tree(self, small, large, runs):
        """Folder batches: ours -j 1 against one zstd -r process, then ours with more jobs."""
        raw = os.path.join(self.temp, "tree-raw")
        packed = os.path.join(self.temp, "tree-packed")
        suffixed = os.path.join(self.temp, "tree-zst")
        out = os.path.join(self.temp, "tree-out")
        subprocess.run([self.fixture, "--tree", raw, str(small), str(large)], check=True)
        if not os.path.exists(self.game):
            subprocess.run([self.fixture, self.game], check=True)
        jobs = sorted({n for n in (1, 2, 4, 8, cores()) if n <= cores()})
        subprocess.run([self.program, "c", raw, "-o", packed, "-j", str(cores())], env=self.env, check=True,
                       stderr=subprocess.DEVNULL)
        # zstd -d wants the .zst suffix; the bytes are the same frames.
        shutil.copytree(packed, suffixed)
        for folder, _, names in os.walk(suffixed):
            for name in names:
                os.rename(os.path.join(folder, name), os.path.join(folder, name + "t"))
        size = sum(os.path.getsize(os.path.join(f, n)) for f, _, ns in os.walk(raw) for n in ns)
        label = f"{small}+{large} files, {size / MiB:.0f} MiB"

        # Compression runs take seconds each: the raw tree is already in the page cache.
        ours = {n: median_time([self.program, "c", raw, "-o", out, "-j", str(n)], runs, self.env,
                               prepare=fresh(out), warm=False) for n in jobs}
        theirs = median_time(["zstd", "-q", "-f", "-16", "-T1", "--no-check", "-D", self.dictionary, "-r", raw,
                              "--output-dir-mirror", out], runs, prepare=fresh(out), warm=False)
        self.report(f"compress tree {label} (-j 1 vs zstd -r)", ours[1], theirs, 1.0)
        for n in jobs[1:]:
            self.speedup(f"compress tree, -j {n}", ours[1], ours[n], n)

        decompress_runs = runs * 3
        ours = {n: median_time([self.program, "d", packed, "-o", out, "-j", str(n)], decompress_runs, self.env,
                               prepare=fresh(out)) for n in jobs}
        theirs = median_time(["zstd", "-q", "-f", "-d", "-D", self.dictionary, "-r", suffixed,
                              "--output-dir-mirror", out], decompress_runs, prepare=fresh(out))
        self.report(f"decompress tree {label} (-j 1 vs zstd -r)", ours[1], theirs, 1.0)
        for n in jobs[1:]:
            self.speedup(f"decompress tree, -j {n}", ours[1], ours[n], n)
        shm = "/dev/shm"
        if os.path.isdir(shm) and 8 in jobs:
            # In memory the disk's part is gone: what is left of the serial part is ours.
            memory = tempfile.mkdtemp(prefix="nirk-bench-", dir=shm)
            try:
                in_memory = os.path.join(memory, "packed")
                shutil.copytree(packed, in_memory)
                target = os.path.join(memory, "out")
                # The machine's speed drifts over seconds: -j 1 and -j 8 run in
                # turn, and the speed-up is the median of the pairs'.
                single, parallel, ratio = paired_times(
                    [self.program, "d", in_memory, "-o", target, "-j", "1"],
                    [self.program, "d", in_memory, "-o", target, "-j", "8"], decompress_runs * 2, self.env,
                    prepare=fresh(target), their_env=self.env)
                self.speedup(f"decompress tree in tmpfs, -j 8 (median of {decompress_runs * 2} pairs)", single,
                             parallel, 8, target=5.0, speedup=ratio)
            finally:
                shutil.rmtree(memory, ignore_errors=True)
        for folder in (raw, packed, suffixed, out):
            shutil.rmtree(folder, ignore_errors=True)

    def deal(self, tree, count):
        """`count` folders holding hard links to the files of `tree`, dealt out in turn by name."""
        parts = [os.path.join(self.temp, f"part-{k}") for k in range(count)]
        files = sorted(os.path.relpath(os.path.join(f, n), tree) for f, _, ns in os.walk(tree) for n in ns)
        for k, name in enumerate(files):
            link = os.path.join(parts[k % count], name)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.link(os.path.join(tree, name), link)
        return parts

    def spread_tree(self, count, runs):
        """`count` files of 64 KiB to 1 MiB with the game's dictionary size: compression's memory and CPU
        with every core against one, then decompression against zstd -r into fresh folders and over the
        outputs of the run before."""
        env, dictionary = self.large_game(MiB)
        raw = os.path.join(self.temp, "spread-raw")
        packed = os.path.join(self.temp, "spread-packed")
        suffixed = os.path.join(self.temp, "spread-zst")
        out = os.path.join(self.temp, "spread-out")
        subprocess.run([self.fixture, "--spread", raw, str(count), str(64 * 1024), str(MiB)], check=True)
        size = sum(os.path.getsize(os.path.join(f, n)) for f, _, ns in os.walk(raw) for n in ns)
        label = f"{count} files, {size / MiB:.0f} MiB, 1 MiB dictionaries"
        many = min(15, cores())
        # The CPU time of one run moves by a fifth with the machine: the
        # ratio is the median of rounds run one after the other, in turn.
        # The same files dealt out to `many` separate -j 1 processes, run all
        # at once and then one after another, show what running that many at
        # a time costs on this machine by itself, with the same work on both sides.
        parts = self.deal(raw, many)
        separate = [[self.program, "c", part, "-o", part + "-packed", "-j", "1"] for part in parts]
        peaks, ratios, references = [], [], []

        def ours(jobs):
            fresh(packed)()
            _, peak, cpu = run_measured([self.program, "c", raw, "-o", packed, "-j", str(jobs)], env)
            if jobs == many:
                peaks.append(peak)
            return cpu

        def theirs(at_once):
            for part in parts:
                shutil.rmtree(part + "-packed", ignore_errors=True)
            os.sync()
            return run_together(separate, env, at_once=at_once)

        runs_of = {1: lambda: ours(1), many: lambda: ours(many), "at once": lambda: theirs(True),
                   "in turn": lambda: theirs(False)}
        for turn in range(1 if self.quick else 3):
            order = list(runs_of) if turn % 2 == 0 else list(reversed(runs_of))
            cpu = {name: runs_of[name]() for name in order}
            ratios.append(cpu[many] / cpu[1])
            references.append(cpu["at once"] / cpu["in turn"])
        self.limit(f"compress {label}, -j {many}: peak memory", max(peaks), 700 * MiB)
        self.limit(f"compress {label}: CPU time -j {many} / -j 1 (median of {len(ratios)} rounds)",
                   statistics.median(ratios), 1.1, unit="x")
        self.limit(f"compress {label}: CPU time of {many} separate -j 1, at once / one after another",
                   statistics.median(references), None, unit="x")
        for part in parts:
            shutil.rmtree(part, ignore_errors=True)
            shutil.rmtree(part + "-packed", ignore_errors=True)

        shutil.copytree(packed, suffixed)
        for folder, _, names in os.walk(suffixed):
            for name in names:
                os.rename(os.path.join(folder, name), os.path.join(folder, name + "t"))
        ours = [self.program, "d", packed, "-o", out]
        theirs = ["zstd", "-q", "-f", "-d", "-D", dictionary, "-r", suffixed, "--output-dir-mirror", out]
        a, b, ratio = paired_times(ours, theirs, runs, env, prepare=fresh(out))
        self.report(f"decompress {label}, fresh folders", a, b, 0.9, ratio=ratio)
        self.against_durable(f"decompress {label}, fresh folders", ours, theirs, runs, env, prepare=fresh(out))

        def existing():
            # Our outputs and zstd's have the same names (zstd drops .zst, we drop .zs).
            if not os.path.isdir(out):
                subprocess.run(ours, env=env, check=True, stderr=subprocess.DEVNULL)
            os.sync()
        a, b, ratio = paired_times(ours, theirs, runs, env, prepare=existing)
        self.report(f"decompress {label}, over existing outputs", a, b, 1.2, ratio=ratio)
        self.against_durable(f"decompress {label}, over existing outputs", ours, theirs, runs, env,
                             prepare=existing)
        for folder in (raw, packed, suffixed, out):
            shutil.rmtree(folder, ignore_errors=True)

    def run(self, parts):
        print(f"zstd: {subprocess.run(['zstd', '-V'], capture_output=True, text=True).stdout.strip()}, "
              f"{cores()} cores for this process")
        if "files" in parts:
            self.file_pair("16 KiB", 16 * 1024, 15 if self.quick else 41, 1.0, compress_target=1.5)
            self.file_pair("16 KiB, 1 MiB dictionaries", 16 * 1024, 15 if self.quick else 41, 2.5,
                           game=self.large_game(MiB), compress_target=1.05)
            self.file_pair("16 MiB", 16 * MiB, 3 if self.quick else 7, 1.05)
            self.large_decompression(128 * MiB, 3 if self.quick else 5)
            self.large_decompression(128 * MiB, 3 if self.quick else 5, kind="map")
            if not self.quick:
                self.large_decompression(512 * MiB, 3)
            self.declared_size_frames(min(15, cores()))
        if "tables" in parts:
            self.tables([1, 8] if self.quick else [1, 8, 32], [110 * 1024, MiB])
        if "tree" in parts:
            if self.quick:
                self.tree(500, 12, 1)
                self.spread_tree(100, 2)
            else:
                self.tree(2000, 50, 3)
                self.spread_tree(300, 5)

    def close(self):
        shutil.rmtree(self.temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true", help="fewer runs, a smaller memory case and tree")
    parser.add_argument("--program", help="the program to time instead of the build's, such as an earlier build")
    parser.add_argument("--only", choices=["files", "tree", "tables", "window"],
                        help="single files, folder trees, the compression tables or the window's start-up alone")
    args = parser.parse_args()
    parts = {args.only} if args.only else {"files", "tree", "tables", "window"}
    if parts - {"window"}:
        bench = Bench(args.build, args.quick, args.program)
        try:
            bench.run(parts)
        finally:
            bench.close()
    if "window" in parts:
        # Imported here: only this part needs an X server and its client library.
        import window
        bench = window.WindowBench(args.build, 5 if args.quick else 15)
        try:
            bench.run()
        finally:
            bench.close()


if __name__ == "__main__":
    main()
