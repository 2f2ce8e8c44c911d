#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Nirk::ZStdTool {

// A growable byte buffer. Unlike std::vector it does not zero what it
// allocates, and growing a large buffer remaps its pages instead of copying
// them, which keeps streaming decompression near input + output in memory.
class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    explicit ByteBuffer(std::size_t size);
    ByteBuffer(std::span<const std::uint8_t> bytes);
    ~ByteBuffer();

    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::uint8_t* data() noexcept { return _data; }
    const std::uint8_t* data() const noexcept { return _data; }
    std::size_t size() const noexcept { return _size; }
    bool empty() const noexcept { return _size == 0; }

    // New bytes are left uninitialised. Throws std::bad_alloc. With
    // `filling`, the caller is about to write every new byte: their pages
    // are made in one go, which is much cheaper than a fault per page.
    void resize(std::size_t size, bool filling = false);

    operator std::span<const std::uint8_t>() const noexcept { return {_data, _size}; }
    std::span<const std::uint8_t> span() const noexcept { return {_data, _size}; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(_data), _size}; }

private:
    void Grow(std::size_t size);
    void Release() noexcept;

    std::uint8_t* _data = nullptr;
    std::size_t _size = 0;
    bool _mapped = false; // large buffers are mapped pages, not heap blocks
};

} // namespace Nirk::ZStdTool
