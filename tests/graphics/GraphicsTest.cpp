// Graphics module life: the back-end settings before start-up, the choice Direct3D 11 -> Direct3D 9
// -> software, the start-up and shut-down order, failures that leave nothing behind, the work
// buffers and the restore entries.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsSoftware.h"
#include "QnGraphicsCreate.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnMemImg.h"
#include "QnMemory.h"
#include "QnSystemWin.h"
#include "LogFile.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsLifeTest = GraphicsTest;

// Start-up registers these handle types and shut-down takes them away again. The count of 6
// expected after a hardware start-up is the length of this list, so a change here changes that
// number too.
const int GraphicsTypes[] = {HANDLE_TYPE_GRAPH, HANDLE_TYPE_SHADER, HANDLE_TYPE_SHADER_CONSTANT_BUFFER,
                             HANDLE_TYPE_VERTEX_BUFFER, HANDLE_TYPE_INDEX_BUFFER, HANDLE_TYPE_SHADOWMAP};

// Counts the listed types whose manager entry is marked initialized. The tests read 6 as fully
// started, 0 as nothing left behind, and 1 where a test has taken the shadow map type itself.
int RegisteredGraphicsTypes() {
  int count = 0;
  for (int type : GraphicsTypes) count += HandleManagerTable[type].Initialized != 0;
  return count;
}

// ---- Settings before start-up -------------------------------------------------------------------

TEST_F(GraphicsLifeTest, SelectDirect3DVersionSetsTheChoice) {
  // Use9Ex is -1 where the code must leave the Direct3D 9Ex choice as it was; the check then
  // compares with the value read just before the call.
  struct CASE {
    int Code, Forbidden, NoD3D11, Use9Ex;
  };
  // Code 3 allows Direct3D 11, code 2 rules it out and picks Direct3D 9Ex, code 1 picks plain
  // Direct3D 9, and code 0 forbids hardware altogether.
  const CASE cases[] = {{3, 0, 0, -1}, {2, 0, 1, 1}, {1, 0, 1, 0}, {0, 1, 1, 0}};
  for (const CASE &c : cases) {
    // Both flags start at the opposite of what is expected, so a setter that writes nothing fails.
    // For code 3 they start at 1 and must both become 0.
    g_GraphicsSystem.HardwareForbidden = 1 - c.Forbidden;
    g_GraphicsPlatform.NotUseDirect3D11 = 1 - c.NoD3D11;
    const int before9Ex = Graphics_D3D9_GetUseDirect3D9Ex();
    EXPECT_EQ(0, SelectDirect3DVersion(c.Code));
    EXPECT_EQ(c.Forbidden, g_GraphicsSystem.HardwareForbidden) << c.Code;
    EXPECT_EQ(c.NoD3D11, g_GraphicsPlatform.NotUseDirect3D11) << c.Code;
    EXPECT_EQ(c.Use9Ex == -1 ? before9Ex : c.Use9Ex, Graphics_D3D9_GetUseDirect3D9Ex()) << c.Code;
    // No start-up has run in this test, so the answer follows the permission alone: 1 for codes 3,
    // 2 and 1, and 0 for code 0.
    EXPECT_EQ(c.Forbidden ? 0 : 1, IsHardware3DActive()) << c.Code;
  }
  // The last row, code 0, left hardware forbidden. The flag is cleared so that the check after the
  // two refused codes shows they wrote nothing.
  g_GraphicsSystem.HardwareForbidden = 0;
  EXPECT_EQ(-1, SelectDirect3DVersion(4));
  EXPECT_EQ(-1, SelectDirect3DVersion(-1));
  EXPECT_EQ(0, g_GraphicsSystem.HardwareForbidden);
}

// The legacy switch with 0 ends in plain Direct3D 9, which allows hardware drawing again.
TEST_F(GraphicsLifeTest, LegacyDirectDrawFlagSelectsPlainDirect3D9) {
  // Starting from the 9Ex choice makes the change visible: the 9Ex setting has to go from 1 to 0.
  SelectDirect3DVersion(2);
  EXPECT_EQ(0, SetUseLegacyDirectDrawFlag(0));
  EXPECT_EQ(0, g_GraphicsSystem.HardwareForbidden);
  EXPECT_EQ(1, g_GraphicsPlatform.NotUseDirect3D11);
  EXPECT_EQ(0, Graphics_D3D9_GetUseDirect3D9Ex());
  // Hardware drawing is switched off first, so the 0 at the end shows that the legacy switch
  // allows it again with 1 as well.
  EXPECT_EQ(0, SetUseHardwareDrawFlag(0));
  EXPECT_EQ(0, SetUseLegacyDirectDrawFlag(1));
  EXPECT_EQ(0, g_GraphicsSystem.HardwareForbidden);
}

// The library's flag is raised by hand, which is enough to make the setters refuse. The values
// passed ask for less hardware use, so both flags still at 0 show that a refusal writes nothing.
TEST_F(GraphicsLifeTest, SettingsAreRefusedOnceTheLibraryRuns) {
  g_SystemState.Initialized = 1;
  EXPECT_EQ(-1, SetUseHardwareDrawFlag(0));
  EXPECT_EQ(-1, SetUseDirect3D11Flag(0));
  EXPECT_EQ(-1, SelectDirect3DVersion(0));
  EXPECT_EQ(-1, SetUseLegacyDirectDrawFlag(0));
  EXPECT_EQ(-1, Graphics_D3D9_PF_ChooseDirect3D9Ex(1));
  g_SystemState.Initialized = 0;
  EXPECT_EQ(0, g_GraphicsSystem.HardwareForbidden);
  EXPECT_EQ(0, g_GraphicsPlatform.NotUseDirect3D11);
}

// ---- Back-end choice ----------------------------------------------------------------------------

TEST_F(GraphicsLifeTest, ChoiceFallsThroughDirect3D11ThenDirect3D9ThenSoftware) {
  // Init11 and Init9 are the results the recorded back ends give from Initialize, Tried holds the
  // Initialize calls expected, and Api is the number start-up must end with: 2 for Direct3D 11, 1
  // for Direct3D 9, 0 for software.
  struct CASE {
    int NoD3D11, Forbidden, Init11, Init9;
    std::vector<std::string> Tried;
    int Api;
  };
  // In the second row Direct3D 11 fails and Direct3D 9 succeeds, which gives two Initialize calls
  // and number 1. In the last row both would succeed, but hardware is forbidden, so neither is
  // tried.
  const CASE cases[] = {
      {0, 0, 0, 0, {"Initialize"}, 2},
      {0, 0, -1, 0, {"Initialize", "Initialize"}, 1},
      {0, 0, -1, -1, {"Initialize", "Initialize"}, 0},
      {1, 0, 0, 0, {"Initialize"}, 1},
      {0, 1, 0, 0, {}, 0},
  };
  for (const CASE &c : cases) {
    g_GraphicsPlatform.NotUseDirect3D11 = c.NoD3D11;
    g_GraphicsSystem.HardwareForbidden = c.Forbidden;
    Recorder.Calls.clear();
    Recorder.InitializeResult[2] = c.Init11;
    Recorder.InitializeResult[1] = c.Init9;
    InstallRecorder();
    ASSERT_EQ(0, Graphics_StartUp());
    std::vector<std::string> tried;
    std::vector<int> order;
    for (const RECORDED_CALL &call : Recorder.Calls) {
      // Both back ends record the same call name, so the number of the table called is kept beside
      // it; only that tells which one was tried first.
      if (call.Name == "Initialize") tried.push_back(call.Name), order.push_back(call.Api);
    }
    EXPECT_EQ(c.Tried, tried);
    if (order.size() == 2) {
      EXPECT_EQ((std::vector<int>{2, 1}), order) << "Direct3D 11 is tried first";
    }
    EXPECT_EQ(c.Api, g_GraphicsPlatform.GraphicsAPI);
    EXPECT_EQ(c.Api != 0 ? 1 : 0, IsHardware3DActive());
    EXPECT_EQ(c.Api == 0 ? 1 : 0, Recorder_Count("DirectDraw7_Create")) << "the software path's vsync object";
    Graphics_ShutDown();
    // The number must fall back to 0 at shut-down, so that it never names a back end that is no
    // longer running.
    EXPECT_EQ(0, g_GraphicsPlatform.GraphicsAPI);
  }
}

// The built-in back ends of this build are not available: start-up ends on the software path.
TEST_F(GraphicsLifeTest, BuiltInBackEndsFallThroughToSoftware) {
  ASSERT_EQ(0, Graphics_StartUp());
  EXPECT_EQ(0, g_GraphicsPlatform.GraphicsAPI);
  EXPECT_EQ(0, g_GraphicsSystem.HardwareActive);
  EXPECT_EQ(0, IsHardware3DActive());
}

TEST_F(GraphicsLifeTest, HardwareStartUpAndShutDownOrder) {
  Recorder.InitializeResult[2] = 0;
  InstallRecorder();
  ASSERT_EQ(0, Graphics_StartUp());
  std::vector<std::string> names = Recorder_Names(2);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ("Initialize", names.front());
  EXPECT_EQ("ResetDeviceState", names[1]) << "the device state is set up right after the device";
  // The late start-up, then six cleared frames presented.
  std::vector<std::string> tail = {"InitializeLate"};
  // The expected tail is 1 + 6 * 2 = 13 names. It is compared from the end of the recorded list,
  // so the calls between the device state and the late start-up are left open.
  for (int i = 0; i < 6; ++i) tail.insert(tail.end(), {"ClearDrawScreen", "ScreenFlip"});
  ASSERT_GE(names.size(), tail.size());
  EXPECT_EQ(tail, std::vector<std::string>(names.end() - tail.size(), names.end()));
  // The frames presented during start-up must leave the flip state closed and a flip time behind.
  EXPECT_EQ(0, g_GraphicsSystem.FlipInProgress);
  EXPECT_NE(0, g_GraphicsSystem.LastFlipTime);
  EXPECT_EQ((std::vector<int64_t>{0, 0}), Recorder_Last("ResetDeviceState")->Args);
  EXPECT_EQ(6, RegisteredGraphicsTypes());

  Recorder.Calls.clear();
  EXPECT_EQ(0, Graphics_ShutDown());
  EXPECT_EQ(1, Recorder_Count("Terminate"));
  EXPECT_EQ(1, Recorder_Count("ReleaseGraphCaches"));
  EXPECT_EQ(0, RegisteredGraphicsTypes());
  EXPECT_EQ(0, g_GraphicsSystem.Initialized);
  EXPECT_EQ(0, g_GraphicsSystem.HardwareActive);
}

// The mask screen goes first at shut-down, before the models and the Graphs; and it starts after the
// fonts, at the end of the start-up's set-up.
TEST_F(GraphicsLifeTest, TheMaskScreenGoesBeforeTheGraphs) {
  StartUp(true);
  EXPECT_NE(0, g_MaskScreen.Initialized);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  const int graph = CreateEmptyGraphWithParam(&param, 16, 8, 0, 0, 0, 0, 0);
  ASSERT_GE(graph, 0);
  // The fingerprint has to be taken while the Graph is alive, because its handle and record are
  // gone after shut-down. It picks this picture's release out of the others.
  const int64_t orig = Recorder_Fingerprint(Graphics_Graph_GetData(graph, 0)->Orig);
  ASSERT_EQ(0, Mask_CreateScreen(1, 64, 32));
  Recorder.Calls.clear();
  ASSERT_EQ(0, Graphics_ShutDown());
  // The fonts' own Graphs go first of all; this Graph's picture after the mask screen.
  int maskAt = -1, graphAt = -1;
  for (size_t i = 0; i < Recorder.Calls.size(); ++i) {
    const RECORDED_CALL &call = Recorder.Calls[i];
    // The first mask release counts, while the picture's release is matched by its fingerprint.
    // Matching by name alone would also take the releases of the fonts' Graphs, which come
    // earlier.
    if (call.Name == "Mask_Release" && maskAt < 0) maskAt = int(i);
    if (call.Name == "OrigTexture_Release" && !call.Args.empty() && call.Args[0] == orig) graphAt = int(i);
  }
  // Both positions must have been found before they are compared: a mask release that never came
  // would leave -1, and -1 is less than any position.
  ASSERT_GE(maskAt, 0);
  ASSERT_GE(graphAt, 0);
  EXPECT_LT(maskAt, graphAt) << "the mask screen is released before the Graphs";
  EXPECT_EQ(0, g_MaskScreen.Initialized);
}

// Without the DirectDraw object the software start-up goes on, and the vertical-blank timer is still
// set up (it marks the period unknown rather than keep an earlier start's).
TEST_F(GraphicsLifeTest, TheVSyncTimerIsSetUpEvenWithoutTheDirectDrawObject) {
  Recorder.Results["DirectDraw7_Create"] = -1;
  // Both hardware back ends fail, which sends start-up down the software path where the DirectDraw
  // object is wanted.
  Recorder.InitializeResult[2] = Recorder.InitializeResult[1] = -1;
  InstallRecorder();
  ASSERT_EQ(0, Graphics_StartUp());
  EXPECT_EQ(0, g_GraphicsSystem.HardwareActive);
  const std::vector<std::string> names = Recorder_Names(1);
  const auto create = std::find(names.begin(), names.end(), "DirectDraw7_Create");
  ASSERT_NE(create, names.end());
  EXPECT_EQ(1, Recorder_Count("DirectDraw7_SetupVSyncTimer"));
  // The search begins at the failed creation. Together with the count of one, this shows that the
  // only timer set-up came after it.
  EXPECT_NE(std::find(create, names.end(), "DirectDraw7_SetupVSyncTimer"), names.end()) << "after the failed creation";
}

// Screen colour codes follow the module: the device's A8R8G8B8 while it draws, the software screen's
// format otherwise, and the software rule again after shut-down.
TEST_F(GraphicsLifeTest, ColourCodesFollowTheDrawingPath) {
  // The screen is set to 16 bits while hardware draws, so a 32-bit code can only come from the
  // device's format and not from the screen setting.
  g_GraphicsSystem.Screen.ColorBits = 16;
  StartUp(true);
  EXPECT_EQ(0xFFFF0000u, MakeColorCode(255, 0, 0));
  int r, g, b;
  SplitColorCode(0xFF123456u, &r, &g, &b);
  // The top byte, 0xFF, is alpha and is dropped; the other three come out as red 0x12, green 0x34
  // and blue 0x56.
  EXPECT_EQ((std::vector<int>{0x12, 0x34, 0x56}), (std::vector<int>{r, g, b}));
  Graphics_ShutDown();
  // In R5G6B5 red keeps its top five bits: 255 >> 3 = 31, and 31 << 11 = 0xF800. Green keeps six:
  // 255 >> 2 = 63, and 63 << 5 = 0x07E0.
  EXPECT_EQ(0xF800u, MakeColorCode(255, 0, 0));
  StartUp(false);
  EXPECT_EQ(0xF800u, MakeColorCode(255, 0, 0));
  EXPECT_EQ(0x07E0u, MakeColorCode(0, 255, 0));
  Graphics_ShutDown();
  g_GraphicsSystem.Screen.ColorBits = 32;
  StartUp(false);
  EXPECT_EQ(0xFFFF0000u, MakeColorCode(255, 0, 0));
}

// The empty list shows that the second call reached no back end. It relies on StartUp leaving the
// recorder cleared after its own start.
TEST_F(GraphicsLifeTest, SecondStartUpChangesNothing) {
  StartUp(true);
  EXPECT_EQ(0, Graphics_StartUp());
  EXPECT_TRUE(Recorder.Calls.empty());
}

TEST_F(GraphicsLifeTest, UnsetScreenStartsAt640x480In16Bits) {
  struct CASE {
    int Width, Height;
  };
  // A size with only one side set counts as unset: 800x0 becomes 640x480, not 800x480.
  for (const CASE &c : {CASE{0, 0}, CASE{800, 0}, CASE{0, 600}}) {
    g_GraphicsSystem.Screen.MainScreenWidth = c.Width;
    g_GraphicsSystem.Screen.MainScreenHeight = c.Height;
    // The start-up of the row before left 16 here, so the depth is cleared again for each row.
    g_GraphicsSystem.Screen.ColorBits = 0;
    ASSERT_EQ(0, Graphics_StartUp());
    EXPECT_EQ(640, g_GraphicsSystem.Screen.MainScreenWidth);
    EXPECT_EQ(480, g_GraphicsSystem.Screen.MainScreenHeight);
    EXPECT_EQ(640, g_GraphicsSystem.Screen.EffectiveWidth);
    EXPECT_EQ(480, g_GraphicsSystem.Screen.EffectiveHeight);
    EXPECT_EQ(16, g_GraphicsSystem.Screen.ColorBits);
    EXPECT_EQ(MEMIMG_COLORTYPE_R5G6B5, g_MemImgRenderState.DefaultColorType);
    Graphics_ShutDown();
  }
}

// Shutting down a module that never started is a success, not an error, so callers need not check
// first.
TEST_F(GraphicsLifeTest, ShutDownBeforeStartUpDoesNothing) {
  EXPECT_EQ(0, Graphics_ShutDown());
  EXPECT_EQ(0, RegisteredGraphicsTypes());
}

// A failed late start-up shuts everything down again.
TEST_F(GraphicsLifeTest, FailedLateStartUpLeavesNothingBehind) {
  // The device itself starts and only the late step fails, so there is a live device to take down:
  // Terminate must be called once and the number must return to 0.
  Recorder.InitializeResult[2] = 0;
  Recorder.InitializeLateResult = -1;
  InstallRecorder();
  EXPECT_EQ(-1, Graphics_StartUp());
  EXPECT_EQ(0, g_GraphicsSystem.Initialized);
  EXPECT_EQ(0, RegisteredGraphicsTypes());
  EXPECT_EQ(1, Recorder_Count("Terminate"));
  EXPECT_EQ(0, g_GraphicsPlatform.GraphicsAPI);
}

// A main or auxiliary software screen that cannot be made is the caller's failure, whichever of its
// blocks is refused (the working screens may stay unmade: drawing copes without them); once every
// block is had, the screens are made.
TEST_F(GraphicsLifeTest, SoftwareScreensThatCannotBeMadeFail) {
  StartUp(false);
  MEMIMG *screens = g_GraphicsSystem.SoftScreens;
  bool made = false;
  int failures = 0;
  // Each round refuses one block further on: 0 refuses the first allocation, 1 the second. The
  // limit of 32 only stops a loop that would never finish, and the check on made after it reports
  // that case.
  for (int refused = 0; refused < 32 && !made; ++refused) {
    // The round before may have made some of the screens, so all are released to let every round
    // ask for the same blocks in the same order.
    for (int i = 0; i < GRAPHICS_SOFT_SCREEN_COUNT; ++i) MemImg_Release(&screens[i]);
    Memory_FailAllocation(refused);
    const int result = Graphics_Software_CreateScreens();
    // Passing -1 ends the refusal and answers 1 if it was still waiting. If the screens took 6
    // blocks, numbers 0 to 5 would each hit one, and number 6 would be left waiting and end the
    // loop.
    made = Memory_FailAllocation(-1) == 1;  // fewer blocks than the refused one's number
    // The expected result is read from the screens themselves, so the test need not know which
    // block belongs to which screen.
    const bool both = MemImg_IsValid(&screens[GRAPHICS_SOFT_SCREEN_MAIN]) && MemImg_IsValid(&screens[GRAPHICS_SOFT_SCREEN_AUX]);
    EXPECT_EQ(both ? 0 : -1, result) << "block " << refused << " refused";
    failures += result < 0;
  }
  EXPECT_TRUE(made);
  EXPECT_GE(failures, 2) << "a block of each of the two screens";
  EXPECT_EQ(g_GraphicsSystem.SoftTarget, &screens[GRAPHICS_SOFT_SCREEN_MAIN]);
}

// A handle type that cannot be registered fails the start-up without leaving the others registered.
TEST_F(GraphicsLifeTest, FailedRegistrationLeavesNoTypeBehind) {
  // Taking one of the six types beforehand makes start-up's own registration of it fail.
  ASSERT_EQ(0, Handle_InitializeType(HANDLE_TYPE_SHADOWMAP, 256, 4, nullptr, nullptr, L"Taken"));
  EXPECT_EQ(-1, Graphics_StartUp());
  EXPECT_EQ(1, RegisteredGraphicsTypes()) << "only the type registered by the test remains";
  Handle_TerminateType(HANDLE_TYPE_SHADOWMAP);
  // With the type free again the same start-up succeeds, so the failed attempt left nothing that
  // blocks a new one.
  EXPECT_EQ(0, Graphics_StartUp());
}

// ---- Work buffers -------------------------------------------------------------------------------

TEST_F(GraphicsLifeTest, WorkBuffersGrowAndNeverShrink) {
  StartUp(false);
  EXPECT_EQ(-1, Graphics_ReserveWorkBuffer(3, 16));
  EXPECT_EQ(-1, Graphics_ReserveWorkBuffer(-1, 16));
  for (int index = 0; index < GRAPHICS_WORK_BUFFER_COUNT; ++index) {
    ASSERT_EQ(0, Graphics_ReserveWorkBuffer(index, 100));
    GRAPHICS_WORK_BUFFER &buffer = g_GraphicsSystem.WorkBuffers[index];
    ASSERT_NE(nullptr, buffer.Data);
    EXPECT_EQ(100u, buffer.Capacity);
    // The block is filled so that growth can be checked: byte 99 is the last one of the old 100
    // and must still hold 0x5A in the 5000-byte block.
    std::memset(buffer.Data, 0x5A, 100);
    void *before = buffer.Data;
    EXPECT_EQ(0, Graphics_ReserveWorkBuffer(index, 40));
    EXPECT_EQ(before, buffer.Data) << "a smaller request keeps the block";
    EXPECT_EQ(100u, buffer.Capacity);
    ASSERT_EQ(0, Graphics_ReserveWorkBuffer(index, 5000));
    EXPECT_EQ(5000u, buffer.Capacity);
    EXPECT_EQ(0x5A, static_cast<uint8_t *>(buffer.Data)[99]) << "growing keeps the contents";
  }
  Graphics_ShutDown();
  EXPECT_EQ(nullptr, g_GraphicsSystem.WorkBuffers[1].Data);
  EXPECT_EQ(0u, g_GraphicsSystem.WorkBuffers[1].Capacity);
}

// ---- Refusals -----------------------------------------------------------------------------------

// The settings after the library's start, a version code outside 0 to 3, a handle type that cannot be
// registered and the work buffers answer -1 alone: nothing is written to the log.
TEST_F(GraphicsLifeTest, RefusalsWriteNoLogLine) {
  // Wraps a setter so that the library counts as started only during the call. The setter and
  // value are captured by copy, because the returned function outlives this one's parameters.
  const auto afterStart = [](int (*setting)(int), int value) {
    return [=] {
      g_SystemState.Initialized = 1;
      const int result = setting(value);
      g_SystemState.Initialized = 0;
      return result;
    };
  };
  struct CASE {
    const char *What;
    std::function<int()> Call;
  };
  const CASE cases[] = {
      {"version code 4", [] { return SelectDirect3DVersion(4); }},
      {"version code -1", [] { return SelectDirect3DVersion(-1); }},
      {"SetUseHardwareDrawFlag after the start", afterStart(SetUseHardwareDrawFlag, 0)},
      {"SetUseDirect3D11Flag after the start", afterStart(SetUseDirect3D11Flag, 0)},
      {"SelectDirect3DVersion after the start", afterStart(SelectDirect3DVersion, 0)},
      {"SetUseLegacyDirectDrawFlag after the start", afterStart(SetUseLegacyDirectDrawFlag, 0)},
      {"work buffer 3", [] { return Graphics_ReserveWorkBuffer(3, 16); }},
      {"work buffer -1", [] { return Graphics_ReserveWorkBuffer(-1, 16); }},
      {"work buffer without memory",
       [] {
         // The refusal is armed for the very next allocation, which must be the one made by the
         // reserve call. The check after the loop confirms that it was used up.
         Memory_FailAllocation(0);
         return Graphics_ReserveWorkBuffer(0, 64);
       }},
      {"a handle type already taken",
       [] {
         // If the test cannot take the type, the case answers 0. That differs from the expected
         // -1, so a failed preparation cannot pass for a refusal.
         if (Handle_InitializeType(HANDLE_TYPE_SHADOWMAP, 256, 4, nullptr, nullptr, L"Taken") != 0) return 0;
         const int result = Graphics_StartUp();
         Handle_TerminateType(HANDLE_TYPE_SHADOWMAP);
         return result;
       }},
  };
  Log_AddUtf16(u"-- graphics settings and work buffers refused --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    int result = 0;
    // The helper returns the text added to the log during the call, so the call's own result is
    // passed out through the captured variable.
    EXPECT_EQ("", testlog::Added([&] { result = c.Call(); })) << c.What;
    EXPECT_EQ(-1, result) << c.What;
  }
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the work buffer's allocation was the one that failed";
  EXPECT_EQ(nullptr, g_GraphicsSystem.WorkBuffers[0].Data);
  EXPECT_EQ(0u, g_GraphicsSystem.WorkBuffers[0].Capacity);
  EXPECT_EQ(0, g_GraphicsSystem.HardwareForbidden) << "refused settings change nothing";
  EXPECT_EQ(0, g_GraphicsPlatform.NotUseDirect3D11);
  EXPECT_EQ(0, RegisteredGraphicsTypes());
}

// ---- Restore and re-creation --------------------------------------------------------------------

int RestoreCalls = 0;
// Stays -1 until the callback has run; after that it holds the asynchronous loading switch as the
// callback saw it.
int RestoreSawASyncLoad = -1;
int CountRestore() {
  ++RestoreCalls;
  RestoreSawASyncLoad = IsASyncLoadEnabled();
  return 0;
}

TEST_F(GraphicsLifeTest, RestoreCallbacksRunWithAsynchronousLoadingOff) {
  StartUp(false);
  RestoreCalls = 0;
  SetGraphRestoreCallback(CountRestore);
  // The switch is turned on beforehand, so the 0 seen inside the callback and the 1 found
  // afterwards show that it is turned off for the callbacks and then put back.
  EnableASyncLoad(1);
  EXPECT_EQ(0, RunGraphicsRestoreCallbacks());
  EXPECT_EQ(1, RestoreCalls);
  EXPECT_EQ(0, RestoreSawASyncLoad);
  EXPECT_EQ(1, IsASyncLoadEnabled()) << "the switch is put back";
  EnableASyncLoad(0);
  SetGraphRestoreCallback(nullptr);
}

TEST_F(GraphicsLifeTest, RebuildGoesToTheActiveBackEnd) {
  StartUp(true);
  EXPECT_EQ(0, RebuildGraphicsDevice());
  const RECORDED_CALL *call = Recorder_Last("RestoreOrChangeMode");
  ASSERT_NE(nullptr, call);
  EXPECT_EQ(2, call->Api);
  // The leading 0 asks for a re-creation without a new mode, and the four -1 values stand in the
  // places of width, height, colour bits and refresh rate.
  EXPECT_EQ((std::vector<int64_t>{0, -1, -1, -1, -1}), call->Args);
}

TEST_F(GraphicsLifeTest, SoftwareModeChangeStoresTheModeAndRecreatesTheVSyncObject) {
  StartUp(false);
  EXPECT_EQ(0, Graphics_Platform_RestoreOrChangeMode(1, 800, 600, 32, 75));
  EXPECT_EQ(800, g_GraphicsSystem.Screen.MainScreenWidth);
  EXPECT_EQ(600, g_GraphicsSystem.Screen.MainScreenHeight);
  EXPECT_EQ(32, g_GraphicsSystem.Screen.ColorBits);
  EXPECT_EQ(75, g_GraphicsSystem.Screen.RefreshRate);
  // The old object must be released before the new one is created, and the timer is set up last.
  EXPECT_EQ((std::vector<std::string>{"DirectDraw7_Release", "DirectDraw7_Create", "DirectDraw7_SetupVSyncTimer"}),
            Recorder_Names(1));
  // Unlike start-up, which goes on without the DirectDraw object, a re-creation reports its loss
  // to the caller.
  Recorder.Results["DirectDraw7_Create"] = -1;
  EXPECT_EQ(-1, Graphics_Platform_RestoreOrChangeMode(0, -1, -1, -1, -1)) << "no vsync object after a re-creation";
}

TEST_F(GraphicsLifeTest, AllowGDIDrawSwitchesTheDirect3D9DialogBoxMode) {
  g_GraphicsPlatform.NotUseDirect3D11 = 1;
  Recorder.InitializeResult[1] = 0;
  // The recorded device answers that it is valid, so the dialog box mode can be switched on it.
  Recorder.Results["IsDeviceValid"] = 1;
  InstallRecorder();
  ASSERT_EQ(0, Graphics_StartUp());
  Recorder.Calls.clear();
  EXPECT_EQ(0, SetAllowGDIDrawFlag(1));
  EXPECT_EQ(1, GetAllowGDIDrawFlag());
  std::vector<int64_t> modes;
  for (const RECORDED_CALL &call : Recorder.Calls) {
    if (call.Name == "SetDialogBoxMode") modes.push_back(call.Args[0]);
  }
  // Allowing GDI drawing sets the mode to 0 first and then to 1; the order is part of what is
  // checked.
  EXPECT_EQ((std::vector<int64_t>{0, 1}), modes);
  SetAllowGDIDrawFlag(0);
}

}  // namespace
