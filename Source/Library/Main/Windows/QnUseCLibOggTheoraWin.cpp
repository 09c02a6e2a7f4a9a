// Windows part of the Theora decoder: its decode thread (started parked, resumed at once, joined at
// the end) and the platform YUV surface, which the Direct3D 9 and 11 back ends never make (frames
// reach the screen through the decoder's image or its plane Graphs). Calls QnThreadWin and the
// Windows function table; the state belongs to the decoder.

#include "QnUseCLibOggTheora.h"
#include "QnWinAPI.h"

// ---- Internal functions --------------------------------------------------------------------------

static void TheoraDecoderWin_ThreadMain(THREAD_RECORD *, void *argument) {
  THEORA_DECODE_STATE *state = static_cast<THEORA_DECODE_STATE *>(argument);
  while (TheoraDecoder_ThreadStep(state) != 2) {
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int TheoraDecoderWin_StartThread(THEORA_DECODE_STATE *state) {
  state->HoldRequest = 1;
  state->ThreadState = THEORA_THREAD_IDLE;
  if (OSThread_Create(&state->Thread, TheoraDecoderWin_ThreadMain, state) != 0) return -1;
  while (OSThread_Resume(&state->Thread) != 1) OSThread_Sleep(0);
  return 0;
}

// Waits for the decode thread to have left (it ends after acknowledging the stop request).
int TheoraDecoderWin_JoinThread(THEORA_DECODE_STATE *state) {
  WinAPI_Setup();
  if (state->Thread.Thread != nullptr) g_WinAPI.WaitForSingleObject(static_cast<HANDLE>(state->Thread.Thread), INFINITE);
  return 0;
}

int TheoraDecoder_CreateSurface(THEORA_DECODE_STATE *state, int) {
  TheoraDecoder_ReleaseSurface(state);
  state->SurfaceKind = 0;
  state->SurfaceExists = 0;
  return 0;
}

int TheoraDecoder_ReleaseSurface(THEORA_DECODE_STATE *state) {
  state->SurfaceReleaseRequested = 0;
  state->Surface = nullptr;
  state->SurfaceExists = 0;
  state->SurfaceReady = 0;
  return 0;
}
