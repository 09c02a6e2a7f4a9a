// Platform part of the sound decoder: the Windows methods (compressed WAVE and MP3 through the Audio
// Compression Manager, MP3 through DirectShow, Media Foundation), tried after the portable ones. None
// of them is part of the library yet, so set-up refuses every file and the other operations answer
// as for a method they do not serve. Owns no state.

#include "QnSoundConvert.h"

// ---- Public functions ----------------------------------------------------------------------------

int SoundConvertWin_Initialize(void) { return 0; }

int SoundConvertWin_Terminate(void) { return 0; }

int SoundConvertWin_Setup(SOUND_CONVERT_DATA *, const DATA_STREAM *, int32_t) { return -1; }

int SoundConvertWin_Convert(SOUND_CONVERT_DATA *) { return -1; }

int SoundConvertWin_SeekSample(SOUND_CONVERT_DATA *, int64_t) { return -1; }

int64_t SoundConvertWin_GetDecodedSize(SOUND_CONVERT_DATA *) { return 0; }

int SoundConvertWin_Close(SOUND_CONVERT_DATA *) { return 0; }
