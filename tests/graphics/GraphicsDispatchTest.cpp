// Dispatch layer: every Graphics_Hardware_ operation reaches the active back end with its arguments
// unchanged and returns the back end's answer; without a back end it returns 0 and calls nothing;
// the exceptions (callbacks to both back ends, dialog-box mode to Direct3D 9) and the device getters.

#include <gtest/gtest.h>

#include "QnGraphicsDispatch.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsDispatchTest = GraphicsTest;

// Calls one operation with distinct arguments; checks what reached which back end.
template <typename R, typename... A> void CheckOperation(R (*dispatcher)(A...), const char *name, int expectedApi) {
  Recorder.Calls.clear();
  std::vector<int64_t> passed;
  if constexpr (std::is_void_v<R>) {
    Recorder_CallWith(dispatcher, &passed);
  } else {
    EXPECT_EQ(expectedApi != 0 ? 7 : 0, Recorder_CallWith(dispatcher, &passed)) << name;
  }
  if (expectedApi == 0) {
    EXPECT_TRUE(Recorder.Calls.empty()) << name << " reached a back end without one active";
    return;
  }
  ASSERT_EQ(1u, Recorder.Calls.size()) << name;
  EXPECT_EQ(expectedApi, Recorder.Calls[0].Api) << name;
  EXPECT_EQ(name, Recorder.Calls[0].Name);
  EXPECT_EQ(passed, Recorder.Calls[0].Args) << name << " changed its arguments";
}

void CheckEveryOperation(int expectedApi) {
#define CHECK_OPERATION(result, name, params, args) CheckOperation(Graphics_Hardware_##name, #name, expectedApi);
  GRAPHICS_HARDWARE_OPERATIONS(CHECK_OPERATION)
#undef CHECK_OPERATION
}

TEST_F(GraphicsDispatchTest, WithoutBackEndEveryOperationReturnsZeroAndCallsNothing) {
  InstallRecorder();
  Recorder.DefaultResult = 7;
  CheckEveryOperation(0);
}

TEST_F(GraphicsDispatchTest, Direct3D11ReceivesEveryOperationUnchanged) {
  StartUp(true);
  ASSERT_EQ(GRAPHICS_API_D3D11, g_GraphicsPlatform.GraphicsAPI);
  Recorder.DefaultResult = 7;
  CheckEveryOperation(GRAPHICS_API_D3D11);
}

TEST_F(GraphicsDispatchTest, Direct3D9ReceivesEveryOperationUnchanged) {
  g_GraphicsPlatform.NotUseDirect3D11 = 1;
  Recorder.InitializeResult[1] = 0;
  InstallRecorder();
  ASSERT_EQ(0, Graphics_StartUp());
  ASSERT_EQ(GRAPHICS_API_D3D9, g_GraphicsPlatform.GraphicsAPI);
  Recorder.DefaultResult = 7;
  CheckEveryOperation(GRAPHICS_API_D3D9);
}

// A null entry is a back end without work for that operation.
TEST_F(GraphicsDispatchTest, NullEntryAnswersZero) {
  StartUp(true);
  g_GraphicsSystem.Initialized = 0;  // the table may only be swapped while the module is down
  GRAPHICS_HARDWARE_FUNCTIONS sparse = RecorderTables[2];
  sparse.ClearDrawScreen = nullptr;
  ASSERT_EQ(0, Graphics_Hardware_SetBackEnd(2, &sparse));
  g_GraphicsSystem.Initialized = 1;
  Recorder.DefaultResult = 7;
  EXPECT_EQ(0, Graphics_Hardware_ClearDrawScreen(nullptr));
  uint32_t colour = 0;
  EXPECT_EQ(7, Graphics_Hardware_GetPixel(1, 2, &colour));
  EXPECT_EQ(0, Recorder_Count("ClearDrawScreen"));
  g_GraphicsSystem.Initialized = 0;
  ASSERT_EQ(0, Graphics_Hardware_SetBackEnd(2, &RecorderTables[2]));
  g_GraphicsSystem.Initialized = 1;
}

// A model's load asks the active back end for its model shader pack: both built-in back ends answer.
TEST_F(GraphicsDispatchTest, BothBuiltInBackEndsSetUpTheModelShaderPack) {
  EXPECT_NE(nullptr, GraphicsD3D11Functions.ShaderPack_LoadModel);
  EXPECT_NE(nullptr, GraphicsD3D9Functions.ShaderPack_LoadModel);
}

TEST_F(GraphicsDispatchTest, BackEndCannotBeSwappedWhileRunningOrForSoftware) {
  StartUp(true);
  EXPECT_EQ(-1, Graphics_Hardware_SetBackEnd(2, nullptr));
  EXPECT_EQ(&RecorderTables[2], Graphics_Hardware_GetBackEnd(2));
  EXPECT_EQ(-1, Graphics_Hardware_SetBackEnd(0, &RecorderTables[2]));
  EXPECT_EQ(-1, Graphics_Hardware_SetBackEnd(3, &RecorderTables[2]));
  EXPECT_EQ(nullptr, Graphics_Hardware_GetBackEnd(0));
}

// The callbacks reach both back ends whatever runs, before start-up too.
TEST_F(GraphicsDispatchTest, DeviceCallbacksReachBothBackEnds) {
  InstallRecorder();
  auto callback = +[](void *) {};
  int data = 0;
  for (bool started : {false, true}) {
    if (started) StartUp(true);
    Recorder.Calls.clear();
    EXPECT_EQ(0, SetGraphicsDeviceLostCallback(callback, &data));
    EXPECT_EQ(0, SetGraphicsDeviceRestoreCallback(callback, &data));
    const std::vector<int64_t> args = Recorder_Args(callback, static_cast<void *>(&data));
    for (int api : {1, 2}) {
      EXPECT_EQ((std::vector<std::string>{"SetDeviceLostCallback", "SetDeviceRestoreCallback"}), Recorder_Names(api));
    }
    for (const RECORDED_CALL &call : Recorder.Calls) EXPECT_EQ(args, call.Args);
  }
}

TEST_F(GraphicsDispatchTest, DialogBoxModeAlwaysGoesToDirect3D9) {
  StartUp(true);
  EXPECT_EQ(0, Graphics_Hardware_SetDialogBoxMode(1));
  EXPECT_EQ(std::vector<std::string>{"SetDialogBoxMode"}, Recorder_Names(1));
  EXPECT_TRUE(Recorder_Names(2).empty());
}

TEST_F(GraphicsDispatchTest, DrawTargetPostReachesTheActiveBackEndOnly) {
  InstallRecorder();
  EXPECT_EQ(0, Graphics_Hardware_SetDrawTargetPost(-2));
  EXPECT_TRUE(Recorder.Calls.empty());
  StartUp(true);
  EXPECT_EQ(0, Graphics_Hardware_SetDrawTargetPost(-2));
  ASSERT_EQ(std::vector<std::string>{"SetDrawTargetPost"}, Recorder_Names(2));
  EXPECT_EQ(std::vector<int64_t>{-2}, Recorder.Calls[0].Args);
}

// The version code from the interface objects: a Direct3D 9 object wins over a Direct3D 11 device.
TEST_F(GraphicsDispatchTest, ActiveDirect3DVersionFollowsTheInterfaceObjects) {
  struct CASE {
    int Version9, Version11, Expected;
  };
  const CASE cases[] = {{0, 0, 0}, {0, 3, 3}, {1, 0, 1}, {2, 0, 2}, {2, 3, 2}, {1, 3, 1}};
  for (const CASE &c : cases) {
    Recorder.Results["Version9"] = c.Version9;
    Recorder.Results["Version11"] = c.Version11;
    InstallRecorder();
    EXPECT_EQ(c.Expected, GetActiveDirect3DVersion()) << c.Version9 << " " << c.Version11;
  }
}

TEST_F(GraphicsDispatchTest, DeviceGettersAnswerOnlyForTheActiveApi) {
  InstallRecorder();
  EXPECT_EQ(nullptr, GetActiveD3D11Device());
  EXPECT_EQ(nullptr, GetActiveD3D9Device());

  g_GraphicsPlatform.NotUseDirect3D11 = 1;
  Recorder.InitializeResult[1] = 0;
  InstallRecorder();
  ASSERT_EQ(0, Graphics_StartUp());
  EXPECT_NE(nullptr, GetActiveD3D9Device());
  EXPECT_EQ(nullptr, GetActiveD3D11Device());
  EXPECT_EQ(nullptr, GetActiveD3D11DeviceContext());
  Graphics_ShutDown();
  EXPECT_EQ(nullptr, GetActiveD3D9Device()) << "the getters answer null after shut-down";

  g_GraphicsPlatform.NotUseDirect3D11 = 0;
  StartUp(true);
  EXPECT_NE(nullptr, GetActiveD3D11Device());
  EXPECT_NE(nullptr, GetActiveD3D11DeviceContext());
  EXPECT_EQ(nullptr, GetActiveD3D9Device());
}

}  // namespace
