#pragma once

#include "Helpers/FileSystem/ByteBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Nirk::ZStdTool::FileSystem {

// Paths travel through the program as UTF-8 text; these convert at the edges.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);
// The path in single quotes, as messages name files.
std::string Quoted(const std::filesystem::path& path);

bool EndsWith(std::string_view text, std::string_view suffix) noexcept;
// ASCII letters compare without case, as the wildcard listing does.
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) noexcept;

bool IsFile(const std::filesystem::path& path) noexcept;
bool IsFolder(const std::filesystem::path& path) noexcept;

// Fails with an IoError, rather than reading on, once the file turns out
// larger than `limit` bytes: an endless device or pipe included.
ByteBuffer ReadWholeFile(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);
// Into the front of `buffer`, which grows when too small and never shrinks;
// returns the number of bytes read.
std::size_t ReadWholeFile(const std::filesystem::path& path, ByteBuffer& buffer, std::size_t limit = SIZE_MAX);

// Writes the bytes to a new file beside the destination and renames it over
// the destination, so a failed write leaves the earlier file as it was and no
// temporary file behind. The destination's folder must exist.
void ReplaceFile(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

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

// Files (not folders) of `folder`, or of its whole tree, whose file name
// passes `keep`; in the order the platform lists them, hidden files included.
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder, bool recursive,
                                             const std::function<bool(std::string_view fileName)>& keep);

} // namespace Nirk::ZStdTool::FileSystem
