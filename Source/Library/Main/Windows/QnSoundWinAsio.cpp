// The ASIO output of QnSoundWin: the drivers listed under "software\asio" (class id, a DLL that
// exists, a name), the selected one created in-process, two output channels whose halves the
// software mixer (QnSoundMix) fills on every buffer switch, on the driver's thread. Calls the
// registry, the file search and COM through the function table, the log and the mixer; owns the ASIO
// fields of SOUND_OUTPUT_STATE.

#include "QnSoundWin.h"
#include "QnLog.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr REGSAM ASIO_KEY_READ = 0x20019;
// Counted in characters, while the two limits below are in bytes: a value buffer of 256 bytes
// holds 128 wide characters, terminator included.
static constexpr DWORD ASIO_CLASS_NAME_CHARS = 1024;
static constexpr DWORD ASIO_VALUE_BYTES = 256;
static constexpr DWORD ASIO_PATH_BYTES = 512;
// Asked of the driver when no request is set. The formats are built from the rate the driver
// reports afterwards, not from this one.
static constexpr double ASIO_DEFAULT_RATE = 44100.0;


// By the driver's type number; the numbers between are empty.
const SOUNDWIN_ASIO_TYPE g_SoundWinAsioTypes[SOUNDWIN_ASIO_TYPE_COUNT] = {
    {u"ASIOSTInt16MSB", 16, 16, 0, 1},   {u"ASIOSTInt24MSB", 24, 24, 0, 1},   {u"ASIOSTInt32MSB", 32, 32, 0, 1},
    {u"ASIOSTFloat32MSB", 32, 32, 1, 1}, {u"ASIOSTFloat64MSB", 64, 64, 1, 1}, {},
    {},                                  {},                                  {u"ASIOSTInt32MSB16", 32, 16, 0, 1},
    {u"ASIOSTInt32MSB18", 32, 18, 0, 1}, {u"ASIOSTInt32MSB20", 32, 20, 0, 1}, {u"ASIOSTInt32MSB24", 32, 24, 0, 1},
    {},                                  {},                                  {},
    {},                                  {u"ASIOSTInt16LSB", 16, 16, 0, 0},   {u"ASIOSTInt24LSB", 24, 24, 0, 0},
    {u"ASIOSTInt32LSB", 32, 32, 0, 0},   {u"ASIOSTFloat32LSB", 32, 32, 1, 0}, {u"ASIOSTFloat64LSB", 64, 64, 1, 0},
    {},                                  {},                                  {},
    {u"ASIOSTInt32LSB16", 32, 16, 0, 0}, {u"ASIOSTInt32LSB18", 32, 18, 0, 0}, {u"ASIOSTInt32LSB20", 32, 20, 0, 0},
    {u"ASIOSTInt32LSB24", 32, 24, 0, 0}, {},                                  {},
    {},                                  {},                                  {u"ASIOSTDSDInt8LSB1", 8, 8, 0, 0},
    {u"ASIOSTDSDInt8MSB1", 8, 8, 0, 1},  {},                                  {},
    {},                                  {},                                  {},
    {},                                  {},
};

// ---- Internal functions --------------------------------------------------------------------------

static bool Asio_Succeeded(long result) { return result == SOUNDWIN_ASIO_OK || result == SOUNDWIN_ASIO_SUCCESS; }

// Answers 0, the ASIO reply for a selector the host does not support, so no optional host feature
// is claimed. That agrees with the null BufferSwitchTimeInfo in the callback table: the driver is
// left with BufferSwitch.
static long Asio_Message(long, long, void *, double *) { return 0; }

// Both character types are 16 bits wide on Windows, so the text is reread in place; the result
// lives as long as the argument does.
static const char16_t *Asio_Text(const wchar_t *text) { return reinterpret_cast<const char16_t *>(text); }

// A string value of at most `bytes` bytes, always terminated; false when it cannot be read.
static bool Asio_ReadString(HKEY key, const wchar_t *name, wchar_t *out, DWORD bytes) {
  // One character is held back because a registry string may be stored without its terminator. Of
  // a 256-byte buffer at most 254 bytes are read, and the zeroed last character then ends the
  // text.
  DWORD size = bytes - sizeof(wchar_t);
  DWORD type = 0;
  std::memset(out, 0, bytes);
  // A value longer than the offered size makes the query fail instead of arriving cut short. A
  // null name reads the key's default value.
  if (WinAPI_RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(out), &size) != ERROR_SUCCESS) return false;
  out[bytes / sizeof(wchar_t) - 1] = 0;
  return true;
}

// Looks the class id up under the classes root and reads its in-process server's path.
static bool Asio_FindDriverPath(int number, const wchar_t *clsid, wchar_t *path) {
  // Expects clsid in lower case, as Asio_ListDriver makes it, because the comparison below is
  // exact. The path may be used only after a true result, which needs the class entry, its
  // InprocServer32 key and a readable default value.
  HKEY classes = nullptr;
  if (WinAPI_RegOpenKeyW(HKEY_CLASSES_ROOT, L"clsid", &classes) != ERROR_SUCCESS) return false;
  bool found = false;
  wchar_t name[ASIO_CLASS_NAME_CHARS];
  for (DWORD index = 0; !found && WinAPI_RegEnumKeyW(classes, index, name, ASIO_CLASS_NAME_CHARS) == ERROR_SUCCESS; ++index) {
    name[ASIO_CLASS_NAME_CHARS - 1] = 0;
    // Class ids are hexadecimal and may be registered in either case, so the name is lowered to
    // match the caller's text.
    WinAPI_CharLowerBuffW(name, DWORD(std::wcslen(name)));
    if (std::wcscmp(name, clsid) != 0) continue;
    Log_PrintfUtf16(u"ASIOドライバNo.%d のCLSIDの情報を発見しました", number);
    HKEY entry = nullptr, server = nullptr;
    if (WinAPI_RegOpenKeyExW(classes, name, 0, ASIO_KEY_READ, &entry) == ERROR_SUCCESS) {
      Log_PrintfUtf16(u"ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました", number);
      if (WinAPI_RegOpenKeyExW(entry, L"InprocServer32", 0, ASIO_KEY_READ, &server) == ERROR_SUCCESS) {
        Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバのパスキーの取得に成功しました", number);
        // COM keeps the path of an in-process server in the key's default value, hence the null
        // name.
        if (Asio_ReadString(server, nullptr, path, ASIO_PATH_BYTES)) {
          Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバのパスは %s です", number, Asio_Text(path));
          found = true;
        }
        g_WinAPI.RegCloseKey(server);
      }
      g_WinAPI.RegCloseKey(entry);
    }
    // A key name occurs once under its parent, so the search ends at the match even when its path
    // could not be read; found then stays false.
    break;
  }
  g_WinAPI.RegCloseKey(classes);
  return found;
}

// One subkey of "software\asio": listed when its class id leads to a DLL that exists. False when a
// registry step fails, which ends the listing.
static bool Asio_ListDriver(HKEY asio, DWORD index, const wchar_t *keyName) {
  // The number in the log lines is the registry index, not the place in the list. When subkey 0
  // names a missing DLL, subkey 1 is logged as number 1 but stored at place 0.
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  const int number = int(index);
  Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバキー名は %s です", number, Asio_Text(keyName));
  HKEY key = nullptr;
  if (WinAPI_RegOpenKeyExW(asio, keyName, 0, ASIO_KEY_READ, &key) != ERROR_SUCCESS) return false;
  Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバキー階層の取得に成功しました", number);
  wchar_t clsid[ASIO_VALUE_BYTES / sizeof(wchar_t)];
  wchar_t path[ASIO_PATH_BYTES / sizeof(wchar_t)];
  bool ok = Asio_ReadString(key, L"clsid", clsid, ASIO_VALUE_BYTES);
  if (ok) {
    WinAPI_CharLowerBuffW(clsid, DWORD(std::wcslen(clsid)));
    Log_PrintfUtf16(u"ASIOドライバNo.%d のCLSIDは %s です", number, Asio_Text(clsid));
    ok = Asio_FindDriverPath(number, clsid, path);
  }
  // From here on nothing clears ok: a missing DLL, a directory or an unusable class id skips this
  // driver alone, and the caller goes on to the next subkey.
  if (ok) {
    WIN32_FIND_DATAW data = {};
    HANDLE find = WinAPI_FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE) {
      Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", number);
    } else {
      g_WinAPI.FindClose(find);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバDllの存在が確認できました", number);
        // The entry is filled at the current count and counted afterwards, so a class id that does
        // not convert leaves the place free for the next driver. The caller's loop keeps n below
        // SOUNDWIN_ASIO_MAX_DRIVERS.
        const int n = o.AsioDriverCount;
        if (SUCCEEDED(g_WinAPI.CLSIDFromString(clsid, &o.AsioClassIds[n]))) {
          // Without a readable description the key name serves as the driver's name. wcsncpy adds
          // no terminator when the source fills the 255 characters it may copy, so the last one is
          // set by hand.
          if (!Asio_ReadString(key, L"description", o.AsioNames[n], sizeof(o.AsioNames[n]))) {
            std::wcsncpy(o.AsioNames[n], keyName, SOUNDWIN_ASIO_NAME_CHARS - 1);
            o.AsioNames[n][SOUNDWIN_ASIO_NAME_CHARS - 1] = 0;
          }
          o.AsioDriverCount = n + 1;
          Log_PrintfUtf16(u"ASIOドライバNo.%d のドライバをリストに追加しました", number);
        }
      }
    }
  }
  g_WinAPI.RegCloseKey(key);
  return ok;
}

// Rebuilds the list from nothing. A missing "software\asio" key leaves the count at 0, which
// SoundWin_ASIO_Initialize treats as a failed start.
static void Asio_ListDrivers(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  o.AsioDriverCount = 0;
  Log_AddUtf16(u"ASIOドライバの列挙を開始します\n");
  HKEY asio = nullptr;
  if (WinAPI_RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asio) != ERROR_SUCCESS) return;
  wchar_t name[ASIO_CLASS_NAME_CHARS];
  // The bound is on the drivers listed, not on the subkeys visited, so skipped subkeys do not use
  // up places. It also keeps the writes in Asio_ListDriver inside the arrays.
  for (DWORD index = 0; o.AsioDriverCount < SOUNDWIN_ASIO_MAX_DRIVERS; ++index) {
    if (WinAPI_RegEnumKeyW(asio, index, name, ASIO_CLASS_NAME_CHARS) != ERROR_SUCCESS) break;
    name[ASIO_CLASS_NAME_CHARS - 1] = 0;
    if (index == 0) Log_AddUtf16(u"ASIOドライバのレジストリ階層を取得しました\n");
    if (!Asio_ListDriver(asio, index, name)) break;
  }
  g_WinAPI.RegCloseKey(asio);
  Log_AddUtf16(u"ASIOドライバの列挙が完了しました\n");
}

// Needs AsioSelected to be a valid place. The reference makes the null land in the state itself,
// where SoundWin_ASIO_IsRunning and the buffer switch look; an empty place is left as it is.
static void Asio_ReleaseDriver(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  Quenra::D_IASIO *&driver = o.AsioDrivers[o.AsioSelected];
  if (driver != nullptr) driver->Release();
  driver = nullptr;
}

// Device and mix formats from the driver's sample type and rate.
static void Asio_SetFormats(const SOUNDWIN_ASIO_TYPE &type, double rate) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  WAVEFORMATEXTENSIBLE &device = o.DeviceFormat.Format;
  std::memset(&o.DeviceFormat, 0, sizeof(o.DeviceFormat));
  device.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  device.Format.nChannels = 2;
  // The fraction is dropped, since the format holds whole hertz; the mixer's OutputSampleRate is
  // taken from this field so that both agree.
  device.Format.nSamplesPerSec = DWORD(rate);
  device.Format.wBitsPerSample = WORD(type.ContainerBits);
  // Bytes of one stereo frame, although ASIO keeps the channels in separate buffers. A 24-bit type
  // gives 24 * 2 / 8 = 6, and at 44100 Hz 264600 bytes per second.
  device.Format.nBlockAlign = WORD(type.ContainerBits * 2 / 8);
  device.Format.nAvgBytesPerSec = device.Format.nBlockAlign * device.Format.nSamplesPerSec;
  // The bytes WAVEFORMATEXTENSIBLE adds after its WAVEFORMATEX part.
  device.Format.cbSize = 22;
  device.Samples.wValidBitsPerSample = WORD(type.ValidBits);
  device.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  device.SubFormat = type.IsFloat ? SOUNDWIN_SUBFORMAT_FLOAT : SOUNDWIN_SUBFORMAT_PCM;
  SOUND_MIX_FORMAT &mix = g_SoundSystem.MixFormat;
  // A plain byte copy, so SOUND_WAVE_FORMAT has to keep the field order and sizes of the start of
  // WAVEFORMATEX.
  std::memcpy(&mix.Format, &device.Format, sizeof(SOUND_WAVE_FORMAT));
  mix.IsFloat = type.IsFloat;
  mix.BigEndian = type.BigEndian;
  mix.ValidBits = type.ValidBits;
  // The driver types with fewer valid bits than their 32-bit word keep them in the low bits.
  mix.RightJustified = type.ContainerBits == 32 && type.ValidBits < 32 ? 1 : 0;
  g_SoundSystem.OutputSampleRate = device.Format.nSamplesPerSec;
  // The size of one sample in one channel's buffer, 3 for a 24-bit type; the buffer switch hands
  // it to the mixer.
  o.AsioSampleBytes = type.ContainerBits / 8;
}

// The way out of a start that fails after the log was indented. It releases the driver but does
// not dispose of ASIO buffers, so a caller that has created them must call DisposeBuffers first.
// Returns -1 so that callers can return its result directly.
static int Asio_Fail(const char16_t *text) {
  Asio_ReleaseDriver();
  Log_DecreaseIndent();
  Log_AddUtf16(text);
  g_SoundOutput.AsioRequested = 0;
  g_SoundSystem.SoftwareMixing = 0;
  return -1;
}

// ---- Public functions ----------------------------------------------------------------------------

int SoundWin_ASIO_Initialize(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  g_SoundSystem.SoftwareMixing = 1;
  Log_AddUtf16(u"ASIO の初期化を行います\n");
  // These calls go through the function table, whose entries can be null. This exit does not use
  // Asio_Fail, because the log is not indented yet and Asio_Fail would take one indent away.
  if (g_WinAPI.CharLowerBuffW == nullptr || g_WinAPI.RegOpenKeyW == nullptr || g_WinAPI.RegEnumKeyW == nullptr ||
      g_WinAPI.RegOpenKeyExW == nullptr || g_WinAPI.RegQueryValueExW == nullptr || g_WinAPI.RegCloseKey == nullptr ||
      g_WinAPI.FindFirstFileW == nullptr || g_WinAPI.FindClose == nullptr || g_WinAPI.CLSIDFromString == nullptr) {
    Log_AddUtf16(u"ASIO の使用に必要な API が使用できませんでした\n");
    o.AsioRequested = 0;
    g_SoundSystem.SoftwareMixing = 0;
    return -1;
  }
  Log_IncreaseIndent();
  Asio_ListDrivers();
  if (o.AsioDriverCount == 0) {
    // Asio_Fail indexes AsioDrivers with the selection, so it is made valid first; the clamp below
    // cannot serve an empty list, whose upper bound would be -1.
    o.AsioSelected = 0;
    return Asio_Fail(u"ASIOドライバがみつかりませんでした\n");
  }
  // The selection may not fit the list just built: 5 with two drivers becomes 1, and a negative
  // one becomes 0.
  o.AsioSelected = std::clamp(o.AsioSelected, 0, o.AsioDriverCount - 1);
  Log_AddUtf16(u"ASIOドライバをロードします\n");
  const CLSID &id = o.AsioClassIds[o.AsioSelected];
  // A reference to the place in the state, so that the created object is at once visible to
  // Asio_Fail and the callbacks.
  Quenra::D_IASIO *&driver = o.AsioDrivers[o.AsioSelected];
  if (FAILED(WinAPI_CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, id, reinterpret_cast<void **>(&driver), 0)) ||
      driver == nullptr) {
    driver = nullptr;
    return Asio_Fail(u"ASIOドライバのロードに失敗しました\n");
  }
  Log_AddUtf16(u"ASIOドライバをロードに成功しました\n");

  Log_AddUtf16(u"ASIOを初期化します\n");
  // Init reports success with a non-zero value, the reverse of the other driver calls, so
  // Asio_Succeeded would read its failure as success.
  if (driver->Init(g_WindowState.MainWindow) == 0) return Asio_Fail(u"ASIOの初期化に失敗しました\n");
  Log_AddUtf16(u"ASIOを初期化に成功しました\n");

  Log_AddUtf16(u"ASIOのバッファサイズを取得します\n");
  if (!Asio_Succeeded(driver->GetBufferSize(&o.AsioMinimumFrames, &o.AsioMaximumFrames, &o.AsioPreferredFrames, &o.AsioGranularity))) {
    return Asio_Fail(u"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
  }
  o.AsioBufferFrames = o.AsioPreferredFrames;
  if (o.AsioRequestSet && o.AsioRequestedFrames >= 0) {
    // Raising the upper bound to at least the minimum keeps std::clamp's precondition when a
    // driver reports a maximum below it. With limits 64 and 1024, a request for 2000 frames gives
    // 1024 and one for 0 gives 64.
    o.AsioBufferFrames = std::clamp<long>(o.AsioRequestedFrames, o.AsioMinimumFrames, std::max(o.AsioMinimumFrames, o.AsioMaximumFrames));
  }
  Log_AddUtf16(u"ASIOのバッファサイズの取得に成功しました\n");
  Log_PrintfUtf16(u"\t最小バッファサイズ   : %d", int(o.AsioMinimumFrames));
  Log_PrintfUtf16(u"\t最大バッファサイズ   : %d", int(o.AsioMaximumFrames));
  Log_PrintfUtf16(u"\t優先バッファサイズ   : %d", int(o.AsioPreferredFrames));
  Log_PrintfUtf16(u"\tバッファサイズの粒度 : %d", int(o.AsioGranularity));
  Log_PrintfUtf16(u"\t使用するバッファサイズ : %d", int(o.AsioBufferFrames));
  // A driver that offers no frames cannot be fed.
  if (o.AsioBufferFrames <= 0) return Asio_Fail(u"ASIOの作成可能なバッファサイズの取得に失敗しました\n");

  for (int c = 0; c < 2; ++c) o.AsioBuffers[c] = {0, c, {nullptr, nullptr}};
  Log_AddUtf16(u"ASIOのチャンネル情報を取得します\n");
  SOUNDWIN_ASIO_CHANNEL_INFO info = {};
  // Output channel 0 is asked, and its sample type is used for both channels.
  info.Channel = 0;
  info.IsInput = 0;
  if (!Asio_Succeeded(driver->GetChannelInfo(&info))) return Asio_Fail(u"ASIOのチャンネル情報の取得に失敗しました\n");
  Log_AddUtf16(u"ASIOのチャンネル情報の取得に成功しました\n");
  // A type the table leaves empty (or beyond it) has no sample layout the mixer can write.
  const bool known = info.Type >= 0 && info.Type < SOUNDWIN_ASIO_TYPE_COUNT && g_SoundWinAsioTypes[info.Type].Name != nullptr;
  Log_PrintfUtf16(u"\tフォーマットタイプ : %s", known ? g_SoundWinAsioTypes[info.Type].Name : u"");
  if (!known) return Asio_Fail(u"ASIOのチャンネル情報の取得に失敗しました\n");
  const SOUNDWIN_ASIO_TYPE &type = g_SoundWinAsioTypes[info.Type];

  const int rate = o.AsioRequestSet ? o.AsioRequestedRate : int(ASIO_DEFAULT_RATE);
  Log_PrintfUtf16(u"ASIOのサンプルレートを %dHz に設定します", rate);
  // A refusal is logged but does not end the start: the rate read back below is the one that the
  // formats follow.
  Log_AddUtf16(Asio_Succeeded(driver->SetSampleRate(double(rate))) ? u"ASIOのサンプルレートの設定に成功しました\n"
                                                                   : u"ASIOのサンプルレートの設定に失敗しました\n");
  Log_AddUtf16(u"ASIOのサンプルレートを取得します\n");
  double actual = 0.0;
  if (!Asio_Succeeded(driver->GetSampleRate(&actual))) return Asio_Fail(u"ASIOのサンプルレートの取得に失敗しました\n");
  Log_AddUtf16(u"ASIOのサンプルレートの取得に成功しました\n");
  Log_PrintfUtf16(u"\tサンプルレート : %.3f", actual);
  // A rate the format cannot hold is no rate.
  if (!(actual >= 1.0 && actual <= 4.0e9)) return Asio_Fail(u"ASIOのサンプルレートの取得に失敗しました\n");
  // Done before the buffers exist, because the buffer switch relies on the sample size and mix
  // format set here.
  Asio_SetFormats(type, actual);

  Log_AddUtf16(u"ASIOのバッファを作成します\n");
  // The driver calls through this table long after CreateBuffers has returned, so it is kept in
  // the global state and not on the stack.
  o.AsioCallbacks = {SoundWin_ASIO_BufferSwitch, SoundWin_ASIO_SampleRateDidChange, Asio_Message, nullptr};
  if (!Asio_Succeeded(driver->CreateBuffers(o.AsioBuffers, 2, o.AsioBufferFrames, &o.AsioCallbacks))) {
    return Asio_Fail(u"ASIOのバッファー作成に失敗しました\n");
  }
  Log_AddUtf16(u"ASIOのバッファの作成に成功しました\n");
  // The mixing buffer must be ready before Start, since buffer switches can come from then on.
  if (Sound_SetupMixBuffer(type.IsFloat, int(o.AsioBufferFrames)) < 0) {
    driver->DisposeBuffers();
    return Asio_Fail(u"自前ミキシング作業用バッファの確保に失敗しました\n");
  }
  // A mark that an output runs, not an object: it must not be dereferenced. It is set before Start
  // because the driver may call back during it, and is taken back if Start fails.
  o.Interface = reinterpret_cast<void *>(1);
  Log_AddUtf16(u"ASIOのサウンドの再生を開始します\n");
  if (!Asio_Succeeded(driver->Start())) {
    o.Interface = nullptr;
    driver->DisposeBuffers();
    return Asio_Fail(u"ASIOのサウンドの再生の開始に失敗しました\n");
  }
  Log_DecreaseIndent();
  Log_AddUtf16(u"ASIO の初期化に成功しました\n");
  return 0;
}

// Stops the driver before its buffers go, and releases it last, since both calls need the object.
// Interface and the own-mixing flag are left unchanged.
int SoundWin_ASIO_Terminate(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (!SoundWin_ASIO_IsRunning()) return 0;
  Quenra::D_IASIO *driver = o.AsioDrivers[o.AsioSelected];
  driver->Stop();
  driver->DisposeBuffers();
  Asio_ReleaseDriver();
  return 0;
}

// A failed start empties the place again, so a driver there means that the output is started or
// still starting. The range test comes first because the selection is clamped only during a start.
int SoundWin_ASIO_IsRunning(void) {
  const SOUND_OUTPUT_STATE &o = g_SoundOutput;
  return o.AsioSelected >= 0 && o.AsioSelected < SOUNDWIN_ASIO_MAX_DRIVERS && o.AsioDrivers[o.AsioSelected] != nullptr ? 1 : 0;
}

// The index names the half to be filled now; anything but 0 is taken as 1 so that it stays inside
// the two pointers of each channel.
void SoundWin_ASIO_BufferSwitch(long index, long) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  const int half = index != 0 ? 1 : 0;
  Sound_MixToOutput(o.AsioBuffers[0].Buffers[half], o.AsioBuffers[1].Buffers[half], o.AsioSampleBytes, int(o.AsioBufferFrames));
  Quenra::D_IASIO *driver = o.AsioDrivers[o.AsioSelected];
  // Tells the driver that the half is filled. The result is ignored, since a driver may lack this
  // call.
  if (driver != nullptr) driver->OutputReady();
}

// Brings the device format and the mixer's copy to the new rate. Block size does not depend on the
// rate, so it stays: with 8-byte frames, 48000 Hz gives 384000 bytes per second.
void SoundWin_ASIO_SampleRateDidChange(double rate) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  WAVEFORMATEX &f = o.DeviceFormat.Format.Format;
  f.nSamplesPerSec = DWORD(rate);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  std::memcpy(&g_SoundSystem.MixFormat.Format, &f, sizeof(SOUND_WAVE_FORMAT));
  g_SoundSystem.MixFormat.Format.ExtraSize = f.cbSize;
}
