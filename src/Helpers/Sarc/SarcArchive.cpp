/*
 * Reads a SARC archive in place and hands out views of its members. The constructor walks the
 * header, the SFAT entries and the SFNT name table in file order, and each check makes the reads
 * after it stay in bounds. It leaves behind the name table, the hash multiplier and a list of
 * entries sorted by hash. Member hashes the wanted name with that multiplier, searches the list
 * and settles collisions by comparing names, with no range checks of its own because the
 * constructor has made them.
 */
#include "Helpers/Sarc/SarcArchive.hpp"

#include "Helpers/Error/Error.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

namespace Nirk::ZStdTool::Sarc {

namespace {

constexpr std::size_t HeaderSize = 0x14;
constexpr std::size_t SfatHeaderSize = 0x0C;
constexpr std::size_t SfatEntrySize = 0x10;
constexpr std::size_t SfntHeaderSize = 0x08;
constexpr std::size_t MaxEntries = 0x3FFF;

[[noreturn]] void Fail(const std::string& what) { throw SarcError("Damaged SARC archive: " + what); }

// Digits come out lowest first, so each is put in front: 0x14 gives "4", then "14". The loop runs
// once even for zero, which gives "0x0".
std::string Hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return "0x" + text;
}

// Assembles integers byte by byte, so offsets need no alignment. It checks no bounds: the caller
// must know that all 2 or 4 bytes at the offset exist.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, bool littleEndian) : _bytes(bytes), _little(littleEndian) {}

    std::uint16_t U16(std::size_t at) const {
        const auto* p = _bytes.data() + at;
        return _little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    std::uint32_t U32(std::size_t at) const {
        const auto* p = _bytes.data() + at;
        // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
        // not fit a signed int.
        return _little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                          std::uint32_t{p[3]} << 24)
                       : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                          std::uint32_t{p[3]});
    }

private:
    std::span<const std::uint8_t> _bytes;
    bool _little;
};

bool HasMagic(std::span<const std::uint8_t> bytes, std::size_t at, const char (&magic)[5]) {
    return std::memcmp(bytes.data() + at, magic, 4) == 0;
}

} // namespace

std::uint32_t NameHash(std::string_view name, std::uint32_t multiplier) {
    std::uint32_t hash = 0;
    // Wraps modulo 2^32. With multiplier 101, "ab" gives 97 * 101 + 98 = 9895. The cast through
    // signed char gives the same hash whether or not plain char is signed: byte 0xC3 adds
    // 0xFFFFFFC3.
    for (char c : name)
        hash = hash * multiplier + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

SarcArchive::SarcArchive(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < HeaderSize) Fail("only " + std::to_string(buffer.size()) + " bytes, too short for the header");
    if (!HasMagic(buffer, 0, "SARC")) Fail("no SARC magic at the start");

    // Compared byte by byte, because no multi-byte field can be read until the order is known.
    const bool little = buffer[6] == 0xFF && buffer[7] == 0xFE;
    if (!little && !(buffer[6] == 0xFE && buffer[7] == 0xFF))
        Fail("byte-order mark " + Hex(buffer[6]) + " " + Hex(buffer[7]) + " is neither FF FE nor FE FF");
    const Reader read(buffer, little);

    if (read.U16(4) != HeaderSize) Fail("header size " + Hex(read.U16(4)) + ", expected 0x14");
    const std::uint32_t archiveSize = read.U32(8);
    if (archiveSize > buffer.size())
        Fail("the header gives " + std::to_string(archiveSize) + " bytes, but only " + std::to_string(buffer.size()) +
             " are there");
    if (archiveSize < HeaderSize) Fail("the header gives an archive size of " + std::to_string(archiveSize));
    // Bytes after the stated size are tolerated but cut off, so later ranges are checked against
    // the archive's size, not the buffer's.
    _buffer = buffer.first(archiveSize);
    const std::uint32_t dataOffset = read.U32(0x0C);
    if (dataOffset > archiveSize) Fail("data section offset " + Hex(dataOffset) + " lies past the end");

    const std::size_t sfat = HeaderSize;
    if (sfat + SfatHeaderSize > archiveSize) Fail("truncated before the SFAT section");
    if (!HasMagic(_buffer, sfat, "SFAT")) Fail("no SFAT magic at " + Hex(sfat));
    if (read.U16(sfat + 4) != SfatHeaderSize) Fail("SFAT header size " + Hex(read.U16(sfat + 4)) + ", expected 0xC");
    const std::size_t count = read.U16(sfat + 6);
    if (count > MaxEntries) Fail(std::to_string(count) + " entries, more than the format allows");
    _multiplier = read.U32(sfat + 8);

    const std::size_t entries = sfat + SfatHeaderSize;
    // Three entries put SFNT at 0x20 + 3 * 0x10 = 0x50 and the names at 0x58. The limit on the
    // count keeps this product small.
    const std::size_t sfnt = entries + count * SfatEntrySize;
    if (sfnt + SfntHeaderSize > archiveSize) Fail("truncated inside the SFAT entries or the SFNT header");
    if (!HasMagic(_buffer, sfnt, "SFNT")) Fail("no SFNT magic at " + Hex(sfnt));
    if (read.U16(sfnt + 4) != SfntHeaderSize) Fail("SFNT header size " + Hex(read.U16(sfnt + 4)) + ", expected 0x8");
    const std::size_t names = sfnt + SfntHeaderSize;
    if (dataOffset < names) Fail("the data section at " + Hex(dataOffset) + " overlaps the name table");
    _names = _buffer.subspan(names, dataOffset - names);

    _entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = entries + i * SfatEntrySize;
        const std::string which = "entry " + std::to_string(i);
        Entry entry{read.U32(at), NoName, read.U32(at + 8), read.U32(at + 12)};
        if (const std::uint32_t attributes = read.U32(at + 4); attributes != 0) {
            // The low 24 bits count 4-byte units, so 0x01000002 means offset 8. The largest
            // result, 0x3FFFFFC, can't collide with NoName.
            const std::size_t offset = std::size_t{attributes & 0x00FFFFFF} * 4;
            if (offset >= _names.size()) Fail(which + " has its name outside the name table");
            if (std::memchr(_names.data() + offset, 0, _names.size() - offset) == nullptr)
                Fail(which + " has a name that is not terminated inside the name table");
            entry.nameOffset = static_cast<std::uint32_t>(offset);
        }
        if (entry.begin > entry.end) Fail(which + " ends before it starts");
        // Summed in 64 bits: offset 0x100 plus end 0xFFFFFF80 would wrap to 0x80 in 32 and pass.
        // As begin is at most end, this also covers begin and both additions below.
        if (std::uint64_t{dataOffset} + entry.end > archiveSize) Fail(which + " reaches past the end of the archive");
        entry.begin += dataOffset;
        entry.end += dataOffset;
        // Equal hashes may follow each other, but a falling one would break the binary search in
        // Member.
        if (!_entries.empty() && entry.hash < _entries.back().hash) Fail(which + " is out of hash order");
        _entries.push_back(entry);
    }
}

std::string_view SarcArchive::NameAt(std::uint32_t offset) const noexcept {
    // The length is found by scanning for the terminator, which the constructor has made sure lies
    // inside the table. The offset must not be NoName.
    return {reinterpret_cast<const char*>(_names.data() + offset)};
}

std::span<const std::uint8_t> SarcArchive::Member(std::string_view name) const {
    const std::uint32_t hash = NameHash(name, _multiplier);
    // equal_range calls the comparison with the entry on either side, so the type of the first
    // argument decides which one holds the hash.
    auto [first, last] = std::equal_range(_entries.begin(), _entries.end(), hash, [](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Entry>) return a.hash < b;
        else return a < b.hash;
    });
    for (auto it = first; it != last; ++it) {
        // An entry without a stored name matches on its hash alone. The first match wins, and an
        // empty member gives an empty span, not an error.
        if (it->nameOffset == NoName || NameAt(it->nameOffset) == name)
            return _buffer.subspan(it->begin, it->end - it->begin);
    }
    throw SarcError("The SARC archive has no member '" + std::string(name) + "'");
}

} // namespace Nirk::ZStdTool::Sarc
