#pragma once

#include "Fixture.hpp"

#include <optional>
#include <string>

namespace Nirk::ZStdTool::Testing {

// The zstd command that expected bytes come from: the one the build found
// (vcpkg's tools), else "zstd" on the PATH.
const std::string& ZstdProgram();
// Why the command cannot be run, or nothing when it can; asked once.
const std::optional<std::string>& ZstdMissing();
// Runs `zstd -q -c ARGUMENTS` and returns what it wrote.
Bytes RunZstd(const std::string& arguments);

} // namespace Nirk::ZStdTool::Testing

// A test that compares with the zstd command is skipped, with the reason,
// where there is none.
#define NIRK_REQUIRE_ZSTD()                                                                                            \
    do {                                                                                                               \
        if (const auto& missing = ::Nirk::ZStdTool::Testing::ZstdMissing()) GTEST_SKIP() << *missing;                  \
    } while (false)
