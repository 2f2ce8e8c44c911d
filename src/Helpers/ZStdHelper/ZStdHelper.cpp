/*
 * Builds one codec set for the whole process on first use and passes the single-file and folder
 * operations through to it. The state sits in one function-local Front: the locator goes in first,
 * Set() runs the build once, and State() reports the outcome without starting a build. The
 * overloads with plain count callbacks wrap them in batch options and call the fuller overloads.
 * LeftOutOf stands apart and needs no codec set.
 */
#include "Helpers/ZStdHelper/ZStdHelper.hpp"

#include "Helpers/Error/Error.hpp"
#include "Helpers/FileSystem/FileSystem.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Helpers {

namespace {

struct Front {
    ZStdHelper::ArchiveLocator locator;
    std::once_flag once;
    // Written inside the once-call only, read after it.
    std::unique_ptr<CodecSet> set;
    std::exception_ptr failure;
    fs::path archive;
    std::atomic<bool> attempted{false};
};

Front& TheFront() {
    static Front front;
    return front;
}

} // namespace

// Takes no lock, so it must finish before another thread can reach Set(). Once the build has run,
// a new locator has no effect.
void ZStdHelper::SetArchiveLocator(ArchiveLocator locator) { TheFront().locator = std::move(locator); }

ZStdHelper::SetState ZStdHelper::State() {
    auto& front = TheFront();
    // Pairs with the release store in Set(): once true is seen here, set and archive are fully
    // written and no longer change.
    if (!front.attempted.load(std::memory_order_acquire)) return {};
    return {front.set ? SetState::Kind::Built : SetState::Kind::Failed, front.archive};
}

CodecSet& ZStdHelper::Set() {
    auto& front = TheFront();
    // A second thread that asks during the build waits for its end.
    std::call_once(front.once, [&front] {
        // Nothing may escape this lambda: std::call_once treats a throwing call as not done, so
        // the next caller would build again.
        try {
            if (!front.locator) throw Error("The program never said where the dictionary archive is");
            try {
                front.archive = front.locator();
            } catch (...) {
                throw CodecSetError("Could not load the game's dictionaries", std::current_exception());
            }
            front.set = std::make_unique<CodecSet>(front.archive);
        } catch (...) {
            front.failure = std::current_exception();
        }
        // Comes last, after success and failure alike, so that State() cannot see a half-written
        // result.
        front.attempted.store(true, std::memory_order_release);
    });
    if (front.failure) std::rethrow_exception(front.failure);
    return *front.set;
}

ByteBuffer ZStdHelper::Decompress(const fs::path& file) { return Set().Decompress(file); }

ByteBuffer ZStdHelper::Compress(const fs::path& file, CompressionTables tables) { return Set().Compress(file, tables); }

ZStdHelper::BatchResult ZStdHelper::DecompressFolder(const fs::path& path, const fs::path& output,
                                                     const BatchOptions& options) {
    return Set().DecompressFolder(path, output, options);
}

ZStdHelper::BatchResult ZStdHelper::CompressFolder(const fs::path& path, const fs::path& output,
                                                   const BatchOptions& options) {
    return Set().CompressFolder(path, output, options);
}

ZStdHelper::LeftOut ZStdHelper::LeftOutOf(const fs::path& path, bool recursive, bool decompress) {
    LeftOut left;
    const auto taken = decompress ? IsDecompressFolderInput : IsCompressFolderInput;
    // Goes into sub-folders even when `recursive` is false, since their files are what
    // inSubFolders counts.
    for (const auto& file : FileSystem::ListFiles(path, true, [](std::string_view) { return true; }).files) {
        const bool top = !file.lexically_relative(path).has_parent_path();
        const bool named = taken(FileSystem::PathToUtf8(file.filename()));
        // Without recursion, sub/x counts only if its name would be taken, and x at the top only
        // if it would not. An untaken name in a skipped sub-folder is in neither count.
        if (!recursive && !top) left.inSubFolders += named ? 1 : 0;
        else left.byName += named ? 0 : 1;
    }
    return left;
}

namespace {

// The lambdas hold references to the caller's callbacks, so the options must not outlive the call
// they are made for.
ZStdHelper::BatchOptions WithCounts(bool recursive, const ZStdHelper::CountCallback& setCount,
                                    const ZStdHelper::CountCallback& updateCount) {
    ZStdHelper::BatchOptions options;
    options.recursive = recursive;
    if (setCount) options.setCount = [&setCount](const BatchTotals& totals) { setCount(totals.files); };
    if (updateCount) options.updateCount = [&updateCount](const BatchStep& step) { updateCount(step.done); };
    return options;
}

} // namespace

void ZStdHelper::DecompressFolder(const fs::path& path, const fs::path& output, bool recursive,
                                  const CountCallback& setCount, const CountCallback& updateCount) {
    DecompressFolder(path, output, WithCounts(recursive, setCount, updateCount));
}

void ZStdHelper::CompressFolder(const fs::path& path, const fs::path& output, bool recursive,
                                const CountCallback& setCount, const CountCallback& updateCount) {
    CompressFolder(path, output, WithCounts(recursive, setCount, updateCount));
}

} // namespace Nirk::ZStdTool::Helpers
