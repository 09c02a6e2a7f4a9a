// A shader creation queued for the loader: the job works on the library's own copy of the byte code,
// so the caller may reuse or free its buffer as soon as the call returns.

#include <windows.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "LoaderThreads.h"
#include "QnGraphicsShader.h"
#include "Quenra.h"
#include "RecordingBackEnd.h"

namespace {

// The back end's creation as the Direct3D 11 one fills the record: kind, its own copy, an object.
int ShaderQueueCreate(SHADER_HANDLE_DATA *shader, int kind, const void *code, int size, int, int) {
  shader->Kind = kind;
  shader->Code = MEMORY_ALLOC(uint64_t(size));
  std::memcpy(shader->Code, code, size_t(size));
  shader->CodeSize = size;
  shader->PF->Object = shader;
  return 0;
}

class GraphicsShaderQueueTest : public GraphicsTest {
 protected:
  void TearDown() override {
    testloader::Stop();
    g_GraphicsSystem.ShadersAvailable = 0;
    GraphicsTest::TearDown();
  }
};

TEST_F(GraphicsShaderQueueTest, AQueuedCreationWorksOnItsOwnCopyOfTheCode) {
  StartUp(true);
  RecorderTables[2].Shader_Create = ShaderQueueCreate;
  Recorder.Results["IsDeviceValid"] = 1;
  g_GraphicsSystem.ShadersAvailable = 1;
  // A loader without threads: the job waits in the queue until the handle is first used.
  ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
  const std::vector<uint8_t> original = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> caller = original;
  const int shader =
      Graphics_Shader_CreateHandleFromMemory(GRAPHICS_SHADER_PIXEL, caller.data(), int(caller.size()), 0, 1, 0);
  ASSERT_GE(shader, 0);
  EXPECT_GT(Handle_IsASyncLoading(shader), 0) << "the creation is queued";
  std::fill(caller.begin(), caller.end(), uint8_t(0xEE));  // the caller reuses its buffer at once
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  ASSERT_NE(nullptr, record);
  ASSERT_EQ(int(original.size()), record->CodeSize);
  EXPECT_EQ(0, std::memcmp(record->Code, original.data(), original.size()))
      << "the device shader was made from the caller's later bytes";
  EXPECT_EQ(0, DeleteAnyHandle(shader));
}

}  // namespace
