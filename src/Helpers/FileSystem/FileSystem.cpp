#include "Helpers/FileSystem/FileSystem.hpp"

#include "Helpers/Error/Error.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::FileSystem {

namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

[[noreturn]] void ThrowErrno(const std::string& what, const fs::path& path, int code) {
    throw IoError(what + " " + Quoted(path) + ": " + ErrnoText(code), path);
}

#ifdef _WIN32
int OpenFile(const fs::path& path, int flags, int mode = 0) {
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}
auto ReadSome(int fd, void* buffer, std::size_t size) {
    return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
auto WriteSome(int fd, const void* buffer, std::size_t size) {
    return ::_write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int CloseFile(int fd) { return ::_close(fd); }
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
    // Returns the close's errno, 0 on success.
    int Close() noexcept {
        int result = CloseFile(_fd);
        _fd = -1;
        return result == 0 ? 0 : errno;
    }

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

// The temporary files that exist right now, each in a slot of its own. A
// file is created and entered under the lock, so that AbandonWrites, on a
// thread, sees every one of them; a signal handler that interrupted the only
// thread reads the slots without the lock.
struct PendingWrites {
    using Name = fs::path::value_type*;
    std::mutex mutex;
    bool abandoned = false;
    // Enough for every batch worker and a settings write.
    std::array<std::atomic<Name>, 1024> slots{};
};
static_assert(std::atomic<PendingWrites::Name>::is_always_lock_free);

PendingWrites& Pending() {
    // Never destroyed: a thread may abandon the writes while the process exits.
    static auto* pending = new PendingWrites;
    return *pending;
}

// Creates `temporary` exclusively; its slot goes to `slot`. -1 with errno set on failure.
int CreateTemporary(const fs::path& temporary, std::size_t& slot) {
    const auto& native = temporary.native();
    auto* name = new fs::path::value_type[native.size() + 1];
    std::copy(native.c_str(), native.c_str() + native.size() + 1, name);
    auto& pending = Pending();
    const std::lock_guard hold(pending.mutex);
    int fd = -1, error = ECANCELED;
    for (slot = 0; !pending.abandoned && slot < pending.slots.size(); ++slot) {
        PendingWrites::Name empty = nullptr;
        if (!pending.slots[slot].compare_exchange_strong(empty, name)) continue;
#ifdef _WIN32
        fd = OpenFile(temporary, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
#else
        fd = OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
        error = errno;
        if (fd < 0) pending.slots[slot].store(nullptr);
        break;
    }
    if (fd < 0) {
        delete[] name;
        errno = pending.abandoned || slot < pending.slots.size() ? error : EMFILE;
    }
    return fd;
}

void ForgetTemporary(std::size_t slot) {
    auto& pending = Pending();
    PendingWrites::Name name = nullptr;
    {
        // Not while AbandonWrites reads the name.
        const std::lock_guard hold(pending.mutex);
        name = pending.slots[slot].exchange(nullptr);
    }
    delete[] name;
}

// Writing through a symbolic link keeps the link and replaces its target.
fs::path ResolveDestination(const fs::path& destination) {
    std::error_code error;
    if (fs::is_symlink(destination, error)) {
        auto target = fs::canonical(destination, error);
        if (!error) return target;
    }
    return destination;
}

} // namespace

fs::path PathFromUtf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string PathToUtf8(const fs::path& path) {
    auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string Quoted(const fs::path& path) { return "'" + PathToUtf8(path) + "'"; }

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
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

bool IsFolder(const fs::path& path) noexcept {
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

ByteBuffer ReadWholeFile(const fs::path& path, std::size_t limit) {
    ByteBuffer buffer;
    buffer.resize(ReadWholeFile(path, buffer, limit));
    return buffer;
}

std::size_t ReadWholeFile(const fs::path& path, ByteBuffer& buffer, std::size_t limit) {
#ifdef _WIN32
    FileDescriptor file(OpenFile(path, _O_RDONLY));
#else
    FileDescriptor file(OpenFile(path, O_RDONLY));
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

void ReplaceFile(const fs::path& requested, std::span<const std::uint8_t> bytes) {
    const fs::path destination = ResolveDestination(requested);
    const fs::path folder = destination.parent_path();

    std::error_code statusError;
    const auto status = fs::status(destination, statusError);
    const bool exists = fs::exists(status);
    if (fs::is_directory(status)) ThrowErrno("Could not write", requested, EISDIR);
#ifndef _WIN32
    // Renaming over a read-only file would succeed where writing into it fails.
    if (exists && ::access(destination.c_str(), W_OK) != 0) ThrowErrno("Could not write", requested, errno);
#endif

    fs::path temporary;
    int fd = -1;
    std::size_t slot = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder / PathFromUtf8("." + PathToUtf8(destination.filename()) + "." + RandomSuffix() + ".tmp");
        fd = CreateTemporary(temporary, slot);
        if (fd < 0 && errno != EEXIST) ThrowErrno("Could not create a file in the folder of", requested, errno);
    }
    if (fd < 0) ThrowErrno("Could not create a file in the folder of", requested, EEXIST);

    FileDescriptor file(fd);
    auto remove = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        ForgetTemporary(slot);
    };
    auto fail = [&](int code) {
        if (file.Get() >= 0) file.Close();
        remove();
        ThrowErrno("Could not write", requested, code);
    };

    // The replacement keeps the permissions of the file it replaces.
    if (exists) {
        std::error_code error;
        fs::permissions(temporary, status.permissions(), error);
        if (error) fail(error.value());
    }
    // Writes of a megabyte at a time: one huge write() is measurably slower and
    // far less steady here than a series of moderate ones.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto count = WriteSome(file.Get(), bytes.data() + done, std::min(chunk, bytes.size() - done));
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (count == 0) fail(EIO);
        done += static_cast<std::size_t>(count);
    }
    if (int code = file.Close(); code != 0) fail(code);

    std::error_code error;
    fs::rename(temporary, destination, error);
    if (error) {
        remove();
        throw IoError("Could not write " + Quoted(requested) + ": " + error.message(), requested);
    }
    ForgetTemporary(slot);
}

void AbandonWrites() noexcept {
    auto& pending = Pending();
    const std::lock_guard hold(pending.mutex);
    pending.abandoned = true;
    for (auto& slot : pending.slots) {
        if (auto* name = slot.load()) {
            std::error_code ignored;
            fs::remove(fs::path(name), ignored);
        }
    }
}

#ifndef _WIN32
void AbandonWritesInSignalHandler() noexcept {
    for (auto& slot : Pending().slots)
        if (auto* name = slot.load()) ::unlink(name);
}
#endif

void CreateFolders(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw IoError("Could not create the folder " + Quoted(folder) + ": " + error.message(), folder);
}

std::vector<fs::path> ListFiles(const fs::path& folder, bool recursive,
                                const std::function<bool(std::string_view fileName)>& keep) {
    std::vector<fs::path> files;
    auto consider = [&](const fs::directory_entry& entry) {
        std::error_code error;
        if (!entry.is_regular_file(error)) return;
        if (keep(PathToUtf8(entry.path().filename()))) files.push_back(entry.path());
    };
    try {
        if (!fs::is_directory(folder)) ThrowErrno("Could not list the folder", folder, ENOTDIR);
        if (recursive) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) consider(entry);
        } else {
            for (const auto& entry : fs::directory_iterator(folder)) consider(entry);
        }
    } catch (const fs::filesystem_error& e) {
        auto where = e.path1().empty() ? folder : e.path1();
        throw IoError("Could not list the folder " + Quoted(where) + ": " + e.code().message(), where);
    }
    return files;
}

} // namespace Nirk::ZStdTool::FileSystem
