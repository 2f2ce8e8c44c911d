#include "Helpers/FileSystem/ByteBuffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Nirk::ZStdTool {

ByteBuffer::ByteBuffer(std::size_t size) { resize(size); }

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) {
    resize(bytes.size());
    if (!bytes.empty()) std::memcpy(_data, bytes.data(), bytes.size());
}

ByteBuffer::~ByteBuffer() { std::free(_data); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(_data);
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void ByteBuffer::resize(std::size_t size) {
    if (size == _size) return;
    if (size == 0) {
        std::free(_data);
        _data = nullptr;
        _size = 0;
        return;
    }
    auto* grown = static_cast<std::uint8_t*>(std::realloc(_data, size));
    if (!grown) throw std::bad_alloc();
    _data = grown;
    _size = size;
}

} // namespace Nirk::ZStdTool
