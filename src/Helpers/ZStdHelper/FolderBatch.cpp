#include "Helpers/ZStdHelper/FolderBatch.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"
#include "Helpers/ZStdHelper/FileNames.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <unordered_map>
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
    for (const auto& file : files) sizes.push_back(FileSystem::ListedSize(file));
    return sizes;
}

} // namespace

namespace {

// The keys under which paths below one folder are compared: where the folder
// leads, then the path below it. Listed names hold no "." or "..", so below
// a folder made absolute once the rest is only joined, on POSIX.
class Keys {
public:
    // The folder is taken where it leads, so that an output root that is a
    // link to the input root, or lies below one, meets the inputs' keys.
    Keys(const fs::path& folder, bool ignoreCase) : _folder(FileSystem::WhereItLeads(folder)), _ignoreCase(ignoreCase) {
#ifndef _WIN32
        _base = Key(_folder);
        if (_base.empty() || _base.back() != '/') _base += '/';
#endif
    }
    // `relative` in UTF-8, as a listing gives it.
    std::string Below(const std::string& relative) const {
#ifdef _WIN32
        // The long form keeps device names and trailing dots as the names they are.
        const fs::path path = _folder / FileSystem::PathFromUtf8(relative);
        try {
            return Key(FileSystem::Native(path));
        } catch (...) {
            return Key(path);
        }
#else
        std::string key = _base + relative;
        if (_ignoreCase) {
            // Letters of the part below only: the base is folded already.
            std::transform(key.begin() + static_cast<std::ptrdiff_t>(_base.size()), key.end(),
                           key.begin() + static_cast<std::ptrdiff_t>(_base.size()),
                           [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        }
        return key;
#endif
    }
    // Whether a path below one folder can have the key of a path below the
    // other: only when one folder lies at or below the other.
    bool Overlap(const Keys& other) const {
#ifdef _WIN32
        (void)other;
        return true; // keys there are whole long forms, not a base and a rest
#else
        return _base.starts_with(other._base) || other._base.starts_with(_base);
#endif
    }

private:
    std::string Key(const fs::path& path) const {
        return _ignoreCase ? FileSystem::CaseKey(path) : FileSystem::PathToUtf8(path);
    }
    fs::path _folder;
    bool _ignoreCase;
    std::string _base;
};

BatchPlan Plan(const fs::path& folder, const fs::path& output, FileSystem::Listing listing,
               const std::function<std::string(std::string)>& rename) {
    BatchPlan plan;
    plan.notRegular = listing.notRegular;
    plan.folderLinks = listing.folderLinks;
    plan.leftovers = std::move(listing.leftovers);
    plan.inputs = std::move(listing.files);
    plan.sizes = std::move(listing.sizes);

    const bool ignoreCase = FileSystem::IgnoresCase(output);
    const std::string caseNote = ignoreCase ? " (its volume does not tell letter case apart)" : "";
    const Keys inputKeys(folder, ignoreCase), outputKeys(output, ignoreCase);
    // Inputs by where they are, to find an output that would replace one.
    std::unordered_map<std::string, std::size_t> inputAt;
    if (inputKeys.Overlap(outputKeys)) {
        inputAt.reserve(plan.inputs.size());
        for (std::size_t i = 0; i < plan.inputs.size(); ++i) inputAt.emplace(inputKeys.Below(listing.relative[i]), i);
    }

    std::unordered_map<std::string, std::size_t> outputAt;
    outputAt.reserve(plan.inputs.size());
    plan.outputs.reserve(plan.inputs.size());
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        const fs::path& input = plan.inputs[i];
        std::string& renamed = listing.relative[i];
        renamed = rename(std::move(renamed));
        fs::path relative = FileSystem::PathFromUtf8(renamed);
#ifdef _WIN32
        relative.make_preferred();
#endif
        // The name is what follows the last '/' of the listed path.
        const std::string_view name = std::string_view(renamed).substr(renamed.rfind('/') + 1);
        if (name.empty() || name == "." || name == "..")
            throw IoError("Could not convert " + FileSystem::Quoted(input) +
                              ": its name leaves no name for its output " + FileSystem::Quoted(output / relative),
                          input);
        const auto [at, fresh] = outputAt.emplace(outputKeys.Below(renamed), i);
        if (!fresh)
            throw IoError("Could not convert " + FileSystem::Quoted(plan.inputs[at->second]) + " and " +
                              FileSystem::Quoted(input) + ": both would be written to " +
                              FileSystem::Quoted(output / relative) + caseNote,
                          input);
        if (const auto other = inputAt.find(at->first); other != inputAt.end() && other->second != i)
            throw IoError("Could not convert " + FileSystem::Quoted(input) + ": its output " +
                              FileSystem::Quoted(output / relative) + " would replace " +
                              FileSystem::Quoted(plan.inputs[other->second]) + ", another input of the batch" +
                              caseNote,
                          input);
        plan.outputs.push_back(std::move(relative));
    }

    // What is in the way: checked for each folder once, then for each output.
    // Below a folder that does not exist yet nothing is in the way, which
    // spares a fresh output tree a look at every file.
    std::map<fs::path, bool> exists;
    // Whether each output's folder exists, by its path below the root as the listing wrote it.
    std::unordered_map<std::string, bool> folderExists;
    const bool rootExists = FileSystem::IsFolder(output);
    // Whether the folders of output `i` exist, each looked at once; a link
    // among them is refused.
    auto foldersExist = [&](std::size_t i) {
        fs::path at = output;
        bool parentExists = rootExists;
        for (const auto& part : plan.outputs[i].parent_path()) {
            at /= part;
            const auto [known, fresh] = exists.emplace(at, false);
            if (fresh && parentExists) {
                if (FileSystem::IsLink(at))
                    throw IoError("Could not convert " + FileSystem::Quoted(plan.inputs[i]) +
                                      ": its output lies below " + FileSystem::Quoted(at) +
                                      ", a symbolic link, and a folder batch never writes through one",
                                  at);
                known->second = FileSystem::IsFolder(at);
            }
            parentExists = known->second;
        }
        return parentExists;
    };
    // The listing gives a folder's files one after another: the folder of
    // the file before is most often this one's.
    std::string_view lastFolder;
    bool* lastExists = nullptr;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        const std::string& renamed = listing.relative[i];
        const std::size_t slash = renamed.rfind('/');
        const std::string_view below = std::string_view(renamed).substr(0, slash == std::string::npos ? 0 : slash);
        if (!lastExists || below != lastFolder) {
            const auto [seen, first] = folderExists.emplace(std::string(below), false);
            if (first) seen->second = foldersExist(i);
            lastFolder = below;
            lastExists = &seen->second;
        }
        if (!*lastExists) continue;
        const fs::path target = output / plan.outputs[i];
#ifndef _WIN32
        // One look at the entry, without following a link, tells all three.
        std::error_code unknown;
        const auto status = fs::symlink_status(target, unknown);
        const bool link = fs::is_symlink(status), isFolder = fs::is_directory(status);
#else
        const bool link = FileSystem::IsLink(target), isFolder = !link && FileSystem::IsFolder(target);
#endif
        if (link)
            throw IoError("Could not convert " + FileSystem::Quoted(plan.inputs[i]) + ": its output " +
                              FileSystem::Quoted(target) +
                              " is a symbolic link, and a folder batch never writes through one",
                          target);
        if (isFolder)
            throw IoError("Could not convert " + FileSystem::Quoted(plan.inputs[i]) + ": its output " +
                              FileSystem::Quoted(target) + " is a folder",
                          target);
    }
    return plan;
}

} // namespace

namespace {

FileSystem::Listing ListCompressed(const fs::path& folder, bool recursive, unsigned jobs) {
    return FileSystem::ListFiles(folder, recursive, IsDecompressFolderInput, jobs);
}

} // namespace

BatchPlan PlanDecompression(const fs::path& folder, const fs::path& output, bool recursive, unsigned jobs) {
    return Plan(folder, output, ListCompressed(folder, recursive, jobs),
                [](const std::string& relative) { return DecompressedName(relative); });
}

BatchPlan PlanTest(const fs::path& folder, bool recursive, unsigned jobs) {
    FileSystem::Listing listing = ListCompressed(folder, recursive, jobs);
    BatchPlan plan;
    plan.inputs = std::move(listing.files);
    plan.notRegular = listing.notRegular;
    plan.folderLinks = listing.folderLinks;
    plan.leftovers = std::move(listing.leftovers);
    return plan;
}

BatchPlan PlanCompression(const fs::path& folder, const fs::path& output, bool recursive, unsigned jobs) {
    auto listing = FileSystem::ListFiles(folder, recursive, IsCompressFolderInput, jobs);
    return Plan(folder, output, std::move(listing), [](const std::string& relative) { return CompressedName(relative); });
}

FolderBatch::FolderBatch(BatchPlan plan, const BatchOptions& options)
    : _plan(std::move(plan)),
      _sizes(_plan.sizes.size() == _plan.inputs.size() ? _plan.sizes : ListedSizes(_plan.inputs)), _options(options) {
    Count(_plan.inputs.size());
}

std::size_t FolderBatch::Workers() const noexcept {
    return std::max<std::size_t>(1, std::min<std::size_t>(std::max(1u, _options.jobs), _plan.inputs.size()));
}

BatchResult FolderBatch::Run(const Convert& convert, const Settle& settle) const {
    const std::int32_t total = Count(_plan.inputs.size());
    if (_options.setCount)
        _options.setCount({total, std::accumulate(_sizes.begin(), _sizes.end(), std::uint64_t{0}), _plan.notRegular,
                           _plan.folderLinks, _plan.leftovers});

    // One worker keeps the listing order; more start with the largest
    // files, so that no big file is left to run alone at the end.
    std::vector<std::size_t> order(_plan.inputs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (Workers() > 1)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return _sizes[a] > _sizes[b]; });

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
    // Files in flight when the batch fails are still counted, since they are written.
    const Done count = [&](const BatchStep& finished) {
        const std::lock_guard hold(report);
        BatchStep step = finished;
        step.done = ++done;
        // A failing callback stops the batch before any other worker can report.
        try {
            if (_options.updateCount) _options.updateCount(step);
        } catch (...) {
            record();
        }
    };
    auto fail = [&] {
        const std::lock_guard hold(report);
        record();
    };
    auto work = [&](std::size_t worker) {
        try {
            for (;;) {
                if (settle) settle(worker, false);
                if (failed.load() || _options.stop.stop_requested()) break;
                const std::size_t at = next.fetch_add(1);
                if (at >= order.size()) break;
                convert(worker, order[at], count);
            }
        } catch (...) {
            fail();
        }
        try {
            if (settle) settle(worker, true);
        } catch (...) {
            fail();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(Workers() - 1);
        try {
            for (std::size_t worker = 1; worker < Workers(); ++worker) helpers.emplace_back(work, worker);
        } catch (...) {
            fail();
        }
        work(0);
    }
    if (failure) std::rethrow_exception(failure);
    const std::lock_guard hold(report);
    return {done, total, done < total};
}

} // namespace Nirk::ZStdTool::Helpers
