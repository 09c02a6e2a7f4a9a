// The editors' and the behaviour tree's shared tables. The rule names are defined before the choice
// lists in this one file, so static initialisation builds them first. The decorator and task lists are
// made from the behaviour-tree types' own display names (MakeDecoratorNameList, MakeTaskNameList), which
// are constant texts and need nothing else initialised. This file holds code page 932 text (compiled
// with -fexec-charset=CP932).

#include "EditorConstants.h"

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"

// ---- Tables -------------------------------------------------------------------------------------

const std::string RuleNames[RULE_NAME_COUNT] = {"NON", "PRIORITY", "SEQUENCE", "RANDOM"};

const char *const FoundStateNames[FOUND_STATE_NAME_COUNT] = {"NON", "SUSPICIOUS", "CONVICTION", "LOST"};

const std::string TreeEditorMenuLabels[TREE_EDITOR_MENU_COUNT] = {"保存", "", "", "戻る"};

const std::string NodeMenuLabels[NODE_MENU_COUNT] = {
    "削除",       "名前変更", "子を追加", "選択ルール", "デコレータ追加", "デコレータ削除",
    "タスク追加", "タスク削除", "優先度",   "ステータス", "コメント",
};

const std::string ToolMenuLabels[TOOL_MENU_COUNT] = {"ROOT", "BEHAVIOR", "戻る"};

const std::string RouteMenuLabels[ROUTE_MENU_COUNT] = {"保存", "生成", "削除", "移動", "周回", "警戒時間", "戻る"};

const std::vector<std::string> EditorChoiceLists[EDITOR_CHOICE_LIST_COUNT] = {
    std::vector<std::string>(RuleNames, RuleNames + RULE_NAME_COUNT),
    MakeDecoratorNameList(),
    MakeTaskNameList(),
};
