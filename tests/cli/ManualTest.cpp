#include "CommandProcessor/CommandProcessor.hpp"
#include "Fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace Nirk::ZStdTool::Testing {
namespace {

// The flag letters the parser reads, found by what they do: a letter that
// changes what a command line parses to, or gets it refused, is read.
std::set<char> LettersThatMatter(const fs::path& folder, const fs::path& file) {
    const std::vector<std::vector<std::string>> shapes = {{"compress", folder.string()},
                                                          {"compress", file.string()},
                                                          {"decompress", file.string()},
                                                          {"test", folder.string()},
                                                          {"test", file.string()}};
    std::set<char> letters;
    for (const auto& shape : shapes) {
        const Command plain = CommandProcessor::Parse(shape);
        for (char letter = '0'; letter <= 'z'; ++letter) {
            if (!std::isalnum(static_cast<unsigned char>(letter))) continue;
            auto args = shape;
            args.push_back(std::string("-") + letter);
            args.push_back("2");
            try {
                if (!(CommandProcessor::Parse(args) == plain)) letters.insert(letter);
            } catch (const CommandLineError&) {
                letters.insert(letter);
            }
        }
    }
    return letters;
}

struct Spellings {
    std::set<std::string> flags; // "-o", "--output", ...
};

Spellings FlagsIn(const std::string& text) {
    Spellings found;
    static const std::regex flag(R"((^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator(); ++it)
        found.flags.insert((*it)[2].str());
    return found;
}

// Each letter by its short and a long spelling, and the words that stand
// alone: in the manual page and in the usage text.
TEST(Manual, NamesEveryFlagTheParserReads) {
    TempFolder temp;
    fs::create_directories(temp / "D");
    WriteFile(temp / "F.zs", "frame");
    const std::set<char> letters = LettersThatMatter(temp / "D", temp / "F.zs");
    // The search finds what it must: output, jobs, tables and the round trip.
    for (const char known : {'o', 'j', 't', 'r'}) EXPECT_TRUE(letters.contains(known)) << known;

    const auto manual = ReadFile(NIRK_MANUAL);
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"the manual page", std::string(manual.begin(), manual.end())},
        {"the usage text", CommandProcessor::UsageText()}};
    for (const auto& [name, text] : documents) {
        const Spellings spelt = FlagsIn(text);
        for (const char letter : letters) {
            EXPECT_TRUE(spelt.flags.contains(std::string("-") + letter)) << name << " lacks -" << letter;
            const bool hasLong = std::any_of(spelt.flags.begin(), spelt.flags.end(), [&](const std::string& flag) {
                return flag.starts_with("--") && CommandProcessor::AsFlag(flag) == letter;
            });
            EXPECT_TRUE(hasLong) << name << " lacks a long form of -" << letter;
        }
        for (const std::string word : {"--help", "--version", "--window"}) {
            EXPECT_NO_THROW(CommandProcessor::Parse({word})) << word;
            EXPECT_TRUE(spelt.flags.contains(word)) << name << " lacks " << word;
        }
    }
}

} // namespace
} // namespace Nirk::ZStdTool::Testing
