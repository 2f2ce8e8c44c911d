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


def run_once(argv, env=None, cwd=None):
    """Runs argv; returns (seconds, peak resident bytes)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    stderr = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{stderr}")
    return elapsed, usage.ru_maxrss * 1024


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


def paired_times(ours, theirs, runs, env=None):
    """Runs the two commands in turn, `runs` times each after one warm-up of
    each, so that a machine whose speed drifts slows both alike; returns both
    medians and the median of the pairs' ratios."""
    run_once(ours, env)
    run_once(theirs)
    pairs = [(run_once(ours, env)[0], run_once(theirs)[0]) for _ in range(runs)]
    return (statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs),
            statistics.median(a / b for a, b in pairs))


def fresh(folder):
    """A `prepare` step: no output left from the run before, its writes flushed."""
    def prepare():
        shutil.rmtree(folder, ignore_errors=True)
        os.sync()
    return prepare


class Bench:
    def __init__(self, build, quick):
        self.program = os.path.join(build, "bin", "nirk-zstdtool")
        self.fixture = os.path.join(build, "tests", "support", "nirk-make-fixture")
        self.quick = quick
        self.temp = tempfile.mkdtemp(prefix="nirk-bench-")
        self.game, self.env, self.dictionary = self.settings("game")
        self.rows = []

    def settings(self, name):
        """A game folder's path, an environment whose settings name it, and its common dictionary."""
        game = os.path.join(self.temp, name)
        home = os.path.join(self.temp, "home-" + name)
        os.makedirs(os.path.join(home, ".local", "share", "Nirk"))
        with open(os.path.join(home, ".local", "share", "Nirk", "config.json"), "w") as f:
            f.write('{"GamePath":"%s"}' % game)
        return game, {"HOME": home, "PATH": "/usr/bin:/bin"}, os.path.join(game, "dictionaries", "zs.zsdic")

    def large_game(self, size):
        """A game folder whose three dictionaries are about `size` bytes each, the size of the game's own."""
        game, env, dictionary = self.settings(f"game-{size}")
        subprocess.run([self.fixture, "--large", game, str(size)], check=True)
        return env, dictionary

    def sample(self, name, size):
        folder = os.path.join(self.temp, "sample-" + name)
        subprocess.run([self.fixture, folder, str(size)], check=True)
        if not os.path.exists(self.game):
            shutil.copytree(folder, self.game)
        return os.path.join(folder, "sample.bin")

    def report(self, what, ours, theirs, target, unit="s", ratio=None):
        ratio = ours / theirs if ratio is None else ratio
        verdict = "ok" if ratio <= target else "OVER TARGET"
        self.rows.append((what, ours, theirs, ratio, target, unit, verdict))
        scale = 1000 if unit == "s" else 1 / MiB
        shown = "ms" if unit == "s" else "MiB"
        print(f"{what:<56} ours {ours * scale:9.2f} {shown}  zstd {theirs * scale:9.2f} {shown}  "
              f"ratio {ratio:5.2f} (target <= {target})  {verdict}", flush=True)

    def file_pair(self, label, size, runs, target, game=None, compress_target=None):
        env, dictionary = game or (self.env, self.dictionary)
        raw = self.sample(label, size)
        packed = raw + ".zs"
        out = os.path.join(self.temp, "out-" + label)
        ours_c, zstd_c, ratio = paired_times(
            [self.program, "c", raw, "-o", packed],
            ["zstd", "-q", "-16", "-T1", "--no-check", "-D", dictionary, "-f", raw, "-o", out + ".zst"], runs, env)
        self.report(f"compress {label} (whole process)", ours_c, zstd_c, compress_target or target, ratio=ratio)
        ours_d, zstd_d, ratio = paired_times(
            [self.program, "d", packed, "-o", out],
            ["zstd", "-q", "-d", "-D", dictionary, "-f", packed, "-o", out + ".raw"], runs, env)
        self.report(f"decompress {label} (whole process)", ours_d, zstd_d, target, ratio=ratio)

    def tables(self, sizes, dictionaries):
        """Both ways of sizing the compression tables: frame sizes and times, per input and dictionary size."""
        print("compression tables: --tables dictionary (default) against --tables input")
        for dictionary_size in dictionaries:
            env, _ = self.large_game(dictionary_size)
            for size in sizes:
                raw = self.sample(f"tables-{size}", size * MiB)
                figures = {}
                for mode in ("dictionary", "input"):
                    out = f"{raw}.{mode}.zs"
                    seconds, _ = run_once([self.program, "c", raw, "-t", mode, "-o", out], env)
                    figures[mode] = (os.path.getsize(out), seconds)
                    os.remove(out)
                (d_size, d_time), (i_size, i_time) = figures["dictionary"], figures["input"]
                print(f"  {dictionary_size // 1024:5d} KiB dictionary, {size:3d} MiB input: "
                      f"dictionary {d_size:11,d} B {d_time:6.2f} s   input {i_size:11,d} B {i_time:6.2f} s   "
                      f"size {100 * (i_size - d_size) / d_size:+6.1f} %  time x{i_time / d_time:4.2f}", flush=True)
                os.remove(raw)

    def peak_memory(self, size):
        raw = self.sample("big", size)
        packed = raw + ".zs"
        subprocess.run(["zstd", "-q", "-3", "-T0", "--no-check", "-D", self.dictionary, "-f", raw, "-o", packed],
                       check=True)
        out = os.path.join(self.temp, "big.out")
        _, ours = run_once([self.program, "d", packed, "-o", out], self.env)
        limit = os.path.getsize(packed) + size + 32 * MiB
        verdict = "ok" if ours <= limit else "OVER TARGET"
        print(f"{'decompress ' + str(size // MiB) + ' MiB: peak memory':<44} ours {ours / MiB:9.1f} MiB  "
              f"limit input + output + 32 MiB = {limit / MiB:.1f} MiB  {verdict}", flush=True)
        os.remove(raw)
        os.remove(out)

    def speedup(self, what, single, parallel, jobs):
        speedup = single / parallel
        target = 0.75 * jobs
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
        cores = os.cpu_count() or 1
        jobs = sorted({n for n in (1, 2, 4, cores) if n <= cores})
        subprocess.run([self.program, "c", raw, "-o", packed, "-j", str(cores)], env=self.env, check=True,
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
        for folder in (raw, packed, suffixed, out):
            shutil.rmtree(folder, ignore_errors=True)

    def run(self, parts):
        print(f"zstd: {subprocess.run(['zstd', '-V'], capture_output=True, text=True).stdout.strip()}, "
              f"{os.cpu_count()} cores")
        if "files" in parts:
            self.file_pair("16 KiB", 16 * 1024, 15 if self.quick else 41, 1.0, compress_target=1.5)
            self.file_pair("16 KiB, 1 MiB dictionaries", 16 * 1024, 15 if self.quick else 41, 2.5,
                           game=self.large_game(MiB), compress_target=1.05)
            self.file_pair("16 MiB", 16 * MiB, 3 if self.quick else 7, 1.05)
            self.peak_memory((64 if self.quick else 512) * MiB)
        if "tables" in parts:
            self.tables([1, 8] if self.quick else [1, 8, 32], [110 * 1024, MiB])
        if "tree" in parts:
            if self.quick:
                self.tree(500, 12, 1)
            else:
                self.tree(2000, 50, 3)

    def close(self):
        shutil.rmtree(self.temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true", help="fewer runs, a smaller memory case and tree")
    parser.add_argument("--only", choices=["files", "tree", "tables", "window"],
                        help="single files, folder trees, the compression tables or the window's start-up alone")
    args = parser.parse_args()
    parts = {args.only} if args.only else {"files", "tree", "tables", "window"}
    if parts - {"window"}:
        bench = Bench(args.build, args.quick)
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
