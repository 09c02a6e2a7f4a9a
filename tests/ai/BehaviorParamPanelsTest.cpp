// The status window's parameter panels title each decorator and task with its display name, which the
// game keeps in code page 932 and Dear ImGui takes as UTF-8: each panel's tree node is the item whose
// id Dear ImGui makes from the name's UTF-8 text written here (as the game's sources spell it).

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>

#include "BehaviorDecorators.h"
#include "BehaviorParamPanels.h"
#include "BehaviorTasks.h"

namespace {

struct NamedPanel {
  int type;
  const char *utf8;
};

// The types that have a panel.
const NamedPanel DECORATOR_PANELS[] = {
    {0, "足音判定"}, {1, "発見状態"}, {2, "視野判定"},   {3, "被り"},   {4, "攻撃範囲"},
    {8, "初期位置"}, {9, "ナビ状態"}, {10, "アニメ終了"}, {11, "発見度"},
};
const NamedPanel TASK_PANELS[] = {
    {2, "アイドル回転"}, {4, "巡回"}, {6, "発見状態"}, {7, "発見度増"}, {8, "発見度減"}, {9, "ナビゲーション"},
};

// One Dear ImGui frame in a window, on the built-in font and no settings file.
class PanelFrame {
 public:
  PanelFrame() {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    ImGui::NewFrame();
    ImGui::Begin("panels");
  }
  ~PanelFrame() {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext();
  }
};

// A closed tree node is the panel's last item.
TEST(BehaviorParamPanels, TitlesAreTheNamesInUtf8) {
  PanelFrame frame;
  for (const NamedPanel &panel : DECORATOR_PANELS) {
    std::unique_ptr<DecoratorBase> decorator(CreateDecorator(panel.type));
    ASSERT_NE(decorator, nullptr) << panel.type;
    ShowDecoratorParameters(decorator.get());
    EXPECT_EQ(ImGui::GetItemID(), ImGui::GetID(panel.utf8)) << "decorator " << panel.type;
  }
  for (const NamedPanel &panel : TASK_PANELS) {
    std::unique_ptr<TaskBase> task(CreateTask(panel.type));
    ASSERT_NE(task, nullptr) << panel.type;
    ShowTaskParameters(task.get());
    EXPECT_EQ(ImGui::GetItemID(), ImGui::GetID(panel.utf8)) << "task " << panel.type;
  }
}

}  // namespace
