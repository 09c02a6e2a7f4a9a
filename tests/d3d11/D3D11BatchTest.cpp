// The vertex batch and the draw preparation of the Direct3D 11 back end: where a reservation flushes,
// which changes flush what is queued, the empty flush, the end request, the shared buffers' growth
// and their appending draws,
// the refused index formats, the texture-alpha choice of the preparation, caller vertex arrays left
// as they were, the vertex grid's limit, the depth clear left out when nothing wrote depth since
// the last one, the depth view bound only while draws use it, circles whose work buffer cannot be
// had, and the plain draw state a flip leaves.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D11FrontEnd.h"
#include "QnColorCode.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnMemory.h"
#include "QnSystemWin.h"

using namespace d3d11test;

namespace {

using D3D11Batch = SharedFrontEnd;

// The batch's vertex capacity for the layout it writes now.
int Capacity() { return D3D11_BATCH_BUFFER_BYTES / Graphics_D3D11_BaseVertexSize(Graphics_D3D11_Batch_Layout()); }

// A reservation flushes when the vertices would fill the buffer to the last vertex, so a group is
// never split; a group as large as the buffer is refused.
TEST_F(D3D11Batch, ReservationFlushesOneVertexEarly) {
  FlushPendingDraws();
  g_GraphicsD3D11Batch.DrawNothing = 1;  // what the test reserves is never drawn
  const int capacity = Capacity();
  ASSERT_GT(capacity, 100);
  const int64_t submissions = g_GraphicsSystem.DrawSubmissions;
  uint8_t *first = static_cast<uint8_t *>(Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, g_GraphicsD3D11Batch.MappedBase);
  ASSERT_NE(Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, capacity - 4), nullptr);
  EXPECT_EQ(g_GraphicsD3D11Batch.VertexCount, capacity - 1);
  // One more vertex would fill the buffer: the batch is flushed first and the vertex starts anew.
  void *next = Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next, g_GraphicsD3D11Batch.MappedBase);
  EXPECT_EQ(g_GraphicsD3D11Batch.VertexCount, 1);
  EXPECT_EQ(Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, capacity), nullptr);
  EXPECT_EQ(Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0), nullptr);
  EXPECT_EQ(Graphics_D3D11_Batch_Reserve(7, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3), nullptr);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, submissions) << "a draw-nothing batch is dropped";
  FlushPendingDraws();
  g_GraphicsD3D11Batch.DrawNothing = 0;
}

// Draws of one kind and topology share one submission; a new topology or kind flushes.
TEST_F(D3D11Batch, TopologyAndKindChangesFlush) {
  FlushPendingDraws();
  const int64_t start = g_GraphicsSystem.DrawSubmissions;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Draw2DRectFilled(10 + i * 10, 10, 15 + i * 10, 15, MakeColorCode(255, 0, 0)), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start);
  EXPECT_EQ(g_GraphicsD3D11Batch.VertexCount, 18);
  ASSERT_EQ(Draw2DLine(10, 30, 50, 30, MakeColorCode(0, 255, 0), 1), 0);  // a line list
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start + 1);
  EXPECT_EQ(g_GraphicsD3D11Batch.VertexCount, 2);
  ASSERT_EQ(Draw2DLine(10, 32, 50, 32, MakeColorCode(0, 255, 0), 1), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start + 1);
  ASSERT_EQ(Graphics_Hardware_Draw3DLine(VEC3F{0, 0, 0}, VEC3F{1, 1, 1}, MakeColorCode(0, 0, 255), 0), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start + 2);
  EXPECT_EQ(g_GraphicsD3D11Batch.BatchKind, D3D11_BATCH_3D);
  const std::vector<Rgba> screen = Screen();
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start + 3);
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(Near(screen[size_t(12 * kScreenWidth + 32)], Rgba{255, 0, 0, 255}, 0));
  EXPECT_TRUE(Near(screen[size_t(32 * kScreenWidth + 20)], Rgba{0, 255, 0, 255}, 0));
}

// A flush with nothing queued draws nothing and leaves the buffer mapped for the next vertices.
TEST_F(D3D11Batch, EmptyFlushDrawsNothing) {
  FlushPendingDraws();
  const int64_t start = g_GraphicsSystem.DrawSubmissions;
  FlushPendingDraws();
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start);
  EXPECT_NE(g_GraphicsD3D11Batch.MappedBase, nullptr);
  EXPECT_EQ(g_GraphicsD3D11Batch.WritePointer, g_GraphicsD3D11Batch.MappedBase);
  EXPECT_EQ(g_GraphicsD3D11Batch.VertexCount, 0);
}

// Once the program is asked to end, what is queued is dropped rather than drawn.
TEST_F(D3D11Batch, EndRequestDropsTheBatch) {
  FlushPendingDraws();
  const int64_t start = g_GraphicsSystem.DrawSubmissions;
  ASSERT_EQ(Draw2DRectFilled(10, 10, 20, 20, MakeColorCode(255, 255, 255)), 0);
  g_SystemState.EndRequest = 1;
  FlushPendingDraws();
  ClearEndRequest();
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start);
  EXPECT_EQ(g_GraphicsD3D11Batch.VertexCount, 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(Near(screen[size_t(15 * kScreenWidth + 15)], Rgba{0, 0, 0, 255}, 0));
}

// The shared buffers grow to the request plus 16 KiB, rounded up to 16 bytes, and never shrink:
// grown for 100 bytes the vertex buffer has 16,496, which a later request of 16,496 or less keeps.
TEST_F(D3D11Batch, SharedBuffersGrowWithSlack) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Release(), 0);
  EXPECT_EQ(s.SharedVertexBuffer, nullptr);
  EXPECT_EQ(s.SharedVertexBufferSize, 0);
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(100), 0);
  EXPECT_EQ(s.SharedVertexBufferSize, 16496);
  ID3D11Buffer *buffer = s.SharedVertexBuffer;
  ASSERT_NE(buffer, nullptr);
  D3D11_BUFFER_DESC desc = {};
  buffer->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 16496u);
  for (int request : {1, 100, 16000, 16496}) {
    ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(request), 0);
    EXPECT_EQ(s.SharedVertexBuffer, buffer) << request;
    EXPECT_EQ(s.SharedVertexBufferSize, 16496) << request;
  }
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(16497), 0);
  EXPECT_EQ(s.SharedVertexBufferSize, 32896);  // 16,497 + 16,384 = 32,881, rounded up to 16
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(200), 0);
  EXPECT_EQ(s.SharedVertexBufferSize, 32896) << "never shrinks";
  EXPECT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(-1), -1);
  ASSERT_EQ(Graphics_D3D11_SharedIndexBuffer_Release(), 0);
  EXPECT_EQ(s.SharedIndexBufferSize, 0);
  ASSERT_EQ(Graphics_D3D11_SharedIndexBuffer_Grow(6), 0);
  EXPECT_EQ(s.SharedIndexBufferSize, 16400);
  ASSERT_NE(s.SharedIndexBuffer, nullptr);
  s.SharedIndexBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 16400u);
  EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_INDEX_BUFFER));
}

// Shared-buffer draws append their vertices and indices behind the earlier ones (each at a multiple
// of its element size), so that no map has to wait for the device, and start again at the front
// once the buffer is full; a draw that repeats the previous draw's indices uses their copy again.
// Every draw shows its own triangle, before and after the wrap.
TEST_F(D3D11Batch, SharedBufferDrawsAppendAndWrap) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  FlushPendingDraws();
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Release(), 0);
  ASSERT_EQ(Graphics_D3D11_SharedIndexBuffer_Release(), 0);
  const int graph = MakeGraph(4, 4, [](int, int) { return 0xFFFFFFFFu; }, false);
  ASSERT_EQ(DrawGraphAt(300, 300, graph, 0), 0);  // binds the texture and prepares the device
  // Grown for 1 MiB, the vertex buffer holds 1 MiB and 16 KiB.
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(1 << 20), 0);
  ASSERT_EQ(Graphics_D3D11_SharedIndexBuffer_Grow(1 << 10), 0);
  // A 4 x 4 square a draw, ten to a row, in the colour of its number; with 3000 spare vertices in
  // each draw (which its indices never name), 84 KB a draw: the buffer wraps every 12 draws.
  constexpr int kSpare = 3000, kSquares = 30;
  const int stride = Graphics_D3D11_BaseVertexSize(D3D11_LAYOUT_SCREEN_2D);
  ASSERT_EQ(stride, int(sizeof(SCREEN_VERTEX_2D)));
  auto colour = [](int n) { return 0xFF000000u | uint32_t(40 + n * 7) << 16 | uint32_t(250 - n * 7); };
  auto place = [](int n, float *x, float *y) {
    *x = float(10 + (n % 10) * 10);
    *y = float(10 + (n / 10) * 10);
  };
  // Square n's two triangles, listed in one order for even n and the other for odd n, so that
  // consecutive draws differ in their indices unless asked to repeat them.
  auto drawSquare = [&](int n, bool odd) {
    float x, y;
    place(n, &x, &y);
    std::vector<SCREEN_VERTEX_2D> v(kSpare + 4, SCREEN_VERTEX_2D{0, 0, 0, 1, 0xFFFFFFFFu, 0.5f, 0.5f});
    const float corners[4][2] = {{x, y}, {x + 4, y}, {x, y + 4}, {x + 4, y + 4}};
    for (int i = 0; i < 4; ++i) v[size_t(kSpare + i)] = SCREEN_VERTEX_2D{corners[i][0], corners[i][1], 0, 1, colour(n), 0.5f, 0.5f};
    const uint16_t even[6] = {kSpare, kSpare + 1, kSpare + 2, kSpare + 2, kSpare + 1, kSpare + 3};
    const uint16_t oddOrder[6] = {kSpare + 2, kSpare + 1, kSpare + 3, kSpare, kSpare + 1, kSpare + 2};
    return Graphics_D3D11_SharedBuffers_DrawIndexed(D3D11_LAYOUT_SCREEN_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                                                    v.data(), int(v.size()), odd ? oddOrder : even, 6,
                                                    DXGI_FORMAT_R16_UINT, 1);
  };
  int wraps = 0;
  int32_t lastUsed = 0;
  for (int n = 0; n < kSquares; ++n) {
    ASSERT_EQ(drawSquare(n, n % 2 == 1), 0);
    const int32_t used = s.SharedVertexBufferUsed;
    if (n > 0 && used < lastUsed) {
      ++wraps;
    } else if (n > 0) {
      EXPECT_EQ(used - lastUsed, int32_t(kSpare + 4) * stride) << n;
    }
    EXPECT_EQ(used % stride, 0) << n;
    lastUsed = used;
  }
  EXPECT_EQ(wraps, 2);
  EXPECT_EQ(s.SharedIndexBufferUsed, kSquares * 12);
  // Two more squares with the last draw's indices (odd order): no index is appended.
  constexpr int kRepeated = 2;
  for (int n = kSquares; n < kSquares + kRepeated; ++n) ASSERT_EQ(drawSquare(n, true), 0);
  EXPECT_EQ(s.SharedIndexBufferUsed, kSquares * 12);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  for (int n = 0; n < kSquares + kRepeated; ++n) {
    float x, y;
    place(n, &x, &y);
    const uint32_t c = colour(n);
    EXPECT_TRUE(Near(screen[size_t((int(y) + 2) * kScreenWidth + int(x) + 2)],
                     Rgba{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255}, 0))
        << "square " << n;
  }
}

// Indexed draws take 16- and 32-bit indices only; grids whose row pair overruns the index array are
// refused, the widest that fits draws.
TEST_F(D3D11Batch, IndexFormatsAndGridLimits) {
  const SCREEN_VERTEX_2D v[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {10, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {0, 10, 0, 1, 0xFFFFFFFF, 0, 0}};
  const uint16_t indices[3] = {0, 1, 2};
  const int64_t start = g_GraphicsSystem.DrawSubmissions;
  EXPECT_EQ(Graphics_D3D11_SharedBuffers_DrawIndexed(D3D11_LAYOUT_SCREEN_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, v, 3,
                                                     indices, 3, DXGI_FORMAT_R8_UINT, 1),
            -1);
  EXPECT_EQ(Graphics_D3D11_SharedBuffers_DrawIndexed(D3D11_LAYOUT_SCREEN_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, v, 3,
                                                     nullptr, 3, DXGI_FORMAT_R16_UINT, 1),
            -1);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, start);

  // A white 499 x 2 grid across [10, 110) x [40, 60), untextured through the graph drawing's path.
  const int graph = MakeGraph(4, 4, [](int, int) { return 0xFFFFFFFFu; }, false);
  ASSERT_EQ(DrawGraphAt(200, 200, graph, 0), 0);  // binds the texture and prepares the device
  std::vector<SCREEN_VERTEX_2D> grid;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 500; ++c)
      grid.push_back(SCREEN_VERTEX_2D{10.0f + 100.0f * float(c) / 498.0f, 40.0f + 20.0f * float(r), 0, 1, 0xFF00FF00u, 0.5f, 0.5f});
  EXPECT_EQ(Graphics_D3D11_DrawVertexGrid(grid.data(), 500, 2), -1);
  EXPECT_EQ(Graphics_D3D11_DrawVertexGrid(grid.data(), 1, 2), -1);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 499; ++c) grid[size_t(r) * 499 + c] = grid[size_t(r) * 500 + c];
  ASSERT_EQ(Graphics_D3D11_DrawVertexGrid(grid.data(), 499, 2), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(Mismatches(screen, 5, 35, 110, 30, [](int x, int y) {
              const bool inside = x >= 10 && x < 110 && y >= 40 && y < 60;
              return inside ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 0, 255};
            }, 0, "grid"), 0);
}

// The preparation's texture-alpha choice: the opaque modes test (alpha-test Graphs) or blend
// (alpha-channel Graphs) at whole-pixel positions; blending modes and filtered float positions
// always blend; a draw that is not transparent does neither.
TEST_F(D3D11Batch, PreparationChoosesTextureAlphaTestOrBlend) {
  const GRAPHICS_D3D11_DRAWSTATE &ds = g_GraphicsD3D11DrawState;
  struct Case {
    int mode, sampling;
    uint32_t flags;
    int test, blend;
  };
  const uint32_t base = D3D11_PREP_TEXTURED | D3D11_PREP_TRANSPARENT;
  const Case cases[] = {
      {0, 0, base | D3D11_PREP_ALPHA_TEST | D3D11_PREP_INTEGER, 1, 0},
      {0, 0, base | D3D11_PREP_ALPHA_CHANNEL | D3D11_PREP_INTEGER, 0, 1},
      {8, 0, base | D3D11_PREP_ALPHA_TEST, 1, 0},
      {1, 0, base | D3D11_PREP_ALPHA_TEST | D3D11_PREP_INTEGER, 0, 1},
      {0, 1, base | D3D11_PREP_ALPHA_TEST, 0, 1},
      {0, 1, base | D3D11_PREP_ALPHA_TEST | D3D11_PREP_INTEGER, 1, 0},
      {1, 0, D3D11_PREP_TEXTURED | D3D11_PREP_ALPHA_CHANNEL, 0, 0},
      {1, 0, base, 0, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(SetCurrentBlendMode(c.mode, 255), 0);
    ASSERT_EQ(SetDrawSamplingMode(c.sampling), 0);
    Graphics_D3D11_ApplyDrawFlags(c.flags);
    EXPECT_EQ(ds.TextureAlphaTest, c.test) << c.mode << " " << c.sampling << " " << std::hex << c.flags;
    EXPECT_EQ(ds.TextureAlphaBlend, c.blend) << c.mode << " " << c.sampling << " " << std::hex << c.flags;
    EXPECT_EQ(ds.LastDrawFlags, c.flags);
  }
}

// A vertex list goes to the device in the layout's colour order but the caller's array is left as
// it was given, whichever order the device takes: the array lives in read-only memory, so a write
// into it faults.
TEST_F(D3D11Batch, VertexListsLeaveTheCallersArray) {
  static const SCREEN_VERTEX_2D v[3] = {
      {10, 10, 0, 1, 0xFFF02010u, 0, 0}, {40, 10, 0, 1, 0xFFF02010u, 0, 0}, {10, 40, 0, 1, 0xFFF02010u, 0, 0}};
  ASSERT_EQ(DrawVertices2D(v, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0), 0);
  std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(Near(screen[size_t(15 * kScreenWidth + 15)], Rgba{0xF0, 0x20, 0x10, 255}, 0));
  // Told that the device takes red first, the back end swaps red and blue in its copy; this device
  // still reads blue first, so the swap shows as swapped channels on the screen.
  const int saved = g_GraphicsSystem.Caps.VertexColorBGRA;
  g_GraphicsSystem.Caps.VertexColorBGRA = 0;
  EXPECT_EQ(DrawVertices2D(v, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0), 0);
  g_GraphicsSystem.Caps.VertexColorBGRA = saved;
  screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(Near(screen[size_t(15 * kScreenWidth + 15)], Rgba{0x10, 0x20, 0xF0, 255}, 0));
  EXPECT_EQ(0xFFF02010u, v[0].Color);
}

// A depth clear repeated with nothing able to write depth since the last is left out; after a draw
// that could write depth it is made: a far sphere drawn with the Z buffer after the second clear
// shows where a near one stood before it. Handing the context out keeps every clear.
TEST_F(D3D11Batch, DepthClearIsLeftOutOnlyWhenNothingCouldWriteDepthSinceTheLast) {
  LookDown();
  const int centre = (kScreenHeight / 2) * kScreenWidth + kScreenWidth / 2;
  auto greenAtCentre = [&](const char *what) {
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
    const Rgba c = screen[size_t(centre)];
    EXPECT_TRUE(c.g > 60 && c.g > 2 * c.r) << what << ": centre is " << Describe(c);
  };
  const uint32_t red = MakeColorCode(255, 0, 0), green = MakeColorCode(0, 255, 0);
  // Camera at height 500 looking down: world +y is nearer.
  const VEC3F nearCentre = {0, 200, 0}, farCentre = {0, -200, 0};
  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetDepthWrite3D(0));
  ASSERT_EQ(0, Draw3DSphere(VEC3F{-200, 0, 0}, 20, 8, red, 0, 1));
  FlushPendingDraws();
  Clear(0, 0, 0, 255);
  ID3D11DepthStencilView *const view = g_GraphicsD3D11StateCache.DepthStencilView;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(g_DirectXAPI.DepthClearKept, view);
  Clear(0, 0, 0, 255);
  EXPECT_EQ(g_DirectXAPI.DepthClearKept, view);
  ASSERT_EQ(0, SetDepthTest3D(1));
  ASSERT_EQ(0, SetDepthWrite3D(1));
  ASSERT_EQ(0, Draw3DSphere(farCentre, 60, 16, green, 0, 1));
  greenAtCentre("after a left-out clear");
  EXPECT_EQ(g_DirectXAPI.DepthClearKept, nullptr);

  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, Draw3DSphere(nearCentre, 60, 16, red, 0, 1));
  FlushPendingDraws();
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, Draw3DSphere(farCentre, 60, 16, green, 0, 1));
  greenAtCentre("after a draw that wrote depth");

  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetDepthWrite3D(0));
  ASSERT_EQ(0, Draw3DSphere(VEC3F{-200, 0, 0}, 20, 8, red, 0, 1));
  FlushPendingDraws();
  const int32_t handedOut = g_DirectXAPI.ContextHandedOut;
  EXPECT_NE(Graphics_D3D11_PF_GetDeviceContext(), nullptr);
  Clear(0, 0, 0, 255);
  EXPECT_EQ(g_DirectXAPI.DepthClearKept, nullptr);
  g_DirectXAPI.ContextHandedOut = handedOut;
}

// A circle, disc or ring whose work buffer cannot be had draws nothing and reports -1 to the caller:
// the points buffer (0), or the row buffer (1) of the disc and the ring.
TEST_F(D3D11Batch, CirclesWhoseWorkBufferCannotBeHadFail) {
  struct Case {
    const char *name;
    int buffer, fill, thickness;
  };
  const Case cases[] = {{"outline, points", 0, 0, 1},
                        {"disc, points", 0, 1, 1},
                        {"disc, rows", 1, 1, 1},
                        {"ring, points", 0, 0, 4},
                        {"ring, rows", 1, 0, 4}};
  const uint32_t white = MakeColorCode(255, 255, 255);
  for (const Case &c : cases) {
    FlushPendingDraws();
    for (int i = 0; i < 2; ++i) {
      GRAPHICS_WORK_BUFFER &buffer = g_GraphicsSystem.WorkBuffers[i];
      Memory_Free(buffer.Data);
      buffer = GRAPHICS_WORK_BUFFER{};
    }
    // Only the buffer the case is about is left to be allocated by the draw.
    if (c.buffer == 1) {
      ASSERT_EQ(Graphics_ReserveWorkBuffer(0, 40000), 0) << c.name;
    }
    const int64_t submissions = g_GraphicsSystem.DrawSubmissions;
    Memory_FailAllocation(0);
    const int result = Draw2DCircle(100, 100, 30, white, c.fill, c.thickness);
    const bool failed = Memory_FailAllocation(-1) == 0;
    ASSERT_TRUE(failed) << c.name << ": the draw allocated nothing";
    ASSERT_EQ(g_GraphicsSystem.WorkBuffers[c.buffer].Data, nullptr) << c.name << ": another allocation failed";
    EXPECT_EQ(result, -1) << c.name;
    FlushPendingDraws();
    EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, submissions) << c.name;
    // With memory the same draw succeeds.
    EXPECT_EQ(Draw2DCircle(100, 100, 30, white, c.fill, c.thickness), 0) << c.name;
  }
}

// The flip sends the whole device state again, then the blend settings and the draw flags of a plain
// 2D draw by force: after a lit draw with the Z buffer, the cache holds lighting and depth off.
TEST_F(D3D11Batch, TheFlipLeavesThePlainDrawStateBehind) {
  LookDown();
  ASSERT_EQ(0, SetDepthTest3D(1));
  ASSERT_EQ(0, SetDepthWrite3D(1));
  ASSERT_EQ(0, Draw3DSphere(VEC3F{0, 0, 0}, 20, 8, MakeColorCode(255, 0, 0), 0, 1));
  FlushPendingDraws();
  const GRAPHICS_D3D11_STATECACHE &cache = g_GraphicsD3D11StateCache;
  ASSERT_TRUE(cache.DepthStencilDesc.DepthEnable);
  ASSERT_EQ(cache.LightingEnable, 1);
  ASSERT_NE(g_GraphicsD3D11DrawState.LastDrawFlags, 0u);
  ASSERT_EQ(g_GraphicsSystem.DrawSettings.DepthTest2D, 0);
  ASSERT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsD3D11DrawState.LastDrawFlags, 0u);
  EXPECT_FALSE(cache.DepthStencilDesc.DepthEnable);
  EXPECT_EQ(cache.LightingEnable, 0);
  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetDepthWrite3D(0));
}

// The depth view is bound only while the depth-stencil state tests depth: a colour clear with the Z
// buffer off leaves the draws after it on the colour target alone; a draw with the Z buffer binds it
// again, and depth then works (a near sphere hides a far one drawn after it, whichever clear came
// before). Once bound it stays until the next clear, and a handed-out context gets it bound.
TEST_F(D3D11Batch, DepthViewIsBoundOnlyWhileDrawsUseDepth) {
  LookDown();
  const int centre = (kScreenHeight / 2) * kScreenWidth + kScreenWidth / 2;
  const uint32_t red = MakeColorCode(255, 0, 0), green = MakeColorCode(0, 255, 0);
  const VEC3F nearCentre = {0, 200, 0}, farCentre = {0, -200, 0};
  ID3D11DepthStencilView *const view = g_GraphicsD3D11StateCache.DepthStencilView;
  ASSERT_NE(view, nullptr);
  auto redAtCentre = [&](const char *what) {
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
    const Rgba c = screen[size_t(centre)];
    EXPECT_TRUE(c.r > 60 && c.r > 2 * c.g) << what << ": centre is " << Describe(c);
  };
  auto nearThenFar = [&] {
    ASSERT_EQ(0, Draw3DSphere(nearCentre, 60, 16, red, 0, 1));
    ASSERT_EQ(0, Draw3DSphere(farCentre, 60, 16, green, 0, 1));
  };

  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetDepthWrite3D(0));
  ASSERT_EQ(0, Draw3DSphere(VEC3F{-200, 0, 0}, 20, 8, red, 0, 1));
  FlushPendingDraws();
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, Draw3DSphere(VEC3F{-200, 0, 0}, 20, 8, red, 0, 1));
  FlushPendingDraws();
  EXPECT_EQ(DeviceDepthView(), nullptr) << "nothing uses depth since the clear";

  ASSERT_EQ(0, SetDepthTest3D(1));
  ASSERT_EQ(0, SetDepthWrite3D(1));
  nearThenFar();
  redAtCentre("depth bound again after a clear without it");
  EXPECT_EQ(DeviceDepthView(), view);

  // A clear with the Z buffer still on keeps the view; off, the view stays bound until the next clear.
  Clear(0, 0, 0, 255);
  EXPECT_EQ(DeviceDepthView(), view);
  nearThenFar();
  redAtCentre("depth kept over a clear");
  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetDepthWrite3D(0));
  ASSERT_EQ(0, Draw3DSphere(VEC3F{-200, 0, 0}, 20, 8, red, 0, 1));
  FlushPendingDraws();
  EXPECT_EQ(DeviceDepthView(), view) << "unbound between draws";
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, Draw3DSphere(VEC3F{-200, 0, 0}, 20, 8, red, 0, 1));
  FlushPendingDraws();
  EXPECT_EQ(DeviceDepthView(), nullptr);

  const int32_t handedOut = g_DirectXAPI.ContextHandedOut;
  EXPECT_NE(Graphics_D3D11_PF_GetDeviceContext(), nullptr);
  EXPECT_EQ(DeviceDepthView(), view) << "a handed-out context draws past the wrapper";
  Clear(0, 0, 0, 255);
  EXPECT_EQ(DeviceDepthView(), view);
  g_DirectXAPI.ContextHandedOut = handedOut;
  ASSERT_EQ(0, SetDepthTest3D(1));
  ASSERT_EQ(0, SetDepthWrite3D(1));
}

}  // namespace
