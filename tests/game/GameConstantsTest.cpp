// Game and editor constants: colour codes built before the library starts, the environment colours,
// the name tables, and the editors' code page 932 labels against Python's cp932 codec.

#include <gtest/gtest.h>

#include <cmath>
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

TEST(GameConstants, EnvironmentColoursKeepTheirScales) {
  // The fog's channels are on the 0 to 255 scale and become the integers 0, 0, 50.
  EXPECT_EQ(int(FOG_COLOR.r), 0);
  EXPECT_EQ(int(FOG_COLOR.g), 0);
  EXPECT_EQ(int(FOG_COLOR.b), 50);
  EXPECT_EQ(FOG_COLOR.a, 0.0f);
  EXPECT_EQ(LIGHT_DIFFUSE_COLOR.r, 0.31f);
  EXPECT_EQ(LIGHT_DIFFUSE_COLOR.g, 0.31f);
  EXPECT_EQ(LIGHT_DIFFUSE_COLOR.b, 0.72f);
  EXPECT_EQ(LIGHT_DIFFUSE_COLOR.a, 1.0f);
  for (float channel : {LIGHT_AMBIENT_COLOR.r, LIGHT_AMBIENT_COLOR.g, LIGHT_AMBIENT_COLOR.b}) EXPECT_EQ(channel, 0.1f);
  EXPECT_EQ(LIGHT_AMBIENT_COLOR.a, 1.0f);
}

TEST(GameConstants, NameTables) {
  const std::string anims[] = {ENEMY_ANIM_BLOW,      ENEMY_ANIM_DIVE,           ENEMY_ANIM_SEEK,
                               ENEMY_ANIM_IDLE,      ENEMY_ANIM_BENDKNEES,      ENEMY_ANIM_STRANGLESTART,
                               ENEMY_ANIM_STRANGLE,  ENEMY_ANIM_CROUCHSTAND,    ENEMY_ANIM_LAYSTAND,
                               ENEMY_ANIM_STUN};
  const char *expectedAnims[] = {"BLOW",     "DIVE",     "SEEK",        "IDLE",     "BENDKNEES",
                                 "STRANGLESTART", "STRANGLE", "CROUCHSTAND", "LAYSTAND", "STUN"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(anims[i], expectedAnims[i]);
  const char *states[] = {"C_DEF", "C_BLOW", "C_LIE_UPWARD", "C_LYING", "C_RESIST", "C_RESIST_STAND", "C_RESIST_FAIL"};
  for (int i = 0; i < PLAYER_CAPTURE_STATE_COUNT; ++i) EXPECT_EQ(PlayerCaptureStateNames[i], states[i]);
  EXPECT_EQ(CameraModeNames[2], "NON");
  EXPECT_EQ(CameraModeNames[0], "TARGET");
  EXPECT_EQ(CameraModeNames[1], "FREE");
  const char *scenes[] = {"TitleScene", "PlayScene", "EnemyToolScene", "ObjectToolScene"};
  for (int i = 0; i < SCENE_SWITCH_COUNT; ++i) EXPECT_EQ(SceneSwitchNames[i], scenes[i]);
  EXPECT_EQ(TEXTURE_DIR, "data/texture/");
  EXPECT_EQ(BEHAVIOR_TREE_DIR, "data/csv/BehaviorTree/");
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
  const char *rules[] = {"NON", "PRIORITY", "SEQUENCE", "RANDOM"};
  for (int i = 0; i < RULE_NAME_COUNT; ++i) EXPECT_EQ(RuleNames[i], rules[i]);
  ASSERT_EQ(EditorChoiceLists[EDITOR_CHOICE_RULES].size(), size_t(RULE_NAME_COUNT));
  for (int i = 0; i < RULE_NAME_COUNT; ++i) EXPECT_EQ(EditorChoiceLists[EDITOR_CHOICE_RULES][size_t(i)], rules[i]);
  const char *found[] = {"NON", "SUSPICIOUS", "CONVICTION", "LOST"};
  for (int i = 0; i < FOUND_STATE_NAME_COUNT; ++i) EXPECT_STREQ(FoundStateNames[i], found[i]);
}

}  // namespace
