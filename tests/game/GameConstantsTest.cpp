// Game and editor constants: colour codes built before the library starts, the name tables (distinct
// names), the data folders, the editors' code page 932 labels against Python's cp932 codec and the
// choice lists built from the rule names.

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <set>
#include <string>

#include "EditorConstants.h"
#include "GameConstants.h"

namespace {

TEST(GameConstants, ColourCodesAreOpaqueA8R8G8B8) {
  struct Case {
    int code;
    uint32_t expected;
  };
  const Case cases[] = {
      {COLOR_BLACK, 0xFF000000u},   {COLOR_RED, 0xFFFF0000u},  {COLOR_GREEN, 0xFF00FF00u},
      {COLOR_BLUE, 0xFF0000FFu},    {COLOR_YELLOW, 0xFFFFFF00u}, {COLOR_MAGENTA, 0xFFFF00FFu},
      {COLOR_CYAN, 0xFF00FFFFu},    {COLOR_WHITE, 0xFFFFFFFFu}, {COLOR_GRAY, 0xFFB2B2B2u},
  };
  for (const Case &c : cases) EXPECT_EQ(uint32_t(c.code), c.expected);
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

// Expected bytes from Python's cp932 codec.
TEST(EditorConstants, LabelsAreCodePage932) {
  const char *tree[] = {"\x95\xDB\x91\xB6", "", "", "\x96\xDF\x82\xE9"};
  for (int i = 0; i < TREE_EDITOR_MENU_COUNT; ++i) EXPECT_EQ(TreeEditorMenuLabels[i], tree[i]) << i;
  const char *node[] = {"\x8D\xED\x8F\x9C",
                        "\x96\xBC\x91\x4F\x95\xCF\x8D\x58",
                        "\x8E\x71\x82\xF0\x92\xC7\x89\xC1",
                        "\x91\x49\x91\xF0\x83\x8B\x81\x5B\x83\x8B",
                        "\x83\x66\x83\x52\x83\x8C\x81\x5B\x83\x5E\x92\xC7\x89\xC1",
                        "\x83\x66\x83\x52\x83\x8C\x81\x5B\x83\x5E\x8D\xED\x8F\x9C",
                        "\x83\x5E\x83\x58\x83\x4E\x92\xC7\x89\xC1",
                        "\x83\x5E\x83\x58\x83\x4E\x8D\xED\x8F\x9C",
                        "\x97\x44\x90\xE6\x93\x78",
                        "\x83\x58\x83\x65\x81\x5B\x83\x5E\x83\x58",
                        "\x83\x52\x83\x81\x83\x93\x83\x67"};
  for (int i = 0; i < NODE_MENU_COUNT; ++i) EXPECT_EQ(NodeMenuLabels[i], node[i]) << i;
  const char *tool[] = {"ROOT", "BEHAVIOR", "\x96\xDF\x82\xE9"};
  for (int i = 0; i < TOOL_MENU_COUNT; ++i) EXPECT_EQ(ToolMenuLabels[i], tool[i]) << i;
  const char *route[] = {"\x95\xDB\x91\xB6", "\x90\xB6\x90\xAC", "\x8D\xED\x8F\x9C",        "\x88\xDA\x93\xAE",
                         "\x8E\xFC\x89\xF1", "\x8C\x78\x89\xFA\x8E\x9E\x8A\xD4", "\x96\xDF\x82\xE9"};
  for (int i = 0; i < ROUTE_MENU_COUNT; ++i) EXPECT_EQ(RouteMenuLabels[i], route[i]) << i;
}

TEST(EditorConstants, RuleChoicesCopyTheRuleNamesInRuleOrder) {
  ASSERT_EQ(EditorChoiceLists[EDITOR_CHOICE_RULES].size(), size_t(RULE_NAME_COUNT));
  for (int i = 0; i < RULE_NAME_COUNT; ++i) EXPECT_EQ(EditorChoiceLists[EDITOR_CHOICE_RULES][size_t(i)], RuleNames[i]);
}

}  // namespace
