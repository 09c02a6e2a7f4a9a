// Windows part of the Theora decoder: its decode thread (started parked, resumed at once, joined at
// the end) and the platform YUV surface, which only Direct3D 9 makes (its StretchRect converts YUV
// to RGB; Direct3D 11 frames reach the screen through the decoder's image or its plane Graphs).
// Calls QnThread, the Direct3D 9 movie part and the Windows function table; the state belongs to
// the decoder.

#include "QnASyncLoad.h"
#include "QnGraphicsD3D9Movie.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsWin.h"
#include "QnUseCLibOggTheora.h"
#include "QnWinAPI.h"

// ---- Internal functions --------------------------------------------------------------------------

static void TheoraDecoderWin_ThreadMain(THREAD_RECORD *, void *argument) {
  THEORA_DECODE_STATE *state = static_cast<THEORA_DECODE_STATE *>(argument);
  while (TheoraDecoder_ThreadStep(state) != 2) {
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int TheoraDecoder_Platform_StartThread(THEORA_DECODE_STATE *state) {
  state->HoldRequest = 1;
  state->ThreadState = THEORA_THREAD_IDLE;
  if (OSThread_Create(&state->Thread, TheoraDecoderWin_ThreadMain, state) != 0) return -1;
  while (OSThread_Resume(&state->Thread) != 1) OSThread_Sleep(0);
  return 0;
}

// Waits for the decode thread to have left (it ends after acknowledging the stop request).
int TheoraDecoder_Platform_JoinThread(THEORA_DECODE_STATE *state) {
  WinAPI_Setup();
  if (state->Thread.Thread != nullptr) g_WinAPI.WaitForSingleObject(static_cast<HANDLE>(state->Thread.Thread), INFINITE);
  return 0;
}

// Chroma halved across and down, by the stream's pixel format.
static void TheoraDecoderWin_ChromaShifts(const THEORA_DECODE_STATE *state, int *x, int *y) {
  *x = state->Info.pixelformat == OC_PF_444 ? 0 : 1;
  *y = state->Info.pixelformat == OC_PF_420 ? 1 : 0;
}

// The surface holds the whole coded frame (a multiple of 16 each way), so that chroma pairs never
// straddle the picture's edge. No surface is not a failure: frames then go the other ways.
int TheoraDecoder_CreateSurface(THEORA_DECODE_STATE *state, int asyncFlag) {
  TheoraDecoder_ReleaseSurface(state);
  state->SurfaceKind = 0;
  state->SurfaceExists = 0;
  if (g_GraphicsPlatform.GraphicsAPI != GRAPHICS_API_D3D9) return 0;
  int shiftX, shiftY, kind = 0;
  TheoraDecoderWin_ChromaShifts(state, &shiftX, &shiftY);
  void *surface = nullptr;
  if (Graphics_D3D9_MovieSurface_Create(int(state->Info.width), int(state->Info.height), shiftX, shiftY, &surface, &kind,
                                        asyncFlag) != 0)
    return 0;
  state->Surface = surface;
  state->SurfaceKind = kind;
  state->SurfaceExists = 1;
  state->SurfaceReady = 0;
  return 0;
}

int TheoraDecoder_FillSurface(THEORA_DECODE_STATE *state, const THEORA_STOCK_FRAME *frame) {
  if (state->Surface == nullptr || frame == nullptr) return -1;
  int shiftX, shiftY;
  TheoraDecoderWin_ChromaShifts(state, &shiftX, &shiftY);
  return Graphics_D3D9_MovieSurface_Fill(state->Surface, state->SurfaceKind, frame->YWidth, frame->YHeight,
                                         frame->YPlane, frame->YPitch, frame->UVPlane, frame->UVPitch, shiftX, shiftY);
}

// The kind stays: it tells that a surface existed, to be made again on the next device.
int TheoraDecoder_ReleaseSurface(THEORA_DECODE_STATE *state) {
  state->SurfaceReleaseRequested = 0;
  if (state->Surface != nullptr) Graphics_D3D9_MovieSurface_Release(state->Surface, ASyncLoad_IsMainThread() ? 0 : 1);
  state->Surface = nullptr;
  state->SurfaceExists = 0;
  state->SurfaceReady = 0;
  return 0;
}
