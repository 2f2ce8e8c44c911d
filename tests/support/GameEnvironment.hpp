#pragma once

#include "Fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace Nirk::ZStdTool::Testing {

// One game folder and settings file for a whole test process: the settings
// and the codec set are loaded once per run, at their first use. Without an
// archive the game folder is there but holds no Pack/ZsDic.pack.zs.
class GameEnvironment : public testing::Environment {
public:
    explicit GameEnvironment(bool withArchive = true) : _withArchive(withArchive) {}

    void SetUp() override {
        _root = std::make_unique<TempFolder>();
        Root = _root->Path();
        Game = Root / "game";
        if (_withArchive) MakeGameFolder(Game);
        else std::filesystem::create_directories(Game);
        Settings = UseSettingsNaming(Root / "data", Game);
    }
    void TearDown() override { _root.reset(); }

    static inline std::filesystem::path Root, Game, Settings;

private:
    bool _withArchive;
    std::unique_ptr<TempFolder> _root;
};

} // namespace Nirk::ZStdTool::Testing
