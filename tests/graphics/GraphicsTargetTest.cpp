// Draw target: render-target slots with their surface and mip level (ranges, refusals that change
// nothing, the slot-0 size and camera), the back end asked for the target-alpha flag at every change,
// and the draw-state snapshot put back in full, with the draw area as asked for. Expected values are
// worked out by hand from the target sizes and the values set.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QnGraphicsCreate.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnGraphics.h"
#include "QnMask.h"
#include "QnSystemWin.h"
#include "Quenra.h"
#include "RecordingBackEnd.h"

namespace {

class GraphicsTargetTest : public GraphicsTest {
 protected:
  // A drawable (or plain) graph with the given mip levels, a cube map when asked.
  static int MakeGraph(int width, int height, int mipLevels, bool cube, bool drawable = true) {
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    param.Drawable = drawable ? 1 : 0;
    param.DrawableMipLevels = mipLevels;
    param.CubeMap = cube ? 1 : 0;
    return CreateEmptyGraphWithParam(&param, width, height, 0, 0, 0, 0, 0);
  }
  static GRAPHICS_DRAW_SETTINGS &S() { return g_GraphicsSystem.DrawSettings; }
};

TEST_F(GraphicsTargetTest, SlotBindingsOutsideTheirRangesAreRefusedWithoutChange) {
  StartUp(true);
  Recorder.Caps.RenderTargetCount = 4;
  g_GraphicsSystem.Caps.RenderTargetCount = 4;
  const int flat = MakeGraph(64, 64, 3, false);
  const int cube = MakeGraph(32, 32, 1, true);
  const int plain = MakeGraph(64, 64, 1, false, false);
  ASSERT_GE(flat, 0);
  ASSERT_GE(cube, 0);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
  Recorder.Calls.clear();
  struct CASE {
    int slot, graph, surface, mip;
    const char *what;
  } cases[] = {
      {-1, flat, 0, 0, "negative slot"},
      {4, flat, 0, 0, "slot at the device's count"},
      {8, flat, 0, 0, "slot past the list"},
      {1, flat, 1, 0, "surface 1 of a flat graph"},
      {1, cube, 6, 0, "surface 6 of a cube map"},
      {1, cube, -1, 0, "negative surface"},
      {1, flat, 0, 3, "mip level past the last"},
      {0, flat, 0, -1, "negative mip level"},
      {1, plain, 0, 0, "graph that cannot be drawn into"},
      {1, 0x7FFFFFF0, 0, 0, "dead handle"},
      {0, -1, 0, 1, "slot 0 emptied"},
  };
  for (const CASE &c : cases) {
    EXPECT_EQ(-1, BindRenderTargetSlot(c.slot, c.graph, c.surface, c.mip)) << c.what;
  }
  EXPECT_EQ(0, Recorder_Count("SetRenderTargetSlot"));
  EXPECT_EQ(0, Recorder_Count("SetDrawTarget"));
  EXPECT_EQ(GRAPHICS_SCREEN_BACK, S().DrawTargets[0]);
  for (int slot = 1; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot) EXPECT_EQ(0, S().DrawTargets[slot]) << slot;

  // The last face and the last mip level are in range.
  EXPECT_EQ(0, BindRenderTargetSlot(3, cube, 5, 0));
  EXPECT_EQ(0, BindRenderTargetSlot(2, flat, 0, 2));
  EXPECT_EQ((std::vector<int64_t>{2, flat, 0, 2}), Recorder_Last("SetRenderTargetSlot")->Args);
  EXPECT_EQ(cube, S().DrawTargets[3]);
  EXPECT_EQ(5, S().TargetSurface[3]);
  EXPECT_EQ(2, S().TargetMipLevel[2]);
}

TEST_F(GraphicsTargetTest, SlotZeroAtAMipLevelDrawsIntoThatLevelsSize) {
  StartUp(true);
  const int graph = MakeGraph(256, 128, 3, false);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, SetCameraViewCenterD(5, 7));
  Recorder.Calls.clear();
  ASSERT_EQ(0, BindRenderTargetSlot(0, graph, 0, 2));
  EXPECT_EQ((std::vector<int64_t>{0, graph, 0, 2}), Recorder_Last("SetRenderTargetSlot")->Args);
  EXPECT_EQ(graph, GetDrawTargetGraph());
  EXPECT_EQ(64, S().TargetWidth);
  EXPECT_EQ(32, S().TargetHeight);
  int x1, y1, x2, y2;
  ASSERT_EQ(0, GetDrawClipRect(&x1, &y1, &x2, &y2));
  EXPECT_EQ((std::vector<int>{0, 0, 64, 32}), (std::vector<int>{x1, y1, x2, y2}));
  // The default camera of a 64x32 target: centred, at d = 16 / tan 30 in front.
  const double d = double(float(16) / 0.57735026f);
  EXPECT_DOUBLE_EQ(32.0, S().Camera.ScreenCenterX);
  EXPECT_DOUBLE_EQ(16.0, S().Camera.ScreenCenterY);
  EXPECT_DOUBLE_EQ(32.0, S().Camera.Eye.x);
  EXPECT_DOUBLE_EQ(16.0, S().Camera.Eye.y);
  EXPECT_NEAR(-d, S().Camera.Eye.z, 1e-4);

  // The draw area covers the whole new level also when the target before was smaller: a 16x16 Graph,
  // then level 1 (128x64).
  const int small = MakeGraph(16, 16, 1, false);
  ASSERT_GE(small, 0);
  ASSERT_EQ(0, SetDrawTargetGraph(small));
  ASSERT_EQ(0, BindRenderTargetSlot(0, graph, 0, 1));
  ASSERT_EQ(0, GetDrawClipRect(&x1, &y1, &x2, &y2));
  EXPECT_EQ((std::vector<int>{0, 0, 128, 64}), (std::vector<int>{x1, y1, x2, y2}));
  EXPECT_DOUBLE_EQ(64.0, S().Camera.ScreenCenterX);
  EXPECT_DOUBLE_EQ(32.0, S().Camera.ScreenCenterY);

  // Surface and mip level 0 on slot 0 is the plain target change.
  Recorder.Calls.clear();
  ASSERT_EQ(0, BindRenderTargetSlot(0, graph, 0, 0));
  EXPECT_EQ(0, Recorder_Count("SetRenderTargetSlot"));
  EXPECT_EQ(1, Recorder_Count("SetDrawTarget"));
  EXPECT_EQ(256, S().TargetWidth);
  EXPECT_EQ(128, S().TargetHeight);
  EXPECT_EQ(0, S().TargetMipLevel[0]);
}

TEST_F(GraphicsTargetTest, FurtherSlotsBindAndEmptyAndAFailedBindingKeepsTheSlot) {
  StartUp(true);
  const int a = MakeGraph(64, 64, 1, false), b = MakeGraph(64, 64, 1, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
  ASSERT_EQ(0, BindRenderTargetSlot(1, a, 0, 0));
  EXPECT_EQ(a, S().DrawTargets[1]);
  EXPECT_EQ(640, S().TargetWidth) << "slot 1 leaves the target size alone";

  Recorder.Results["SetRenderTargetSlot"] = -1;
  EXPECT_EQ(-1, BindRenderTargetSlot(1, b, 0, 0));
  EXPECT_EQ(a, S().DrawTargets[1]);
  Recorder.Results.erase("SetRenderTargetSlot");

  ASSERT_EQ(0, BindRenderTargetSlot(1, -1, 0, 0));
  EXPECT_EQ(-1, S().DrawTargets[1]);
  EXPECT_EQ((std::vector<int64_t>{1, -1, 0, 0}), Recorder_Last("SetRenderTargetSlot")->Args);
}

TEST_F(GraphicsTargetTest, SlotsNeedAHardwareBackEnd) {
  StartUp(false);
  g_GraphicsSystem.Caps.RenderTargetCount = 8;
  const int graph = MakeGraph(64, 64, 1, false);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(-1, BindRenderTargetSlot(1, graph, 0, 0));
  EXPECT_EQ(0, BindRenderTargetSlot(0, graph, 0, 0)) << "slot 0 at level 0 is the software target change";
  EXPECT_EQ(graph, GetDrawTargetGraph());
}

// Software drawing cannot keep alpha in a target: a drawable Graph that carries alpha (none can be
// made so here; its record is marked) is refused before the mask is switched off or slot 0 changes.
TEST_F(GraphicsTargetTest, SoftwareRefusesAGraphWithAlphaBeforeChangingAnything) {
  StartUp(false);
  const int graph = MakeGraph(32, 32, 1, false);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, CreateMaskScreen());
  ASSERT_EQ(0, SetUseMaskScreenFlag(1));
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(nullptr, record);
  record->Orig->Desc.Alpha = 1;
  EXPECT_EQ(-1, SetDrawTargetGraph(graph));
  EXPECT_EQ(GRAPHICS_SCREEN_BACK, GetDrawTargetGraph());
  EXPECT_EQ(1, Mask_GetUseFlag());
  record->Orig->Desc.Alpha = 0;
  EXPECT_EQ(0, SetDrawTargetGraph(graph));
  EXPECT_EQ(1, Mask_GetUseFlag()) << "a change that succeeds keeps the mask in use";
  SetDrawTargetGraph(GRAPHICS_SCREEN_BACK);
  DeleteMaskScreen();
}

// Every change of a draw target asks the active back end, once, to recompute the target-alpha flag,
// when the slots already name the new targets; a refused change asks nothing. The flag is the back
// end's to set: the front end leaves it alone.
std::vector<std::pair<int, int>> AlphaRefreshes;  // slot 0 and slot 1 as each refresh saw them

TEST_F(GraphicsTargetTest, EveryChangeOfADrawTargetAsksTheBackEndForTheAlphaFlag) {
  StartUp(true);
  AlphaRefreshes.clear();
  RecorderTables[2].RefreshTargetAlphaFlag = [] {
    const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
    AlphaRefreshes.emplace_back(s.DrawTargets[0], s.DrawTargets[1]);
    return 0;
  };
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  const int withAlpha = CreateEmptyGraphWithParam(&param, 16, 16, 0, 0, 0, 0, 0);
  const int second = MakeGraph(16, 16, 1, false);
  const int mipped = MakeGraph(64, 64, 3, false);
  const int plain = MakeGraph(16, 16, 1, false, false);
  ASSERT_GE(withAlpha, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(mipped, 0);
  ASSERT_GE(plain, 0);
  const int back = GRAPHICS_SCREEN_BACK;
  struct CASE {
    const char *what;
    std::function<int()> change;
    int result;
    std::vector<std::pair<int, int>> seen;
  } cases[] = {
      {"a Graph with alpha into slot 0", [&] { return SetDrawTargetGraph(withAlpha); }, 0, {{withAlpha, 0}}},
      {"the same target again", [&] { return SetDrawTargetGraph(withAlpha); }, 0, {{withAlpha, 0}}},
      {"a second slot bound", [&] { return BindRenderTargetSlot(1, second, 0, 0); }, 0, {{withAlpha, second}}},
      {"the second slot emptied", [&] { return BindRenderTargetSlot(1, -1, 0, 0); }, 0, {{withAlpha, -1}}},
      {"slot 0 at a mip level", [&] { return BindRenderTargetSlot(0, mipped, 0, 1); }, 0, {{mipped, -1}}},
      {"a slot binding refused", [&] { return BindRenderTargetSlot(1, plain, 0, 0); }, -1, {}},
      {"a target change refused", [&] { return SetDrawTargetGraph(plain); }, -1, {}},
      {"the back screen", [&] { return SetDrawTargetGraph(back); }, 0, {{back, -1}}},
      {"the Graph of slot 1 deleted",
       [&] {
         EXPECT_EQ(0, BindRenderTargetSlot(1, second, 0, 0));
         AlphaRefreshes.clear();
         return DeleteAnyHandle(second);
       },
       0, {{back, -1}}},
  };
  for (const CASE &c : cases) {
    AlphaRefreshes.clear();
    EXPECT_EQ(c.result, c.change()) << c.what;
    EXPECT_EQ(c.seen, AlphaRefreshes) << c.what;
    EXPECT_EQ(0, S().TargetHasAlpha) << c.what;
  }
}

TEST_F(GraphicsTargetTest, SnapshotPutsTheDrawStateBack) {
  StartUp(true);
  const int graph = MakeGraph(200, 100, 1, false);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, SetDrawTargetGraph(graph));
  ASSERT_EQ(0, Graphics_SetBackgroundColor(10, 20, 30, 40));
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 128));
  ASSERT_EQ(0, SetDrawSamplingMode(1));
  ASSERT_EQ(0, SetDrawClipRect(10, 20, 150, 90));
  const VEC3D eye = {1, 2, -300}, at = {1, 2, 0}, up = {0, 1, 0};
  ASSERT_EQ(0, SetCameraLookAtD(&eye, &at, &up));
  S().ProjectionKind = 1;
  S().ProjectionOrthoSize = 50;
  S().ProjectionNear = 2;
  S().ProjectionFar = 900;
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  MAT4D world = {};
  Mat4D_SetIdentity(&world);
  world.m[3][0] = 7;
  ASSERT_EQ(0, SetWorldTransformD(&world));
  ASSERT_EQ(0, SetTextureAddressUV(1, 3, 5));
  S().CullMode = 2;
  S().MaxAnisotropy = 4;
  const GRAPHICS_DRAW_SETTINGS before = S();

  DRAW_STATE_BACKUP backup;
  ASSERT_EQ(0, SaveDrawScreenState(&backup));
  EXPECT_EQ(graph, backup.DrawTarget);
  EXPECT_EQ((std::vector<int>{10, 20, 30, 40}), std::vector<int>(backup.BackgroundColor, backup.BackgroundColor + 4));
  EXPECT_EQ((std::vector<int>{10, 20, 150, 90}), std::vector<int>(backup.DrawArea, backup.DrawArea + 4));
  EXPECT_EQ(1, backup.ProjectionKind);
  EXPECT_EQ(50.0, backup.ProjectionOrthoSize);

  // Everything changed, the target first (it resets the camera and the draw area).
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
  ASSERT_EQ(0, Graphics_SetBackgroundColor(0, 0, 0, 0));
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_NONE, 255));
  ASSERT_EQ(0, SetDrawSamplingMode(0));
  ASSERT_EQ(0, SetTextureAddressUV(2, 2, 5));
  S().CullMode = 0;
  S().MaxAnisotropy = 1;
  Recorder.Calls.clear();

  ASSERT_EQ(0, RestoreDrawScreenState(&backup));
  const GRAPHICS_DRAW_SETTINGS &after = S();
  EXPECT_EQ(graph, GetDrawTargetGraph());
  EXPECT_EQ(200, after.TargetWidth);
  const int32_t *background = g_GraphicsSystem.BackgroundColor;
  EXPECT_EQ((std::vector<int>{10, 20, 30, 40}), std::vector<int>(background, background + 4));
  EXPECT_EQ(BLEND_MODE_ALPHA, after.BlendMode);
  EXPECT_EQ(128, after.BlendParam);
  EXPECT_EQ(1, after.DrawMode);
  EXPECT_EQ((std::vector<int64_t>{1}), Recorder_Last("SetDrawMode")->Args);
  EXPECT_EQ(10, after.RequestedDrawArea.left);
  EXPECT_EQ(90, after.RequestedDrawArea.bottom);
  EXPECT_EQ(0, std::memcmp(&before.World.d, &after.World.d, sizeof(MAT4D)));
  EXPECT_EQ(7.0, after.World.d.m[3][0]);
  EXPECT_EQ(0, std::memcmp(&before.View.d, &after.View.d, sizeof(MAT4D)));
  EXPECT_EQ(1, after.ProjectionKind);
  EXPECT_EQ(50.0, after.ProjectionOrthoSize);
  EXPECT_EQ(2.0, after.ProjectionNear);
  EXPECT_EQ(900.0, after.ProjectionFar);
  EXPECT_EQ(0, std::memcmp(&before.ProjectionComputed, &after.ProjectionComputed, sizeof(MAT4D)));
  // Orthographic, size 50 over the height, aspect 100/200: x scale 2/(50/0.5), y scale 2/50.
  EXPECT_NEAR(0.02, after.ProjectionComputed.m[0][0], 1e-12);
  EXPECT_NEAR(0.04, after.ProjectionComputed.m[1][1], 1e-12);
  EXPECT_EQ(0, std::memcmp(&before.ViewportTransform.d, &after.ViewportTransform.d, sizeof(MAT4D)));
  EXPECT_EQ(1, after.TexAddressU[5]);
  EXPECT_EQ(3, after.TexAddressV[5]);
  EXPECT_EQ(2, after.CullMode);
  EXPECT_EQ(4, after.MaxAnisotropy);
  EXPECT_EQ((std::vector<int64_t>{4}), Recorder_Last("SetMaxAnisotropy")->Args);
}

// The snapshot keeps the draw area as it was asked for, not as the target clipped it: put back on the
// same target it is clipped the same way, and the request is the caller's again.
TEST_F(GraphicsTargetTest, SnapshotKeepsTheRequestedDrawArea) {
  StartUp(true);
  const int graph = MakeGraph(200, 100, 1, false);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, SetDrawTargetGraph(graph));
  auto corners = [](const RECT_I32 &r) { return std::vector<int>{r.left, r.top, r.right, r.bottom}; };
  const struct {
    const char *what;
    RECT_I32 asked, clipped;
  } cases[] = {
      {"inside the target", {10, 20, 150, 90}, {10, 20, 150, 90}},
      {"larger than the target", {-30, -40, 500, 400}, {0, 0, 200, 100}},
      {"past its right and bottom edges", {50, 60, 260, 130}, {50, 60, 200, 100}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(0, SetDrawClipRect(c.asked.left, c.asked.top, c.asked.right, c.asked.bottom)) << c.what;
    ASSERT_EQ(corners(c.clipped), corners(S().DrawArea)) << c.what;
    DRAW_STATE_BACKUP backup;
    ASSERT_EQ(0, SaveDrawScreenState(&backup));
    EXPECT_EQ(corners(c.asked), std::vector<int>(backup.DrawArea, backup.DrawArea + 4)) << c.what;
    ASSERT_EQ(0, SetDrawClipRect(1, 2, 3, 4));
    ASSERT_EQ(0, RestoreDrawScreenState(&backup));
    EXPECT_EQ(corners(c.asked), corners(S().RequestedDrawArea)) << c.what;
    EXPECT_EQ(corners(c.clipped), corners(S().DrawArea)) << c.what;
  }
}

TEST_F(GraphicsTargetTest, RestoreBeforeLibraryStartUpAlsoTakesVSyncAndHardwareChoice) {
  StartUp(true);
  DRAW_STATE_BACKUP backup;
  ASSERT_EQ(0, SaveDrawScreenState(&backup));
  EXPECT_EQ(1, backup.HardwareFlag);
  backup.VSyncWait = 0;
  backup.HardwareFlag = 0;
  g_GraphicsSystem.NoVSyncWait = 0;
  ASSERT_EQ(0, RestoreDrawScreenState(&backup));
  EXPECT_EQ(0, GetVSyncWaitEnabled());
  EXPECT_EQ(1, g_GraphicsSystem.HardwareForbidden);
  g_GraphicsSystem.HardwareForbidden = 0;
  EXPECT_EQ(-1, SaveDrawScreenState(nullptr));
  EXPECT_EQ(-1, RestoreDrawScreenState(nullptr));

  // After the library's start-up both are left alone, and the backup's hardware flag says whether a
  // hardware back end draws.
  g_SystemState.Initialized = 1;
  g_GraphicsSystem.NoVSyncWait = 0;
  DRAW_STATE_BACKUP started;
  ASSERT_EQ(0, SaveDrawScreenState(&started));
  EXPECT_EQ(1, started.HardwareFlag);
  started.VSyncWait = 0;
  started.HardwareFlag = 0;
  const int restored = RestoreDrawScreenState(&started);
  g_SystemState.Initialized = 0;
  ASSERT_EQ(0, restored);
  EXPECT_EQ(1, GetVSyncWaitEnabled());
  EXPECT_EQ(0, g_GraphicsSystem.HardwareForbidden);
}

// Each projection kind comes back from its own value: the field of view (0), the orthographic size
// (1) or the given matrix (2), with the planes and the aspect scale.
TEST_F(GraphicsTargetTest, SnapshotPutsEveryProjectionKindBack) {
  StartUp(true);
  MAT4D given = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) given.m[i][j] = 0.125 * (i * 4 + j + 1);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    if (kind == 2) {
      ASSERT_EQ(0, SetCameraProjectionMatrixD(&given));
    } else {
      S().ProjectionKind = kind;
      S().ProjectionFov = 0.75;
      S().ProjectionOrthoSize = 320;
      S().ProjectionNear = 3;
      S().ProjectionFar = 700;
      S().ProjectionAspectScale = 1.5;
      ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
    }
    const GRAPHICS_DRAW_SETTINGS before = S();
    DRAW_STATE_BACKUP backup;
    ASSERT_EQ(0, SaveDrawScreenState(&backup));
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_FRONT));  // the target's default camera: kind 0
    ASSERT_EQ(0, S().ProjectionKind);
    ASSERT_EQ(0, RestoreDrawScreenState(&backup));
    EXPECT_EQ(kind, S().ProjectionKind);
    EXPECT_EQ(0, std::memcmp(&before.ProjectionComputed, &S().ProjectionComputed, sizeof(MAT4D)));
    EXPECT_EQ(0, std::memcmp(&before.Projection.d, &S().Projection.d, sizeof(MAT4D)));
    if (kind == 2) {
      EXPECT_EQ(0, std::memcmp(&given, &S().ProjectionComputed, sizeof(MAT4D)));
    } else {
      if (kind == 0) {
        EXPECT_EQ(0.75, S().ProjectionFov);
      } else {
        EXPECT_EQ(320.0, S().ProjectionOrthoSize);
      }
      EXPECT_EQ(3.0, S().ProjectionNear);
      EXPECT_EQ(700.0, S().ProjectionFar);
      EXPECT_EQ(1.5, S().ProjectionAspectScale);
    }
  }
}

}  // namespace
