// The Direct3D 11 model renderer's work buffer: it grows to the asked size plus 16384 bytes, rounded
// up to 16, only when the asked size is beyond what it has, and goes with the renderer's end.

#include "ModelTestSupport.h"
#include "QnModelD3D11.h"

namespace {

class ModelD3D11WorkBufferTest : public ModelTest {};

TEST_F(ModelD3D11WorkBufferTest, GrowsByTheSlackRoundedToSixteenAndOnlyWhenAskedForMore) {
  ASSERT_EQ(0, MV1_D3D11_Terminate());
  EXPECT_EQ(nullptr, g_MV1D3D11.WorkBuffer);
  EXPECT_EQ(0, g_MV1D3D11.WorkBufferSize);
  const struct {
    int asked, size;
    bool newBlock;
  } d3d11WorkBufferSteps[] = {
      {1, 16400, true},       // (1 + 16399) / 16 x 16
      {16400, 16400, false},  // enough already
      {100, 16400, false},
      {16401, 32800, true},
      {32800, 32800, false},
      {32801, 49200, true},  // 32801 + 16399 = 49200, a multiple of 16
      {0, 49200, false},
  };
  for (const auto &s : d3d11WorkBufferSteps) {
    SCOPED_TRACE(s.asked);
    const uint8_t *before = g_MV1D3D11.WorkBuffer;
    const int blocks = Memory_GetAllocCount();
    ASSERT_EQ(0, MV1_D3D11_WorkBufferSetup(s.asked));
    EXPECT_EQ(s.size, g_MV1D3D11.WorkBufferSize);
    ASSERT_NE(nullptr, g_MV1D3D11.WorkBuffer);
    if (!s.newBlock) {
      EXPECT_EQ(before, g_MV1D3D11.WorkBuffer);
    }
    // The old block is freed when a new one is taken: one block either way.
    EXPECT_EQ(before == nullptr ? blocks + 1 : blocks, Memory_GetAllocCount());
  }
  const int blocks = Memory_GetAllocCount();
  EXPECT_EQ(0, MV1_D3D11_Terminate());
  EXPECT_EQ(nullptr, g_MV1D3D11.WorkBuffer);
  EXPECT_EQ(0, g_MV1D3D11.WorkBufferSize);
  EXPECT_EQ(blocks - 1, Memory_GetAllocCount());

  // A block that cannot be had: -1, one line with the size it tried, and no buffer.
  Memory_FailAllocation(0);
  EXPECT_EQ(-1, MV1_D3D11_WorkBufferSetup(1));
  EXPECT_EQ(0, Memory_FailAllocation(-1));
  EXPECT_EQ(nullptr, g_MV1D3D11.WorkBuffer);
  EXPECT_EQ(0, g_MV1D3D11.WorkBufferSize);
  const std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find("モデル処理用の汎用バッファの作成に失敗しました( サイズ 16400 byte )")) << log;
}

}  // namespace
