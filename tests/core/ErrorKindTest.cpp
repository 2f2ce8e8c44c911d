// How the error dialog names an error's kind: our own by their short names,
// the libraries' by a plain kind instead of their type names.
#include "Helpers/Error/Error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <new>

namespace Nirk::ZStdTool::Testing {
namespace {

// One row of the table. name becomes part of the test's name, so it has to be unique and made of
// letters and digits.
struct KindCase {
    const char* name;
    std::function<void()> raise;
    const char* kind;
};

class ErrorKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ErrorKinds, ArePlain) {
    // Every raise in the table throws; one that returned would leave this null.
    std::exception_ptr error;
    try {
        GetParam().raise();
    } catch (...) {
        // Keeps the exception alive beyond the handler with its full type, which catching a base
        // class by value would lose.
        error = std::current_exception();
    }
    const auto chain = DescribeError(error);
    // Stops the test here, since front() on an empty chain is undefined.
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front().Kind, GetParam().kind);
}

// The library rows provoke real failures: a document cut off after the colon, a string asked of a
// number, the size of a missing file.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorKinds,
    testing::Values(KindCase{"Ours", [] { throw ZStdError("x"); }, "ZStdError"},
                    KindCase{"OursBase", [] { throw Error("x"); }, "Error"},
                    KindCase{"JsonParse", [] { const auto parsed = nlohmann::json::parse("{\"GamePath\":"); }, "JSON parse error"},
                    KindCase{"JsonType", [] { (void)nlohmann::json(12).get<std::string>(); }, "JSON type error"},
                    KindCase{"FileSystem",
                             [] { (void)std::filesystem::file_size("/nonexistent/of/any/kind"); },
                             "File system error"},
                    KindCase{"Memory", [] { throw std::bad_alloc(); }, "Out of memory"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace Nirk::ZStdTool::Testing
