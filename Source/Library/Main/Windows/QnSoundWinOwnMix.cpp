// The own-mixing outputs of QnSoundWin: WASAPI (in shared mode a play thread of time-critical
// priority fills the free part of the render buffer every half period; in exclusive mode, when it is
// asked for, it fills the whole buffer each time the device signals; the output follows the default
// device through a notification client) and MME waveOut (two blocks of a thirtieth of a second
// written again from the platform's callback as each one finishes). Both fill the device from the
// software mixer (QnSoundMix), which takes its own lock. Calls Windows through the function table
// and COM, the log and the heap; owns the WASAPI and waveOut fields of SOUND_OUTPUT_STATE.

#include "QnSoundWin.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <new>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr DWORD OWNMIX_CLSCTX_ALL = 0x17;
static constexpr int OWNMIX_THREAD_PRIORITY = 15;  // time critical
static constexpr int OWNMIX_WAVEOUT_BLOCKS = 2;
static constexpr UINT OWNMIX_WAVE_MAPPER = UINT(-1);
static constexpr DWORD OWNMIX_CALLBACK_FUNCTION = 0x30000;
static constexpr UINT OWNMIX_WOM_DONE = 0x3BD;
static constexpr uint32_t OWNMIX_WAVEOUT_RATE = 44100;
static constexpr uint32_t OWNMIX_WAVEOUT_BLOCKS_PER_SECOND = 30;
static constexpr DWORD OWNMIX_STREAM_EVENT_CALLBACK = 0x40000;
static constexpr DWORD OWNMIX_EVENT_WAIT_MS = 2000;
static constexpr uint32_t OWNMIX_EXCLUSIVE_RATE = 44100;

// Exclusive mode's fall-back formats, tried rate by rate.
static constexpr uint32_t OWNMIX_EXCLUSIVE_RATES[] = {44100, 48000, 88200, 96000, 176400, 192000};
// One way of storing a sample: ValidBits significant bits inside ContainerBits of storage. The
// container sets the frame size, so {32, 24, false} takes four bytes per sample though only 24
// bits carry sound.
struct OWNMIX_SAMPLE_FORMAT {
  WORD ContainerBits;
  WORD ValidBits;
  bool IsFloat;
};
// The order is the preference: within one rate the search stops at the first entry the device
// accepts, so 16-bit integers win over float wherever both would do.
static constexpr OWNMIX_SAMPLE_FORMAT OWNMIX_EXCLUSIVE_SAMPLES[] = {
    {16, 16, false}, {24, 24, false}, {32, 24, false}, {32, 32, false}, {32, 32, true}};
static constexpr int OWNMIX_EXCLUSIVE_SAMPLE_COUNT = int(sizeof(OWNMIX_EXCLUSIVE_SAMPLES) / sizeof(OWNMIX_EXCLUSIVE_SAMPLES[0]));
// Six rates times five sample formats gives 30 combinations; both counts follow the tables, so a
// new row in either is picked up by the searches.
static constexpr int OWNMIX_EXCLUSIVE_TRIES = int(sizeof(OWNMIX_EXCLUSIVE_RATES) / sizeof(OWNMIX_EXCLUSIVE_RATES[0])) * OWNMIX_EXCLUSIVE_SAMPLE_COUNT;

static const GUID OWNMIX_CLSID_ENUMERATOR = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
static const GUID OWNMIX_IID_ENUMERATOR = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
static const GUID OWNMIX_IID_NOTIFICATION = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
static const GUID OWNMIX_IID_UNKNOWN = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID OWNMIX_IID_AUDIO_CLIENT = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
static const GUID OWNMIX_IID_AUDIO_CLOCK = {0xCD63314F, 0x3FBA, 0x4A1B, {0x81, 0x2C, 0xEF, 0x96, 0x35, 0x87, 0x28, 0xE7}};
static const GUID OWNMIX_IID_RENDER_CLIENT = {0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};
static const PROPERTYKEY OWNMIX_FRIENDLY_NAME = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// ---- Records -------------------------------------------------------------------------------------

namespace Quenra {

// Flags a change of the default render device for the console role; the frame step restarts the
// output on the new device.
class D_CMMNotificationClient final : public IMMNotificationClient {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(id, OWNMIX_IID_UNKNOWN) || IsEqualGUID(id, OWNMIX_IID_NOTIFICATION)) {
      *object = static_cast<IMMNotificationClient *>(this);
      // The pointer handed out counts as a reference of its own, which the receiver gives back
      // through Release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&ReferenceCount)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because the object may be deleted before the return, and
    // ReferenceCount must not be read after that.
    const LONG count = InterlockedDecrement(&ReferenceCount);
    if (count == 0) delete this;
    return ULONG(count);
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return 0; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return 0; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return 0; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    // The notification arrives on a thread of the system, so nothing is restarted here: the method
    // only raises a flag with an interlocked write. Other flows and roles are ignored, matching
    // the eRender and eConsole endpoint that the start-up opens.
    if (flow == eRender && role == eConsole) InterlockedExchange(reinterpret_cast<volatile LONG *>(&g_SoundOutput.DefaultDeviceChanged), 1);
    return 0;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return 0; }

 private:
  // Private, so the object can be neither deleted directly nor placed on the stack; the last
  // Release is what destroys it.
  ~D_CMMNotificationClient() = default;
  // Starts at 1 for the reference that WasapiNotification holds from the moment of creation;
  // OwnMix_WasapiRelease gives that one back.
  volatile LONG ReferenceCount = 1;
};

}  // namespace Quenra

// ---- Internal functions --------------------------------------------------------------------------

template <typename T> static void OwnMix_Release(T *&object) {
  // The pointer is taken by reference and cleared, so releasing the same field again does nothing.
  // The clean-up relies on this, since it runs after a start-up that stopped at any stage.
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The device format becomes the mixer's format: float exactly when the sub-format says so, or for a
// plain format when its tag says so (a plain float device would otherwise be fed integers: noise).
static void OwnMix_SetMixFormat(const WAVEFORMATEXTENSIBLE &device) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  std::memcpy(&s.MixFormat.Format, &device.Format, sizeof(SOUND_WAVE_FORMAT));
  // The extra fields of the extensible record take 22 bytes after the plain header. SubFormat and
  // the valid bits are read only when the tag and cbSize both say that they are there.
  const bool extensible = device.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && device.Format.cbSize >= 22;
  s.MixFormat.IsFloat = extensible ? IsEqualGUID(device.SubFormat, SOUNDWIN_SUBFORMAT_FLOAT) : device.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  // A valid-bit count of zero means that none was given, and the container size stands in. For
  // example 24 valid bits in a 32-bit container give 24, while 0 in a 32-bit container gives 32.
  s.MixFormat.ValidBits = extensible && device.Samples.wValidBitsPerSample != 0 ? device.Samples.wValidBitsPerSample : device.Format.wBitsPerSample;
  s.MixFormat.BigEndian = 0;
  s.MixFormat.RightJustified = 0;
  s.OutputSampleRate = device.Format.nSamplesPerSec;
}

// The valid depth is read from the mixer's format and not from f, so OwnMix_SetMixFormat has to
// run for the same format first.
static void OwnMix_LogFormat(const WAVEFORMATEXTENSIBLE &f, bool isFloat) {
  Log_PrintfUtf16(u"チャンネル数  　   : %d ch", int(f.Format.nChannels));
  Log_PrintfUtf16(u"量子化ビット深度   : %d bit", int(f.Format.wBitsPerSample));
  Log_PrintfUtf16(u"有効ビット深度　   : %d bit", int(g_SoundSystem.MixFormat.ValidBits));
  Log_PrintfUtf16(u"サンプリングレート : %d Hz", int(f.Format.nSamplesPerSec));
  Log_AddUtf16(isFloat ? u"データ形式         : 浮動小数点型\n" : u"データ形式         : 整数型\n");
}

// Asks the WASAPI play thread to end and waits until it has.
static void OwnMix_WasapiJoinThread(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // The play thread looks at this flag once per pass, so it finishes the block it is mixing before
  // it ends. In exclusive mode it may first sit out its event wait, up to two seconds if the
  // device no longer signals.
  o.WasapiRun = 0;
  if (o.WasapiThread != nullptr) {
    // The wait has no limit, so this must not be called from the play thread itself. Only after it
    // returns may the client, the render service and the event be released, because the thread
    // uses them without any lock.
    g_WinAPI.WaitForSingleObject(o.WasapiThread, INFINITE);
    g_WinAPI.CloseHandle(o.WasapiThread);
    o.WasapiThread = nullptr;
  }
}

// Everything the WASAPI start-up made, in reverse order.
static void OwnMix_WasapiRelease(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  OwnMix_Release(o.WasapiRender);
  if (o.WasapiEvent != nullptr) g_WinAPI.CloseHandle(o.WasapiEvent);
  o.WasapiEvent = nullptr;
  OwnMix_Release(o.WasapiClock);
  OwnMix_Release(o.WasapiClient);
  OwnMix_Release(o.WasapiDevice);
  // The callback is unregistered while the enumerator still exists and before our own reference to
  // the notification object goes; otherwise the system could call an object that is already
  // deleted.
  if (o.WasapiEnumerator != nullptr && o.WasapiNotification != nullptr) {
    o.WasapiEnumerator->UnregisterEndpointNotificationCallback(o.WasapiNotification);
  }
  OwnMix_Release(o.WasapiEnumerator);
  OwnMix_Release(o.WasapiNotification);
}

// Ends a start-up for good: releases what was made so far, undoes the log indent and the
// SoftwareMixing flag set at its beginning, and marks WASAPI as skipped. It returns -1 so that the
// caller can return its result directly.
static int OwnMix_WasapiFail(const char16_t *text) {
  OwnMix_WasapiRelease();
  Log_DecreaseIndent();
  Log_AddUtf16(text);
  g_SoundSystem.SoftwareMixing = 0;
  g_SoundOutput.WasapiSkipped = 1;
  return -1;
}

// An exclusive-mode failure: the next try of the caller is shared mode, so WASAPI is not skipped.
static int OwnMix_WasapiExclusiveFail(const char16_t *text) {
  OwnMix_WasapiRelease();
  Log_DecreaseIndent();
  if (text != nullptr) Log_AddUtf16(text);
  Log_AddUtf16(u"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
  // WasapiExclusive is cleared so that the next call of the start-up takes the shared branch. A
  // null text leaves out just the specific message.
  g_SoundOutput.WasapiExclusive = 0;
  g_SoundSystem.SoftwareMixing = 0;
  return -1;
}

// Exclusive mode's extensible format: stereo, front left and right.
static WAVEFORMATEXTENSIBLE OwnMix_ExclusiveFormat(uint32_t rate, const OWNMIX_SAMPLE_FORMAT &sample) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = sample.ContainerBits;
  // Bytes per stereo frame: 24-bit containers give 24 * 2 / 8 = 6, which at 48000 Hz makes 288000
  // bytes per second in the next field.
  f.Format.nBlockAlign = WORD(sample.ContainerBits * 2 / 8);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = sample.ValidBits;
  f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  f.SubFormat = sample.IsFloat ? SOUNDWIN_SUBFORMAT_FLOAT : SOUNDWIN_SUBFORMAT_PCM;
  return f;
}

// Maps one running number to a pair from the two tables, with the sample format changing fastest.
// Index 7 gives rate 7 / 5 = 1 (48000 Hz) and sample 7 % 5 = 2 (24 valid bits in 32). The index
// must stay below OWNMIX_EXCLUSIVE_TRIES.
static WAVEFORMATEXTENSIBLE OwnMix_ExclusiveTry(int index) {
  return OwnMix_ExclusiveFormat(OWNMIX_EXCLUSIVE_RATES[index / OWNMIX_EXCLUSIVE_SAMPLE_COUNT],
                                OWNMIX_EXCLUSIVE_SAMPLES[index % OWNMIX_EXCLUSIVE_SAMPLE_COUNT]);
}

// Replaces the audio client by a fresh one from the same device. The old client is released first,
// and on failure the field is left null, so callers must not use WasapiClient after a false
// result.
static bool OwnMix_WasapiActivate(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  OwnMix_Release(o.WasapiClient);
  if (FAILED(o.WasapiDevice->Activate(OWNMIX_IID_AUDIO_CLIENT, OWNMIX_CLSCTX_ALL, nullptr, reinterpret_cast<void **>(&o.WasapiClient))) ||
      o.WasapiClient == nullptr) {
    o.WasapiClient = nullptr;
    return false;
  }
  return true;
}

// Initialises the client with the device format; a buffer size the device cannot align is adjusted
// to the size it offers and tried once more on a new client. *reactivated is false when that new
// client could not be had.
static HRESULT OwnMix_WasapiInitializeClient(bool *reactivated) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  *reactivated = true;
  const bool exclusive = o.WasapiExclusive != 0;
  const AUDCLNT_SHAREMODE mode = exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED;
  const DWORD flags = exclusive ? OWNMIX_STREAM_EVENT_CALLBACK : 0;
  const auto initialize = [&] {
    // Event-driven exclusive mode requires the buffer duration and the period to be equal, whereas
    // shared mode requires a period of zero. The lambda reads WasapiPeriod when it is called, so
    // the second call uses the adjusted value.
    return o.WasapiClient->Initialize(mode, flags, o.WasapiPeriod, exclusive ? o.WasapiPeriod : 0, &o.DeviceFormat.Format.Format, nullptr);
  };
  HRESULT result = initialize();
  if (result != AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) return result;
  Log_AddUtf16(u"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します\n");
  UINT32 frames = 0;
  // After this particular error the client still answers GetBufferSize, and the answer is the next
  // aligned size. It has to be asked before the client is replaced below.
  o.WasapiClient->GetBufferSize(&frames);
  Log_PrintfUtf16(u"オーディオクライアントのバッファサンプル数 : %d sample", int(frames));
  // Turns frames into units of 100 ns, rounding down: 448 frames at 44100 Hz give 101587, about
  // 10.159 ms. The wide product cannot overflow, and the lower limit of 1 prevents a division by
  // zero.
  o.WasapiPeriod = int64_t((unsigned __int128)frames * 10000000u / std::max<DWORD>(o.DeviceFormat.Format.Format.nSamplesPerSec, 1));
  Log_PrintfUtf16(u"調整後の遅延時間   : %.1f μs ( %.3f ms )", double(o.WasapiPeriod) / 10.0, double(o.WasapiPeriod) / 10000.0);
  // A client whose Initialize failed with the alignment error cannot simply be initialised again,
  // so the retry needs a new one. The flag separates a missing client from a refused format, since
  // only the latter is worth trying with other formats.
  if (!OwnMix_WasapiActivate()) {
    *reactivated = false;
    return E_FAIL;
  }
  return initialize();
}

// Exclusive mode's format: 16-bit stereo at 44100 Hz (or the requested rate), else the first entry
// of the tables that the device supports. False when none is.
static bool OwnMix_WasapiChooseExclusiveFormat(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  const uint32_t rate = o.WasapiRateRequested ? o.WasapiRequestedRate : OWNMIX_EXCLUSIVE_RATE;
  WAVEFORMATEXTENSIBLE f = OwnMix_ExclusiveFormat(rate, OWNMIX_EXCLUSIVE_SAMPLES[0]);
  // The test is for S_OK itself because S_FALSE, which means that the format is not supported as
  // given, also counts as a success to SUCCEEDED.
  if (o.WasapiClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &f.Format, nullptr) != S_OK) {
    Log_AddUtf16(u"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます\n");
    int index = 0;
    for (; index < OWNMIX_EXCLUSIVE_TRIES; ++index) {
      f = OwnMix_ExclusiveTry(index);
      if (o.WasapiClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &f.Format, nullptr) == S_OK) break;
    }
    if (index == OWNMIX_EXCLUSIVE_TRIES) return false;
  }
  // Support reported here does not guarantee that Initialize succeeds, which is why the start-up
  // can still walk the tables again afterwards.
  o.DeviceFormat.Format = f;
  return true;
}

// Feeds the device until WasapiRun is cleared. The period, the format and the mode are fixed
// before the thread is created; a pass that fails to get a buffer is dropped and the loop goes on.
static DWORD WINAPI SoundWin_WASAPI_PlayThread(LPVOID) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // The period is in units of 100 ns, so dividing by 20000 gives half of it in milliseconds:
  // 100000 (10 ms) gives 5. The minimum of 1 keeps a very short period from turning the loop into
  // a busy one.
  const DWORD sleepMs = DWORD(std::max<int64_t>(o.WasapiPeriod / 20000, 1));
  const int64_t align = o.DeviceFormat.Format.Format.nBlockAlign;
  const int64_t sampleBytes = o.DeviceFormat.Format.Format.wBitsPerSample / 8;
  if (o.WasapiExclusive) {
    while (o.WasapiRun) {
      // The time limit is there so that WasapiRun is looked at again even when the device stops
      // signalling; a time-out mixes nothing.
      if (g_WinAPI.WaitForSingleObject(o.WasapiEvent, OWNMIX_EVENT_WAIT_MS) != WAIT_OBJECT_0) continue;
      UINT32 frames = 0;
      BYTE *data = nullptr;
      if (FAILED(o.WasapiClient->GetBufferSize(&frames)) || FAILED(o.WasapiRender->GetBuffer(frames, &data)) || data == nullptr) continue;
      // The samples are interleaved, so the second channel starts one sample after the first and
      // both advance by a whole frame. For 16-bit stereo the right pointer is data + 2 and the
      // step is 4 bytes.
      Sound_MixToOutput(data, data + sampleBytes, int(align), int(frames));
      o.WasapiRender->ReleaseBuffer(frames, 0);
    }
    return 0;
  }
  while (o.WasapiRun) {
    g_WinAPI.Sleep(sleepMs);
    UINT32 queued = 0;
    // In shared mode the padding is the number of frames still waiting to be played. A full buffer
    // leaves nothing to write, and leaving early also keeps the unsigned subtraction below from
    // wrapping.
    if (FAILED(o.WasapiClient->GetCurrentPadding(&queued)) || queued >= o.WasapiBufferFrames) continue;
    // With a buffer of 1056 frames and 480 still queued, 576 are mixed now. The result never
    // exceeds the buffer size that the mix buffer was set up for.
    const UINT32 frames = o.WasapiBufferFrames - queued;
    BYTE *data = nullptr;
    if (FAILED(o.WasapiRender->GetBuffer(frames, &data)) || data == nullptr) continue;
    Sound_MixToOutput(data, data + sampleBytes, int(align), int(frames));
    // Each buffer obtained is given back with the same frame count; without this the data is not
    // played and the next GetBuffer fails.
    o.WasapiRender->ReleaseBuffer(frames, 0);
  }
  return 0;
}

// Mixes one whole block into the memory of the header. The start-up uses it for the first fill and
// the callback for each later one.
static void OwnMix_WaveOutMix(WAVEHDR *header) {
  const WAVEFORMATEX &f = g_SoundOutput.DeviceFormat.Format.Format;
  uint8_t *data = reinterpret_cast<uint8_t *>(header->lpData);
  Sound_MixToOutput(data, data + f.wBitsPerSample / 8, f.nBlockAlign, int(g_SoundOutput.WaveOutBlockFrames));
}

static void CALLBACK SoundWin_WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR, DWORD_PTR first, DWORD_PTR) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // waveOutReset reports each queued block as done. With WaveOutClosing set beforehand those
  // reports are ignored; otherwise the blocks would be queued again and could not be unprepared.
  if (message != OWNMIX_WOM_DONE || o.WaveOutClosing) return;
  // The header that finished arrives in the first message parameter; whatever is not the first
  // header is taken as the second, which fits exactly two blocks.
  WAVEHDR *header = reinterpret_cast<WAVEHDR *>(first) == &o.WaveOutHeaders[0] ? &o.WaveOutHeaders[0] : &o.WaveOutHeaders[1];
  OwnMix_WaveOutMix(header);
  // The header is still prepared from the start-up, so it can be written again as it is. Meanwhile
  // the other block plays, which gives this one about a block's length of time to be mixed.
  g_WinAPI.waveOutWrite(device, header, sizeof(WAVEHDR));
}

// ---- Public functions ----------------------------------------------------------------------------

int SoundWin_WASAPI_Initialize(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  // Set at the start and taken back on each failing path. The start-up returns 0 with the play
  // thread running, or -1 with its objects released; after a failure, a cleared WasapiExclusive
  // asks for a shared attempt and WasapiSkipped gives WASAPI up.
  s.SoftwareMixing = 1;
  Log_AddUtf16(u"WASAPI の初期化を行います\n");
  Log_IncreaseIndent();
  if (FAILED(WinAPI_CoCreateInstance(OWNMIX_CLSID_ENUMERATOR, nullptr, OWNMIX_CLSCTX_ALL, OWNMIX_IID_ENUMERATOR,
                                     reinterpret_cast<void **>(&o.WasapiEnumerator), 0)) ||
      o.WasapiEnumerator == nullptr) {
    o.WasapiEnumerator = nullptr;
    return OwnMix_WasapiFail(u"IMMDeviceEnumerator の取得に失敗しました\n");
  }
  o.WasapiNotification = new (std::nothrow) Quenra::D_CMMNotificationClient();
  // Without a notification object the start-up still goes on; the output then just does not notice
  // a change of the default device.
  if (o.WasapiNotification != nullptr) o.WasapiEnumerator->RegisterEndpointNotificationCallback(o.WasapiNotification);
  if (FAILED(o.WasapiEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &o.WasapiDevice)) || o.WasapiDevice == nullptr) {
    o.WasapiDevice = nullptr;
    return OwnMix_WasapiFail(u"IMMDevice の取得に失敗しました\n");
  }
  IPropertyStore *properties = nullptr;
  // The friendly name serves only the log, so a failure here does not end the start-up.
  if (SUCCEEDED(o.WasapiDevice->OpenPropertyStore(STGM_READ, &properties)) && properties != nullptr) {
    PROPVARIANT name;
    PropVariantInit(&name);
    if (SUCCEEDED(properties->GetValue(OWNMIX_FRIENDLY_NAME, &name)) && name.vt == VT_LPWSTR && name.pwszVal != nullptr) {
      Log_PrintfUtf16(u"デバイス名 : %s", reinterpret_cast<const char16_t *>(name.pwszVal));
    }
    // Frees the string that GetValue allocated. PropVariantInit has made the record empty, so this
    // also holds when GetValue failed.
    g_WinAPI.PropVariantClear(&name);
    properties->Release();
  }
  if (FAILED(o.WasapiDevice->Activate(OWNMIX_IID_AUDIO_CLIENT, OWNMIX_CLSCTX_ALL, nullptr, reinterpret_cast<void **>(&o.WasapiClient))) ||
      o.WasapiClient == nullptr) {
    o.WasapiClient = nullptr;
    return OwnMix_WasapiFail(u"オーディオクライアントの取得に失敗しました\n");
  }
  REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
  o.WasapiClient->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  o.WasapiDefaultPeriod = defaultPeriod;
  o.WasapiMinimumPeriod = minimumPeriod;
  // A latency is used only when one was requested and is not negative; the device minimum is then
  // the lower bound. In units of 100 ns, a request of 20000 with a minimum of 30000 becomes 30000,
  // or 3 ms.
  o.WasapiPeriod = o.WasapiLatencyRequested && o.WasapiRequestedLatency >= 0 ? o.WasapiRequestedLatency : defaultPeriod;
  o.WasapiPeriod = std::max<int64_t>(o.WasapiPeriod, minimumPeriod);
  Log_PrintfUtf16(u"デフォルト遅延時間 : %.3f ms", double(defaultPeriod) / 10000.0);
  Log_PrintfUtf16(u"最小遅延時間       : %.3f ms", double(minimumPeriod) / 10000.0);
  Log_PrintfUtf16(u"遅延時間           : %.3f ms", double(o.WasapiPeriod) / 10000.0);

  // Clearing first matters for the shared branch, where a plain mix format fills only the front of
  // the record and the extensible fields must read as zero.
  std::memset(&o.DeviceFormat, 0, sizeof(o.DeviceFormat));
  if (o.WasapiExclusive) {
    if (!OwnMix_WasapiChooseExclusiveFormat()) {
      OwnMix_WasapiRelease();
      Log_DecreaseIndent();
      Log_AddUtf16(u"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n");
      Log_AddUtf16(u"排他モードの初期化に失敗したので共有モードの初期化を試行します\n");
      o.WasapiExclusive = 0;
      s.SoftwareMixing = 0;
      return -1;
    }
  } else {
    WAVEFORMATEX *mix = nullptr;
    if (FAILED(o.WasapiClient->GetMixFormat(&mix)) || mix == nullptr) {
      return OwnMix_WasapiFail(u"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n");
    }
    // The mix format is at most the extensible record; a shorter one is taken as it is (copying 40
    // bytes of a plain one would read past it).
    const size_t mixBytes = std::min<size_t>(sizeof(WAVEFORMATEX) + mix->cbSize, sizeof(WAVEFORMATEXTENSIBLE));
    std::memcpy(&o.DeviceFormat.Format, mix, mixBytes);
    // GetMixFormat allocates the record with the COM task allocator and leaves it to the caller to
    // free, which can happen once the copy is made.
    g_WinAPI.CoTaskMemFree(mix);
  }
  OwnMix_SetMixFormat(o.DeviceFormat.Format);
  OwnMix_LogFormat(o.DeviceFormat.Format, s.MixFormat.IsFloat != 0);

  bool reactivated = true;
  HRESULT result = OwnMix_WasapiInitializeClient(&reactivated);
  bool formatChanged = false;
  // Exclusive mode goes through the format tables from their start until the device takes one.
  for (int index = 0; o.WasapiExclusive && reactivated && FAILED(result) && index < OWNMIX_EXCLUSIVE_TRIES; ++index) {
    formatChanged = true;
    // Each attempt starts with a new client, because the previous one has already been through a
    // failed Initialize.
    if (!OwnMix_WasapiActivate()) {
      reactivated = false;
      break;
    }
    std::memset(&o.DeviceFormat, 0, sizeof(o.DeviceFormat));
    o.DeviceFormat.Format = OwnMix_ExclusiveTry(index);
    // The mixer's format is set for each attempt, so that when the loop ends it describes the very
    // format that the device accepted.
    OwnMix_SetMixFormat(o.DeviceFormat.Format);
    result = OwnMix_WasapiInitializeClient(&reactivated);
  }
  // Checked ahead of the general failure because the client is null here, and the cause is a lost
  // client and not a refused format.
  if (!reactivated) {
    if (o.WasapiExclusive) return OwnMix_WasapiExclusiveFail(u"オーディオクライアントの再取得に失敗しました\n");
    return OwnMix_WasapiFail(u"オーディオクライアントの再取得に失敗しました\n");
  }
  if (FAILED(result)) {
    OwnMix_WasapiRelease();
    Log_DecreaseIndent();
    Log_PrintfUtf16(u"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", unsigned(result));
    s.SoftwareMixing = 0;
    if (o.WasapiExclusive) {
      Log_AddUtf16(u"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
      o.WasapiExclusive = 0;
      return -1;
    }
    o.WasapiSkipped = 1;
    return -1;
  }
  if (FAILED(o.WasapiClient->GetService(OWNMIX_IID_AUDIO_CLOCK, reinterpret_cast<void **>(&o.WasapiClock))) || o.WasapiClock == nullptr) {
    o.WasapiClock = nullptr;
    return OwnMix_WasapiFail(u"オーディオクロックの取得に失敗しました\n");
  }
  if (formatChanged) {
    Log_AddUtf16(u"フォーマットに変更があったためフォーマット情報を再出力\n");
    OwnMix_LogFormat(o.DeviceFormat.Format, s.MixFormat.IsFloat != 0);
  }
  if (o.WasapiExclusive) {
    // An auto-reset event, initially not signalled: one signal lets the play thread through for
    // one buffer. The handle must be set on the client before Start, since the stream was
    // initialised for event callbacks.
    o.WasapiEvent = g_WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (o.WasapiEvent == nullptr) return OwnMix_WasapiExclusiveFail(u"イベントオブジェクトの作成に失敗しました\n");
    if (FAILED(o.WasapiClient->SetEventHandle(o.WasapiEvent))) return OwnMix_WasapiExclusiveFail(u"イベントオブジェクトの設定に失敗しました\n");
  }
  if (FAILED(o.WasapiClient->GetService(OWNMIX_IID_RENDER_CLIENT, reinterpret_cast<void **>(&o.WasapiRender))) || o.WasapiRender == nullptr) {
    o.WasapiRender = nullptr;
    if (o.WasapiExclusive) return OwnMix_WasapiExclusiveFail(u"オーディオレンダラーの取得に失敗しました\n");
    return OwnMix_WasapiFail(u"オーディオレンダラーの取得に失敗しました\n");
  }
  UINT32 frames = 0;
  o.WasapiClient->GetBufferSize(&frames);
  o.WasapiBufferFrames = frames;
  BYTE *data = nullptr;
  if (SUCCEEDED(o.WasapiRender->GetBuffer(frames, &data)) && data != nullptr) {
    // The whole buffer is filled with silence before the stream starts, so that the device has
    // defined data to play until the thread delivers its first mix.
    std::memset(data, 0, size_t(frames) * o.DeviceFormat.Format.Format.nBlockAlign);
    o.WasapiRender->ReleaseBuffer(frames, 0);
  }
  // Sized for the full device buffer, the most that the play thread asks for in one pass, and done
  // before the thread exists because its first pass may already mix.
  if (Sound_SetupMixBuffer(s.MixFormat.IsFloat, int(frames)) < 0) {
    return OwnMix_WasapiFail(u"自前ミキシング作業用バッファの確保に失敗しました\n");
  }
  // Set before the thread is created; a thread that found it still zero would end at once.
  o.WasapiRun = 1;
  DWORD id = 0;
  o.WasapiThread = g_WinAPI.CreateThread(nullptr, 0, SoundWin_WASAPI_PlayThread, nullptr, 0, &id);
  if (o.WasapiThread == nullptr) {
    o.WasapiRun = 0;
    return OwnMix_WasapiFail(u"オーディオ再生用スレッドの作成に失敗しました\n");
  }
  g_WinAPI.SetThreadPriority(o.WasapiThread, OWNMIX_THREAD_PRIORITY);
  // Started last, when the buffer holds silence and the thread that refills it has been created.
  o.WasapiClient->Start();
  Log_AddUtf16(o.WasapiExclusive ? u"動作モード         : 排他モード\n" : u"動作モード         : 共有モード\n");
  Log_DecreaseIndent();
  Log_AddUtf16(u"WASAPI の初期化は正常に終了しました\n");
  return 0;
}

int SoundWin_WASAPI_Terminate(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // The thread goes first because it uses the client and the render service; then the stream is
  // stopped and the objects are released. After a failed start-up the fields are null and the
  // steps do nothing.
  OwnMix_WasapiJoinThread();
  if (o.WasapiClient != nullptr) o.WasapiClient->Stop();
  OwnMix_WasapiRelease();
  return 0;
}

// Position divided by frequency is the stream time in seconds. Returns -1 and leaves both results
// untouched when there is no WASAPI clock, as with waveOut output, or when a query fails.
int Sound_Platform_GetOutputClock(uint64_t *position, uint64_t *frequency) {
  IAudioClock *clock = g_SoundOutput.WasapiClock;
  if (clock == nullptr) return -1;
  UINT64 f = 0, p = 0;
  if (FAILED(clock->GetFrequency(&f)) || FAILED(clock->GetPosition(&p, nullptr))) return -1;
  *position = p;
  *frequency = f;
  return 0;
}

int SoundWin_WaveOut_Initialize(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  s.SoftwareMixing = 1;
  Log_AddUtf16(u"MME waveOut の初期化を行います\n");
  Log_IncreaseIndent();
  // Cleared before the device opens, since the callback drops finished blocks for as long as it is
  // set and playback would end after the first two.
  o.WaveOutClosing = 0;
  const uint32_t rate = OWNMIX_WAVEOUT_RATE;
  // 44100 / 30 = 1470 frames per block, or 33.333 ms; at 4 bytes per frame a block takes 5880
  // bytes and the pair 11760.
  o.WaveOutBlockFrames = rate / OWNMIX_WAVEOUT_BLOCKS_PER_SECOND;
  WAVEFORMATEXTENSIBLE &device = o.DeviceFormat.Format;
  std::memset(&o.DeviceFormat, 0, sizeof(o.DeviceFormat));
  device.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  device.Format.nChannels = 2;
  device.Format.nSamplesPerSec = rate;
  device.Format.wBitsPerSample = 16;
  device.Format.nBlockAlign = 4;
  device.Format.nAvgBytesPerSec = rate * 4;
  device.Format.cbSize = 22;
  device.Samples.wValidBitsPerSample = 16;
  device.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  device.SubFormat = SOUNDWIN_SUBFORMAT_PCM;
  OwnMix_SetMixFormat(device);
  OwnMix_LogFormat(device, false);
  Log_PrintfUtf16(u"遅延時間           : %.3f ms", double(o.WaveOutBlockFrames) / double(rate) * 1000.0);

  // Undoes just the log indent and the mixing flag; the device and the block memory must be dealt
  // with before it is called.
  const auto fail = [&](const char16_t *text) {
    Log_DecreaseIndent();
    Log_AddUtf16(text);
    s.SoftwareMixing = 0;
    return -1;
  };
  if (Sound_SetupMixBuffer(0, int(o.WaveOutBlockFrames)) < 0) return fail(u"自前ミキシング作業用バッファの確保に失敗しました\n");
  // The device is opened with a plain PCM header of the same rate and sample layout, while
  // DeviceFormat keeps the extensible record that the mixing reads.
  WAVEFORMATEX plain = device.Format;
  plain.wFormatTag = WAVE_FORMAT_PCM;
  plain.cbSize = 0;
  if (g_WinAPI.waveOutOpen(&o.WaveOut, OWNMIX_WAVE_MAPPER, &plain, DWORD_PTR(SoundWin_WaveOutCallback), 0, OWNMIX_CALLBACK_FUNCTION) !=
      MMSYSERR_NOERROR) {
    o.WaveOut = nullptr;
    return fail(u"waveOutOpen が失敗しました\n");
  }
  const DWORD blockBytes = o.WaveOutBlockFrames * 4;
  o.WaveOutData = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(blockBytes) * OWNMIX_WAVEOUT_BLOCKS));
  if (o.WaveOutData == nullptr) {
    g_WinAPI.waveOutReset(o.WaveOut);
    g_WinAPI.waveOutClose(o.WaveOut);
    o.WaveOut = nullptr;
    return fail(u"waveOutWrite 用のバッファの確保に失敗しました\n");
  }
  // Counts the headers that were prepared, so that the clean-up unprepares exactly those and the
  // message can tell which call failed.
  int prepared = 0;
  for (int i = 0; i < OWNMIX_WAVEOUT_BLOCKS; ++i) {
    WAVEHDR &h = o.WaveOutHeaders[i];
    std::memset(&h, 0, sizeof(h));
    h.lpData = reinterpret_cast<LPSTR>(o.WaveOutData + blockBytes * i);
    h.dwBufferLength = blockBytes;
    h.dwLoops = 1;
    if (g_WinAPI.waveOutPrepareHeader(o.WaveOut, &h, sizeof(h)) != MMSYSERR_NOERROR) break;
    ++prepared;
  }
  bool written = prepared == OWNMIX_WAVEOUT_BLOCKS;
  for (int i = 0; written && i < OWNMIX_WAVEOUT_BLOCKS; ++i) {
    // Each block is mixed before it is queued, and both must be queued: the callback refills one
    // while the other is playing.
    OwnMix_WaveOutMix(&o.WaveOutHeaders[i]);
    written = g_WinAPI.waveOutWrite(o.WaveOut, &o.WaveOutHeaders[i], sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }
  if (!written) {
    // The order matters: the flag stops the callback from queueing again, the reset returns the
    // queued blocks, and only then can the headers be unprepared. The memory is freed after the
    // device is closed, since the blocks lie in it.
    o.WaveOutClosing = 1;
    g_WinAPI.waveOutReset(o.WaveOut);
    for (int i = 0; i < prepared; ++i) g_WinAPI.waveOutUnprepareHeader(o.WaveOut, &o.WaveOutHeaders[i], sizeof(WAVEHDR));
    g_WinAPI.waveOutClose(o.WaveOut);
    o.WaveOut = nullptr;
    Memory_Free(o.WaveOutData);
    o.WaveOutData = nullptr;
    return fail(prepared < OWNMIX_WAVEOUT_BLOCKS ? u"waveOutPrepareHeader が失敗しました\n" : u"waveOutWrite が失敗しました\n");
  }
  Log_DecreaseIndent();
  Log_AddUtf16(u"MME waveOut の初期化は正常に終了しました\n");
  return 0;
}

int SoundWin_WaveOut_Terminate(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  // A null handle means that the start-up never succeeded or that this has already run, so there
  // is nothing to undo.
  if (o.WaveOut == nullptr) return 0;
  o.WaveOutClosing = 1;
  g_WinAPI.waveOutReset(o.WaveOut);
  for (WAVEHDR &h : o.WaveOutHeaders) g_WinAPI.waveOutUnprepareHeader(o.WaveOut, &h, sizeof(WAVEHDR));
  g_WinAPI.waveOutClose(o.WaveOut);
  o.WaveOut = nullptr;
  Memory_Free(o.WaveOutData);
  o.WaveOutData = nullptr;
  return 0;
}

// Halts the outputs that call the mixer but releases none of their objects; the two terminate
// functions do that and can still run afterwards. WaveOutClosing stays set until the next waveOut
// start-up.
int SoundWin_OwnMix_Stop(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  OwnMix_WasapiJoinThread();
  if (o.WaveOut != nullptr) {
    o.WaveOutClosing = 1;
    g_WinAPI.waveOutReset(o.WaveOut);
  }
  // The driver's thread calls the mixer too: it stops switching buffers before the lock goes.
  if (SoundWin_ASIO_IsRunning()) o.AsioDrivers[o.AsioSelected]->Stop();
  return 0;
}
