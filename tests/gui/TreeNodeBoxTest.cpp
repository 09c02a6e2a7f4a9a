// A behaviour-tree node's boxes as the editor draws them with the library's default font, read back
// from the running library's draw screen: every box's text lies inside the box's own fill, none of it
// on a border or past the node's right or bottom edge, for the title, the rule, decorators and tasks
// whose info texts take two lines and a two-line comment. The node's colour (its borders) is red, the
// text white, the fills dark, so each box's extent is found from the pixels themselves.

#include <gtest/gtest.h>

#include <vector>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "BehaviorTreeView.h"
#include "GuiOnLibrary.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

namespace {

using namespace guitest;

bool IsRed(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }

TEST_F(GuiOnLibrary, TreeNodeTextsFitTheirBoxes) {
  BehaviorNode node("Patrol_guard_route", nullptr, 12, 1, 1);
  node.colour = 0xFF0000;
  node.boxPosition = {20.0f, 16.0f, 0.0f};
  node.comment = "watch the door\nand the stairs";
  Deco2 *found = new Deco2();
  found->state = 2;
  node.decorators.emplace_back(found);
  Deco12 *level = new Deco12();
  level->threshold = 0.75f;
  node.decorators.emplace_back(level);
  node.tasks.emplace_back(new Task8());
  node.tasks.emplace_back(new Task7());

  ClearCurrentDrawScreen(nullptr);
  int lineHeight = GetDefaultFontSize();
  int size[3] = {};
  DrawBehaviorNodeContent(nullptr, &node, &lineHeight, size);
  Graphics_Hardware_RefreshDeviceState();
  FlushPendingDraws();
  const std::vector<Rgb> px = Grab();
  ASSERT_EQ(px.size(), size_t(W) * H) << "the draw screen could not be read";
  FlipScreen();
  auto at = [&](int x, int y) { return px[size_t(y) * W + size_t(x)]; };

  const int x0 = 20, y0 = 16, x1 = x0 + size[0], y1 = y0 + size[1];
  ASSERT_LT(x1, W);
  ASSERT_LT(y1, H);
  // The left border column is red from the top to the bottom; the rows where column x0 + 1 is red
  // are the boxes' top and bottom borders, and each run between them is one box's fill.
  struct Run {
    int top, bottom, right;  // fill rows top..bottom, fill columns x0 + 1 .. right - 1
  };
  std::vector<Run> fills;
  for (int y = y0; y < y1; ++y) {
    ASSERT_TRUE(IsRed(at(x0, y))) << "left border at row " << y;
    if (IsRed(at(x0 + 1, y))) continue;
    if (fills.empty() || fills.back().bottom != y - 1) {
      int right = x0 + 1;
      while (right < W && !IsRed(at(right, y))) ++right;
      fills.push_back({y, y, right});
    } else {
      fills.back().bottom = y;
    }
  }
  // Title, rule, two decorators, two tasks, the comment.
  ASSERT_EQ(fills.size(), 7u);
  int text = 0, outside = 0;
  for (int y = y0 - 2; y < y1 + 12 && y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (!IsWhite(at(x, y))) continue;
      ++text;
      bool inside = false;
      for (const Run &r : fills) inside = inside || (y >= r.top && y <= r.bottom && x > x0 && x < r.right);
      if (!inside) {
        if (outside < 5) ADD_FAILURE() << "text at (" << x << ", " << y << ") outside its box";
        ++outside;
      }
    }
  }
  EXPECT_GT(text, 200) << "the texts were not drawn";
  EXPECT_EQ(outside, 0);
  // Every box of the node lies within the node's size.
  for (const Run &r : fills) {
    EXPECT_LE(r.right, x1 + 1);
    EXPECT_LT(r.bottom, y1);
  }
}

// A node's curves start at the right edge of the size its previous frame stored, as its outer box
// does: a node whose stored size is smaller than its content starts them inside its title box.
TEST_F(GuiOnLibrary, ACurveStartsAtTheStoredSizesRightEdge) {
  BehaviorNode parent("Parent_with_a_long_title", nullptr, 12, 1, 1);
  BehaviorNode *child = new BehaviorNode("C", nullptr, 0, 1, 2);
  child->SetParent(&parent);
  child->colour = 0x00FF00;
  child->boxPosition = {400.0f, 5.0f, 0.0f};  // up and to the right
  parent.boxPosition = {20.0f, 16.0f, 0.0f};
  parent.boxSize = {40.0f, 20.0f, 0.0f};  // the stored size of the previous frame
  ClearCurrentDrawScreen(nullptr);
  int lineHeight = GetDefaultFontSize();
  parent.Draw(nullptr, &lineHeight);
  Graphics_Hardware_RefreshDeviceState();
  FlushPendingDraws();
  const std::vector<Rgb> px = Grab();
  ASSERT_EQ(px.size(), size_t(W) * H) << "the draw screen could not be read";
  FlipScreen();
  ASSERT_GT(parent.boxSize.x, 80.0f) << "the drawn content is wider than the stored size";
  auto green = [&](int x, int y) {
    const Rgb c = px[size_t(y) * W + size_t(x)];
    return c.g > 200 && c.r < 60 && c.b < 60;
  };
  // The curve leaves (60, 26) almost level to the right: its first pixels lie inside the title box.
  int start = 0;
  for (int x = 61; x <= 66; ++x) start += green(x, 25) || green(x, 26);
  EXPECT_GE(start, 5);
  // No curve starts at the new size's right edge.
  const int newRight = int(20.0f + parent.boxSize.x), newMiddle = int(16.0f + parent.boxSize.y / 2);
  int there = 0;
  for (int x = newRight + 1; x <= newRight + 4; ++x) there += green(x, newMiddle);
  EXPECT_EQ(there, 0);
}

}  // namespace
