// The GUI suite's fixture: the library running on a 640x480 Direct3D 11 window with the game's GUI
// started on it as the game does (its hook on the window's messages, the editor font from the
// checkout's data folder, no settings file). One suite for
// every test of the directory, so the library starts once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "GuiBackend.h"
#include "QnGraphicsFlip.h"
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

// ---- Reading the draw screen ---------------------------------------------------------------------

inline int GuiChannel(uint32_t raw, uint32_t mask, int shift, int width) {
  const uint32_t v = (raw & mask) >> shift;
  return width >= 8 ? int(v >> (width - 8)) : int(v * 255 / ((1u << width) - 1));
}

struct Rgb {
  int r, g, b;
};

namespace guitest {
inline constexpr int W = GUI_TEST_WIDTH, H = GUI_TEST_HEIGHT;
// White is the text; the windows' backgrounds are the dark style's, made opaque.
inline bool IsWhite(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }
}  // namespace guitest

// The draw screen as 8-bit RGB, row by row; empty when it cannot be read.
inline std::vector<Rgb> Grab() {
  std::vector<Rgb> px;
  BASEIMAGE image;
  const RECT_I32 rect = {0, 0, GUI_TEST_WIDTH, GUI_TEST_HEIGHT};
  if (Graphics_Screen_LockDrawScreen(&rect, &image, -1, -1, -1, 0, 0) != 0) return px;
  const PIXELFORMAT &f = image.format;
  if (f.bytesPerPixel == 4 && f.channelCount == 0 && image.width == GUI_TEST_WIDTH && image.height == GUI_TEST_HEIGHT) {
    px.resize(size_t(GUI_TEST_WIDTH) * GUI_TEST_HEIGHT);
    for (int y = 0; y < GUI_TEST_HEIGHT; ++y) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.pixels) + size_t(y) * image.pitch);
      for (int x = 0; x < GUI_TEST_WIDTH; ++x) {
        px[size_t(y) * GUI_TEST_WIDTH + x] = {GuiChannel(row[x], f.redMask, f.redShift, f.redWidth),
                                                   GuiChannel(row[x], f.greenMask, f.greenShift, f.greenWidth),
                                                   GuiChannel(row[x], f.blueMask, f.blueShift, f.blueWidth)};
      }
    }
  }
  Graphics_Screen_UnlockDrawScreen();
  return px;
}
