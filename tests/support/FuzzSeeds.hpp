#pragma once

#include "Fixture.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Input formats of the fuzz targets that need one, and their seed inputs,
// made from the same fixtures as the tests.
namespace Nirk::ZStdTool::Testing::Fuzz {

// Decompression input: one control byte, then the data. Bits 0-1 of the
// control byte pick the context (the three dictionaries in the archive's
// order, or 3 for none), bits 2-4 the output bound.
inline constexpr std::array<std::size_t, 8> DecompressBounds = {1u << 18, 1u << 17, 1u << 16, 4096, 1000, 100, 1, 0};
Bytes DecompressInput(int context, int bound, std::span<const std::uint8_t> data);

// Command-line input: the arguments, each ended by a NUL byte (the last may
// lack it).
Bytes JoinArguments(const std::vector<std::string>& args);
std::vector<std::string> SplitArguments(std::span<const std::uint8_t> input);

// The files the command-line target finds in its working folder before each
// input, by relative path.
const std::vector<std::pair<std::string, Bytes>>& CommandLineWorkFiles();

// Writes <folder>/<target>/<seed> for the targets sarc, settings,
// decompress and command_line.
void WriteSeeds(const std::filesystem::path& folder);

} // namespace Nirk::ZStdTool::Testing::Fuzz
