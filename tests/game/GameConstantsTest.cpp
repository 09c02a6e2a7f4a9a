// Game and editor constants: colour codes built before the library starts (against the platform's
// colour packing), the message boxes' flags (the platform's), the name tables (distinct names), the
// data folders, the editors' code page 932 labels against the system's converter and the choice lists
// built from the rule names.

#include <gtest/gtest.h>

#include <windows.h>

#include <d3d9types.h>

#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EditorConstants.h"
#include "GameConstants.h"

namespace {

// The message boxes' flags and answers that the game passes to and reads from the library's box are
// the platform's.
TEST(GameConstants, MessageBoxFlagsAreThePlatforms) {
  EXPECT_EQ(MESSAGE_BOX_OK, unsigned(MB_OK));
  EXPECT_EQ(MESSAGE_BOX_OK_CANCEL, unsigned(MB_OKCANCEL));
  EXPECT_EQ(MESSAGE_BOX_YES_NO, unsigned(MB_YESNO));
  EXPECT_EQ(MESSAGE_BOX_ICON_ERROR, unsigned(MB_ICONERROR));
  EXPECT_EQ(MESSAGE_BOX_ICON_QUESTION, unsigned(MB_ICONQUESTION));
  EXPECT_EQ(MESSAGE_BOX_ANSWER_OK, IDOK);
  EXPECT_EQ(MESSAGE_BOX_ANSWER_YES, IDYES);
}

// The platform's own packing of a colour by its channels (the device colour of Direct3D's headers).
TEST(GameConstants, ColourCodesAreOpaqueA8R8G8B8) {
  struct Case {
    int code;
    int r, g, b;
  };
  const Case cases[] = {
      {COLOR_BLACK, 0, 0, 0},       {COLOR_RED, 255, 0, 0},       {COLOR_GREEN, 0, 255, 0},
      {COLOR_BLUE, 0, 0, 255},      {COLOR_YELLOW, 255, 255, 0},  {COLOR_MAGENTA, 255, 0, 255},
      {COLOR_CYAN, 0, 255, 255},    {COLOR_WHITE, 255, 255, 255}, {COLOR_GRAY, 178, 178, 178},
  };
  for (const Case &c : cases) EXPECT_EQ(uint32_t(c.code), uint32_t(D3DCOLOR_ARGB(255, c.r, c.g, c.b)));
  EXPECT_EQ(COLOR_WHITE, -1);
}

// The name tables are looked up by index and compared by name: no entry is empty or stands twice.
TEST(GameConstants, NameTablesHoldDistinctNames) {
  auto expectDistinct = [](const std::string *names, int count, const char *table) {
    std::set<std::string> seen;
    for (int i = 0; i < count; ++i) {
      EXPECT_FALSE(names[i].empty()) << table << " " << i;
      EXPECT_TRUE(seen.insert(names[i]).second) << table << " repeats " << names[i];
    }
  };
  expectDistinct(PlayerCaptureStateNames, PLAYER_CAPTURE_STATE_COUNT, "capture states");
  expectDistinct(CameraModeNames, CAMERA_MODE_COUNT, "camera modes");
  expectDistinct(SceneSwitchNames, SCENE_SWITCH_COUNT, "scene menu");
  const std::string anims[] = {ENEMY_ANIM_BLOW,          ENEMY_ANIM_DIVE,     ENEMY_ANIM_SEEK,        ENEMY_ANIM_IDLE,
                               ENEMY_ANIM_BENDKNEES,     ENEMY_ANIM_STRANGLESTART, ENEMY_ANIM_STRANGLE,
                               ENEMY_ANIM_CROUCHSTAND,   ENEMY_ANIM_LAYSTAND, ENEMY_ANIM_STUN};
  expectDistinct(anims, int(std::size(anims)), "enemy animations");
}

// File names are appended to the data folders, which the resource cache keeps inside data/.
TEST(GameConstants, DataFoldersAreFoldersInsideData) {
  for (const std::string &folder : {TEXTURE_DIR, BEHAVIOR_TREE_DIR}) {
    EXPECT_EQ(0u, folder.rfind("data/", 0)) << folder;
    EXPECT_EQ('/', folder.back()) << folder;
    EXPECT_EQ(std::string::npos, folder.find("..")) << folder;
  }
}

// The labels are the editors' Japanese texts in code page 932, as the system's converter writes them.
std::string CodePage932(const wchar_t *text) {
  const int size = WideCharToMultiByte(932, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(932, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

TEST(EditorConstants, LabelsAreCodePage932) {
  const wchar_t *tree[] = {L"保存", L"", L"", L"戻る"};
  for (int i = 0; i < TREE_EDITOR_MENU_COUNT; ++i) EXPECT_EQ(TreeEditorMenuLabels[i], CodePage932(tree[i])) << i;
  const wchar_t *node[] = {L"削除",       L"名前変更",   L"子を追加", L"選択ルール", L"デコレータ追加", L"デコレータ削除",
                           L"タスク追加", L"タスク削除", L"優先度",   L"ステータス", L"コメント"};
  for (int i = 0; i < NODE_MENU_COUNT; ++i) EXPECT_EQ(NodeMenuLabels[i], CodePage932(node[i])) << i;
  const wchar_t *tool[] = {L"ROOT", L"BEHAVIOR", L"戻る"};
  for (int i = 0; i < TOOL_MENU_COUNT; ++i) EXPECT_EQ(ToolMenuLabels[i], CodePage932(tool[i])) << i;
  const wchar_t *route[] = {L"保存", L"生成", L"削除", L"移動", L"周回", L"警戒時間", L"戻る"};
  for (int i = 0; i < ROUTE_MENU_COUNT; ++i) EXPECT_EQ(RouteMenuLabels[i], CodePage932(route[i])) << i;
  EXPECT_EQ(CodePage932(L"保存"), "\x95\xDB\x91\xB6") << "the converter's code page";
}

TEST(EditorConstants, RuleChoicesCopyTheRuleNamesInRuleOrder) {
  ASSERT_EQ(EditorChoiceLists[EDITOR_CHOICE_RULES].size(), size_t(RULE_NAME_COUNT));
  for (int i = 0; i < RULE_NAME_COUNT; ++i) EXPECT_EQ(EditorChoiceLists[EDITOR_CHOICE_RULES][size_t(i)], RuleNames[i]);
}

// The texts themselves: enemy animation tables, the scene factory and stored trees name things by
// them, so a misspelt entry that is still distinct must fail too.
TEST(GameConstants, NameTablesAndFoldersHoldTheirTexts) {
  const char *capture[] = {"C_DEF", "C_BLOW", "C_LIE_UPWARD", "C_LYING", "C_RESIST", "C_RESIST_STAND", "C_RESIST_FAIL"};
  for (int i = 0; i < PLAYER_CAPTURE_STATE_COUNT; ++i) EXPECT_EQ(PlayerCaptureStateNames[i], capture[i]) << i;
  const char *cameras[] = {"TARGET", "FREE", "NON"};
  for (int i = 0; i < CAMERA_MODE_COUNT; ++i) EXPECT_EQ(CameraModeNames[i], cameras[i]) << i;
  const char *scenes[] = {"TitleScene", "PlayScene", "EnemyToolScene", "ObjectToolScene"};
  for (int i = 0; i < SCENE_SWITCH_COUNT; ++i) EXPECT_EQ(SceneSwitchNames[i], scenes[i]) << i;
  const std::pair<std::string, const char *> anims[] = {
      {ENEMY_ANIM_BLOW, "BLOW"},           {ENEMY_ANIM_DIVE, "DIVE"},
      {ENEMY_ANIM_SEEK, "SEEK"},           {ENEMY_ANIM_IDLE, "IDLE"},
      {ENEMY_ANIM_BENDKNEES, "BENDKNEES"}, {ENEMY_ANIM_STRANGLESTART, "STRANGLESTART"},
      {ENEMY_ANIM_STRANGLE, "STRANGLE"},   {ENEMY_ANIM_CROUCHSTAND, "CROUCHSTAND"},
      {ENEMY_ANIM_LAYSTAND, "LAYSTAND"},   {ENEMY_ANIM_STUN, "STUN"},
  };
  for (const auto &[name, text] : anims) EXPECT_EQ(name, text);
  EXPECT_EQ(TEXTURE_DIR, "data/texture/");
  EXPECT_EQ(BEHAVIOR_TREE_DIR, "data/csv/BehaviorTree/");
  const char *rules[] = {"NON", "PRIORITY", "SEQUENCE", "RANDOM"};
  for (int i = 0; i < RULE_NAME_COUNT; ++i) EXPECT_EQ(RuleNames[i], rules[i]) << i;
  const char *found[] = {"NON", "SUSPICIOUS", "CONVICTION", "LOST"};
  for (int i = 0; i < FOUND_STATE_NAME_COUNT; ++i) EXPECT_STREQ(FoundStateNames[i], found[i]) << i;
}

// The behaviour-tree editor's decorator and task choices are the types' display names in type order.
TEST(EditorConstants, DecoratorAndTaskChoicesAreTheTypesDisplayNames) {
  const wchar_t *decorators[] = {L"足音判定", L"発見状態", L"視野判定", L"被り",     L"攻撃範囲",
                                 L"Player動", L"攻撃判定", L"攻撃時間", L"初期位置", L"ナビ状態",
                                 L"アニメ終了", L"発見度", L"攻撃終了"};
  const wchar_t *tasks[] = {L"ダイブ攻撃", L"音",       L"アイドル回転", L"アイドル",   L"巡回",
                            L"近い巡回点", L"発見状態", L"発見度増",     L"発見度減",   L"ナビゲーション",
                            L"初期座標",   L"発見",     L"見渡す",       L"乗りかかり", L"Playerナビ座標"};
  const std::vector<std::string> &decoratorList = EditorChoiceLists[EDITOR_CHOICE_DECORATORS];
  const std::vector<std::string> &taskList = EditorChoiceLists[EDITOR_CHOICE_TASKS];
  ASSERT_EQ(decoratorList.size(), std::size(decorators));
  ASSERT_EQ(taskList.size(), std::size(tasks));
  for (size_t i = 0; i < std::size(decorators); ++i) EXPECT_EQ(decoratorList[i], CodePage932(decorators[i])) << i;
  for (size_t i = 0; i < std::size(tasks); ++i) EXPECT_EQ(taskList[i], CodePage932(tasks[i])) << i;
}

}  // namespace
