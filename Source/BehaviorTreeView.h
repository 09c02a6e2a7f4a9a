// The behaviour-tree view: texts and drawing of nodes as the editor shows them (the node methods Draw
// and MoveBy are declared with BehaviorNode).
#pragma once

#include <cstdint>
#include <string>

class BehaviorNode;
class DecoratorBase;
class EnemyBase;
class TaskBase;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float BEHAVIOR_VIEW_WIDTH = 1600.0f;
static constexpr float BEHAVIOR_VIEW_HEIGHT = 900.0f;

// ---- Functions ----------------------------------------------------------------------------------

// The found state's name; "?" for a number outside 0..3 (a hand-edited file can hold one).
const char *FoundStateName(int state);
// The live-state lines of the decorators and tasks that have one (empty for the others).
std::string MakeDecoratorInfoText(EnemyBase *enemy, DecoratorBase *decorator);
std::string MakeTaskInfoText(EnemyBase *enemy, TaskBase *task);
std::string MakeFoundStateCondText(EnemyBase *enemy, DecoratorBase *decorator);
std::string MakeFlagCondText(EnemyBase *enemy, DecoratorBase *decorator);
std::string MakeNavStateCondText(EnemyBase *enemy, DecoratorBase *decorator);
std::string MakeDetectionCondText(EnemyBase *enemy, DecoratorBase *decorator);
std::string MakeDetectionTaskText(EnemyBase *enemy, TaskBase *task);
// The content boxes stacked from the node's corner; size = {widest, total height, 0}. Texts are
// drawn through a fixed format, so "%" in a name or comment shows as itself.
void DrawBehaviorNodeContent(EnemyBase *enemy, BehaviorNode *node, int *lineHeight, int size[3]);
// The link from a parent's right edge to a child's corner: 15 segments of a cubic curve whose
// control points sit halfway across at each end's height, with an arrowhead after the 8th.
void DrawBehaviorCurve(float x0, float y0, float x3, float y3, uint32_t colour);
// The node whose box strictly contains the point: this node, else the first hit among the
// children's subtrees in order; null when none.
BehaviorNode *BehaviorNode_HitTest(BehaviorNode *node, const int point[2]);
