// The persistent scene's menu over the editors' Dear ImGui windows, on the running library's window
// and device: the frame draws it after the GUI (what lies below its draw priority stays under the
// GUI), and while it is open the GUI is given no pointer, buttons, keys or typed characters, so the
// click that chooses a scene or closes the menu never reaches a window under it.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "BootScene.h"
#include "ChangeScene.h"
#include "FrameLoop.h"
#include "GuiBackend.h"
#include "GuiOnLibrary.h"
#include "QnGraphicsFlip.h"
#include "Quenra.h"
#include "SceneBase.h"
#include "imgui.h"

namespace {

using namespace guitest;

// White text at a place, drawn by the object in its scene's draw pass.
class TextMarker : public GameObject {
 public:
  TextMarker(SceneBase *owner, int x, int y) : GameObject(owner), x_(x), y_(y) {}
  void Draw() override { DrawDefaultFontText(x_, y_, "BELOW THE MENU 0123456789", MakeColorCode(255, 255, 255), 0); }

 private:
  int x_, y_;
};

// A persistent scene of its own for one test; the GUI's input is unblocked again at the end.
class SceneMenuOverGui : public GuiOnLibrary {
 protected:
  void SetUp() override {
    GuiOnLibrary::SetUp();
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    menu = new ChangeScene(persistentScene);
    persistentScene->AddObject(menu);
    persistentScene->SetDrawPriority(menu, DRAW_PRIORITY_SCENE_MENU);
  }
  void TearDown() override {
    delete persistentScene;
    persistentScene = nullptr;
    Gui_SetInputBlocked(false);
  }
  ChangeScene *menu = nullptr;
};

TEST_F(SceneMenuOverGui, TheOpenMenuIsDrawnOverTheGuiWindowAndTheDebugScreenUnderIt) {
  TextMarker *below = new TextMarker(persistentScene, 40, 110);
  persistentScene->AddObject(below);
  persistentScene->SetDrawPriority(below, DRAW_PRIORITY_DEBUG_SCREEN);
  // The labels are laid out for the game's 1600-wide screen: moved into the test's.
  for (ChangeSceneItem &item : menu->items) item.x = 40;
  menu->open = true;
  const int coverTop = 60, coverBottom = 440;

  BeginGuiFrame();
  ClearCurrentDrawScreen(nullptr);
  ImGui::SetNextWindowPos(ImVec2(0, float(coverTop)));
  ImGui::SetNextWindowSize(ImVec2(float(W), float(coverBottom - coverTop)));
  ImGui::SetNextWindowBgAlpha(1.0f);
  ImGui::Begin("Cover", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings);
  ImGui::End();
  DrawScenesAndGui();
  FlushPendingDraws();
  const std::vector<Rgb> px = Grab();
  ASSERT_EQ(px.size(), size_t(W) * H) << "the draw screen could not be read";
  FlipScreen();

  // Every label's rows, inside the window, hold white; the text below the menu's priority does not.
  auto whiteIn = [&px](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 3; x < W - 3; ++x) n += IsWhite(px[size_t(y) * W + x]);
    }
    return n;
  };
  for (int i = 0; i < CHANGE_SCENE_ITEM_COUNT; ++i) {
    const ChangeSceneItem &item = menu->items[i];
    ASSERT_LT(item.y + item.height, coverBottom);
    EXPECT_GT(whiteIn(item.y, item.y + item.height), 40) << "label " << i << " is not drawn over the window";
  }
  EXPECT_EQ(whiteIn(coverTop + 3, menu->items[0].y - 2), 0) << "the text below the menu shows through the window";
}

// Presses, a key and its character sent to the window, then a frame begun as the game does.
void SendPresses() {
  const HWND window = static_cast<HWND>(GetMainWindowHwnd());
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 40));
  SendMessageW(window, WM_KEYDOWN, 'A', 1);
  SendMessageW(window, WM_CHAR, 'a', 1);
}
void SendReleases() {
  const HWND window = static_cast<HWND>(GetMainWindowHwnd());
  SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(80, 40));
  SendMessageW(window, WM_KEYUP, 'A', LPARAM(0xC0000001u));
}
struct SeenInput {
  bool button, key, pointer;
  int characters;
};
SeenInput FrameSees() {
  BeginGuiFrame();
  const ImGuiIO &io = ImGui::GetIO();
  const SeenInput seen = {io.MouseDown[0], io.KeysDown['A'], ImGui::IsMousePosValid(), io.InputQueueCharacters.Size};
  ImGui::EndFrame();
  return seen;
}

TEST_F(SceneMenuOverGui, WhileTheMenuIsOpenTheGuiSeesNoPointerButtonsOrKeys) {
  // Closed: the press, the key and its character reach the GUI's frame.
  menu->open = false;
  SendPresses();
  SeenInput seen = FrameSees();
  EXPECT_TRUE(seen.button);
  EXPECT_TRUE(seen.key);
  EXPECT_EQ(seen.characters, 1);
  SendReleases();
  FrameSees();

  // Opened: what came before the frame is not seen, nor is the pointer.
  menu->open = true;
  SendPresses();
  seen = FrameSees();
  EXPECT_FALSE(seen.button);
  EXPECT_FALSE(seen.key);
  EXPECT_FALSE(seen.pointer);
  EXPECT_EQ(seen.characters, 0);
  // The release still reaches the back end, which lets go of the mouse it captured at the press.
  SendReleases();
  EXPECT_NE(GetCapture(), static_cast<HWND>(GetMainWindowHwnd()));

  // The click that closes the menu: sent while it is open, not held for the frames after it.
  SendPresses();
  menu->open = false;
  seen = FrameSees();
  EXPECT_FALSE(seen.button);
  EXPECT_FALSE(seen.key);
  EXPECT_EQ(seen.characters, 0);
  SendReleases();
  seen = FrameSees();
  EXPECT_FALSE(seen.button);
  EXPECT_EQ(seen.characters, 0);

  // And the next click reaches the GUI again.
  SendPresses();
  seen = FrameSees();
  EXPECT_TRUE(seen.button);
  EXPECT_EQ(seen.characters, 1);
  SendReleases();
  FrameSees();
}

}  // namespace
