// MP3 decoded through DirectShow: method 4 of the sound decoder. The whole stream is copied into
// memory and run once through a graph of the library's memory reader, the system's MPEG audio
// splitter and decoder (chosen by the graph from the reader's type), the library's sample grabber and
// the system's null renderer, with no reference clock so that it decodes as fast as it can. The PCM
// stays in the decoder's method state; the front end (QnSoundConvert) serves reads and seeks from it.
// Calls the DirectShow filters (QnUseCStrmBaseFilter), COM through the function table, the message
// pump, the heap and the log. Owns nothing between calls.

#include "QnUseCStrmBaseFilter.h"  // first: the DirectShow headers in the order the base layer needs

#include <mmreg.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "QnLog.h"
#include "QnMemory.h"
#include "QnSoundConvert.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"

// ---- Constants -----------------------------------------------------------------------------------

// The PCM buffer starts at ten times the MP3 and grows by 1 MB (more when one sample needs it).
static constexpr int64_t DSMP3_CAPACITY_FACTOR = 10;
static constexpr int64_t DSMP3_GROW_BYTES = 1048576;
static constexpr long DSMP3_WAIT_MS = 100;
static constexpr long DSMP3_EVENT_COMPLETE = 1;    // EC_COMPLETE
static constexpr long DSMP3_EVENT_ERRORABORT = 3;  // EC_ERRORABORT
// The system's null renderer (its class identifier is missing from the MinGW headers).
static const CLSID DSMP3_CLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// ---- Records -------------------------------------------------------------------------------------

// Everything one set-up holds, released in one place.
struct DSMP3_GRAPH {
  uint8_t *Mp3;
  D_CMemStream *Stream;
  D_CMemReader *Reader;
  IBaseFilter *NullRenderer;
  IGraphBuilder *Graph;
  D_CSampleGrabber *Grabber;
  IMediaFilter *MediaFilter;
  IMediaControl *MediaControl;
  IMediaEvent *MediaEvent;
};

// ---- Internal functions --------------------------------------------------------------------------

template <typename T> static void DShowMP3_Release(T **object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

// The graph goes first so that it lets go of the filters; the grabber and the reader then lose their
// last reference (the set-up's own) exactly once.
static void DShowMP3_ReleaseGraph(DSMP3_GRAPH *g) {
  if (g->MediaControl != nullptr) g->MediaControl->Stop();
  DShowMP3_Release(&g->MediaEvent);
  DShowMP3_Release(&g->MediaFilter);
  DShowMP3_Release(&g->MediaControl);
  DShowMP3_Release(&g->Graph);
  DShowMP3_Release(&g->Grabber);
  DShowMP3_Release(&g->NullRenderer);
  D_CMemReader_DeleteInstance(g->Reader);
  g->Reader = nullptr;
  D_CMemStream_DeleteInstance(g->Stream);
  g->Stream = nullptr;
  Memory_Free(g->Mp3);
  g->Mp3 = nullptr;
}

// Swaps the renderer the graph chose for the null renderer: the first filter with a connected input
// pin and no output pin.
static HRESULT DShowMP3_SwapRenderer(DSMP3_GRAPH *g) {
  IEnumFilters *filters = nullptr;
  if (FAILED(g->Graph->EnumFilters(&filters)) || filters == nullptr) return E_FAIL;
  IPin *upstream = nullptr;
  IBaseFilter *filter = nullptr;
  while (upstream == nullptr && filters->Next(1, &filter, nullptr) == S_OK) {
    IPin *input = GetFilterPin(filter, 0);
    IPin *output = GetFilterPin(filter, 1);
    if (input != nullptr && output == nullptr && filter != g->NullRenderer && SUCCEEDED(input->ConnectedTo(&upstream))) {
      g->Graph->Disconnect(upstream);
      g->Graph->Disconnect(input);
    }
    if (input != nullptr) input->Release();
    if (output != nullptr) output->Release();
    filter->Release();
  }
  filters->Release();
  if (upstream == nullptr) return E_FAIL;
  IPin *nullInput = GetFilterPin(g->NullRenderer, 0);
  const HRESULT hr = nullInput != nullptr ? g->Graph->ConnectDirect(upstream, nullInput, nullptr) : E_FAIL;
  if (nullInput != nullptr) nullInput->Release();
  upstream->Release();
  return hr;
}

static void DShowMP3_FreeMediaType(AM_MEDIA_TYPE *type) {
  if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  type->pbFormat = nullptr;
  type->pUnk = nullptr;
}

// ---- Public functions ----------------------------------------------------------------------------

IPin *GetFilterPin(IBaseFilter *filter, int direction) {
  if (filter == nullptr) return nullptr;
  IEnumPins *pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin *pin = nullptr, *found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && int(dir) == direction) {
      found = pin;  // the enumerator's reference becomes the caller's
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

HRESULT SoundConvert_DirectShowMP3OnSample(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL,
                                           void *user) {
  SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(static_cast<SOUND_CONVERT_DATA *>(user));
  BYTE *data = nullptr;
  if (state->Pcm == nullptr || sample == nullptr || FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  const int64_t length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  if (int64_t(state->Count) + length > state->Capacity) {
    // The counts are 32-bit: a sound that would pass them loses its buffer (the set-up then fails).
    const int64_t capacity = int64_t(state->Capacity) + std::max(DSMP3_GROW_BYTES, length);
    uint8_t *grown = capacity <= INT32_MAX ? static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(capacity))) : nullptr;
    if (grown != nullptr) std::memcpy(grown, state->Pcm, size_t(state->Count));
    Memory_Free(state->Pcm);
    state->Pcm = grown;
    if (grown == nullptr) return S_OK;
    state->Capacity = int32_t(capacity);
  }
  std::memcpy(state->Pcm + state->Count, data, size_t(length));
  state->Count += int32_t(length);
  return S_OK;
}

int SoundConvert_SetupDirectShowMP3(SOUND_CONVERT_DATA *decoder) {
  if (decoder == nullptr || decoder->Stream.functions.Seek == nullptr || decoder->Stream.functions.Tell == nullptr ||
      decoder->Stream.functions.Read == nullptr) {
    return -1;
  }
  WinAPI_Setup();
  SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  DSMP3_GRAPH g{};
  auto fail = [&](const char16_t *text) {
    if (text != nullptr) Log_AddUtf16(text);
    DShowMP3_ReleaseGraph(&g);
    Memory_Free(state->Pcm);
    std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
    return -1;
  };

  // The whole stream in memory; its size is held to what the 32-bit counts can grow from.
  const DATA_STREAM &in = decoder->Stream;
  in.functions.Seek(in.stream, 0, FILE_SEEK_END);
  const int64_t size = in.functions.Tell(in.stream);
  in.functions.Seek(in.stream, 0, FILE_SEEK_SET);
  if (size <= 0 || size > INT32_MAX / DSMP3_CAPACITY_FACTOR) return fail(nullptr);
  g.Mp3 = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(size)));
  if (g.Mp3 == nullptr || in.functions.Read(g.Mp3, 1, uint64_t(size), in.stream) != uint64_t(size)) return fail(nullptr);

  g.Stream = D_CMemStream_CreateInstance(g.Mp3, size, 0xFFFFFFFFu);
  if (g.Stream == nullptr) return fail(u"MP3変換用 D_CMemStream の作成に失敗しました\n");
  AM_MEDIA_TYPE streamType{};
  streamType.majortype = MEDIATYPE_Stream;
  streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
  HRESULT hr = S_OK;
  g.Reader = D_CMemReader_CreateInstance(g.Stream, &streamType, &hr);
  if (g.Reader == nullptr) return fail(u"MP3変換用 D_CMemReader の作成に失敗しました\n");
  if (FAILED(WinAPI_CoCreateInstance(DSMP3_CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&g.NullRenderer), 0))) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g.NullRenderer = nullptr;
    if (FAILED(WinAPI_CoCreateInstance(DSMP3_CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void **>(&g.NullRenderer), 0)))
      g.NullRenderer = nullptr;
  }
  if (g.NullRenderer == nullptr) return fail(u"MP3変換用 NullRender の作成に失敗しました\n");
  if (FAILED(WinAPI_CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&g.Graph), 0)) ||
      g.Graph == nullptr) {
    g.Graph = nullptr;
    return fail(u"MP3変換用 IGraphBuilder の作成に失敗しました\n");
  }
  g.Grabber = D_CSampleGrabber_CreateInstance(nullptr, &hr);
  if (g.Grabber == nullptr) return fail(u"MP3変換用 D_CSampleGrabber の作成に失敗しました\n");
  AM_MEDIA_TYPE pcmType{};
  pcmType.majortype = MEDIATYPE_Audio;
  pcmType.subtype = MEDIASUBTYPE_PCM;
  if (FAILED(g.Grabber->SetAcceptedMediaType(&pcmType)))
    return fail(u"サンプルグラバフィルタのメディアタイプの設定に失敗しました\n");
  if (FAILED(g.Graph->AddFilter(g.Grabber, L"SampleGrabber")))
    return fail(u"サンプルグラバフィルタのグラフへの追加に失敗しました\n");
  if (FAILED(g.Graph->AddFilter(g.Reader, L"MemFile"))) return fail(u"メモリファイルフィルタのグラフへの追加に失敗しました\n");
  IPin *readerOut = GetFilterPin(g.Reader, 1);
  hr = readerOut != nullptr ? g.Graph->Render(readerOut) : E_FAIL;
  if (readerOut != nullptr) readerOut->Release();
  if (FAILED(hr)) return fail(u"グラフの構築に失敗しました\n");
  if (FAILED(g.Graph->AddFilter(g.NullRenderer, L"File Renderer")))
    return fail(u"ヌルレンダラーフィルタのグラフへの追加に失敗しました\n");
  if (FAILED(DShowMP3_SwapRenderer(&g))) return fail(u"既存レンダラーをNullレンダラーと交換する処理が失敗しました\n");

  AM_MEDIA_TYPE connected{};
  if (FAILED(g.Grabber->GetConnectedMediaType(&connected)))
    return fail(u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。\n");
  const bool waveFormat = connected.formattype == FORMAT_WaveFormatEx && connected.pbFormat != nullptr &&
                          connected.cbFormat >= sizeof(WAVEFORMATEX);
  WAVEFORMATEX wave{};
  if (waveFormat) std::memcpy(&wave, connected.pbFormat, sizeof(wave));
  DShowMP3_FreeMediaType(&connected);
  if (!waveFormat) return fail(u"サポート外のストリームフォーマットです。\n");
  // A format that cannot describe whole frames is refused with the unsupported texts as well.
  if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.nChannels == 0 || wave.nBlockAlign == 0 || wave.nSamplesPerSec == 0 ||
      wave.nBlockAlign % wave.nChannels != 0)
    return fail(u"サポート外のオーディオフォーマットです。\n");
  SOUND_WAVE_FORMAT &out = decoder->OutputFormat;
  out.FormatTag = WAVE_FORMAT_TAG_PCM;
  out.Channels = wave.nChannels;
  out.SamplesPerSec = wave.nSamplesPerSec;
  out.BlockAlign = wave.nBlockAlign;
  out.AvgBytesPerSec = uint32_t(wave.nBlockAlign) * wave.nSamplesPerSec;
  out.BitsPerSample = uint16_t(wave.nBlockAlign * 8 / wave.nChannels);
  out.ExtraSize = 0;

  if (FAILED(g.Grabber->SetCallback(SoundConvert_DirectShowMP3OnSample, decoder)))
    return fail(u"コールバック関数を設定できません\n");
  state->Capacity = int32_t(size * DSMP3_CAPACITY_FACTOR);
  state->Pcm = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(state->Capacity)));
  if (state->Pcm == nullptr) return fail(u"PCMデータを格納するメモリ領域の確保に失敗しました\n");

  if (FAILED(g.Graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&g.MediaFilter))))
    return fail(u"IMediaFilter の取得に失敗しました\n");
  g.MediaFilter->SetSyncSource(nullptr);
  if (FAILED(g.Graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&g.MediaControl))))
    return fail(u"IMediaControl の取得に失敗しました\n");
  if (FAILED(g.Graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&g.MediaEvent))))
    return fail(u"IMediaEvent の取得に失敗しました\n");
  if (FAILED(g.MediaControl->Run())) return fail(u"MP3変換の途中でエラーが発生しました\n");
  for (;;) {
    if (System_PumpMessages() != 0) return fail(u"MP3変換の途中でソフトが終了しました\n");
    long code = 0;
    if (FAILED(g.MediaEvent->WaitForCompletion(DSMP3_WAIT_MS, &code))) continue;
    if (code == DSMP3_EVENT_ERRORABORT) return fail(u"MP3変換の途中でエラーが発生しました\n");
    if (code == DSMP3_EVENT_COMPLETE) break;
  }
  // The graph stops before the buffer is looked at: the streaming thread is the only writer until then.
  g.MediaControl->Stop();
  if (state->Pcm == nullptr) return fail(u"PCMデータを格納するメモリ領域の再確保に失敗しました\n");

  decoder->Method = SOUND_CONVERT_METHOD_DSMP3;
  decoder->OutputBlockSize = out.AvgBytesPerSec;
  DShowMP3_ReleaseGraph(&g);
  return 0;
}
