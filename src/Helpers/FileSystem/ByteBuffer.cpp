/*
 * Holds bytes either in a heap block or, on Linux from 2 MiB up, in pages mapped directly, with
 * _mapped telling which. Grow picks the form and moves the contents over when a heap buffer
 * becomes large; Release gives the memory back in the matching way. The length of a mapping is not
 * stored but worked out again from _size, so _size must not change before the old pages are
 * released or remapped. A resize may move the data and leave earlier pointers dangling.
 */
#include "Helpers/FileSystem/ByteBuffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace Nirk::ZStdTool {

namespace {

#ifdef __linux__
// Large buffers are mapped directly and backed by huge pages where the
// kernel allows it: a 16 MiB result then costs a handful of page faults
// instead of thousands, which dominates the time of a whole-file conversion.
constexpr std::size_t LargeSize = std::size_t{2} << 20;
constexpr std::size_t HugePage = std::size_t{2} << 20;

// Rounds up to whole huge pages: 2 MiB stays 2 MiB, and one byte more gives 4 MiB.
std::size_t MappedSize(std::size_t size) { return (size + HugePage - 1) / HugePage * HugePage; }

void* MapLarge(std::size_t size) {
    const std::size_t length = MappedSize(size);
    // Over-map by one huge page so that the buffer can start on a boundary.
    void* raw = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::uint8_t*>(raw);
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + HugePage - 1) &
                                                    ~(std::uintptr_t{HugePage} - 1));
    // The unused ends go back to the system. If the mapping starts 1 MiB past a boundary, 1 MiB is
    // cut in front and the remaining 1 MiB of the extra page behind.
    if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t tail = static_cast<std::size_t>(start + length + HugePage - (aligned + length));
    if (tail) ::munmap(aligned + length, tail);
    ::madvise(aligned, length, MADV_HUGEPAGE);
    return aligned;
}

// Makes the pages of [begin, begin + length) now. Small ranges are left to
// the faults; a kernel without the call (before 5.14) leaves all of them.
void Prefault(std::uint8_t* begin, std::size_t length) {
    constexpr std::size_t Page = 4096;
    if (length < (std::size_t{256} << 10)) return;
    // The start is rounded up and the end down, so only whole pages are made: 256 KiB from 0x1100
    // covers 0x2000 to 0x41000.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + Page - 1) & ~(std::uintptr_t{Page} - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(std::uintptr_t{Page} - 1);
#ifdef MADV_POPULATE_WRITE
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)first, (void)last;
#endif
}
#endif

} // namespace

ByteBuffer::ByteBuffer(std::size_t size) { resize(size); }

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) {
    resize(bytes.size());
    // An empty span leaves _data null, which must not be passed to memcpy.
    if (!bytes.empty()) std::memcpy(_data, bytes.data(), bytes.size());
}

ByteBuffer::~ByteBuffer() { Release(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)),
      _mapped(std::exchange(other._mapped, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    // Without this test a self-move would free the buffer's own bytes.
    if (this != &other) {
        Release();
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        _mapped = std::exchange(other._mapped, false);
    }
    return *this;
}

// Leaves _size and _mapped untouched; callers that go on using the buffer must set them
// afterwards.
void ByteBuffer::Release() noexcept {
#ifdef __linux__
    if (_mapped) {
        ::munmap(_data, MappedSize(_size));
        _data = nullptr;
        return;
    }
#endif
    std::free(_data);
    _data = nullptr;
}

void ByteBuffer::resize(std::size_t size, bool filling) {
    // Read before Grow changes _size, to know where the new bytes begin.
    const std::size_t before = _size;
    Grow(size);
#ifdef __linux__
    if (filling && size > before) Prefault(_data + before, size - before);
#else
    (void)filling, (void)before;
#endif
}

void ByteBuffer::Grow(std::size_t size) {
    if (size == _size) return;
    // Zero is handled apart, since realloc to zero may return null and look like a failure. It
    // also lets a mapped buffer return to the heap.
    if (size == 0) {
        Release();
        _size = 0;
        _mapped = false;
        return;
    }
#ifdef __linux__
    // A mapped buffer stays mapped even when it shrinks below the limit, because realloc cannot
    // take mapped pages.
    if (_mapped || size >= LargeSize) {
        // Growing from 3 to 4 MiB stays within the same 4 MiB mapping, so only the size changes.
        if (_mapped && MappedSize(size) == MappedSize(_size)) {
            _size = size;
            return;
        }
        void* grown = _mapped ? ::mremap(_data, MappedSize(_size), MappedSize(size), MREMAP_MAYMOVE) : MapLarge(size);
        // mremap reports failure as MAP_FAILED and MapLarge as null. The members are still
        // unchanged, so the old contents survive the exception.
        if (grown == MAP_FAILED || grown == nullptr) throw std::bad_alloc();
        if (!_mapped && _data) {
            std::memcpy(grown, _data, std::min(_size, size));
            std::free(_data);
        }
        _data = static_cast<std::uint8_t*>(grown);
        _size = size;
        _mapped = true;
        return;
    }
#endif
    auto* grown = static_cast<std::uint8_t*>(std::realloc(_data, size));
    // A failed realloc leaves the old block valid, and _data still owns it.
    if (!grown) throw std::bad_alloc();
    _data = grown;
    _size = size;
}

} // namespace Nirk::ZStdTool
