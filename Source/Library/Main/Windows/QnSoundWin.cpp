// Sound output selection and start-up: the fixed order of tries (DirectMusic, ASIO, waveOut, WASAPI,
// XAudio2 2.8 from the system's XAudio2_8.dll, else 2.7 through COM, and DirectSound as the last
// resort), the XAudio2 mastering voice and X3DAudio set-up, the DirectSound primary and silent buffers
// and device report, the reverb presets, the listener, shut-down; the sound thread (every 10 ms, only
// with more than one logical processor) and the MIDI music output (MCI, DirectMusic). Calls Windows
// through the function table, the message pump, the log. Owns SOUND_OUTPUT_STATE.

#include "QnSoundWin.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnThread.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <dmusici.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr DWORD SOUNDWIN_CLSCTX_ALL = 0x17;
// Handed to both XAudio2 start paths as the processor argument, which leaves the choice of core
// for the mixing thread to the engine.
static constexpr UINT32 SOUNDWIN_ANY_PROCESSOR = 0xFFFFFFFF;
static constexpr int SOUNDWIN_STREAM_CATEGORY_GAME_EFFECTS = 6;
static constexpr int SOUNDWIN_THREAD_PRIORITY = 15;     // time critical
static constexpr int SOUNDWIN_THREAD_INTERVAL_MS = 10;
// Pause between two message pumps while Sound_Platform_StopSoundThread waits. It is shorter than
// the thread's own 10 ms interval, so the end of a pass is noticed soon.
static constexpr int SOUNDWIN_STOP_WAIT_MS = 2;
static constexpr int SOUNDWIN_MCI_STOP_PUMPS = 5;
static constexpr DWORD SOUNDWIN_DS_BUFFER_FLAGS = 0x180E0;  // global focus, position-2 cursor, frequency, pan, volume
// The second choice for the silent buffer, used when a device refuses the fuller flag set above.
static constexpr DWORD SOUNDWIN_DS_BUFFER_FLAGS_PLAIN = 0xC0;  // pan and volume
static constexpr DWORD SOUNDWIN_DS_STATIC = 0x2;
static constexpr DWORD SOUNDWIN_DS_SOFTWARE = 0x8;
static constexpr DWORD SOUNDWIN_SILENT_BLOCKS = 9000;
static constexpr DWORD SOUNDWIN_SILENT_RATE = 22050;
// Ceiling for the primary buffer's rate, and also the rate used when the device reports a maximum
// of 0.
static constexpr DWORD SOUNDWIN_PRIMARY_MAX_RATE = 44100;
static constexpr int SOUNDWIN_LOG_UNITS = 256;

static const GUID SOUNDWIN_CLSID_XAUDIO27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
static const GUID SOUNDWIN_CLSID_XAUDIO27_DEBUG = {0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}};
static const GUID SOUNDWIN_IID_XAUDIO27 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};
static const GUID SOUNDWIN_CLSID_DIRECTSOUND = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
static const GUID SOUNDWIN_IID_DIRECTSOUND = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};
static const GUID SOUNDWIN_CLSID_DM_LOADER = {0xd2ac2892, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
static const GUID SOUNDWIN_IID_DM_LOADER8 = {0x19e7c08c, 0x0a44, 0x4e6a, {0xa1, 0x16, 0x59, 0x5a, 0x7c, 0xd5, 0xde, 0x8c}};
static const GUID SOUNDWIN_CLSID_DM_PERFORMANCE = {0xd2ac2881, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
static const GUID SOUNDWIN_IID_DM_PERFORMANCE8 = {0x679c4137, 0xc62e, 0x4147, {0xb2, 0xb4, 0x9d, 0x56, 0x9a, 0xcb, 0x25, 0x4c}};
static const GUID SOUNDWIN_CLSID_DIRECTMUSIC = {0x636b9f10, 0x0c7d, 0x11d1, {0x95, 0xb2, 0x00, 0x20, 0xaf, 0xdc, 0x74, 0x21}};
static const GUID SOUNDWIN_IID_DIRECTMUSIC = {0x6536115a, 0x7b2d, 0x11d2, {0xba, 0x18, 0x00, 0x00, 0xf8, 0x75, 0xac, 0x12}};
static const GUID SOUNDWIN_IID_DIRECTMUSIC8 = {0x2d3629f7, 0x813d, 0x4939, {0x85, 0x08, 0xf0, 0x5c, 0x6b, 0x75, 0xfd, 0x97}};

// The I3DL2 reverb presets, in the order of the preset numbers.
static const XAUDIO2_REVERB_I3DL2 SOUNDWIN_REVERB_PRESET_TABLE[SOUNDWIN_REVERB_PRESETS] = {
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},   // forest
    {100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},  // default
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},    // generic
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},   // padded cell
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},     // room
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},    // bathroom
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f}, // living room
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},      // stone room
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},    // auditorium
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},     // concert hall
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},       // cave
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},     // arena
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},   // hangar
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f}, // carpeted hallway
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},    // hallway
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},    // stone corridor
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},     // alley
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},   // city
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},  // mountains
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},  // quarry
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},  // plain
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},     // parking lot
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},       // sewer pipe
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},   // underwater
    {100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},     // small room
    {100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},   // medium room
    {100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},  // large room
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},   // medium hall
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},  // large hall
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},           // plate
};

// ---- State ---------------------------------------------------------------------------------------

SOUND_OUTPUT_STATE g_SoundOutput;

// ---- Internal functions: helpers -----------------------------------------------------------------

template <typename T> static void SoundWin_Release(T *&object) {
  // The pointer comes in by reference and is cleared after the release, so a second call on the
  // same field does nothing. The failure and shut-down paths rely on this: they release fields
  // that may not have been filled yet.
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The search is limited to the system directory, so a DLL of the same name beside the program or
// in the current directory is not picked up. Returns null when the system has no such library.
static HMODULE SoundWin_LoadSystemLibrary(const wchar_t *name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <typename FUNCTION> static FUNCTION SoundWin_Entry(HMODULE library, const char *name) {
  // A missing export gives a null pointer here, not an error, so a caller has to test the result
  // before it calls through it.
  return reinterpret_cast<FUNCTION>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

// The line is a narrow one, so its text is written in Shift-JIS bytes: "エラーコード %x".
void SoundWin_LogErrorCode(HRESULT hr) {
  Log_PrintfSjis("\x83\x47\x83\x89\x81\x5B\x83\x52\x81\x5B\x83\x68 %x", unsigned(hr));
}

// A formatted text that carries its own line end.
static void SoundWin_LogText(const char16_t *format, ...) {
  char16_t text[SOUNDWIN_LOG_UNITS];
  va_list arguments;
  va_start(arguments, format);
  Log_VFormatUtf16(text, SOUNDWIN_LOG_UNITS, format, arguments);
  va_end(arguments);
  Log_AddUtf16(text);
}

static int SoundWin_CountBits(uint32_t mask) {
  // mask & (mask - 1) clears the lowest set bit, so the loop runs once per set bit: 0x3F gives 6,
  // 0x3 gives 2, and 0 gives 0 without a pass.
  int n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

// I3DL2 to the native reverb parameters.
static XAUDIO2_REVERB_NATIVE SoundWin_ConvertReverb(const XAUDIO2_REVERB_I3DL2 &in) {
  XAUDIO2_REVERB_NATIVE out = {};
  // These eight values have no counterpart in the I3DL2 record and are the same for every preset.
  // Everything below is derived from the input.
  out.RearDelay = 5;
  out.PositionLeft = 6;
  out.PositionRight = 6;
  out.PositionMatrixLeft = 27;
  out.PositionMatrixRight = 27;
  out.RoomSize = 100.0f;
  out.LowEQCutoff = 4;
  out.HighEQCutoff = 6;
  // I3DL2 levels are in hundredths of a decibel, the native ones in decibels: -1000 becomes -10.0.
  // The reflections and reverb gains below are scaled the same way.
  out.RoomFilterMain = float(in.Room) / 100.0f;
  out.RoomFilterHF = float(in.RoomHF) / 100.0f;
  // The ratio tells how long high frequencies ring compared with low ones. At 1 or more the highs
  // last longer, so the native decay time is stretched to theirs and the low band is turned down;
  // below 1 the decay time stays and the high band is turned down. Gain 8 is the uncut setting in
  // both branches. In the table the cave (1.30) and the parking lot (1.50) take this branch.
  if (in.DecayHFRatio >= 1.0f) {
    // Truncation goes towards zero, so small excesses cost nothing: 1.50 gives -0.70, hence k = 0
    // and gain 8, while a ratio of 2.0 gives -1.20, hence k = -1 and gain 7.
    int k = int(std::trunc(-4.0 * std::log10(double(in.DecayHFRatio))));
    // Keeps k + 8 at 0 or above. Without the limit a large ratio would give a negative sum that
    // wraps round in the uint8_t.
    if (k < -8) k = -8;
    out.LowEQGain = uint8_t(k < 0 ? k + 8 : 8);
    out.HighEQGain = 8;
    // The cave's 2.91 seconds become 2.91 * 1.30, about 3.78.
    out.DecayTime = in.DecayTime * in.DecayHFRatio;
  } else {
    // A ratio of 0.50 gives -1.20, so k = -1 and the high gain is 7. The table's lowest ratio,
    // 0.10f, is a float slightly above 0.1, so the product lies just above -4 and truncates to -3,
    // which makes the gain 5. The ratio has to be above 0 for the logarithm to be finite.
    int k = int(std::trunc(4.0 * std::log10(double(in.DecayHFRatio))));
    if (k < -8) k = -8;
    out.LowEQGain = 8;
    out.HighEQGain = uint8_t(k < 0 ? k + 8 : 8);
    out.DecayTime = in.DecayTime;
  }
  // Seconds to whole milliseconds, held to 1..299. The mountains preset has 0.300, which gives 300
  // and is brought down to 299.
  int reflections = int(std::trunc(in.ReflectionsDelay * 1000.0f));
  if (reflections >= 300) reflections = 299;
  if (reflections < 1) reflections = 1;
  out.ReflectionsDelay = uint32_t(reflections);
  // Seconds to milliseconds again, but with an upper limit of 84, which also keeps the value
  // inside the uint8_t. The forest's 0.088 gives 88 and the mountains' 0.100 gives 100; both end
  // at 84.
  int reverb = int(std::trunc(in.ReverbDelay * 1000.0f));
  if (reverb >= 85) reverb = 84;
  out.ReverbDelay = uint8_t(reverb);
  out.ReflectionsGain = float(in.Reflections) / 100.0f;
  out.ReverbGain = float(in.Reverb) / 100.0f;
  // Percent to the native 0..15 scale, rounded down: 100 gives 15, 79 gives 11 (from 11.85), 50
  // gives 7 and 21 gives 3.
  out.EarlyDiffusion = out.LateDiffusion = uint8_t(std::trunc(in.Diffusion * 15.0f / 100.0f));
  out.Density = in.Density;
  out.RoomFilterFreq = in.HFReference;
  out.WetDryMix = in.WetDryMix;
  out.DisableLateField = 0;
  return out;
}

// Fills the preset table of the engine that was started, 8 for the 2.8 one and 7 for the 2.7 one.
// Sound_Platform_GetReverbPreset picks its table by XAudio2Version, so the number passed here has
// to match the version stored right after.
static void SoundWin_ConvertPresets(int version) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  for (int i = 0; i < SOUNDWIN_REVERB_PRESETS; ++i) {
    const XAUDIO2_REVERB_NATIVE native = SoundWin_ConvertReverb(SOUNDWIN_REVERB_PRESET_TABLE[i]);
    // The 2.8 table holds whole native records. The 2.7 table holds just their first
    // SOUNDWIN_REVERB_BYTES_27 bytes, so the native record has to begin with the 2.7 layout; a new
    // field may not be put in front of or between those bytes.
    if (version == 8) o.Reverb28[i] = native;
    else std::memcpy(o.Reverb27[i], &native, SOUNDWIN_REVERB_BYTES_27);
  }
}

static void SoundWin_FreeXAudio2Library(void) {
  // To be called after the engines are released, since their code lives in these libraries. In the
  // 2.7 case XAudio2Library is null and X3DAudioLibrary is set; in the 2.8 case it is the other
  // way round.
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (o.XAudio2Library != nullptr) FreeLibrary(o.XAudio2Library);
  if (o.X3DAudioLibrary != nullptr) FreeLibrary(o.X3DAudioLibrary);
  o.XAudio2Library = o.X3DAudioLibrary = nullptr;
  // The entry points lead into the unloaded libraries, so they are cleared together with the
  // handles; a stale one would jump into unmapped memory.
  o.XAudio2Create = o.CreateAudioVolumeMeter = o.CreateAudioReverb = nullptr;
  o.X3DAudioInitialize = nullptr;
  o.X3DAudioCalculate = nullptr;
}

// A failed XAudio2 step: everything of it released and the request dropped, so the choice goes on.
static int SoundWin_XAudio2Failed(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Engines go before the libraries, because Release runs code inside them. The mastering voice
  // fields are not touched here: the callers set them to null themselves when the creation fails.
  SoundWin_Release(o.Engine28);
  SoundWin_Release(o.Engine27);
  SoundWin_FreeXAudio2Library();
  o.Interface = nullptr;
  o.XAudio2Version = 0;
  // This moves the loop in Sound_Platform_Initialize along: with the request dropped, its next
  // pass falls through to DirectSound. If it stayed set, the loop would try XAudio2 again without
  // end.
  o.XAudio2Requested = 0;
  return -1;
}

// ---- Internal functions: XAudio2 -----------------------------------------------------------------

static int SoundWin_StartXAudio28(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  Log_AddUtf16(u"XAudio2_8.dll を使用します\n");
  o.XAudio2Create = SoundWin_Entry<void *>(o.XAudio2Library, "XAudio2Create");
  o.CreateAudioVolumeMeter = SoundWin_Entry<void *>(o.XAudio2Library, "CreateAudioVolumeMeter");
  o.CreateAudioReverb = SoundWin_Entry<void *>(o.XAudio2Library, "CreateAudioReverb");
  o.X3DAudioInitialize = SoundWin_Entry<X3DAUDIO_INITIALIZE_FUNC>(o.XAudio2Library, "X3DAudioInitialize");
  o.X3DAudioCalculate = SoundWin_Entry<X3DAUDIO_CALCULATE_FUNC>(o.XAudio2Library, "X3DAudioCalculate");
  Log_AddUtf16(u"XAudio2 インターフェースの取得と初期化を行います....  ");
  // In 2.8 the engine comes from a plain exported function, not from COM, so its signature is
  // spelled out here for the pointer loaded above. It must keep WINAPI, or the stack is spoiled on
  // 32-bit builds.
  typedef HRESULT(WINAPI * CREATE)(IXAudio2 **, UINT32, XAUDIO2_PROCESSOR);
  CREATE create = reinterpret_cast<CREATE>(o.XAudio2Create);
  // Both X3DAudio functions and the reverb effect are checked before an engine exists, so nothing
  // later has to deal with an engine that lacks them.
  if (create == nullptr || o.CreateAudioReverb == nullptr || o.X3DAudioInitialize == nullptr || o.X3DAudioCalculate == nullptr) {
    Log_AddUtf16(u"初期化に失敗しました\n");
    return SoundWin_XAudio2Failed();
  }
  const HRESULT hr = create(&o.Engine28, 0, XAUDIO2_PROCESSOR(SOUNDWIN_ANY_PROCESSOR));
  if (FAILED(hr) || o.Engine28 == nullptr) {
    Log_AddUtf16(u"初期化に失敗しました\n");
    SoundWin_LogErrorCode(hr);
    return SoundWin_XAudio2Failed();
  }
  // A non-null Interface is what Sound_Platform_IsOutputStarted reports as a started output. The
  // failure path sets it back to null.
  o.Interface = o.Engine28;
  Log_AddUtf16(u"成功 Ver2.8\n");
  // The first 0 asks for the device's own channel count and the null device name for the default
  // device. The rate is requested explicitly, so the mix runs at OutputSampleRate.
  if (FAILED(o.Engine28->CreateMasteringVoice(&o.Mastering28, 0, g_SoundSystem.OutputSampleRate, 0, nullptr, nullptr,
                                              AUDIO_STREAM_CATEGORY(SOUNDWIN_STREAM_CATEGORY_GAME_EFFECTS)))) {
    Log_AddUtf16(u"XAudio2MasteringVoiceの作成に失敗しました\n");
    o.Mastering28 = nullptr;
    return SoundWin_XAudio2Failed();
  }
  // The version is set last, after every step that can fail, so a non-zero XAudio2Version means
  // that engine, mastering voice and presets are all there.
  SoundWin_ConvertPresets(8);
  o.XAudio2Version = 8;
  g_SoundSystem.XAudio2 = 1;
  return 0;
}

static int SoundWin_StartXAudio27(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  Log_AddUtf16(u"XAudio2 インターフェースの取得を行います....  ");
  // Tried in this order until one class answers; the second is the debug build's class, used when
  // the first cannot be created. The index doubles as the success flag, with -1 for no answer.
  const GUID *classes[] = {&SOUNDWIN_CLSID_XAUDIO27, &SOUNDWIN_CLSID_XAUDIO27_DEBUG};
  int answered = -1;
  for (int i = 0; i < 2 && answered < 0; ++i) {
    void *engine = nullptr;
    if (SUCCEEDED(WinAPI_CoCreateInstance(*classes[i], nullptr, SOUNDWIN_CLSCTX_ALL, SOUNDWIN_IID_XAUDIO27, &engine, 0)) &&
        engine != nullptr) {
      o.Engine27 = static_cast<IXAudio27 *>(engine);
      answered = i;
    }
  }
  if (answered < 0) {
    Log_AddUtf16(u"XAudio2インターフェースの取得に失敗しました\n");
    return SoundWin_XAudio2Failed();
  }
  o.Interface = o.Engine27;
  Log_PrintfUtf16(u"成功 Ver2.%d", 7 - answered);
  Log_AddUtf16(u"引き続きインターフェースの初期化処理...  ");
  // An engine made through COM is unusable until Initialize has been called. The 2.8 path has no
  // such step, since its create function does it.
  const HRESULT hr = o.Engine27->Initialize(0, XAUDIO2_PROCESSOR(SOUNDWIN_ANY_PROCESSOR));
  if (FAILED(hr)) {
    Log_AddUtf16(u"初期化に失敗しました\n");
    SoundWin_LogErrorCode(hr);
    return SoundWin_XAudio2Failed();
  }
  Log_AddUtf16(u"成功\n");
  Log_AddUtf16(u"X3DAudio.DLL の読み込み中... ");
  // With 2.7 the 3D sound functions sit in a library of their own. Without it the whole engine is
  // given up although it is already initialized, because the 3D set-up that follows a successful
  // start calls them without a further test.
  o.X3DAudioLibrary = SoundWin_LoadSystemLibrary(L"X3DAudio1_7.dll");
  if (o.X3DAudioLibrary == nullptr) {
    Log_AddUtf16(u"失敗、X3DAudio、XAudio2は使用しません\n");
    return SoundWin_XAudio2Failed();
  }
  Log_AddUtf16(u"成功\n");
  o.X3DAudioInitialize = SoundWin_Entry<X3DAUDIO_INITIALIZE_FUNC>(o.X3DAudioLibrary, "X3DAudioInitialize");
  o.X3DAudioCalculate = SoundWin_Entry<X3DAUDIO_CALCULATE_FUNC>(o.X3DAudioLibrary, "X3DAudioCalculate");
  // The order of the tests matters: with an entry point missing, the mastering voice is not
  // created at all, so the failure path has no voice to destroy.
  if (o.X3DAudioInitialize == nullptr || o.X3DAudioCalculate == nullptr ||
      FAILED(o.Engine27->CreateMasteringVoice(&o.Mastering27, 0, g_SoundSystem.OutputSampleRate, 0, 0, nullptr))) {
    Log_AddUtf16(u"XAudio2MasteringVoiceの作成に失敗しました\n");
    o.Mastering27 = nullptr;
    return SoundWin_XAudio2Failed();
  }
  SoundWin_ConvertPresets(7);
  o.XAudio2Version = 7;
  g_SoundSystem.XAudio2 = 1;
  return 0;
}

static int SoundWin_StartXAudio2(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  Log_AddUtf16(u"XAudio2 の初期化を行います\n");
  // The indent stays open beyond this function. Sound_Platform_InitializeLate closes it once
  // XAudio2 is running.
  Log_IncreaseIndent();
  o.XAudio2Library = SoundWin_LoadSystemLibrary(L"XAudio2_8.dll");
  // The presence of XAudio2_8.dll alone decides. If it loads but its start fails, 2.7 is not
  // tried: the failure path drops the whole XAudio2 request and DirectSound is next.
  return o.XAudio2Library != nullptr ? SoundWin_StartXAudio28() : SoundWin_StartXAudio27();
}

// Channel count and mask of the output, and X3DAudio on them.
static void SoundWin_FinishXAudio2(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // The two versions answer differently. The 2.7 engine describes device 0, with channel count and
  // mask together, and also gives the data for the log. With 2.8 the mastering voice gives just
  // the mask, and the channel count is the number of speaker bits in it, so 0x3 means 2 channels.
  if (o.XAudio2Version == 7) {
    XAUDIO2_DEVICE_DETAILS details = {};
    if (SUCCEEDED(o.Engine27->GetDeviceDetails(0, &details))) {
      Log_IncreaseIndent();
      Log_PrintfUtf16(u"Device Name : %s", reinterpret_cast<const char16_t *>(details.DisplayName));
      Log_PrintfUtf16(u"チャンネル数:%d", int(details.OutputFormat.Format.nChannels));
      Log_PrintfUtf16(u"ビット精度:%dbit", int(details.OutputFormat.Format.wBitsPerSample));
      Log_PrintfUtf16(u"サンプリングレート:%dHz", int(details.OutputFormat.Format.nSamplesPerSec));
      Log_DecreaseIndent();
      o.OutputChannels = details.OutputFormat.Format.nChannels;
      o.ChannelMask = details.OutputFormat.dwChannelMask;
    }
  } else {
    DWORD mask = 0;
    o.Mastering28->GetChannelMask(&mask);
    o.ChannelMask = mask;
    o.OutputChannels = SoundWin_CountBits(mask);
  }
  // Has to come after the mask is known. The instance data written here is what X3DAudioCalculate
  // works from, so a change of the channel mask needs a new call.
  o.X3DAudioInitialize(o.ChannelMask, SOUNDWIN_SPEED_OF_SOUND, o.X3DInstance);
}

// ---- Internal functions: DirectSound -------------------------------------------------------------

static int SoundWin_DirectSoundFailed(const char16_t *message) {
  // A null message means that the caller has logged the error already. The buffer is released
  // before the device that made it, and the cleared Interface allows a later start. There is no
  // output after this one, so the -1 fails the whole start.
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (message != nullptr) Log_AddUtf16(message);
  SoundWin_Release(o.PrimaryBuffer);
  SoundWin_Release(o.DirectSound);
  o.Interface = nullptr;
  return -1;
}

static int SoundWin_StartDirectSound(int createObject) {
  // With createObject 0, DirectMusic has already created and initialized the device in
  // o.DirectSound and just the shared part below is done. With 1, the device is first made through
  // COM.
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (createObject) {
    Log_AddUtf16(u"DirectSound の初期化を行います\n");
    Log_AddUtf16(u"DirectSound インターフェースの取得を行います....  ");
    void *object = nullptr;
    if (FAILED(WinAPI_CoCreateInstance(SOUNDWIN_CLSID_DIRECTSOUND, nullptr, SOUNDWIN_CLSCTX_ALL, SOUNDWIN_IID_DIRECTSOUND, &object, 0)) ||
        object == nullptr) {
      return SoundWin_DirectSoundFailed(u"DirectSoundインターフェースの取得に失敗しました\n");
    }
    o.DirectSound = static_cast<IDirectSound *>(object);
    o.Interface = o.DirectSound;
    Log_AddUtf16(u"成功\n");
    Log_AddUtf16(u"引き続きインターフェースの初期化処理...  ");
    // The null argument selects the default playback device. An object from CoCreateInstance
    // refuses other calls until this one has succeeded.
    const HRESULT hr = o.DirectSound->Initialize(nullptr);
    if (FAILED(hr)) {
      Log_AddUtf16(u"初期化に失敗しました\n");
      SoundWin_LogErrorCode(hr);
      return SoundWin_DirectSoundFailed(nullptr);
    }
    Log_AddUtf16(u"成功\n");
  }
  // Priority level is needed for the SetFormat call on the primary buffer further down; at normal
  // level DirectSound refuses it. The desktop window stands in as owner, so no window of the
  // program's own is needed here.
  if (FAILED(o.DirectSound->SetCooperativeLevel(g_WinAPI.GetDesktopWindow(), DSSCL_PRIORITY))) {
    return SoundWin_DirectSoundFailed(u"DirectSoundの協調レベルの設定に失敗しました\n");
  }
  // Size and format stay zero on purpose: DirectSound demands that for a primary buffer, whose
  // format is set afterwards with SetFormat.
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (o.SoftwareBuffers ? SOUNDWIN_DS_SOFTWARE : 0);
  if (FAILED(o.DirectSound->CreateSoundBuffer(&desc, &o.PrimaryBuffer, nullptr))) {
    o.PrimaryBuffer = nullptr;
    return SoundWin_DirectSoundFailed(u"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
  }
  DSCAPS caps = {};
  caps.dwSize = sizeof(caps);
  o.DirectSound->GetCaps(&caps);
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  // The best format the device reports: stereo over mono and 16 over 8 bits. The rate is the
  // device's maximum when that is known and below 44100, otherwise 44100. So 22050 stays 22050,
  // while 0 and 192000 both give 44100.
  format.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  format.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
  format.nSamplesPerSec = caps.dwMaxSecondarySampleRate < SOUNDWIN_PRIMARY_MAX_RATE && caps.dwMaxSecondarySampleRate != 0
                              ? caps.dwMaxSecondarySampleRate
                              : SOUNDWIN_PRIMARY_MAX_RATE;
  // Follows from the fields above and must be set after them: 16 bits in stereo give 16 / 8 * 2 =
  // 4 bytes a block, and at 44100 Hz 176400 bytes a second. SetFormat rejects values that do not
  // agree.
  format.nBlockAlign = WORD(format.wBitsPerSample / 8 * format.nChannels);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  // A refused format is just logged. The primary buffer then keeps the format it has, and the
  // start still succeeds.
  if (FAILED(o.PrimaryBuffer->SetFormat(&format))) {
    Log_AddUtf16(u"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  }
  return 0;
}

// A looping silent buffer, so that the device never falls silent between sounds.
static void SoundWin_StartSilentBuffer(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Mono, 16 bit, 22050 Hz: 44100 bytes a second and 2 bytes a block.
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, SOUNDWIN_SILENT_RATE, SOUNDWIN_SILENT_RATE * 2, 2, 16, 0};
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwBufferBytes = SOUNDWIN_SILENT_BLOCKS * 2;
  desc.lpwfxFormat = &format;
  // Software mixing when it was asked for, otherwise a static buffer. Both tries below use the
  // same location.
  const DWORD location = o.SoftwareBuffers ? SOUNDWIN_DS_SOFTWARE : SOUNDWIN_DS_STATIC;
  desc.dwFlags = SOUNDWIN_DS_BUFFER_FLAGS | location;
  if (FAILED(o.DirectSound->CreateSoundBuffer(&desc, &o.SilentBuffer, nullptr))) {
    desc.dwFlags = SOUNDWIN_DS_BUFFER_FLAGS_PLAIN | location;
    if (FAILED(o.DirectSound->CreateSoundBuffer(&desc, &o.SilentBuffer, nullptr))) {
      // Losing the silent buffer does not fail the start. The field is left null, which
      // Sound_Platform_Terminate checks before it stops the buffer.
      o.SilentBuffer = nullptr;
      Log_PrintfUtf16(u"無音バッファの作成に失敗しました");
      return;
    }
  }
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // A lock on a ring buffer can come back as two pieces, with the second null when the range does
  // not wrap. Both are handled below, and Unlock needs the same pointers and sizes back.
  if (FAILED(o.SilentBuffer->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0))) {
    Log_PrintfUtf16(u"無音バッファのロックに失敗しました");
    SoundWin_Release(o.SilentBuffer);
    return;
  }
  // A new buffer has undefined contents. Zero bytes are silence for signed 16-bit samples; an
  // 8-bit format would need 0x80 instead.
  if (p1 != nullptr) std::memset(p1, 0, n1);
  if (p2 != nullptr) std::memset(p2, 0, n2);
  o.SilentBuffer->Unlock(p1, n1, p2, n2);
  o.SilentBuffer->Play(0, 0, DSBPLAY_LOOPING);
}

static BOOL CALLBACK SoundWin_DSoundEnumCallback(GUID *, const wchar_t *description, const wchar_t *module, void *) {
  Log_PrintfUtf16(u"Module Name : %15s   Description : %s ", reinterpret_cast<const char16_t *>(module != nullptr ? module : L""),
                  reinterpret_cast<const char16_t *>(description != nullptr ? description : L""));
  // TRUE asks for the next device; FALSE would end the listing after this one.
  return TRUE;
}

static const char16_t *SoundWin_OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? u"OK" : u"NO"; }

static void SoundWin_ReportDirectSound(void) {
  // Purely a log report with no effect on the output. Two indents are opened on the way, so each
  // early return has to close both, or the rest of the log stays shifted.
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  Log_IncreaseIndent();
  DSCAPS caps = {};
  caps.dwSize = sizeof(caps);
  o.DirectSound->GetCaps(&caps);
  Log_AddUtf16(u"DirectSound デバイスを列挙します\n");
  Log_IncreaseIndent();
  HMODULE library = SoundWin_LoadSystemLibrary(L"DSound.DLL");
  if (library == nullptr) {
    Log_AddUtf16(u"DSOUND.DLL のロードに失敗しました\n");
    Log_DecreaseIndent();
    Log_DecreaseIndent();
    return;
  }
  typedef HRESULT(WINAPI * ENUMERATE)(LPDSENUMCALLBACKW, void *);
  ENUMERATE enumerate = SoundWin_Entry<ENUMERATE>(library, "DirectSoundEnumerateW");
  if (enumerate == nullptr) {
    FreeLibrary(library);
    Log_AddUtf16(u"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    Log_DecreaseIndent();
    Log_DecreaseIndent();
    return;
  }
  // The enumeration calls back before it returns, so no callback can be pending when the library
  // is freed at the end.
  enumerate(reinterpret_cast<LPDSENUMCALLBACKW>(SoundWin_DSoundEnumCallback), nullptr);
  Log_DecreaseIndent();
  // The device gives rates in hertz and memory in bytes, hence / 1000.0 here and / 1024.0 below:
  // 44100 is shown as 44.10.
  Log_PrintfUtf16(u"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.dwMaxSecondarySampleRate / 1000.0,
                  caps.dwMinSecondarySampleRate / 1000.0);
  SoundWin_LogText(u"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                  caps.dwFreeHwMemBytes / 1024.0);
  Log_AddUtf16(u"利用可能サンプリング精度\n");
  Log_PrintfUtf16(u"  Primary    16bit = %s  8bit = %s ", SoundWin_OkNo(caps.dwFlags, 0x8), SoundWin_OkNo(caps.dwFlags, 0x4));
  SoundWin_LogText(u"  Secondary  16bit = %s  8bit = %s \n", SoundWin_OkNo(caps.dwFlags, 0x800), SoundWin_OkNo(caps.dwFlags, 0x400));
  Log_AddUtf16(u"利用可能チャンネル\n");
  Log_PrintfUtf16(u"  Primary    MONO = %s   STEREO = %s ", SoundWin_OkNo(caps.dwFlags, 0x1), SoundWin_OkNo(caps.dwFlags, 0x2));
  SoundWin_LogText(u"  Secondary  MONO = %s   STEREO = %s \n", SoundWin_OkNo(caps.dwFlags, 0x100), SoundWin_OkNo(caps.dwFlags, 0x200));
  Log_DecreaseIndent();
  FreeLibrary(library);
}

// ---- Internal functions: DirectMusic -------------------------------------------------------------

// Mode 1 or 2: DirectSound through a DirectMusic performance. -1 goes on with the next output, -2
// fails the whole start.
static int SoundWin_StartDirectMusic(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Asking for DirectMusic rules XAudio2 out, also when this start fails with -1 and the next
  // outputs are tried.
  o.XAudio2Requested = 0;
  Log_AddUtf16(u"DirectSound8 の初期化を行います\n");
  void *loader = nullptr, *performance = nullptr;
  if (FAILED(WinAPI_CoCreateInstance(SOUNDWIN_CLSID_DM_LOADER, nullptr, 0x3, SOUNDWIN_IID_DM_LOADER8, &loader, 0)) || loader == nullptr) {
    Log_AddUtf16(u"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
    Log_AddUtf16(u"前バージョンでの初期化処理に移ります\n");
    // Mode 0 keeps the loop in Sound_Platform_Initialize from coming back here after the -1. From
    // then on the MIDI music runs over MCI, since the music functions choose by the same field.
    o.DirectMusicMode = 0;
    return -1;
  }
  o.MusicLoader = static_cast<IUnknown *>(loader);
  if (FAILED(WinAPI_CoCreateInstance(SOUNDWIN_CLSID_DM_PERFORMANCE, nullptr, 0x3, SOUNDWIN_IID_DM_PERFORMANCE8, &performance, 0)) ||
      performance == nullptr) {
    // A -1 leaves nothing behind, so the loader made just before is released here. The -2 returns
    // further down differ: they keep loader and performance, and the caller frees them with
    // SoundWin_ReleaseDirectMusic.
    SoundWin_Release(o.MusicLoader);
    Log_AddUtf16(u"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
    o.DirectMusicMode = 0;
    return -1;
  }
  o.MusicPerformance = static_cast<IUnknown *>(performance);
  void *music = nullptr;
  if (FAILED(WinAPI_CoCreateInstance(SOUNDWIN_CLSID_DIRECTMUSIC, nullptr, 0x1, SOUNDWIN_IID_DIRECTMUSIC, &music, 0)) || music == nullptr) {
    Log_AddUtf16(u"DirectMusic オブジェクトの取得に失敗しました\n");
    return -2;
  }
  // This object serves just to list the ports in the log. QueryInterface adds a second reference,
  // so both pointers are released after the loop.
  IUnknown *first = static_cast<IUnknown *>(music);
  IDirectMusic8 *music8 = nullptr;
  if (FAILED(first->QueryInterface(SOUNDWIN_IID_DIRECTMUSIC8, reinterpret_cast<void **>(&music8))) || music8 == nullptr) {
    first->Release();
    Log_AddUtf16(u"DirectMusic8 オブジェクトの取得に失敗しました\n");
    return -2;
  }
  for (DWORD index = 0;; ++index) {
    DMUS_PORTCAPS caps = {};
    caps.dwSize = sizeof(caps);
    // Past the last port the call answers S_FALSE, which SUCCEEDED would accept; the exact
    // comparison with S_OK is what ends the loop.
    if (music8->EnumPort(index, &caps) != S_OK) break;
    Log_PrintfUtf16(u"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? u"Output port" : u"Input port", int(index),
                    reinterpret_cast<const char16_t *>(caps.wszDescription));
  }
  music8->Release();
  first->Release();
  IDirectMusicPerformance8 *perf = static_cast<IDirectMusicPerformance8 *>(performance);
  DMUS_AUDIOPARAMS params = {};
  params.dwSize = sizeof(params);
  params.fInitNow = TRUE;
  // dwValidData tells InitAudio which fields it may read. A field that is set but not named here
  // is ignored.
  params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
  params.dwFeatures = 0x3F;
  params.dwSampleRate = SOUND_DEFAULT_RATE;
  // Passed in as null, it asks the performance to create the DirectSound device itself and hand it
  // back. The wave sounds then use that same device, and SoundWin_StartDirectSound(0) completes
  // its set-up.
  IDirectSound *directSound = nullptr;
  const DWORD path = o.DirectMusicMode == 2 ? DMUS_APATH_DYNAMIC_STEREO : DMUS_APATH_SHARED_STEREOPLUSREVERB;
  if (FAILED(perf->InitAudio(nullptr, &directSound, nullptr, path, 64, 0x3F, &params)) || directSound == nullptr) {
    Log_AddUtf16(u"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
    return -2;
  }
  o.DirectSound = directSound;
  o.Interface = directSound;
  return 0;
}

static void SoundWin_ReleaseDirectMusic(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (o.MusicPerformance != nullptr) {
    IDirectMusicPerformance8 *perf = reinterpret_cast<IDirectMusicPerformance8 *>(o.MusicPerformance);
    // The performance must be stopped and closed down before its last reference goes, as CloseDown
    // frees the ports and audio paths it holds. The loader is released after it.
    perf->Stop(nullptr, nullptr, 0, 0);
    perf->CloseDown();
  }
  SoundWin_Release(o.MusicPerformance);
  SoundWin_Release(o.MusicLoader);
}

// ---- Internal functions: sound thread ------------------------------------------------------------

static DWORD WINAPI SoundWin_SoundThread(void *) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // The thread leaves on a stop request or when the sound system is no longer initialized. Both
  // are looked at once per pass, so a stop can take one pass and one sleep to be seen.
  while (o.ThreadState != SOUNDWIN_THREAD_STOP && g_SoundSystem.Initialized) {
    // The two tables are locked one after the other and not together, so this thread adds no lock
    // order of its own. The sleep comes after both are free, which lets other threads reach the
    // sounds between passes.
    CRITSEC_LOCK(&HandleManagerTable[HANDLE_TYPE_SOUND].Lock);
    Sound_ProcessStreams();
    Sound_Process3DPlayList();
    CritSec_Unlock(&HandleManagerTable[HANDLE_TYPE_SOUND].Lock);
    CRITSEC_LOCK(&HandleManagerTable[HANDLE_TYPE_SOFTSOUND].Lock);
    SoftSoundPlayer_ProcessAll();
    CritSec_Unlock(&HandleManagerTable[HANDLE_TYPE_SOFTSOUND].Lock);
    g_WinAPI.Sleep(SOUNDWIN_THREAD_INTERVAL_MS);
  }
  // Ends the pumping loop in Sound_Platform_StopSoundThread. The thread is still alive for a
  // moment after it, which is why that function also waits on the handle.
  InterlockedExchange(&o.ThreadState, SOUNDWIN_THREAD_STOPPED);
  return 0;
}

// ---- Public functions: output --------------------------------------------------------------------

int SetSoundUseXAudio2(int flag) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // The choice is read at start-up, so it is refused once the sound system is running.
  if (g_SoundSystem.Initialized) return -1;
  if (flag) {
    // WASAPI, ASIO and waveOut are tried before XAudio2, so all three have to be ruled out for the
    // request to be reached. DirectMusicMode is left alone and still comes first. A flag of 0
    // withdraws the request without restoring the other three.
    o.XAudio2Requested = 1;
    o.WasapiSkipped = 1;
    o.AsioRequested = 0;
    o.WaveOutRequested = 0;
  } else {
    o.XAudio2Requested = 0;
  }
  return 0;
}

int Sound_Platform_Initialize(void) {
  WinAPI_Setup();
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // A second start without Sound_Platform_Terminate in between is refused, as it would overwrite
  // the objects in use.
  if (o.Interface != nullptr) return -1;
  bool directSound = false;
  // Each pass tries the first output that is still requested, and a failed try goes round again.
  // This ends because a failure withdraws its own request. The ASIO and WASAPI branches clear
  // nothing here, so their initialize functions must do so when they fail, or the loop does not
  // end.
  for (;;) {
    if (o.DirectMusicMode == 1 || o.DirectMusicMode == 2) {
      const int started = SoundWin_StartDirectMusic();
      // -2 comes after the performance was made, when loader and performance are still held; they
      // are freed here and the start fails without trying another output.
      if (started == -2) {
        SoundWin_ReleaseDirectMusic();
        o.Interface = nullptr;
        return -1;
      }
      if (started == 0) {
        if (SoundWin_StartDirectSound(0) < 0) return -1;
        directSound = true;
        break;
      }
      continue;
    }
    if (o.AsioRequested) {
      // ASIO, waveOut and WASAPI return from here directly. The code after the loop is for the
      // XAudio2 and DirectSound objects, which do not exist in these cases.
      if (SoundWin_ASIO_Initialize() == 0) return 0;
      continue;
    }
    if (o.WaveOutRequested) {
      if (SoundWin_WaveOut_Initialize() == 0) {
        // Just a mark that an output is started, not an object. Interface may be compared with
        // null but not called through or released; WASAPI uses the same mark.
        o.Interface = reinterpret_cast<void *>(1);
        return 0;
      }
      o.WaveOutRequested = 0;
      continue;
    }
    if (!o.WasapiSkipped) {
      if (SoundWin_WASAPI_Initialize() == 0) {
        o.Interface = reinterpret_cast<void *>(1);
        return 0;
      }
      continue;
    }
    if (o.XAudio2Requested) {
      if (SoundWin_StartXAudio2() == 0) break;
      continue;
    }
    if (SoundWin_StartDirectSound(1) < 0) return -1;
    directSound = true;
    break;
  }
  if (directSound) {
    SoundWin_StartSilentBuffer();
    SoundWin_ReportDirectSound();
  } else {
    SoundWin_FinishXAudio2();
  }
  // Default listener: at the origin, looking along +z with +y up. The two directions must be of
  // unit length and at right angles for X3DAudio. Sound_Platform_SetListener later replaces
  // position and directions but not the cone pointer, so that has to be set here.
  o.Listener = {};
  o.Listener.OrientFront = {0.0f, 0.0f, 1.0f};
  o.Listener.OrientTop = {0.0f, 1.0f, 0.0f};
  o.Listener.pCone = &o.ListenerCone;
  // Pairs of inner and outer values after the two angles: volume 1.0 to 0.75, low-pass 0.0 to
  // 0.25, reverb 0.708 to 1.0. Sounds behind the listener are thus quieter, duller and wetter.
  o.ListenerCone = {SOUND_LISTENER_CONE_INNER_ANGLE, SOUND_LISTENER_CONE_OUTER_ANGLE, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
  return 0;
}

int Sound_Platform_InitializeLate(void) {
  WinAPI_Setup();
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // To be called once g_SoundSystem.Initialized is set: the thread tests it before its first pass
  // and would leave at once otherwise. The result is not checked, so a thread that cannot be made
  // does not fail the start.
  if (g_WindowState.LogicalProcessors > 1) SoundWin_StartSoundThread();
  if (o.XAudio2Version != 0) {
    Log_DecreaseIndent();
    Log_AddUtf16(u"XAudio2 の初期化は正常に終了しました\n");
  } else if (o.DirectSound != nullptr) {
    Log_AddUtf16(u"DirectSound の初期化は正常に終了しました\n");
  }
  return 0;
}

int Sound_Platform_IsOutputStarted(void) { return g_SoundOutput.Interface != nullptr ? 1 : 0; }

int Sound_Platform_Process(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (o.DefaultDeviceChanged) {
    // Cleared before the restart, so that a further device change during it sets the flag again
    // and is served by the next call.
    o.DefaultDeviceChanged = 0;
    SoundWin_WASAPI_Terminate();
    SoundWin_WASAPI_Initialize();
  }
  return 0;
}

int Sound_Platform_Terminate(void) {
  WinAPI_Setup();
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Removes a temporary MIDI file still named in the state. The path is emptied too, so a repeated
  // shut-down has nothing to delete.
  if (o.MidiTempPath[0] != 0) {
    WinAPI_DeleteFileW(o.MidiTempPath);
    o.MidiTempPath[0] = 0;
    o.MidiWritten = 0;
  }
  if (o.DirectMusicMode == 0) g_SoundSystem.MusicHandle = -1;
  else SoundWin_ReleaseDirectMusic();
  if (o.XAudio2Version != 0) {
    // Voices first, then the engine, then its libraries: a voice belongs to the engine, and both
    // run code from the libraries.
    if (o.Mastering28 != nullptr) o.Mastering28->DestroyVoice();
    if (o.Mastering27 != nullptr) o.Mastering27->DestroyVoice();
    o.Mastering28 = o.Mastering27 = nullptr;
    SoundWin_Release(o.Engine28);
    SoundWin_Release(o.Engine27);
    SoundWin_FreeXAudio2Library();
    o.XAudio2Version = 0;
    g_SoundSystem.XAudio2 = 0;
  } else if (o.DirectSound != nullptr) {
    // The buffers are stopped and released before the device they were made from.
    if (o.PrimaryBuffer != nullptr) o.PrimaryBuffer->Stop();
    SoundWin_Release(o.PrimaryBuffer);
    if (o.SilentBuffer != nullptr) o.SilentBuffer->Stop();
    SoundWin_Release(o.SilentBuffer);
    SoundWin_Release(o.DirectSound);
    Log_AddUtf16(u"DirectSound の終了処理は正常に終了しました\n");
  } else if (o.WaveOut != nullptr) {
    SoundWin_WaveOut_Terminate();
  } else if (SoundWin_ASIO_IsRunning()) {
    SoundWin_ASIO_Terminate();
  } else if (!o.WasapiSkipped && o.Interface != nullptr) {
    SoundWin_WASAPI_Terminate();
  }
  g_SoundSystem.SoftwareMixing = 0;
  // Opens the way for a new start, which Sound_Platform_Initialize refuses as long as this is set.
  o.Interface = nullptr;
  return 0;
}

IXAudio2MasteringVoice *SoundWin_MasteringVoice(void) {
  const SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Null for any output other than XAudio2, so callers must be ready for that.
  return o.XAudio2Version == 8 ? o.Mastering28 : o.XAudio2Version == 7 ? o.Mastering27 : nullptr;
}

int Sound_Platform_GetReverbPreset(void *record, int preset) {
  const SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (o.XAudio2Version == 0 || preset < 0 || preset >= SOUNDWIN_REVERB_PRESETS) return -1;
  // With a null record the call just tells whether the preset exists: 0 for a valid number with
  // XAudio2 running, -1 otherwise.
  if (record == nullptr) return 0;
  // Both versions hand out the same number of bytes, the 2.8 record cut to the 2.7 size. The
  // caller's record must have room for SOUNDWIN_REVERB_BYTES_27 bytes.
  if (o.XAudio2Version == 8) std::memcpy(record, &o.Reverb28[preset], SOUNDWIN_REVERB_BYTES_27);
  else std::memcpy(record, o.Reverb27[preset], SOUNDWIN_REVERB_BYTES_27);
  return 0;
}

int Sound_Platform_SetListener(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  const SOUND_SYSTEM_STATE &s = g_SoundSystem;
  o.Listener.Position = {s.ListenerPosition.x, s.ListenerPosition.y, s.ListenerPosition.z};
  o.Listener.OrientFront = {s.ListenerFront.x, s.ListenerFront.y, s.ListenerFront.z};
  o.Listener.OrientTop = {s.ListenerUp.x, s.ListenerUp.y, s.ListenerUp.z};
  // The listener's velocity stays zero, so its movement adds nothing to a Doppler calculation.
  o.Listener.Velocity = {0.0f, 0.0f, 0.0f};
  return 0;
}

float SoundWin_AmplitudeToDecibels(float ratio) {
  // No gain at all is the floor: 0, and what no gain can be (below 0, not a number), whose logarithm
  // would be a NaN that no volume can take.
  if (!(ratio > 0.0f)) return SOUNDWIN_NO_GAIN_DB;
  // A ratio of 1 gives 0 dB, 0.5 about -6.02 dB and 0.1 gives -20 dB.
  return 20.0f * std::log10(ratio);
}

int Sound_Platform_WaitWhileInactive(void) {
  const WINDOW_STATE &window = g_WindowState;
  // No waiting while the window is active or is just being activated. Otherwise the result is that
  // of WaitWhileInactive.
  if (window.Active || window.InActivation) return 0;
  return WaitWhileInactive();
}

int Sound_Platform_PumpMessages(void) { return System_PumpMessages(); }

void Sound_Platform_Sleep(int milliseconds) { OSThread_Sleep(milliseconds); }

// ---- Public functions: sound thread --------------------------------------------------------------

int SoundWin_StartSoundThread(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (o.Thread != nullptr || g_WinAPI.CreateThread == nullptr) return -1;
  // Set before the thread exists, since the thread reads it at once and a stop request takes
  // effect on the running state alone.
  o.ThreadState = SOUNDWIN_THREAD_RUNNING;
  // Created suspended so that the priority is in place before the thread runs its first
  // instruction.
  o.Thread = g_WinAPI.CreateThread(nullptr, 0, SoundWin_SoundThread, nullptr, CREATE_SUSPENDED, &o.ThreadId);
  if (o.Thread == nullptr) return -1;
  g_WinAPI.SetThreadPriority(o.Thread, SOUNDWIN_THREAD_PRIORITY);
  g_WinAPI.ResumeThread(o.Thread);
  return 0;
}

int Sound_Platform_StopSoundThread(void) {
  WinAPI_Setup();
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Comes before the test for the thread, because it has to happen also on a single-processor
  // machine where no sound thread was started.
  SoundWin_OwnMix_Stop();
  if (o.Thread == nullptr) return 0;
  // Exchanged just when the thread is still running. A plain store could overwrite the stopped
  // state of a thread that has left by itself, and the loop below would then wait for a change
  // that no one makes.
  InterlockedCompareExchange(&o.ThreadState, SOUNDWIN_THREAD_STOP, SOUNDWIN_THREAD_RUNNING);
  // The window stays served while the thread finishes its pass; once the window has quit the pump
  // stops, but the thread is still waited for: what it works on is freed next.
  bool pump = g_WindowState.MainWindow != nullptr;
  while (o.ThreadState == SOUNDWIN_THREAD_STOP) {
    if (pump && System_PumpMessages() != 0) pump = false;
    if (!pump) break;
    OSThread_Sleep(SOUNDWIN_STOP_WAIT_MS);
  }
  // The stopped state is stored shortly before the thread really ends, so the handle is waited on
  // in every case. The caller must not hold the lock of the sound or soft sound table, or the
  // thread could not finish its pass and this would not return.
  g_WinAPI.WaitForSingleObject(o.Thread, INFINITE);
  g_WinAPI.CloseHandle(o.Thread);
  o.Thread = nullptr;
  o.ThreadId = 0;
  o.ThreadState = SOUNDWIN_THREAD_STOPPED;
  return 0;
}

// ---- Public functions: MIDI music ----------------------------------------------------------------

int Music_ProcessMciNotify(void) {
  WinAPI_Setup();
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (g_WinAPI.mciSendCommandW == nullptr) return 0;
  // With looping on, playback restarts from 0 and asks for a new notification, so the end of each
  // round leads back here. With looping off, the device is closed and marked as not playing.
  // Music_StopPlatform uses this second way by clearing LoopMode first.
  if (o.LoopMode) {
    MCI_PLAY_PARMS play = {};
    play.dwCallback = DWORD_PTR(g_WindowState.MainWindow);
    play.dwFrom = 0;
    g_WinAPI.mciSendCommandW(o.MciDevice, MCI_PLAY, MCI_NOTIFY | MCI_FROM, DWORD_PTR(&play));
    o.MciPlaying = 1;
  } else if (o.MciPlaying) {
    g_WinAPI.mciSendCommandW(o.MciDevice, MCI_CLOSE, 0, 0);
    o.MciPlaying = 0;
  }
  return 0;
}

int Music_GetPlayState(MUSIC_HANDLE_DATA *music) {
  const SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // MCI has one device and so one state for all music, and the handle is not looked at. With
  // DirectMusic the state is the handle's own, so music must not be null there.
  if (o.DirectMusicMode == 0) return o.MciPlaying;
  if (o.DirectMusicMode == 1 || o.DirectMusicMode == 2) return music->Playing;
  return -1;
}

int Music_ProcessDirectMusic(MUSIC_HANDLE_DATA *music) {
  const SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if ((o.DirectMusicMode != 1 && o.DirectMusicMode != 2) || o.MusicPerformance == nullptr || music->Segment == nullptr) return 0;
  IDirectMusicPerformance8 *perf = reinterpret_cast<IDirectMusicPerformance8 *>(o.MusicPerformance);
  // S_FALSE (1): the segment does not play.
  const bool playing = perf->IsPlaying(static_cast<IDirectMusicSegment *>(music->Segment), nullptr) == S_OK;
  // A segment does not sound at once after it is started. Until it has been seen playing, a
  // negative answer is not taken as its end and Playing keeps its value; afterwards Playing
  // follows the performance.
  if (!music->PlaybackSeen) {
    if (playing) music->PlaybackSeen = 1;
    return 0;
  }
  music->Playing = playing ? 1 : 0;
  return 0;
}

int Music_StopPlatform(MUSIC_HANDLE_DATA *music) {
  WinAPI_Setup();
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Must come before Music_ProcessMciNotify, which would otherwise start the piece again instead
  // of closing the device.
  o.LoopMode = 0;
  if (o.DirectMusicMode == 0) {
    Music_ProcessMciNotify();
    // MCI reports through window messages, so a few pumps let those still queued be handled before
    // the stop returns.
    for (int i = 0; i < SOUNDWIN_MCI_STOP_PUMPS; ++i) System_PumpMessages();
  } else if (o.MusicPerformance != nullptr && music->Segment != nullptr) {
    reinterpret_cast<IDirectMusicPerformance8 *>(o.MusicPerformance)->StopEx(static_cast<IUnknown *>(music->Segment), 0, 0);
  }
  // Done after playback was stopped, as Windows does not delete a file that is held open without
  // delete sharing. The path text is kept; Sound_Platform_Terminate clears it.
  if (o.MidiWritten) {
    WinAPI_DeleteFileW(o.MidiTempPath);
    o.MidiWritten = 0;
  }
  return 0;
}

int Music_ReleasePlatform(MUSIC_HANDLE_DATA *music) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // Nothing loaded, or released before: the pointer is cleared at the end, so a second call is
  // harmless.
  if (music->Segment == nullptr) return 0;
  IDirectMusicSegment8 *segment = static_cast<IDirectMusicSegment8 *>(music->Segment);
  // The performance drops the segment's downloaded instruments, the loader drops its own hold on
  // the object, and the handle's reference goes last, since both calls still need the segment.
  // Performance and loader are tested because shut-down may have released them already.
  if (o.MusicPerformance != nullptr) segment->Unload(o.MusicPerformance);
  if (o.MusicLoader != nullptr) reinterpret_cast<IDirectMusicLoader8 *>(o.MusicLoader)->ReleaseObjectByUnknown(segment);
  segment->Release();
  music->Segment = nullptr;
  return 0;
}
