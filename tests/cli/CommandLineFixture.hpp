#pragma once

#include "ChildProcess.hpp"
#include "Fixture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Nirk::ZStdTool::Testing {

// Each test runs the built program in a fresh home and working folder.
class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(_home);
        std::filesystem::create_directories(_work);
        _game = MakeGameFolder(_temp / "game");
        _input = SampleData(1, 40000);
        WriteFile(_work / "in.bin", _input);
    }

    std::filesystem::path SettingsFile() const { return _home / ".local" / "share" / "Nirk" / "config.json"; }
    void UseGame(const std::filesystem::path& game) {
        WriteFile(SettingsFile(), "{\"GamePath\":\"" + game.string() + "\"}");
    }
    void UseGame() { UseGame(_game); }

    ChildResult Run(const std::vector<std::string>& args, std::function<void()> beforeExec = {}) const {
        return RunChild(NIRK_PROGRAM, args,
                        {_work, {{"HOME", _home.string()}, {"PATH", "/usr/bin:/bin"}}, std::move(beforeExec)});
    }

    // Every file and folder below the working folder, hidden ones included.
    std::set<std::string> WorkFiles() const {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(_work))
            files.insert(entry.path().lexically_relative(_work).generic_string());
        return files;
    }

    Bytes Compressed(const Bytes& data, const char* dictionary = "zs.zsdic") const {
        return CompressWithDictionary(data, FixtureDictionary(dictionary));
    }

    TempFolder _temp;
    std::filesystem::path _home = _temp / "home", _work = _temp / "work", _game;
    Bytes _input;
};

#define EXPECT_SUCCESS(result)                                                                                         \
    do {                                                                                                               \
        const auto& r_ = (result);                                                                                     \
        EXPECT_EQ(r_.exitCode, 0) << r_.err;                                                                           \
        EXPECT_EQ(r_.out, "");                                                                                         \
        EXPECT_EQ(r_.err, "");                                                                                         \
    } while (0)

} // namespace Nirk::ZStdTool::Testing
