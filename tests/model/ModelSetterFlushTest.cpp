// The model setters' change protocol: a setter called with the value already stored changes nothing
// and leaves a pending pack-draw batch pending; a new value draws the pending batch first (the batch
// was queued with the old state) and then stores the value.

#include "ModelTestSupport.h"
#include "QnGraphics.h"

namespace {

// One table-driven test uses a single model whose state carries over from case to case. Each round
// renders to queue a batch, calls one setter, checks whether the batch is still pending, then
// flushes.
class ModelSetterFlushTest : public ModelTest {};

TEST_F(ModelSetterFlushTest, EqualValuesLeaveTheBatchPendingAndNewValuesDrawItFirst) {
  const int model = MakePackDrawModel(WriteMv1(ChainWithOneQuad()));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *m = MV1_GetModel(model);
  ASSERT_NE(0, m->Base->UsePackDraw);
  // A copy taken before any setter runs, so it still equals the stored colour when its case comes
  // up.
  const COLOR_RGBAF emissive = m->Materials[0].Emissive;
  const COLOR_RGBAF glow = {0.5f, 0.25f, 1, 1};
  struct Case {
    const char *what;
    int (*set)(int model, const COLOR_RGBAF &emissive, const COLOR_RGBAF &glow);
    bool flushes;
  };
  // Order matters: the cases that must not flush rely on the loaded opacity 1, visible 1 and
  // emissive colour. After opacity 0.5, setting 1 again would be a change.
  const Case cases[] = {
      {"opacity 1 again", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &) { return MV1SetModelOpacity(h, 1.0f); }, false},
      {"opacity 2, clamped to the stored 1", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &) { return MV1SetModelOpacity(h, 2.0f); }, false},
      {"visible 1 again", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &) { return MV1SetModelVisible(h, 1); }, false},
      {"visible 257, whose low byte is the stored 1", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &) { return MV1SetModelVisible(h, 257); }, false},
      {"the stored emissive colour", [](int h, const COLOR_RGBAF &e, const COLOR_RGBAF &) { return MV1SetMaterialEmissiveColor(h, 0, &e); }, false},
      {"opacity 0.5", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &) { return MV1SetModelOpacity(h, 0.5f); }, true},
      {"a new emissive colour", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &g) { return MV1SetMaterialEmissiveColor(h, 0, &g); }, true},
      {"visible 2", [](int h, const COLOR_RGBAF &, const COLOR_RGBAF &) { return MV1SetModelVisible(h, 2); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, MV1RenderModel(model));
    ASSERT_EQ(m, g_MV1Module.PendingPackDraw);
    const int queued = m->PackDrawCount;
    // Without a non-empty batch, the zero count expected after a flush would prove nothing.
    ASSERT_GT(queued, 0);
    EXPECT_EQ(0, c.set(model, emissive, glow));
    if (c.flushes) {
      EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw);
      EXPECT_EQ(0, m->PackDrawCount);
    } else {
      EXPECT_EQ(m, g_MV1Module.PendingPackDraw);
      EXPECT_EQ(queued, m->PackDrawCount);
    }
    // Empties the batch an equal value left behind, so the next round starts clean; after a
    // flushing case it must also return 0 with nothing pending.
    EXPECT_EQ(0, MV1FlushPendingPackDraw());
  }
  // 0.5 and 0.25 are exact in binary, so plain equality works.
  EXPECT_EQ(0.5f, m->DrawState.OpacityRate);
  EXPECT_EQ(2, m->DrawState.Visible);
  EXPECT_EQ(0.25f, m->Materials[0].Emissive.g);
  MV1DestroyModel(model);
}

}  // namespace
