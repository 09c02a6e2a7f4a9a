// A pack-drawn instance drawn later, when its batch is flushed, is drawn under the mask screen like an
// instance drawn at once: each draw gets one mask begin and one after, and a batch flushed by the
// after hook of an open pair draws inside that pair instead of opening a second one.

#include "ModelTestSupport.h"
#include "QnGraphics.h"
#include "QnMask.h"

namespace {

class ModelPackMaskTest : public ModelTest {
 protected:
  // A pack-drawn quad, or -1.
  int MakePackModel() { return MakePackDrawModel(WriteMv1(ChainWithOneQuad())); }
};

TEST_F(ModelPackMaskTest, AFlushedBatchIsDrawnInsideOneMaskPair) {
  const int model = MakePackModel();
  ASSERT_GE(model, 0);
  const int other = MakePackModel();
  ASSERT_GE(other, 0);
  MV1_INST_MODEL *m = MV1_GetModel(model);
  ASSERT_NE(0, m->Base->UsePackDraw);
  ASSERT_EQ(0, CreateMaskScreen());
  ASSERT_EQ(1, MaskScreen_IsInUse());
  struct Case {
    const char *what;
    int (*flush)(int model, int other);
    int pairs;
  };
  const Case cases[] = {
      {"an explicit flush", [](int, int) { return MV1FlushPendingPackDraw(); }, 1},
      {"a setter with a new value", [](int h, int) { return MV1SetModelOpacity(h, 0.5f); }, 1},
      {"another instance's draw, then its own flush",
       [](int, int o) {
         const int result = MV1RenderModel(o);
         return result < 0 ? result : MV1FlushPendingPackDraw();
       },
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, MV1RenderModel(model));
    ASSERT_EQ(m, g_MV1Module.PendingPackDraw);
    Recorder.Calls.clear();
    EXPECT_EQ(0, c.flush(model, other));
    EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw);
    EXPECT_EQ(0, m->PackDrawCount);
    EXPECT_EQ(c.pairs, Recorder_Count("Mask_DrawBegin"));
    EXPECT_EQ(c.pairs, Recorder_Count("Mask_DrawAfter"));
    // Begins and afters alternate, a begin first.
    int open = 0;
    for (const RECORDED_CALL &call : Recorder.Calls) {
      if (call.Name == "Mask_DrawBegin") {
        EXPECT_EQ(0, open++);
      } else if (call.Name == "Mask_DrawAfter") {
        EXPECT_EQ(1, open--);
      }
    }
    EXPECT_EQ(0, g_MaskScreen.BeginNesting);
  }
  MV1DestroyModel(other);
  MV1DestroyModel(model);
}

TEST_F(ModelPackMaskTest, ABatchFlushedByAnAfterHookDrawsInsideThatPair) {
  const int model = MakePackModel();
  ASSERT_GE(model, 0);
  ASSERT_EQ(0, CreateMaskScreen());
  ASSERT_EQ(1, MaskScreen_IsInUse());
  const RECT_I32 area = g_GraphicsSystem.DrawSettings.DrawArea;
  ASSERT_EQ(0, Mask_DrawBegin(&area));
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_NE(nullptr, g_MV1Module.PendingPackDraw);
  Recorder.Calls.clear();
  ASSERT_EQ(0, Mask_DrawAfter(&area));
  EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw) << "the after hook draws what is pending";
  EXPECT_EQ(0, Recorder_Count("Mask_DrawBegin")) << "no second pair is opened";
  EXPECT_EQ(1, Recorder_Count("Mask_DrawAfter"));
  EXPECT_EQ(0, g_MaskScreen.BeginNesting);
  MV1DestroyModel(model);
}

}  // namespace
