// The editors' Dear ImGui windows over the library's own 2D drawing, on the running library's
// Direct3D 11 device: what a scene draws before the GUI is rendered lies under the GUI's windows, even
// though the library keeps such draws batched until a later flush. Read back from the draw screen.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "GuiBackend.h"
#include "GuiOnLibrary.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"
#include "imgui.h"

namespace {

using namespace guitest;

TEST_F(GuiOnLibrary, TextDrawnBeforeTheGuiLiesUnderItsWindow) {
  const char *text = "UNDER THE WINDOW 0123456789";
  const int coverTop = 60, coverBottom = 200;  // the window's rows
  const int textX = 40, hiddenY = 110, shownY = 300;
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const Rgb bgRgb = {int(bg.x * 255 + 0.5f), int(bg.y * 255 + 0.5f), int(bg.z * 255 + 0.5f)};
  ASSERT_FALSE(IsWhite(bgRgb));

  // One frame in the game's order: scenes draw, then the GUI renders, then the library's state is
  // restored and whatever is still batched goes out (as the flip does).
  Gui_NewFrame();
  ClearCurrentDrawScreen(nullptr);
  const uint32_t white = MakeColorCode(255, 255, 255);
  ASSERT_EQ(DrawDefaultFontText(textX, hiddenY, text, white, 0), 0);
  ASSERT_EQ(DrawDefaultFontText(textX, shownY, text, white, 0), 0);
  ImGui::SetNextWindowPos(ImVec2(0, float(coverTop)));
  ImGui::SetNextWindowSize(ImVec2(float(W), float(coverBottom - coverTop)));
  ImGui::SetNextWindowBgAlpha(1.0f);
  ImGui::Begin("Cover", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings);
  ImGui::End();
  Gui_RenderFrame();
  Graphics_Hardware_RefreshDeviceState();
  FlushPendingDraws();
  const std::vector<Rgb> px = Grab();
  ASSERT_EQ(px.size(), size_t(W) * H) << "the draw screen could not be read";
  FlipScreen();

  // The same text in the open is drawn (so it was not simply lost), and under the window no pixel of
  // it shows: inside the window's border every pixel is its background.
  int shown = 0, hidden = 0, offBackground = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const Rgb c = px[size_t(y) * W + x];
      if (y >= shownY - 4 && y < shownY + 40) shown += IsWhite(c);
      if (y > coverTop + 2 && y < coverBottom - 3 && x > 2 && x < W - 3) {
        hidden += IsWhite(c);
        offBackground += std::abs(c.r - bgRgb.r) > 6 || std::abs(c.g - bgRgb.g) > 6 || std::abs(c.b - bgRgb.b) > 6;
      }
    }
  }
  EXPECT_GT(shown, 40) << "the text in the open was not drawn";
  EXPECT_EQ(hidden, 0) << "the text shows through the window";
  EXPECT_EQ(offBackground, 0) << "the window's inside is not its background colour";
}

// A frame that shows no window draws nothing and says so (the frame loop then has no device state to
// restore); one that shows a window renders it and says so.
TEST_F(GuiOnLibrary, OnlyAFrameShowingAWindowIsRendered) {
  const uint32_t white = MakeColorCode(255, 255, 255);
  Gui_NewFrame();
  ClearCurrentDrawScreen(nullptr);
  ASSERT_EQ(DrawDefaultFontText(40, 100, "NO WINDOW 0123456789", white, 0), 0);
  EXPECT_FALSE(Gui_RenderFrame());
  FlushPendingDraws();
  const std::vector<Rgb> before = Grab();
  ASSERT_EQ(before.size(), size_t(W) * H) << "the draw screen could not be read";
  int text = 0;
  for (const Rgb &c : before) text += IsWhite(c);
  EXPECT_GT(text, 40) << "the scene's text was not drawn";
  FlipScreen();

  Gui_NewFrame();
  ClearCurrentDrawScreen(nullptr);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(200, 100));
  ImGui::SetNextWindowBgAlpha(1.0f);
  ImGui::Begin("Shown", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings);
  ImGui::End();
  EXPECT_TRUE(Gui_RenderFrame());
  Graphics_Hardware_RefreshDeviceState();
  FlushPendingDraws();
  const std::vector<Rgb> after = Grab();
  ASSERT_EQ(after.size(), size_t(W) * H);
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const Rgb inside = after[size_t(50) * W + 100];
  EXPECT_NEAR(inside.r, int(bg.x * 255 + 0.5f), 6);
  EXPECT_NEAR(inside.g, int(bg.y * 255 + 0.5f), 6);
  EXPECT_NEAR(inside.b, int(bg.z * 255 + 0.5f), 6);
  FlipScreen();
}

}  // namespace
