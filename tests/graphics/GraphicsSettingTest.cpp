// Draw settings: the defaults after start-up, the setters' compare-first rule, clamping and the
// defaults drawn for values outside the back ends' tables, the draw area and its viewport matrix, the 2D/3D
// device state, the subtract emulation and the blend Graph.

#include <climits>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "QnGraphicsCreate.h"
#include "QnGraphicsSetting.h"
#include "QnLog.h"
#include "Quenra.h"
#include "LogFile.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsSettingTest = GraphicsTest;

// A const reference to the live settings, so each use after a setter reads the new value. Tests
// that must plant a value write to g_GraphicsSystem.DrawSettings directly.
const GRAPHICS_DRAW_SETTINGS &Settings() { return g_GraphicsSystem.DrawSettings; }

TEST_F(GraphicsSettingTest, DefaultsAfterStartUp) {
  StartUp(true);
  const GRAPHICS_DRAW_SETTINGS &s = Settings();
  EXPECT_EQ(0xFFFFFFFFu, s.FogColor);
  EXPECT_EQ(0.0f, s.FogStart);
  EXPECT_EQ(1500.0f, s.FogEnd);
  EXPECT_EQ(3, s.FogMode);
  EXPECT_EQ(-1, s.BlendGraph);
  // -4 stands for the main screen as draw target; later tests put the same value back into
  // DrawTargets[0] after planting a bad one.
  EXPECT_EQ(-4, GetDrawTargetGraph());
  EXPECT_EQ(0.2f, s.Depth2D);
  EXPECT_EQ(4, s.DepthFunc2D);
  EXPECT_EQ(4, s.DepthFunc3D);
  EXPECT_EQ(3, s.FillMode);
  EXPECT_EQ(-1, s.AlphaTestMode);
  EXPECT_EQ(1, s.MaxAnisotropy);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(3, s.TexAddressU[i]);
    EXPECT_EQ(3, s.TexAddressV[i]);
    EXPECT_EQ(3, s.TexAddressW[i]);
  }
  EXPECT_EQ(255, s.DrawBright.r);
  EXPECT_EQ(255, s.DrawBright.g);
  EXPECT_EQ(255, s.DrawBright.b);
  int x1, y1, x2, y2;
  GetDrawClipRect(&x1, &y1, &x2, &y2);
  // Comparing two vectors checks all four edges in one expectation and prints them together when
  // it fails.
  EXPECT_EQ((std::vector<int>{0, 0, 640, 480}), (std::vector<int>{x1, y1, x2, y2}));
  EXPECT_EQ(640, s.TargetWidth);
  EXPECT_EQ(480, s.TargetHeight);
  EXPECT_EQ(10.0, s.ProjectionNear);
  EXPECT_EQ(10000.0, s.ProjectionFar);
  // This is pi/3 rounded to float and widened to double. The exact compare holds only while the
  // default passes through a float; pi/3 computed in double is 1.0471975511965976 and would not
  // match.
  EXPECT_EQ(1.0471975803375244, s.ProjectionFov);
  EXPECT_EQ(1.0f, s.ViewportScale);
  EXPECT_EQ(20.0f, g_GraphicsSystem.Material.Power);
  EXPECT_EQ(0.8f, g_GraphicsSystem.Material.Diffuse.r);
  EXPECT_EQ(1.0f, g_GraphicsSystem.Material.Diffuse.a);
  EXPECT_EQ(1, g_GraphicsSystem.SettingsChanged);
  EXPECT_EQ(1, g_GraphicsSystem.LightsChanged);
  EXPECT_EQ(1, g_GraphicsSystem.CreateSettings.AlphaTest);
  EXPECT_EQ(0, g_GraphicsSystem.CreateSettings.ColorBitDepth);
}

// The reset tells the device about draw bright and fog, which it does not hold yet at start-up.
TEST_F(GraphicsSettingTest, ResetPushesDrawBrightAndFogToTheDevice) {
  // Start-up is done by hand here because the calls made during it are the subject; StartUp(true)
  // returns with an empty call list, as TextureAddressStages relies on. The result must be set
  // before the recorder is installed and start-up runs.
  Recorder.InitializeResult[2] = 0;
  InstallRecorder();
  ASSERT_EQ(0, Graphics_StartUp());
  const RECORDED_CALL *bright = Recorder_Last("SetDrawBright");
  // Recorder_Last gives a null pointer when no such call was recorded, so the test stops here
  // before reading Args.
  ASSERT_NE(nullptr, bright);
  EXPECT_EQ((std::vector<int64_t>{255, 255, 255}), bright->Args);
  EXPECT_EQ((std::vector<int64_t>{3}), Recorder_Last("SetFogMode")->Args);
  // The unsigned literal widens to 4294967295. A plain -1 would widen to a negative number and not
  // match the recorded colour.
  EXPECT_EQ((std::vector<int64_t>{int64_t(0xFFFFFFFFu)}), Recorder_Last("SetFogColor")->Args);
  EXPECT_EQ(Recorder_Args(0.0f, 1500.0f), Recorder_Last("SetFogStartEnd")->Args);
  EXPECT_EQ((std::vector<int64_t>{0, 0, 640, 480}), Recorder_Last("SetDrawArea")->Args);
  // A second reset with everything at its default sends none of them again.
  Recorder.Calls.clear();
  Graphics_DrawSettings_Reset();
  EXPECT_EQ(0, Recorder_Count("SetDrawBright"));
  EXPECT_EQ(0, Recorder_Count("SetFogColor"));
  EXPECT_EQ(0, Recorder_Count("SetFogStartEnd"));
}

TEST_F(GraphicsSettingTest, BlendParameterIsClampedAndUnchangedValuesCallNothing) {
  StartUp(true);
  struct CASE {
    int Param, Stored;
  };
  // Each stored value differs from the one before it (255, then 0, then 128), so each round is a
  // real change and reaches the device. 300 is cut to 255 and -5 is raised to 0 before the value
  // is stored or passed on.
  for (const CASE &c : {CASE{300, 255}, CASE{-5, 0}, CASE{128, 128}}) {
    EXPECT_EQ(0, SetCurrentBlendMode(1, c.Param));
    int mode = -1, param = -1;
    GetCurrentBlendMode(&mode, &param);
    EXPECT_EQ(1, mode);
    EXPECT_EQ(c.Stored, param);
    EXPECT_EQ(c.Stored, g_MemImgRenderState.BlendParam);
    EXPECT_EQ((std::vector<int64_t>{1, c.Stored}), Recorder_Last("SetBlendMode")->Args);
  }
  // The same mode and parameter: no wait, no software renderer, no back end.
  Recorder.Calls.clear();
  // 7 is planted behind the setter's back as a marker. The setter compares with DrawSettings,
  // finds nothing new and returns before it writes the software state, so the 7 survives. The test
  // then puts 1 back by hand, so that both copies of the mode agree again.
  g_MemImgRenderState.BlendMode = 7;
  EXPECT_EQ(0, SetCurrentBlendMode(1, 128));
  EXPECT_EQ(0, SetCurrentBlendMode(1, 128 + 0));
  EXPECT_EQ(7, g_MemImgRenderState.BlendMode);
  EXPECT_TRUE(Recorder.Calls.empty());
  g_MemImgRenderState.BlendMode = 1;
}

// Setters have no failure path: a value outside the back ends' tables is taken (0; the blend mode
// reads back as it was given) and drawn with as the setting's default, blend mode 0, the back end's
// own alpha test (-1), nearest sampling and clamped addressing, on the device and in the software
// renderer alike. A stage below -1 does nothing, as one above 15 does.
TEST_F(GraphicsSettingTest, ValuesOutsideTheTablesAreTakenAndDrawnAsTheDefaults) {
  StartUp(true);
  for (int mode : {-1, 33, 1000, INT_MIN, INT_MAX}) {
    // A valid mode goes in first, so that falling back to 0 is a change in every round and the
    // recorded call belongs to this round's value.
    ASSERT_EQ(0, SetCurrentBlendMode(2, 100));
    EXPECT_EQ(0, SetCurrentBlendMode(mode, 300)) << mode;
    int got = 0, param = 0;
    GetCurrentBlendMode(&got, &param);
    // Two values are kept: the mode as it was given, which the getter returns, and the mode drawn
    // with, which is 0 in DrawSettings, in the software state and in the device call.
    EXPECT_EQ(mode, got);
    EXPECT_EQ(255, param);
    EXPECT_EQ(0, Settings().BlendMode) << mode;
    EXPECT_EQ(0, g_MemImgRenderState.BlendMode) << mode;
    EXPECT_EQ((std::vector<int64_t>{0, 255}), Recorder_Last("SetBlendMode")->Args) << mode;
  }
  Recorder.Calls.clear();
  // The loop ended with (INT_MAX, 300), stored as 255. This call matches it, which shows that the
  // comparison uses the mode as given and the parameter after clamping. Comparing with the
  // replaced mode 0 would send the state again each time.
  EXPECT_EQ(0, SetCurrentBlendMode(INT_MAX, 255)) << "as it stands";
  EXPECT_TRUE(Recorder.Calls.empty());

  ASSERT_EQ(0, SetDrawSamplingMode(1));
  for (int mode : {-1, 3, INT_MAX}) {
    EXPECT_EQ(0, SetDrawSamplingMode(mode)) << mode;
    EXPECT_EQ(0, Settings().DrawMode) << mode;
    EXPECT_EQ((std::vector<int64_t>{0}), Recorder_Last("SetDrawMode")->Args) << mode;
    // Back to a mode other than 0, so that the next bad value again causes a change and a fresh
    // SetDrawMode call.
    ASSERT_EQ(0, SetDrawSamplingMode(1));
  }
  for (int mode : {0, 9, -2, INT_MIN}) {
    ASSERT_EQ(0, SetDrawAlphaTestMode(5, 0));
    EXPECT_EQ(0, SetDrawAlphaTestMode(mode, 10)) << mode;
    EXPECT_EQ(-1, Settings().AlphaTestMode) << mode;
    // Only the mode falls back to its default; the reference value given in the same call is still
    // stored.
    EXPECT_EQ(10, Settings().AlphaTestRef) << mode;
  }
  for (int mode : {0, 6, -2, INT_MIN}) {
    // Stage 4 starts each round at (1, 2), then one axis at a time gets the bad value. A bad U
    // gives (3, 1) and a bad V gives (2, 3), so one bad axis does not spoil the other.
    ASSERT_EQ(0, SetTextureAddressUV(1, 2, 4));
    EXPECT_EQ(0, SetTextureAddressUV(mode, 1, 4)) << mode;
    EXPECT_EQ(3, Settings().TexAddressU[4]) << mode;
    EXPECT_EQ(1, Settings().TexAddressV[4]) << mode;
    EXPECT_EQ(0, SetTextureAddressUV(2, mode, 4)) << mode;
    EXPECT_EQ(2, Settings().TexAddressU[4]) << mode;
    EXPECT_EQ(3, Settings().TexAddressV[4]) << mode;
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), Recorder_Last("SetTextureAddress")->Args) << mode;
  }
  Recorder.Calls.clear();
  // -1 is the lowest stage with a meaning, all stages at once, so the values tried here start just
  // below it. Stage 4 keeps the 2 from the last round and stage 0 its default 3, so neither a
  // single stage nor the whole table was written.
  for (int stage : {-2, -100, INT_MIN}) EXPECT_EQ(0, SetTextureAddressUV(1, 1, stage)) << stage;
  EXPECT_TRUE(Recorder.Calls.empty());
  EXPECT_EQ(2, Settings().TexAddressU[4]);
  EXPECT_EQ(3, Settings().TexAddressU[0]);
}

TEST_F(GraphicsSettingTest, TextureAddressStages) {
  StartUp(true);
  EXPECT_EQ(0, SetTextureAddressUV(1, 2, 16)) << "a stage above 15 does nothing";
  EXPECT_TRUE(Recorder.Calls.empty());
  EXPECT_EQ(0, SetTextureAddressUV(1, 2, 5));
  EXPECT_EQ(1, Settings().TexAddressU[5]);
  EXPECT_EQ(2, Settings().TexAddressV[5]);
  EXPECT_EQ(3, Settings().TexAddressW[5]) << "W keeps its value";
  EXPECT_EQ(3, Settings().TexAddressU[4]);
  // The flush has to come first: vertices already batched were queued under the old addressing and
  // must be drawn with it.
  EXPECT_EQ((std::vector<std::string>{"FlushVertexBatch", "SetTextureAddress"}), Recorder_Names(2));
  Recorder.Calls.clear();
  EXPECT_EQ(0, SetTextureAddressUV(1, 2, 5));
  EXPECT_TRUE(Recorder.Calls.empty()) << "already in force";
  // Stage -1 writes all 16 entries of the table, while the device is handed the -1 itself as the
  // stage.
  EXPECT_EQ(0, SetTextureAddressUV(4, 5, -1));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(4, Settings().TexAddressU[i]);
  EXPECT_EQ((std::vector<int64_t>{4, 5, -1}), Recorder_Last("SetTextureAddress")->Args);
}

// Setters whose change must not reach batched vertices flush before they store.
TEST_F(GraphicsSettingTest, FogAndDepthSettersFlushFirst) {
  StartUp(true);
  EXPECT_EQ(0, SetDrawFogColor(0x12, 0x34, 0x56));
  // The three parts are packed as 0xRRGGBB under a top byte of 0xFF: 0x12, 0x34 and 0x56 give
  // 0xFF123456.
  EXPECT_EQ(0xFF123456u, Settings().FogColor);
  EXPECT_EQ(0, SetDrawFogRange(5.0f, 50.0f));
  EXPECT_EQ(0, SetDrawFogEnable(5));
  EXPECT_EQ(1, Settings().FogEnable) << "switches are stored as 0 or 1";
  EXPECT_EQ(0, SetDepthTest3D(2));
  EXPECT_EQ(1, Settings().DepthTest3D);
  EXPECT_EQ(0, SetDepthWrite3D(1));
  // The three fog setters flush and then send their value. The two depth setters at the end only
  // flush: their new value goes into the settings without a device call of its own.
  EXPECT_EQ((std::vector<std::string>{"FlushVertexBatch", "SetFogColor", "FlushVertexBatch", "SetFogStartEnd",
                                      "FlushVertexBatch", "SetFogEnable", "FlushVertexBatch", "FlushVertexBatch"}),
            Recorder_Names(2));
}

TEST_F(GraphicsSettingTest, DrawBrightGoesToTheSoftwareRendererWithoutDevice) {
  StartUp(false);
  EXPECT_EQ(0, SetDrawBrightRGB(300, 128, -4));
  // 300 is clamped to 255 (0xFF), 128 is 0x80 and -4 becomes 0, which gives 0xFF8000. The mask
  // leaves the top byte out of the comparison.
  EXPECT_EQ(0xFF8000u, g_MemImgRenderState.DrawBright & 0xFFFFFF);
  EXPECT_TRUE(Recorder.Calls.empty());
  SetDrawBrightRGB(255, 255, 255);
  EXPECT_EQ(0xFFFFFFu, g_MemImgRenderState.DrawBright & 0xFFFFFF);
}

TEST_F(GraphicsSettingTest, AddedColorKeepsIntsAndScaledFloats) {
  StartUp(true);
  EXPECT_EQ(0, SetAddedDrawColor(51, 300, -10));
  int r, g, b;
  GetAddedDrawColor(&r, &g, &b);
  // Unlike draw bright, the added colour is not clamped: 300 and -10 come back as given and go to
  // the device that way.
  EXPECT_EQ((std::vector<int>{51, 300, -10}), (std::vector<int>{r, g, b}));
  // The float copy is the integer divided by 255, so 51 gives 0.2. The comparison allows for
  // rounding in that division.
  EXPECT_FLOAT_EQ(0.2f, Settings().AddedColorF[0]);
  EXPECT_EQ((std::vector<int64_t>{51, 300, -10}), Recorder_Last("SetAddedColor")->Args);
}

TEST_F(GraphicsSettingTest, ClipRectIsSortedClampedAndBuildsTheViewport) {
  StartUp(true);
  struct CASE {
    int X1, Y1, X2, Y2, L, T, R, B;
  };
  // The first case has its corners swapped and is sorted to (20, 10)-(100, 50). The second reaches
  // past the 640x480 screen on every side. The third combines both at the ends of the int range,
  // where computing a width from the raw values would overflow.
  const CASE cases[] = {{100, 50, 20, 10, 20, 10, 100, 50},
                        {-30, -40, 700, 900, 0, 0, 640, 480},
                        {INT_MIN, INT_MAX, INT_MAX, INT_MIN, 0, 0, 640, 480}};
  for (const CASE &c : cases) {
    EXPECT_EQ(0, SetDrawClipRect(c.X1, c.Y1, c.X2, c.Y2));
    const RECT_I32 &a = Settings().DrawArea;
    EXPECT_EQ((std::vector<int>{c.L, c.T, c.R, c.B}), (std::vector<int>{a.left, a.top, a.right, a.bottom}));
    // The requested area keeps the four numbers exactly as passed, neither sorted nor clamped,
    // apart from the area that is drawn with.
    EXPECT_EQ((std::vector<int>{c.X1, c.Y1, c.X2, c.Y2}),
              (std::vector<int>{Settings().RequestedDrawArea.left, Settings().RequestedDrawArea.top,
                                Settings().RequestedDrawArea.right, Settings().RequestedDrawArea.bottom}));
    EXPECT_EQ(c.L, g_MemImgRenderState.DrawArea.left);
    EXPECT_EQ(c.B, g_MemImgRenderState.DrawArea.bottom);
  }
  // The viewport maps (-1, 1)..(1, -1) onto the area: scale (w/2, -h/2), centre at the area's middle.
  SetDrawClipRect(20, 10, 100, 50);
  // The area is 80 wide and 40 high, so the scale is 40 and -20 and the centre is (60, 30). The
  // translation sits in row 3, as for row vectors: x = -1 maps to -40 + 60 = 20, the left edge,
  // and x = 1 to 100.
  const MAT4D &v = Settings().Viewport.d;
  EXPECT_EQ(40.0, v.m[0][0]);
  EXPECT_EQ(-20.0, v.m[1][1]);
  EXPECT_EQ(60.0, v.m[3][0]);
  EXPECT_EQ(30.0, v.m[3][1]);
  EXPECT_EQ(1.0, v.m[2][2]);
  const MAT4D &inverse = Settings().ViewportInverse.d;
  EXPECT_DOUBLE_EQ(1.0 / 40.0, inverse.m[0][0]);
  // The inverse takes the centre off after scaling: -60 / 40 = -1.5. Pixel 20 gives 0.5 - 1.5 = -1
  // again.
  EXPECT_DOUBLE_EQ(-1.5, inverse.m[3][0]);
  EXPECT_EQ(40.0f, Settings().Viewport.f.m[0][0]);
  EXPECT_EQ((std::vector<int64_t>{20, 10, 100, 50}), Recorder_Last("SetDrawArea")->Args);
}

TEST_F(GraphicsSettingTest, EmptyDrawAreaKeepsTheViewport) {
  StartUp(true);
  SetDrawClipRect(20, 10, 100, 50);
  const MAT4D before = Settings().Viewport.d;
  Recorder.Calls.clear();
  // Left and right are both 30, so the width is 0 and a viewport built from it would have no
  // inverse. The setter still answers 0, marks the area empty, leaves the old matrices in place
  // and sends no draw area to the device.
  EXPECT_EQ(0, SetDrawClipRect(30, 10, 30, 50));
  EXPECT_EQ(1, Settings().DrawAreaEmpty);
  EXPECT_EQ(0, std::memcmp(&before, &Settings().Viewport.d, sizeof(before)));
  EXPECT_EQ(0, Recorder_Count("SetDrawArea"));
  // Both x values are clamped to 640, so the area becomes empty through clamping although the
  // request had a width of 100.
  EXPECT_EQ(0, SetDrawClipRect(700, 0, 800, 10)) << "entirely right of the screen";
  EXPECT_EQ(1, Settings().DrawAreaEmpty);
  SetDrawClipRect(0, 0, 10, 10);
  EXPECT_EQ(0, Settings().DrawAreaEmpty);
}

TEST_F(GraphicsSettingTest, ClipRectFailsForAnInvalidTarget) {
  StartUp(true);
  // The target is planted directly, past any setter. The clip needs the target's size to clamp
  // against, so a number that names no Graph makes it fail. The screen is put back afterwards, so
  // that whatever runs next finds a valid target.
  g_GraphicsSystem.DrawSettings.DrawTargets[0] = 12345;
  EXPECT_EQ(-1, SetDrawClipRect(0, 0, 10, 10));
  g_GraphicsSystem.DrawSettings.DrawTargets[0] = -4;
}

TEST_F(GraphicsSettingTest, TransparentColor) {
  StartUp(true);
  // The parts are masked, not clamped as draw bright is: 0x112 & 0xFF is 0x12, where clamping
  // would give 0xFF.
  EXPECT_EQ(0, SetTransparentColorRGB(0x112, 0x22, 0x33));
  EXPECT_EQ(0x122233u, g_GraphicsSystem.CreateSettings.TransColor) << "each part cut to 8 bits";
  EXPECT_EQ(0x122233u, g_BaseImageState.transColor) << "the image loader's default as well";
  int r, g, b;
  EXPECT_EQ(0, GetTransparentColorRGB(&r, &g, &b));
  EXPECT_EQ((std::vector<int>{0x12, 0x22, 0x33}), (std::vector<int>{r, g, b}));
  EXPECT_EQ(-1, GetTransparentColorRGB(nullptr, &g, &b));
  // The bit depth is changed directly to reach the 8-bit branch without a mode change. There the
  // setter answers 0 but stores nothing, while the getter answers -1.
  g_GraphicsSystem.Screen.ColorBits = 8;
  EXPECT_EQ(0, SetTransparentColorRGB(1, 2, 3));
  EXPECT_EQ(0x122233u, g_GraphicsSystem.CreateSettings.TransColor) << "8-bit screens keep the colour";
  EXPECT_EQ(0x122233u, g_BaseImageState.transColor);
  EXPECT_EQ(-1, GetTransparentColorRGB(&r, &g, &b));
  g_GraphicsSystem.Screen.ColorBits = 32;
}

TEST_F(GraphicsSettingTest, TwoDimensionalStateIsSentOnce) {
  StartUp(true);
  // Cleared by hand, so that the first entry has to send the state whatever start-up left in the
  // flag.
  g_GraphicsSystem.DrawSettings.Applied2D = 0;
  EXPECT_EQ(0, Graphics_State_Enter2DMode());
  EXPECT_EQ((std::vector<std::string>{"FlushVertexBatch", "SetProjectionMatrix"}), Recorder_Names(2));
  EXPECT_EQ(Recorder_Args(&Settings().Projection2D.f), Recorder_Last("SetProjectionMatrix")->Args);
  Recorder.Calls.clear();
  Graphics_State_Enter2DMode();
  EXPECT_TRUE(Recorder.Calls.empty());
  SetDrawClipRect(0, 0, 100, 100);
  // The clip setter makes device calls of its own. They are dropped here, so that the count below
  // covers only the 2D entry.
  Recorder.Calls.clear();
  Graphics_State_Enter2DMode();
  EXPECT_EQ(1, Recorder_Count("SetProjectionMatrix")) << "a new draw area needs the projection again";
}

TEST_F(GraphicsSettingTest, ThreeDimensionalStateSendsWhatIsNotApplied) {
  StartUp(true);
  // Entering 2D first puts the 2D projection on the device, so the 3D entry that follows has to
  // replace it.
  Graphics_State_Enter2DMode();
  Recorder.Calls.clear();
  EXPECT_EQ(0, Graphics_State_Enter3DMode(0));
  EXPECT_EQ((std::vector<std::string>{"SetWorldMatrix", "SetViewMatrix", "FlushVertexBatch", "SetProjectionMatrix",
                                      "SetTexCoordTransform"}),
            Recorder_Names(2));
  EXPECT_EQ(-1, Recorder_Last("SetTexCoordTransform")->Args[2]) << "all stages";
  // The two flags exclude each other: applying 3D state clears the 2D flag, so the next 2D entry
  // sends its projection again.
  EXPECT_EQ(1, Settings().Applied3D);
  EXPECT_EQ(0, Settings().Applied2D);
  Recorder.Calls.clear();
  Graphics_State_Enter3DMode(0);
  EXPECT_TRUE(Recorder.Calls.empty());
  // A device world matrix set by a model renderer makes the next 3D entry send the world again.
  MAT4F world = {};
  // This call reaches the device as well, so the list is cleared after it and not before. View and
  // projection still count as applied, which is why the next entry sends the world matrix alone.
  Graphics_State_SetDeviceWorldMatrix(&world);
  Recorder.Calls.clear();
  Graphics_State_Enter3DMode(0);
  EXPECT_EQ(std::vector<std::string>{"SetWorldMatrix"}, Recorder_Names(2));
  // Skipping the world leaves 3D state not applied.
  Graphics_State_SetDeviceWorldMatrix(&world);
  Recorder.Calls.clear();
  // With 1 the world matrix is left to the caller. Applied3D stays 0 because the device still
  // holds a foreign world matrix; marking the state as applied would make a later ordinary entry
  // skip it.
  Graphics_State_Enter3DMode(1);
  EXPECT_TRUE(Recorder.Calls.empty());
  EXPECT_EQ(0, Settings().Applied3D);
}

TEST_F(GraphicsSettingTest, DeviceStateIsNotTouchedWithoutDevice) {
  StartUp(false);
  // The flag is cleared so that the 2D entry has something to send; otherwise an empty call list
  // could just mean that the state was already in force.
  g_GraphicsSystem.DrawSettings.Applied2D = 0;
  Graphics_State_Enter2DMode();
  Graphics_State_Enter3DMode(0);
  SetDrawSamplingMode(2);
  SetAddedDrawColor(1, 2, 3);
  EXPECT_TRUE(Recorder.Calls.empty());
  EXPECT_EQ(0, GetShaderModelLevel());
}

TEST_F(GraphicsSettingTest, ShaderModelLevelComesFromTheBackEnd) {
  // The result is set before start-up, so the test holds whether the level is asked for then or
  // only in the getter.
  Recorder.Results["GetShaderModelLevel"] = 400;
  StartUp(true);
  EXPECT_EQ(400, GetShaderModelLevel());
}

// Mode 3 on a device without subtract: the area is inverted under mode 3 at 255 with white draw
// bright, the graph is drawn additively (mode 5), then inverted back and mode 3 restored.
TEST_F(GraphicsSettingTest, SubtractEmulationInvertsAroundAnAdditiveDraw) {
  StartUp(true);
  SetCurrentBlendMode(3, 90);
  SetDrawBrightRGB(10, 20, 30);
  Recorder.Calls.clear();
  const RECT_I32 rect = {5, 6, 70, 80};
  // With d on the screen and s drawn at full strength, inverting gives 255 - d, adding gives 255 -
  // d + s, and inverting again gives d - s. For d = 200 and s = 50 that is 55, 105, 150. With s =
  // 250 the sum saturates at 255 and the result is 0, as a subtract should end.
  EXPECT_EQ(0, Graphics_SubBlend_Begin(&rect));
  std::vector<std::string> expected = {"SetDrawBright", "SetBlendMode", "Draw2DRectFilled", "SetDrawBright",
                                       "SetBlendMode"};
  // The order of names is checked first; the indexes into Recorder.Calls below rely on it.
  EXPECT_EQ(expected, Recorder_Names(2));
  EXPECT_EQ((std::vector<int64_t>{255, 255, 255}), Recorder.Calls[0].Args);
  EXPECT_EQ((std::vector<int64_t>{3, 255}), Recorder.Calls[1].Args);
  EXPECT_EQ((std::vector<int64_t>{5, 6, 70, 80, int64_t(0xFFFFFFFFu)}), Recorder.Calls[2].Args);
  EXPECT_EQ((std::vector<int64_t>{10, 20, 30}), Recorder.Calls[3].Args);
  // The caller's draw bright and parameter 90 are back before the Graph is drawn; only the mode
  // differs, 5 in place of 3.
  EXPECT_EQ((std::vector<int64_t>{5, 90}), Recorder.Calls[4].Args);
  Recorder.Calls.clear();
  // End makes the same five calls as Begin with the same rectangle, so exactly the inverted pixels
  // are inverted back. Only the last call differs: it restores mode 3 instead of setting 5.
  EXPECT_EQ(0, Graphics_SubBlend_End(&rect));
  EXPECT_EQ(expected, Recorder_Names(2));
  EXPECT_EQ((std::vector<int64_t>{3, 255}), Recorder.Calls[1].Args);
  EXPECT_EQ((std::vector<int64_t>{3, 90}), Recorder.Calls[4].Args);
  int mode, param;
  GetCurrentBlendMode(&mode, &param);
  EXPECT_EQ(3, mode);
  EXPECT_EQ(90, param);
}

TEST_F(GraphicsSettingTest, BlendGraphTypesAndRefusals) {
  StartUp(true);
  const int graph = CreateDrawableGraph(32, 32, 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(-1, SetBlendGraphByType(graph, 3, 0, 0));
  EXPECT_EQ(-1, SetBlendGraphByType(graph, -1, 0, 0));
  EXPECT_EQ(-1, SetBlendGraphByType(graph + 1, 0, 0, 0)) << "a stale or foreign handle";
  Recorder.Calls.clear();
  // The border form is type 1, as the second recorded argument shows. 300 is clamped to 255 and
  // the negative range to 0.
  EXPECT_EQ(0, SetBlendGraphWithBorder(graph, 300, -7));
  EXPECT_EQ(graph, Settings().BlendGraph);
  EXPECT_EQ(255, Settings().BlendGraphBorderParam);
  EXPECT_EQ(0, Settings().BlendGraphBorderRange);
  const RECORDED_CALL *call = Recorder_Last("SetBlendGraph");
  ASSERT_NE(nullptr, call);
  EXPECT_EQ(Recorder_Fingerprint(Graphics_Graph_GetData(graph, 0)), call->Args[0]);
  EXPECT_EQ(1, call->Args[1]);
  // Type 2 takes the blend Graph away: BlendGraph goes back to -1 and the back end gets a null
  // record, whose fingerprint is 0.
  EXPECT_EQ(0, SetBlendGraphByType(0, 2, 0, 0));
  EXPECT_EQ(-1, Settings().BlendGraph);
  EXPECT_EQ(0, Recorder_Last("SetBlendGraph")->Args[0]) << "no record without a blend Graph";
}

// A draw area for a draw target that is not there and a blend Graph that is not there answer -1
// without a log line, and the blend Graph in force stays.
TEST_F(GraphicsSettingTest, RefusalsWriteNoLogLine) {
  StartUp(true);
  const int graph = CreateDrawableGraph(32, 32, 0);
  ASSERT_GE(graph, 0);
  // A handle that was valid once and is now deleted, as opposed to 12345 and 0x7FFFFFFF below,
  // which were never handed out.
  const int gone = CreateDrawableGraph(8, 8, 0);
  ASSERT_EQ(0, DeleteAnyHandle(gone));
  ASSERT_EQ(0, SetBlendGraphByType(graph, 0, 128, 0));
  struct CASE {
    const char *What;
    // std::function lets lambdas with and without captures share one table.
    std::function<int()> Call;
  };
  const CASE cases[] = {
      {"a draw area on a target that is no Graph",
       [] {
         g_GraphicsSystem.DrawSettings.DrawTargets[0] = 12345;
         const int result = SetDrawClipRect(0, 0, 10, 10);
         g_GraphicsSystem.DrawSettings.DrawTargets[0] = -4;
         return result;
       }},
      {"a draw area on a deleted Graph",
       [&] {
         g_GraphicsSystem.DrawSettings.DrawTargets[0] = gone;
         const int result = SetDrawClipRect(0, 0, 10, 10);
         g_GraphicsSystem.DrawSettings.DrawTargets[0] = -4;
         return result;
       }},
      {"a deleted blend Graph", [&] { return SetBlendGraphByType(gone, 0, 128, 0); }},
      {"a blend Graph that never was", [] { return SetBlendGraphByType(0x7FFFFFFF, 1, 10, 10); }},
  };
  Log_AddUtf16(u"-- draw settings refused --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    int result = 0;
    // Added runs the call and returns the text it put in the log. The result comes out through the
    // captured variable, so text and return value are from the same single call.
    EXPECT_EQ("", testlog::Added([&] { result = c.Call(); })) << c.What;
    EXPECT_EQ(-1, result) << c.What;
  }
  EXPECT_EQ(graph, Settings().BlendGraph);
  SetBlendGraphByType(0, 2, 0, 0);
}

// Software drawing keeps a pointer to the blend Graph's image; deleting the Graph drops it.
TEST_F(GraphicsSettingTest, SoftwareBlendGraphIsDroppedWithItsGraph) {
  StartUp(false);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  const int graph = CreateEmptyGraphWithParam(&param, 16, 16, 0, 0, 0, 0, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, SetBlendGraphWithBorder(graph, 10, 20));
  // The addresses are compared: the software renderer borrows the image inside the Graph's record
  // and holds no copy. That is why deleting the Graph has to clear the pointer, which would
  // otherwise point at an image that is gone.
  EXPECT_EQ(&Graphics_Graph_GetData(graph, 0)->SoftImage, g_GraphicsSystem.SoftBlendImage);
  DeleteAnyHandle(graph);
  EXPECT_EQ(nullptr, g_GraphicsSystem.SoftBlendImage);
  EXPECT_EQ(-1, Settings().BlendGraph);
}

// The reset (a screen-mode change) names no blend Graph: software drawing after it blends with none.
TEST_F(GraphicsSettingTest, SoftwareBlendGraphIsDroppedByTheReset) {
  StartUp(false);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  const int graph = CreateEmptyGraphWithParam(&param, 16, 16, 0, 0, 0, 0, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, SetBlendGraphByType(graph, 0, 128, 0));
  ASSERT_NE(nullptr, g_GraphicsSystem.SoftBlendImage);
  ASSERT_EQ(0, Graphics_DrawSettings_Reset());
  EXPECT_EQ(-1, Settings().BlendGraph);
  EXPECT_EQ(nullptr, g_GraphicsSystem.SoftBlendImage);
  // The reset only lets go of the blend Graph as a setting; the Graph itself is still the test's
  // to delete.
  DeleteAnyHandle(graph);
}

}  // namespace
