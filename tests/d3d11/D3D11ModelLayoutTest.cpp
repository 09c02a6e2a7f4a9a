// The Direct3D 11 model renderer's input layouts: a list whose layout the device refuses is not drawn
// (the layout bound before describes another vertex), and once the device makes layouts again the
// list draws as before. A base whose buffers could not be made is not drawn, and its draws do not try
// again: the buffers come back with the device.

#include <gtest/gtest.h>

#include "D3D11CallCounter.h"
#include "ModelPicture.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnMemory.h"
#include "QnModel.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

// One counted draw of a step: the layouts refused or not, the buffers made again with the device or not.
struct Step {
  bool refuseLayouts, deviceBack;
  int drawsAtLeast, drawsAtMost;
  Rgba want;
  const char *what;
};

class D3D11ModelLayout : public ModelPicture {
 protected:
  void DrawStep(int model, const Step &step) {
    if (step.deviceBack) {
      ASSERT_EQ(0, MV1CreateAllVertexBuffers(0));
    }
    Clear(0, 0, 0, 255);
    d3d11test::RefuseInputLayouts(g_DirectXAPI.Device, step.refuseLayouts);
    d3d11test::InstallCallCounter(g_DirectXAPI.Context);
    d3d11test::ResetCallCounts();
    const int result = MV1RenderModel(model);
    FlushPendingDraws();
    const int draws = d3d11test::CallCount(d3d11test::kDrawIndexed);
    d3d11test::RemoveCallCounter(g_DirectXAPI.Context);
    d3d11test::RefuseInputLayouts(g_DirectXAPI.Device, false);
    EXPECT_EQ(0, result) << step.what;
    EXPECT_GE(draws, step.drawsAtLeast) << step.what;
    EXPECT_LE(draws, step.drawsAtMost) << step.what;
    EXPECT_EQ(0, CheckRect(Screen(), -40, -40, 40, 40, step.want, 3, step.what));
  }
};

TEST_F(D3D11ModelLayout, AListWhoseLayoutIsRefusedIsNotDrawn) {
  UqMv1::Builder b;
  AddPlainQuad(b, 40);
  const int model = Keep(Load(b, "layout.mv1"));
  ASSERT_GE(model, 0);
  const Rgba lit = PlainLitColour();
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_EQ(0, CheckRect(Screen(), -40, -40, 40, 40, lit, 3, "before"));

  // A 2D line binds the 2D vertex layout; the model's layouts are made again on its next draw.
  ASSERT_EQ(0, Draw2DLine(0, 0, 10, 0, 0xFFFFFFFFu, 1));
  FlushPendingDraws();
  ASSERT_EQ(0, Graphics_D3D11_InputLayout_ReleaseModelSet());
  for (const Step &step : {Step{true, false, 0, 0, Rgba{0, 0, 0, 255}, "layouts refused"},
                           Step{false, false, 1, 1000, lit, "layouts made again"}}) {
    DrawStep(model, step);
  }
}

TEST_F(D3D11ModelLayout, ABaseWhoseBuffersFailedIsSkippedUntilTheDeviceMakesThemAgain) {
  UqMv1::Builder b;
  AddPlainQuad(b, 40);
  const int model = Keep(Load(b, "nobuffers.mv1"));
  ASSERT_GE(model, 0);
  const int base = MV1_GetModel(model)->Base->Header.Handle;
  const Rgba lit = PlainLitColour();
  ASSERT_EQ(0, MV1_Hardware_ReleaseBaseBuffers(base));
  Memory_FailAllocation(0);
  ASSERT_EQ(-1, MV1_Hardware_CreateBaseBuffers(base, 1, 0));
  ASSERT_EQ(0, Memory_FailAllocation(-1));
  for (const Step &step : {Step{false, false, 0, 0, Rgba{0, 0, 0, 255}, "first draw after the failed set-up"},
                           Step{false, false, 0, 0, Rgba{0, 0, 0, 255}, "second draw"},
                           Step{false, true, 1, 1000, lit, "buffers made with the device"}}) {
    DrawStep(model, step);
  }
}

}  // namespace
