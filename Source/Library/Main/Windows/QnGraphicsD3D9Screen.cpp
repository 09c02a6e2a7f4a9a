// Direct3D 9 presentation and the entry points of draw targets and screen access: the scene bracket
// every draw opens, the sub back buffer that drawing goes into, the present (scaled into the window
// or the full-screen display, the border painted around the picture), clearing and filling, pixel
// reads and the draw-screen lock (a direct lock of the back buffer when that is faster, else a copy
// through a render target into a cached system-memory surface), the draw-target switch with its
// depth buffer and the target-has-alpha flag, the further render-target slots, the draw area and
// projection, the device re-creation, and the small entries that forward settings to the state cache.
// Calls: the wrapper layer, the state cache, the batch and draw settings, the texture caches, the
// front end's draw settings, Graph records, screen lock, flip timer and restore functions, QnLog.
// State: the lock record and the callbacks in g_GraphicsD3D9; main thread only.

#include "QnGraphicsD3D9.h"

#include "QnGraphicsShadowMap.h"

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsTarget.h"
#include "QnGraphicsWin.h"
#include "QnInput.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_BORDER_PRESENTS = 3;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache
// Tests the global device pointer afresh at each use, so a function that loses or re-creates the
// device part way sees the new state in its next test.
#define DEVICE (g_DirectX9API.Device != nullptr)

// Handed out by reference: what is written through it lands in the global settings, as the
// target-alpha and draw-area entries rely on.
static GRAPHICS_DRAW_SETTINGS &Screen9_Settings(void) { return g_GraphicsSystem.DrawSettings; }

// Doubles from 1 until the value is reached: 640 gives 1024, 512 stays 512, and zero or a negative
// value gives 1. The second loop condition stops at 1 << 30, since one more doubling would
// overflow a signed int.
int Graphics_D3D9_SmallestPow2(int value) {
  int n = 1;
  while (n < value && n < (1 << 30)) n <<= 1;
  return n;
}

// The surface of a Graph's first tile that drawing targets: its multisample surface when it has
// one, else the level-0 surface of the face; null for a Graph without texture objects.
static IDirect3DSurface9 *Screen9_GraphSurface(GRAPH_HANDLE_DATA *graph, int surface, int preferMultiSample) {
  // Null here is a normal answer: the clear and the target switch take it to mean the screen and
  // fall back to the screen surface, while the slot setter refuses the call.
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return nullptr;
  ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(graph->DrawTiles[0].Tile);
  if (t == nullptr) return nullptr;
  // Checked before the face index is looked at, so a caller that prefers multisampling gets this
  // one surface whatever face it asked for.
  if (preferMultiSample && t->multiSampleSurface != nullptr) return t->multiSampleSurface;
  // A cube texture has faces 0 to 5. An index outside that range, or a face that has no surface,
  // ends at face 0.
  if (surface < 0 || surface > 5) surface = 0;
  return t->surfaces[surface] != nullptr ? t->surfaces[surface] : t->surfaces[0];
}

// Copies a multisampled Graph target into its texture before drawing leaves it.
static void Screen9_Resolve(GRAPH_HANDLE_DATA *graph, int surface) {
  // A null Graph means that the target being left was the screen, which has no texture to bring up
  // to date.
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return;
  Graphics_D3D9_CopyRenderSurfaceToTexture(graph->DrawTiles[0].Tile, surface);
}

// The front end keeps red, green, blue, alpha in that order and Direct3D wants alpha on top: {255,
// 128, 0, 0} becomes 0x00FF8000. The masks keep an oversized component from spilling into its
// neighbour.
static D3DCOLOR Screen9_BackgroundColor(void) {
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  const int *c = front.BackgroundColor;
  return D3DCOLOR(uint32_t(c[3] & 0xFF) << 24 | uint32_t(c[0] & 0xFF) << 16 | uint32_t(c[1] & 0xFF) << 8 | uint32_t(c[2] & 0xFF));
}

// ---- Scene ---------------------------------------------------------------------------------------

void Graphics_D3D9_OpenScene(void) {
  // The inScene flag makes repeated calls harmless. Direct3D 9 refuses a BeginScene inside an open
  // scene, so each change of the scene has to go through this pair of functions to keep the flag
  // true.
  if (g_DirectX9API.Direct3D == nullptr || !DEVICE || SC.batch.inScene) return;
  Wrap_IDirect3DDevice9_BeginScene();
  SC.batch.inScene = 1;
  SC.lastPrepareFlags = 0;
}

// Ends the scene without sending queued vertices. A caller that still has draws waiting uses
// Graphics_D3D9_FlushAndCloseScene instead.
void Graphics_D3D9_CloseScene(void) {
  if (g_DirectX9API.Direct3D == nullptr || !DEVICE || !SC.batch.inScene) return;
  Wrap_IDirect3DDevice9_EndScene();
  SC.batch.inScene = 0;
}

// The flush has to come first: queued draws belong inside the scene, and should the flush open one
// itself, the close that follows ends it.
void Graphics_D3D9_FlushAndCloseScene(void) {
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_CloseScene();
}

// Reads, clears and target switches ask here instead of naming a buffer, so they follow by
// themselves once a sub back buffer has taken over from the back buffer.
IDirect3DSurface9 *Graphics_D3D9_ScreenSurface(void) {
  return g_GraphicsD3D9.SubBackBufferSurface != nullptr ? g_GraphicsD3D9.SubBackBufferSurface : g_GraphicsD3D9.BackBuffer;
}

// ---- Sub back buffer and presentation ------------------------------------------------------------

int Graphics_D3D9_CreateSubBackBuffer(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // May be asked for repeatedly: an existing surface is kept and counts as success. -1 means that
  // there is no device or that no surface could be made, and then the back buffer stays the screen
  // surface.
  if (s.SubBackBufferSurface != nullptr) return 0;
  if (!DEVICE) return -1;
  // Draws still queued were meant for the old screen surface and must reach it before its content
  // is copied across below.
  Graphics_D3D9_FlushAndCloseScene();
  const GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  s.SubBackBufferTexture = nullptr;
  // Direct3D 9 textures cannot be multisampled, so the texture form is tried only without
  // multisampling. Having a texture lets the full-screen transfer draw the picture as a filtered
  // quad; without one it has to use StretchRect.
  if (s.MultiSampleType == 0 && s.MultiSampleQuality == 0) {
    // Cards with this capability bit may refuse other sizes: a 640x480 screen then gets a 1024x512
    // texture, of which the picture fills the upper left part. The transfer quad divides by these
    // stored sizes for that reason.
    const int pow2 = (s.Caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    s.SubBackBufferWidth = pow2 ? Graphics_D3D9_SmallestPow2(screen.EffectiveWidth) : screen.EffectiveWidth;
    s.SubBackBufferHeight = pow2 ? Graphics_D3D9_SmallestPow2(screen.EffectiveHeight) : screen.EffectiveHeight;
    s.SubBackBufferFormat = s.ScreenFormat;
    if (Wrap_IDirect3DDevice9_CreateTexture_Async(UINT(s.SubBackBufferWidth), UINT(s.SubBackBufferHeight), 1,
                                                  D3DUSAGE_RENDERTARGET, s.SubBackBufferFormat, D3DPOOL_DEFAULT,
                                                  &s.SubBackBufferTexture, 0) != D3D_OK) {
      // Not fatal: with no surface set, control goes on to the plain render target below.
      s.SubBackBufferTexture = nullptr;
      Log_PrintfUtf16(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n", int(s.ScreenFormat),
                      s.SubBackBufferWidth, s.SubBackBufferHeight);
    } else if (Wrap_IDirect3DTexture9_GetSurfaceLevel_Async(s.SubBackBufferTexture, 0, &s.SubBackBufferSurface, 0) != D3D_OK) {
      s.SubBackBufferSurface = nullptr;
      Wrap_ReleaseD3D9(s.SubBackBufferTexture);
      Log_AddUtf16(u"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
      return -1;
    }
  }
  // Reached with multisampling on, or after the texture could not be created. SubBackBufferTexture
  // is null in both cases, which is what later selects the StretchRect route in the transfer.
  if (s.SubBackBufferSurface == nullptr) {
    s.SubBackBufferWidth = screen.EffectiveWidth;
    s.SubBackBufferHeight = screen.EffectiveHeight;
    s.SubBackBufferFormat = s.ScreenFormat;
    if (Wrap_IDirect3DDevice9_CreateRenderTarget_Async(UINT(s.SubBackBufferWidth), UINT(s.SubBackBufferHeight),
                                                       s.ScreenFormat, D3DMULTISAMPLE_TYPE(s.MultiSampleType),
                                                       DWORD(s.MultiSampleQuality), FALSE, &s.SubBackBufferSurface,
                                                       0) != D3D_OK) {
      s.SubBackBufferSurface = nullptr;
      Log_AddUtf16(u"サブバックバッファの作成に失敗しました\n");
      return -1;
    }
  }
  // What was drawn into the back buffer so far survives the switch.
  const RECT whole = {0, 0, LONG(screen.EffectiveWidth), LONG(screen.EffectiveHeight)};
  // The same rectangle on both sides makes this a one-to-one copy. A null destination would mean
  // the whole surface and would stretch the picture when the texture was rounded up to powers of
  // two.
  Wrap_IDirect3DDevice9_StretchRect(s.BackBuffer, &whole, s.SubBackBufferSurface, &whole, D3DTEXF_NONE);
  // The full-screen transfer writes just its destination rectangle, so whatever lies outside it in
  // the back buffer starts out black instead of showing old drawing.
  Wrap_IDirect3DDevice9_ColorFill_Async(s.BackBuffer, nullptr, D3DCOLOR_ARGB(0, 0, 0, 0), 0);
  // Drawing moves to the sub back buffer when it was going to the screen; a Graph target stays.
  if (SC.renderTargets[0] == s.BackBuffer) {
    SC.forceRefresh = 1;
    Graphics_D3D9_StateCache_SetRenderTarget(s.SubBackBufferSurface, 0);
    SC.forceRefresh = 0;
    // Direct3D 9 resets the viewport to the full size of a newly set render target 0, so the draw
    // area has to be put back. An empty area is left out, since it gives no usable viewport.
    const RECT_I32 &area = Screen9_Settings().DrawArea;
    if (area.right > area.left && area.bottom > area.top) {
      Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    }
  }
  return 0;
}

// Scales the screen picture into the back buffer's full-screen rectangle, with source in screen
// pixels. Without a texture one StretchRect does it. With one a textured quad is drawn, which
// borrows the render targets, filters, depth switch and viewport and hands them back at the end.
// Returns -1 when the StretchRect fails.
int Wrap_IDirect3DDevice9_TransferSubBackBuffer(const RECT *source) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // Worked out at each transfer: nothing else keeps it current after a size change.
  Graphics_Screen_CalcFullScreenDrawRect();
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  const RECT dest = front.FullScreenDrawRect;
  const int point = front.FullScreenScaling == 1;
  if (s.SubBackBufferTexture == nullptr) {
    // Linear filtering needs both the front end's choice and the device's capability bit for
    // StretchRect; a filter the device does not offer would make the call fail.
    const D3DTEXTUREFILTERTYPE filter =
        point ? D3DTEXF_POINT : (s.Caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const HRESULT hr = Wrap_IDirect3DDevice9_StretchRect(s.SubBackBufferSurface, source, s.BackBuffer, &dest, filter);
    if (hr != D3D_OK) {
      Log_PrintfUtf16(u"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", unsigned(hr));
      return -1;
    }
    return 0;
  }
  // These are plain pointer copies that take no reference of their own, so the surfaces must stay
  // alive until they are set again below.
  IDirect3DSurface9 *targets[D3D9_RENDER_TARGET_MAX];
  std::memcpy(targets, SC.renderTargets, sizeof(targets));
  // Taken by value before the target changes, because setting render target 0 replaces the
  // device's viewport.
  const D3DVIEWPORT9 viewport = SC.viewport;
  const int magFilter = SC.magFilter[0], minFilter = SC.minFilter[0];
  Graphics_D3D9_StateCache_SetRenderTarget(s.BackBuffer, 0);
  // With the further slots emptied, the quad writes to the back buffer alone.
  for (int i = 1; i < D3D9_RENDER_TARGET_MAX; ++i) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
  // The present closed the scene before calling here, and a primitive can be drawn only inside
  // one.
  Graphics_D3D9_OpenScene();
  const DWORD filter = point ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  Wrap_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  Wrap_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  const int zEnable = SC.zEnable;
  // The quad must cover what is in the back buffer whatever the depth buffer holds. The old
  // setting was read one line earlier, before this call can change it.
  Graphics_D3D9_StateCache_SetZEnable(0);
  // The quad is drawn by the fixed-function pipeline: with a shader still bound, the vertex format
  // and texture stages set up below would not decide the result.
  Graphics_D3D9_StateCache_ResetVertexShader(0);
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  // DrawPrimitiveUP leaves the device's stream 0 empty. Unbinding the buffer through the cache
  // beforehand keeps the cache's record in agreement with that.
  Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
  Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);
  GRAPHICS_D3D9_BLENDINFO info;
  std::memset(&info, 0, sizeof(info));
  info.alphaFunc = D3DCMP_LESS;
  info.srcBlend = info.destBlend = info.blendOp = -1;
  info.srcBlendAlpha = info.destBlendAlpha = info.blendOpAlpha = -1;
  // Stage 0 passes the texture's colour and alpha through unchanged and stage 1 ends the chain, so
  // the vertices' white diffuse colour takes no part in the result.
  info.stageCount = 2;
  info.stages[0] = GRAPHICS_D3D9_TEXSTAGEINFO{uint64_t(uintptr_t(s.SubBackBufferTexture)), 0, -1, D3DTA_CURRENT, -1,
                                              D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
  info.stages[1] = GRAPHICS_D3D9_TEXSTAGEINFO{0, 0, -1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE,
                                              D3DTA_DIFFUSE, D3DTOP_DISABLE};
  Graphics_D3D9_StateCache_SetUserBlendInfo(&info, 0, 0, 0);
  // XYZRHW marks the positions as finished screen pixels: world, view and projection are not
  // applied, and none of them needs saving here.
  Graphics_D3D9_StateCache_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  // Divides by the surface size, not the screen size: with 640x480 in a 1024x512 texture the right
  // edge is 0.625 and the bottom edge 0.9375.
  const float su = 1.0f / float(s.SubBackBufferWidth), sv = 1.0f / float(s.SubBackBufferHeight);
  // Direct3D 9 puts pixel centres on whole coordinates, so the corners move by -0.5 to make texels
  // and pixels meet: 0 to 640 becomes -0.5 to 639.5. The order upper left, upper right, lower
  // left, lower right forms the two triangles of the strip.
  const SCREEN_VERTEX_2D quad[4] = {
      {float(dest.left) - 0.5f, float(dest.top) - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, float(source->left) * su, float(source->top) * sv},
      {float(dest.right) - 0.5f, float(dest.top) - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, float(source->right) * su, float(source->top) * sv},
      {float(dest.left) - 0.5f, float(dest.bottom) - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, float(source->left) * su, float(source->bottom) * sv},
      {float(dest.right) - 0.5f, float(dest.bottom) - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, float(source->right) * su, float(source->bottom) * sv},
  };
  Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SCREEN_VERTEX_2D));
  ++g_GraphicsSystem.DrawSubmissions;
  Graphics_D3D9_CloseScene();
  for (int i = 0; i < D3D9_RENDER_TARGET_MAX; ++i) {
    // Slot 0 cannot be set to null in Direct3D 9, so an empty record is skipped there. The other
    // slots are restored even when null.
    if (targets[i] != nullptr || i > 0) Graphics_D3D9_StateCache_SetRenderTarget(targets[i], i);
  }
  Wrap_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, DWORD(magFilter));
  Wrap_IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, DWORD(minFilter));
  Graphics_D3D9_StateCache_SetZEnable(zEnable);
  // Comes after the targets are back, or setting render target 0 would overwrite it with a
  // full-size viewport.
  Graphics_D3D9_StateCache_SetViewport(&viewport);
  return 0;
}

// Starts the repaint timer when the flag is set and a main window exists. A zero flag does
// nothing; in particular it does not stop a timer already running. The result is 0 in each case.
int Wrap_IDirect3DDevice9_SetupPresentTimer(int flag) {
  WinAPI_Setup();
  void *window = GetMainWindowHwnd();
  if (flag && window != nullptr) Graphics_Screen_StartRepaintTimer(window);
  return 0;
}

// Paints the bands of the client area that the picture leaves free (maximised windows).
static void Screen9_PaintBorder(const WINDOW_DRAW_INFO &window, const RECT &dest) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // A pending repaint is used up here and loads the counter with 3, so the bands are painted in
  // this present and the next two; after that the counter is 0 and the function returns at once.
  if (g_WindowState.RepaintPending) {
    g_WindowState.RepaintPending = 0;
    s.BorderFillCount = D3D9_BORDER_PRESENTS;
  } else if (s.BorderFillCount < 1) {
    return;
  }
  // Counted down before the tests below, so a present where the picture fills the client area, or
  // where no device context is to be had, uses up a turn as well.
  --s.BorderFillCount;
  const RECT &client = window.ClientRect;
  if (client.left == dest.left && client.top == dest.top && client.right == dest.right && client.bottom == dest.bottom) return;
  HDC dc = g_WinAPI.GetDC(window.OutputWindow);
  if (dc == nullptr) return;
  HBRUSH brush = nullptr;
  HBRUSH fill;
  // The variable brush is filled only for a colour created here, and it alone is deleted at the
  // end. The black brush is a stock object owned by the system and is not ours to delete.
  if (g_GraphicsSystem.BackgroundColorSet) {
    const int *c = g_GraphicsSystem.BackgroundColor;
    brush = g_WinAPI.CreateSolidBrush(RGB(c[0], c[1], c[2]));
    fill = brush;
  } else {
    fill = static_cast<HBRUSH>(g_WinAPI.GetStockObject(BLACK_BRUSH));
  }
  // Top and bottom bands take the full width, left and right ones just the picture's height, so
  // they do not overlap. With a 1920x1080 client and a picture from 240 to 1680, top and bottom
  // are empty and the sides cover 0 to 240 and 1680 to 1920.
  const RECT bands[4] = {{client.left, client.top, client.right, dest.top},
                         {client.left, dest.bottom, client.right, client.bottom},
                         {client.left, dest.top, dest.left, dest.bottom},
                         {dest.right, dest.top, client.right, dest.bottom}};
  for (const RECT &band : bands) {
    // Leaves out empty bands and also inverted ones, which arise when the picture reaches beyond
    // the client area.
    if (band.right > band.left && band.bottom > band.top) g_WinAPI.FillRect(dc, &band, fill);
  }
  if (brush != nullptr) g_WinAPI.DeleteObject(brush);
  g_WinAPI.ReleaseDC(window.OutputWindow, dc);
}

// Works out where the picture goes, sends queued draws, moves the sub back buffer into the back
// buffer and shows that in the window. Returns 0 when the frame went through or there was nothing
// to present to, and -1 on failure or a lost device.
int Wrap_IDirect3DDevice9_Present(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  WinAPI_Setup();
  if (!DEVICE) return -1;
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  // Full-screen mode 0 does not count as exclusive: its picture is placed and scaled with the same
  // arithmetic as that of a window.
  const bool exclusive = !window.Windowed && front.FullScreenMode != 0;
  RECT source = {0, 0, LONG(front.ScreenWidth), LONG(front.ScreenHeight)};
  RECT dest = {0, 0, 0, 0};
  const int scaledW = int(double(front.ScreenWidth) * window.ScaleX);
  const int scaledH = int(double(front.ScreenHeight) * window.ScaleY);
  if (exclusive) {
    dest = RECT{0, 0, LONG(front.ScreenWidth), LONG(front.ScreenHeight)};
  } else if (window.Maximized && !window.SizeSetExplicitly) {
    const RECT &c = window.ClientRect;
    // Centres the scaled picture: a 1440x1080 picture in a 1920x1080 client gets left 240 and
    // right 1680. The division drops half pixels, which is one way an edge ends up a pixel off and
    // needs the snapping below.
    dest.left = (c.right - scaledW - c.left) / 2;
    dest.top = (c.bottom - scaledH - c.top) / 2;
    dest.right = dest.left + scaledW;
    dest.bottom = dest.top + scaledH;
    // An edge within a pixel of the client's lies on it.
    if (std::abs(dest.left - c.left) <= 1) dest.left = c.left;
    if (std::abs(dest.top - c.top) <= 1) dest.top = c.top;
    if (std::abs(dest.right - c.right) <= 1) dest.right = c.right;
    if (std::abs(dest.bottom - c.bottom) <= 1) dest.bottom = c.bottom;
  } else {
    dest = RECT{0, 0, scaledW, scaledH};
  }
  if (!exclusive && window.ToolbarShown) {
    // Without an explicit size the picture is laid against the client's lower edge: a 510 high
    // client and a 480 high picture give top 30. With an explicit size the picture starts right
    // below the toolbar and may run past the client.
    if (!window.SizeSetExplicitly) {
      dest.bottom = window.ClientRect.bottom - window.ClientRect.top;
      dest.top = dest.bottom - scaledH;
    } else {
      dest.top = window.ToolbarHeight;
      dest.bottom = scaledH + window.ToolbarHeight;
    }
  }
  // Queued draws have to be in the screen surface before it is copied or shown, and Present
  // belongs outside a scene.
  Graphics_D3D9_FlushAndCloseScene();
  // A layered window is not presented to: it gets the screen's pixels through the window module, and
  // the swap chain's interval wait does not happen, so the vertical blank is waited for here.
  if (window.Layered) {
    if (front.VSyncWait) Wrap_IDirectDraw7_WaitVSync();
    return Graphics_Screen_PresentLayered();
  }
  // Shows the upper left 320x240 of the screen in the space of a 640x480 picture; at scale 1.5
  // that is 960x720. It replaces the rectangle found above, centring and toolbar offset included.
  if ((window.Windowed || front.FullScreenMode == 0) && front.Emulate320x240) {
    source = RECT{0, 0, 320, 240};
    dest = RECT{0, 0, LONG(640.0 * window.ScaleX), LONG(480.0 * window.ScaleY)};
  }
  if (s.SubBackBufferSurface != nullptr) {
    const RECT transfer = {0, 0, LONG(front.ScreenWidth), LONG(front.ScreenHeight)};
    // Here the picture goes into the whole back buffer unfiltered, a null destination meaning the
    // full surface. For a window the scaling happens later, in the swap chain's Present with its
    // two rectangles. The remaining full-screen modes scale now, through the transfer.
    if (window.Windowed || front.FullScreenMode == 2) {
      const HRESULT hr = Wrap_IDirect3DDevice9_StretchRect(s.SubBackBufferSurface, &transfer, s.BackBuffer, nullptr,
                                                           D3DTEXF_NONE);
      if (hr != D3D_OK) {
        Log_PrintfUtf16(window.Windowed ? u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                                        : u"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                        unsigned(hr));
        return -1;
      }
    } else if (Wrap_IDirect3DDevice9_TransferSubBackBuffer(&transfer) < 0) {
      Log_AddUtf16(u"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました");
      return -1;
    }
  }
  // Having no swap chain is not an error: the picture has been moved to the back buffer and there
  // is nothing to show it with.
  if (g_DirectX9API.SwapChain == nullptr) return 0;
  // An inactive window skips the swap chain but still reaches the border painting and the wait
  // below.
  if (window.Active) {
    HRESULT hr;
    // Full screen shows the whole back buffer: the transfer has placed the screen in it.
    if (!window.Windowed) {
      hr = g_DirectX9API.SwapChain->Present(nullptr, nullptr, window.OutputWindow, nullptr, 0);
    } else {
      hr = g_DirectX9API.SwapChain->Present(&source, &dest, window.OutputWindow, nullptr, 0);
    }
    if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET) {
      // Lost while the window stays active: made again now, not at the next activation.
      Log_PrintfUtf16(u"Direct3DDevice9 Present 失敗 戻り値 0x%08x デバイスを作り直します", unsigned(hr));
      // The rebuild replaces the device objects this function has been working with, so the frame
      // is given up straight away instead of going on to the border.
      RebuildGraphicsDevice();
      return -1;
    }
    if (hr != D3D_OK) return -1;
  }
  // Repeats the condition under which the picture was centred, limited to windows without a
  // toolbar. The other layouts do not centre it, so there are no bands to fill.
  if (window.Windowed && window.Maximized && !window.SizeSetExplicitly && !window.ToolbarShown) {
    Screen9_PaintBorder(window, dest);
  }
  // An inactive window made no Present call and so had no interval wait. Waiting here keeps a
  // program that runs in the background from spinning through its frames.
  if (window.RunInBackground && front.VSyncWait && !window.Active) Wrap_IDirectDraw7_WaitVSync();
  return 0;
}

// ---- Clearing and filling ------------------------------------------------------------------------

static void Screen9_Prologue(void) { Graphics_D3D9_FlushAndCloseScene(); }

// Clears the colour, and the depth where there is a depth buffer, of the current draw target; a
// null rectangle means the whole target. Target and viewport are borrowed for the clear and put
// back before returning.
int Graphics_D3D9_PF_ClearDrawScreen(const RECT_I32 *rect) {
  if (!DEVICE) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = Screen9_Settings();
  // A positive draw target is a handle, of a Graph or a shadow map. Other values stand for the
  // screen and leave both pointers null, which leads to the screen surface below.
  GRAPH_HANDLE_DATA *graph = s.DrawTargets[0] > 0 ? Graphics_Graph_GetData(s.DrawTargets[0], 0) : nullptr;
  // A shadow map being drawn into is cleared itself (its depth surface is the bound one then).
  SHADOWMAP_HANDLE_DATA *map = graph == nullptr && s.DrawingShadowMap && s.DrawTargets[0] > 0
                                   ? Graphics_ShadowMap_GetData(s.DrawTargets[0], 0)
                                   : nullptr;
  // Sends earlier draws first; left in the queue they would appear on top of the cleared target.
  Screen9_Prologue();
  IDirect3DSurface9 *target = map != nullptr ? Graphics_D3D9_ShadowMapObjects(map)->surface
                                             : Screen9_GraphSurface(graph, s.TargetSurface[0], 1);
  if (target == nullptr) target = Graphics_D3D9_ScreenSurface();
  if (target == nullptr) return 0;
  // The bound surface can differ from the one to clear: while a mask is in use, slot 0 holds the
  // mask's surface, not the draw target itself. It is remembered so that it can go back.
  IDirect3DSurface9 *bound = SC.renderTargets[0];
  if (bound != target) Graphics_D3D9_StateCache_SetRenderTarget(target, 0);
  // The viewport covers the whole target: the clear rectangle is relative to it, and a viewport
  // larger than a Graph target would be refused.
  D3DSURFACE_DESC desc = {};
  target->GetDesc(&desc);
  const D3DVIEWPORT9 whole = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  Graphics_D3D9_StateCache_SetViewport(&whole);
  D3DRECT clip;
  if (rect != nullptr) clip = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
  // With a count of 0 and no rectangle, Clear covers the viewport, which was just widened to the
  // full target.
  Wrap_IDirect3DDevice9_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &clip : nullptr, D3DCLEAR_TARGET,
                              Screen9_BackgroundColor(), 1.0f, 0);
  if (g_GraphicsD3D9.ZBuffer != nullptr) {
    // A whole clear of the target the draws stay on waits until depth is turned on (a frame of draws
    // without depth needs none); any other is made now, after one still pending.
    if (rect == nullptr && map == nullptr && bound == target && SC.zEnable == 0) {
      // Only noted here: Graphics_D3D9_StateCache_SendDepthClear makes it up later. The depth
      // setup calls that before it changes the depth surface, so the clear reaches the buffer it
      // was meant for.
      SC.depthClearPending = 1;
    } else {
      Graphics_D3D9_StateCache_SendDepthClear();
      // Depth 1.0 is the far end of the range, so whatever is drawn next in front of it passes a
      // normal less-or-equal test.
      Wrap_IDirect3DDevice9_Clear(rect != nullptr ? 1 : 0, rect != nullptr ? &clip : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    }
  }
  // Must precede the viewport call below, since changing target 0 resets the viewport.
  if (bound != target && bound != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(bound, 0);
  const RECT_I32 &area = s.DrawArea;
  if (area.right > area.left && area.bottom > area.top) {
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
  }
  return 0;
}

int Graphics_D3D9_PF_ClearGraphToColor(GRAPH_HANDLE_DATA *graph, int red, int green, int blue, int alpha, int async) {
  if (!DEVICE) return -1;
  // 2 is kept apart from the failure value -1: it tells the caller that this Graph is not one the
  // device can fill. ColorFill needs a render target here, which a Graph has only when it is
  // drawable.
  if (graph == nullptr || graph->Orig == nullptr || !graph->Orig->Desc.Drawable) return 2;
  Screen9_Prologue();
  // The masks wrap instead of clamping: 256 becomes 0, and -1 becomes 255.
  const D3DCOLOR colour = D3DCOLOR_ARGB(alpha & 0xFF, red & 0xFF, green & 0xFF, blue & 0xFF);
  for (int i = 0; i < graph->DrawTileCount; ++i) {
    const GRAPH_DRAW_TILE &piece = graph->DrawTiles[i];
    ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(piece.Tile);
    if (t == nullptr || t->surfaces[0] == nullptr) continue;
    // Fills the tile's own part of the texture and nothing more, since a Graph may be a portion of
    // a larger image whose other pixels must stay.
    const RECT area = {LONG(piece.TexX), LONG(piece.TexY), LONG(piece.TexX + piece.Width), LONG(piece.TexY + piece.Height)};
    Wrap_IDirect3DDevice9_ColorFill_Async(t->surfaces[0], &area, colour, async);
    // Drawing goes to the multisample surface, and that is copied over the texture later. Left
    // unfilled, it would bring the old picture back.
    if (t->multiSampleSurface != nullptr) Wrap_IDirect3DDevice9_ColorFill_Async(t->multiSampleSurface, &area, colour, async);
  }
  return 0;
}

// A movie frame in a YUV surface copied into the Graph's tiles: the device converts it to RGB on the
// copy, which it makes only into a render target. (left, top) is the picture's place in the surface.
int Graphics_D3D9_PF_UpdateGraphMovie(GRAPH_HANDLE_DATA *graph, void *frame, int left, int top) {
  if (!DEVICE) return -1;
  IDirect3DSurface9 *source = static_cast<IDirect3DSurface9 *>(frame);
  if (source == nullptr || graph == nullptr || graph->Orig == nullptr || !graph->Orig->Desc.Drawable) return -1;
  Screen9_Prologue();
  for (int i = 0; i < graph->DrawTileCount; ++i) {
    const GRAPH_DRAW_TILE &piece = graph->DrawTiles[i];
    ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(piece.Tile);
    // Ends the call part way: tiles handled before this one already show the new frame, the later
    // ones still the old.
    if (t == nullptr || t->surfaces[0] == nullptr) return -1;
    // Adds the picture's place, the Graph's offset within its original image and the tile's offset
    // within the Graph: 0 + 64 + 256 reads from column 320.
    const LONG x = left + graph->OrigX + piece.DrawX, y = top + graph->OrigY + piece.DrawY;
    const RECT from = {x, y, x + piece.Width, y + piece.Height};
    const RECT to = {LONG(piece.TexX), LONG(piece.TexY), LONG(piece.TexX + piece.Width), LONG(piece.TexY + piece.Height)};
    if (FAILED(Wrap_IDirect3DDevice9_StretchRect(source, &from, t->surfaces[0], &to, D3DTEXF_NONE))) return -1;
    // The multisample surface gets the frame too, for the reason given in the clear: it is the one
    // drawn into and later copied over the texture.
    if (t->multiSampleSurface != nullptr &&
        FAILED(Wrap_IDirect3DDevice9_StretchRect(source, &from, t->multiSampleSurface, &to, D3DTEXF_NONE)))
      return -1;
  }
  return 0;
}

// ---- Reading the screen --------------------------------------------------------------------------

int Graphics_D3D9_PF_LockDrawScreen(const RECT_I32 *rect, BASEIMAGE *image, GRAPH_HANDLE_DATA *graph, int surface,
                                    int mipLevel, int) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!DEVICE || rect == nullptr || image == nullptr) return -1;
  // One lock at a time: a second would overwrite the first's record and leave its cache entry held.
  if (s.Locked.direct != nullptr || s.Locked.systemMemory != nullptr) return -1;
  // Reading must see the draws still waiting in the queue, so they are sent before any surface is
  // looked at.
  Screen9_Prologue();
  const int width = rect->right - rect->left, height = rect->bottom - rect->top;
  IDirect3DSurface9 *source = nullptr;
  IDirect3DSurface9 *level = nullptr;  // a mip level's surface, released at the end
  D3DFORMAT format;
  bool direct = false;
  RECT area = {LONG(rect->left), LONG(rect->top), LONG(rect->right), LONG(rect->bottom)};
  if (graph != nullptr) {
    if (graph->Orig == nullptr || graph->DrawTileCount < 1) return -1;
    ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(graph->DrawTiles[0].Tile);
    if (t == nullptr || t->texture == nullptr) return -1;
    // The pixels are read from the texture's own surface, which lags behind the multisample
    // surface until this copy is made.
    if (t->multiSampleSurface != nullptr) Screen9_Resolve(graph, surface);
    // GetSurfaceLevel and GetCubeMapSurface each hand out a counted reference. It is kept in level
    // so that every exit below can release it, whereas surfaces taken from the tile are merely
    // borrowed.
    if (mipLevel > 0 && !graph->Orig->Desc.CubeMap) {
      if (static_cast<IDirect3DTexture9 *>(t->texture)->GetSurfaceLevel(UINT(mipLevel), &level) != D3D_OK) return -1;
      source = level;
    } else if (mipLevel > 0) {
      if (static_cast<IDirect3DCubeTexture9 *>(t->texture)->GetCubeMapSurface(D3DCUBEMAP_FACES(surface), UINT(mipLevel),
                                                                             &level) != D3D_OK) {
        return -1;
      }
      source = level;
    } else {
      // Asks for the plain surface, not the multisampled one, because the resolve above has just
      // brought it up to date.
      source = Screen9_GraphSurface(graph, surface, 0);
    }
    format = Graphics_D3D9_OrigFormat(graph->Orig);
    // Graph coordinates to the texture's: the Graph may be a part of its tile.
    const int dx = graph->DrawTiles[0].TexX - graph->DrawTiles[0].DrawX, dy = graph->DrawTiles[0].TexY - graph->DrawTiles[0].DrawY;
    // Each mip level halves the texture, so the offset shrinks by the same shift: a tile 16 pixels
    // into its texture is 16 in at level 0, 8 at level 1 and 4 at level 2. The rectangle itself is
    // taken as already given in the level's pixels.
    area = RECT{area.left + (dx >> mipLevel), area.top + (dy >> mipLevel), area.right + (dx >> mipLevel),
                area.bottom + (dy >> mipLevel)};
  } else {
    source = Graphics_D3D9_ScreenSurface();
    format = s.ScreenFormat;
    // The direct lock is for the real back buffer alone. Once a sub back buffer or a Graph is the
    // source, the copy route is used.
    direct = s.UseBackBufferLock != 0 && source == s.BackBuffer;
  }
  const PIXELFORMAT *pixelFormat = Graphics_D3D9_GetD3DFormatPixelFormat(format);
  if (source == nullptr || pixelFormat == nullptr) {
    Wrap_ReleaseD3D9(level);
    return -1;
  }
  D3DLOCKED_RECT locked = {};
  // A refused direct lock is no failure: control falls through to the copy route.
  if (direct && source->LockRect(&locked, &area, D3DLOCK_READONLY) == D3D_OK) {
    s.Locked.direct = source;
  } else {
    IDirect3DSurface9 *target = nullptr;
    // GetRenderTargetData wants a source without multisampling, of the same size and format as the
    // memory surface. Copying through this temporary target meets that, and cuts out the wanted
    // rectangle on the way.
    if (Wrap_IDirect3DDevice9_CreateRenderTarget_Async(UINT(width), UINT(height), format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                       &target, 0) != D3D_OK) {
      Log_AddUtf16(u"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
      Wrap_ReleaseD3D9(level);
      return -1;
    }
    // Takes a surface of matching size and format from the cache. The entry stays held until it is
    // given back by index, which the failure path below does at once and the unlock does
    // otherwise.
    const int index = Graphics_D3D9_SysMemSurface_Wait(width, height, format, 0);
    if (index < 0) {
      Log_AddUtf16(u"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
      target->Release();
      Wrap_ReleaseD3D9(level);
      return -1;
    }
    IDirect3DSurface9 *memory = s.SysMemSurfaces[index].surface;
    const RECT to = {0, 0, LONG(width), LONG(height)};
    // The order is fixed: the picture goes into the temporary target, from there into system
    // memory, and only then can it be locked. The first failing step stops the rest.
    if (Wrap_IDirect3DDevice9_StretchRect(source, &area, target, &to, D3DTEXF_NONE) != D3D_OK ||
        Wrap_IDirect3DDevice9_GetRenderTargetData(target, memory) != D3D_OK ||
        memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
      target->Release();
      Graphics_D3D9_SysMemSurface_Release(index, 0);
      Wrap_ReleaseD3D9(level);
      return -1;
    }
    target->Release();
    // This record is what the unlock works from, and what makes a second lock fail until then. The
    // temporary target is no longer needed, as the pixels are now in system memory.
    s.Locked.systemMemory = memory;
    s.Locked.cacheIndex = index;
  }
  Wrap_ReleaseD3D9(level);
  *image = BASEIMAGE{};
  image->format = *pixelFormat;
  image->width = width;
  image->height = height;
  // Rows must be stepped by this pitch, not by width times pixel size, since the driver may pad
  // them.
  image->pitch = int32_t(locked.Pitch);
  // Points at the upper left pixel of the requested rectangle on both routes. It is the locked
  // memory itself and not a copy, so it may be used only until Graphics_D3D9_PF_UnlockDrawScreen.
  image->pixels = locked.pBits;
  image->mipCount = 0;
  return 0;
}

// Undoes whichever of the two locks is on record and does nothing when there is none, so an extra
// call is harmless. Clearing the pointer is what allows the next lock.
int Graphics_D3D9_PF_UnlockDrawScreen(void) {
  D3D9_LOCKED_SCREEN &l = g_GraphicsD3D9.Locked;
  if (l.systemMemory != nullptr) {
    // Unlocked before it goes back to the cache, so that the next taker does not get a surface
    // that is still locked.
    l.systemMemory->UnlockRect();
    Graphics_D3D9_SysMemSurface_Release(l.cacheIndex, 0);
    l.systemMemory = nullptr;
    l.cacheIndex = -1;
  } else if (l.direct != nullptr) {
    l.direct->UnlockRect();
    l.direct = nullptr;
  }
  return 0;
}

// One float channel of a locked pixel as 0-255; a channel the format lacks reads 1.0.
static int Screen9_FloatChannel(const uint8_t *pixel, const PIXELFORMAT &f, int channel) {
  if (channel >= f.channelCount) return 255;
  float value = 0.0f;
  if (f.channelBits == 16) {
    uint16_t half;
    // Copied bytewise because the pixel pointer carries no promise of alignment for the wider
    // type.
    std::memcpy(&half, pixel + channel * 2, 2);
    value = HalfToFloat(half);
  } else if (f.channelBits == 32) {
    std::memcpy(&value, pixel + channel * 4, 4);
  } else {
    return 0;
  }
  // Written as a negated comparison so that NaN, for which each comparison is false, comes out as
  // 0 along with zero and negative values.
  if (!(value > 0.0f)) return 0;
  if (!(value < 1.0f)) return 255;
  // Cuts off the fraction instead of rounding: 0.5 gives 127.
  return int(value * 255.0f);
}

int Graphics_D3D9_PF_ReadPixel(int x, int y, uint32_t *colour) {
  if (!DEVICE || colour == nullptr) return -1;
  Screen9_Prologue();
  // The right and lower edges are exclusive, so this rectangle covers one pixel.
  const RECT_I32 rect = {x, y, x + 1, y + 1};
  BASEIMAGE image;
  // On failure the caller's colour is left untouched. After success each path below has to run on
  // to the unlock, or later locks would be refused.
  if (Graphics_Screen_LockDrawScreen(&rect, &image, -1, -1, -1, 0, 0) < 0) return -1;
  const PIXELFORMAT &f = image.format;
  const uint8_t *pixel = static_cast<const uint8_t *>(image.pixels);
  int red = 0, green = 0, blue = 0, alpha = 0;
  // Three cases: float channels, packed pixels of 16 or 32 bits, and anything else, for which the
  // components keep their 0 and the pixel reads as black.
  if (f.channelFloat) {
    red = Screen9_FloatChannel(pixel, f, 0);
    green = Screen9_FloatChannel(pixel, f, 1);
    blue = Screen9_FloatChannel(pixel, f, 2);
  } else if (f.channelCount == 0 && (f.bitDepth == 16 || f.bitDepth == 32)) {
    uint32_t value = 0;
    std::memcpy(&value, pixel, size_t(f.bitDepth / 8));
    SplitColorCodeForFormat(&f, value, &red, &green, &blue, &alpha);
  }
  // Comes after the decoding, because pixel points into the locked memory. The result then gets
  // alpha 0xFF whatever the format held, so pure red returns 0xFFFF0000.
  Graphics_Screen_UnlockDrawScreen();
  *colour = 0xFF000000u | uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF);
  return 0;
}

int Graphics_D3D9_PF_CopyScreenRectToGraph(GRAPH_HANDLE_DATA *dest, GRAPH_HANDLE_DATA *source, int surface,
                                           int mipLevel, int x1, int y1, int x2, int y2, int destX, int destY) {
  if (!DEVICE || dest == nullptr || dest->Orig == nullptr) return -1;
  Screen9_Prologue();
  const int width = x2 - x1, height = y2 - y1;
  // StretchRect can copy on the device only into a render target. A Graph that is not drawable
  // takes the slower route through a screen lock further down.
  if (dest->Orig->Desc.Drawable && dest->DrawTileCount > 0) {
    // Prefers the source's multisample surface, which holds the latest drawing; StretchRect
    // resolves it during the copy.
    IDirect3DSurface9 *from = source != nullptr ? Screen9_GraphSurface(source, surface, 1) : Graphics_D3D9_ScreenSurface();
    IDirect3DSurface9 *to = Screen9_GraphSurface(dest, 0, 0);
    if (from != nullptr && to != nullptr) {
      int sx = 0, sy = 0;
      if (source != nullptr) {
        // The first tile is known to exist here: Screen9_GraphSurface returns null for a Graph
        // without tiles, and from has been checked.
        sx = source->DrawTiles[0].TexX - source->DrawTiles[0].DrawX;
        sy = source->DrawTiles[0].TexY - source->DrawTiles[0].DrawY;
      }
      const int tx = dest->DrawTiles[0].TexX - dest->DrawTiles[0].DrawX, ty = dest->DrawTiles[0].TexY - dest->DrawTiles[0].DrawY;
      const RECT fromRect = {x1 + sx, y1 + sy, x2 + sx, y2 + sy};
      // Built with the same width and height as the source rectangle, so the copy does not scale.
      const RECT toRect = {destX + tx, destY + ty, destX + tx + width, destY + ty + height};
      Wrap_IDirect3DDevice9_StretchRect(from, &fromRect, to, &toRect, D3DTEXF_NONE);
    }
    return 0;
  }
  const RECT_I32 rect = {x1, y1, x2, y2};
  // Handle -1 stands for the screen when no source Graph was given.
  return Graphics_Screen_CopyRectThroughLock(source != nullptr ? source->Header.Handle : -1, surface, mipLevel, &rect,
                                             dest->Header.Handle, destX, destY);
}

// ---- Draw targets --------------------------------------------------------------------------------

IDirect3DSurface9 *Graphics_D3D9_DrawTargetSurface(SHADOWMAP_HANDLE_DATA *shadowMap, GRAPH_HANDLE_DATA *graph,
                                                   int maskFirst) {
  // While a mask is in use drawing goes to the mask's own surface. A caller that passes 0 for
  // maskFirst gets the target that lies beneath it.
  if (maskFirst && MaskScreen_IsInUse() && g_GraphicsD3D9.MaskScreenSurface != nullptr) return g_GraphicsD3D9.MaskScreenSurface;
  IDirect3DSurface9 *target = shadowMap != nullptr ? Graphics_D3D9_ShadowMapObjects(shadowMap)->surface
                                                   : Screen9_GraphSurface(graph, Screen9_Settings().TargetSurface[0], 1);
  return target != nullptr ? target : Graphics_D3D9_ScreenSurface();
}

int Graphics_D3D9_PF_SwitchDrawTarget(int prevSurface, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *prevGraph,
                                      SHADOWMAP_HANDLE_DATA *shadowMap) {
  if (!DEVICE) return -1;
  // Queued draws were made for the old target and have to land there before anything is rebound.
  Screen9_Prologue();
  // The previous target may be sampled next: no texture stays bound for drawing.
  if (SC.texture != nullptr || g_GraphicsD3D9.RefreshInProgress) {
    if (!g_GraphicsD3D9.RefreshInProgress) Graphics_D3D9_FlushPending();
    // Marks the texture state as out of date, so the next draw binds its texture again even if it
    // is the one just dropped.
    SC.textureChanged = 1;
    SC.changed = 1;
    if (SC.texture != nullptr) SC.blendChanged = 1;
    SC.texture = nullptr;
  }
  // Sits between the flush and the rebinding: the last draws are in the multisample surface by
  // now, and the texture must have them before the Graph is sampled.
  Screen9_Resolve(prevGraph, prevSurface);
  Graphics_D3D9_StateCache_SetRenderTarget(Graphics_D3D9_DrawTargetSurface(shadowMap, graph, 1), 0);
  // Follows the colour target because the choice depends on it: Direct3D 9 does not accept a depth
  // surface smaller than the render target.
  Graphics_D3D9_PF_SetupDepthBuffer();
  return 0;
}

// Turns the target into the timer flag: drawing straight to the front screen starts the repaint
// timer, and other targets leave things as they are.
int Graphics_D3D9_PF_AfterDrawTargetSwitch(int target) {
  return Wrap_IDirect3DDevice9_SetupPresentTimer(target == GRAPHICS_SCREEN_FRONT ? 1 : 0);
}

int Graphics_D3D9_PF_SetRenderTargetSlot(int slot, int handle, int surface) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!g_GraphicsSystem.ShadersAvailable || !DEVICE || slot < 0 || slot >= D3D9_RENDER_TARGET_MAX) return -1;
  GRAPH_HANDLE_DATA *graph = handle > 0 ? Graphics_Graph_GetData(handle, 0) : nullptr;
  // A Graph that cannot be drawn into is refused before anything changes.
  if (graph != nullptr && (graph->Orig == nullptr || !graph->Orig->Desc.Drawable)) return -1;
  Screen9_Prologue();
  // The Graph about to become a target may still be bound for sampling, and a texture cannot be
  // read and drawn into at once.
  if (SC.texture != nullptr) Graphics_D3D9_DropTexture();
  const GRAPHICS_DRAW_SETTINGS &settings = Screen9_Settings();
  // Relies on the settings still naming the old target, so a caller must update DrawTargets after
  // this call, not before; otherwise the old Graph's multisampled drawing would not be copied into
  // its texture.
  GRAPH_HANDLE_DATA *previous = settings.DrawTargets[slot] > 0 ? Graphics_Graph_GetData(settings.DrawTargets[slot], 0) : nullptr;
  Screen9_Resolve(previous, settings.TargetSurface[slot]);
  if (graph != nullptr) {
    IDirect3DSurface9 *surfaceObject = Screen9_GraphSurface(graph, surface, 1);
    if (surfaceObject == nullptr) return -1;
    Graphics_D3D9_StateCache_SetRenderTarget(surfaceObject, slot);
    // Remembered beyond the cache so that Graphics_D3D9_PF_RecreateDevice can bind the further
    // slots again on a new device.
    s.UserSlots[slot] = handle;
    s.UserSlotSurfaces[slot] = surface;
    if (slot == 0) Graphics_D3D9_PF_SetupDepthBuffer();
    return 0;
  }
  // Without a Graph the slot is to be emptied, which Direct3D 9 does not permit for slot 0.
  if (slot == 0) return -1;
  s.UserSlots[slot] = 0;
  s.UserSlotSurfaces[slot] = 0;
  Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
  return 0;
}

// A Graph's first-tile depth surface, or null.
static IDirect3DSurface9 *Screen9_GraphDepth(GRAPH_HANDLE_DATA *graph) {
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return nullptr;
  ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(graph->DrawTiles[0].Tile);
  return t != nullptr ? t->depthSurface : nullptr;
}

int Graphics_D3D9_PF_SetupDepthBuffer(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!DEVICE) return 0;
  const GRAPHICS_DRAW_SETTINGS &settings = Screen9_Settings();
  GRAPH_HANDLE_DATA *target = settings.DrawTargets[0] > 0 ? Graphics_Graph_GetData(settings.DrawTargets[0], 0) : nullptr;
  // The depth-buffer Graph lends its depth surface to every target it covers.
  GRAPH_HANDLE_DATA *lender = settings.DepthBufferGraph > 0 ? Graphics_Graph_GetData(settings.DepthBufferGraph, 0) : nullptr;
  IDirect3DSurface9 *depth = nullptr;
  SHADOWMAP_HANDLE_DATA *map = settings.DrawTargets[0] > 0 ? Graphics_ShadowMap_GetData(settings.DrawTargets[0], 1) : nullptr;
  // The first case that fits decides: a shadow map's own depth, then the mask's surface, then a
  // Graph target, and last the screen. A case that finds nothing suitable leaves depth null, and
  // the target is then drawn without a depth buffer.
  if (map != nullptr) {
    depth = Graphics_D3D9_ShadowMapObjects(map)->depth;
  } else if (MaskScreen_IsInUse() && s.MaskScreenSurface != nullptr) {
    // Drawing goes to the mask's screen copy, which has no depth surface of its own.
    depth = s.ZBuffer;
  } else if (target != nullptr) {
    // The lender must be at least as large in both directions: one of 1024x1024 serves a 640x480
    // target but not one of 1280x720. Failing that, the Graph's own depth surface is next, then
    // the shared buffer.
    if (lender != nullptr && lender->Width >= target->Width && lender->Height >= target->Height) {
      depth = Screen9_GraphDepth(lender);
    } else if (IDirect3DSurface9 *own = Screen9_GraphDepth(target)) {
      depth = own;
    } else if (target->Width <= s.ZWidth && target->Height <= s.ZHeight && target->Orig != nullptr &&
               target->DrawTileCount > 0 && target->DrawTiles[0].Tile->TextureWidth <= s.ZWidth &&
               target->DrawTiles[0].Tile->TextureHeight <= s.ZHeight) {
      // The texture has to fit as well as the Graph, since the device compares surface sizes: a
      // 600x400 Graph held in a 1024x512 texture cannot use a 640x480 buffer.
      depth = s.ZBuffer;
    }
  } else if (lender != nullptr && lender->Width >= g_GraphicsSystem.Screen.EffectiveWidth &&
             lender->Height >= g_GraphicsSystem.Screen.EffectiveHeight) {
    depth = Screen9_GraphDepth(lender);
  } else {
    depth = s.ZBuffer;
  }
  // A postponed clear belongs to the depth surface bound until now, so it is sent before the new
  // one replaces it.
  Graphics_D3D9_StateCache_SendDepthClear();
  Wrap_IDirect3DDevice9_SetDepthStencilSurface(depth);
  return 0;
}

// Releases nothing: it answers 0 for no Graph, or for a drawable one whose first tile has a
// surface to draw into, and -1 otherwise.
int Graphics_D3D9_PF_CheckGraphRelease(int, GRAPH_HANDLE_DATA *graph) {
  if (graph == nullptr) return 0;
  if (graph->Orig == nullptr || !graph->Orig->Desc.Drawable || graph->DrawTileCount < 1) return -1;
  const ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(graph->DrawTiles[0].Tile);
  return t != nullptr && t->surfaces[0] != nullptr ? 0 : -1;
}

// ---- Draw area and projection --------------------------------------------------------------------

int Graphics_D3D9_PF_ApplyProjectionTransform(void) {
  const GRAPHICS_DRAW_SETTINGS &s = Screen9_Settings();
  // Matrices here act on row vectors, so the left factor applies first and a translation sits in
  // the fourth row. The 2D projection is used as it is, while the 3D one is followed by the
  // viewport transform.
  const MAT4F base = s.Applied2D ? s.Projection2D.f : Mat4F_Product(s.Projection.f, s.ViewportTransform.f);
  MAT4F m = Mat4F_Product(base, s.ViewportInverse.f);
  // The front end places pixel centres half a pixel inside their pixel; Direct3D 9 puts them on
  // whole coordinates, so clip space moves half a pixel up and left over the draw area.
  const float areaWidth = float(s.DrawArea.right - s.DrawArea.left), areaHeight = float(s.DrawArea.bottom - s.DrawArea.top);
  if (areaWidth > 0.0f && areaHeight > 0.0f) {
    // Clip space spans 2 units over the area, so half a pixel is 1 / width: 1/640 for a 640 wide
    // area. Y points up in clip space, hence the plus sign for moving up. Being in the fourth row,
    // the shift is scaled by w and survives the perspective division.
    MAT4F shift = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1.0f / areaWidth, 1.0f / areaHeight, 0, 1}}};
    m = Mat4F_Product(m, shift);
  }
  if (!DEVICE) return 0;
  // Vertices already queued were meant for the old projection and must be drawn before it changes.
  Graphics_D3D9_FlushPending();
  Wrap_IDirect3DDevice9_SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX *>(&m));
  float t[16];
  for (int r = 0; r < 4; ++r) {
    // Transposed for the shader, so that each constant register holds one column and one dot
    // product yields one output component. The fixed-function transform above takes the matrix
    // untransposed.
    for (int c = 0; c < 4; ++c) t[r * 4 + c] = m.m[c][r];
  }
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0, 2, t, 4, 1);
  return 0;
}

int Graphics_D3D9_PF_ApplyDrawArea(void) {
  GRAPHICS_DRAW_SETTINGS &s = Screen9_Settings();
  const RECT_I32 &area = s.DrawArea;
  // An area without width or height is refused before anything is sent, so the previous viewport
  // and scissor stay in force.
  if (!DEVICE || area.right == area.left || area.bottom == area.top) return -1;
  Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
  const RECT scissor = {area.left, area.top, area.right, area.bottom};
  Graphics_D3D9_StateCache_SetScissorRect(&scissor);
  // Has to follow each change of the area, since the half-pixel shift in the projection is worked
  // out from its width and height.
  Graphics_D3D9_PF_ApplyProjectionTransform();
  s.AppliedProjection = 1;
  return 0;
}

// ---- Screen copy, flip and device re-creation ----------------------------------------------------

int Graphics_D3D9_PF_CopyScreenToWindow(void) {
  // Makes the sub back buffer when the window module asks for it, and presents nothing. A failed
  // creation is not reported, because drawing can go on in the back buffer.
  if (Graphics_Win_SubBackBufferStep(0) > 0) Graphics_D3D9_CreateSubBackBuffer();
  return 0;
}

int Graphics_D3D9_PF_PresentFrame(void) {
  if (!DEVICE) return -1;
  // A negative answer means that this frame is not to be presented, which counts as success. A
  // positive one asks for the sub back buffer, and zero goes straight to the present.
  const int subBackBuffer = Graphics_Win_SubBackBufferStep(1);
  if (subBackBuffer < 0) return 0;
  // A sub back buffer that cannot be made has logged why; drawing then stays in the back buffer,
  // which is presented all the same.
  if (subBackBuffer > 0) Graphics_D3D9_CreateSubBackBuffer();
  return Wrap_IDirect3DDevice9_Present();
}

// The front end's transforms, clip rectangle and added colour sent to a re-created device, whose
// cache and constants start from nothing while the front end counts them applied.
static void Screen9_ResendFrontState(void) {
  GRAPHICS_DRAW_SETTINGS &s = Screen9_Settings();
  // A copy and not a reference, because SetDrawClipRect may write the very field it was read from.
  const RECT_I32 clip = s.RequestedDrawArea;
  SetDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
  Graphics_D3D9_StateCache_SetWorldMatrix(&s.World.f);
  s.AppliedWorld = 1;
  Graphics_D3D9_StateCache_SetViewMatrix(&s.View.f);
  s.AppliedView = 1;
  Graphics_D3D9_PF_ApplyAdditiveColor();
}

// Mode 1 applies a new screen size, colour depth and refresh rate; other modes keep them. The
// order is release, start the device, make its objects, bind the target, restore the state, run
// the program's callbacks, and then send the settings once more. Returns -1 when the device cannot
// be made.
int Graphics_D3D9_PF_RecreateDevice(int mode, int width, int height, int colorBits, int refreshRate) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  // Called while the old objects still exist, so the program can let go of what it holds on the
  // device before they are released.
  if (s.OnDeviceLost != nullptr) s.OnDeviceLost(s.OnDeviceLostData);
  GRAPHICS_DRAW_SETTINGS &settings = Screen9_Settings();
  // Copies, because the steps and callbacks below may change the live settings; mode 0 puts these
  // back near the end.
  const GRAPHICS_MATRIX world = settings.World, view = settings.View, projection = settings.Projection,
                        viewportTransform = settings.ViewportTransform;
  // Noted before the release, after which the surface is gone and the question could no longer be
  // answered.
  const bool hadSubBackBuffer = s.SubBackBufferSurface != nullptr;
  if (!front.NoDraw) Graphics_D3D9_PF_ReleaseDeviceObjects();
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  if (mode == 1) {
    // -1 keeps a value.
    Graphics_Screen_SetMainScreenSize(width >= 0 ? width : screen.MainScreenWidth, height >= 0 ? height : screen.MainScreenHeight);
    if (colorBits >= 0) screen.ColorBits = colorBits;
    if (refreshRate >= 0) screen.RefreshRate = refreshRate;
    MemImg_SetDefaultColorType(screen.ColorBits == 32 ? MEMIMG_COLORTYPE_X8R8G8B8 : MEMIMG_COLORTYPE_R5G6B5);
  } else if (g_SystemState.Initialized != 0) {
    // The input devices belong to the lost device's session too.
    Input_Terminate();
    Input_Initialize();
  }
  // With drawing disabled there is no device to make, but the new screen size and colour depth
  // have been taken over by now.
  if (front.NoDraw) return 0;
  screen.EffectiveFullScreenResolutionMode = screen.FullScreenResolutionMode;
  if (Graphics_D3D9_StartUp() < 0) {
    Log_AddUtf16(u"Direct3D 9 デバイスの再作成に失敗しました\n");
    return -1;
  }
  Graphics_D3D9_RecreateAllDeviceObjects();
  Mask_RecreateSurface();
  // Made again now, or the next flip would make it while a Graph may be the draw target.
  if (hadSubBackBuffer) Graphics_D3D9_CreateSubBackBuffer();
  GRAPH_HANDLE_DATA *target = settings.DrawTargets[0] > 0 ? Graphics_Graph_GetData(settings.DrawTargets[0], 0) : nullptr;
  // No previous Graph is passed: its multisample surface went with the old device, so there is
  // nothing to resolve.
  Graphics_D3D9_PF_SwitchDrawTarget(0, target, nullptr, nullptr);
  Graphics_D3D9_RestoreDeviceState();
  Graphics_Graph_DeleteDeviceLostGraphs();
  RunGraphicsRestoreCallbacks();
  if (s.OnDeviceRestored != nullptr) s.OnDeviceRestored(s.OnDeviceRestoredData);
  // Runs after the callbacks, which may have drawn or changed device state while loading their
  // images again.
  Graphics_D3D9_StateCache_ReapplyAll();
  g_GraphicsSystem.LightsChanged = 1;
  g_GraphicsSystem.LightsForceUpload = 1;
  // In mode 1 the matrices stay as they are now, since the old ones may belong to the former
  // screen size.
  if (mode == 0) {
    settings.World = world;
    settings.View = view;
    settings.Projection = projection;
    settings.ViewportTransform = viewportTransform;
  }
  Screen9_ResendFrontState();
  // Starts at 1 because slot 0 was bound by the target switch above. The array size bounds the
  // loop as well, as a device may report more targets than are recorded here.
  for (int slot = 1; slot < g_GraphicsSystem.Caps.RenderTargetCount && slot < D3D9_RENDER_TARGET_MAX; ++slot) {
    if (s.UserSlots[slot] > 0) Graphics_D3D9_PF_SetRenderTargetSlot(slot, s.UserSlots[slot], s.UserSlotSurfaces[slot]);
  }
  return 0;
}

// ---- Settings forwarded to the device ------------------------------------------------------------

// Called after every change of a draw target: blend mode 0 takes its replacing variant while the
// only target is a Graph with alpha, so that the drawn alpha lands in it.
int Graphics_D3D9_PF_RefreshTargetAlphaFlag(void) {
  GRAPHICS_DRAW_SETTINGS &s = Screen9_Settings();
  const int value = Graphics_Target_AlphaFlag(s);
  // An unchanged flag returns before anything is marked, so target changes of the same kind do not
  // cause the blend state to be worked out again.
  if (value == s.TargetHasAlpha) return 0;
  s.TargetHasAlpha = value;
  SC.blendChanged = 1;
  g_GraphicsSystem.SettingsChanged = 1;
  return 0;
}

int Graphics_D3D9_PF_RefreshDeviceState(void) {
  if (!DEVICE) return -1;
  Graphics_D3D9_StateCache_ReapplyAll();
  // While this is set, the setters in this file that test it skip their flush, so that re-sending
  // the state does not draw queued vertices half way through.
  g_GraphicsD3D9.RefreshInProgress = 1;
  SC.forceRefresh = 1;
  int32_t custom[7];
  // Passed as a copy, so that SetBlendMode does not read its parameters from the cache fields it
  // may be writing.
  std::memcpy(custom, SC.customBlend, sizeof(custom));
  Graphics_D3D9_DrawSettings_SetBlendMode(SC.blendMode, custom, SC.transparentColor, SC.textureHasAlpha);
  // Must run while both flags are still up, so the states it prepares are sent as part of the
  // refresh. They are lowered right after, as later changes need their normal flush again.
  Graphics_D3D9_PrepareDraw(0);
  SC.forceRefresh = 0;
  g_GraphicsD3D9.RefreshInProgress = 0;
  return 0;
}

int Graphics_D3D9_PF_SetBlendGraph(GRAPH_HANDLE_DATA *graph, int type, const int32_t *params) {
  if (!DEVICE) return -1;
  // Only a hardware Graph with a tile can blend. A null Graph is how blending is switched off, and
  // an unsuitable one ends in the same removal below.
  if (graph != nullptr && graph->Orig != nullptr && graph->Orig->Desc.Hardware && graph->DrawTileCount > 0) {
    const ORIG_TEXTURE_TILE *tile = graph->DrawTiles[0].Tile;
    // Uses the first tile alone and passes the size of its texture, which may be larger than the
    // Graph.
    Graphics_D3D9_DrawSettings_SetBlendTexture(Graphics_D3D9_TileTexture(tile), tile->TextureWidth, tile->TextureHeight);
    Graphics_D3D9_DrawSettings_SetBlendTextureParam(type, params);
    return 0;
  }
  Screen9_Settings().BlendGraph = -1;
  // Queued draws still need the old blend texture, so they go out before the pointer is cleared.
  if (SC.blendTexture != nullptr && !g_GraphicsD3D9.RefreshInProgress) Graphics_D3D9_FlushPending();
  if (SC.blendTexture != nullptr) SC.blendChanged = 1;
  SC.textureChanged = 1;
  SC.changed = 1;
  SC.blendTexture = nullptr;
  return 0;
}

int Graphics_D3D9_PF_ApplyAdditiveColor(void) {
  if (!DEVICE) return -1;
  // Vertices queued so far were meant to have the old added colour, and the shader constant
  // applies to a whole draw.
  if (!g_GraphicsD3D9.RefreshInProgress) Graphics_D3D9_FlushPending();
  const float *c = Screen9_Settings().AddedColorF;
  // The colour sits in the last three components, and the first is held at 0.
  const float added[4] = {0.0f, c[0], c[1], c[2]};
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, 22, added, 1, 1);
  return 0;
}

int Graphics_D3D9_PF_RefreshDrawColor(void) {
  const GRAPHICS_DRAW_SETTINGS &s = Screen9_Settings();
  // The blend parameter counts as alpha only when a blend mode or alpha-channel blending uses it.
  // With white brightness and parameter 128, a blend mode gives 0x80FFFFFF, while mode 0 without
  // alpha-channel blending gives 0xFFFFFFFF.
  const uint32_t alpha = s.BlendMode != 0 || s.AlphaChannelBlend ? uint32_t(s.BlendParam & 0xFF) : 255u;
  const uint32_t colour = alpha << 24 | uint32_t(s.DrawBright.r) << 16 | uint32_t(s.DrawBright.g) << 8 | uint32_t(s.DrawBright.b);
  // The vertices already queued keep the colour they were written with.
  SC.batch.drawColor = colour;
  return 0;
}
