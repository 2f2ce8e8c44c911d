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


def median_time(argv, runs, env=None, cwd=None):
    run_once(argv, env, cwd)  # warm the page cache
    return statistics.median(run_once(argv, env, cwd)[0] for _ in range(runs))


class Bench:
    def __init__(self, build, quick):
        self.program = os.path.join(build, "bin", "nirk-zstdtool")
        self.fixture = os.path.join(build, "tests", "nirk-make-fixture")
        self.quick = quick
        self.temp = tempfile.mkdtemp(prefix="nirk-bench-")
        self.game = os.path.join(self.temp, "game")
        home = os.path.join(self.temp, "home")
        os.makedirs(os.path.join(home, ".local", "share", "Nirk"))
        with open(os.path.join(home, ".local", "share", "Nirk", "config.json"), "w") as f:
            f.write('{"GamePath":"%s"}' % self.game)
        self.env = {"HOME": home, "PATH": "/usr/bin:/bin"}
        self.dictionary = os.path.join(self.game, "dictionaries", "zs.zsdic")
        self.rows = []

    def sample(self, name, size):
        folder = os.path.join(self.temp, "sample-" + name)
        subprocess.run([self.fixture, folder, str(size)], check=True)
        if not os.path.exists(self.game):
            shutil.copytree(folder, self.game)
        return os.path.join(folder, "sample.bin")

    def report(self, what, ours, theirs, target, unit="s"):
        ratio = ours / theirs
        verdict = "ok" if ratio <= target else "OVER TARGET"
        self.rows.append((what, ours, theirs, ratio, target, unit, verdict))
        scale = 1000 if unit == "s" else 1 / MiB
        shown = "ms" if unit == "s" else "MiB"
        print(f"{what:<44} ours {ours * scale:9.2f} {shown}  zstd {theirs * scale:9.2f} {shown}  "
              f"ratio {ratio:5.2f} (target <= {target})  {verdict}", flush=True)

    def file_pair(self, label, size, runs, target):
        raw = self.sample(label, size)
        packed = raw + ".zs"
        out = os.path.join(self.temp, "out-" + label)
        ours_c = median_time([self.program, "c", raw, "-o", packed], runs, self.env)
        zstd_c = median_time(["zstd", "-q", "-16", "-T1", "--no-check", "-D", self.dictionary, "-f", raw, "-o",
                              out + ".zst"], runs)
        self.report(f"compress {label} (whole process)", ours_c, zstd_c, target)
        ours_d = median_time([self.program, "d", packed, "-o", out], runs, self.env)
        zstd_d = median_time(["zstd", "-q", "-d", "-D", self.dictionary, "-f", packed, "-o", out + ".raw"], runs)
        self.report(f"decompress {label} (whole process)", ours_d, zstd_d, target)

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

    def run(self):
        print(f"zstd: {subprocess.run(['zstd', '-V'], capture_output=True, text=True).stdout.strip()}")
        self.file_pair("16 KiB", 16 * 1024, 15 if self.quick else 41, 1.5)
        self.file_pair("16 MiB", 16 * MiB, 3 if self.quick else 7, 1.05)
        self.peak_memory((64 if self.quick else 512) * MiB)

    def close(self):
        shutil.rmtree(self.temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true", help="fewer runs and a smaller memory case")
    args = parser.parse_args()
    bench = Bench(args.build, args.quick)
    try:
        bench.run()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
