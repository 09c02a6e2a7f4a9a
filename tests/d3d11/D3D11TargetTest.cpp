// Draw targets on the Direct3D 11 device: drawing into a drawable Graph lands in its texture inside
// the draw area of the whole Graph, a further render-target slot is bound on the device beside
// slot 0, a user shader writes both in one draw, a clear clears every bound slot, the slot is
// emptied again, a draw-state snapshot taken on a Graph puts back its target, draw area and blend
// mode after the screen was drawn on, and the front screen as the target starts the repaint timer.
// Pixels are read back from the Graph's texture.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "D3D11FrontEnd.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnWindow.h"
#include "Quenra.h"

extern char TargetShaderPack[];

using namespace d3d11test;

namespace {

constexpr int kGraphWidth = 64, kGraphHeight = 32;

class D3D11Target : public SharedFrontEnd {
 protected:
  int MakeTarget() {
    const int graph = CreateDrawableGraph(kGraphWidth, kGraphHeight, 0);
    EXPECT_GE(graph, 0);
    graphs.push_back(graph);
    return graph;
  }
  static ORIG_TEXTURE_TILE_D3D11 *Tile(int graph) {
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr || record->DrawTileCount < 1) return nullptr;
    return Graphics_D3D11_TileObjects(record->DrawTiles[0].Tile);
  }
  // Pixels of the Graph's texture that differ from expected(x, y) by more than the tolerance.
  static int GraphMismatches(int graph, const std::function<Rgba(int, int)> &expected, const std::string &what) {
    FlushPendingDraws();
    ORIG_TEXTURE_TILE_D3D11 *tile = Tile(graph);
    EXPECT_NE(tile, nullptr);
    if (tile == nullptr) return -1;
    int w = 0, h = 0;
    const std::vector<Rgba> pixels = ReadTexture(tile->Texture, &w, &h);
    EXPECT_GE(w, kGraphWidth);
    EXPECT_GE(h, kGraphHeight);
    if (w < kGraphWidth || h < kGraphHeight) return -1;
    int bad = 0;
    for (int y = 0; y < kGraphHeight; ++y) {
      for (int x = 0; x < kGraphWidth; ++x) {
        // A Graph without alpha channel: its alpha is not compared.
        Rgba got = pixels[size_t(y) * size_t(w) + size_t(x)], want = expected(x, y);
        got.a = want.a = 0;
        if (Near(got, want, 2)) continue;
        if (++bad <= 4) ADD_FAILURE() << what << " at (" << x << ", " << y << "): " << Describe(got) << " instead of "
                                      << Describe(want);
      }
    }
    return bad;
  }
};

const Rgba kBlue = {0, 0, 255, 255}, kRed = {255, 0, 0, 255};

TEST_F(D3D11Target, DrawingIntoADrawableGraphLandsInItsTexture) {
  const int graph = MakeTarget();
  ASSERT_EQ(SetDrawTargetGraph(graph), 0);
  int x1, y1, x2, y2;
  ASSERT_EQ(GetDrawClipRect(&x1, &y1, &x2, &y2), 0);
  EXPECT_EQ((std::vector<int>{0, 0, kGraphWidth, kGraphHeight}), (std::vector<int>{x1, y1, x2, y2}));
  ASSERT_NE(Tile(graph), nullptr);
  EXPECT_EQ(g_GraphicsD3D11StateCache.RenderTargetTexture[0], Tile(graph)->Texture);
  Clear(0, 0, 255, 255);
  // Reaches past the Graph's right edge: the draw area clips it.
  ASSERT_EQ(Draw2DRectFilled(10, 5, 100, 20, MakeColorCode(255, 0, 0)), 0);
  EXPECT_EQ(GraphMismatches(graph, [](int x, int y) { return x >= 10 && y >= 5 && y < 20 ? kRed : kBlue; },
                            "rectangle drawn into the graph"),
            0);
  // Back on the screen, the Graph keeps its picture.
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  EXPECT_NE(g_GraphicsD3D11StateCache.RenderTargetTexture[0], Tile(graph)->Texture);
  Clear(0, 0, 0, 255);
  EXPECT_EQ(GraphMismatches(graph, [](int x, int y) { return x >= 10 && y >= 5 && y < 20 ? kRed : kBlue; },
                            "graph after the screen was cleared"),
            0);
}

// Drawing into the front screen starts the main window's repaint timer, which shows what is drawn
// there; a Graph or the back screen as the target starts none. A timer that runs is one KillTimer finds.
// The test window stands as the library's main window for the case, active, so that nothing waits.
TEST_F(D3D11Target, TheFrontScreenAsTargetStartsTheRepaintTimer) {
  const HWND window = TestWindow();
  const HWND savedMainWindow = g_WindowState.MainWindow;
  const int32_t savedActive = g_WindowState.Active;
  g_WindowState.MainWindow = window;
  g_WindowState.Active = 1;
  KillTimer(window, GRAPHICS_REPAINT_TIMER_ID);
  const struct {
    int target;
    bool started;
  } cases[] = {{MakeTarget(), false}, {GRAPHICS_SCREEN_BACK, false}, {GRAPHICS_SCREEN_FRONT, true}};
  for (const auto &c : cases) {
    EXPECT_EQ(SetDrawTargetGraph(c.target), 0) << c.target;
    EXPECT_EQ(KillTimer(window, GRAPHICS_REPAINT_TIMER_ID) != FALSE, c.started) << c.target;
  }
  g_WindowState.MainWindow = savedMainWindow;
  g_WindowState.Active = savedActive;
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  KillTimer(window, GRAPHICS_REPAINT_TIMER_ID);
}

TEST_F(D3D11Target, ASecondRenderTargetSlotIsBoundOnTheDeviceAndEmptied) {
  const int first = MakeTarget(), second = MakeTarget();
  const int picture = MakeGraph(8, 8, [](int, int) { return 0xFF00FF00u; });
  ASSERT_EQ(SetDrawTargetGraph(first), 0);
  Clear(0, 0, 255, 255);
  ASSERT_EQ(BindRenderTargetSlot(1, second, 0, 0), 0);
  ORIG_TEXTURE_TILE_D3D11 *tile = Tile(second);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(g_GraphicsD3D11StateCache.RenderTargetTexture[1], tile->Texture);
  EXPECT_EQ(g_GraphicsD3D11StateCache.RenderTargetView[1], tile->TargetViews[0]);
  ID3D11RenderTargetView *bound[2] = {};
  g_DirectXAPI.Context->OMGetRenderTargets(2, bound, nullptr);
  EXPECT_EQ(bound[0], Tile(first)->TargetViews[0]);
  EXPECT_EQ(bound[1], tile->TargetViews[0]) << "slot 1 is not bound on the device";
  for (ID3D11RenderTargetView *view : bound) {
    if (view != nullptr) view->Release();
  }
  // Slot 0 is still drawn into while slot 1 is bound.
  ASSERT_EQ(Draw2DRectFilled(0, 0, 8, 8, MakeColorCode(255, 0, 0)), 0);
  EXPECT_EQ(GraphMismatches(first, [](int x, int y) { return x < 8 && y < 8 ? kRed : kBlue; }, "slot 0"), 0);

  // A Graph that is no render target is refused and the slot keeps its binding.
  EXPECT_EQ(BindRenderTargetSlot(1, picture, 0, 0), -1);
  EXPECT_EQ(g_GraphicsD3D11StateCache.RenderTargetView[1], tile->TargetViews[0]);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.DrawTargets[1], second);

  ASSERT_EQ(BindRenderTargetSlot(1, -1, 0, 0), 0);
  EXPECT_EQ(g_GraphicsD3D11StateCache.RenderTargetView[1], nullptr);
  g_DirectXAPI.Context->OMGetRenderTargets(2, bound, nullptr);
  EXPECT_EQ(bound[1], nullptr);
  for (ID3D11RenderTargetView *view : bound) {
    if (view != nullptr) view->Release();
  }
}

// Slot 0 bound at a mip level is bound through the view of that level (index mip-level count x
// surface + level), with a draw area of the level's size.
TEST_F(D3D11Target, SlotZeroAtAMipLevelIsBoundThroughThatLevelsView) {
  GRAPH_CREATE_SETTINGS &settings = g_GraphicsSystem.CreateSettings;
  const int32_t savedLevels = settings.DrawableMipLevels;
  settings.DrawableMipLevels = 2;
  const int graph = MakeTarget();
  settings.DrawableMipLevels = savedLevels;
  ORIG_TEXTURE_TILE_D3D11 *tile = Tile(graph);
  ASSERT_NE(tile, nullptr);
  D3D11_TEXTURE2D_DESC desc;
  tile->Texture->GetDesc(&desc);
  ASSERT_EQ(desc.MipLevels, 2u);
  ASSERT_EQ(BindRenderTargetSlot(0, graph, 0, 1), 0);
  ID3D11RenderTargetView *bound = nullptr;
  g_DirectXAPI.Context->OMGetRenderTargets(1, &bound, nullptr);
  ASSERT_NE(bound, nullptr);
  D3D11_RENDER_TARGET_VIEW_DESC view;
  bound->GetDesc(&view);
  EXPECT_EQ(bound, tile->TargetViews[1]);
  bound->Release();
  EXPECT_EQ(view.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(view.Texture2D.MipSlice, 1u);
  int x1, y1, x2, y2;
  ASSERT_EQ(GetDrawClipRect(&x1, &y1, &x2, &y2), 0);
  EXPECT_EQ((std::vector<int>{0, 0, kGraphWidth / 2, kGraphHeight / 2}), (std::vector<int>{x1, y1, x2, y2}));
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetMipLevel[0], 0);
}

// One clear clears every view bound: the screen in slot 0 with a Graph in slot 1, and two Graphs.
// Each Graph was filled with another colour first, so a slot the clear skips keeps it.
TEST_F(D3D11Target, ClearingClearsEveryBoundSlot) {
  const int first = MakeTarget(), second = MakeTarget();
  for (int graph : {first, second}) {
    ASSERT_EQ(SetDrawTargetGraph(graph), 0);
    Clear(255, 0, 0, 255);
  }
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  ASSERT_EQ(BindRenderTargetSlot(1, second, 0, 0), 0);
  Clear(0, 0, 255, 255);
  EXPECT_EQ(Mismatches(Screen(), 0, 0, kScreenWidth, kScreenHeight, [](int, int) { return kBlue; }, 0, "screen in slot 0"),
            0);
  EXPECT_EQ(GraphMismatches(second, [](int, int) { return kBlue; }, "Graph in slot 1 beside the screen"), 0);
  ASSERT_EQ(BindRenderTargetSlot(1, -1, 0, 0), 0);

  ASSERT_EQ(SetDrawTargetGraph(first), 0);
  ASSERT_EQ(BindRenderTargetSlot(1, second, 0, 0), 0);
  Clear(0, 255, 0, 255);
  const Rgba green = {0, 255, 0, 255};
  EXPECT_EQ(GraphMismatches(first, [&](int, int) { return green; }, "Graph in slot 0"), 0);
  EXPECT_EQ(GraphMismatches(second, [&](int, int) { return green; }, "Graph in slot 1 beside a Graph"), 0);
  ASSERT_EQ(BindRenderTargetSlot(1, -1, 0, 0), 0);
}

// A depth view given with the draw target is bound with its own texture, whatever the target would
// take; without one the target's choice is bound again.
TEST_F(D3D11Target, AGivenDepthViewIsBoundWithItsTexture) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = kScreenWidth;
  desc.Height = kScreenHeight;
  desc.MipLevels = desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  ID3D11Texture2D *texture = nullptr;
  ASSERT_EQ(g_DirectXAPI.Device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  ID3D11DepthStencilView *view = nullptr;
  ASSERT_EQ(g_DirectXAPI.Device->CreateDepthStencilView(texture, nullptr, &view), S_OK);
  ASSERT_EQ(Graphics_D3D11_PF_ApplyDepthBuffer(view), 0);
  EXPECT_EQ(g_GraphicsD3D11StateCache.DepthStencilView, view);
  EXPECT_EQ(g_GraphicsD3D11StateCache.DepthTexture, texture);
  EXPECT_EQ(g_GraphicsD3D11StateCache.DepthTextureDesc.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(BoundDepthBuffer(), view);
  ASSERT_EQ(Graphics_D3D11_PF_ApplyDepthBuffer(nullptr), 0);
  EXPECT_EQ(BoundDepthBuffer(), MainDepthBuffer());
  EXPECT_EQ(g_GraphicsD3D11StateCache.DepthTexture, g_GraphicsD3D11.DepthBuffer);
  view->Release();
  texture->Release();
}

TEST_F(D3D11Target, SnapshotBringsBackTargetDrawAreaAndBlend) {
  const int graph = MakeTarget();
  ASSERT_EQ(SetDrawTargetGraph(graph), 0);
  Clear(0, 0, 255, 255);
  ASSERT_EQ(SetDrawClipRect(0, 0, 32, kGraphHeight), 0);
  ASSERT_EQ(SetCurrentBlendMode(BLEND_MODE_ALPHA, 128), 0);
  DRAW_STATE_BACKUP backup;
  ASSERT_EQ(SaveDrawScreenState(&backup), 0);

  // Other drawing on the screen with its own settings.
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  ASSERT_EQ(SetCurrentBlendMode(BLEND_MODE_NONE, 255), 0);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 40, 40, MakeColorCode(0, 255, 0)), 0);
  FlushPendingDraws();

  ASSERT_EQ(RestoreDrawScreenState(&backup), 0);
  EXPECT_EQ(GetDrawTargetGraph(), graph);
  // Half-transparent red over blue inside the restored draw area only.
  ASSERT_EQ(Draw2DRectFilled(0, 0, kGraphWidth, kGraphHeight, MakeColorCode(255, 0, 0)), 0);
  const Rgba mixed = {uint8_t(To8(128 / 255.0)), 0, uint8_t(To8(127 / 255.0)), 255};
  EXPECT_EQ(GraphMismatches(graph, [&](int x, int) { return x < 32 ? mixed : kBlue; }, "blend after restore"), 0);
}

TEST_F(D3D11Target, AUserShaderWritesSlotsZeroAndOneInOneDraw) {
  const int first = MakeTarget(), second = MakeTarget();
  ASSERT_EQ(SetDrawTargetGraph(second), 0);
  Clear(0, 0, 255, 255);
  ASSERT_EQ(SetDrawTargetGraph(first), 0);
  Clear(0, 0, 255, 255);
  ASSERT_EQ(BindRenderTargetSlot(1, second, 0, 0), 0);
  const std::vector<std::vector<uint8_t>> code = DecodeShaderTablePack(TargetShaderPack, 1);
  ASSERT_EQ(code.size(), 1u);
  const int shader = CreatePixelShaderFromMemory(code[0].data(), int(code[0].size()));
  ASSERT_GE(shader, 0);
  graphs.push_back(shader);
  ASSERT_EQ(SelectUserPixelShader(shader), 0);
  // The 2D state is prepared by a box in the background colour inside the Graph; the quad's own
  // preparation box lies outside it.
  const uint32_t background = MakeColorCode(0, 0, 255);
  ASSERT_EQ(Draw2DRectFilled(kGraphWidth - 1, kGraphHeight - 1, kGraphWidth, kGraphHeight, background), 0);
  DrawUserShaderQuad(4, 2, 20, 12, 255, 255, 255);
  const Rgba green = {0, 255, 0, 255};
  const auto inQuad = [](int x, int y) { return x >= 4 && x < 20 && y >= 2 && y < 12; };
  EXPECT_EQ(GraphMismatches(first, [&](int x, int y) { return inQuad(x, y) ? kRed : kBlue; }, "slot 0"), 0);
  EXPECT_EQ(GraphMismatches(second, [&](int x, int y) { return inQuad(x, y) ? green : kBlue; }, "slot 1"), 0);
  ASSERT_EQ(BindRenderTargetSlot(1, -1, 0, 0), 0);
}

}  // namespace
