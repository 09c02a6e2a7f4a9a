// Windows part of the Theora decoder: its decode thread (started parked, resumed at once, joined at
// the end) and the platform YUV surface's steps: a Direct3D 9 surface (QnUseCLibOggTheoraD3D9) when
// that device is active and converts a YUV layout, none on Direct3D 11.
// Calls QnThread, the loader's main-thread requests, the platform layer (the active device) and the
// Windows function table; the state belongs to the decoder.

#include "QnASyncLoad.h"
#include "QnGraphicsDispatch.h"
#include "QnPlatform.h"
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

// Only Direct3D 9 converts such a surface when copying it; elsewhere frames reach the screen through the
// decoder's picture or its plane Graphs.
static int TheoraDecoderWin_MakeSurface(THEORA_DECODE_STATE *state) {
  state->SurfaceKind = 0;
  state->SurfaceExists = 0;
  if (Graphics_Platform_GetActiveApi() == GRAPHICS_API_D3D9) TheoraDecoderD3D9_MakeSurface(state);
  return 0;
}

// A device step: on a loading worker it runs on the main thread, as the device's other steps do.
int TheoraDecoder_CreateSurface(THEORA_DECODE_STATE *state, int asyncFlag) {
  TheoraDecoder_ReleaseSurface(state);
  if (asyncFlag) {
    struct REQUEST {
      MAIN_THREAD_REQUEST Header;
      THEORA_DECODE_STATE *State;
    } request = {{[](MAIN_THREAD_REQUEST *r) {
                    return TheoraDecoderWin_MakeSurface(reinterpret_cast<REQUEST *>(r)->State);
                  },
                  0, 0},
                 state};
    if (ASyncLoad_RequestMainThread(&request.Header) == 0) return 0;
  }
  return TheoraDecoderWin_MakeSurface(state);
}

int TheoraDecoder_FillSurface(THEORA_DECODE_STATE *state, const THEORA_STOCK_FRAME *frame) {
  if (!state->SurfaceExists) return -1;
  if (Graphics_Platform_GetActiveApi() != GRAPHICS_API_D3D9) {
    // The device is no longer one that converts the surface.
    TheoraDecoder_ReleaseSurface(state);
    state->SurfaceExists = 0;
    state->SurfaceKind = 0;
    return -1;
  }
  if (state->SurfaceReleaseRequested) TheoraDecoder_ReleaseSurface(state);
  // Released with the device's objects: made again on the device now in use.
  if (state->Surface == nullptr && TheoraDecoderD3D9_MakeSurface(state) != 0) {
    state->SurfaceExists = 0;
    state->SurfaceKind = 0;
    return -1;
  }
  return TheoraDecoderD3D9_FillSurface(state, frame);
}

// Keeps surface exists and the layout: the next fill makes the surface again.
int TheoraDecoder_ReleaseSurface(THEORA_DECODE_STATE *state) {
  state->SurfaceReleaseRequested = 0;
  if (state->Surface != nullptr) TheoraDecoderD3D9_ReleaseSurface(state);
  state->SurfaceReady = 0;
  return 0;
}
