#include "Helpers/ZStdHelper/FolderBatch.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/CodecSet.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Helpers {

namespace {

std::int32_t Count(std::size_t count) {
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error("The folder holds more files than a batch can count");
    return static_cast<std::int32_t>(count);
}

// The listed sizes, for the progress total and for starting large files
// first; a file that cannot be measured counts 0 and fails when it is read.
std::vector<std::uint64_t> ListedSizes(const std::vector<fs::path>& files) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(files.size());
    for (const auto& file : files) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        sizes.push_back(error ? 0 : static_cast<std::uint64_t>(size));
    }
    return sizes;
}

} // namespace

std::vector<fs::path> ListCompressedFiles(const fs::path& folder, bool recursive) {
    return FileSystem::ListFiles(folder, recursive, IsDecompressFolderInput);
}

std::vector<fs::path> ListRawFiles(const fs::path& folder, bool recursive) {
    return FileSystem::ListFiles(folder, recursive, IsCompressFolderInput);
}

FolderBatch::FolderBatch(std::vector<fs::path> files, const BatchOptions& options)
    : _files(std::move(files)), _sizes(ListedSizes(_files)), _options(options) {
    Count(_files.size());
}

std::size_t FolderBatch::Workers() const noexcept {
    return std::max<std::size_t>(1, std::min<std::size_t>(std::max(1u, _options.jobs), _files.size()));
}

BatchResult FolderBatch::Run(const Convert& convert) const {
    const std::int32_t total = Count(_files.size());
    if (_options.setCount) _options.setCount({total, std::accumulate(_sizes.begin(), _sizes.end(), std::uint64_t{0})});
    if (Workers() == 1) return RunInOrder(convert);

    // Largest first, so that no big file is left to run alone at the end.
    std::vector<std::size_t> order(_files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return _sizes[a] > _sizes[b]; });

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex report; // guards `done` and `failure`, and keeps the callbacks one at a time
    std::int32_t done = 0;
    std::exception_ptr failure;
    // With `report` held.
    auto record = [&] {
        failed.store(true);
        if (!failure) failure = std::current_exception();
    };
    auto work = [&](std::size_t worker) {
        try {
            while (!failed.load() && !_options.stop.stop_requested()) {
                const std::size_t at = next.fetch_add(1);
                if (at >= order.size()) break;
                BatchStep step = convert(worker, order[at]);
                const std::lock_guard hold(report);
                step.done = ++done;
                // A failing callback stops the batch before any other worker can report.
                try {
                    if (_options.updateCount) _options.updateCount(step);
                } catch (...) {
                    record();
                }
            }
        } catch (...) {
            failed.store(true);
            const std::lock_guard hold(report);
            record();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(Workers() - 1);
        try {
            for (std::size_t worker = 1; worker < Workers(); ++worker) helpers.emplace_back(work, worker);
        } catch (...) {
            const std::lock_guard hold(report);
            record();
        }
        work(0);
    }
    if (failure) std::rethrow_exception(failure);
    return {done, total, done < total};
}

BatchResult FolderBatch::RunInOrder(const Convert& convert) const {
    const std::int32_t total = Count(_files.size());
    std::int32_t done = 0;
    for (std::size_t i = 0; i < _files.size() && !_options.stop.stop_requested(); ++i) {
        BatchStep step = convert(0, i);
        step.done = ++done;
        if (_options.updateCount) _options.updateCount(step);
    }
    return {done, total, done < total};
}

} // namespace Nirk::ZStdTool::Helpers
