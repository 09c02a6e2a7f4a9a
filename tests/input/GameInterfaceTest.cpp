// The game's view of the library: every function that Quenra.h declares for start-up, the window,
// the message pump, message boxes, asynchronous loading and input resolves to the library's own
// definition (a declaration that drifted apart from its definition fails to link).

#include <gtest/gtest.h>

#include "Quenra.h"

namespace {

TEST(GameInterface, DeclarationsMatchTheLibrary) {
  const void *functions[] = {
      reinterpret_cast<const void *>(&Quenra_Initialize),      reinterpret_cast<const void *>(&Quenra_PumpMessages),
      reinterpret_cast<const void *>(&Quenra_Terminate),       reinterpret_cast<const void *>(&IsEndRequested),
      reinterpret_cast<const void *>(&ChangeWindowMode),       reinterpret_cast<const void *>(&SetMainWindowTitle),
      reinterpret_cast<const void *>(&SetMainWindowTitleWide), reinterpret_cast<const void *>(&SetWindowIconResource),
      reinterpret_cast<const void *>(&SetRunInBackground),     reinterpret_cast<const void *>(&GetRunInBackground),
      reinterpret_cast<const void *>(&SetWindowScaleFactor),   reinterpret_cast<const void *>(&GetWindowScaleFactor),
      reinterpret_cast<const void *>(&SetMainWindowPos),       reinterpret_cast<const void *>(&SetWindowMessageHook),
      reinterpret_cast<const void *>(&SetHookMessageHandled),  reinterpret_cast<const void *>(&GetMainWindowHwnd),
      reinterpret_cast<const void *>(&GetOutputWindowHwnd),    reinterpret_cast<const void *>(&IsWindowActive),
      reinterpret_cast<const void *>(&IsWindowClosing),        reinterpret_cast<const void *>(&IsWindowedMode),
      reinterpret_cast<const void *>(&GetMainWindowPos),       reinterpret_cast<const void *>(&GetWindowToolbarHeight),
      reinterpret_cast<const void *>(&ShowMessageBox),         reinterpret_cast<const void *>(&ShowMessageBoxSjis),
      reinterpret_cast<const void *>(&GetASyncLoadJobCount),   reinterpret_cast<const void *>(&SetASyncLoadThreadLimit),
      reinterpret_cast<const void *>(&IsKeyDown),              reinterpret_cast<const void *>(&GetMouseButtons),
      reinterpret_cast<const void *>(&GetMousePosition),       reinterpret_cast<const void *>(&SetMousePosition),
      reinterpret_cast<const void *>(&GetMouseWheelNotches),
  };
  for (const void *function : functions) EXPECT_NE(nullptr, function);
  EXPECT_EQ(0, GetWindowToolbarHeight());
}

}  // namespace
