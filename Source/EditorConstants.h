// The tables that the behaviour-tree code and the in-game editors share: the selection-rule and
// found-state names, the editors' menu labels and the behaviour-tree editor's three choice lists. The
// Japanese texts are code page 932 byte strings, the encoding the editors draw them in. All tables are
// complete before WinMain runs and never change; readers keep indices within the lengths.
#pragma once

#include <string>
#include <vector>

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int RULE_NAME_COUNT = 4;
static constexpr int FOUND_STATE_NAME_COUNT = 4;
static constexpr int TREE_EDITOR_MENU_COUNT = 4;
static constexpr int NODE_MENU_COUNT = 11;
static constexpr int TOOL_MENU_COUNT = 3;
static constexpr int ROUTE_MENU_COUNT = 7;
static constexpr int EDITOR_CHOICE_LIST_COUNT = 3;

// Choice lists: the selection rules, the decorator types, the task types.
static constexpr int EDITOR_CHOICE_RULES = 0;
static constexpr int EDITOR_CHOICE_DECORATORS = 1;
static constexpr int EDITOR_CHOICE_TASKS = 2;

// ---- Tables -------------------------------------------------------------------------------------

// By a node's selection rule: "NON", "PRIORITY", "SEQUENCE", "RANDOM".
extern const std::string RuleNames[RULE_NAME_COUNT];
// By an enemy's found state: "NON", "SUSPICIOUS", "CONVICTION", "LOST".
extern const char *const FoundStateNames[FOUND_STATE_NAME_COUNT];
// The behaviour-tree editor's top menu; entries 1 and 2 are empty: their boxes show the tree's name
// and "CAM:" with the camera mode.
extern const std::string TreeEditorMenuLabels[TREE_EDITOR_MENU_COUNT];
// The behaviour-tree editor's node menu; the entry index is the action it starts.
extern const std::string NodeMenuLabels[NODE_MENU_COUNT];
// The enemy tool menu: "ROOT", "BEHAVIOR", back.
extern const std::string ToolMenuLabels[TOOL_MENU_COUNT];
// The patrol-route editor's menu.
extern const std::string RouteMenuLabels[ROUTE_MENU_COUNT];
// The behaviour-tree editor's choices; a text's position in its list is the number choosing it
// applies (rule, decorator type, task type).
extern const std::vector<std::string> EditorChoiceLists[EDITOR_CHOICE_LIST_COUNT];
