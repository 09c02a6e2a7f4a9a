// The fixture of the Direct3D 9 state-cache, batch and blend-state tests: the back end started on the
// test window with the device's calls logged (D3D9Intercept.h), and one queued point that a state change
// must draw before it changes anything.
#pragma once

#include <gtest/gtest.h>

#include "D3D9Intercept.h"
#include "D3D9TestSupport.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"

namespace d3d9test {

class D3D9Cache : public frontendtest::SharedFrontEnd {
 protected:
  // The deferred depth clear is counted from a start's own first frame.
  bool SharesFrontEnd() const override { return !CaseIsOneOf({"TheDepthClearWaitsUntilDepthIsTurnedOn"}); }
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFatalFailure()) return;
    FlushPendingDraws();
    InstallCallLog(g_DirectX9API.Device, g_DirectX9API.DeviceEx != nullptr);
  }
  void TearDown() override {
    g_GraphicsD3D9StateCache.forceRefresh = 0;
    RemoveCallLog(g_DirectX9API.Device);
    FrontEnd::TearDown();
  }

  // One 2D point queued in the batch and not drawn yet.
  static void QueuePoint() { ASSERT_NE(Graphics_D3D9_Batch_Reserve(0, D3DPT_POINTLIST, 1), nullptr); }
  static int Queued() { return g_GraphicsD3D9StateCache.batch.count; }
};

}  // namespace d3d9test
