#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace Nirk::ZStdTool::Helpers {

// How a compression context sizes the tables it matches the dictionary with.
enum class CompressionTables {
    // The library's defaults: tables made for the dictionary alone and
    // reused for every input, the bytes the zstd command writes.
    Dictionary,
    // Tables sized for each input with the dictionary loaded into them:
    // slower, and much smaller frames for inputs of megabytes.
    Input,
};

struct BatchTotals {
    std::int32_t files = 0;
    std::uint64_t bytes = 0; // sizes as listed; a file may change before it is read
    // Left out by rule, each counted: FIFOs, sockets and devices; links to folders.
    std::size_t notRegular = 0;
    std::size_t folderLinks = 0;
    // Our own temporary files, left by a run that was killed: never converted.
    std::vector<std::filesystem::path> leftovers;
};

struct BatchStep {
    std::int32_t done = 0;     // files finished so far, counting from 1
    std::uint64_t bytesIn = 0; // of the file just finished
    std::uint64_t bytesOut = 0;
};

struct BatchOptions {
    bool recursive = false;
    // Up to this many files at once, each worker with contexts of its own.
    // 1 converts the files one after the other in listing order on the
    // calling thread; more start workers beside it, largest files first.
    // The output bytes do not depend on it.
    unsigned jobs = 1;
    // Once, before the first file.
    std::function<void(const BatchTotals&)> setCount;
    // After each file, one call at a time, on whichever worker finished it.
    std::function<void(const BatchStep&)> updateCount;
    // Once requested, no further file is started; files in flight are
    // finished, written and counted.
    std::stop_token stop;
    // For compression batches.
    CompressionTables tables = CompressionTables::Dictionary;
};

struct BatchResult {
    std::int32_t done = 0;
    std::int32_t total = 0;
    bool stopped = false; // a stop request left files unconverted
};

// A batch, planned before its first write: every input, in the order the
// platform lists them, with its output path below the output root, and
// what the listing left out by rule.
struct BatchPlan {
    std::vector<std::filesystem::path> inputs;
    std::vector<std::uint64_t> sizes;           // as listed, beside the inputs
    std::vector<std::filesystem::path> outputs; // relative to the output root
    std::size_t notRegular = 0;
    std::size_t folderLinks = 0;
    std::vector<std::filesystem::path> leftovers;
};

// Every "*.zs" file (any case), its output without the ".zs"; every other
// file but "ZsDic.pack" (exact case), its output with ".zs" added. Refused
// with an error naming the files, before anything is written: an output
// name that is empty, two inputs with one output (without letter case
// where the output volume ignores it), an output that is another input,
// and an output that is a folder, a symbolic link or below a link inside
// the output root. `jobs` threads may list the folders of the tree.
BatchPlan PlanDecompression(const std::filesystem::path& folder, const std::filesystem::path& output, bool recursive,
                            unsigned jobs = 1);
// The inputs of a decompression, listed alike, without outputs: nothing is written.
BatchPlan PlanTest(const std::filesystem::path& folder, bool recursive, unsigned jobs = 1);
BatchPlan PlanCompression(const std::filesystem::path& folder, const std::filesystem::path& output, bool recursive,
                          unsigned jobs = 1);

// How one file came through a test: decoded with the dictionary its name
// chooses, and with a round trip compressed again and compared.
struct FileTest {
    enum class Verdict {
        Good,
        // Decoded, but compressed again it gives other bytes than the file's:
        // made otherwise than by the library at level 16 with its defaults.
        Changed,
        Failed,
    };
    Verdict verdict = Verdict::Good;
    std::exception_ptr failure;  // Failed: why
    std::uint64_t size = 0;      // the file's bytes
    std::uint64_t sizeAgain = 0; // Changed: the bytes compressed again
};

// A test of every listed file; `files` in listing order, an outcome for each
// file that was tested before a stop request.
struct TestResult {
    BatchResult batch;
    std::vector<std::filesystem::path> files;
    std::vector<std::optional<FileTest>> outcomes;
};

// Runs a batch's conversions. The first failure stops it: no further file
// is started, files in flight are finished and counted, and that failure is
// raised once every worker has stopped.
class FolderBatch {
public:
    // Counts a file once it is written, with its step (without `done`).
    using Done = std::function<void(const BatchStep& step)>;
    // Converts and writes file `index`, and calls `done` for it once it is
    // written: before returning, or later on the same worker's thread, in
    // `settle`. Calls with the same `worker` never overlap; worker 0 is the
    // calling thread.
    using Convert = std::function<void(std::size_t worker, std::size_t index, const Done& done)>;
    // Called by each worker before it looks for a further file, with `last`
    // false: counts the files written so far, and returns once at most one
    // is left being written (while the next is converted); and once after
    // its last file, also when failing, with `last` true: returns once all
    // are written and counted. Either raises a failure that kept a file
    // from being written.
    using Settle = std::function<void(std::size_t worker, bool last)>;

    FolderBatch(BatchPlan plan, const BatchOptions& options);

    const std::vector<std::filesystem::path>& Files() const noexcept { return _plan.inputs; }
    const std::vector<std::filesystem::path>& Outputs() const noexcept { return _plan.outputs; }
    // How many workers Run will use: the jobs asked for, at most one a file.
    std::size_t Workers() const noexcept;

    BatchResult Run(const Convert& convert, const Settle& settle = {}) const;

private:
    BatchPlan _plan;
    std::vector<std::uint64_t> _sizes;
    const BatchOptions& _options;
};

} // namespace Nirk::ZStdTool::Helpers
