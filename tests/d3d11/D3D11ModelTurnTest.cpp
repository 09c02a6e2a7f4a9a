// A model whose frame is turned, drawn by a model module started with nothing else set up (no library
// start-up, no sine table filled by the caller): the frame's rotation reads the library's sine table,
// which the library fills itself, so the bar lies turned instead of collapsing to a point. Run in a
// child process, so that no earlier case of this run has filled the table already.

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ModelPicture.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

using DISABLED_ModelTurnChild = ModelPicture;

TEST(ModelTurn, AFrameTurnedBeforeAnyOtherSetUpDrawsTurned) {
  EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_ModelTurnChild.*", "model_turn")));
}

// A bar 200 long along x and 20 wide, on a frame turned a quarter turn about the up axis: drawn
// along z, and nothing where it would lie unturned.
TEST_F(DISABLED_ModelTurnChild, QuarterTurnedBarLiesAlongZ) {
  UqMv1::Builder b;
  UqMv1::Transform turn;
  turn.rotate = {0, 1.5707964f, 0};
  const int frame = b.AddFrame("turned", -1, turn);
  const int material = b.AddMaterial("plain", UqMv1::Rgbaf{0.8f, 0.4f, 0.2f, 1.0f});
  b.model.materials[material].ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  std::vector<UqMv1::BuildVertex> v(4);
  for (int i = 0; i < 4; ++i) {
    v[i].position = {(i & 1) ? 100.0f : -100.0f, 0, (i & 2) ? 10.0f : -10.0f};
    v[i].normal = {0, 1, 0};
  }
  b.AddMesh(frame, material, v, {0, 2, 1, 1, 2, 3});
  const int model = Keep(Load(b, "turned.mv1"));
  ASSERT_GE(model, 0);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> screen = Screen();
  const Rgba lit = PlainLitColour();
  EXPECT_EQ(0, CheckRect(screen, -10, -100, 10, 100, lit, 3, "the turned bar"));
  EXPECT_EQ(0, CheckRect(screen, 15, -10, 100, 10, Rgba{0, 0, 0, 255}, 0, "where the bar lies unturned"));
  EXPECT_EQ(0, CheckRect(screen, -100, -10, -15, 10, Rgba{0, 0, 0, 255}, 0, "where the bar lies unturned"));
}

}  // namespace
