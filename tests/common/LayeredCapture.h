// What a layered window is given: while a capture lives, the library's UpdateLayeredWindow entry
// records each call (the window, the size and the source bitmap's pixels, read from the DIB selected
// into the source context) and then lets the real call go on, so that the display shows it too; or,
// when asked to, answers the refusal Windows gives (FALSE) instead.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "QnWinAPI.h"

namespace layeredcapture {

struct Call {
  HWND window = nullptr;
  int width = 0, height = 0;
  std::vector<uint32_t> bits;  // 0xAARRGGBB, top-down, width x height
};

class Capture {
 public:
  explicit Capture(bool refuse = false) {
    WinAPI_Setup();
    real_ = g_WinAPI.UpdateLayeredWindow;
    refuse_ = refuse;
    calls_.clear();
    g_WinAPI.UpdateLayeredWindow = Record;
  }
  ~Capture() { g_WinAPI.UpdateLayeredWindow = real_; }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  static const std::vector<Call> &calls() { return calls_; }

 private:
  static BOOL WINAPI Record(HWND window, HDC dest, POINT *destPoint, SIZE *size, HDC source, POINT *sourcePoint,
                            COLORREF key, BLENDFUNCTION *blend, DWORD flags) {
    Call call;
    call.window = window;
    if (size != nullptr) {
      call.width = size->cx;
      call.height = size->cy;
    }
    DIBSECTION dib = {};
    HGDIOBJ bitmap = source != nullptr ? GetCurrentObject(source, OBJ_BITMAP) : nullptr;
    if (bitmap != nullptr && GetObjectW(bitmap, sizeof dib, &dib) == int(sizeof dib) && dib.dsBm.bmBits != nullptr &&
        dib.dsBm.bmBitsPixel == 32 && call.width > 0 && call.height > 0 && call.width <= dib.dsBm.bmWidth &&
        call.height <= dib.dsBm.bmHeight) {
      GdiFlush();
      // The library's bitmap is top-down: its first row in memory is the top one.
      const uint8_t *base = static_cast<const uint8_t *>(dib.dsBm.bmBits);
      for (int y = 0; y < call.height; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(base + size_t(y) * size_t(dib.dsBm.bmWidthBytes));
        call.bits.insert(call.bits.end(), row, row + call.width);
      }
    }
    calls_.push_back(call);
    if (refuse_) return FALSE;
    return real_ != nullptr ? real_(window, dest, destPoint, size, source, sourcePoint, key, blend, flags) : FALSE;
  }

  static inline decltype(g_WinAPI.UpdateLayeredWindow) real_ = nullptr;
  static inline bool refuse_ = false;
  static inline std::vector<Call> calls_;
};

}  // namespace layeredcapture
