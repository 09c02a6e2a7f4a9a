// The whole library starting on its own window: the start-up chooses Direct3D 11 without any host
// record, and a frame cleared to the background colour shows in the library's window. Run in a child
// process, as the library's start-up and shut-down own the process.

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "D3D11TestSupport.h"
#include "QnGraphicsFlip.h"
#include "QnWindow.h"
#include "Quenra.h"

using namespace d3d11test;

namespace {

TEST(LibraryStart, Direct3D11IsChosenAndAFrameShowsInTheLibrarysWindow) {
  EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_LibraryStartChild.*", "library_start")));
}

TEST(DISABLED_LibraryStartChild, ClearFlipAndLook) {
  SetLogOutputEnabled(1);
  SetMainWindowTitle("UqD3D11Start");
  ChangeWindowMode(1);
  SetMainScreenMode(kScreenWidth, kScreenHeight, 32, 60);
  SetRunInBackground(1);
  ASSERT_EQ(Quenra_Initialize(), 0);
  EXPECT_EQ(GetActiveDirect3DVersion(), 3);
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  ASSERT_NE(window, nullptr);
  SetWindowPos(window, HWND_TOPMOST, 560, 420, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  Graphics_SetBackgroundColor(20, 220, 240, 255);
  for (int frame = 0; frame < 3; ++frame) {
    Quenra_PumpMessages();
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(FlipScreen(), 0);
  }
  Quenra_PumpMessages();
  POINT centre = {kScreenWidth / 2, kScreenHeight / 2};
  ClientToScreen(window, &centre);
  Rgba shown{};
  std::string error;
  ASSERT_TRUE(ScreenshotPixel(centre.x, centre.y, &shown, &error)) << error;
  EXPECT_TRUE(Near(shown, Rgba{20, 220, 240, 255}, 2)) << shown.r << "," << shown.g << "," << shown.b;
  EXPECT_EQ(Quenra_Terminate(), 0);
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) EXPECT_EQ(g_DirectXAPI.ObjectCount[kind], 0) << kind;
}

}  // namespace
