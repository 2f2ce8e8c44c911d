#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"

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

private:
    friend class TemporaryFile;
    Folder() = default;
    int _fd = -1;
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
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    void Write(std::span<const std::uint8_t> bytes);
    // Closes the file and renames it over the destination.
    void Commit();

private:
    void Fail(int code);
    void Discard() noexcept;

    const Folder& _folder;
    std::filesystem::path _name, _shown, _temporary;
    int _fd = -1;
    std::size_t _slot = 0;
    bool _registered = false;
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

// Where a folder batch writes: below `root`, made on the first write, and
// never through a link, also one that appears while the batch runs. Its
// writes may run on several threads at once.
class OutputTree {
public:
    explicit OutputTree(std::filesystem::path root);
    ~OutputTree();
    // `relative` below the root; its folders are made as needed.
    void Replace(const std::filesystem::path& relative, std::span<const std::uint8_t> bytes);

private:
    std::filesystem::path _root;
    std::once_flag _opened;
    std::unique_ptr<Folder> _folder;
    std::exception_ptr _failure;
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

// What a listing found and left out, each by rule.
struct Listing {
    // In the order the platform lists them, hidden files included.
    std::vector<std::filesystem::path> files;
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
Listing ListFiles(const std::filesystem::path& folder, bool recursive,
                  const std::function<bool(std::string_view fileName)>& keep);

} // namespace Nirk::ZStdTool::FileSystem
