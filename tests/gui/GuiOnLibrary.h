// The GUI suite's fixture: the library running on a 640x480 Direct3D 11 window with the game's GUI
// started on it as the game does (its hook on the window's messages, the editor font from the
// checkout's data folder, no settings file). One suite for
// every test of the directory, so the library starts once.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "GuiBackend.h"
#include "Quenra.h"
#include "imgui.h"

inline constexpr int GUI_TEST_WIDTH = 640, GUI_TEST_HEIGHT = 480;

class GuiOnLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source == nullptr) return;
    runDir_ = std::filesystem::current_path();
    SetLogOutputEnabled(0);
    SetMainWindowTitle("UqGuiOnLibrary");
    ChangeWindowMode(1);
    SetMainScreenMode(GUI_TEST_WIDTH, GUI_TEST_HEIGHT, 32, 60);
    SelectDirect3DVersion(3);
    SetRunInBackground(1);
    if (Quenra_Initialize() != 0) return;
    started_ = true;
    SetDrawTargetGraph(-2);
    SetWindowMessageHook(GuiWndProcHook);
    std::filesystem::current_path(source);
    guiStarted_ = Gui_Start() == 0;
    if (guiStarted_) ImGui::GetIO().IniFilename = nullptr;
  }
  static void TearDownTestSuite() {
    if (!started_) return;
    if (guiStarted_) Gui_End();
    SetWindowMessageHook(nullptr);
    std::filesystem::current_path(runDir_);
    Quenra_Terminate();
    started_ = guiStarted_ = false;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("UQ_SOURCE_DIR"), nullptr);
    ASSERT_TRUE(started_);
    ASSERT_TRUE(guiStarted_) << "the GUI did not start (data/meiryo.ttc)";
  }
  static inline std::filesystem::path runDir_;
  static inline bool started_ = false, guiStarted_ = false;
};
