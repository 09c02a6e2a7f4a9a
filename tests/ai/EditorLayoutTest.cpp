// The editors' Dear ImGui windows as they open in the 1600 x 900 game window, with Dear ImGui run for
// real (the editor font of the data folder, no settings file) and the scenes on the game-play fakes:
// in every mode of the placement editor and in the enemy tool, the windows that show overlap neither
// each other nor the texts and menus the scenes draw at the top left; the object tree is tall enough
// for its list; and no window cuts its fields or labels off on the right, with wide numbers in the
// fields and every tree node open.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "ChangeScene.h"
#include "EditorWindows.h"
#include "EnemyStage.h"
#include "EnemyToolScene.h"
#include "ObjectSetManager.h"
#include "ObjectToolScene.h"
#include "StageSelector.h"

namespace {

using namespace enemystage;

constexpr float SCREEN_W = 1600.0f, SCREEN_H = 900.0f;
// The library's default font size, in which the scenes draw their texts and menus.
constexpr float LIBRARY_FONT = 16.0f;

struct Box {
  std::string name;
  float x0, y0, x1, y1;
};

bool Overlap(const Box &a, const Box &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Characters of a UTF-8 text; the library draws each at most one font size wide.
float TextBound(const char *utf8) {
  int n = 0;
  for (const char *p = utf8; *p != '\0'; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return float(n) * LIBRARY_FONT;
}

// What the object tool draws itself: three hint lines at (10, 40), (10, 70) and (10, 100).
std::vector<Box> ObjectToolTexts() {
  const char *lines[] = {"[Ctrl]+[R]\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7" "CSV\xE6\x83\x85\xE5\xA0\xB1\xE3\x82\x92\xE6\x9B\xB4\xE6\x96\xB0",
                         "\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBE\xE3\x82\x8C\xE3\x82\x8B" "CSV:ObjectStage0.csv",
                         "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x81\xAB\xE5\x8F\x8D\xE6\x98\xA0\xE3\x81\x99\xE3\x82\x8B\xE5\xA0\xB4"
                         "\xE5\x90\x88\xE3\x81\xAF\xE4\xB8\x8A\xE8\xA8\x98\xE3\x81\xAE" "CSV\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"
                         "\xE3\x81\xAB\xE4\xBF\x9D\xE5\xAD\x98\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82"};
  std::vector<Box> boxes;
  for (int i = 0; i < 3; ++i) {
    const float y = 40.0f + 30.0f * float(i);
    boxes.push_back({"hint line", 10.0f, y, 10.0f + TextBound(lines[i]), y + 2.0f * LIBRARY_FONT});
  }
  return boxes;
}

// What the enemy tool draws itself at 1.5 times the font size s: the pick box (10, 40)-(190, s + 45),
// the editor menu's three buttons, the route editor's seven buttons and the tree editor's four items.
std::vector<Box> EnemyToolMenus() {
  const float s = LIBRARY_FONT * 1.5f;
  return {{"pick box", 10, 40, 190, s + 45},
          {"tool menu", 10, 40, 150, 40 + 3 * (s + 5)},
          {"route buttons", 10, 40, 120, 40 + 7 * (s + 5)},
          {"tree menu", 10, 40, 170, 40 + 4 * (s + 5)}};
}

// Dear ImGui without a renderer: the game's font at its size, the game's screen, no settings file.
class HeadlessGui {
 public:
  HeadlessGui() {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(SCREEN_W, SCREEN_H);
    io.DeltaTime = 1.0f / 60.0f;
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source != nullptr) {
      font_ = filebytes::ReadBytes(std::filesystem::path(source) / "data" / "meiryo.ttc");
    }
    if (!font_.empty()) {
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;
      io.Fonts->AddFontFromMemoryTTF(font_.data(), int(font_.size()), 18.0f, &config, io.Fonts->GetGlyphRangesJapanese());
    }
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  ~HeadlessGui() { ImGui::DestroyContext(); }
  bool HasFont() const { return !font_.empty(); }
  template <class F>
  void Frame(F body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }
  // The top-level windows shown in the last frame.
  static std::vector<Box> Windows() {
    std::vector<Box> boxes;
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
      if (!w->WasActive || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
      if (std::string(w->Name).rfind("Debug##", 0) == 0) continue;
      boxes.push_back({w->Name, w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y});
    }
    return boxes;
  }
  // Opens the tree node path (labels from the window down) in the window's state.
  static void OpenTreeNodes(const char *window, std::initializer_list<const char *> path) {
    ImGuiWindow *w = ImGui::FindWindowByName(window);
    ASSERT_NE(w, nullptr) << window;
    ImGuiID seed = w->ID;
    for (const char *label : path) {
      seed = ImHashStr(label, 0, seed);
      w->StateStorage.SetInt(seed, 1);
    }
  }

 private:
  std::vector<uint8_t> font_;
};

// Every pair of shown windows, and each window against the scene's own texts, apart; every window on
// the screen and nothing cut off on its right.
void ExpectLaidOut(const std::vector<Box> &windows, const std::vector<Box> &texts, const std::string &when) {
  SCOPED_TRACE(when);
  for (size_t i = 0; i < windows.size(); ++i) {
    const Box &a = windows[i];
    EXPECT_GE(a.x0, 0.0f) << a.name;
    EXPECT_GE(a.y0, 0.0f) << a.name;
    EXPECT_LE(a.x1, SCREEN_W) << a.name;
    EXPECT_LE(a.y1, SCREEN_H) << a.name;
    for (size_t j = i + 1; j < windows.size(); ++j) EXPECT_FALSE(Overlap(a, windows[j])) << a.name << " / " << windows[j].name;
    for (const Box &t : texts) EXPECT_FALSE(Overlap(a, t)) << a.name << " over the " << t.name;
    ImGuiWindow *w = ImGui::FindWindowByName(a.name.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->ContentSize.x, w->WorkRect.GetWidth() + 0.5f) << a.name << " cuts its content off";
  }
}

class EditorLayoutTest : public EnemyStageFixture {
 protected:
  void SetUp() override {
    EnemyStageFixture::SetUp();
    ASSERT_TRUE(gui.HasFont()) << "data/meiryo.ttc below UQ_SOURCE_DIR";
  }
  HeadlessGui gui;
};

// Each mode of the placement editor with the tree and the scene's empty window; the create and edit
// windows with every node open, wide numbers in their fields and the box's corner fields shown.
TEST_F(EditorLayoutTest, PlacementEditorWindowsStandApart) {
  std::vector<Row> rows;
  for (int i = 0; i < 25; ++i) rows.push_back(Marker(KIND_WALL, {float(i) * 100.0f, 0, 0}));
  stageplay::WriteStage(rows);
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  control = new ControlManager(persistentScene);
  persistentScene->AddObject(control);
  persistentScene->AddObject(new StageSelector(persistentScene));
  ObjectToolScene *scene = new ObjectToolScene();
  ObjectSetManager *editor = scene->editor;
  ASSERT_EQ(editor->objects.size(), 25u);
  editor->centreOnScreen = false;
  editor->edit.position = {-12345.678f, 999.999f, -54321.5f};
  editor->edit.scale = {-1234.5f, 2.0f, 3.0f};
  editor->edit.collisionKind = 2;
  const char *const modeWindows[] = {"ObjectSetMenu", "CreateMenu", "SearchMenu", "EditMenu"};
  for (int mode : {0, 2, 1, 3}) {
    editor->mode = mode;
    if (mode == 3) editor->selected = 0;
    gui.Frame([&] { scene->Update(); });
    if (mode == 1 || mode == 3) {
      for (const char *node : {"Position", "Scale", "Rotation", "Gravity", "Collision"}) {
        HeadlessGui::OpenTreeNodes(modeWindows[mode], {"ObjectStatus", node});
      }
      HeadlessGui::OpenTreeNodes(modeWindows[mode], {"Model"});
    }
    for (int k = 0; k < 3; ++k) gui.Frame([&] { scene->Update(); });
    editor->mode = mode;
    const std::vector<Box> windows = HeadlessGui::Windows();
    ASSERT_EQ(windows.size(), 3u) << "mode " << mode;
    ExpectLaidOut(windows, ObjectToolTexts(), std::string("mode ") + std::to_string(mode));
  }
  // The tree shows all 25 objects without scrolling.
  ImGuiWindow *tree = ImGui::FindWindowByName(
      "\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88\xE3\x83\x84\xE3\x83\xAA\xE3\x83\xBC");
  ASSERT_NE(tree, nullptr);
  ASSERT_FALSE(tree->DC.ChildWindows.empty());
  const ImGuiWindow *list = tree->DC.ChildWindows[0];
  EXPECT_EQ(list->ScrollMax.y, 0.0f) << "list " << list->ContentSize.y << " in " << list->Size.y;
  EXPECT_GE(list->Size.y, 25.0f * ImGui::GetFrameHeightWithSpacing());
}

// The enemy tool's windows in their column, clear of the menus the tool draws.
TEST_F(EditorLayoutTest, EnemyToolWindowsStandApart) {
  stageplay::WriteStage({Marker(KIND_FOX, {0, 0, 0})});
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  persistentScene->AddObject(new SoundManager(persistentScene));
  control = new ControlManager(persistentScene);
  persistentScene->AddObject(control);
  persistentScene->AddObject(new TimeResult(persistentScene));
  persistentScene->AddObject(new ChangeScene(persistentScene));
  nav = new NavMeshManager();
  persistentScene->AddObject(nav);
  new EnemyToolScene();
  for (int k = 0; k < 3; ++k) gui.Frame([&] { UpdateScenes(); });
  const std::vector<Box> windows = HeadlessGui::Windows();
  ASSERT_EQ(windows.size(), 2u);
  ExpectLaidOut(windows, EnemyToolMenus(), "enemy tool");
}

// The fields of an editor window take three of the widest numbers whole.
TEST_F(EditorLayoutTest, FieldsHoldThreeWideNumbers) {
  gui.Frame([&] {
    BeginEditorWindow("CreateMenu");
    const ImGuiStyle &style = ImGui::GetStyle();
    const float number = ImGui::CalcTextSize("-99999.999").x + 2.0f * style.FramePadding.x;
    EXPECT_GE(ImGui::CalcItemWidth(), 3.0f * number + 2.0f * style.ItemInnerSpacing.x);
    EndEditorWindow();
  });
}

}  // namespace
