/*
 * Runs the built program as a child process inside temporary folders made for each test. SetUp
 * creates a data folder, a working folder holding in.bin, and a sample game folder. A test
 * normally calls UseGame to write settings that point to that game, then Run, and compares what
 * lies in the working folder afterwards; a test that leaves out UseGame starts without a settings
 * file.
 */
#pragma once

#include "ChildProcess.hpp"
#include "Fixture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Nirk::ZStdTool::Testing {

// Each test runs the built program in a fresh settings folder and working folder.
class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(_data);
        std::filesystem::create_directories(_work);
        _game = MakeGameFolder(_temp / "game");
        _input = SampleData(1, 40000);
        WriteFile(_work / "in.bin", _input);
    }

    std::filesystem::path SettingsFile() const { return _data / "Nirk" / "config.json"; }
    void UseGame(const std::filesystem::path& game) { WriteSettings(_data, game); }
    void UseGame() { UseGame(_game); }

    // The program in the working folder, its settings in the fixture's folder.
    ChildOptions Options() const {
        return {.workingFolder = _work, .environment = {{DataHomeVariable, Utf8(_data)}, {"PATH", "/usr/bin:/bin"}}};
    }
    ChildResult Run(const std::vector<std::string>& args) const { return RunChild(NIRK_PROGRAM, args, Options()); }
#ifndef _WIN32
    ChildResult Run(const std::vector<std::string>& args, std::function<void()> beforeExec) const {
        auto options = Options();
        options.beforeExec = std::move(beforeExec);
        return RunChild(NIRK_PROGRAM, args, options);
    }
#endif

    // Every file and folder below the working folder, hidden ones included.
    std::set<std::string> WorkFiles() const {
        // Names are relative and use forward slashes on every platform. Folders count too, so a
        // stray empty one makes a comparison fail.
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(_work))
            files.insert(entry.path().lexically_relative(_work).generic_string());
        return files;
    }

    // The default dictionary is the common one, which names such as in.bin call for.
    Bytes Compressed(const Bytes& data, const char* dictionary = "zs.zsdic") const {
        return CompressWithDictionary(data, FixtureDictionary(dictionary));
    }

    // Must stay above the paths below: members are initialised in the order of declaration, and
    // those paths are built from it.
    TempFolder _temp;
    std::filesystem::path _data = _temp / "data", _work = _temp / "work", _game;
    Bytes _input;
};

// Binding the result to a reference runs the command in the argument once, though the result is
// read several times. Both streams must be empty, since a converted single file prints nothing.
#define EXPECT_SUCCESS(result)                                                                                         \
    do {                                                                                                               \
        const auto& r_ = (result);                                                                                     \
        EXPECT_EQ(r_.exitCode, 0) << r_.err;                                                                           \
        EXPECT_EQ(r_.out, "");                                                                                         \
        EXPECT_EQ(r_.err, "");                                                                                         \
    } while (0)

} // namespace Nirk::ZStdTool::Testing
