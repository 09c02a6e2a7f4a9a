// MP3 decoded through DirectShow: method 4 of the sound decoder. Only data holding an MPEG audio
// stream near its start is taken (frame headers that agree, one after another, found by a bounded
// scan past any leading bytes or ID3v2 tag), and never a container that an earlier method knows (RIFF
// or RF64 WAVE, Ogg): the system's splitter finds frames in any bytes, and would turn such a file,
// which its own reader refused as damaged, into a burst of noise. The whole stream is copied into
// memory and, from its first frame on, run once through a graph of the library's memory reader, the
// system's MPEG audio splitter and decoder (chosen by the graph from the reader's type), the library's
// sample grabber and the system's null renderer, with no reference clock so that it decodes as fast
// as it can. The PCM stays in the decoder's method state; the front end (QnSoundConvert) serves
// reads and seeks from it.
// Calls the DirectShow filters (QnUseCStrmBaseFilter), COM through the function table, the message
// pump, the heap and the log. The graph lives on a worker of its own (QnSoundWinWorker), given up when
// it does not answer. Owns nothing between calls.

#include "QnUseCStrmBaseFilter.h"  // first: the DirectShow headers in the order the base layer needs

#include <mmreg.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "QnLog.h"
#include "QnMemory.h"
#include "QnSoundConvert.h"
#include "QnSystemWin.h"
#include "QnSoundWinWorker.h"
#include "QnWinAPI.h"

// ---- Constants -----------------------------------------------------------------------------------

// The PCM buffer starts at ten times the MP3 and grows by 1 MB (more when one sample needs it).
static constexpr int64_t DSMP3_CAPACITY_FACTOR = 10;
static constexpr int64_t DSMP3_GROW_BYTES = 1048576;
static constexpr long DSMP3_WAIT_MS = 100;
static constexpr long DSMP3_EVENT_COMPLETE = 1;    // EC_COMPLETE
static constexpr long DSMP3_EVENT_ERRORABORT = 3;  // EC_ERRORABORT
// Frame headers that must agree, one right after another, before data counts as MPEG audio (fewer
// when the data ends first, for frames at the very start or right after an ID3v2 tag).
static constexpr int DSMP3_FRAMES_THAT_AGREE = 3;
static constexpr int64_t DSMP3_ID3V2_HEADER = 10;
static constexpr int64_t DSMP3_ID3V2_FOOTER_FLAG = 0x10;
static constexpr int64_t DSMP3_FRAME_HEADER = 4;
// How far from the start (or from an ID3v2 header) the first frame is looked for.
static constexpr int64_t DSMP3_SCAN_BYTES = 262144;
// A free-format frame is measured to the next header of its stream, which lies within this (640 kbit/s
// at 8 kHz, the largest frame any decoder takes).
static constexpr int64_t DSMP3_FREE_FRAME_MAX = 5761;
// Bytes the scan may search for free-format frames' next headers in all, so that data full of
// look-alike headers costs a bounded time.
static constexpr int64_t DSMP3_FREE_SEARCH_BUDGET = int64_t(8) << 20;
// The system's null renderer (its class identifier is missing from the MinGW headers).
static const CLSID DSMP3_CLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// ---- Records -------------------------------------------------------------------------------------

// Everything one set-up holds, made and released on its worker (QnSoundWinWorker): a graph that never
// answers is given up, and then the worker releases all of it whenever the graph lets go. Every
// buffer the graph's threads may touch lives on the worker heap.
struct DSMP3_JOB {
  uint8_t *Mp3;
  int64_t Mp3Size;
  int64_t AudioStart;            // the first frame's offset in Mp3
  D_CMemStream *Stream;
  D_CMemReader *Reader;
  IBaseFilter *NullRenderer;
  IGraphBuilder *Graph;
  D_CSampleGrabber *Grabber;
  IMediaFilter *MediaFilter;
  IMediaControl *MediaControl;
  IMediaEvent *MediaEvent;
  uint8_t *Pcm;                  // written by the sample callback on the graph's streaming thread
  int64_t Capacity;
  int64_t Count;
  int32_t PcmLost;               // a growth failed
  SOUND_WAVE_FORMAT Format;
  const char16_t *Failure;       // the text of a failed set-up
  volatile long Progress;        // samples delivered: a graph that decodes is not given up
  volatile long Cancel;          // the program is ending
};

// ---- Internal functions --------------------------------------------------------------------------

// An ID3v2 tag at the start: "ID3", a version and revision below 0xFF, flags and a size of four
// 7-bit bytes.
static bool DShowMP3_StartsWithId3v2(const uint8_t *data, int64_t size) {
  return size >= DSMP3_ID3V2_HEADER && std::memcmp(data, "ID3", 3) == 0 && data[3] != 0xFF && data[4] != 0xFF &&
         ((data[6] | data[7] | data[8] | data[9]) & 0x80) == 0;
}

// Where an intact ID3v2 tag says it ends: header, body and (version 4) footer.
static int64_t DShowMP3_Id3v2End(const uint8_t *data) {
  const int64_t body = int64_t(data[6]) << 21 | int64_t(data[7]) << 14 | int64_t(data[8]) << 7 | int64_t(data[9]);
  return DSMP3_ID3V2_HEADER + body + ((data[5] & DSMP3_ID3V2_FOOTER_FLAG) != 0 ? DSMP3_ID3V2_HEADER : 0);
}

// The bytes a padding bit adds: a slot, four bytes in Layer I and one in the others.
static int64_t DShowMP3_Slot(const MP3_FRAME_HEADER &h) { return h.Layer == 0 ? 4 : 1; }

// The length of the frame at at: its header's, or for a free-format frame (bit-rate index 0) the
// distance to the next header of the same stream (same version, layer, protection, rate and channel
// mode). 0 when that header lies nearer than the frame of the lowest listed bit rate would end or
// beyond the largest frame, when the frame holds nothing but one byte value (a quiet stretch of
// samples repeats a look-alike header), or when the search budget is spent.
static int64_t DShowMP3_FrameLength(const uint8_t *data, int64_t size, int64_t at, const MP3_FRAME_HEADER &h, int64_t *budget) {
  if (h.BitRateIndex != 0) return h.FrameLength;
  MP3_FRAME_HEADER lowest;
  const uint8_t listed[4] = {data[at], data[at + 1], uint8_t((data[at + 2] & 0x0D) | 0x10), data[at + 3]};
  if (SoundConvertWin_ParseMP3FrameHeader(listed, &lowest) != 0 || lowest.FrameLength <= 0) return 0;
  const int64_t last = std::min(size - DSMP3_FRAME_HEADER, at + DSMP3_FREE_FRAME_MAX);
  int64_t next = at + DSMP3_FRAME_HEADER;
  for (; next <= last; ++next) {
    const uint8_t *p = static_cast<const uint8_t *>(std::memchr(data + next, 0xFF, size_t(last - next + 1)));
    if (p == nullptr) {
      next = last + 1;
      break;
    }
    next = p - data;
    if (p[1] == data[at + 1] && (p[2] & 0xFC) == (data[at + 2] & 0xFC) && (p[3] & 0xC0) == (data[at + 3] & 0xC0)) break;
  }
  *budget -= std::min(next, last) - at;
  if (*budget < 0 || next > last || next - at < lowest.FrameLength) return 0;
  const uint8_t *body = data + at + DSMP3_FRAME_HEADER;
  if (std::all_of(body, data + next, [body](uint8_t b) { return b == body[0]; })) return 0;
  return next - at;
}

// Whether frame headers of one version, layer and sample rate follow one another from at on, each
// right after the frame before, until enough agree. A free-format stream's frames must also keep one
// length besides padding (so that runs of like bytes, a quiet stretch of samples, do not pass for
// one). With shortRun, a run that the data or an ID3v1 tag ends after its first frame agrees too.
static bool DShowMP3_FramesAgreeAt(const uint8_t *data, int64_t size, int64_t at, bool shortRun, int64_t *budget) {
  MP3_FRAME_HEADER first = {};
  int64_t freeLength = -1;
  for (int frames = 0; frames < DSMP3_FRAMES_THAT_AGREE; ++frames) {
    if (frames > 0 && (at + DSMP3_FRAME_HEADER > size || (at + 3 <= size && std::memcmp(data + at, "TAG", 3) == 0)))
      return shortRun;
    MP3_FRAME_HEADER header;
    if (at + DSMP3_FRAME_HEADER > size || SoundConvertWin_ParseMP3FrameHeader(data + at, &header) != 0) return false;
    if (frames == 0) first = header;
    if (header.Version != first.Version || header.Layer != first.Layer || header.SampleRate != first.SampleRate ||
        (header.BitRateIndex == 0) != (first.BitRateIndex == 0))
      return false;
    const int64_t length = DShowMP3_FrameLength(data, size, at, header, budget);
    if (length <= 0) return frames > 0 && shortRun && header.BitRateIndex == 0 && size - at <= DSMP3_FREE_FRAME_MAX;
    if (header.BitRateIndex == 0) {
      const int64_t plain = length - header.Padding * DShowMP3_Slot(header);
      if (freeLength < 0) freeLength = plain;
      if (plain != freeLength) return false;
    }
    at += length;
  }
  return true;
}

// Where the MPEG audio in the data begins, or -1. A container that an earlier method knows is none.
// Frames at the very start or right after an intact ID3v2 tag are taken; else the first place within
// a bounded scan (from the ID3v2 header on, when its size proves damaged) where frame headers agree.
static int64_t DShowMP3_FindAudio(const uint8_t *data, int64_t size) {
  if (size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RF64", 4) == 0 || std::memcmp(data, "OggS", 4) == 0))
    return -1;
  int64_t budget = DSMP3_FREE_SEARCH_BUDGET;
  int64_t from = 0;
  if (size >= DSMP3_ID3V2_HEADER && std::memcmp(data, "ID3", 3) == 0) {
    if (DShowMP3_StartsWithId3v2(data, size)) {
      const int64_t end = DShowMP3_Id3v2End(data);
      if (end < size && DShowMP3_FramesAgreeAt(data, size, end, true, &budget)) return end;
    }
    from = DSMP3_ID3V2_HEADER;
  } else if (DShowMP3_FramesAgreeAt(data, size, 0, true, &budget)) {
    return 0;
  }
  const int64_t last = std::min(size - DSMP3_FRAME_HEADER, from + DSMP3_SCAN_BYTES);
  for (int64_t at = from; at <= last; ++at) {
    if (data[at] == 0xFF && (data[at + 1] & 0xE0) == 0xE0 && DShowMP3_FramesAgreeAt(data, size, at, false, &budget)) return at;
  }
  return -1;
}

template <typename T> static void DShowMP3_Release(T **object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

// The graph goes first so that it lets go of the filters; the grabber and the reader then lose their
// last reference (the set-up's own) exactly once.
static void DShowMP3_ReleaseGraph(DSMP3_JOB *g) {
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
}

static void DShowMP3_ReleaseJob(void *context) {
  DSMP3_JOB *job = static_cast<DSMP3_JOB *>(context);
  DShowMP3_ReleaseGraph(job);
  SoundWinWorker_Free(job->Mp3);
  SoundWinWorker_Free(job->Pcm);
  SoundWinWorker_Free(job);
}

// Swaps the renderer the graph chose for the null renderer: the first filter with a connected input
// pin and no output pin.
static HRESULT DShowMP3_SwapRenderer(DSMP3_JOB *g) {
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

// The whole graph's life, on the worker: built, run to its end, released. 0 with the PCM and its
// format in the job, or -1 with the failure's text.
static int DShowMP3_Run(void *context) {
  DSMP3_JOB *g = static_cast<DSMP3_JOB *>(context);
  auto fail = [&](const char16_t *text) {
    g->Failure = text;
    DShowMP3_ReleaseGraph(g);
    return -1;
  };
  // The splitter gets the stream from its first frame on: what comes before it is not its to read.
  g->Stream = D_CMemStream_CreateInstance(g->Mp3 + g->AudioStart, g->Mp3Size - g->AudioStart, 0xFFFFFFFFu);
  if (g->Stream == nullptr) return fail(u"MP3変換用 D_CMemStream の作成に失敗しました\n");
  AM_MEDIA_TYPE streamType{};
  streamType.majortype = MEDIATYPE_Stream;
  streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
  HRESULT hr = S_OK;
  g->Reader = D_CMemReader_CreateInstance(g->Stream, &streamType, &hr);
  if (g->Reader == nullptr) return fail(u"MP3変換用 D_CMemReader の作成に失敗しました\n");
  if (FAILED(WinAPI_CoCreateInstance(DSMP3_CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&g->NullRenderer), 0)))
    g->NullRenderer = nullptr;
  if (g->NullRenderer == nullptr) return fail(u"MP3変換用 NullRender の作成に失敗しました\n");
  if (FAILED(WinAPI_CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&g->Graph), 0)) ||
      g->Graph == nullptr) {
    g->Graph = nullptr;
    return fail(u"MP3変換用 IGraphBuilder の作成に失敗しました\n");
  }
  g->Grabber = D_CSampleGrabber_CreateInstance(nullptr, &hr);
  if (g->Grabber == nullptr) return fail(u"MP3変換用 D_CSampleGrabber の作成に失敗しました\n");
  AM_MEDIA_TYPE pcmType{};
  pcmType.majortype = MEDIATYPE_Audio;
  pcmType.subtype = MEDIASUBTYPE_PCM;
  if (FAILED(g->Grabber->SetAcceptedMediaType(&pcmType)))
    return fail(u"サンプルグラバフィルタのメディアタイプの設定に失敗しました\n");
  if (FAILED(g->Graph->AddFilter(g->Grabber, L"SampleGrabber")))
    return fail(u"サンプルグラバフィルタのグラフへの追加に失敗しました\n");
  if (FAILED(g->Graph->AddFilter(g->Reader, L"MemFile"))) return fail(u"メモリファイルフィルタのグラフへの追加に失敗しました\n");
  IPin *readerOut = GetFilterPin(g->Reader, 1);
  hr = readerOut != nullptr ? g->Graph->Render(readerOut) : E_FAIL;
  if (readerOut != nullptr) readerOut->Release();
  if (FAILED(hr)) return fail(u"グラフの構築に失敗しました\n");
  if (FAILED(g->Graph->AddFilter(g->NullRenderer, L"File Renderer")))
    return fail(u"ヌルレンダラーフィルタのグラフへの追加に失敗しました\n");
  if (FAILED(DShowMP3_SwapRenderer(g))) return fail(u"既存レンダラーをNullレンダラーと交換する処理が失敗しました\n");

  AM_MEDIA_TYPE connected{};
  if (FAILED(g->Grabber->GetConnectedMediaType(&connected)))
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
  SOUND_WAVE_FORMAT &out = g->Format;
  out.FormatTag = WAVE_FORMAT_TAG_PCM;
  out.Channels = wave.nChannels;
  out.SamplesPerSec = wave.nSamplesPerSec;
  out.BlockAlign = wave.nBlockAlign;
  out.AvgBytesPerSec = uint32_t(wave.nBlockAlign) * wave.nSamplesPerSec;
  out.BitsPerSample = uint16_t(wave.nBlockAlign * 8 / wave.nChannels);
  out.ExtraSize = 0;

  if (FAILED(g->Grabber->SetCallback(SoundConvert_DirectShowMP3OnSample, g))) return fail(u"コールバック関数を設定できません\n");
  g->Capacity = g->Mp3Size * DSMP3_CAPACITY_FACTOR;
  g->Pcm = static_cast<uint8_t *>(SoundWinWorker_Alloc(size_t(g->Capacity)));
  if (g->Pcm == nullptr) return fail(u"PCMデータを格納するメモリ領域の確保に失敗しました\n");

  if (FAILED(g->Graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&g->MediaFilter))))
    return fail(u"IMediaFilter の取得に失敗しました\n");
  g->MediaFilter->SetSyncSource(nullptr);
  if (FAILED(g->Graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&g->MediaControl))))
    return fail(u"IMediaControl の取得に失敗しました\n");
  if (FAILED(g->Graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&g->MediaEvent))))
    return fail(u"IMediaEvent の取得に失敗しました\n");
  if (FAILED(g->MediaControl->Run())) return fail(u"MP3変換の途中でエラーが発生しました\n");
  for (;;) {
    if (g->Cancel) return fail(u"MP3変換の途中でソフトが終了しました\n");
    long code = 0;
    if (FAILED(g->MediaEvent->WaitForCompletion(DSMP3_WAIT_MS, &code))) continue;
    if (code == DSMP3_EVENT_ERRORABORT) return fail(u"MP3変換の途中でエラーが発生しました\n");
    if (code == DSMP3_EVENT_COMPLETE) break;
  }
  // The graph stops before the buffer is looked at: the streaming thread is the only writer until then.
  g->MediaControl->Stop();
  if (g->PcmLost) return fail(u"PCMデータを格納するメモリ領域の再確保に失敗しました\n");
  // A graph that completes without one sample decoded nothing (Wine's decoder with free-format
  // frames): no sound is set up, and the next method may try.
  if (g->Count < g->Format.BlockAlign) return fail(u"MP3変換でPCMデータが得られませんでした\n");
  DShowMP3_ReleaseGraph(g);
  return 0;
}

// The owner's wait pumps the window's messages; a program that is ending stops the decode.
static void DShowMP3_Idle(void *context) {
  if (System_PumpMessages() != 0) InterlockedExchange(&static_cast<DSMP3_JOB *>(context)->Cancel, 1);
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

HRESULT SoundConvert_DirectShowMP3OnSample(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *user) {
  DSMP3_JOB *job = static_cast<DSMP3_JOB *>(user);
  BYTE *data = nullptr;
  if (job->Pcm == nullptr || sample == nullptr || FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  const int64_t length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  InterlockedIncrement(&job->Progress);
  if (job->Count + length > job->Capacity) {
    // The counts are 32-bit: a sound that would pass them loses its buffer (the set-up then fails).
    const int64_t capacity = job->Capacity + std::max(DSMP3_GROW_BYTES, length);
    uint8_t *grown = capacity <= INT32_MAX ? static_cast<uint8_t *>(SoundWinWorker_Alloc(size_t(capacity))) : nullptr;
    if (grown != nullptr) std::memcpy(grown, job->Pcm, size_t(job->Count));
    SoundWinWorker_Free(job->Pcm);
    job->Pcm = grown;
    if (grown == nullptr) {
      job->PcmLost = 1;
      return S_OK;
    }
    job->Capacity = capacity;
  }
  std::memcpy(job->Pcm + job->Count, data, size_t(length));
  job->Count += length;
  return S_OK;
}

int SoundConvert_SetupDirectShowMP3(SOUND_CONVERT_DATA *decoder) {
  if (decoder == nullptr || decoder->Stream.functions.Seek == nullptr || decoder->Stream.functions.Tell == nullptr ||
      decoder->Stream.functions.Read == nullptr) {
    return -1;
  }
  WinAPI_Setup();
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  // The whole stream in memory (the worker's, as the graph reads it); its size is held to what the
  // 32-bit counts can grow from.
  const DATA_STREAM &in = decoder->Stream;
  in.functions.Seek(in.stream, 0, FILE_SEEK_END);
  const int64_t size = in.functions.Tell(in.stream);
  in.functions.Seek(in.stream, 0, FILE_SEEK_SET);
  if (size <= 0 || size > INT32_MAX / DSMP3_CAPACITY_FACTOR) return -1;
  DSMP3_JOB *job = static_cast<DSMP3_JOB *>(SoundWinWorker_Alloc(sizeof(DSMP3_JOB)));
  if (job == nullptr) return -1;
  job->Mp3Size = size;
  job->Mp3 = static_cast<uint8_t *>(SoundWinWorker_Alloc(size_t(size)));
  if (job->Mp3 == nullptr || in.functions.Read(job->Mp3, 1, uint64_t(size), in.stream) != uint64_t(size) ||
      (job->AudioStart = DShowMP3_FindAudio(job->Mp3, size)) < 0) {
    DShowMP3_ReleaseJob(job);
    return -1;
  }
  SOUND_WIN_WORKER *worker = SoundWinWorker_Start(job, DShowMP3_ReleaseJob);
  if (worker == nullptr) {
    DShowMP3_ReleaseJob(job);
    return -1;
  }
  int result = -1;
  if (SoundWinWorker_Call(worker, DShowMP3_Run, &result, &job->Progress, DShowMP3_Idle) < 0) {
    // The graph did not answer: it and everything it holds are the worker's now.
    Log_AddUtf16(u"MP3変換用のグラフが応答しないため中断しました\n");
    return -1;
  }
  if (result != 0) {
    if (job->Failure != nullptr) Log_AddUtf16(job->Failure);
    SoundWinWorker_Finish(worker);
    return -1;
  }
  SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder);
  state->Pcm = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(std::max<int64_t>(job->Count, 1))));
  if (state->Pcm == nullptr) {
    Log_AddUtf16(u"PCMデータを格納するメモリ領域の確保に失敗しました\n");
    SoundWinWorker_Finish(worker);
    return -1;
  }
  std::memcpy(state->Pcm, job->Pcm, size_t(job->Count));
  state->Capacity = int32_t(job->Count);
  state->Count = int32_t(job->Count);
  decoder->OutputFormat = job->Format;
  decoder->Method = SOUND_CONVERT_METHOD_DSMP3;
  decoder->OutputBlockSize = job->Format.AvgBytesPerSec;
  SoundWinWorker_Finish(worker);
  return 0;
}
