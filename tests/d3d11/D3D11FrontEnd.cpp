// The Direct3D 11 part of the shared front-end fixture (see FrontEndTest.h) and the user-shader quad.

#include "D3D11FrontEnd.h"

#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphics.h"
#include "QnModelD3D11.h"
#include "ModelBackEnd.h"

namespace frontendtest {

// Gives the shared fixture its hooks by working directly on the library's global state.
// StartFrontEnd installs the test host and settings before start-up, and StopFrontEnd takes the
// host away after shutdown. In between, the readers look at the live state cache, Graph records
// and device. The model shader pack is set aside and put back through one static holder, so those
// two calls belong in pairs.
BACK_END ThisBackEnd() { return BACK_END_D3D11; }

// Any back end left from an earlier test is stopped first. The host, screen size, colour depth and
// vsync setting must be in place before Graphics_StartUp; a refused host gives -1 without starting
// anything.
int StartFrontEnd(int width, int height) {
  d3d11test::StopBackEnd();
  const GRAPHICS_D3D11_HOST host = TestHost(false);
  if (Graphics_D3D11_SetHost(&host) < 0) return -1;
  Graphics_Screen_SetMainScreenSize(width, height);
  g_GraphicsSystem.Screen.ColorBits = 32;
  g_GraphicsSystem.NoVSyncWait = 1;
  return Graphics_StartUp();
}

void StopFrontEnd() {
  Graphics_ShutDown();
  Graphics_D3D11_SetHost(nullptr);
  g_GraphicsSystem.BackgroundColorSet = 0;
}

std::vector<Rgba> ReadDrawTarget(int *width, int *height) {
  return d3d11test::ReadTexture(g_GraphicsD3D11StateCache.RenderTargetTexture[0], width, height);
}

// Reads the first tile's texture only, so a Graph cut into several tiles is not returned whole. An
// unknown handle or a Graph without a texture gives an empty vector.
std::vector<Rgba> ReadGraphTexture(int graph, int *width, int *height) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return {};
  return d3d11test::ReadTexture(Graphics_D3D11_TileObjects(&record->Orig->Tiles[0])->Texture, width, height);
}

bool SetPerPixelLighting(bool on) {
  g_GraphicsD3D11.PerPixelLighting = on ? 1 : 0;
  return true;
}

int SetFogDensity(float density) { return Graphics_D3D11_StateCache_SetFogDensity(density); }

// The view bound with the targets; the device holds it only while draws use depth.
const void *BoundDepthBuffer() {
  // Each call also checks the device: it must hold the target's depth view while depth is bound,
  // and none otherwise.
  EXPECT_EQ(d3d11test::DeviceDepthView(), g_DirectXAPI.TargetDepthBound ? g_DirectXAPI.TargetDepth : nullptr);
  return g_DirectXAPI.TargetDepth;
}

const void *GraphDepthBuffer(int graph) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return nullptr;
  const ORIG_TEXTURE_TILE_D3D11 *tile = Graphics_D3D11_TileObjects(&record->Orig->Tiles[0]);
  return tile->DepthViews != nullptr ? tile->DepthViews[0] : nullptr;
}

const void *MainDepthBuffer() { return g_GraphicsD3D11.DepthView; }

int64_t ModelDrawCalls() { return g_MV1D3D11.DrawCalls; }
bool ModelShadersInUse() { return true; }
bool ModelShaderPackLoaded() { return g_GraphicsD3D11.ModelPackLoaded != 0; }

static ASIDE_SHADER_PACK<SHADER_CODE_SLOT, D3D11_MODEL_SLOTS> AsideModelPack;
void SetModelShaderPackAside() {
  AsideModelPack.SetAside(g_GraphicsD3D11.ModelPackLoaded, g_GraphicsD3D11.ModelPackImage, g_GraphicsD3D11.ModelSlots);
}
void PutModelShaderPackBack() {
  AsideModelPack.PutBack(g_GraphicsD3D11.ModelPackLoaded, g_GraphicsD3D11.ModelPackImage, g_GraphicsD3D11.ModelSlots);
}

}  // namespace frontendtest

namespace d3d11test {

ID3D11DepthStencilView *DeviceDepthView() {
  ID3D11DepthStencilView *view = nullptr;
  g_DirectXAPI.Context->OMGetRenderTargets(0, nullptr, &view);
  // OMGetRenderTargets adds a reference to the view it returns; without this release every call
  // would leak one.
  if (view != nullptr) view->Release();
  return view;
}

void DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b) {
  ASSERT_EQ(Draw2DRectFilled(kScreenWidth - 1, kScreenHeight - 1, kScreenWidth, kScreenHeight, MakeColorCode(1, 2, 3)),
            0);
  // The box above may still wait in the batch; flushing it before the shader changes keeps it out
  // of the quad's draw.
  ASSERT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetPixelShaderHandle(g_GraphicsSystem.DrawSettings.UserPixelShader), 0);
  const uint32_t colour = Graphics_D3D11_PackDrawColor(r, g, b, 0, 255, 0);
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  // Strip order, top-left, top-right, bottom-left, bottom-right: four vertices make two triangles
  // sharing the diagonal.
  const VERTEX_NOTEX_2D quad[4] = {{float(x1), float(y1), z, 1.0f, colour},
                                   {float(x2), float(y1), z, 1.0f, colour},
                                   {float(x1), float(y2), z, 1.0f, colour},
                                   {float(x2), float(y2), z, 1.0f, colour}};
  ASSERT_EQ(
      Graphics_D3D11_SharedBuffers_Draw(D3D11_LAYOUT_NOTEX_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, quad, 4, 1), 0);
}

}  // namespace d3d11test
