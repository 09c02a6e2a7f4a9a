// The editors' window layout: one table of first places and sizes by window title, the fields' width
// and the status window's place. Calls: Dear ImGui. State: none.

#include "EditorWindows.h"

#include <imgui.h>

#include <cstring>

// ---- Records ------------------------------------------------------------------------------------

struct EditorWindowEntry {
  const char *title;
  EditorWindowRect rect;
};

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float EDITOR_SCREEN_WIDTH = 1600.0f, EDITOR_SCREEN_HEIGHT = 900.0f, EDITOR_MARGIN = 10.0f;
// The enemy tool's narrow windows stand in a column at the right edge.
static constexpr float EDITOR_COLUMN_WIDTH = 210.0f;
static constexpr float EDITOR_COLUMN_X = EDITOR_SCREEN_WIDTH - EDITOR_MARGIN - EDITOR_COLUMN_WIDTH;
// The object tool: the object tree along the right edge, the mode windows (one at a time) beside it.
static constexpr float EDITOR_TREE_WIDTH = 340.0f;
static constexpr float EDITOR_TREE_X = EDITOR_SCREEN_WIDTH - EDITOR_MARGIN - EDITOR_TREE_WIDTH;
static constexpr float EDITOR_FULL_HEIGHT = EDITOR_SCREEN_HEIGHT - 2.0f * EDITOR_MARGIN;
static constexpr float EDITOR_MODE_WIDTH = 650.0f;
static constexpr float EDITOR_MODE_X = EDITOR_TREE_X - EDITOR_MARGIN - EDITOR_MODE_WIDTH;
// The three-number fields of the create and edit windows; the labels stand right of them.
static constexpr int EDITOR_FIELD_NUMBERS = 3;

static constexpr EditorWindowEntry EDITOR_WINDOWS[] = {
    {"Enemy", {EDITOR_COLUMN_X, EDITOR_MARGIN, EDITOR_COLUMN_WIDTH, 0.0f}},
    {"NavMesh", {EDITOR_COLUMN_X, 170.0f, EDITOR_COLUMN_WIDTH, 0.0f}},
    {"Camera", {EDITOR_COLUMN_X, 370.0f, EDITOR_COLUMN_WIDTH, 0.0f}},
    {"ObjectToolScene", {EDITOR_MARGIN, EDITOR_HELP_AREA.height + EDITOR_MARGIN, 300.0f, 0.0f}},
    {"ObjectSetMenu", {EDITOR_MODE_X, EDITOR_MARGIN, EDITOR_MODE_WIDTH, 0.0f}},
    {"SearchMenu", {EDITOR_MODE_X, EDITOR_MARGIN, EDITOR_MODE_WIDTH, 0.0f}},
    {"CreateMenu", {EDITOR_MODE_X, EDITOR_MARGIN, EDITOR_MODE_WIDTH, EDITOR_FULL_HEIGHT}},
    {"EditMenu", {EDITOR_MODE_X, EDITOR_MARGIN, EDITOR_MODE_WIDTH, EDITOR_FULL_HEIGHT}},
    // "オブジェクトツリー": the whole height, so that its list shows.
    {"\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88\xE3\x83\x84\xE3\x83\xAA\xE3\x83\xBC",
     {EDITOR_TREE_X, EDITOR_MARGIN, EDITOR_TREE_WIDTH, EDITOR_FULL_HEIGHT}},
};

// ---- Public functions ---------------------------------------------------------------------------

bool GetEditorWindowRect(const char *title, EditorWindowRect *rect) {
  for (const EditorWindowEntry &entry : EDITOR_WINDOWS) {
    if (std::strcmp(entry.title, title) != 0) continue;
    *rect = entry.rect;
    return true;
  }
  return false;
}

float EditorNumberFieldWidth(int count) {
  const ImGuiStyle &style = ImGui::GetStyle();
  const float number = ImGui::CalcTextSize(EDITOR_WIDEST_NUMBER).x + 2.0f * style.FramePadding.x;
  return float(count) * number + float(count - 1) * style.ItemInnerSpacing.x;
}

bool BeginEditorWindow(const char *title) {
  EditorWindowRect rect;
  if (GetEditorWindowRect(title, &rect)) {
    ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height), ImGuiCond_FirstUseEver);
  }
  const bool open = ImGui::Begin(title, nullptr);
  ImGui::PushItemWidth(EditorNumberFieldWidth(EDITOR_FIELD_NUMBERS));
  return open;
}

void EndEditorWindow(void) {
  ImGui::PopItemWidth();
  ImGui::End();
}
