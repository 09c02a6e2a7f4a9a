// Quenra's sound module: the sound system's global record, Sound handles (type 3) with their up to
// ten buffers sharing one PCM copy or one streaming buffer fed by up to three decoders, loading,
// playback control, stream sounds, 3D sound and the per-frame work. The portable half lives in the
// QnSound*.cpp files; the platform output (XAudio2, DirectSound), the platform buffers and the sound
// thread in Windows/QnSoundWin*.cpp, reached through the Sound_Platform_ functions declared below.
#pragma once

#include <cstdint>

#include "QnHandle.h"
#include "QnMath.h"
#include "QnRingBuffer.h"
#include "QnSoundConvert.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint32_t SOUND_DEFAULT_RATE = 44100;
static constexpr int SOUND_HANDLE_MAX = 32768;
static constexpr int SOFTSOUND_HANDLE_MAX = 8192;
static constexpr int MUSIC_HANDLE_MAX = 256;
static constexpr int SOUND_BUFFER_MAX = 10;
static constexpr int SOUND_CHANNEL_VOLUMES = 8;
static constexpr int SOUND_STREAM_SOURCE_MAX = 3;

// Levels in hundredths of a decibel, pans from left only to right only.
static constexpr int SOUND_VOLUME_MIN = -10000;
static constexpr int SOUND_PAN_LEFT = -10000;
static constexpr int SOUND_PAN_RIGHT = 10000;
static constexpr int SOUND_VOLUME_255_MAX = 255;
// The decibels of no gain at all (SoundWin_AmplitudeToDecibels of 0).
static constexpr float SOUNDWIN_NO_GAIN_DB = -3.4028235e38f;

// 3D defaults and the change tolerance of the setters.
static constexpr float SOUND_3D_RADIUS = 14.0f;
static constexpr float SOUND_3D_INNER_RADIUS = 2.0f;
static constexpr float SOUND_3D_TOLERANCE = 0.001f;
static constexpr float SOUND_LISTENER_CONE_INNER_ANGLE = 2.617994f;  // 150 degrees
static constexpr float SOUND_LISTENER_CONE_OUTER_ANGLE = 5.759587f;  // 330 degrees
static constexpr float SOUND_LISTENER_CONE_INNER_GAIN = 1.0f;
static constexpr float SOUND_LISTENER_CONE_OUTER_GAIN = 0.75f;

// Sounds longer than this many whole seconds are streamed instead of decoded whole.
static constexpr int64_t SOUND_STREAM_SECONDS = 180;
// Stream write position before the first fill.
static constexpr int32_t SOUND_STREAM_UNFILLED = -800;

// Beep buffers: mono 16-bit 44100 Hz rings of half a second, never sounded in this system.
static constexpr int SOUND_BEEP_COUNT = 3;
static constexpr uint32_t SOUND_BEEP_RATE = 44100;
static constexpr uint32_t SOUND_BEEP_SAMPLES = 22050;
static constexpr uint32_t SOUND_BEEP_BYTES = SOUND_BEEP_SAMPLES * 2;
static constexpr uint32_t SOUND_BEEP_REFILL_LEAD = 5513;
static constexpr uint32_t SOUND_BEEP_FILL_BYTES = 11024;
static constexpr int SOUND_BEEP_TIMER_MS = 15;

static constexpr int SOUND_SINE_TABLE_SIZE = 65536;
static constexpr int SOUND_REVERB_PARAM_BYTES = 52;
// The platform's part of each buffer (voices, callback, X3DAudio emitter), opaque here.
static constexpr int SOUND_BUFFER_PLATFORM_BYTES = 384;

enum SOUND_HANDLE_TYPE_KIND : int { SOUND_TYPE_NORMAL = 0, SOUND_TYPE_STREAM = 1 };

enum SOUND_LOAD_DATA_TYPE : int {
  SOUND_DATA_DECODED = 0,     // decoded whole into memory
  SOUND_DATA_STREAM_IMAGE = 2,  // streamed from a copy of the file image
  SOUND_DATA_STREAM_FILE = 3,   // streamed straight from the open file
};

enum SOUND_STREAM_SOURCE_KIND : int {
  SOUND_SOURCE_WAVE_IMAGE = 0,  // decoded whole, kept as a WAV image
  SOUND_SOURCE_FILE_IMAGE = 2,  // the file image kept in memory
  SOUND_SOURCE_FILE = 3,        // decoded from the open file
};

// Play types: 0 waits for the end, 3 loops; the loop bit marks a change of looping.
static constexpr int SOUND_PLAY_WAIT = 0;
static constexpr int SOUND_PLAY_BACK = 1;
static constexpr int SOUND_PLAY_LOOP = 3;
static constexpr int SOUND_PLAY_LOOP_BIT = 2;

// Answer of a platform buffer operation that keeps no state of its own: the caller works from the
// buffer record.
static constexpr int SOUNDWIN_LIBRARY_HELD = 2;

// ---- Records -------------------------------------------------------------------------------------

// The load settings packed whole into asynchronous jobs.
struct LOAD_SOUND_PARAMS {
  int32_t Keep;
  int32_t Is3D;
  int32_t DataType;  // SOUND_LOAD_DATA_TYPE
  int32_t PitchFlag;
  float PitchRate;
  int32_t StretchFlag;
  float StretchRate;
  int64_t LoopStartTime;    // milliseconds
  int64_t LoopStartSample;
  int64_t LoopEndTime;
  int64_t LoopEndSample;
  int32_t IgnoreLoop;
  int32_t DisableFlags;     // decoder options, handed to SoundConvert_Setup
  int32_t VorbisBytesPerSample;
  int32_t AltVorbisReader;
};

// The PCM that the buffers of one sound share when the library holds the data: record, data and an
// optional second (stereo) area of twice the data size, in one block.
struct SOUND_PCM_BLOCK {
  uint8_t *Data;
  uint8_t *Second;
  int32_t Size;
  int32_t RefCount;
};

// One voice of a Sound handle.
struct SOUND_BUFFER_DATA {
  int32_t Valid;
  int32_t Pan;
  int32_t Volume[SOUND_CHANNEL_VOLUMES];
  int32_t Frequency;         // -1: the format's rate
  int32_t FrequencyChanged;
  uint32_t SampleCount;
  SOUND_WAVE_FORMAT Format;
  int32_t Primary;
  int32_t Stream;
  SOUND_PCM_BLOCK *Pcm;
  volatile int32_t Playing;
  // Play position (the one reported; the frames XAudio2 has finished) and mixer position (the next
  // frame to feed or mix), in frames.
  volatile uint32_t PlayPosition;
  volatile uint32_t MixPosition;
  double FracPosition;
  int32_t Resampling;
  volatile int32_t Loop;
  float PanFactor;
  float Gain;
  // The XAudio2 reverb stop timer: state (0 idle, 1 just started, 2 counting) and its start time.
  int32_t ReverbTimerState;
  int32_t ReverbTimerStart;
  int32_t PositionSynced;
  int64_t MixStartOffset;
  int32_t InMixList;
  SIMPLE_LIST_NODE MixNode;
  int32_t Is3D;
  VEC3F Position3D;
  VEC3F Front3D;
  VEC3F Up3D;
  VEC3F Velocity3D;
  float ConeInnerAngle, ConeOuterAngle, ConeInnerVolume, ConeOuterVolume;
  float Radius3D;
  float InnerRadius3D;
  int32_t Changed3D;
  float Gain3D;
  float Pan3D;
  alignas(16) uint8_t Platform[SOUND_BUFFER_PLATFORM_BYTES];
};

struct SOUND_STREAM_SOURCE {
  int8_t LoopCount;          // -1 loops from the loop start; n plays n + 1 times
  int32_t Kind;              // SOUND_STREAM_SOURCE_KIND
  uint8_t *Data;             // WAV image (kind 0) or file image (kind 2)
  int64_t DataSize;
  DATA_STREAM Stream;        // memory stream over Data (kinds 0 and 2)
  int64_t LoopStart;
  int64_t LoopEnd;           // -1: the end of the source
  SOUND_CONVERT_DATA Decoder;
};

struct SOUND_STREAM_STATE {
  int32_t PlayType;
  int32_t UnionHandle;       // the stream sound whose buffer this one plays through, -1 none
  int32_t UserCount;         // unioned handles using this one's buffer
  int32_t CurrentUser;       // the handle playing this one's buffer, -1 none
  int32_t DeleteDeferred;
  int32_t BufferSize;
  int32_t WritePos;
  int32_t SafePos;
  SOUND_STREAM_SOURCE Sources[SOUND_STREAM_SOURCE_MAX];
  uint8_t OpenedHere[SOUND_STREAM_SOURCE_MAX];
  int32_t SourceCount;
  int32_t CurrentSource;
  int32_t CurrentPlayCount;
  int64_t DecodePos;         // bytes into the current source
  int32_t LargeBuffer;
  int64_t TotalSamples;
  int64_t PlayPos;           // bytes
  int32_t LastCursor;
  uint8_t Active;
  uint8_t EndReached;
  uint8_t LoopBackPending;
  uint8_t Finished;
  int64_t LoopBackBase;
  int32_t StopAtEnd;
  int32_t EndWriteOffset;
  int32_t EndCursor;
  int32_t LoopBackWriteOffset;
  HANDLE_LIST_NODE ListNode;
};

struct SOUND_HANDLE_DATA {
  HANDLE_HEADER Header;
  HANDLE_LIST_NODE List3DNode;
  int32_t Is3D;
  int32_t InPlayList3D;
  HANDLE_LIST_NODE PlayList3DNode;
  int32_t InDeleteList;
  HANDLE_LIST_NODE DeleteListNode;
  int32_t Keep;
  int32_t BufferCount;
  int32_t Paused[SOUND_BUFFER_MAX];
  int32_t WasPlaying[SOUND_BUFFER_MAX];
  SOUND_BUFFER_DATA Buffers[SOUND_BUFFER_MAX];
  SOUND_WAVE_FORMAT Format;
  int32_t Type;              // SOUND_HANDLE_TYPE_KIND
  SOUND_STREAM_STATE Stream;
  int32_t PcmSize;
  uint8_t *Pcm;
  int32_t *PcmRefCount;      // shared by every handle that plays this PCM
  int32_t Transferred[SOUND_BUFFER_MAX];
  int32_t CurrentBuffer;
  int32_t ReverbFlag;
  uint8_t ReverbParams[SOUND_REVERB_PARAM_BYTES];
  int32_t VolumeDb[SOUND_CHANNEL_VOLUMES];
  int32_t Volume255[SOUND_CHANNEL_VOLUMES];
  int32_t Pan;
  uint32_t Frequency;        // 0: the PCM's own rate
  VEC3F Position3D;
  float Radius3D;
  VEC3F Velocity3D;
};

// Soft sounds (type 4): PCM held in memory for processing (integer PCM or 32-bit float), or a
// soft-sound player: a streaming buffer fed from a ring of queued PCM.
struct SOFTSOUND_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t IsPlayer;
  SOUND_WAVE_FORMAT Format;
  // A plain soft sound.
  int64_t SampleCount;       // frames
  uint8_t *Pcm;
  // A player.
  HANDLE_LIST_NODE PlayerNode;
  int32_t QueuedFrames;
  RING_BUFFER Queue;
  int32_t Paused;
  int32_t WasPlaying;
  SOUND_BUFFER_DATA Buffer;
  int32_t BufferSize;        // bytes
  int32_t WritePos;          // bytes
  int32_t EndPos;            // bytes, -1 when none
  int32_t LastCursor;
  int32_t PassedEnd;
  int32_t HighThreshold;     // bytes
  int32_t LowThreshold;
  int32_t Started;
};

struct MUSIC_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t Playing;
  int32_t Volume;
  int32_t PlaybackSeen;
  void *Segment;             // DirectMusic segment
  uint8_t *MidiData;
  int32_t MidiSize;
};

struct BEEP_BUFFER {
  SOUND_BUFFER_DATA Buffer;
  uint32_t WritePos;
  uint32_t WaveIndex;
  uint32_t WaveLength;
  int16_t *WaveTable;
  int32_t VolumeTimerOn;
  int32_t VolumeTimerStart;
  int32_t StopTimerOn;
  int32_t StopTimerStart;
};

struct SOUND_MIX_FORMAT {
  SOUND_WAVE_FORMAT Format;
  int32_t ValidBits;
  int32_t IsFloat;
  int32_t BigEndian;
  // Fewer valid bits than the container holds: 0 the sample sits in the top bits (extensible formats),
  // 1 in the low bits, sign-extended (the ASIO types with 16 to 24 bits in 32).
  int32_t RightJustified;
};

struct SOUND_SYSTEM_STATE {
  int32_t Initialized;
  uint32_t OutputSampleRate;
  float DistanceScale;
  VEC3F ListenerPosition;
  VEC3F ListenerFront;
  VEC3F ListenerUp;
  VEC3F ListenerSide;
  VEC3F ListenerVelocity;
  float ConeInnerAngle, ConeOuterAngle, ConeInnerGain, ConeOuterGain;
  TRACKED_CRITICAL_SECTION List3DLock;
  TRACKED_CRITICAL_SECTION PlayList3DLock;
  TRACKED_CRITICAL_SECTION MixListLock;
  TRACKED_CRITICAL_SECTION StreamListLock;
  int32_t LocksReady;
  int32_t DeletingAll;       // a delete-all runs: no deletion is deferred
  HANDLE_LIST_NODE List3DHead, List3DTail;
  HANDLE_LIST_NODE StreamHead, StreamTail;
  HANDLE_LIST_NODE PlayerHead, PlayerTail;
  HANDLE_LIST_NODE DeleteHead, DeleteTail;
  HANDLE_LIST_NODE PlayList3DHead, PlayList3DTail;
  SIMPLE_LIST_NODE MixHead, MixTail;
  int32_t SoftwareMixing;
  int32_t XAudio2;
  int64_t MixTotalSamples;
  int32_t LimiterRelease;    // frames over which the limiter's gain climbs back to 1
  int32_t LimiterActive;
  float LimiterGain;
  int32_t LimiterCount;      // frames since the last clip
  SOUND_MIX_FORMAT MixFormat;
  int32_t MixFloatAccumulation;
  int32_t MixBufferFrames;
  uint8_t *MixBuffer;
  LOAD_SOUND_PARAMS LoadDefaults;
  int32_t Load3D;
  int32_t MusicHandle;
  int32_t MusicKind;         // 1: a music file played through a Sound handle
  int32_t CaptureActive;
  int64_t CaptureSamples;
  void *CaptureFile;
  BEEP_BUFFER Beeps[SOUND_BEEP_COUNT];
  int32_t BeepOn;
  int32_t BeepCurrent;
  int16_t SineTable[SOUND_SINE_TABLE_SIZE];
  int16_t Expand8Table[256];
};

extern SOUND_SYSTEM_STATE g_SoundSystem;

// ---- Functions: system (QnSound) -----------------------------------------------------------------

int Sound_Initialize(void);
int Sound_Terminate(void);
int Sound_SetupMixBuffer(int floatAccumulation, int frames);
int Sound_ProcessStreams(void);
int Sound_Process3DPlayList(void);
int Sound_ProcessDeleteList(void);
int Sound_ProcessPlatform(void);
int Sound_PauseForInactive(int pause);
int IsMusicHandlePlaying(int handle);
int StopMusicHandle(int handle);
int StopMusic(void);
int Music_ProcessAll(void);
int Capture_End(void);
// 1 while the module is started and its output runs: the test of every public sound function.
int Sound_IsRunning(void);
// g(v) = 10 ^ (v / 2000): a level in hundredths of a decibel as a linear gain.
double Sound_DbToGain(double hundredthsDb);

// ---- Functions: the software mixer (QnSoundMix) --------------------------------------------------

// Mixes frames of every buffer of the mixer play list into the output: frame i of the left side at
// left + i x step, of the right side at right + i x step, in the mix format. -1 without own mixing.
int Sound_MixToOutput(void *left, void *right, int step, int frames);

// ---- Functions: soft sounds (QnSoundSoft) --------------------------------------------------------

int SoftSound_Load(const wchar_t *path);
int SoftSound_LoadWithParams(const LOAD_SOUND_PARAMS *params, const wchar_t *path, const void *image, int64_t imageSize,
                             int async);
int SoftSound_LoadCore(const LOAD_SOUND_PARAMS *params, int handle, const wchar_t *path, const void *image,
                       int64_t imageSize);
int SoftSound_MakeCustom(int channels, int bits, int rate, int64_t sampleCount, int isFloat);
int SoftSound_MakeLike(int model, int64_t sampleCount);
int SoftSound_MakeWithParams(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat, int model,
                             int async);
int SoftSound_MakeCore(int handle, int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                       int model);
int AddSoftSoundData(int handle, int player, int channels, int bits, int rate, int isFloat, int64_t sampleCount);
int SoftSound_Delete(int handle);
int SoftSound_GetFormat(int handle, int *channels, int *bits, int *rate, int *isFloat);
int64_t SoftSound_GetSampleCount(int handle);
// The record of a plain soft sound (its pending load finished), null for a player or an invalid handle.
SOFTSOUND_HANDLE_DATA *SoftSound_GetPlain(int handle);
int SoftSound_Copy(int src, int dst);
int SoftSound_IntToFloat(int src, int dst);
int SoftSound_FloatToInt(int src, int dst);
int SoftSoundHandle_OnDelete(HANDLE_HEADER *record);
int SoftSound_IsPlayer(HANDLE_HEADER *record);
int SoftSound_IsNotPlayer(HANDLE_HEADER *record);
int SoftSoundPlayer_ProcessAll(void);
int SoftSoundPlayer_Process(SOFTSOUND_HANDLE_DATA *record);
int SoftSoundPlayer_PauseForInactive(int pause);

// ---- Functions: time stretch and resampling (QnSoundStretch) -------------------------------------

int SoftSound_TimeStretch(int src, int dst);
int SoftSound_Resample(int src, int dst);
// The pitch and time-stretch pass of a load: the soft sound's PCM stretched and resampled, then
// loaded into the handle. 0, or -1 to -7 by the failing step.
int Sound_ApplyPitchAndStretch(int handle, const LOAD_SOUND_PARAMS *params, int softSound, int bufferCount, int noWait);

// ---- Functions: handles and buffers (QnSoundBuffer) ----------------------------------------------

int SoundHandle_Create(int is3D, int keep, int asyncFlag);
int SoundHandle_OnCreate(HANDLE_HEADER *record);
int SoundHandle_OnDelete(HANDLE_HEADER *record);
int SoundHandle_IsKept(HANDLE_HEADER *record);
// The record of a Sound handle, its pending load finished first unless noWait; null when invalid.
SOUND_HANDLE_DATA *SoundHandle_Get(int handle, int noWait);
int CreateSoundHandleBuffers(const SOUND_WAVE_FORMAT *format, int64_t lengthBytes, int stream, int count, int handle,
                             int otherHandle, int noWait);
SOUND_PCM_BLOCK *SoundPcmBlock_Create(int64_t size, int withSecond);
SOUND_PCM_BLOCK *SoundPcmBlock_AddRef(SOUND_PCM_BLOCK *block);
void SoundPcmBlock_Release(SOUND_PCM_BLOCK *block);
int SoundBuffer_Create(SOUND_BUFFER_DATA *buffer, int64_t lengthBytes, const SOUND_WAVE_FORMAT *format,
                       SOUND_BUFFER_DATA *source, int primary, int stream, int is3D);
int SoundBuffer_Release(SOUND_BUFFER_DATA *buffer);
int SoundBuffer_Play(SOUND_BUFFER_DATA *buffer, int loop);
int SoundBuffer_Stop(SOUND_BUFFER_DATA *buffer, int flag);
// 1 playing, 0 stopped, -1 invalid or unreadable.
int SoundBuffer_IsPlaying(SOUND_BUFFER_DATA *buffer);
int SoundBuffer_GetPosition(SOUND_BUFFER_DATA *buffer, int64_t *play, int64_t *write);
int SoundBuffer_SetPosition(SOUND_BUFFER_DATA *buffer, int64_t bytes);
int SoundBuffer_SetFrequency(SOUND_BUFFER_DATA *buffer, int hz);
int SoundBuffer_SetPan(SOUND_BUFFER_DATA *buffer, int pan);
int SoundBuffer_SetVolume(SOUND_BUFFER_DATA *buffer, int channel, int hundredthsDb);
int SoundBuffer_RefreshVolume(SOUND_BUFFER_DATA *buffer);
// A 3D buffer's two channel levels with its 3D gain and pan and its own pan, as one volume and pan.
void SoundBuffer_Fold3D(const SOUND_BUFFER_DATA *buffer, int *volume, int *pan);
// The regions to write bytes at offset into: the PCM block when the library holds the data, else the
// platform buffer's lock. Either way SoundBuffer_Unlock ends the write.
int SoundBuffer_Lock(SOUND_BUFFER_DATA *buffer, int64_t offset, int64_t bytes, void **region1, int64_t *size1,
                     void **region2, int64_t *size2);
int SoundBuffer_Unlock(SOUND_BUFFER_DATA *buffer, void *region1, int64_t size1, void *region2, int64_t size2);
int SoundBuffer_Set3DPosition(SOUND_BUFFER_DATA *buffer, const VEC3F *position);
int SoundBuffer_Set3DRadius(SOUND_BUFFER_DATA *buffer, float radius);
int SoundBuffer_Set3DVelocity(SOUND_BUFFER_DATA *buffer, const VEC3F *velocity);

// ---- Functions: loading (QnSoundLoad) ------------------------------------------------------------

// A decoder set up over the stream with the load's method flags; a set-up in which a method found
// its container damaged logs which method refused it and which one (if any) decoded it.
int SoundLoad_SetupDecoder(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *stream, const LOAD_SOUND_PARAMS *params);
int LoadSoundParams_Init(LOAD_SOUND_PARAMS *params);
int LoadSound_WithParams(const LOAD_SOUND_PARAMS *params, const wchar_t *path, int bufferCount, int unionHandle,
                         int async, int noWait);
int LoadSound_FromFile(LOAD_SOUND_PARAMS *params, int handle, const wchar_t *path, int bufferCount, int unionHandle,
                       int noWait);
int LoadSound_FromMemoryWithParams(LOAD_SOUND_PARAMS *params, int newHandle, int handle, const void *image,
                                   int64_t imageSize, int bufferCount, int unionHandle, int async, int noWait);
int LoadSoundMemByMemImageBase(LOAD_SOUND_PARAMS *params, int handle, const void *image, int64_t imageSize,
                               int bufferCount, int unionHandle, int noWait);
int LoopPointFile_MakePath(const wchar_t *path, wchar_t *out, int outBytes);
int LoopPointFile_Read(const wchar_t *path, int64_t *start, int64_t *end);
int WaveImage_Build(void **image, int64_t *size, const SOUND_WAVE_FORMAT *format, int formatSize, const void *pcm,
                    int64_t pcmSize);

// ---- Functions: playback (QnSoundPlay) -----------------------------------------------------------

int SoundHandle_PlayNextBuffer(SOUND_HANDLE_DATA *record, int fromTop);
int64_t SamplesFromMilliseconds(int64_t rate, int64_t milliseconds);
int64_t MillisecondsFromSamples(int64_t rate, int64_t samples);
// Copies the handle's volumes, pan, frequency and 3D values into the buffer it is about to play.
int SoundHandle_ApplySettings(SOUND_HANDLE_DATA *record, SOUND_BUFFER_DATA *buffer);
// Joins the 3D play list when the handle is 3D and not in it yet.
int SoundHandle_JoinPlayList3D(SOUND_HANDLE_DATA *record);
// The wait of play type 0: pumps messages until the sound ends or the window closes.
int SoundHandle_WaitForEnd(int handle);
// Stops a handle (atEnd 0) or lets it end after its current pass. noWait: from the handle's own load
// or deletion, which must not wait for a load.
int SoundHandle_Stop(SOUND_HANDLE_DATA *record, int atEnd, int noWait);
int Sound_Refresh3DAll(void);

// ---- Functions: stream sounds (QnSoundStream) ----------------------------------------------------

int AddSreamSound(LOAD_SOUND_PARAMS *params, const DATA_STREAM *input, int loopCount, int handle, int kind,
                  int *keepOpen, int unionHandle, int noWait);
int AddStreamSoundFile(LOAD_SOUND_PARAMS *params, const wchar_t *path, int loopCount, int handle, int kind,
                       int unionHandle, int noWait);
int AddStreamSoundFromImage(LOAD_SOUND_PARAMS *params, const void *image, int64_t size, int loopCount, int handle,
                            int kind, int unionHandle, int noWait);
int StreamSound_ReadAll(const DATA_STREAM *input, uint8_t **data, int64_t *size);
int StreamSound_Prepare(int handle, int noWait);
int StreamSound_Refill(int handle, int noWait);
int StreamSound_Play(int handle, int playType, int fromTop);
int StreamSound_Stop(int handle, int atEnd);
int StreamSound_StopEx(int handle, int atEnd, int noWait);
int StreamSound_IsPlaying(int handle);
int StreamSound_ResolveBuffer(int handle, SOUND_HANDLE_DATA *record, SOUND_BUFFER_DATA **buffer, int claim);
int64_t StreamSound_GetPlayPosition(int handle);
int StreamSound_Seek(int64_t bytes, int handle, int noWait);
int StreamSound_SeekTime(int64_t milliseconds, int handle);
int ConvertToStreamSound(int handle);
// Ends a stream sound's sources (decoders, blocks, streams) at deletion.
int StreamSound_ReleaseSources(SOUND_HANDLE_DATA *record);
// The buffer that the getters of a handle read: the current one, or the stream's (-1 when another
// handle holds that stream buffer); null when there is none.
SOUND_BUFFER_DATA *SoundHandle_BufferInUse(int handle, SOUND_HANDLE_DATA *record, int *heldByOther);

// ---- Platform layer (Windows/QnSoundWin*) --------------------------------------------------------

int Sound_Platform_Initialize(void);
int Sound_Platform_InitializeLate(void);
int Sound_Platform_IsOutputStarted(void);
int Sound_Platform_Process(void);
int Sound_Platform_StopSoundThread(void);
int Sound_Platform_Terminate(void);
int Sound_Platform_GetReverbPreset(void *record, int preset);
int Sound_Platform_SetListener(void);
// 20 x log10(ratio); SOUNDWIN_NO_GAIN_DB for a ratio of 0 (and for none below it).
float SoundWin_AmplitudeToDecibels(float ratio);
// The shared-mode output's device clock (position in ticks of frequency); -1 while no such output runs.
int Sound_Platform_GetOutputClock(uint64_t *position, uint64_t *frequency);
// The window as the playback calls meet it: waiting while the program must pause, one message pump
// (-1 once the window has quit) and a sleep.
int Sound_Platform_WaitWhileInactive(void);
int Sound_Platform_PumpMessages(void);
void Sound_Platform_Sleep(int milliseconds);

int Sound_Platform_Buffer_Create(SOUND_BUFFER_DATA *buffer, int64_t lengthBytes, const SOUND_WAVE_FORMAT *format,
                                 SOUND_BUFFER_DATA *model, int is3D);
int Sound_Platform_Buffer_Init3D(SOUND_BUFFER_DATA *buffer, SOUND_BUFFER_DATA *model, int is3D);
int Sound_Platform_Buffer_HasVoice(SOUND_BUFFER_DATA *buffer);
int Sound_Platform_Buffer_Play(SOUND_BUFFER_DATA *buffer, int loop);
int Sound_Platform_Buffer_Stop(SOUND_BUFFER_DATA *buffer, int disableReverb);
int Sound_Platform_Buffer_IsPlaying(SOUND_BUFFER_DATA *buffer);
int Sound_Platform_Buffer_SetPosition(SOUND_BUFFER_DATA *buffer, int64_t bytes);
int Sound_Platform_Buffer_GetPosition(SOUND_BUFFER_DATA *buffer, int64_t *play, int64_t *write);
int Sound_Platform_Buffer_SetFrequency(SOUND_BUFFER_DATA *buffer, int hz);
int Sound_Platform_Buffer_GetFrequency(SOUND_BUFFER_DATA *buffer);
int Sound_Platform_Buffer_Lock(SOUND_BUFFER_DATA *buffer, int64_t offset, int64_t bytes, void **region1, int64_t *size1,
                               void **region2, int64_t *size2);
int Sound_Platform_Buffer_Unlock(SOUND_BUFFER_DATA *buffer, void *region1, int64_t size1, void *region2, int64_t size2);
int Sound_Platform_Buffer_RefreshVolume(SOUND_BUFFER_DATA *buffer);
int Sound_Platform_Buffer_Refresh3D(SOUND_BUFFER_DATA *buffer);
int Sound_Platform_Buffer_Set3DPosition(SOUND_BUFFER_DATA *buffer, const VEC3F *position);
int Sound_Platform_Buffer_Set3DVelocity(SOUND_BUFFER_DATA *buffer, const VEC3F *velocity);
int Sound_Platform_Buffer_Set3DRadius(SOUND_BUFFER_DATA *buffer, float radius);
int Sound_Platform_Buffer_Update(SOUND_BUFFER_DATA *buffer);
int Sound_Platform_Buffer_Release(SOUND_BUFFER_DATA *buffer);

int Music_ProcessMciNotify(void);
int Music_GetPlayState(MUSIC_HANDLE_DATA *music);
int Music_ProcessDirectMusic(MUSIC_HANDLE_DATA *music);
int Music_StopPlatform(MUSIC_HANDLE_DATA *music);
int Music_ReleasePlatform(MUSIC_HANDLE_DATA *music);
