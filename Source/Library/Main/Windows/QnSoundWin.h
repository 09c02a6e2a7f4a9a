// Platform side of the sound module: the output record (XAudio2 2.8, else 2.7 through COM, else
// DirectSound; DirectMusic for MIDI), the platform part of every sound buffer (source voice and
// callback, or DirectSound secondary buffer, with its X3DAudio emitter), the sound thread and the MIDI
// music output. QnSoundWin starts and stops the output, QnSoundWinBuffer works the buffers.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <xaudio2.h>

#include <cstdint>

#include "QnSound.h"
#include "QnSoundWinAsio.h"
#include "QnX3DAudio.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SOUNDWIN_REVERB_PRESETS = 30;
static constexpr int SOUNDWIN_REVERB_BYTES_27 = 52;
static constexpr int SOUNDWIN_REVERB_BYTES_28 = 56;
static constexpr int SOUNDWIN_MAX_CHANNELS = 8;            // channel volumes and emitter azimuths
static constexpr int SOUNDWIN_MATRIX_COEFFICIENTS = 256;
static constexpr float SOUNDWIN_SPEED_OF_SOUND = 343.5f;
static constexpr int SOUNDWIN_REVERB_TAIL_MS = 3000;

enum SOUNDWIN_THREAD_STATE : LONG { SOUNDWIN_THREAD_RUNNING = 0, SOUNDWIN_THREAD_STOP = 1, SOUNDWIN_THREAD_STOPPED = 2 };

// The sample kinds of the own-mixing outputs' extensible formats.
inline const GUID SOUNDWIN_SUBFORMAT_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline const GUID SOUNDWIN_SUBFORMAT_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// ---- Records -------------------------------------------------------------------------------------

struct SOUNDBUFFER_CALLBACK;
// The WASAPI objects, declared here only: their headers clash with DirectMusic's.
struct IMMDeviceEnumerator;
struct IMMNotificationClient;
struct IMMDevice;
struct IAudioClient;
struct IAudioClock;
struct IAudioRenderClient;

// The platform's part of a SOUND_BUFFER_DATA (its opaque Platform area).
struct SOUND_BUFFER_PLATFORM {
  void *Object;                        // IXAudio2SourceVoice, or IDirectSoundBuffer
  IXAudio2SubmixVoice *Submix;         // XAudio2 3D buffers: carries the reverb
  IUnknown *Reverb;
  SOUNDBUFFER_CALLBACK *Callback;
  XAUDIO2_REVERB_NATIVE ReverbParams;  // the native parameters last sent
  int32_t VoiceChannels;               // 2 for a mono buffer that is not 3D
  X3DAUDIO_EMITTER Emitter;
  X3DAUDIO_CONE EmitterCone;
  float Azimuths[SOUNDWIN_MAX_CHANNELS];
};
static_assert(sizeof(SOUND_BUFFER_PLATFORM) <= SOUND_BUFFER_PLATFORM_BYTES, "platform part of a sound buffer");

// The device format of the own-mixing outputs.
struct SOUND_DEVICE_FORMAT {
  WAVEFORMATEXTENSIBLE Format;
};

struct SOUND_OUTPUT_STATE {
  // Requests and modes.
  int32_t XAudio2Requested;
  int32_t WasapiSkipped;
  int32_t AsioRequested;
  int32_t WaveOutRequested;
  int32_t DirectMusicMode;        // 0 none, 1 shared stereo plus reverb path, 2 dynamic stereo path
  int32_t SoftwareBuffers;        // DirectSound buffers in software
  // Objects. Interface is non-null while an output runs.
  void *Interface;
  int32_t XAudio2Version;         // 8, 7, or 0 when XAudio2 is not the output
  IXAudio2 *Engine28;
  IXAudio27 *Engine27;
  IDirectSound *DirectSound;
  HMODULE XAudio2Library;
  void *XAudio2Create;
  void *CreateAudioVolumeMeter;
  void *CreateAudioReverb;
  X3DAUDIO_INITIALIZE_FUNC X3DAudioInitialize;
  X3DAUDIO_CALCULATE_FUNC X3DAudioCalculate;
  HMODULE X3DAudioLibrary;        // 2.7 only
  IXAudio2MasteringVoice *Mastering27;
  IXAudio2MasteringVoice *Mastering28;
  uint32_t ChannelMask;
  int32_t OutputChannels;
  X3DAUDIO_HANDLE X3DInstance;
  X3DAUDIO_LISTENER Listener;
  X3DAUDIO_CONE ListenerCone;
  XAUDIO2_REVERB_NATIVE Reverb28[SOUNDWIN_REVERB_PRESETS];
  uint8_t Reverb27[SOUNDWIN_REVERB_PRESETS][SOUNDWIN_REVERB_BYTES_27];
  IDirectSoundBuffer *PrimaryBuffer;
  IDirectSoundBuffer *SilentBuffer;
  IUnknown *MusicLoader;          // IDirectMusicLoader8
  IUnknown *MusicPerformance;     // IDirectMusicPerformance8
  SOUND_DEVICE_FORMAT DeviceFormat;
  int32_t DefaultDeviceChanged;   // set by the WASAPI notification
  // WASAPI.
  IMMDeviceEnumerator *WasapiEnumerator;
  IMMNotificationClient *WasapiNotification;
  IMMDevice *WasapiDevice;
  IAudioClient *WasapiClient;
  IAudioClock *WasapiClock;
  IAudioRenderClient *WasapiRender;
  HANDLE WasapiThread;
  volatile LONG WasapiRun;
  int64_t WasapiPeriod;           // 100-nanosecond units
  int64_t WasapiDefaultPeriod;
  int64_t WasapiMinimumPeriod;
  uint32_t WasapiBufferFrames;
  int32_t WasapiExclusive;        // no operation of the system sets it; a failed exclusive start clears it
  HANDLE WasapiEvent;             // exclusive mode: signalled when the device wants the next buffer
  int32_t WasapiLatencyRequested; // no operation of the system sets the requests
  int64_t WasapiRequestedLatency;
  int32_t WasapiRateRequested;
  uint32_t WasapiRequestedRate;
  // ASIO: the registered drivers, the one in use and its two output channels.
  CLSID AsioClassIds[SOUNDWIN_ASIO_MAX_DRIVERS];
  wchar_t AsioNames[SOUNDWIN_ASIO_MAX_DRIVERS][SOUNDWIN_ASIO_NAME_CHARS];
  int32_t AsioDriverCount;
  int32_t AsioSelected;
  Quenra::D_IASIO *AsioDrivers[SOUNDWIN_ASIO_MAX_DRIVERS];
  long AsioMinimumFrames, AsioMaximumFrames, AsioPreferredFrames, AsioGranularity;
  long AsioBufferFrames;          // the size in use
  int32_t AsioSampleBytes;
  SOUNDWIN_ASIO_BUFFER_INFO AsioBuffers[2];
  SOUNDWIN_ASIO_CALLBACKS AsioCallbacks;
  int32_t AsioRequestSet;         // no operation of the system sets the requests
  int32_t AsioRequestedFrames;
  int32_t AsioRequestedRate;
  // waveOut: two blocks written in turn.
  HWAVEOUT WaveOut;
  WAVEHDR WaveOutHeaders[2];
  uint8_t *WaveOutData;
  uint32_t WaveOutBlockFrames;
  volatile LONG WaveOutClosing;
  // Sound thread.
  HANDLE Thread;
  DWORD ThreadId;
  volatile LONG ThreadState;      // SOUNDWIN_THREAD_STATE
  // MIDI music.
  int32_t MciPlaying;
  uint32_t MciDevice;
  int32_t LoopMode;
  wchar_t MidiTempPath[MAX_PATH];
  int32_t MidiWritten;
};

extern SOUND_OUTPUT_STATE g_SoundOutput;

// ---- Functions -----------------------------------------------------------------------------------

inline SOUND_BUFFER_PLATFORM *SoundWin_Platform(SOUND_BUFFER_DATA *buffer) {
  return reinterpret_cast<SOUND_BUFFER_PLATFORM *>(buffer->Platform);
}

// The mastering voice of the XAudio2 version in use, null when XAudio2 is not the output.
IXAudio2MasteringVoice *SoundWin_MasteringVoice(void);
// Logs the result of a failed engine start as the narrow line that follows its failure line.
void SoundWin_LogErrorCode(HRESULT hr);
// Starts or stops the sound thread (QnSoundWin).
int SoundWin_StartSoundThread(void);
// The X3DAudio emitter defaults and curves (QnSoundWinBuffer).
int SoundWin_SetEmitterDefaults(SOUND_BUFFER_DATA *buffer);
// The own-mixing outputs (QnSoundWinOwnMix): WASAPI (shared, or exclusive when asked) and waveOut; ASIO
// in QnSoundWinAsio. A failed WASAPI
// start marks it skipped; every failed start clears the own-mixing flag.
int SoundWin_WASAPI_Initialize(void);
int SoundWin_WASAPI_Terminate(void);
int SoundWin_WaveOut_Initialize(void);
int SoundWin_WaveOut_Terminate(void);
// Stops the own-mixing outputs' feeding (play thread, waveOut callbacks) before the mixer's lock goes.
int SoundWin_OwnMix_Stop(void);
