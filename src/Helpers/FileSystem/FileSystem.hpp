#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <stop_token>
#include <thread>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Nirk::ZStdTool::FileSystem {

// Paths travel through the program as UTF-8 text; these convert at the edges.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);
// The text in single quotes, as messages name files and arguments. Control
// characters (below 0x20, 0x7F, C1) and bytes that are not UTF-8 are shown
// escaped, the way `ls` quotes such names: 'a'$'\033''[2J'.
std::string QuotedText(std::string_view text);
std::string Quoted(const std::filesystem::path& path);

// The form every file operation uses. On Windows the absolute `\\?\` form
// (`\\?\UNC\` for shares), in which long paths, device names such as CON
// and names ending in a dot or a space are ordinary files; messages keep
// the path as the user wrote it. Elsewhere the path itself.
std::filesystem::path Native(const std::filesystem::path& path);

// Where a folder really is, for comparing two of them: absolute, through the
// links (on Windows also junctions and short names) of the part that exists,
// the rest as written; in the Native form on Windows. When that cannot be
// told, the folder as Native gives it.
std::filesystem::path WhereItLeads(const std::filesystem::path& folder);

bool EndsWith(std::string_view text, std::string_view suffix) noexcept;
// ASCII letters compare without case, as the wildcard listing does.
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) noexcept;

// Both follow links.
bool IsFile(const std::filesystem::path& path) noexcept;
bool IsFolder(const std::filesystem::path& path) noexcept;
// The size of a file as it is listed, 0 when it cannot be read.
std::uint64_t ListedSize(const std::filesystem::path& path) noexcept;
// The entry itself is a symbolic link (a reparse point on Windows).
bool IsLink(const std::filesystem::path& path) noexcept;
// Whether names in `folder` (or, while it does not exist yet, in its
// nearest existing parent) are told apart by letter case; on Windows never.
bool IgnoresCase(const std::filesystem::path& folder) noexcept;
// The key under which two names are one file where letter case is ignored.
std::string CaseKey(const std::filesystem::path& path);

enum class ReadMode {
    // A pipe or device too: the open may wait for a writer.
    AnyFile,
    // Refused unless a regular file, without ever waiting in the open.
    RegularFile,
};

// Fails with an IoError, rather than reading on, once the file turns out
// larger than `limit` bytes: an endless device or pipe included.
ByteBuffer ReadWholeFile(const std::filesystem::path& path, std::size_t limit = SIZE_MAX,
                         ReadMode mode = ReadMode::AnyFile);
// Into the front of `buffer`, which grows when too small and never shrinks;
// returns the number of bytes read.
std::size_t ReadWholeFile(const std::filesystem::path& path, ByteBuffer& buffer, std::size_t limit = SIZE_MAX,
                          ReadMode mode = ReadMode::AnyFile);

// A file read piece by piece, with the checks of ReadWholeFile.
class InputFile {
public:
    InputFile(const std::filesystem::path& path, std::size_t limit = SIZE_MAX, ReadMode mode = ReadMode::AnyFile);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The size found when the file was opened; a file may still grow or shrink.
    std::size_t Size() const noexcept { return _size; }
    // Fills the front of `into`; 0 at the end. Fails once more than the limit has been read.
    std::size_t Read(std::span<std::uint8_t> into);
    // Back to the first byte.
    void Rewind();

private:
    std::filesystem::path _path;
    std::size_t _limit, _size = 0, _read = 0;
    int _fd = -1;
};

// A folder that files are written into by name. On POSIX it is held open,
// so that nothing done to the path above it later redirects a write.
class Folder {
public:
    // `path` as the user named it; links in it are followed.
    static Folder Open(const std::filesystem::path& path);
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;
    ~Folder();

    // A folder inside this one, made when missing; a link in its place is
    // refused, never followed.
    Folder Child(const std::filesystem::path& name) const;
    // For messages: the path as the user wrote it.
    const std::filesystem::path& Shown() const noexcept { return _shown; }
    // Puts everything written to this folder's file system on its disk,
    // renames included; nothing to do on Windows, whose renames write through.
    void SyncFileSystem() const;
    // On a file system held in memory (tmpfs, ramfs), where no flush makes
    // anything more durable.
    bool InMemory() const noexcept { return _inMemory; }

private:
    friend class TemporaryFile;
    Folder() = default;
    void Opened();
    int _fd = -1;
    bool _inMemory = false;
    // Made by this process: nothing in it but what it put there.
    bool _made = false;
    std::filesystem::path _native;
    std::filesystem::path _shown;
};

// A new file beside a destination, which replaces the destination when
// committed and is removed otherwise: a failed write leaves the earlier
// file as it was and no temporary file behind. Its name marks it as ours
// (see IsTemporaryName) and fits beside any valid destination name.
class TemporaryFile {
public:
    // Refuses a destination that is a folder, a link or read-only, before
    // anything is created. `shown` names the destination in messages.
    TemporaryFile(const Folder& folder, const std::filesystem::path& name, const std::filesystem::path& shown);
    // The same in a folder that the file keeps open until it is renamed.
    TemporaryFile(Folder&& folder, const std::filesystem::path& name, const std::filesystem::path& shown);
    // The same in a folder that the file shares with others.
    TemporaryFile(std::shared_ptr<const Folder> folder, const std::filesystem::path& name,
                  const std::filesystem::path& shown);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    void Write(std::span<const std::uint8_t> bytes);
    // The same, but a failure leaves the file in place, for its owner to
    // remove: a thread that writes for another leaves the file to it.
    void WriteKeeping(std::span<const std::uint8_t> bytes);
    // Empties the file, to write it again from the start.
    void Restart();
    // Makes the data durable, closes the file and renames it over the
    // destination: after a power cut the destination holds either the old
    // or the new bytes, never an empty or partial file.
    void Commit();

    // A commit in steps, for many files at once: StartWriteback sets the
    // disk going on everything written (where the system can), Close ends
    // the writing, making the data durable when `flush`, Rename puts the
    // file in place.
    void StartWriteback();
    // Makes everything written on the file system of this file's folder
    // durable, the data of files closed there included; false where the
    // system has no such call (Windows: Close flushes each file).
    bool SyncFileSystem();
    void Close(bool flush);
    void Rename();
    std::uint64_t Written() const noexcept { return _written; }
    bool InMemory() const noexcept { return _folder.InMemory(); }

private:
    [[noreturn]] void Fail(int code);
    [[noreturn]] void Raise(int code) const;
    void Discard() noexcept;
    void Prepare();

    // Declared before _folder, which may refer to one of them.
    std::optional<Folder> _owned;
    std::shared_ptr<const Folder> _shared;
    const Folder& _folder;
    std::filesystem::path _name, _shown, _temporary;
    int _fd = -1;
    std::size_t _slot = 0;
    bool _registered = false;
    std::uint64_t _written = 0, _writebackFrom = 0;
};

// Writes files on a thread of its own, in the order given, while the caller
// makes the next bytes: the caller fills a piece, hands it over and fills
// another. The first failure ends the writing: what was handed over after it
// is dropped (files handed over whole are removed with it), and the
// caller's next call raises it.
class WriteBehind {
public:
    static constexpr std::size_t PieceSize = std::size_t{1} << 20;

    // With `behind` false, everything handed over is done at once on the
    // caller's thread: for callers that have no processor to spare.
    explicit WriteBehind(bool behind = true);
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    // Waits for the write in progress; what is still queued is dropped.
    ~WriteBehind();

    // A free piece of PieceSize bytes to fill, the same one until it is handed over.
    std::span<std::uint8_t> Piece();
    // Hands over the front `bytes` of the piece, to be written to `file`,
    // which must stay alive and untouched until Drain or Settle returns, or
    // until it is handed over itself.
    void Write(TemporaryFile& file, std::size_t bytes);
    // Hands over `file` itself: `then` receives it on the writing thread
    // (on the caller's, for a file under 64 KiB when nothing waits to be
    // written), once everything handed over before it is written, and once `then` has
    // returned, `report` runs at the caller's next Report or Drain, on the
    // caller's thread.
    void Finish(std::unique_ptr<TemporaryFile> file, std::function<void(std::unique_ptr<TemporaryFile>)> then,
                std::function<void()> report);
    // Waits until at most `unfinished` of the files handed to Finish are
    // still being written, runs the reports of those finished, in order,
    // and raises a failure.
    void Report(std::size_t unfinished);
    // Waits until everything handed over is done, runs the reports, and
    // raises a failure.
    void Drain();
    // The same without raising, for a caller that is failing already.
    void Settle() noexcept;

private:
    struct Task {
        TemporaryFile* file = nullptr;
        std::size_t piece = 0, bytes = 0;
        std::unique_ptr<TemporaryFile> owned;
        std::function<void(std::unique_ptr<TemporaryFile>)> then;
        std::function<void()> report;
    };
    void Hand(Task task);
    void Work();
    // Runs `task` without the lock (not at all after a failure) and books it with the lock.
    void Execute(Task& task, std::unique_lock<std::mutex>& hold);
    void Raise() const;

    static constexpr std::size_t Pieces = 3;
    bool _behind;
    // Each made on first use, then fixed: the writing thread reads one while another is made.
    std::array<ByteBuffer, Pieces> _pieces;
    std::size_t _made = 0;
    std::vector<std::size_t> _free;
    std::optional<std::size_t> _lent;
    std::mutex _mutex;        // guards what follows
    std::condition_variable _changed;
    std::deque<Task> _tasks;
    // The first write, held back until another comes: an output of one
    // piece is then written by the caller's Drain, and no thread is started.
    std::optional<Task> _held;
    std::vector<std::function<void()>> _reports;
    std::size_t _unfinished = 0; // files handed to Finish and not yet taken
    bool _busy = false, _stopping = false;
    std::exception_ptr _failure;
    std::thread _thread; // last: joined before the rest goes
};

// The name a temporary file for `destinationName` gets: ".<name>.<8 random
// letters or digits>.nirk-tmp", with the name replaced by a hash of it when
// that would pass 255 bytes.
std::filesystem::path TemporaryName(const std::filesystem::path& destinationName);
// Ours, possibly left by a run that was killed: never converted as data.
bool IsTemporaryName(std::string_view fileName) noexcept;

// Replaces `destination` with the bytes through a TemporaryFile in its
// folder, which must exist. A destination that is a symbolic link keeps the
// link: its target is replaced.
void ReplaceFile(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);
// The temporary file that ReplaceFile writes, to be written in pieces and
// committed by the caller. With `madeFolders`, the destination's missing
// folders are made first and noted there, outermost first, so that a caller
// that fails can remove them again.
std::unique_ptr<TemporaryFile> CreateReplacement(const std::filesystem::path& destination,
                                                 std::vector<std::filesystem::path>* madeFolders = nullptr);
// Removes the folders, innermost first, where they are still empty.
void RemoveEmptyFolders(const std::vector<std::filesystem::path>& folders) noexcept;

// Where a folder batch writes: below `root`, made on the first write, and
// never through a link, also one that appears while the batch runs. Its
// writes may run on several threads at once.
//
// Finished files are committed in groups: their data made durable in one
// round (one flush of the file system where the system has it, else each
// file flushed), then each renamed into place. A group is committed once it holds
// 64 files (up to 1024 while flushes wait for the disk) or 256 MiB, or its
// first file has waited a quarter of a second,
// so that outputs keep appearing while a batch runs; Flush commits what is
// waiting, and anything the tree still holds when destroyed is removed. On a
// file system in memory a file takes its name as soon as it is finished.
class OutputTree {
public:
    explicit OutputTree(std::filesystem::path root);
    ~OutputTree();
    // `relative` below the root; its folders are made as needed.
    void Replace(const std::filesystem::path& relative, std::span<const std::uint8_t> bytes);
    // The temporary file for `relative`, to be written and handed to Finish.
    std::unique_ptr<TemporaryFile> Create(const std::filesystem::path& relative);
    // Closes the file and commits it with its group.
    void Finish(std::unique_ptr<TemporaryFile> file);
    // Commits every finished file now. A failure removes the files it could not commit.
    void Flush();

private:
    using Group = std::vector<std::unique_ptr<TemporaryFile>>;
    void CommitGroup(Group& group);
    void CommitQueued();
    void StopCommitter();
    std::shared_ptr<const Folder> FolderOf(const std::filesystem::path& relative);

    std::filesystem::path _root;
    std::once_flag _opened;
    std::unique_ptr<Folder> _folder;
    std::exception_ptr _failure;
    // The folders written into last, held open to be shared by their files
    // rather than opened again for each one; the files keep theirs alive.
    std::mutex _opening;
    std::unordered_map<std::filesystem::path::string_type, std::shared_ptr<const Folder>> _folders;
    // Guards what follows. Full groups wait in _queue for the committing
    // thread, so that workers go on converting while the disk catches up.
    std::mutex _waiting;
    std::condition_variable _queued;
    bool _stopping = false; // the committing thread is to end once the queue is empty
    std::condition_variable _drained;
    bool _busy = false; // the committing thread is committing a group
    // Groups given to the committing thread or being committed by a worker.
    static constexpr std::size_t MaxInFlight = 4;
    std::size_t _inFlight = 0;
    Group _group;
    std::uint64_t _groupBytes = 0;
    std::chrono::steady_clock::time_point _groupStart;
    std::deque<Group> _queue;
    std::exception_ptr _commitFailure;
    std::atomic<bool> _renamed = false;
    static constexpr std::size_t FewestGroupFiles = 64;
    std::atomic<std::size_t> _groupFiles = FewestGroupFiles; // grows while flushes wait for the disk
    std::jthread _committer; // last: stopped and joined before the rest goes
};

// For a process about to end at once (a second Ctrl-C): removes the
// temporary files of every write in progress, and makes any further write
// fail before it creates one. Callable from any thread, once; the caller
// then ends the process.
void AbandonWrites() noexcept;
#ifndef _WIN32
// The same from a signal handler that interrupted the process's only
// thread: async-signal-safe, and for nothing else.
void AbandonWritesInSignalHandler() noexcept;
#endif

void CreateFolders(const std::filesystem::path& folder);
// The same, returning the folders it made, outermost first.
std::vector<std::filesystem::path> CreateFoldersNoting(const std::filesystem::path& folder);

// What a listing found and left out, each by rule.
struct Listing {
    // In the order the platform lists them, hidden files included.
    std::vector<std::filesystem::path> files;
    // Each file's size as listed, beside it; 0 where it could not be measured.
    std::vector<std::uint64_t> sizes;
    // Each file's path below the listed folder, beside it: UTF-8 with '/'.
    std::vector<std::string> relative;
    // FIFOs, sockets, devices.
    std::size_t notRegular = 0;
    // Links to folders, which a listing does not enter.
    std::size_t folderLinks = 0;
    // Our own temporary files, left by a run that was killed.
    std::vector<std::filesystem::path> leftovers;
};

// Files (not folders) of `folder`, or of its whole tree, whose file name
// passes `keep`, as paths below `folder` as given. Any entry whose kind
// cannot be read fails the listing with an IoError naming that entry.
// Up to `threads` threads list folders of the tree side by side; the result
// is the same as with one.
Listing ListFiles(const std::filesystem::path& folder, bool recursive,
                  const std::function<bool(std::string_view fileName)>& keep, std::size_t threads = 1);

} // namespace Nirk::ZStdTool::FileSystem
