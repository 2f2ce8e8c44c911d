#include "Helpers/FileSystem/FileSystem.hpp"

#include "Helpers/Error/Error.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <shared_mutex>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h makes ReplaceFile a macro for ReplaceFileW.
#undef ReplaceFile
#else
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::FileSystem {

namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

[[noreturn]] void ThrowErrno(const std::string& what, const fs::path& path, int code) {
    throw IoError(what + " " + Quoted(path) + ": " + ErrnoText(code), path);
}

[[noreturn]] void ThrowLink(const fs::path& shown) {
    throw IoError("Could not write " + Quoted(shown) +
                      ": it is a symbolic link, and a folder batch never writes through one",
                  shown);
}

#ifdef _WIN32
int OpenFile(const fs::path& path, int flags, int mode = 0) {
    return ::_wopen(Native(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}
auto ReadSome(int fd, void* buffer, std::size_t size) {
    return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
auto WriteSome(int fd, const void* buffer, std::size_t size) {
    return ::_write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int CloseFile(int fd) { return ::_close(fd); }

DWORD Attributes(const fs::path& native) { return ::GetFileAttributesW(native.c_str()); }
constexpr DWORD NoFile = INVALID_FILE_ATTRIBUTES;

std::string LastErrorText(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// Symbolic links and junctions count as links; the reparse points of cloud
// files and the like are ordinary files and folders.
bool IsLinkEntry(const fs::path& native, DWORD attributes) {
    if (attributes == NoFile || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(native.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    ::FindClose(search);
    return IsReparseTagNameSurrogate(found.dwReserved0);
}
#else
int OpenFile(const fs::path& path, int flags, int mode = 0) { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }
auto ReadSome(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
auto WriteSome(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }
int CloseFile(int fd) { return ::close(fd); }
#endif

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) CloseFile(_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const noexcept { return _fd; }
    void Release() noexcept { _fd = -1; }

private:
    int _fd;
};

std::string RandomSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uint64_t value = random() ^ counter.fetch_add(1, std::memory_order_relaxed);
    std::string suffix;
    for (int i = 0; i < 8; ++i, value /= 36) suffix += digits[value % 36];
    return suffix;
}

constexpr std::string_view TemporaryEnding = ".nirk-tmp";
// What runs before this naming left behind: ".<name>.<8 letters or digits>.tmp".
constexpr std::string_view OlderTemporaryEnding = ".tmp";

// The temporary files that exist right now, each in a slot of its own. A
// file is created and entered under the lock, so that AbandonWrites, on a
// thread, sees every one of them; a signal handler that interrupted the only
// thread reads the slots without the lock.
struct PendingWrites {
    using Name = fs::path::value_type*;
    // Writers share it, each in a slot of its own, so that files are created
    // in parallel; AbandonWrites takes it alone.
    std::shared_mutex mutex;
    bool abandoned = false;
    // Enough for the files of every group a batch holds and a settings write.
    static constexpr std::size_t Slots = 8192;
    std::array<std::atomic<Name>, Slots> slots{};
    // Where the search for a free slot starts: after the one taken last.
    std::atomic<std::size_t> next{0};
};
static_assert(std::atomic<PendingWrites::Name>::is_always_lock_free);

PendingWrites& Pending() {
    // Never destroyed: a thread may abandon the writes while the process exits.
    static auto* pending = new PendingWrites;
    return *pending;
}

// Runs `create` (which returns a descriptor, or -1 with errno set) with
// `path` entered in a free slot, which goes to `slot`.
template <typename Create>
int CreateRegistered(const fs::path& path, std::size_t& slot, Create create) {
    const auto& native = path.native();
    auto* name = new fs::path::value_type[native.size() + 1];
    std::copy(native.c_str(), native.c_str() + native.size() + 1, name);
    auto& pending = Pending();
    const std::shared_lock hold(pending.mutex);
    int fd = -1, error = ECANCELED;
    bool found = false;
    const std::size_t start = pending.next.load(std::memory_order_relaxed);
    for (std::size_t tried = 0; !pending.abandoned && tried < PendingWrites::Slots; ++tried) {
        slot = (start + tried) % PendingWrites::Slots;
        PendingWrites::Name empty = nullptr;
        if (!pending.slots[slot].compare_exchange_strong(empty, name)) continue;
        found = true;
        pending.next.store(slot + 1, std::memory_order_relaxed);
        fd = create();
        error = errno;
        if (fd < 0) pending.slots[slot].store(nullptr);
        break;
    }
    if (fd < 0) {
        delete[] name;
        errno = pending.abandoned || found ? error : EMFILE;
    }
    return fd;
}

void ForgetTemporary(std::size_t slot) {
    auto& pending = Pending();
    PendingWrites::Name name = nullptr;
    {
        // Not while AbandonWrites reads the name.
        const std::shared_lock hold(pending.mutex);
        name = pending.slots[slot].exchange(nullptr);
    }
    delete[] name;
}

// Length of the UTF-8 sequence at `at` that is printable, 0 when the byte
// there starts no such sequence (a control character, C1 included, or a
// byte that is not UTF-8).
std::size_t PrintableAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (extra == 0 || lead > 0xF4 || text.size() - at <= extra) return 0;
    std::uint32_t point = lead & (0x3Fu >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        point = point << 6 | (next & 0x3Fu);
    }
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    if (point <= 0x9F) return 0; // C1 controls
    return extra + 1;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

#ifndef _WIN32
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char FlipCase(char c) { return IsAsciiLetter(c) ? static_cast<char>(c ^ 0x20) : c; }

// A name with an ASCII letter, flipped in case, finds the same file.
std::optional<bool> ProbeByName(const fs::path& folder, const std::string& name) {
    if (std::none_of(name.begin(), name.end(), IsAsciiLetter)) return std::nullopt;
    std::string flipped = name;
    std::transform(flipped.begin(), flipped.end(), flipped.begin(), FlipCase);
    struct stat original {
    }, other{};
    if (::lstat((folder / name).c_str(), &original) != 0) return std::nullopt;
    return ::lstat((folder / flipped).c_str(), &other) == 0 && original.st_dev == other.st_dev &&
           original.st_ino == other.st_ino;
}
#endif

} // namespace

fs::path PathFromUtf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string PathToUtf8(const fs::path& path) {
    auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string QuotedText(std::string_view text) {
    std::string out = "'";
    bool escaping = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = PrintableAt(text, at);
        if (length > 0) {
            if (escaping) out += "''";
            escaping = false;
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (!escaping) {
            if (out == "'") out = "$'";
            else out += "'$'";
        }
        escaping = true;
        AppendEscaped(out, static_cast<unsigned char>(text[at++]));
    }
    return out + "'";
}

std::string Quoted(const fs::path& path) { return QuotedText(PathToUtf8(path)); }

fs::path Native(const fs::path& path) {
#ifdef _WIN32
    if (path.empty()) return path;
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return fs::path(text);
    fs::path given(text);
    // GetFullPathNameW, which fs::absolute calls, would drop trailing dots
    // and spaces and turn CON into a device: join and normalise by hand.
    fs::path absolute;
    if (given.has_root_name() && given.has_root_directory()) absolute = given;
    else if (!given.has_root_name() && !given.has_root_directory()) absolute = fs::current_path() / given;
    else if (given.has_root_directory()) absolute = fs::current_path().root_name() / given;
    else absolute = fs::absolute(given);
    std::wstring full = absolute.lexically_normal().native();
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (full.starts_with(L"\\\\")) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    return fs::path(L"\\\\?\\" + full);
#else
    return path;
#endif
}

fs::path WhereItLeads(const fs::path& folder) {
#ifdef _WIN32
    try {
        // The nearest part that exists is opened, and the system says where it is.
        fs::path existing = folder.empty() ? fs::path(".") : folder;
        std::vector<fs::path> rest;
        while (Attributes(Native(existing)) == NoFile) {
            if (!existing.has_relative_path()) return Native(folder);
            if (!existing.filename().empty()) rest.push_back(existing.filename());
            existing = existing.parent_path();
            if (existing.empty()) existing = ".";
        }
        const HANDLE handle =
            ::CreateFileW(Native(existing).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return Native(folder);
        std::wstring final(MAX_PATH, L'\0');
        DWORD length = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            length = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length < final.size()) break;
            final.resize(length + 1);
        }
        ::CloseHandle(handle);
        if (length == 0 || length >= final.size()) return Native(folder);
        final.resize(length);
        for (auto part = rest.rbegin(); part != rest.rend(); ++part) final += L'\\' + part->native();
        return fs::path(final);
    } catch (...) {
        return folder;
    }
#else
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (error) return folder;
    fs::path real = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : real;
#endif
}

bool EndsWith(std::string_view text, std::string_view suffix) noexcept { return text.ends_with(suffix); }

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) noexcept {
    if (text.size() < suffix.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (lower(tail[i]) != lower(suffix[i])) return false;
    return true;
}

bool IsFile(const fs::path& path) noexcept {
    if (path.empty()) return false;
#ifdef _WIN32
    try {
        const DWORD attributes = Attributes(Native(path));
        return attributes != NoFile && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (...) {
        return false;
    }
#else
    std::error_code error;
    return fs::is_regular_file(path, error);
#endif
}

bool IsFolder(const fs::path& path) noexcept {
    if (path.empty()) return false;
#ifdef _WIN32
    try {
        const DWORD attributes = Attributes(Native(path));
        return attributes != NoFile && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (...) {
        return false;
    }
#else
    std::error_code error;
    return fs::is_directory(path, error);
#endif
}

std::uint64_t ListedSize(const fs::path& path) noexcept {
#ifdef _WIN32
    try {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(Native(path).c_str(), GetFileExInfoStandard, &data)) return 0;
        return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    } catch (...) {
        return 0;
    }
#else
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
#endif
}

bool IsLink(const fs::path& path) noexcept {
    if (path.empty()) return false;
#ifdef _WIN32
    try {
        const fs::path native = Native(path);
        return IsLinkEntry(native, Attributes(native));
    } catch (...) {
        return false;
    }
#else
    std::error_code error;
    return fs::is_symlink(path, error);
#endif
}

bool IgnoresCase(const fs::path& folder) noexcept {
#ifdef _WIN32
    (void)folder;
    return true;
#else
    try {
        fs::path existing = folder.empty() ? fs::path(".") : folder;
        std::error_code error;
        while (!fs::is_directory(existing, error)) {
            if (!existing.has_relative_path()) return false;
            existing = existing.parent_path();
            if (existing.empty()) existing = ".";
        }
        existing = fs::absolute(existing);
        // Names inside the folder tell for the folder itself.
        int looked = 0;
        for (auto it = fs::directory_iterator(existing, error); !error && it != fs::directory_iterator() && looked < 64;
             it.increment(error), ++looked)
            if (auto same = ProbeByName(existing, PathToUtf8(it->path().filename()))) return *same;
        for (fs::path at = existing; at.has_relative_path(); at = at.parent_path())
            if (auto same = ProbeByName(at.parent_path(), PathToUtf8(at.filename()))) return *same;
        struct statfs info {};
        if (::statfs(existing.c_str(), &info) != 0) return false;
        switch (static_cast<unsigned long>(info.f_type)) {
        case 0x4d44:     // FAT
        case 0x2011BAB0: // exFAT
        case 0x5346544e: // NTFS
        case 0xFF534D42: // CIFS
        case 0xFE534D42: // SMB2
            return true;
        default: return false;
        }
    } catch (...) {
        return false;
    }
#endif
}

std::string CaseKey(const fs::path& path) {
#ifdef _WIN32
    const std::wstring& text = path.native();
    if (text.empty()) return {};
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(),
                                     static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
    std::wstring upper(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0)
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                        upper.data(), size, nullptr, nullptr, 0);
    else upper = text;
    return PathToUtf8(fs::path(upper));
#else
    std::string key = PathToUtf8(path);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return key;
#endif
}

ByteBuffer ReadWholeFile(const fs::path& path, std::size_t limit, ReadMode mode) {
    ByteBuffer buffer;
    buffer.resize(ReadWholeFile(path, buffer, limit, mode));
    return buffer;
}

std::size_t ReadWholeFile(const fs::path& path, ByteBuffer& buffer, std::size_t limit, ReadMode mode) {
#ifdef _WIN32
    FileDescriptor file(OpenFile(path, _O_RDONLY));
#else
    // Opening a FIFO waits for a writer; without blocking it returns at once.
    FileDescriptor file(OpenFile(path, O_RDONLY | (mode == ReadMode::RegularFile ? O_NONBLOCK : 0)));
#endif
    if (file.Get() < 0) ThrowErrno("Could not open", path, errno);

#ifdef _WIN32
    struct _stat64 info {};
    const bool known = ::_fstat64(file.Get(), &info) == 0;
#else
    struct stat info {};
    const bool known = ::fstat(file.Get(), &info) == 0;
#endif
    if (!known) ThrowErrno("Could not read", path, errno);
    if ((info.st_mode & S_IFMT) == S_IFDIR) ThrowErrno("Could not read", path, EISDIR);
    if (mode == ReadMode::RegularFile && (info.st_mode & S_IFMT) != S_IFREG)
        throw IoError("Could not read " + Quoted(path) + ": it is not a regular file", path);

    auto tooLarge = [&] {
        throw IoError("Could not read " + Quoted(path) + ": it is larger than " + std::to_string(limit) + " bytes",
                      path);
    };
    const auto hint = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
    if (hint > limit) tooLarge();
    // The size is a hint: a file that grows or shrinks while read is still read to its end.
    if (buffer.size() < hint + 1) buffer.resize(static_cast<std::size_t>(hint) + 1, true);
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.size()) {
            if (used > limit) tooLarge();
            buffer.resize(used > limit / 2 ? limit + 1 : used * 2);
        }
        auto count = ReadSome(file.Get(), buffer.data() + used, buffer.size() - used);
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("Could not read", path, errno);
        }
        if (count == 0) break;
        used += static_cast<std::size_t>(count);
    }
    // A reused buffer may hold more than the limit before it needs to grow.
    if (used > limit) tooLarge();
    return used;
}

InputFile::InputFile(const fs::path& path, std::size_t limit, ReadMode mode) : _path(path), _limit(limit) {
#ifdef _WIN32
    _fd = OpenFile(path, _O_RDONLY);
#else
    _fd = OpenFile(path, O_RDONLY | (mode == ReadMode::RegularFile ? O_NONBLOCK : 0));
#endif
    if (_fd < 0) ThrowErrno("Could not open", path, errno);
    FileDescriptor owner(_fd); // closes it when a check below fails
#ifdef _WIN32
    struct _stat64 info {};
    const bool known = ::_fstat64(_fd, &info) == 0;
#else
    struct stat info {};
    const bool known = ::fstat(_fd, &info) == 0;
#endif
    if (!known) ThrowErrno("Could not read", path, errno);
    if ((info.st_mode & S_IFMT) == S_IFDIR) ThrowErrno("Could not read", path, EISDIR);
    if (mode == ReadMode::RegularFile && (info.st_mode & S_IFMT) != S_IFREG)
        throw IoError("Could not read " + Quoted(path) + ": it is not a regular file", path);
    const auto size = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
    if (size > limit)
        throw IoError("Could not read " + Quoted(path) + ": it is larger than " + std::to_string(limit) + " bytes",
                      path);
    _size = static_cast<std::size_t>(size);
    owner.Release();
}

InputFile::~InputFile() {
    if (_fd >= 0) CloseFile(_fd);
}

std::size_t InputFile::Read(std::span<std::uint8_t> into) {
    for (;;) {
        auto count = ReadSome(_fd, into.data(), into.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("Could not read", _path, errno);
        }
        _read += static_cast<std::size_t>(count);
        if (_read > _limit)
            throw IoError(
                "Could not read " + Quoted(_path) + ": it is larger than " + std::to_string(_limit) + " bytes", _path);
        return static_cast<std::size_t>(count);
    }
}

void InputFile::Rewind() {
#ifdef _WIN32
    const bool moved = ::_lseeki64(_fd, 0, SEEK_SET) == 0;
#else
    const bool moved = ::lseek(_fd, 0, SEEK_SET) == 0;
#endif
    if (!moved) ThrowErrno("Could not read", _path, errno);
    _read = 0;
}

// Folders --------------------------------------------------------------------

Folder Folder::Open(const fs::path& path) {
    Folder folder;
    folder._shown = path;
#ifdef _WIN32
    folder._native = Native(path.empty() ? fs::path(".") : path);
    const DWORD attributes = Attributes(folder._native);
    if (attributes == NoFile) ThrowErrno("Could not open the folder", path, ENOENT);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) ThrowErrno("Could not open the folder", path, ENOTDIR);
#else
    folder._native = path.empty() ? fs::path(".") : path;
    folder._fd = ::open(folder._native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder._fd < 0) ThrowErrno("Could not open the folder", path, errno);
    folder.Opened();
#endif
    return folder;
}

void Folder::Opened() {
#ifdef __linux__
    struct statfs info {};
    if (::fstatfs(_fd, &info) != 0) return;
    constexpr unsigned long tmpfs = 0x01021994, ramfs = 0x858458f6;
    const auto type = static_cast<unsigned long>(info.f_type);
    _inMemory = type == tmpfs || type == ramfs;
#endif
}

Folder::Folder(Folder&& other) noexcept
    : _fd(std::exchange(other._fd, -1)), _inMemory(other._inMemory), _made(other._made),
      _native(std::move(other._native)), _shown(std::move(other._shown)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
#ifndef _WIN32
        if (_fd >= 0) ::close(_fd);
#endif
        _fd = std::exchange(other._fd, -1);
        _inMemory = other._inMemory;
        _made = other._made;
        _native = std::move(other._native);
        _shown = std::move(other._shown);
    }
    return *this;
}

Folder::~Folder() {
#ifndef _WIN32
    if (_fd >= 0) ::close(_fd);
#endif
}

Folder Folder::Child(const fs::path& name) const {
    Folder child;
    child._shown = _shown / name;
    child._native = _native / name;
#ifdef _WIN32
    for (int attempt = 0;; ++attempt) {
        const DWORD attributes = Attributes(child._native);
        if (attributes != NoFile) {
            if (IsLinkEntry(child._native, attributes)) ThrowLink(child._shown);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                ThrowErrno("Could not create the folder", child._shown, ENOTDIR);
            return child;
        }
        if (attempt > 0) ThrowErrno("Could not create the folder", child._shown, ENOENT);
        // Made by another worker in the meantime is as good.
        if (!::CreateDirectoryW(child._native.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS)
                throw IoError("Could not create the folder " + Quoted(child._shown) + ": " + LastErrorText(error),
                              child._shown);
        }
    }
#else
    for (int attempt = 0;; ++attempt) {
        child._fd = ::openat(_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child._fd >= 0) {
            child.Opened();
            return child;
        }
        const int error = errno;
        struct stat info {};
        if (::fstatat(_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) ThrowLink(child._shown);
            // Made by another worker between the two looks: open it again.
            if (S_ISDIR(info.st_mode) && error == ENOENT && attempt == 0) continue;
            ThrowErrno("Could not create the folder", child._shown, S_ISDIR(info.st_mode) ? error : ENOTDIR);
        }
        if (error != ENOENT || attempt > 0) ThrowErrno("Could not create the folder", child._shown, error);
        // Made by another worker in the meantime is as good.
        if (::mkdirat(_fd, name.c_str(), 0777) == 0)
            child._made = true;
        else if (errno != EEXIST)
            ThrowErrno("Could not create the folder", child._shown, errno);
    }
#endif
}

// Temporary files ------------------------------------------------------------

fs::path TemporaryName(const fs::path& destinationName) {
    const auto name = destinationName.native();
    using Char = fs::path::value_type;
    const std::basic_string<Char> dot(1, Char('.'));
    const auto ending = fs::path(std::string(TemporaryEnding)).native();
    const auto suffix = fs::path(RandomSuffix()).native();
    constexpr std::size_t MaxName = 255;
    if (1 + name.size() + 1 + suffix.size() + ending.size() <= MaxName)
        return fs::path(dot + name + dot + suffix + ending);
    // FNV-1a: the same long name gets the same stand-in.
    std::uint64_t hash = 14695981039346656037ull;
    for (const Char c : name) hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return fs::path(dot + fs::path(hex).native() + dot + suffix + ending);
}

bool IsTemporaryName(std::string_view name) noexcept {
    for (const auto ending : {TemporaryEnding, OlderTemporaryEnding}) {
        // "." + at least one character + "." + 8 letters or digits + ending
        if (name.size() < 1 + 1 + 1 + 8 + ending.size() || !name.starts_with('.') || !name.ends_with(ending)) continue;
        const auto random = name.substr(name.size() - ending.size() - 8, 8);
        if (name[name.size() - ending.size() - 9] != '.') continue;
        if (std::all_of(random.begin(), random.end(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }))
            return true;
    }
    return false;
}

TemporaryFile::TemporaryFile(const Folder& folder, const fs::path& name, const fs::path& shown)
    : _folder(folder), _name(name), _shown(shown) {
    Prepare();
}

TemporaryFile::TemporaryFile(Folder&& folder, const fs::path& name, const fs::path& shown)
    : _owned(std::move(folder)), _folder(*_owned), _name(name), _shown(shown) {
    Prepare();
}

TemporaryFile::TemporaryFile(std::shared_ptr<const Folder> folder, const fs::path& name, const fs::path& shown)
    : _shared(std::move(folder)), _folder(*_shared), _name(name), _shown(shown) {
    Prepare();
}

void TemporaryFile::Prepare() {
    bool exists = false;
#ifdef _WIN32
    const DWORD attributes = Attributes(_folder._native / _name);
    exists = attributes != NoFile;
    if (exists) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowErrno("Could not write", _shown, EISDIR);
        if (IsLinkEntry(_folder._native / _name, attributes)) ThrowLink(_shown);
        // Renaming over it fails; and a temporary made read-only like it could not be removed.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            throw IoError("Could not write " + Quoted(_shown) + ": it is read-only", _shown);
    }
#else
    struct stat info {};
    // A folder this process made holds no destination yet: one more look
    // would only wait for the folder beside the other workers' new files.
    const bool looked = !_folder._made;
    if (looked && ::fstatat(_folder._fd, _name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        if (S_ISDIR(info.st_mode)) ThrowErrno("Could not write", _shown, EISDIR);
        if (S_ISLNK(info.st_mode)) ThrowLink(_shown);
        // Renaming over a read-only file would succeed where writing into it fails.
        if (::faccessat(_folder._fd, _name.c_str(), W_OK, 0) != 0) {
            if (errno == EACCES || errno == EPERM || errno == EROFS)
                throw IoError("Could not write " + Quoted(_shown) + ": it is read-only", _shown);
            ThrowErrno("Could not write", _shown, errno);
        }
    } else if (looked && errno != ENOENT) {
        ThrowErrno("Could not write", _shown, errno);
    }
#endif

    for (int attempt = 0; attempt < 16 && _fd < 0; ++attempt) {
        _temporary = TemporaryName(_name);
        const fs::path full = _folder._native / _temporary;
        _fd = CreateRegistered(full, _slot, [&] {
#ifdef _WIN32
            return ::_wopen(full.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
#else
            return ::openat(_folder._fd, _temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
#endif
        });
        if (_fd < 0 && errno != EEXIST) ThrowErrno("Could not create a file in the folder of", _shown, errno);
    }
    if (_fd < 0) ThrowErrno("Could not create a file in the folder of", _shown, EEXIST);
    _registered = true;

#ifndef _WIN32
    // The replacement keeps the permissions of the file it replaces; on
    // Windows the only one is the read-only attribute, refused above.
    if (exists && ::fchmod(_fd, info.st_mode & 07777) != 0) Fail(errno);
#else
    (void)exists;
#endif
}

TemporaryFile::~TemporaryFile() { Discard(); }

void TemporaryFile::Discard() noexcept {
    if (_fd >= 0) CloseFile(_fd);
    _fd = -1;
    if (!_registered) return;
#ifdef _WIN32
    ::DeleteFileW((_folder._native / _temporary).c_str());
#else
    ::unlinkat(_folder._fd, _temporary.c_str(), 0);
#endif
    ForgetTemporary(_slot);
    _registered = false;
}

void TemporaryFile::Fail(int code) {
    Discard();
    Raise(code);
}

void TemporaryFile::Raise(int code) const { ThrowErrno("Could not write", _shown, code); }

void TemporaryFile::Write(std::span<const std::uint8_t> bytes) {
    try {
        WriteKeeping(bytes);
    } catch (...) {
        Discard();
        throw;
    }
}

void TemporaryFile::WriteKeeping(std::span<const std::uint8_t> bytes) {
    // Writes of a megabyte at a time: one huge write() is measurably slower and
    // far less steady here than a series of moderate ones.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto count = WriteSome(_fd, bytes.data() + done, std::min(chunk, bytes.size() - done));
        if (count < 0) {
            if (errno == EINTR) continue;
            Raise(errno);
        }
        if (count == 0) Raise(EIO);
        done += static_cast<std::size_t>(count);
    }
    _written += bytes.size();
#ifdef __linux__
    // The disk starts on what is written while the rest is still being made,
    // so that the flush before the rename finds little left to wait for.
    constexpr std::uint64_t started = std::uint64_t{2} << 20;
    if (_written - _writebackFrom >= started) {
        ::sync_file_range(_fd, static_cast<off64_t>(_writebackFrom), static_cast<off64_t>(_written - _writebackFrom),
                          SYNC_FILE_RANGE_WRITE);
        _writebackFrom = _written;
    }
#endif
}

void TemporaryFile::Restart() {
#ifdef _WIN32
    if (::_chsize_s(_fd, 0) != 0 || ::_lseeki64(_fd, 0, SEEK_SET) != 0) Fail(errno);
#else
    if (::ftruncate(_fd, 0) != 0 || ::lseek(_fd, 0, SEEK_SET) != 0) Fail(errno);
#endif
    _written = 0;
    _writebackFrom = 0;
}

bool TemporaryFile::SyncFileSystem() {
#ifdef _WIN32
    return false;
#elif defined(__linux__)
    if (::syncfs(_folder._fd) != 0) Fail(errno);
    return true;
#else
    ::sync();
    return true;
#endif
}

void TemporaryFile::StartWriteback() {
#ifdef __linux__
    // Only a request: a failure here shows again in the flush. Small files
    // are left to the flush, which sends them to the disk together rather
    // than one request each.
    constexpr std::uint64_t alone = std::uint64_t{64} << 10;
    if (_written >= alone) ::sync_file_range(_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void TemporaryFile::Close(bool flush) {
    if (flush) {
#ifdef _WIN32
        if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(_fd)))) {
            const DWORD error = ::GetLastError();
            Discard();
            throw IoError("Could not write " + Quoted(_shown) + ": " + LastErrorText(error), _shown);
        }
#elif defined(__linux__)
        if (::fdatasync(_fd) != 0) Fail(errno);
#else
        if (::fsync(_fd) != 0) Fail(errno);
#endif
    }
    const int fd = std::exchange(_fd, -1);
    if (CloseFile(fd) != 0) Fail(errno);
}

void TemporaryFile::Commit() {
    Close(true);
    Rename();
}

void TemporaryFile::Rename() {
#ifdef _WIN32
    // Write-through: the rename itself is on the disk when the call returns.
    if (!::MoveFileExW((_folder._native / _temporary).c_str(), (_folder._native / _name).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        Discard();
        throw IoError("Could not write " + Quoted(_shown) + ": " + LastErrorText(error), _shown);
    }
#else
    // Renaming replaces a link that appeared meanwhile, never its target.
    if (::renameat(_folder._fd, _temporary.c_str(), _folder._fd, _name.c_str()) != 0) Fail(errno);
#endif
    ForgetTemporary(_slot);
    _registered = false;
}

std::unique_ptr<TemporaryFile> CreateReplacement(const fs::path& requested, std::vector<fs::path>* madeFolders) {
    if (madeFolders) *madeFolders = CreateFoldersNoting(requested.parent_path());
    fs::path destination = requested;
    // Writing through a symbolic link keeps the link and replaces its target.
    if (IsLink(requested)) {
        std::error_code error;
        auto target = fs::canonical(Native(requested), error);
        if (!error) destination = target;
    }
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..") ThrowErrno("Could not write", requested, EISDIR);
    return std::make_unique<TemporaryFile>(Folder::Open(destination.parent_path()), name, requested);
}

void ReplaceFile(const fs::path& requested, std::span<const std::uint8_t> bytes) {
    const auto file = CreateReplacement(requested);
    file->Write(bytes);
    file->Commit();
}

void RemoveEmptyFolders(const std::vector<fs::path>& folders) noexcept {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code ignored;
        // Removes nothing but an empty folder.
        fs::remove(Native(*it), ignored);
    }
}

OutputTree::OutputTree(fs::path root) : _root(std::move(root)) {}

OutputTree::~OutputTree() {
    // Whatever was not committed is removed with the groups.
    StopCommitter();
}

void OutputTree::Replace(const fs::path& relative, std::span<const std::uint8_t> bytes) {
    auto file = Create(relative);
    file->Write(bytes);
    Finish(std::move(file));
}

namespace {

// The most files a group may hold, and at least `fewest`: as many as the
// open files allowed leave room for, since each waiting file may hold its
// folder open, and the slots of the registry of temporary files, up to 1024.
// The spare open files serve the inputs being read and the folders the
// tree holds open.
std::size_t GroupFiles(std::size_t groups, std::size_t fewest) {
    constexpr std::size_t spare = 128;
    const std::size_t most = std::min<std::size_t>(1024, (PendingWrites::Slots - spare) / groups);
#ifdef _WIN32
    (void)fewest;
    return most;
#else
    rlimit open{};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY) return most;
    const auto allowed = static_cast<std::size_t>(open.rlim_cur);
    if (allowed <= spare) return fewest;
    return std::clamp((allowed - spare) / groups, fewest, most);
#endif
}

} // namespace

void OutputTree::Finish(std::unique_ptr<TemporaryFile> file) {
    if (file->InMemory()) {
        // Nothing to make durable: the file takes its name at once.
        file->Close(false);
        file->Rename();
        return;
    }
    // Groups small enough that their open files stay within the limit,
    // large enough that one round of flushing serves many files.
    const std::size_t groupFiles = _groupFiles.load();
    constexpr std::uint64_t groupBytes = std::uint64_t{256} << 20;
    constexpr auto groupWait = std::chrono::milliseconds(250);
    file->StartWriteback();
#ifdef _WIN32
    // No flush for a whole file system: each file is flushed while still open.
    file->Close(true);
#else
    file->Close(false);
#endif
    std::unique_lock hold(_waiting);
    // A disk slower than the workers holds them here, so that finished files,
    // each with its folder open, stay few.
    _drained.wait(hold, [this] { return _inFlight < MaxInFlight || _commitFailure; });
    if (_commitFailure) std::rethrow_exception(_commitFailure);
    const auto now = std::chrono::steady_clock::now();
    if (_group.empty()) _groupStart = now;
    _groupBytes += file->Written();
    _group.push_back(std::move(file));
    if (_group.size() < groupFiles && _groupBytes < groupBytes && now - _groupStart < groupWait) return;
    Group full = std::move(_group);
    _group.clear();
    _groupBytes = 0;
    ++_inFlight;
    if (_queue.empty()) {
        if (!_committer.joinable()) {
            try {
                _committer = std::jthread([this] { CommitQueued(); });
            } catch (const std::system_error&) {
                // No thread to spare: this worker commits its groups itself.
            }
        }
        if (_committer.joinable()) {
            _queue.push_back(std::move(full));
            _queued.notify_one();
            return;
        }
    }
    // A group already waits for the committing thread: rather than wait
    // too, this worker commits its group itself, so that groups are flushed
    // and renamed in parallel.
    hold.unlock();
    std::exception_ptr failure;
    try {
        CommitGroup(full);
    } catch (...) {
        failure = std::current_exception();
    }
    full.clear(); // removes what was not renamed
    hold.lock();
    --_inFlight;
    if (failure && !_commitFailure) _commitFailure = failure;
    _drained.notify_all();
    if (failure) std::rethrow_exception(failure);
}

void OutputTree::StopCommitter() {
    if (!_committer.joinable()) return;
    {
        const std::lock_guard hold(_waiting);
        _stopping = true;
    }
    _queued.notify_all();
    _committer.join();
}

// Stopped through a flag of its own rather than a stop token: waiting on a
// stop token can hang with the MinGW-w64 runtime.
void OutputTree::CommitQueued() {
    std::unique_lock hold(_waiting);
    for (;;) {
        _queued.wait(hold, [this] { return !_queue.empty() || _stopping; });
        if (_queue.empty() || _commitFailure) return; // stopped, or nothing more will be committed
        Group group = std::move(_queue.front());
        _queue.pop_front();
        _busy = true;
        hold.unlock();
        std::exception_ptr failure;
        try {
            CommitGroup(group);
        } catch (...) {
            failure = std::current_exception();
        }
        group.clear(); // removes what was not renamed
        hold.lock();
        _busy = false;
        --_inFlight;
        if (failure && !_commitFailure) _commitFailure = failure;
        _drained.notify_all();
    }
}

void OutputTree::Flush() {
    {
        const std::lock_guard hold(_waiting);
        if (!_group.empty()) {
            _queue.push_back(std::move(_group));
            ++_inFlight;
        }
        _group.clear();
        _groupBytes = 0;
    }
    // The committing thread ends once the queue is empty.
    if (_committer.joinable()) {
        {
            std::unique_lock hold(_waiting);
            _queued.notify_one();
            _drained.wait(hold, [this] { return (_queue.empty() && !_busy) || _commitFailure; });
        }
        StopCommitter();
    }
    std::deque<Group> rest;
    {
        const std::lock_guard hold(_waiting);
        if (_commitFailure) {
            _queue.clear();
            std::rethrow_exception(_commitFailure);
        }
        rest.swap(_queue);
    }
    for (auto& group : rest) CommitGroup(group);
    // The names given last are on the disk too before the batch says its
    // files are written.
    if (_folder && _renamed.exchange(false)) _folder->SyncFileSystem();
}

void Folder::SyncFileSystem() const {
#if defined(__linux__)
    if (::syncfs(_fd) != 0) ThrowErrno("Could not write", _shown, errno);
#elif !defined(_WIN32)
    ::sync();
#endif
}

void OutputTree::CommitGroup(Group& group) {
    // The new data is on the disk before any file takes its name; a failure
    // leaves the group's temporaries to be removed with `group`. Where the
    // system can, one flush of the file system serves the whole group: a
    // flush per file costs the disk a cache flush each.
    if (group.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    group.front()->SyncFileSystem();
    // A flush that waits for the disk (a commit of its journal, for one) is
    // shared among more files the next time, up to the most the open files
    // allow; one that costs nothing (a disk with a cache that needs no
    // flush) keeps groups small, so that their renames go on beside the
    // conversions.
    static const std::size_t most = GroupFiles(MaxInFlight + 1, FewestGroupFiles);
    const bool waited = std::chrono::steady_clock::now() - start > std::chrono::microseconds(200);
    _groupFiles.store(waited ? std::min(most, 2 * _groupFiles.load()) : FewestGroupFiles);
    for (auto& file : group) {
        file->Rename();
        file.reset();
        _renamed = true;
    }
}

std::unique_ptr<TemporaryFile> OutputTree::Create(const fs::path& relative) {
    std::call_once(_opened, [this] {
        try {
            CreateFolders(_root);
            _folder = std::make_unique<Folder>(Folder::Open(_root));
        } catch (...) {
            _failure = std::current_exception();
        }
    });
    if (_failure) std::rethrow_exception(_failure);
    const fs::path shown = _root / relative;
    if (!relative.has_parent_path()) return std::make_unique<TemporaryFile>(*_folder, relative.filename(), shown);
    return std::make_unique<TemporaryFile>(FolderOf(relative.parent_path()), relative.filename(), shown);
}

std::shared_ptr<const Folder> OutputTree::FolderOf(const fs::path& relative) {
    auto open = [&] {
        std::optional<Folder> below;
        const Folder* folder = _folder.get();
        for (const auto& part : relative) {
            below = folder->Child(part);
            folder = &*below;
        }
        return std::make_shared<const Folder>(std::move(*below));
    };
#ifdef _WIN32
    // Looked at again for each file: no handle holds the folder in place.
    return open();
#else
    // Held open, a folder stays the one that was checked, however long it
    // is shared; few enough that they leave the open files to the groups.
    constexpr std::size_t held = 64;
    {
        const std::lock_guard hold(_opening);
        if (const auto found = _folders.find(relative.native()); found != _folders.end()) return found->second;
    }
    auto made = open();
    const std::lock_guard hold(_opening);
    if (_folders.size() >= held) _folders.clear();
    // Made by another worker meanwhile: that one is shared, this one closed.
    return _folders.emplace(relative.native(), std::move(made)).first->second;
#endif
}

WriteBehind::WriteBehind(bool behind) : _behind(behind) {}

WriteBehind::~WriteBehind() {
    std::deque<Task> dropped;
    {
        const std::lock_guard hold(_mutex);
        _stopping = true;
        dropped.swap(_tasks);
    }
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
}

void WriteBehind::Raise() const {
    if (_failure) std::rethrow_exception(_failure);
}

std::span<std::uint8_t> WriteBehind::Piece() {
    std::unique_lock hold(_mutex);
    Raise();
    if (!_lent) {
        if (_made < Pieces && _free.empty()) {
            _pieces[_made].resize(PieceSize);
            _free.push_back(_made++);
        }
        _changed.wait(hold, [this] { return !_free.empty() || _failure; });
        Raise();
        _lent = _free.back();
        _free.pop_back();
    }
    return {_pieces[*_lent].data(), PieceSize};
}

void WriteBehind::Write(TemporaryFile& file, std::size_t bytes) {
    std::size_t piece = 0;
    {
        const std::lock_guard hold(_mutex);
        Raise();
        if (!_lent || bytes == 0) return;
        piece = *std::exchange(_lent, std::nullopt);
    }
    Hand({&file, piece, bytes, nullptr, {}, {}});
}

void WriteBehind::Finish(std::unique_ptr<TemporaryFile> file, std::function<void(std::unique_ptr<TemporaryFile>)> then,
                         std::function<void()> report) {
    Hand({nullptr, 0, 0, std::move(file), std::move(then), std::move(report)});
}

void WriteBehind::Report(std::size_t unfinished) {
    std::vector<std::function<void()>> reports;
    {
        std::unique_lock hold(_mutex);
        _changed.wait(hold, [&] { return _unfinished <= unfinished || _failure; });
        reports.swap(_reports);
    }
    // The files finished before a failure are reported too.
    for (const auto& report : reports) report();
    const std::lock_guard hold(_mutex);
    Raise();
}

void WriteBehind::Hand(Task task) {
    {
        std::unique_lock hold(_mutex);
        if (!_failure) {
            if (!task.file) ++_unfinished;
            // A small file with nothing of it left to write elsewhere is
            // finished sooner here than handed over and waited for.
            constexpr std::uint64_t small = std::uint64_t{64} << 10;
            const bool here = !_behind || (!task.file && _tasks.empty() && !_busy &&
                                           task.owned->Written() + (_held ? _held->bytes : 0) < small);
            if (here) {
                if (_held) {
                    Task first = std::move(*_held);
                    _held.reset();
                    Execute(first, hold);
                }
                Execute(task, hold);
                Raise();
                return;
            }
            if (!_thread.joinable()) {
                if (task.file && !_held) {
                    _held = std::move(task);
                    return;
                }
                _thread = std::thread([this] { Work(); });
            }
            if (_held) _tasks.push_back(*std::exchange(_held, std::nullopt));
            _tasks.push_back(std::move(task));
            _changed.notify_all();
            return;
        }
        if (task.file) _free.push_back(task.piece);
    }
    Raise(); // `task` goes, and its file with it, outside the lock
}

void WriteBehind::Execute(Task& task, std::unique_lock<std::mutex>& hold) {
    const bool skip = _failure != nullptr;
    hold.unlock();
    std::exception_ptr failure;
    bool finished = false;
    if (!skip) {
        try {
            if (task.file) task.file->WriteKeeping({_pieces[task.piece].data(), task.bytes});
            else task.then(std::move(task.owned));
            finished = !task.file;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    task.owned.reset(); // a file that was not taken is removed
    task.then = nullptr;
    hold.lock();
    if (finished && task.report) _reports.push_back(std::move(task.report));
    if (task.file) _free.push_back(task.piece);
    else --_unfinished;
    if (failure && !_failure) _failure = failure;
}

void WriteBehind::Drain() {
    std::unique_lock hold(_mutex);
    if (_held) {
        // Nothing else was handed over: the thread never started.
        Task task = std::move(*_held);
        _held.reset();
        Execute(task, hold);
    }
    _changed.wait(hold, [this] { return (_tasks.empty() && !_busy) || _failure; });
    // A failure may come while an earlier task is still running: wait for it too.
    _changed.wait(hold, [this] { return !_busy; });
    hold.unlock();
    Report(std::numeric_limits<std::size_t>::max());
}

void WriteBehind::Settle() noexcept {
    std::unique_lock hold(_mutex);
    if (_held) {
        Task task = std::move(*_held);
        _held.reset();
        Execute(task, hold); // keeps a failure rather than raising it
    }
    _changed.wait(hold, [this] { return (_tasks.empty() || _failure) && !_busy; });
}

void WriteBehind::Work() {
#ifndef _WIN32
    // Signals go to the threads that handle them, never to this one.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
    std::unique_lock hold(_mutex);
    for (;;) {
        _changed.wait(hold, [this] { return !_tasks.empty() || _stopping; });
        if (_tasks.empty()) return;
        Task task = std::move(_tasks.front());
        _tasks.pop_front();
        _busy = true;
        Execute(task, hold);
        _busy = false;
        _changed.notify_all();
    }
}

void AbandonWrites() noexcept {
    auto& pending = Pending();
    const std::lock_guard hold(pending.mutex);
    pending.abandoned = true;
    for (auto& slot : pending.slots) {
        if (auto* name = slot.load()) {
#ifdef _WIN32
            ::DeleteFileW(name);
#else
            ::unlink(name);
#endif
        }
    }
}

#ifndef _WIN32
void AbandonWritesInSignalHandler() noexcept {
    for (auto& slot : Pending().slots)
        if (auto* name = slot.load()) ::unlink(name);
}
#endif

std::vector<fs::path> CreateFoldersNoting(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !IsFolder(at) && !IsLink(at); at = at.parent_path()) {
        missing.insert(missing.begin(), at);
        if (at == at.parent_path()) break;
    }
    CreateFolders(folder);
    return missing;
}

void CreateFolders(const fs::path& folder) {
    if (folder.empty()) return;
#ifdef _WIN32
    // Up to the nearest folder that exists, then down again, in the long form.
    std::wstring native = Native(folder).native();
    while (native.size() > 4 && native.back() == L'\\') native.pop_back();
    std::vector<std::wstring> missing;
    for (std::wstring at = native;;) {
        const DWORD attributes = ::GetFileAttributesW(at.c_str());
        if (attributes != NoFile) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) ThrowErrno("Could not create the folder", folder, EEXIST);
            break;
        }
        missing.push_back(at);
        const auto separator = at.find_last_of(L'\\');
        // "\\?\C:" or "\\?\UNC\server": no folder to make above.
        if (separator == std::wstring::npos || separator <= 6) break;
        at.resize(separator);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw IoError("Could not create the folder " + Quoted(folder) + ": " + LastErrorText(::GetLastError()),
                          folder);
#else
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw IoError("Could not create the folder " + Quoted(folder) + ": " + error.message(), folder);
#endif
}

// Listing ----------------------------------------------------------------------

namespace {

enum class EntryKind { File, Folder, FolderLink, Other };

// One folder's own entries, in the order the system lists them. Each
// folder below it is listed into a part of its own, which takes its place,
// between the files listed before and after it, when the parts are joined.
struct ListedFolder {
    fs::path path;
    std::string below; // the folder below the listed one: UTF-8, ending in '/' unless empty
    Listing listing;   // this folder's files alone
    struct Below {
        std::size_t filesBefore, leftoversBefore;
        std::unique_ptr<ListedFolder> folder;
    };
    std::vector<Below> folders;
    // What ended this folder's listing, after the entries recorded.
    std::exception_ptr failure;
};

// Folders wait here to be listed, by one thread or several.
class ListingQueue {
public:
    void Add(ListedFolder* folder) {
        {
            const std::lock_guard hold(_mutex);
            _waiting.push_back(folder);
        }
        _changed.notify_one();
    }
    // The next folder to list, or nullptr once every folder is listed.
    ListedFolder* Next(ListedFolder* done) {
        std::unique_lock hold(_mutex);
        if (done && --_busy == 0 && _waiting.empty()) _changed.notify_all();
        _changed.wait(hold, [&] { return !_waiting.empty() || _busy == 0; });
        if (_waiting.empty()) return nullptr;
        ListedFolder* next = _waiting.front();
        _waiting.pop_front();
        ++_busy;
        return next;
    }
    std::size_t Waiting() {
        const std::lock_guard hold(_mutex);
        return _waiting.size();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<ListedFolder*> _waiting;
    std::size_t _busy = 0;
};

struct Lister {
    bool recursive;
    const std::function<bool(std::string_view)>& keep;
    ListingQueue& queue;
    ListedFolder* current = nullptr;

    void List(ListedFolder& folder) {
        current = &folder;
        try {
            Read(folder.path);
        } catch (...) {
            folder.failure = std::current_exception();
        }
    }

    // `name` is the entry's name in UTF-8.
    void Consider(fs::path path, const std::string& name, EntryKind kind, std::uint64_t size = 0) {
        Listing& listing = current->listing;
        switch (kind) {
        case EntryKind::Folder:
            if (recursive) {
                auto below = std::make_unique<ListedFolder>();
                below->path = std::move(path);
                below->below = current->below + name + '/';
                ListedFolder* waiting = below.get();
                current->folders.push_back({listing.files.size(), listing.leftovers.size(), std::move(below)});
                queue.Add(waiting);
            }
            return;
        case EntryKind::FolderLink:
            if (recursive) ++listing.folderLinks;
            return;
        case EntryKind::File:
        case EntryKind::Other: break;
        }
        if (!keep(name)) return;
        if (kind == EntryKind::Other) ++listing.notRegular;
        else if (IsTemporaryName(name)) listing.leftovers.push_back(std::move(path));
        else {
            listing.files.push_back(std::move(path));
            listing.sizes.push_back(size);
            listing.relative.push_back(current->below + name);
        }
    }

#ifdef _WIN32
    void Read(const fs::path& folder) {
        WIN32_FIND_DATAW found{};
        const fs::path native = Native(folder);
        HANDLE search = ::FindFirstFileExW((native.native() + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE)
            throw IoError("Could not list the folder " + Quoted(folder) + ": " + LastErrorText(::GetLastError()),
                          folder);
        struct Close {
            HANDLE handle;
            ~Close() { ::FindClose(handle); }
        } close{search};
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const DWORD attributes = found.dwFileAttributes;
            const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
            const bool link =
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(found.dwReserved0);
            Consider(folder / name, PathToUtf8(fs::path(name)),
                     directory                            ? (link ? EntryKind::FolderLink : EntryKind::Folder)
                     : attributes & FILE_ATTRIBUTE_DEVICE ? EntryKind::Other
                                                          : EntryKind::File,
                     static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
        } while (::FindNextFileW(search, &found));
        if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES)
            throw IoError("Could not list the folder " + Quoted(folder) + ": " + LastErrorText(error), folder);
    }
#else
    // The entry's type comes with its name; only links, names the file
    // system gives no type for, and the files kept are looked at, once each,
    // relative to the open folder.
    void Read(const fs::path& folder) {
        auto failed = [&](int code) {
            throw IoError("Could not list the folder " + Quoted(folder) + ": " + ErrnoText(code), folder);
        };
        DIR* stream = ::opendir(folder.c_str());
        if (!stream) failed(errno);
        struct Close {
            DIR* stream;
            ~Close() { ::closedir(stream); }
        } close{stream};
        const int fd = ::dirfd(stream);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0) failed(errno);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string text(name);
            fs::path path = folder / text;
            const unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                Consider(std::move(path), text, EntryKind::Folder);
                continue;
            }
            const bool link = type == DT_LNK;
            // A file left out by name needs no look; a link may lead to a folder.
            if (!link && type != DT_UNKNOWN && !keep(name)) continue;
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                throw IoError("Could not read " + Quoted(path) + ": " + ErrnoText(errno), path);
            const bool isLink = S_ISLNK(info.st_mode);
            if (isLink && ::fstatat(fd, entry->d_name, &info, 0) != 0)
                throw IoError("Could not read " + Quoted(path) + ": it is a link to nothing that can be read (" +
                                  ErrnoText(errno) + ")",
                              path);
            Consider(std::move(path), text,
                     S_ISDIR(info.st_mode)   ? (isLink ? EntryKind::FolderLink : EntryKind::Folder)
                     : S_ISREG(info.st_mode) ? EntryKind::File
                                             : EntryKind::Other,
                     S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0);
        }
    }
#endif
};

// Moves [begin, end) of `from` onto the end of `to`.
template <typename Items> void MoveOnto(Items& from, std::size_t begin, std::size_t end, Items& to) {
    to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(begin)),
              std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(end)));
}

// Joins the parts in the order one thread listing folder after folder, each
// where it is found, would give; the first failure in that order is raised.
void Join(ListedFolder& folder, Listing& to) {
    Listing& from = folder.listing;
    std::size_t files = 0, leftovers = 0;
    auto moveUpTo = [&](std::size_t filesEnd, std::size_t leftoversEnd) {
        MoveOnto(from.files, files, filesEnd, to.files);
        MoveOnto(from.sizes, files, filesEnd, to.sizes);
        MoveOnto(from.relative, files, filesEnd, to.relative);
        MoveOnto(from.leftovers, leftovers, leftoversEnd, to.leftovers);
        files = filesEnd;
        leftovers = leftoversEnd;
    };
    for (auto& below : folder.folders) {
        moveUpTo(below.filesBefore, below.leftoversBefore);
        Join(*below.folder, to);
        below.folder.reset();
    }
    moveUpTo(from.files.size(), from.leftovers.size());
    to.notRegular += from.notRegular;
    to.folderLinks += from.folderLinks;
    if (folder.failure) std::rethrow_exception(folder.failure);
}

} // namespace

Listing ListFiles(const fs::path& folder, bool recursive, const std::function<bool(std::string_view fileName)>& keep,
                  std::size_t threads) {
    if (!IsFolder(folder)) ThrowErrno("Could not list the folder", folder, ENOTDIR);
    ListedFolder top;
    top.path = folder;
    ListingQueue queue;
    auto work = [&] {
        Lister lister{recursive, keep, queue};
        for (ListedFolder* next = queue.Next(nullptr); next; next = queue.Next(next)) lister.List(*next);
    };
    {
        // Helpers only once the top folder holds folders to share out: a
        // listing spends most of its time asking for each file's size,
        // which folders listed side by side ask for at once.
        Lister{recursive, keep, queue}.List(top);
        std::vector<std::jthread> helpers;
        const std::size_t wanted = std::min(threads, std::size_t{16});
        for (std::size_t helper = 1; helper < wanted && queue.Waiting() > 0; ++helper) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // the threads there are list the rest
            }
        }
        work();
    }
    Listing listing;
    Join(top, listing);
    return listing;
}

} // namespace Nirk::ZStdTool::FileSystem
