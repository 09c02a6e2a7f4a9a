// The behaviour-tree view of the editor: a node and its subtree drawn as stacked boxes joined by
// curves with arrowheads, the boxes' texts with the live-state lines of some decorators and tasks,
// the hit test under the mouse and the moving of a subtree. Calls: the library's 2D drawing and the
// default font. State: none; the nodes keep their place, size and colour.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "BehaviorTreeView.h"
#include "EditorConstants.h"
#include "EnemyBase.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr uint32_t VIEW_BLACK = 0x000000;
static constexpr uint32_t VIEW_WHITE = 0xFFFFFF;
static constexpr uint32_t VIEW_RULE_FILL = 0x228B22;
static constexpr uint32_t VIEW_DECORATOR_FILL = 0x4169E1;
static constexpr uint32_t VIEW_TASK_FILL = 0x9400D3;
static constexpr uint32_t VIEW_COMMENT_FILL = 0x228B22;
static constexpr int VIEW_CURVE_SEGMENTS = 15;
// Segment 8 ends at t = 8/15, about 0.53, so the arrowhead sits just past the middle of the link.
static constexpr int VIEW_ARROW_SEGMENT = 8;
static constexpr float VIEW_ARROW_LENGTH = 15.0f;
static constexpr float VIEW_ARROW_ANGLE = 0.6981317f;  // 40 degrees

// Code page 932 pieces of the info texts.
static const char VIEW_ONLY[] = "\x82\xCC\x82\xDD";                 // のみ
static const char VIEW_EXCEPT[] = "\x88\xC8\x8A" "O";                // 以外
static const char VIEW_NOW_SPACED[] = "\n\x8C\xBB\x8D\xDD : ";      // \n現在 :
static const char VIEW_NOW[] = "\n\x8C\xBB\x8D\xDD:";               // \n現在:
static const char VIEW_CONDITION[] = "\x8F\xF0\x8C\x8F:";           // 条件:
static const char VIEW_CONDITION_SPACED[] = "\x8F\xF0\x8C\x8F : ";  // 条件 :
static const char VIEW_ENDED[] = "\x8FI\x97\xB9";                    // 終了
static const char VIEW_UNDERWAY[] = "\x93r\x92\x86";                 // 途中
static const char VIEW_PERCENT[] = "\x81\x93";                       // ％
static const char VIEW_ABOVE[] = "\x88\xC8\x8F\xE3";                 // 以上
static const char VIEW_BELOW[] = "\x88\xC8\x89\xBA";                 // 以下
// The literal is split after \x95 because a hex escape takes in every hex digit that follows, and
// "b" is one; joined, the two would be read as a single escape too large for a char.
static const char VIEW_SECONDS_NOW[] = "\x95" "b\n\x8C\xBB\x8D\xDD:"; // 秒\n現在:

// ---- Internal functions -------------------------------------------------------------------------

static std::string View_Format(const char *format, double value) {
  // snprintf cuts off text beyond 63 characters. The callers pass "%f" with values that were
  // floats, and a finite float needs at most a sign, 39 digits, the point and 6 decimals, 47
  // characters.
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// Counting starts at 1, so an empty text is one line and "name\n" is two, the blank last line
// included.
static int View_Lines(const std::string &text) {
  int n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

// One content box at (x, top): its border in the node's colour, its fill, its text (drawn through a
// fixed format, never as one). Returns its size. The box is as tall as the text is drawn: the font
// steps its lines by its own pitch (height less internal leading, 18 pixels for the GDI font of
// size 16), so lines x lineHeight alone leaves the last line of a two-line info text on the border.
static void View_Box(int x, int top, const std::string &text, uint32_t border, uint32_t fill, int lineHeight, bool drawText,
                     int *width, int *height) {
  // The text starts 3 pixels in from the corner, and the fill stops one pixel inside the outer
  // rectangle on each side, which leaves the border visible. A text 40 wide gives a box 47 wide,
  // filled from x + 1 to x + 46.
  int w = 0, h = 0;
  GetDefaultFontStringSize(text.c_str(), int(text.size()), &w, &h);
  *width = w + 7;
  *height = std::max(View_Lines(text) * lineHeight, h) + 7;
  Draw2DRect(x, top, x + *width, top + *height, border, 1);
  Draw2DRect(x + 1, top + 1, x + w + 6, top + *height - 1, fill, 1);
  // Without drawText the box is still measured, filled and counted in the height; just the text is
  // left out.
  if (drawText) DrawFormattedString(x + 3, top + 3, VIEW_WHITE, "%s", text.c_str());
}

// ---- Public functions ---------------------------------------------------------------------------

const char *FoundStateName(int state) {
  return state >= 0 && state < FOUND_STATE_NAME_COUNT ? FoundStateNames[state] : "?";
}

// The cast is unchecked, so the decorator must be a Deco2; MakeDecoratorInfoText ensures that
// through the type number. With no enemy the current state is passed as -1, which FoundStateName
// turns into "?".
std::string MakeFoundStateCondText(EnemyBase *enemy, DecoratorBase *decorator) {
  const Deco2 *d = static_cast<const Deco2 *>(decorator);
  return std::string(FoundStateName(d->state)) + (d->expected ? VIEW_ONLY : VIEW_EXCEPT) + VIEW_NOW_SPACED +
         FoundStateName(enemy != nullptr ? enemy->aiContext->foundState : -1);
}

// Shows the configured value alone, with no current one, so the enemy is not used; the parameter
// keeps the signature in line with the sibling functions.
std::string MakeFlagCondText(EnemyBase *, DecoratorBase *decorator) {
  return std::string(VIEW_CONDITION_SPACED) + (static_cast<const Deco9 *>(decorator)->expected ? "ON" : "OFF");
}

// A missing enemy counts as not arrived, so the second line then shows the same word as an
// unfinished move.
std::string MakeNavStateCondText(EnemyBase *enemy, DecoratorBase *decorator) {
  const bool arrived = enemy != nullptr && enemy->aiContext->navArrived;
  return std::string(VIEW_CONDITION_SPACED) + (static_cast<const Deco10 *>(decorator)->expected ? VIEW_ENDED : VIEW_UNDERWAY) +
         VIEW_NOW_SPACED + (arrived ? VIEW_ENDED : VIEW_UNDERWAY);
}

// Threshold and level are stored as fractions and shown times 100 with six decimals: a threshold
// of 0.5 reads 50.000000. Without an enemy the level shows as zero.
std::string MakeDetectionCondText(EnemyBase *enemy, DecoratorBase *decorator) {
  const Deco12 *d = static_cast<const Deco12 *>(decorator);
  const float level = enemy != nullptr ? enemy->aiContext->detectionLevel : 0.0f;
  return std::string(VIEW_CONDITION) + View_Format("%f", double(d->threshold * 100.0f)) + VIEW_PERCENT +
         (d->expected ? VIEW_ABOVE : VIEW_BELOW) + VIEW_NOW + View_Format("%f", double(level * 100.0f)) + VIEW_PERCENT;
}

// Type 7 is read as Task8 and anything else as Task9, so only types 7 and 8 may be passed in.
// Unlike the decorator's text, the level is cut to a whole percent: 0.257 shows as 25.
std::string MakeDetectionTaskText(EnemyBase *enemy, TaskBase *task) {
  const float seconds = task->GetType() == 7 ? static_cast<const Task8 *>(task)->seconds : static_cast<const Task9 *>(task)->seconds;
  const float level = enemy != nullptr ? enemy->aiContext->detectionLevel : 0.0f;
  return View_Format("%f", double(seconds)) + VIEW_SECONDS_NOW + std::to_string(int(level * 100.0f)) + VIEW_PERCENT;
}

std::string MakeDecoratorInfoText(EnemyBase *enemy, DecoratorBase *decorator) {
  if (decorator == nullptr) return std::string();
  // The type number is one below the number in the class name: type 1 is cast to Deco2, type 11 to
  // Deco12. A wrong pairing here would read another class's memory, as none of the casts is
  // checked.
  switch (decorator->GetType()) {
    case 1: return MakeFoundStateCondText(enemy, decorator);
    case 3: return std::string(VIEW_CONDITION) + (static_cast<const Deco4 *>(decorator)->expected ? "YES" : "NO");
    case 8: return MakeFlagCondText(enemy, decorator);
    case 9: return MakeNavStateCondText(enemy, decorator);
    case 10: return static_cast<const Deco11 *>(decorator)->animName;
    case 11: return MakeDetectionCondText(enemy, decorator);
    default: return std::string();
  }
}

std::string MakeTaskInfoText(EnemyBase *enemy, TaskBase *task) {
  if (task == nullptr) return std::string();
  // The same offset holds for tasks: type 6 is Task7. Types 7 and 8 share one function, which
  // tells them apart itself.
  switch (task->GetType()) {
    case 6: return std::string("Set:") + FoundStateName(static_cast<const Task7 *>(task)->state);
    case 7:
    case 8: return MakeDetectionTaskText(enemy, task);
    default: return std::string();
  }
}

void DrawBehaviorNodeContent(EnemyBase *enemy, BehaviorNode *node, int *lineHeight, int size[3]) {
  const int x = int(node->boxPosition.x);
  int top = int(node->boxPosition.y);
  int widest = 0, total = 0;
  // Each call draws at the current top and then moves top down by the height just drawn, so the
  // order of the calls is the order on screen. With top at 100, two boxes of height 23 put the
  // third at 146.
  auto box = [&](const std::string &text, uint32_t fill, bool drawText) {
    int w = 0, h = 0;
    View_Box(x, top, text, node->colour, fill, *lineHeight, drawText, &w, &h);
    widest = std::max(widest, w);
    total += h;
    top += h;
  };
  box((node->showPriority ? std::to_string(node->priority) + ":" : std::string()) + node->name, VIEW_BLACK, true);
  box(std::string("Rule:") + (node->rule >= 0 && node->rule < RULE_NAME_COUNT ? RuleNames[node->rule] : "?"), VIEW_RULE_FILL, true);
  // The line break is added even when the info text is empty, so such a box still has the height
  // of two lines.
  for (const std::unique_ptr<DecoratorBase> &d : node->decorators) {
    box(std::string(d->GetName()) + "\n" + MakeDecoratorInfoText(enemy, d.get()), VIEW_DECORATOR_FILL, true);
  }
  for (const std::unique_ptr<TaskBase> &t : node->tasks) {
    box(std::string(t->GetName()) + "\n" + MakeTaskInfoText(enemy, t.get()), VIEW_TASK_FILL, true);
  }
  // Records where the comment box starts, also when the comment is empty and no box follows.
  node->commentBox = {float(x), float(top), 0.0f};
  // A hidden comment keeps its box at full size, so toggling showComment does not change the
  // node's height.
  if (!node->comment.empty()) box(node->comment, VIEW_COMMENT_FILL, node->showComment);
  size[0] = widest;
  size[1] = total;
  size[2] = 0;
}

// The outer box and the curves use the size stored by the previous frame's draw, as the hit test does.
bool BehaviorNode::Draw(EnemyBase *enemy, int *lineHeight) {
  // These copies are taken before the content is measured below, so a new size takes effect in the
  // next frame. A box partly outside still counts as on screen: x = -50 with width 120 ends at 70.
  // A node of size zero passes when its corner is inside the view, and so gets measured.
  const float x = boxPosition.x, y = boxPosition.y, w = boxSize.x, h = boxSize.y;
  const bool onScreen = x < BEHAVIOR_VIEW_WIDTH && x + w > 0 && y < BEHAVIOR_VIEW_HEIGHT && y + h > 0;
  if (onScreen) {
    Draw2DRect(int(x), int(y), int(x + w), int(y + h), colour, 1);
    // The black ground shows beside content boxes that are narrower than the widest one.
    Draw2DRect(int(x) + 1, int(y) + 1, int(x + w) - 1, int(y + h) - 1, VIEW_BLACK, 1);
  }
  // An off-screen node is not measured and keeps its last size, which its links and the hit test
  // go on using.
  if (onScreen) {
    int size[3];
    DrawBehaviorNodeContent(enemy, this, lineHeight, size);
    boxSize = {float(size[0]), float(size[1]), float(size[2])};
  }
  for (BehaviorNode *child : children) {
    // The child is drawn even if this node is off screen, because its own subtree may reach into
    // the view. The link is left out only when both of its ends are off screen.
    const bool childOnScreen = child->Draw(enemy, lineHeight);
    if (!childOnScreen && !onScreen) continue;
    DrawBehaviorCurve(x + w, y + h / 2, child->boxPosition.x, child->boxPosition.y, child->colour);
  }
  return onScreen;
}

void DrawBehaviorCurve(float x0, float y0, float x3, float y3, uint32_t colour) {
  // Both control points share this x, one at y0 and one at y3, so the curve leaves the parent and
  // reaches the child horizontally.
  const float m = (x0 + x3) / 2;
  VEC3F previous = {x0, y0, 0.0f};
  for (int k = 1; k <= VIEW_CURVE_SEGMENTS; ++k) {
    const float t = float(k) / float(VIEW_CURVE_SEGMENTS), u = 1.0f - t;
    // The four weights add up to 1; at k = 15, t is 1 and u is 0, so the last point falls on the
    // child's corner.
    const VEC3F p = {u * u * u * x0 + 3 * u * u * t * m + 3 * u * t * t * m + t * t * t * x3,
                     u * u * u * y0 + 3 * u * u * t * y0 + 3 * u * t * t * y3 + t * t * t * y3, 0.0f};
    Draw2DLine(int(previous.x), int(previous.y), int(p.x), int(p.y), colour, 1);
    if (k == VIEW_ARROW_SEGMENT) {
      // The wings start at the segment's end and point back along it, turned 40 degrees to either
      // side. For a segment running straight right, back is (-1, 0) and the wings end about 11.5
      // pixels to the left and 9.6 above and below.
      const VEC3F back = Vec3F_Normalized(VEC3F{previous.x - p.x, previous.y - p.y, 0.0f});
      const VEC3F scaled = {back.x * VIEW_ARROW_LENGTH, back.y * VIEW_ARROW_LENGTH, 0.0f};
      for (const float angle : {VIEW_ARROW_ANGLE, -VIEW_ARROW_ANGLE}) {
        VEC3F wing;
        const MAT4F turn = Mat4F_RotationZ(angle);
        Vec3F_SetTransformed(&wing, &scaled, &turn);
        Draw2DLine(int(p.x), int(p.y), int(p.x + wing.x), int(p.y + wing.y), colour, 1);
      }
    }
    // Updated last, since the arrowhead still needs the start of this segment.
    previous = p;
  }
}

BehaviorNode *BehaviorNode_HitTest(BehaviorNode *node, const int point[2]) {
  if (node == nullptr) return nullptr;
  const float px = float(point[0]), py = float(point[1]);
  if (node->boxPosition.x < px && px < node->boxPosition.x + node->boxSize.x && node->boxPosition.y < py &&
      py < node->boxPosition.y + node->boxSize.y) {
    return node;
  }
  // A miss on this node does not rule out its subtree, as the children's boxes are placed
  // independently of the parent's.
  for (BehaviorNode *child : node->children) {
    if (BehaviorNode *hit = BehaviorNode_HitTest(child, point)) return hit;
  }
  return nullptr;
}

// Shifting the whole subtree by one offset keeps its layout. commentBox is not moved here;
// DrawBehaviorNodeContent sets it again from the new corner.
void BehaviorNode::MoveBy(const float offset[3]) {
  boxPosition.x += offset[0];
  boxPosition.y += offset[1];
  boxPosition.z += offset[2];
  for (BehaviorNode *child : children) child->MoveBy(offset);
}
