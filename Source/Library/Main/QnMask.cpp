// The mask screen: an 8-bit mask the size of the draw target (it only grows), the use flag, and the
// begin and after hooks that every drawing call runs around its work while the mask is in use.
// Software drawing draws straight into the target: the begin hook saves the rectangle's pixels and
// the after hook puts the saved pixels back where the mask does not allow drawing. With a hardware
// back end drawing goes to the back end's screen copy and the after hook composes it onto the target
// through the mask. Nested hooks act only at the outermost pair.
// Calls: QnGraphicsDispatch (the back ends' mask objects), the software renderer (the saved pixels),
// QnHandle (the Mask handle type), QnMemory, QnLog.
// State: g_MaskScreen.

#include "QnMask.h"

#include <algorithm>
#include <cstring>

#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"

// ---- Module state -------------------------------------------------------------------------------

MASK_SCREEN_STATE g_MaskScreen;

// ---- Internal functions -------------------------------------------------------------------------

static int Mask_PitchOf(int width) { return int((int64_t(width) + 3) / 4 * 4); }

// A hook's rectangle: right and bottom no smaller than left and top, every edge inside the draw area.
static RECT_I32 Mask_Normalize(const RECT_I32 *rect) {
  const RECT_I32 &area = g_GraphicsSystem.DrawSettings.DrawArea;
  RECT_I32 r = rect != nullptr ? *rect : area;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  r.left = std::clamp(r.left, area.left, area.right);
  r.right = std::clamp(r.right, area.left, area.right);
  r.top = std::clamp(r.top, area.top, area.bottom);
  r.bottom = std::clamp(r.bottom, area.top, area.bottom);
  return r;
}

// The software image that drawing goes to.
static MEMIMG *Mask_SoftTarget(void) {
  return g_GraphicsSystem.SoftTarget != nullptr ? g_GraphicsSystem.SoftTarget : &g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
}

static void Mask_FreeData(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  Memory_Free(m.Data);
  m.Data = nullptr;
  if (m.SoftScreenValid) MemImg_Release(&m.SoftScreen);
  m.SoftScreenValid = 0;
}

// Puts the saved pixels back where the mask does not allow drawing (2- and 4-byte pixels).
static void Mask_RestoreSoftware(const RECT_I32 &r) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  MEMIMG *target = Mask_SoftTarget();
  if (!m.SoftScreenValid || !MemImg_IsValid(target) || m.Data == nullptr) return;
  const int bytes = target->Body->PixelFormat->bytesPerPixel;
  if (bytes != 2 && bytes != 4) return;
  const int right = std::min({r.right, m.Width, target->Width, m.SoftScreen.Width});
  const int bottom = std::min({r.bottom, m.Height, target->Height, m.SoftScreen.Height});
  for (int y = std::max(r.top, 0); y < bottom; ++y) {
    const uint8_t *mask = m.Data + size_t(y) * size_t(m.Pitch);
    uint8_t *dest = target->Image + size_t(y) * size_t(target->Body->Pitch);
    const uint8_t *saved = m.SoftScreen.Image + size_t(y) * size_t(m.SoftScreen.Body->Pitch);
    for (int x = std::max(r.left, 0); x < right; ++x) {
      const bool allowed = (mask[x] != 0) != (m.Reverse != 0);
      if (!allowed) std::memcpy(dest + size_t(x) * bytes, saved + size_t(x) * bytes, size_t(bytes));
    }
  }
}

// ---- Module life --------------------------------------------------------------------------------

int Mask_Initialize(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (m.Initialized) return -1;
  if (Handle_InitializeType(HANDLE_TYPE_MASK_SCREEN, MASK_RECORD_BYTES, MASK_MAX_HANDLES, nullptr, Mask_TerminateHandle,
                            L"Mask") != 0) {
    return -1;
  }
  m.Initialized = 1;
  return 0;
}

int Mask_Terminate(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (!m.Initialized) return -1;
  Mask_DeleteScreen();
  Mask_DeleteAllHandles();
  Handle_TerminateType(HANDLE_TYPE_MASK_SCREEN);
  m = MASK_SCREEN_STATE{};
  return 0;
}

int Mask_DeleteAllHandles(void) {
  if (!g_MaskScreen.Initialized) return -1;
  Handle_DeleteAll(HANDLE_TYPE_MASK_SCREEN, nullptr);
  return 0;
}

int Mask_TerminateHandle(HANDLE_HEADER *header) {
  MASK_RECORD *record = reinterpret_cast<MASK_RECORD *>(header);
  Memory_Free(record->Block);
  record->Block = nullptr;
  return 0;
}

// ---- The mask screen ----------------------------------------------------------------------------

int Mask_CreateScreen(int createFlag, int width, int height) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (createFlag == 0) return 0;
  if (width <= 0 || height <= 0) return -1;
  // The mask only grows; what it had is kept aside and copied into the larger one.
  uint8_t *oldData = nullptr;
  MEMIMG oldSoft = {};
  int32_t oldSoftValid = 0, oldWidth = m.Width, oldHeight = m.Height, oldPitch = m.Pitch;
  if (m.Data != nullptr) {
    width = std::max(width, m.Width);
    height = std::max(height, m.Height);
    // Not growing: only the back end's objects are made again where they went (device loss).
    if (width == m.Width && height == m.Height) {
      return g_GraphicsSystem.HardwareActive && Graphics_Hardware_Mask_Create(m.Width, m.Height) < 0 ? -1 : 0;
    }
    oldData = m.Data;
    oldSoft = m.SoftScreen;
    oldSoftValid = m.SoftScreenValid;
    m.Data = nullptr;
    m.SoftScreen = MEMIMG{};
    m.SoftScreenValid = 0;
    Graphics_Hardware_Mask_ReleaseOld();
  }
  const int pitch = Mask_PitchOf(width);
  uint8_t *data = static_cast<uint8_t *>(MEMORY_ALLOC(size_t(pitch) * size_t(height)));
  if (data == nullptr) {
    Log_AddUtf16(u"マスクデータを保存するメモリ領域の確保に失敗しました");
    m.Data = oldData;
    m.SoftScreen = oldSoft;
    m.SoftScreenValid = oldSoftValid;
    return -1;
  }
  std::memset(data, 0, size_t(pitch) * size_t(height));
  m.Data = data;
  m.Width = width;
  m.Height = height;
  m.Pitch = pitch;

  int result = 0;
  if (g_GraphicsSystem.HardwareActive == 0) {
    if (MemImg_CreateScreen(&m.SoftScreen, width, height, g_MemImgRenderState.DefaultColorType) != 0) {
      Log_AddUtf16(u"マスク用 MEMIMG の作成に失敗しました");
      result = -1;
    } else {
      m.SoftScreenValid = 1;
    }
  } else if (Graphics_Hardware_Mask_Create(width, height) < 0) {
    result = -1;
  }
  if (oldData != nullptr) {
    for (int y = 0; y < oldHeight; ++y) std::memcpy(data + size_t(y) * pitch, oldData + size_t(y) * oldPitch, size_t(oldWidth));
    Memory_Free(oldData);
    if (oldSoftValid) {
      if (m.SoftScreenValid) MemImg_DrawImage(&m.SoftScreen, &oldSoft, 0, 0, 0, nullptr);
      MemImg_Release(&oldSoft);
    }
    if (g_GraphicsSystem.HardwareActive && Graphics_Hardware_Mask_CopyOld(oldWidth, oldHeight) < 0) result = -1;
  }
  return result;
}

int Mask_DeleteScreen(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (!m.Initialized) return -1;
  if (m.UseFlag) Mask_SetUseFlag(0);
  Mask_FreeData();
  Graphics_Hardware_Mask_Release();
  m.Created = 0;
  m.InUse = 0;
  m.Width = m.Height = m.Pitch = 0;
  return 0;
}

int Mask_SetUseFlag(int useFlag) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (!m.Initialized || m.Data == nullptr) return -1;
  Mask_RunPendingDrawAfter();
  useFlag = useFlag != 0 ? 1 : 0;
  const int inUse = useFlag && m.Created ? 1 : 0;
  if (inUse != m.InUse) FlushPendingDraws();
  m.UseFlag = useFlag;
  m.InUse = inUse;
  // Software drawing keeps drawing into its target; only the hardware path switches to its copy.
  if (g_GraphicsSystem.HardwareActive) Graphics_Hardware_Mask_SetUse();
  return 0;
}

int Mask_GetUseFlag(void) { return g_MaskScreen.UseFlag; }

int Mask_ResetFlags(void) {
  g_MaskScreen.UseFlag = 1;
  g_MaskScreen.InUse = 0;
  return 0;
}

int Mask_RecreateSurface(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (!m.Initialized) return -1;
  if (!m.Created) return 0;
  int width = 0, height = 0;
  GetGraphDimensions(g_GraphicsSystem.DrawSettings.DrawTargets[0], &width, &height);
  if (Mask_CreateScreen(1, std::max(width, m.Width), std::max(height, m.Height)) < 0) return -1;
  if (m.UseFlag) Mask_SetUseFlag(1);
  return 0;
}

int Mask_ReleaseSurface(void) {
  Graphics_Hardware_Mask_Release();
  return 0;
}

// ---- Hooks --------------------------------------------------------------------------------------

int Mask_RunPendingDrawAfter(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (!m.DrawAfterPending) return 0;
  m.DrawAfterPending = 0;
  if (m.InUse) {
    m.BeginNesting = 1;
    Mask_DrawAfter(&g_GraphicsSystem.DrawSettings.DrawArea);
  }
  return 0;
}

int Mask_DrawBegin(const RECT_I32 *rect) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  Mask_RunPendingDrawAfter();
  if (m.BeginNesting++ > 0) return 0;
  const RECT_I32 r = Mask_Normalize(rect);
  if (g_GraphicsSystem.HardwareActive) {
    Graphics_Hardware_Mask_DrawBegin(&r);
  } else if (m.InUse && m.SoftScreenValid) {
    MemImg_CopyRect(&m.SoftScreen, Mask_SoftTarget(), &r, r.left, r.top);
  }
  return 0;
}

int Mask_DrawAfter(const RECT_I32 *rect) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (m.BeginNesting <= 0) return 0;
  if (m.BeginNesting > 1) {
    --m.BeginNesting;
    return 0;
  }
  const RECT_I32 r = Mask_Normalize(rect);
  const bool empty = r.left >= r.right || r.top >= r.bottom;
  // Flushed while the pair is still open, so a pending model draw nests in it rather than opening a
  // second pair whose save would replace this one's.
  if (!empty && g_GraphicsSystem.HardwareActive) FlushPendingDraws();
  m.BeginNesting = 0;
  if (empty) return 0;
  if (g_GraphicsSystem.HardwareActive) {
    Graphics_Hardware_Mask_DrawAfter(&r);
  } else if (m.InUse) {
    Mask_RestoreSoftware(r);
  }
  return 0;
}

int MaskScreen_IsInUse(void) { return g_MaskScreen.InUse; }
int MaskScreen_IsEnabled(void) { return Mask_GetUseFlag(); }

int MaskScreen_SetEnabled(int flag) {
  // Switching on again brings the mask to the target's current size.
  if (flag && g_MaskScreen.Created) Mask_RecreateSurface();
  return g_MaskScreen.Data != nullptr ? Mask_SetUseFlag(flag) : 0;
}

// ---- Public functions ---------------------------------------------------------------------------

int CreateMaskScreen(void) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (g_GraphicsSystem.Initialized == 0 || !m.Initialized) return -1;
  int width = 0, height = 0;
  GetGraphDimensions(g_GraphicsSystem.DrawSettings.DrawTargets[0], &width, &height);
  if (Mask_CreateScreen(1, width, height) < 0) return -1;
  m.Created = 1;
  m.InUse = m.UseFlag;
  if (g_GraphicsSystem.HardwareActive) Graphics_Hardware_Mask_SetUse();
  return 0;
}

int DeleteMaskScreen(void) { return Mask_DeleteScreen(); }

int SetUseMaskScreenFlag(int useFlag) { return Mask_SetUseFlag(useFlag); }

int WriteMaskScreenData(int x, int y, int width, int height, const uint8_t *data, int pitch) {
  MASK_SCREEN_STATE &m = g_MaskScreen;
  if (m.Data == nullptr || data == nullptr || width < 0 || height < 0 || int64_t(pitch) < width) return -1;
  // The rectangle is cut to the mask; the caller's rows are read only where they land inside it.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + width, m.Width), bottom = std::min<int64_t>(int64_t(y) + height, m.Height);
  if (left >= right || top >= bottom) return 0;
  FlushPendingDraws();
  for (int64_t row = top; row < bottom; ++row) {
    std::memcpy(m.Data + row * m.Pitch + left, data + (row - y) * int64_t(pitch) + (left - x), size_t(right - left));
  }
  const RECT_I32 changed = {int(left), int(top), int(right), int(bottom)};
  if (g_GraphicsSystem.HardwareActive) Graphics_Hardware_Mask_UpdateImage(&changed);
  return 0;
}
