// Blend rates of an attached animation: any finite rate is taken as it is (rates are not limited and
// may extrapolate), a rate that is no number is refused with -1 and leaves the rate, the matrices and
// the frame's world position as they were, since it would spread into every blended matrix.

#include <cmath>
#include <limits>

#include "ModelTestSupport.h"

namespace {

class ModelBoundAnimBlendTest : public ModelTest {};

// A root and one child "Moved" that the set translates by (4, 0, 0) over 10 time units.
struct BlendRateModel {
  UqMv1::Builder b;
  int moved = -1;
  BlendRateModel() {
    const int root = b.AddFrame("Root");
    moved = b.AddFrame("Moved", root);
    b.AddMesh(moved, b.AddMaterial("M", {1, 1, 1, 1}), {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0)}, {0, 1, 2});
    const int set = b.AddAnimSet("Move");
    UqMv1::KeySet k;
    k.type = UqMv1::kKeyVector;
    k.dataType = UqMv1::kTranslate;
    k.timeType = 1;
    k.num = 2;
    k.times = {0, 10};
    k.values = {0, 0, 0, 4, 0, 0};
    b.AddKeySet(set, moved, k);
  }
};

TEST_F(ModelBoundAnimBlendTest, FiniteRatesAreTakenAndRatesThatAreNoNumberRefused) {
  BlendRateModel m;
  const int model = MakeModel(WriteMv1(m.b.Finish()));
  ASSERT_GE(model, 0);
  const int slot = MV1BindAnim(model, 0, -1, 0);
  ASSERT_EQ(0, slot);
  ASSERT_EQ(0, MV1SetBoundAnimTime(model, slot, 10));  // the key (4, 0, 0)
  MV1_INST_MODEL *inst = MV1_GetModel(model);
  ASSERT_NE(nullptr, inst);
  struct Case {
    float rate;
    int result;
    float x;  // the frame's world x afterwards: the rate times 4 (the default pose is at 0)
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.5f, 0, 2.0f}, {2.0f, 0, 8.0f}, {nan, -1, 8.0f}, {inf, -1, 8.0f}, {-inf, -1, 8.0f}, {1.0f, 0, 4.0f},
      {-0.5f, 0, -2.0f}, {nan, -1, -2.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(c.result, MV1SetBoundAnimBlend(model, slot, c.rate));
    const VEC3F p = MV1GetFrameWorldPosition(model, m.moved);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_NEAR(c.x, p.x, 1e-5);
    EXPECT_NEAR(0.0, p.y, 1e-5);
    const float stored = inst->AnimBlendTable[m.moved * inst->AnimSlotCapacity + slot].BlendRate;
    EXPECT_TRUE(std::isfinite(stored));
  }
  MV1DestroyModel(model);
}

}  // namespace
