// The library's own DirectShow filters and the MP3 decode through them: the memory stream's pointer,
// read and size rules; the sample grabber's media-type test and delivery-buffer checks; and MP3 decoded
// by the system's filters between the memory reader and the grabber, against ffmpeg's decode of the
// same file (a graph that Wine cannot build fails cleanly, with its text and nothing left allocated).

#include "QnUseCStrmBaseFilter.h"  // first: the DirectShow headers in the order the base layer needs

#include <cstdlib>

#include <gtest/gtest.h>

#include "MovieTestSupport.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnSoundConvert.h"
#include "QnSoundWinWorker.h"

using namespace movietest;

namespace {

// ---- Memory stream ---------------------------------------------------------------------------------

TEST(DirectShowMemStream, PointerReadAndSizeFollowTheBlock) {
  const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  D_CMemStream *stream = D_CMemStream_CreateInstance(block, sizeof(block), 0xFFFFFFFFu);
  ASSERT_NE(stream, nullptr);
  struct PointerCase {
    LONGLONG position;
    HRESULT result;
  };
  for (const PointerCase &c : {PointerCase{0, S_OK}, PointerCase{9, S_OK}, PointerCase{10, S_OK},
                               PointerCase{11, S_FALSE}, PointerCase{-1, S_FALSE}}) {
    EXPECT_EQ(stream->SetPointer(c.position), c.result) << c.position;
  }
  // A read is clipped at the end of the block and moves the pointer by what it read.
  ASSERT_EQ(stream->SetPointer(7), S_OK);
  uint8_t out[8] = {};
  DWORD read = 99;
  ASSERT_EQ(stream->Read(out, 8, FALSE, &read), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
  ASSERT_EQ(stream->Read(out, 8, FALSE, &read), S_OK);
  EXPECT_EQ(read, 0u);
  // No rate limit: the whole block is available at once.
  LONGLONG available = -1;
  EXPECT_EQ(stream->Size(&available), 10);
  EXPECT_EQ(available, 10);
  D_CMemStream_DeleteInstance(stream);
}

// ---- Sample grabber --------------------------------------------------------------------------------

AM_MEDIA_TYPE Type(const GUID &major, const GUID &sub, const GUID &format) {
  AM_MEDIA_TYPE type{};
  type.majortype = major;
  type.subtype = sub;
  type.formattype = format;
  return type;
}

TEST(DirectShowSampleGrabber, TheAcceptedTypeDecidesWhatConnects) {
  HRESULT made = E_FAIL;
  D_CSampleGrabber *grabber = D_CSampleGrabber_CreateInstance(nullptr, &made);
  ASSERT_NE(grabber, nullptr);
  EXPECT_EQ(made, S_OK);
  const AM_MEDIA_TYPE pcmWave = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  const AM_MEDIA_TYPE pcmAny = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL);
  const AM_MEDIA_TYPE pcmNone = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None);
  const AM_MEDIA_TYPE audioMp3 = Type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx);
  const AM_MEDIA_TYPE video = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo);
  struct Case {
    const char *name;
    const AM_MEDIA_TYPE *accepted;  // null: the all-zero type
    const AM_MEDIA_TYPE *offered;
    HRESULT result;
  };
  const AM_MEDIA_TYPE audioAny = Type(MEDIATYPE_Audio, GUID_NULL, GUID_NULL);
  const AM_MEDIA_TYPE pcmVideoInfo = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_VideoInfo);
  const Case cases[] = {
      {"anything when nothing is set", nullptr, &video, S_OK},
      {"PCM with a wave format", &pcmAny, &pcmWave, S_OK},
      {"PCM with no format type", &pcmAny, &pcmNone, S_OK},
      {"another audio subtype", &pcmAny, &audioMp3, VFW_E_TYPE_NOT_ACCEPTED},
      {"another major type", &pcmAny, &video, VFW_E_TYPE_NOT_ACCEPTED},
      {"the format type set", &pcmNone, &pcmNone, S_OK},
      {"any audio subtype", &audioAny, &audioMp3, S_OK},
      {"a format type that differs", &pcmVideoInfo, &pcmWave, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(grabber->SetAcceptedMediaType(c.accepted), S_OK) << c.name;
    EXPECT_EQ(grabber->CheckInputType(c.offered), c.result) << c.name;
  }
  EXPECT_EQ(grabber->CheckInputType(nullptr), E_POINTER);
  // Not connected: no connected type.
  AM_MEDIA_TYPE connected{};
  EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
  // A delivery buffer needs both pins (the output pin is made when a pin is first asked for), exactly
  // one buffer and memory.
  static BYTE buffer[4096];
  ALLOCATOR_PROPERTIES props{1, 4096, 1, 0};
  ALLOCATOR_PROPERTIES two{2, 4096, 1, 0};
  EXPECT_EQ(grabber->SetDeliveryBuffer(props, buffer), E_POINTER);
  ASSERT_NE(grabber->GetPin(1), nullptr);
  EXPECT_EQ(grabber->SetDeliveryBuffer(two, buffer), E_INVALIDARG);
  EXPECT_EQ(grabber->SetDeliveryBuffer(props, nullptr), E_POINTER);
  EXPECT_EQ(grabber->SetDeliveryBuffer(props, buffer), S_OK);
  // Its own interface comes back through QueryInterface.
  D_IGrabberSample *own = nullptr;
  ASSERT_EQ(grabber->QueryInterface(IID_D_IGrabberSample, reinterpret_cast<void **>(&own)), S_OK);
  ASSERT_NE(own, nullptr);
  own->Release();
  EXPECT_EQ(grabber->Release(), 0u);
}

// ---- Movie renderer --------------------------------------------------------------------------------

// The renderer's buffers for every layout come from the bounded calls' process heap, never the
// library's: a graph given up mid-open may write into them after the library's heap is gone. They go
// with the renderer.
TEST(DirectShowMovieRenderer, ItsBuffersOutliveTheLibrarysHeap) {
  const int live = Memory_GetAllocCount(), blocks = SoundWinWorker_GetLiveBlocks();
  // RGB32: the frame; YUY2: the frame and the conversion image with its pixels.
  const struct {
    const GUID *subtype;
    WORD bits;
    DWORD compression;
    int buffers;
  } cases[] = {{&MEDIASUBTYPE_RGB32, 32, BI_RGB, 1}, {&MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 3}};
  for (const auto &c : cases) {
    HRESULT made = E_FAIL;
    D_CMovieRender *renderer = D_CMovieRender_CreateInstance(nullptr, &made);
    ASSERT_NE(renderer, nullptr);
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 64;
    info.bmiHeader.biHeight = 48;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = c.bits;
    info.bmiHeader.biCompression = c.compression;
    AM_MEDIA_TYPE type = Type(MEDIATYPE_Video, *c.subtype, FORMAT_VideoInfo);
    type.cbFormat = sizeof(info);
    type.pbFormat = reinterpret_cast<BYTE *>(&info);
    ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    EXPECT_NE(renderer->m_FrameBuffer, nullptr);
    EXPECT_EQ(Memory_GetAllocCount(), live);
    EXPECT_EQ(SoundWinWorker_GetLiveBlocks(), blocks + c.buffers);
    renderer->Release();
    EXPECT_EQ(SoundWinWorker_GetLiveBlocks(), blocks);
  }
}

// ---- MP3 through DirectShow ------------------------------------------------------------------------

class DirectShowMP3 : public testing::Test {
 protected:
  void SetUp() override {
    SetLogOutputEnabled(1);
    Log_InitializeFile();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    live_ = Memory_GetAllocCount();
  }
  void TearDown() override { CoUninitialize(); }
  // Decodes a byte block through method 4; the PCM is left in the decoder (closed by the caller).
  int Decode(const Bytes &file, SOUND_CONVERT_DATA *decoder) {
    *decoder = {};
    stream_ = MemStream_Open(file.data(), file.size());
    decoder->Stream.functions = *GetMemStreamFunctions();
    decoder->Stream.stream = stream_;
    return SoundConvert_SetupDirectShowMP3(decoder);
  }
  void Close(SOUND_CONVERT_DATA *decoder) {
    Memory_Free(SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder)->Pcm);
    MemStream_Close(stream_);
  }
  int64_t live_ = 0;
  uintptr_t stream_ = 0;
};

// The two decoders may start at different points (the encoder's delay is trimmed by one and not the
// other): the offset with the least error is taken, within a tenth of a second.
double RmsAtBestOffset(const int16_t *a, size_t aFrames, const int16_t *b, size_t bFrames, int channels, int *best) {
  double bestRms = 1e30;
  for (int offset = -4410; offset <= 4410; ++offset) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < aFrames; i += 7) {
      const int64_t j = int64_t(i) + offset;
      if (j < 0 || j >= int64_t(bFrames)) continue;
      for (int c = 0; c < channels; ++c) {
        const double d = double(a[i * channels + c]) - double(b[size_t(j) * channels + c]);
        sum += d * d;
      }
      ++n;
    }
    if (n < aFrames / 14) continue;
    const double rms = std::sqrt(sum / double(n * channels));
    if (rms < bestRms) bestRms = rms, *best = offset;
  }
  return bestRms;
}

TEST_F(DirectShowMP3, DecodesTheSamplesFfmpegDecodes) {
  // What the graph decodes is checked here, not how soon it answers (the bound has cases of its own):
  // a process's first graph loads the platform's plug-ins, which on a loaded machine took longer than
  // the bound before the first sample came.
  struct LongBound {
    const uint32_t before = SoundWinWorker_SetBound(120000);
    ~LongBound() { SoundWinWorker_SetBound(before); }
  } longBound;
  // 128 kbit/s fits the first buffer of ten times the file; 32 kbit/s grows it several times.
  for (const char *name : {"tone.mp3", "low.mp3"}) {
    SCOPED_TRACE(name);
    const Bytes mp3 = ReadBytes(FixtureDir() / name);
    const Bytes ref = ReadBytes(FixtureDir() / (std::string(name) + ".pcm"));
    ASSERT_FALSE(mp3.empty());
    ASSERT_FALSE(ref.empty());
    SOUND_CONVERT_DATA decoder;
    // While other processes open media, Wine's MP3 path now and then finds no audio format: that
    // refusal is tried again, three tries in all; any other refusal ends the tries.
    int result = -1;
    std::string said;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const size_t mark = ReadLog().size();
      result = Decode(mp3, &decoder);
      if (result == 0) break;
      said = LogSince(mark);
      MemStream_Close(stream_);
      EXPECT_EQ(Memory_GetAllocCount(), live_);
      if (said.find(Utf8(u"オーディオフォーマットの取得に失敗しました")) == std::string::npos) break;
    }
    if (result != 0) {
      // Wine without an MPEG audio path: a clean failure with one of the set-up's texts.
      EXPECT_NE(said.find(Utf8(u"グラフの構築に失敗しました")), std::string::npos) << said;
      // Only a platform said to lack the decoder may pass over the comparison.
      if (std::getenv("UQ_NO_SYSTEM_MP3") != nullptr) GTEST_SKIP() << "UQ_NO_SYSTEM_MP3: " << said;
      FAIL() << "the system's filters did not decode the MP3: " << said;
    }
    const SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(&decoder);
    EXPECT_EQ(decoder.Method, SOUND_CONVERT_METHOD_DSMP3);
    EXPECT_EQ(decoder.OutputFormat.FormatTag, WAVE_FORMAT_TAG_PCM);
    EXPECT_EQ(decoder.OutputFormat.Channels, 2);
    EXPECT_EQ(decoder.OutputFormat.SamplesPerSec, 44100u);
    ASSERT_EQ(decoder.OutputFormat.BitsPerSample, 16);
    EXPECT_EQ(decoder.OutputBlockSize, 44100 * 4);
    ASSERT_NE(state->Pcm, nullptr);
    EXPECT_GE(state->Capacity, state->Count);
    const size_t frames = size_t(state->Count) / 4, refFrames = ref.size() / 4;
    // The same sound, give or take the encoder's delay and padding.
    EXPECT_NEAR(double(frames), double(refFrames), 4410.0);
    int offset = 0;
    const double rms = RmsAtBestOffset(reinterpret_cast<const int16_t *>(ref.data()), refFrames,
                                       reinterpret_cast<const int16_t *>(state->Pcm), frames, 2, &offset);
    // Two MP3 decoders agree to within a few steps; a wrong channel layout or rate is thousands off.
    EXPECT_LT(rms, 64.0) << "offset " << offset;
    Close(&decoder);
    EXPECT_EQ(Memory_GetAllocCount(), live_);
  }
}

TEST_F(DirectShowMP3, DataThatIsNotMpegAudioFailsCleanly) {
  // Bytes that can never hold a frame sync (random bytes would: the system's splitter finds frames in
  // noise), and nothing at all.
  const Bytes junk(20000, 0x11);
  for (const Bytes &file : {junk, Bytes{}}) {
    SOUND_CONVERT_DATA decoder;
    EXPECT_EQ(Decode(file, &decoder), -1) << file.size();
    MemStream_Close(stream_);
    EXPECT_EQ(SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(&decoder)->Pcm, nullptr);
    EXPECT_EQ(Memory_GetAllocCount(), live_) << file.size();
  }
}

}  // namespace
