#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Nirk::ZStdTool::Sarc {

// Name hash of a SARC member: bytes sign-extended, as current archives do.
std::uint32_t NameHash(std::string_view name, std::uint32_t multiplier);

// A read-only view of a SARC archive in a caller's buffer. Opening checks
// every header, table and range against the buffer, so a damaged archive
// fails with a SarcError here and never reads outside the buffer later.
// The buffer must outlive the archive; releasing is destruction.
class SarcArchive {
public:
    explicit SarcArchive(std::span<const std::uint8_t> buffer);

    // The member's bytes, found by hash and then by exact name.
    // Throws SarcError naming the member when there is none.
    std::span<const std::uint8_t> Member(std::string_view name) const;

    std::size_t MemberCount() const noexcept { return _entries.size(); }

private:
    struct Entry {
        std::uint32_t hash;
        std::uint32_t nameOffset; // into the name table; npos when no name is stored
        std::uint32_t begin;      // absolute, within the buffer
        std::uint32_t end;
    };
    static constexpr std::uint32_t NoName = 0xFFFFFFFF;

    std::string_view NameAt(std::uint32_t offset) const noexcept;

    std::span<const std::uint8_t> _buffer;
    std::span<const std::uint8_t> _names;
    std::uint32_t _multiplier = 0;
    std::vector<Entry> _entries;
};

} // namespace Nirk::ZStdTool::Sarc
