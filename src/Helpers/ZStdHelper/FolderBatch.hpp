#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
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

// Listing of a batch's inputs, in the order the platform lists them.
std::vector<std::filesystem::path> ListCompressedFiles(const std::filesystem::path& folder, bool recursive);
std::vector<std::filesystem::path> ListRawFiles(const std::filesystem::path& folder, bool recursive);

// Runs a batch's conversions. The first failure stops it: no further file
// is started, files in flight are finished and counted, and that failure is
// raised once every worker has stopped.
class FolderBatch {
public:
    // Converts and writes file `index`, returning its step (without `done`).
    // Calls with the same `worker` never overlap; worker 0 is the calling thread.
    using Convert = std::function<BatchStep(std::size_t worker, std::size_t index)>;

    FolderBatch(std::vector<std::filesystem::path> files, const BatchOptions& options);

    const std::vector<std::filesystem::path>& Files() const noexcept { return _files; }
    // How many workers Run will use: the jobs asked for, at most one a file.
    std::size_t Workers() const noexcept;

    BatchResult Run(const Convert& convert) const;

private:
    BatchResult RunInOrder(const Convert& convert) const;

    std::vector<std::filesystem::path> _files;
    std::vector<std::uint64_t> _sizes;
    const BatchOptions& _options;
};

} // namespace Nirk::ZStdTool::Helpers
