// Direct3D 11 output windows and presentation: one swap chain per output window, the sub back buffer
// that all drawing goes into (exactly the library's screen size), and the flip that scales it into
// the window's back buffer and presents. Also the rectangle transfer (a textured quad drawn with
// fixed state objects, after which the device is put back as the state cache describes it) and the
// clear of the current draw targets.
// Calls: the wrapper layer, the state cache, QnLog. State: the output-window table, the sub back
// buffer and the transfer's fixed objects in g_GraphicsD3D11; main thread only.

#include "QnGraphicsD3D11.h"

#include "QnGraphics.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsWin.h"

#include "QnLog.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_SWAP_CHAIN_BUFFERS = 2;
// The clear tests for this draw target value ahead of its general handling of negative targets,
// and takes the view that the state cache holds for the slot instead of the screen's.
static constexpr int D3D11_TARGET_CACHED_VIEW = -6;
// Both usages are needed because a shader resource view and a render target view are created on
// the back buffer; without the matching flag the creation of that view fails.
static constexpr UINT D3D11_SWAP_CHAIN_USAGE = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;

// ---- Records -------------------------------------------------------------------------------------

struct STRETCH_VERTEX {
  // Position in clip space, already converted from target pixels, so the vertex shader needs no
  // screen size.
  float x, y;
  // Normalised coordinates in the source texture.
  float u0, v0;
  // Normalised coordinates in the second texture, or zero when the transfer has none.
  float u1, v1;
};

// Vertex for transfers whose caller supplies its own corners: up to eight coordinate pairs are
// handed through unchanged. The layout has to agree with TransferInputLayout8, which is bound
// whenever this form is used.
struct STRETCH_VERTEX_TEX8 {
  float x, y;
  float uv[8][2];
};

// ---- Internal functions --------------------------------------------------------------------------

static void Screen_ReleaseBackBufferObjects(D3D11_OUTPUT_WINDOW &w) {
  // The pointers are nulled after the release, so a second pass over the same entry cannot release
  // an object twice, and a null BackBuffer tells the other functions that there is none.
  Wrap_ID3D11ShaderResourceView_Release(w.BackBufferSRV);
  Wrap_ID3D11RenderTargetView_Release(w.BackBufferRTV);
  Wrap_ID3D11Texture2D_Release(w.BackBuffer);
  w.BackBufferSRV = nullptr;
  w.BackBufferRTV = nullptr;
  w.BackBuffer = nullptr;
}

// Drops the COM objects of an entry, those of the back buffer before the swap chain that owns it.
// Window, MainTarget and InUse are left alone, which is what lets Rebuild create a new chain in
// the same entry.
static void Screen_ReleaseEntry(D3D11_OUTPUT_WINDOW &w) {
  Screen_ReleaseBackBufferObjects(w);
  Wrap_IUnknown_Release(w.Output1);
  Wrap_IUnknown_Release(w.Output);
  Wrap_IUnknown_Release(w.SwapChain);
  w.Output1 = nullptr;
  w.Output = nullptr;
  w.SwapChain = nullptr;
}

// The render-target slot that holds the entry's back buffer, after unbinding it; -1 when none.
static int Screen_UnbindBackBuffer(D3D11_OUTPUT_WINDOW &w) {
  for (int slot = 0; slot < D3D11_RENDER_TARGET_MAX; ++slot) {
    // The null test matters: an empty cache slot also holds null and would otherwise match an
    // entry that has no back buffer.
    if (w.BackBuffer != nullptr && g_GraphicsD3D11StateCache.RenderTargetTexture[slot] == w.BackBuffer) {
      Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
      return slot;
    }
  }
  return -1;
}

// Maps a pixel edge to clip space, where the left side is -1 and the right side 1. With width 640,
// pixel 0 gives -1, 320 gives 0 and 640 gives 1.
static float Screen_ClipX(float px, int width) { return 2.0f * px / float(width) - 1.0f; }
// The sign is turned round because pixel rows count downwards while clip space counts upwards.
// With height 480, row 0 gives 1 and row 480 gives -1.
static float Screen_ClipY(float py, int height) { return -(2.0f * py / float(height) - 1.0f); }

static RECT Screen_WholeRect(const D3D11_TEXTURE2D_DESC &desc) { return RECT{0, 0, LONG(desc.Width), LONG(desc.Height)}; }

// A layered window is not presented to: the window module shows the screen's pixels in it. The
// screen itself is locked whatever the draw target is.
static int Screen_PresentLayered(D3D11_OUTPUT_WINDOW &main, const GRAPHICS_D3D11_FRONT_INFO &front) {
  // No Present takes place on this path, so the wait for the vertical blank has to be made
  // explicitly.
  if (front.VSyncWait && main.Output != nullptr) main.Output->WaitForVBlank();
  const RECT_I32 whole = {0, 0, front.ScreenWidth, front.ScreenHeight};
  BASEIMAGE image;
  if (Graphics_D3D11_PF_LockDrawScreen(&whole, &image, nullptr, 0, 0, 0) < 0) return -1;
  const int result = Window_UpdateLayered(&image);
  // The unlock comes before the result is returned, so a failed window update does not leave the
  // screen locked.
  Graphics_D3D11_PF_UnlockDrawScreen();
  return result;
}

// ---- Output windows ------------------------------------------------------------------------------

int Graphics_D3D11_OutputWindow_Register(HWND window, int mainTarget) {
  // Returns the index of the entry that already belongs to the window, or sets up a new one. The
  // first loop stops once it has seen as many used entries as the count says exist, noting a free
  // entry on the way.
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  int candidate = -1, seen = 0;
  for (int i = 0; i < D3D11_OUTPUT_WINDOW_MAX && seen < s.OutputWindowCount; ++i) {
    if (s.OutputWindows[i].InUse) {
      ++seen;
      // The comparison uses the window recorded in the swap chain description, which
      // CreateSwapChain reads back from DXGI, so it is filled in for entries that were registered
      // successfully.
      if (s.OutputWindows[i].SwapChainDesc.OutputWindow == window) return i;
    } else {
      candidate = i;
    }
  }
  if (s.OutputWindowCount >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  // The early stop can leave no candidate. With two windows in entries 0 and 1, the loop ends
  // after entry 1 without having met a free one, and this second search finds entry 2.
  if (candidate < 0) {
    for (int i = 0; i < D3D11_OUTPUT_WINDOW_MAX; ++i) {
      if (!s.OutputWindows[i].InUse) {
        candidate = i;
        break;
      }
    }
  }
  D3D11_OUTPUT_WINDOW &w = s.OutputWindows[candidate];
  // The reset clears whatever an earlier window left in the entry. Window and MainTarget must be
  // set straight afterwards, because CreateSwapChain reads them to pick the size and the mode.
  w = D3D11_OUTPUT_WINDOW{};
  w.Window = window;
  w.MainTarget = mainTarget;
  if (Graphics_D3D11_OutputWindow_CreateSwapChain(candidate) < 0 ||
      Graphics_D3D11_OutputWindow_AcquireBackBuffer(candidate) < 0) {
    // InUse is still 0 and the count is unchanged here, so releasing the objects is enough to
    // leave the entry free.
    Screen_ReleaseEntry(w);
    return -1;
  }
  w.InUse = 1;
  ++s.OutputWindowCount;
  return candidate;
}

// Chooses the back buffer size for the main window and returns whether it goes exclusive full
// screen. For a 640x480 screen in a 1920x1080 display mode the result is 1920x1080 and 1; in a
// window, or with FullScreenMode 0, it is 640x480 and 0. A mode size that is not positive leaves
// the screen size in place.
int Graphics_D3D11_OutputWindow_MainTargetSize(const WINDOW_DRAW_INFO &window, const GRAPHICS_D3D11_FRONT_INFO &front,
                                               int *width, int *height) {
  const int exclusive = !window.Windowed && front.FullScreenMode != 0 ? 1 : 0;
  *width = front.ScreenWidth;
  *height = front.ScreenHeight;
  // The flip stretches the screen-sized sub back buffer into the display-sized back buffer.
  if (exclusive && front.FullScreenModeWidth > 0 && front.FullScreenModeHeight > 0) {
    *width = front.FullScreenModeWidth;
    *height = front.FullScreenModeHeight;
  }
  return exclusive;
}

// Creates the swap chain, its description and its output for an entry whose Window and MainTarget
// are already set. It does not fetch the back buffer: callers follow it with AcquireBackBuffer. On
// failure the entry's objects are released and -1 is returned.
int Graphics_D3D11_OutputWindow_CreateSwapChain(int index) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (index < 0 || index >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  D3D11_OUTPUT_WINDOW &w = s.OutputWindows[index];
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  int width, height;
  BOOL windowed = TRUE;
  if (w.MainTarget) {
    if (!window.Windowed && front.FullScreenMode != 0) {
      // The display mode is chosen now; the front information then names its size.
      Graphics_Screen_SetupFullScreenModeInfo();
      // Fetched again because the copy read above was taken before the mode was chosen;
      // MainTargetSize would otherwise work with the old mode size.
      Graphics_D3D11_GetFrontInfo(&front);
    }
    w.ExclusiveFullScreen = Graphics_D3D11_OutputWindow_MainTargetSize(window, front, &width, &height);
    if (w.ExclusiveFullScreen) {
      Log_PrintfUtf16(u"[フルスクリーンモード %dx%d]", width, height);
      s.FullscreenState = 1;
      windowed = FALSE;
    } else {
      Log_PrintfUtf16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", width, height, int(window.WindowRect.left),
                      int(window.WindowRect.top), int(window.WindowRect.right), int(window.WindowRect.bottom));
      s.FullscreenState = 0;
    }
  } else {
    // A window that is not the main target takes its size from its own client area and is created
    // windowed, whatever the full screen settings say.
    w.ExclusiveFullScreen = 0;
    RECT client = {0, 0, 0, 0}, rect = {0, 0, 0, 0};
    GetClientRect(w.Window, &client);
    GetWindowRect(w.Window, &rect);
    width = client.right - client.left;
    height = client.bottom - client.top;
    Log_PrintfUtf16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d ) Not Main Target]", width, height, int(rect.left),
                    int(rect.top), int(rect.right), int(rect.bottom));
    s.FullscreenState = 0;
  }
  int count = 1, quality = 0;
  if (s.MultiSampleCount > 1 && s.FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
    count = s.MultiSampleCount;
    quality = s.MultiSampleQuality;
    // The count and quality are passed by address and may come back changed for this format, so
    // the values used from here on are the adjusted ones. Below feature level 10.0, or with a
    // requested count of 1 or less, the chain is made with one sample.
    Wrap_ID3D11Device_AdjustMultisample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
  }
  // The adjusted values replace the request, so SetupSubBackBuffer and a later rebuild start from
  // what was settled here, and the capability fields report the same numbers.
  s.MultiSampleCount = count;
  s.MultiSampleQuality = quality;
  g_GraphicsSystem.Caps.MultiSampleCount = count;
  g_GraphicsSystem.Caps.MultiSampleQuality = quality;
  // A refresh rate of 0 means none was given, and 60/1 is used instead.
  const UINT refresh = UINT(front.RefreshRate != 0 ? front.RefreshRate : 60);
  HRESULT hr;
  if (g_DirectXAPI.Factory2 != nullptr) {
    Log_AddUtf16(u"IDXGISwapChain2 を作成します.... ");
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = UINT(width);
    desc.Height = UINT(height);
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {UINT(count), UINT(quality)};
    desc.BufferUsage = D3D11_SWAP_CHAIN_USAGE;
    desc.BufferCount = D3D11_SWAP_CHAIN_BUFFERS;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC full = {};
    full.RefreshRate = {refresh, 1};
    full.Windowed = windowed;
    // The newer factory hands back an IDXGISwapChain1. It derives from IDXGISwapChain, so the rest
    // of the code can hold it through the same pointer as the chain from the older factory.
    IDXGISwapChain1 *chain = nullptr;
    hr = Wrap_IDXGIFactory2_CreateSwapChainForHwnd(w.Window, &desc, &full, nullptr, &chain);
    // Only S_OK counts as success. The pointer is set to null for any other result, and the shared
    // code below tests the pointer instead of knowing which factory was used.
    w.SwapChain = hr == S_OK ? chain : nullptr;
    if (w.SwapChain != nullptr) {
      Log_AddUtf16(u"成功\n");
      Log_PrintfUtf16(u"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x", unsigned(hr));
    }
  } else {
    Log_AddUtf16(u"IDXGISwapChain を作成します.... ");
    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = UINT(width);
    desc.BufferDesc.Height = UINT(height);
    desc.BufferDesc.RefreshRate = {refresh, 1};
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {UINT(count), UINT(quality)};
    desc.BufferUsage = D3D11_SWAP_CHAIN_USAGE;
    desc.BufferCount = D3D11_SWAP_CHAIN_BUFFERS;
    desc.OutputWindow = w.Window;
    desc.Windowed = windowed;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    hr = Wrap_IDXGIFactory_CreateSwapChain(&desc, &w.SwapChain);
    if (hr != S_OK) w.SwapChain = nullptr;
    if (w.SwapChain != nullptr) {
      Log_AddUtf16(u"成功\n");
      Log_PrintfUtf16(u"IDXGIFactory->CreateSwapChain の戻り値：0x%08x", unsigned(hr));
    }
  }
  if (w.SwapChain != nullptr) {
    // Keeps DXGI from watching the window's messages and from switching to full screen by itself
    // on Alt+Enter, so mode changes stay with the library.
    Wrap_IDXGIFactory_MakeWindowAssociation(w.Window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    Wrap_IDXGISwapChain_GetDesc(w.SwapChain, &w.SwapChainDesc);
    Log_AddUtf16(u"IDXGIOutput を取得します.... ");
    // The output is required, not optional: the flip waits on it for the vertical blank. If it
    // cannot be had, the newly made chain is given up as well.
    hr = Wrap_IDXGISwapChain_GetContainingOutput(w.SwapChain, &w.Output);
    if (hr == S_OK && w.Output != nullptr) {
      // Output1 is an extra. Where the interface is not supported the pointer stays null and the
      // window still counts as created.
      if (w.Output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void **>(&w.Output1)) != S_OK) {
        w.Output1 = nullptr;
      }
      Log_AddUtf16(u"成功\n");
      return 0;
    }
    w.Output = nullptr;
  }
  // Both failures end here, so hr is the result of whichever step failed: creating the chain or
  // finding its output.
  Log_PrintfUtf16(u"失敗 エラーコード：0x%08x", unsigned(hr));
  Screen_ReleaseEntry(w);
  return -1;
}

// Fetches buffer 0 and makes its two views. If a view fails, the objects made before it stay in
// the entry; Register answers a failure by releasing the whole entry.
int Graphics_D3D11_OutputWindow_AcquireBackBuffer(int index) {
  if (index < 0 || index >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  D3D11_OUTPUT_WINDOW &w = g_GraphicsD3D11.OutputWindows[index];
  // Buffer 0 is the right one to hold for the life of the chain: with the DISCARD swap effect it
  // is the buffer that can be drawn to, and it stays the same object across presents.
  if (Wrap_IDXGISwapChain_GetBuffer(w.SwapChain, 0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&w.BackBuffer)) !=
      S_OK) {
    w.BackBuffer = nullptr;
    Log_AddUtf16(u"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
    return -1;
  }
  // The flip relies on this description for the real buffer size: it is compared with the client
  // area and limits the destination rectangle. It must therefore be read again after a resize.
  w.BackBuffer->GetDesc(&w.BackBufferDesc);
  if (Wrap_ID3D11Device_CreateShaderResourceView(w.BackBuffer, nullptr, &w.BackBufferSRV) != S_OK) {
    w.BackBufferSRV = nullptr;
    Log_AddUtf16(u"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
    return -1;
  }
  if (Wrap_ID3D11Device_CreateRenderTargetView(w.BackBuffer, nullptr, &w.BackBufferRTV) != S_OK) {
    w.BackBufferRTV = nullptr;
    Log_AddUtf16(u"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
    return -1;
  }
  return 0;
}

// Releases the references without unbinding anything. SetSize takes the buffer out of the render
// target slots before calling this.
int Graphics_D3D11_OutputWindow_ReleaseBackBuffer(int index) {
  if (index < 0 || index >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  Screen_ReleaseBackBufferObjects(g_GraphicsD3D11.OutputWindows[index]);
  return 0;
}

// Resizes the buffers of an existing chain. The order is fixed: unbind, release, resize, acquire,
// bind again. DXGI refuses ResizeBuffers while any reference to the old buffers is outstanding,
// including one held through a bound render target.
int Graphics_D3D11_OutputWindow_SetSize(int index, int width, int height) {
  if (width <= 0 || height <= 0 || index < 0 || index >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  D3D11_OUTPUT_WINDOW &w = g_GraphicsD3D11.OutputWindows[index];
  const int slot = Screen_UnbindBackBuffer(w);
  Graphics_D3D11_OutputWindow_ReleaseBackBuffer(index);
  if (Wrap_IDXGISwapChain_ResizeBuffers(w.SwapChain, D3D11_SWAP_CHAIN_BUFFERS, UINT(width), UINT(height),
                                        DXGI_FORMAT_R8G8B8A8_UNORM, 0) != S_OK) {
    Log_AddUtf16(u"バックバッファのサイズ変更に失敗しました\n");
    return -1;
  }
  if (Graphics_D3D11_OutputWindow_AcquireBackBuffer(index) < 0) return -1;
  // Acquire has made a new texture and view, so the slot is bound to the new pointers. A slot of
  // -1 means that the back buffer was not a draw target and nothing needs to be put back.
  if (slot >= 0) Graphics_D3D11_StateCache_SetRenderTarget(w.BackBuffer, w.BackBufferRTV, slot);
  return 0;
}

// Replaces the swap chain itself, for changes that a resize cannot express, such as moving between
// window and full screen. The entry keeps its index and its place in the count, since InUse is not
// touched.
int Graphics_D3D11_OutputWindow_Rebuild(int index) {
  if (index < 0 || index >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  D3D11_OUTPUT_WINDOW &w = g_GraphicsD3D11.OutputWindows[index];
  const int slot = Screen_UnbindBackBuffer(w);
  // DXGI does not allow a swap chain to be released while it is in full screen state, so it is
  // returned to windowed first.
  if (w.ExclusiveFullScreen && w.SwapChain != nullptr) w.SwapChain->SetFullscreenState(FALSE, nullptr);
  Screen_ReleaseEntry(w);
  if (Graphics_D3D11_OutputWindow_CreateSwapChain(index) < 0) {
    Screen_ReleaseEntry(w);
    return -1;
  }
  if (Graphics_D3D11_OutputWindow_AcquireBackBuffer(index) < 0) return -1;
  if (slot >= 0) Graphics_D3D11_StateCache_SetRenderTarget(w.BackBuffer, w.BackBufferRTV, slot);
  return 0;
}

// A window that is not null is looked up and the index argument is ignored; with a null window the
// index picks the entry.
int Graphics_D3D11_OutputWindow_Unregister(HWND window, int index) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (window != nullptr) {
    index = -1;
    for (int i = 0; i < D3D11_OUTPUT_WINDOW_MAX; ++i) {
      if (s.OutputWindows[i].InUse && s.OutputWindows[i].SwapChainDesc.OutputWindow == window) {
        index = i;
        break;
      }
    }
  }
  if (index < 0 || index >= D3D11_OUTPUT_WINDOW_MAX) return -1;
  D3D11_OUTPUT_WINDOW &w = s.OutputWindows[index];
  // An entry that is not in use but still owns a swap chain passes this test, so its objects can
  // be released by index.
  if (window == nullptr && !w.InUse && w.SwapChain == nullptr) return -1;
  Screen_UnbindBackBuffer(w);
  Screen_ReleaseEntry(w);
  // The count drops only for an entry that was counted, which keeps it equal to the number of
  // entries with InUse set. Register depends on that for its early stop.
  if (w.InUse) {
    w.InUse = 0;
    --s.OutputWindowCount;
  }
  return 0;
}

// ---- Sub back buffer -----------------------------------------------------------------------------

int Graphics_D3D11_BindScreenTarget(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  // ForceApply is raised for this one bind and then put back to its former value, so a caller that
  // had raised it already keeps it raised.
  const int forced = c.ForceApply;
  c.ForceApply = 1;
  int result;
  if (s.SubBackBuffer != nullptr) {
    // SubBackBufferRTV was created on the multisampled texture when there is one, so the texture
    // passed with it has to be chosen by the same test.
    result = Graphics_D3D11_StateCache_SetRenderTarget(s.SubBackBufferMS != nullptr ? s.SubBackBufferMS : s.SubBackBuffer,
                                                       s.SubBackBufferRTV, 0);
  } else {
    // Until the sub back buffer exists, drawing goes straight into the main window's back buffer.
    D3D11_OUTPUT_WINDOW &w = s.OutputWindows[s.MainOutputWindow];
    result = Graphics_D3D11_StateCache_SetRenderTarget(w.BackBuffer, w.BackBufferRTV, 0);
  }
  c.ForceApply = forced;
  return result;
}

// Also serves as the clean-up when setup fails halfway, so it has to cope with a partly filled set
// of objects.
int Graphics_D3D11_ReleaseSubBackBuffer(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  for (int slot = 0; slot < D3D11_RENDER_TARGET_MAX; ++slot) {
    // Slots are matched by view because the bound texture may be either the multisampled or the
    // plain one. The null test keeps empty slots from matching when no view was made. The cache is
    // edited directly, so it holds no pointers to the objects released below.
    if (c.RenderTargetView[slot] != nullptr && c.RenderTargetView[slot] == s.SubBackBufferRTV) {
      c.RenderTargetView[slot] = nullptr;
      c.RenderTargetTexture[slot] = nullptr;
    }
  }
  Wrap_ID3D11ShaderResourceView_Release(s.SubBackBufferSRV);
  Wrap_ID3D11RenderTargetView_Release(s.SubBackBufferRTV);
  Wrap_ID3D11Texture2D_Release(s.SubBackBuffer);
  Wrap_ID3D11Texture2D_Release(s.SubBackBufferMS);
  s.SubBackBufferSRV = nullptr;
  s.SubBackBufferRTV = nullptr;
  s.SubBackBuffer = nullptr;
  s.SubBackBufferMS = nullptr;
  return 0;
}

int Graphics_D3D11_SetupSubBackBuffer(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  // Repeated calls cost nothing, which is why the flip and the screen copy can ask for it freely.
  // It also means that a new screen size takes effect only after ReleaseSubBackBuffer.
  if (s.SubBackBuffer != nullptr) return 0;
  if (g_DirectXAPI.Device == nullptr) return -1;
  // Drawing that is still held back belongs to the old target and must reach it before its picture
  // is copied across below.
  Graphics_D3D11_FlushPending();
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  s.SubBackBufferWidth = front.ScreenWidth;
  s.SubBackBufferHeight = front.ScreenHeight;
  s.SubBackBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(s.SubBackBufferWidth);
  desc.Height = UINT(s.SubBackBufferHeight);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = s.SubBackBufferFormat;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  if (s.MultiSampleCount > 1 && s.FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
    // Local copies are adjusted here, so the values kept for the swap chain do not change.
    int count = s.MultiSampleCount, quality = s.MultiSampleQuality;
    Wrap_ID3D11Device_AdjustMultisample(desc.Format, &count, &quality, 0);
    D3D11_TEXTURE2D_DESC ms = desc;
    ms.SampleDesc = {UINT(count), UINT(quality)};
    if (count > 1 && Wrap_ID3D11Device_CreateTexture2D(&ms, nullptr, &s.SubBackBufferMS) != S_OK) {
      s.SubBackBufferMS = nullptr;
      Log_PrintfUtf16(u"サブバックバッファマルチサンプリング用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                      int(desc.Format), s.SubBackBufferWidth, s.SubBackBufferHeight);
      // Nothing else has been created yet at this point, so there is nothing to release, unlike at
      // the later failures.
      return -1;
    }
  }
  // This texture has one sample and is made in either case. With multisampling, drawing goes to
  // the other texture and is resolved into this one, which is what shaders and the flip read.
  desc.SampleDesc = {1, 0};
  if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &s.SubBackBuffer) != S_OK) {
    s.SubBackBuffer = nullptr;
    Log_PrintfUtf16(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n", int(desc.Format),
                    s.SubBackBufferWidth, s.SubBackBufferHeight);
    Graphics_D3D11_ReleaseSubBackBuffer();
    return -1;
  }
  ID3D11Texture2D *drawTarget = s.SubBackBufferMS != nullptr ? s.SubBackBufferMS : s.SubBackBuffer;
  D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
  rtv.Format = desc.Format;
  // The view dimension has to match the sample count of the texture, or the view is refused.
  rtv.ViewDimension = s.SubBackBufferMS != nullptr ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
  if (Wrap_ID3D11Device_CreateRenderTargetView(drawTarget, &rtv, &s.SubBackBufferRTV) != S_OK) {
    s.SubBackBufferRTV = nullptr;
    Log_PrintfUtf16(u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                    int(desc.Format), s.SubBackBufferWidth, s.SubBackBufferHeight);
    Graphics_D3D11_ReleaseSubBackBuffer();
    return -1;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.Format = desc.Format;
  srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  srv.Texture2D.MipLevels = 1;
  if (Wrap_ID3D11Device_CreateShaderResourceView(s.SubBackBuffer, &srv, &s.SubBackBufferSRV) != S_OK) {
    s.SubBackBufferSRV = nullptr;
    Log_PrintfUtf16(u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                    int(desc.Format), s.SubBackBufferWidth, s.SubBackBufferHeight);
    Graphics_D3D11_ReleaseSubBackBuffer();
    return -1;
  }
  // What was drawn into the window's back buffer so far survives the switch.
  D3D11_OUTPUT_WINDOW &main = s.OutputWindows[s.MainOutputWindow];
  if (main.BackBuffer != nullptr) {
    // The overlap of both sizes is used, so the copy is neither scaled nor reads past an edge. A
    // 640x480 back buffer and an 800x600 sub back buffer give a 640x480 rectangle in the top left
    // corner.
    const LONG w = LONG(main.BackBufferDesc.Width < desc.Width ? main.BackBufferDesc.Width : desc.Width);
    const LONG h = LONG(main.BackBufferDesc.Height < desc.Height ? main.BackBufferDesc.Height : desc.Height);
    const RECT rect = {0, 0, w, h};
    // A quad is drawn instead of a resource copy because the target may be multisampled, and a
    // copy requires equal sample counts.
    Graphics_D3D11_StretchRectDraw(main.BackBuffer, main.BackBufferSRV, &rect, drawTarget, s.SubBackBufferRTV, &rect, 0,
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    const float black[4] = {0, 0, 0, 0};
    Wrap_ID3D11DeviceContext_ClearRenderTargetView(main.BackBufferRTV, black);
  }
  // Binding comes last: the transfer above restores the targets recorded in the cache, which at
  // that time can still be the window's back buffer.
  return Graphics_D3D11_BindScreenTarget();
}

// ---- Screen copy and flip ------------------------------------------------------------------------

int Graphics_D3D11_PF_ScreenCopy(int mode, int target) {
  (void)mode;
  (void)target;
  // No pixels are copied here. The call merely gives the step logic the chance to ask for the sub
  // back buffer, and returns 0 even if that setup fails.
  if (Graphics_Win_SubBackBufferStep(0) > 0) Graphics_D3D11_SetupSubBackBuffer();
  return 0;
}

// Brings the finished picture to the window: make sure the sub back buffer exists if asked for,
// fit the back buffer to the client area, work out the source and destination rectangles,
// transfer, present, and send the device state again.
int Graphics_D3D11_PF_ScreenFlip(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Device == nullptr) return -1;
  const int subBackBuffer = Graphics_Win_SubBackBufferStep(1);
  // A negative step ends the flip without presenting, and that counts as success. Zero goes on
  // with the current arrangement; a positive value asks for the sub back buffer first.
  if (subBackBuffer < 0) return 0;
  if (subBackBuffer > 0 && Graphics_D3D11_SetupSubBackBuffer() < 0) return -1;
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  Graphics_D3D11_FlushPending();
  D3D11_OUTPUT_WINDOW &main = s.OutputWindows[s.MainOutputWindow];
  // A window that has been destroyed, or a chain that is absent, leaves nothing to present and is
  // not treated as an error.
  if (main.SwapChain == nullptr || !IsWindow(main.Window)) return 0;

  const int clientWidth = int(window.ClientRect.right - window.ClientRect.left);
  const int clientHeight = int(window.ClientRect.bottom - window.ClientRect.top);
  // A client area of zero, as when the window is minimised, must not reach SetSize: it rejects
  // such sizes, and the flip would then report failure.
  if (clientWidth != 0 && clientHeight != 0 &&
      (UINT(clientWidth) != main.BackBufferDesc.Width || UINT(clientHeight) != main.BackBufferDesc.Height)) {
    // Must come before the resize. Without a sub back buffer the picture lives in the back buffer
    // itself, and resizing throws that away; the setup copies it out first.
    Graphics_D3D11_SetupSubBackBuffer();
    if (Graphics_D3D11_OutputWindow_SetSize(s.MainOutputWindow, clientWidth, clientHeight) < 0) return -1;
  }

  if (s.SubBackBuffer != nullptr) {
    RECT source = {0, 0, front.ScreenWidth, front.ScreenHeight};
    RECT dest = {0, 0, 0, 0};
    const int scaledW = int(double(front.ScreenWidth) * window.ScaleX);
    const int scaledH = int(double(front.ScreenHeight) * window.ScaleY);
    if (window.Windowed) {
      if (front.Emulate320x240) {
        // The 320x240 picture in the top left corner is spread over a 640x480 area times the
        // scale, so at scale 1 one source pixel covers 2x2 window pixels.
        source = RECT{0, 0, 320, 240};
        dest = RECT{0, 0, LONG(640.0 * window.ScaleX), LONG(480.0 * window.ScaleY)};
      } else {
        if (window.Maximized && !window.SizeSetExplicitly) {
          // Centres the picture in a maximised window. With a maximised client width of 1920, a
          // scaled width of 1280 and a frame width of 16, left becomes (1920 - 1280 - 16) / 2 =
          // 312.
          dest.left = (window.MaximizedClientWidth - scaledW - window.FrameWidth) / 2;
          dest.top = (window.MaximizedClientHeight - scaledH - window.FrameHeight) / 2;
        }
        dest.right = dest.left + scaledW;
        dest.bottom = dest.top + scaledH;
        if (window.ToolbarShown) {
          if (!window.SizeSetExplicitly) {
            // With a toolbar the vertical position is set anew: either the picture rests on the
            // bottom edge of the client area, or, when the size was set explicitly, it begins
            // directly below the toolbar.
            dest.bottom = clientHeight;
            dest.top = dest.bottom - scaledH;
          } else {
            dest.top = window.ToolbarHeight;
            dest.bottom = dest.top + scaledH;
          }
        }
      }
    } else if (front.FullScreenMode == 2) {
      dest = RECT{0, 0, front.ScreenWidth, front.ScreenHeight};
    } else if (front.FullScreenMode == 0 || front.FullScreenMode == 1 || front.FullScreenMode == 3) {
      // Worked out at each flip: nothing else keeps it current after a size change.
      Graphics_Screen_CalcFullScreenDrawRect();
      // The rectangle calculated just above is read through the front information, so the copy
      // taken at the start of the flip would still hold the old one.
      Graphics_D3D11_GetFrontInfo(&front);
      dest = front.FullScreenDrawRect;
    }
    // A destination past the back buffer crops the picture in proportion instead of squeezing it.
    const LONG backW = LONG(main.BackBufferDesc.Width), backH = LONG(main.BackBufferDesc.Height);
    if (dest.right > backW && dest.right > 0) {
      // With left at 0, a 640 wide source, dest.right 1280 and a back buffer 960 wide, 320
      // destination pixels are cut, which is 320 * 640 / 1280 = 160 source pixels. Source.right
      // becomes 480 and dest.right 960, so the scale stays 2.
      source.right = LONG(uint32_t(source.right) - uint32_t(dest.right - backW) * uint32_t(source.right) / uint32_t(dest.right));
      dest.right = backW;
    }
    if (dest.bottom > backH && dest.bottom > 0) {
      source.bottom =
          LONG(uint32_t(source.bottom) - uint32_t(dest.bottom - backH) * uint32_t(source.bottom) / uint32_t(dest.bottom));
      dest.bottom = backH;
    }
    // When the sizes differ the picture may not cover the whole back buffer, so the uncovered
    // border is filled with the background colour. At equal sizes this clear is left out.
    if (UINT(s.SubBackBufferWidth) != main.BackBufferDesc.Width ||
        UINT(s.SubBackBufferHeight) != main.BackBufferDesc.Height) {
      const float colour[4] = {float(front.BackgroundColor[0]) / 255.0f, float(front.BackgroundColor[1]) / 255.0f,
                               float(front.BackgroundColor[2]) / 255.0f, float(front.BackgroundColor[3]) / 255.0f};
      Wrap_ID3D11DeviceContext_ClearRenderTargetView(main.BackBufferRTV, colour);
    }
    if (s.SubBackBufferMS != nullptr) {
      // Must precede both transfers below: they read the single-sample texture, which holds
      // nothing of this frame's multisampled drawing until it is resolved.
      Wrap_ID3D11DeviceContext_ResolveSubresource(s.SubBackBuffer, 0, s.SubBackBufferMS, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    }
    if (dest.right > dest.left && dest.bottom > dest.top) {
      // At 1:1 every destination pixel takes exactly its source texel, point or bilinear alike: a copy
      // gives the same pixels without a shader pass and without touching the device state.
      D3D11_TEXTURE2D_DESC subDesc;
      s.SubBackBuffer->GetDesc(&subDesc);
      // Besides equal sizes, the copy needs a destination that is not negative, since its position
      // is passed as UINT, and equal formats and a single-sample back buffer, since a region copy
      // neither converts nor resolves.
      const bool oneToOne = dest.right - dest.left == source.right - source.left &&
                            dest.bottom - dest.top == source.bottom - source.top && dest.left >= 0 && dest.top >= 0 &&
                            subDesc.Format == main.BackBufferDesc.Format && main.BackBufferDesc.SampleDesc.Count == 1;
      if (oneToOne) {
        // Right, bottom and back of the box are exclusive, so a depth of 0 to 1 selects the one
        // layer of a 2D texture.
        const D3D11_BOX box = {UINT(source.left), UINT(source.top), 0, UINT(source.right), UINT(source.bottom), 1};
        // The copy is called on the context directly and not through a wrapper, so a draw the
        // wrapper layer still holds has to be sent first to keep the order.
        Wrap_SendPendingDraw();
        g_DirectXAPI.Context->CopySubresourceRegion(main.BackBuffer, 0, UINT(dest.left), UINT(dest.top), 0,
                                                    s.SubBackBuffer, 0, &box);
        ++g_GraphicsSystem.DrawSubmissions;  // the frame's transfer counts as the drawn one does
      } else {
        // FullScreenScaling 0 selects the linear sampler and any other value the point sampler.
        // The setting applies to scaled transfers in a window too.
        Graphics_D3D11_StretchRectDraw(s.SubBackBuffer, s.SubBackBufferSRV, &source, main.BackBuffer,
                                       main.BackBufferRTV, &dest, front.FullScreenScaling == 0, 0, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      }
    }
  }

  Wrap_SendPendingDraw();
  if (!window.Layered) {
    // An interval of 1 waits for the vertical blank and 0 does not. Only negative results are
    // failures: a status such as an occluded window is positive and passes.
    if (main.SwapChain->Present(front.VSyncWait ? 1 : 0, 0) < 0) return -1;
    // Presenting a minimised window can return at once, so the wait is made here; otherwise a
    // program running in the background would lose its frame pacing.
    if (window.RunInBackground && front.VSyncWait && window.Minimized && main.Output != nullptr) {
      main.Output->WaitForVBlank();
    }
  } else if (Screen_PresentLayered(main, front) < 0) {
    return -1;
  }
  // Code drawn between frames (a user interface) may have changed any state: all of it goes again,
  // the blend settings and the plain draw flags included.
  Graphics_D3D11_PF_RefreshDeviceState();
  return 0;
}

// ---- Rectangle transfer --------------------------------------------------------------------------

// Creates an object unless it exists; a refusal is logged with its text.
template <typename T, typename CREATE> static int Screen_CreateOnce(T *&object, CREATE create, const char16_t *failure) {
  if (object != nullptr) return 0;
  if (create(&object) == S_OK) return 0;
  // Nulling the pointer lets a later call try again instead of taking the object as already made.
  object = nullptr;
  Log_PrintfUtf16(failure);
  return -1;
}

// Builds the fixed state objects that StretchRectDraw binds. Objects that already exist are kept,
// so a call after a partial failure continues with what is missing.
int Graphics_D3D11_StretchRectDraw_CreateStates(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Log_AddUtf16(u"画像の単純転送処理の初期化... ");
  // Both blend states together: only when the copy state is missing.
  if (s.StretchBlendCopy == nullptr) {
    D3D11_BLEND_DESC blend = {};
    // Source times one plus target times zero is a plain overwrite, alpha included, with the write
    // mask open to the four channels.
    for (D3D11_RENDER_TARGET_BLEND_DESC &t : blend.RenderTarget) {
      t = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
           D3D11_BLEND_OP_ADD, 0xF};
    }
    D3D11_BLEND_DESC alpha = blend;
    // Only the first target is changed because independent blending stays off, so the entry of
    // target 0 governs. The result is source * a + target * (1 - a): with alpha 0.25, a source of
    // 1.0 over 0.2 gives 0.4.
    alpha.RenderTarget[0] = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                             D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0xF};
    if (Screen_CreateOnce(s.StretchBlendCopy, [&](ID3D11BlendState **out) { return Wrap_ID3D11Device_CreateBlendState(&blend, out); },
                          u"単純転送用の ID3D11BlendState の作成に失敗しました\n") < 0 ||
        Screen_CreateOnce(s.StretchBlendAlpha, [&](ID3D11BlendState **out) { return Wrap_ID3D11Device_CreateBlendState(&alpha, out); },
                          u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n") < 0) {
      return -1;
    }
  }
  struct SAMPLER {
    // Points at the field in the system record, so the loop below stores the new object where
    // StretchRectDraw looks for it.
    ID3D11SamplerState **Object;
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE Address;
    const char16_t *Failure;
  };
  const SAMPLER samplers[3] = {
      {&s.StretchSamplerPoint, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
       u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
      {&s.StretchSamplerLinear, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP,
       u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
      {&s.StretchSamplerPointWrap, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP,
       u"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
  };
  for (const SAMPLER &sampler : samplers) {
    D3D11_SAMPLER_DESC d;
    Graphics_D3D11_DefaultSamplerDesc(&d, sampler.Filter, sampler.Address);
    if (Screen_CreateOnce(*sampler.Object, [&](ID3D11SamplerState **out) { return Wrap_ID3D11Device_CreateSamplerState(&d, out); },
                          sampler.Failure) < 0) {
      return -1;
    }
  }
  D3D11_RASTERIZER_DESC r = {};
  r.FillMode = D3D11_FILL_SOLID;
  // Clockwise triangles face the front by default, and the quad's corner order is clockwise. A
  // target rectangle mirrored on one axis reverses that order, and the quad is culled.
  r.CullMode = D3D11_CULL_BACK;
  r.DepthClipEnable = TRUE;
  D3D11_DEPTH_STENCIL_DESC d;
  Graphics_D3D11_DefaultDepthStencilDesc(&d, D3D11_COMPARISON_ALWAYS);
  if (Screen_CreateOnce(s.StretchRasterizer, [&](ID3D11RasterizerState **out) { return Wrap_ID3D11Device_CreateRasterizerState(&r, out); },
                        u"単純転送用の ID3D11RasterizerState の作成に失敗しました\n") < 0 ||
      Screen_CreateOnce(s.StretchDepthStencil, [&](ID3D11DepthStencilState **out) { return Wrap_ID3D11Device_CreateDepthStencilState(&d, out); },
                        u"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n") < 0) {
    return -1;
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D11_StretchRectDraw_ReleaseStates(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Wrap_ID3D11BlendState_Release(s.StretchBlendCopy);
  Wrap_ID3D11BlendState_Release(s.StretchBlendAlpha);
  Wrap_ID3D11SamplerState_Release(s.StretchSamplerPoint);
  Wrap_ID3D11SamplerState_Release(s.StretchSamplerLinear);
  Wrap_ID3D11SamplerState_Release(s.StretchSamplerPointWrap);
  Wrap_ID3D11RasterizerState_Release(s.StretchRasterizer);
  Wrap_ID3D11DepthStencilState_Release(s.StretchDepthStencil);
  // The null pointers are what makes CreateStates build new objects: it skips those that are set,
  // and it looks at the copy blend state to decide about both blend states.
  s.StretchBlendCopy = s.StretchBlendAlpha = nullptr;
  s.StretchSamplerPoint = s.StretchSamplerLinear = s.StretchSamplerPointWrap = nullptr;
  s.StretchRasterizer = nullptr;
  s.StretchDepthStencil = nullptr;
  return 0;
}

// Draws one quad from source to target outside the state cache, then restores the device from it.
// Null rectangles stand for the whole texture, null shaders for the default transfer shaders. With
// vertices given, the three rectangles play no part in the result. The fixed states must have been
// created beforehand.
int Graphics_D3D11_StretchRectDraw(ID3D11Texture2D *source, ID3D11ShaderResourceView *sourceView,
                                   const RECT *sourceRect, ID3D11Texture2D *target, ID3D11RenderTargetView *targetView,
                                   const RECT *targetRect, int linear, int alphaBlend, ID3D11VertexShader *vertexShader,
                                   ID3D11PixelShader *pixelShader, ID3D11Texture2D *second,
                                   ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                                   const STRETCH_SOURCE_VERTEX *vertices, ID3D11Texture2D *third,
                                   ID3D11ShaderResourceView *thirdView, int thirdWrap) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  if (g_DirectXAPI.Context == nullptr || source == nullptr || target == nullptr || targetView == nullptr) return -1;
  // Held-back drawing has to go out with its own states, and before this function appends to the
  // shared vertex buffer and rebinds the device.
  Graphics_D3D11_FlushPending();
  D3D11_TEXTURE2D_DESC sourceDesc, targetDesc, secondDesc = {};
  source->GetDesc(&sourceDesc);
  target->GetDesc(&targetDesc);
  if (second != nullptr) second->GetDesc(&secondDesc);
  const RECT src = sourceRect != nullptr ? *sourceRect : Screen_WholeRect(sourceDesc);
  const RECT dst = targetRect != nullptr ? *targetRect : Screen_WholeRect(targetDesc);
  const RECT sec = secondRect != nullptr ? *secondRect : Screen_WholeRect(secondDesc);
  const int tw = int(targetDesc.Width), th = int(targetDesc.Height);

  // A call fills one of the two layouts, and the stride passed along tells the vertex buffer code
  // which size was used.
  union {
    STRETCH_VERTEX plain[4];
    STRETCH_VERTEX_TEX8 eight[4];
  } v;
  UINT stride;
  if (vertices == nullptr) {
    stride = sizeof(STRETCH_VERTEX);
    const LONG xs[2] = {dst.left, dst.right}, ys[2] = {dst.top, dst.bottom};
    const LONG us[2] = {src.left, src.right}, vs[2] = {src.top, src.bottom};
    const LONG us2[2] = {sec.left, sec.right}, vs2[2] = {sec.top, sec.bottom};
    for (int i = 0; i < 4; ++i) {
      // The bits of i pick column and row: 0 is top left, 1 top right, 2 bottom left, 3 bottom
      // right, the order a triangle strip needs for a quad.
      const int col = i & 1, row = i >> 1;
      STRETCH_VERTEX &p = v.plain[i];
      p.x = Screen_ClipX(float(xs[col]), tw);
      p.y = Screen_ClipY(float(ys[row]), th);
      // Divided by the texture size, not the rectangle size: a right edge of 640 in a texture 1024
      // wide gives 0.625.
      p.u0 = float(us[col]) / float(sourceDesc.Width);
      p.v0 = float(vs[row]) / float(sourceDesc.Height);
      // Without a second texture its description is all zeros, and the test avoids dividing by a
      // width of 0.
      p.u1 = second != nullptr ? float(us2[col]) / float(secondDesc.Width) : 0.0f;
      p.v1 = second != nullptr ? float(vs2[row]) / float(secondDesc.Height) : 0.0f;
    }
  } else {
    stride = sizeof(STRETCH_VERTEX_TEX8);
    for (int i = 0; i < 4; ++i) {
      STRETCH_VERTEX_TEX8 &p = v.eight[i];
      // The caller's positions are in target pixels, but the texture coordinates are copied as
      // they are and must already be normalised. The corners have to come in the strip order used
      // above.
      p.x = Screen_ClipX(vertices[i].x, tw);
      p.y = Screen_ClipY(vertices[i].y, th);
      std::memcpy(p.uv, vertices[i].uv, sizeof(p.uv));
    }
  }
  // The returned index is where these four vertices start in the shared buffer, and it is used as
  // the first vertex of the draw. A failure returns before any device state has been changed by
  // this function.
  const int first = Graphics_D3D11_SharedVertexBuffer_Append(&v, 4, int(stride));
  if (first < 0) return -1;

  // The target is bound before the source. In a flip the source can still be bound as the draw
  // target, and D3D11 will not bind a texture for reading while it is bound for writing. No depth
  // buffer is attached.
  Wrap_ID3D11DeviceContext_OMSetRenderTargets(1, &targetView, nullptr);
  Wrap_ID3D11DeviceContext_PSSetShaderResources(0, 1, &sourceView);
  if (second != nullptr) Wrap_ID3D11DeviceContext_PSSetShaderResources(1, 1, &secondView);
  if (thirdView != nullptr) Wrap_ID3D11DeviceContext_PSSetShaderResources(2, 1, &thirdView);
  // Covers the whole target, because the clip space positions were worked out against its full
  // size.
  const D3D11_VIEWPORT viewport = {0.0f, 0.0f, float(tw), float(th), 0.0f, 1.0f};
  Wrap_ID3D11DeviceContext_RSSetViewports(1, &viewport);
  ID3D11SamplerState *sampler = linear ? s.StretchSamplerLinear : s.StretchSamplerPoint;
  Wrap_ID3D11DeviceContext_PSSetSamplers(0, 1, &sampler);
  if (second != nullptr) Wrap_ID3D11DeviceContext_PSSetSamplers(1, 1, &sampler);
  if (third != nullptr) {
    // The third texture may repeat beyond its edges; wrapping uses point sampling even if the
    // other textures are sampled linearly.
    ID3D11SamplerState *thirdSampler = thirdWrap ? s.StretchSamplerPointWrap : sampler;
    Wrap_ID3D11DeviceContext_PSSetSamplers(2, 1, &thirdSampler);
  }
  Wrap_ID3D11DeviceContext_RSSetState(s.StretchRasterizer);
  Wrap_ID3D11DeviceContext_OMSetDepthStencilState(s.StretchDepthStencil, 0);
  const float zero[4] = {0, 0, 0, 0};
  Wrap_ID3D11DeviceContext_OMSetBlendState(alphaBlend ? s.StretchBlendAlpha : s.StretchBlendCopy, zero, 0xFFFFFFFF);
  Wrap_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // Layout, default vertex shader and stride all depend on whether vertices were given, and they
  // have to change together. A caller's own vertex shader must accept the layout chosen here.
  Wrap_ID3D11DeviceContext_IASetInputLayout(vertices != nullptr ? s.TransferInputLayout8 : s.TransferInputLayout);
  Wrap_ID3D11DeviceContext_VSSetShader(vertexShader != nullptr ? vertexShader
                                                               : (vertices != nullptr ? s.TransferVS8 : s.TransferVS));
  Wrap_ID3D11DeviceContext_PSSetShader(pixelShader != nullptr ? pixelShader : s.TransferPS);
  const UINT offset = 0;
  Wrap_ID3D11DeviceContext_IASetVertexBuffers(0, 1, &s.SharedVertexBuffer, &stride, &offset);
  Wrap_ID3D11DeviceContext_Draw(4, UINT(first));
  ++g_GraphicsSystem.DrawSubmissions;

  // Put back exactly what the cache says the device holds.
  Wrap_ID3D11DeviceContext_IASetVertexBuffers(0, 1, &c.VertexBuffer, &c.VertexStride, &offset);
  Wrap_ID3D11DeviceContext_VSSetShader(c.VertexShader);
  Wrap_ID3D11DeviceContext_PSSetShader(c.PixelShader);
  Wrap_ID3D11DeviceContext_IASetInputLayout(c.InputLayout);
  Wrap_ID3D11DeviceContext_IASetPrimitiveTopology(c.Topology);
  Wrap_ID3D11DeviceContext_OMSetBlendState(c.BlendState, zero, 0xFFFFFFFF);
  Wrap_ID3D11DeviceContext_OMSetDepthStencilState(c.DepthStencilState, 0);
  Wrap_ID3D11DeviceContext_RSSetState(c.RasterizerState);
  Wrap_ID3D11DeviceContext_PSSetSamplers(0, 1, &c.SamplerState[0]);
  if (second != nullptr) Wrap_ID3D11DeviceContext_PSSetSamplers(1, 1, &c.SamplerState[1]);
  if (thirdView != nullptr) Wrap_ID3D11DeviceContext_PSSetSamplers(2, 1, &c.SamplerState[2]);
  // The targets go back before the shader resources below, as in the setup: a texture still bound
  // as this transfer's target could not be bound for reading again.
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  Wrap_ID3D11DeviceContext_RSSetViewports(1, &c.Viewport);
  Wrap_ID3D11DeviceContext_PSSetShaderResources(0, 1, &c.PSResources[0]);
  if (second != nullptr) Wrap_ID3D11DeviceContext_PSSetShaderResources(1, 1, &c.PSResources[1]);
  if (thirdView != nullptr) Wrap_ID3D11DeviceContext_PSSetShaderResources(2, 1, &c.PSResources[2]);
  return 0;
}

// ---- Clearing ------------------------------------------------------------------------------------

int Graphics_D3D11_PF_ClearDrawScreen(const RECT_I32 *rect) {
  (void)rect;  // whole targets are cleared
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  // Without a device context there is nothing to clear, and the call still reports success.
  if (g_DirectXAPI.Context == nullptr) return 0;
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  const float colour[4] = {float(front.BackgroundColor[0]) / 255.0f, float(front.BackgroundColor[1]) / 255.0f,
                           float(front.BackgroundColor[2]) / 255.0f, float(front.BackgroundColor[3]) / 255.0f};
  // At least one slot is visited, so the screen is cleared even if the capabilities name no render
  // targets.
  const int slots = g_GraphicsSystem.Caps.RenderTargetCount > 0 ? g_GraphicsSystem.Caps.RenderTargetCount : 1;
  for (int slot = 0; slot < slots; ++slot) {
    // Without a front end only slot 0 draws, onto the screen.
    const int target = Graphics_D3D11_GetDrawTarget(slot);
    // A target of 0 means that the slot draws nowhere. Negative targets are handled for slot 0
    // alone, by the test further down.
    if (target == 0) continue;
    ID3D11RenderTargetView *view = nullptr;
    if (target < 0 && slot != 0) continue;
    if (target == D3D11_TARGET_CACHED_VIEW) {
      view = c.RenderTargetView[slot];
    } else if (target > 0) {
      // A shadow map being drawn is slot 0's target; a Graph's view is looked up.
      SHADOWMAP_HANDLE_DATA *map =
          slot == 0 && g_GraphicsSystem.DrawSettings.DrawingShadowMap ? Graphics_ShadowMap_GetData(target, 0) : nullptr;
      if (map != nullptr) {
        // The lookup returns null when the handle is not a shadow map, and the target is then
        // treated as a graph.
        view = Graphics_D3D11_ShadowMapObjects(map)->TargetView;
      } else {
        view = g_GraphicsD3D11Host.GetGraphTargetView != nullptr ? g_GraphicsD3D11Host.GetGraphTargetView(target, slot)
                                                               : Graphics_D3D11_GraphTargetView(target, slot);
      }
      // An extra slot whose view cannot be found is skipped, while slot 0 goes on with a null view
      // and falls back to the screen below.
      if (view == nullptr && slot != 0) continue;
    }
    // Drawing issued before the clear must reach the target first; sent later, it would appear on
    // top of the cleared surface.
    Graphics_D3D11_FlushPending();
    if (view == nullptr) {
      // Reached by slot 0 when no view was found, including negative targets that stand for the
      // screen. The sub back buffer is preferred, as in BindScreenTarget.
      view = s.SubBackBufferRTV != nullptr ? s.SubBackBufferRTV : s.OutputWindows[s.MainOutputWindow].BackBufferRTV;
    }
    if (view != nullptr) Wrap_ID3D11DeviceContext_ClearRenderTargetView(view, colour);
  }
  if (c.DepthStencilView != nullptr) {
    // Depth is set to 1.0, the far end of the range, so that later drawing passes a nearer-than
    // test. The stencil part is left as it is, since its flag is not given.
    Wrap_ID3D11DeviceContext_ClearDepthStencilView(c.DepthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0);
  }
  return 0;
}
