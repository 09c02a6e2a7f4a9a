// The decoder's graph methods, reached through the front end's set-up: MP3 through a DirectShow graph
// when the compression manager's MP3 method is disabled, compared with mpg123's decode of the same
// file; Media Foundation's source reader over the library's byte stream, compared with the formats'
// own decoders (what Wine's media stack decodes here must decode; the rest fails cleanly), its exact
// seeks, a scripted reader's type changes, failed reads (the set-up's first one refuses the method)
// and samples that hold a seek's target (also under time stamps cut to 100-nanosecond units), and
// the byte stream's own rules; the order of tries and the disable bits; reads and seeks served
// from the decoded PCM; short mutation runs over damaged files through both with nothing left.

#include <thread>

#include "ByteDamage.h"
#include "SoundTestSupport.h"
#include "QnMovie.h"
#include "QnSoundConvertWinMF.h"
#include "StandInCom.h"

namespace {

using namespace soundtest;

std::vector<int16_t> Pcm16(const std::vector<uint8_t> &bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Two MP3 decoders may start at different points (one trims the encoder's delay, the other does not):
// the offset with the least error within a tenth of a second, and that error.
double RmsAtBestOffset(const std::vector<int16_t> &ref, const std::vector<int16_t> &got, int channels, int *best) {
  const size_t refFrames = ref.size() / size_t(channels), gotFrames = got.size() / size_t(channels);
  double bestRms = 1e30;
  for (int offset = -4410; offset <= 4410; ++offset) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < refFrames; i += 7) {
      const int64_t j = int64_t(i) + offset;
      if (j < 0 || j >= int64_t(gotFrames)) continue;
      for (int c = 0; c < channels; ++c) {
        const double d = double(ref[i * size_t(channels) + size_t(c)]) - double(got[size_t(j) * size_t(channels) + size_t(c)]);
        sum += d * d;
      }
      ++n;
    }
    if (n < refFrames / 14) continue;
    const double rms = std::sqrt(sum / double(n * size_t(channels)));
    if (rms < bestRms) bestRms = rms, *best = offset;
  }
  return bestRms;
}

class SoundGraphDecode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WinAPI_Setup();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SoundConvert_Initialize();
  }
  static void TearDownTestSuite() { SoundConvert_Terminate(); }
};

constexpr int32_t NO_ACM_MP3 = SOUND_CONVERT_DISABLE_ACM_MP3;

TEST_F(SoundGraphDecode, DirectShowTakesMp3WhenTheCompressionManagerMayNot) {
  struct Case {
    const char *file, *reference;
    int channels, rate;
  };
  // With and without ID3 tags, with bytes of no frame before the first (found by the method's scan),
  // with an ID3v2 tag whose size is damaged (the frames after it are tone.mp3's, so mpg123's decode of
  // that file is theirs), and a free-format stream (its frames measured from header to header).
  for (const Case &c : {Case{"tone.mp3", "tone.mp3.ref", 2, 44100}, Case{"speech.mp3", "speech.mp3.ref", 1, 22050},
                        Case{"tone_id3v24.mp3", "tone.mp3.ref", 2, 44100}, Case{"tone_id3v1.mp3", "tone.mp3.ref", 2, 44100},
                        Case{"tone_after1.mp3", "tone.mp3.ref", 2, 44100}, Case{"tone_after100.mp3", "tone.mp3.ref", 2, 44100},
                        Case{"tone_after4000.mp3", "tone.mp3.ref", 2, 44100},
                        Case{"tone_id3_bad_size.mp3", "tone.mp3.ref", 2, 44100},
                        Case{"tone_id3_long_size.mp3", "tone.mp3.ref", 2, 44100},
                        Case{"tone_id3_short_size.mp3", "tone.mp3.ref", 2, 44100},
                        Case{"tone_free.mp3", "tone_free.mp3.ref", 2, 44100}}) {
    SCOPED_TRACE(c.file);
    const std::vector<int16_t> ref = Pcm16(ReadBytes(CodecDir() / c.reference));
    ASSERT_FALSE(ref.empty());
    const int live = Memory_GetAllocCount();
    {
      MemoryDecoder d(ReadBytes(CodecDir() / c.file), NO_ACM_MP3);
      // Wine's MPEG audio decoder makes no samples of free-format frames: the graph then completes
      // empty, which sets up no sound (and Media Foundation, tried next, reads none either).
      if (std::string(c.file) == "tone_free.mp3" && d.setup != 0) {
        MemoryDecoder graphOnly(ReadBytes(CodecDir() / c.file), ~SOUND_CONVERT_DISABLE_DSMP3);
        EXPECT_EQ(graphOnly.setup, -1);
      } else {
        ASSERT_EQ(d.setup, 0);
        EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_DSMP3);
        ASSERT_NO_FATAL_FAILURE(ExpectPcmFormat(&d.decoder, c.channels, c.rate, 16, 2 * c.channels));
        const int align = 2 * c.channels;
        const int64_t size = SoundConvert_GetDecodedSize(&d.decoder);
        const std::vector<int16_t> got = Pcm16(ReadAll(&d.decoder, 3));
        EXPECT_EQ(int64_t(got.size()) * 2, size);
        EXPECT_TRUE(SoundConvert_IsEnded(&d.decoder));
        // The same sound as mpg123's, give or take the encoder's delay and padding (a tenth of a second).
        EXPECT_NEAR(double(got.size()), double(ref.size()), 0.1 * c.rate * c.channels);
        int offset = 0;
        const double rms = RmsAtBestOffset(ref, got, c.channels, &offset);
        // Two MP3 decoders agree to within a few steps; a wrong layout or rate is thousands off.
        EXPECT_LT(rms, 64.0) << "offset " << offset;

        // Seeks are served from the decoded PCM: whole frames from the target on.
        for (int64_t target : {int64_t(0), int64_t(c.rate / 3), int64_t(got.size() / size_t(c.channels)) - 10}) {
          EXPECT_EQ(SoundConvert_SeekSample(&d.decoder, target), 0);
          std::vector<int16_t> piece(size_t(4 * c.channels));
          const int64_t read = SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()) * 2);
          const int64_t expect = std::min<int64_t>(int64_t(piece.size()) * 2, size - target * align);
          ASSERT_EQ(read, expect) << target;
          for (int64_t i = 0; i < read / 2; ++i) EXPECT_EQ(piece[size_t(i)], got[size_t(target * c.channels + i)]) << target;
        }
      }
    }
    EXPECT_EQ(Memory_GetAllocCount(), live);
  }
}

// The graph is built and run on a thread of the decoder's own, in the multithreaded apartment: a
// caller that never entered COM (a loading thread) decodes all the same, and its thread's apartment
// is left as it was (no single-threaded apartment is entered on it, so it may still join the
// multithreaded one).
TEST_F(SoundGraphDecode, TheGraphNeedsNothingOfTheCallersApartment) {
  int setup = -1, method = -1;
  HRESULT joined = E_FAIL;
  std::thread caller([&] {
    {
      MemoryDecoder d(ReadBytes(CodecDir() / "tone.mp3"), NO_ACM_MP3);
      setup = d.setup;
      method = d.decoder.Method;
    }
    joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(joined)) CoUninitialize();
  });
  caller.join();
  EXPECT_EQ(setup, 0);
  EXPECT_EQ(method, SOUND_CONVERT_METHOD_DSMP3);
  EXPECT_EQ(joined, S_OK);
}

TEST_F(SoundGraphDecode, TheMethodsAreTriedInTheirOrder) {
  struct Case {
    const char *name, *file;
    int32_t disable;
    int setup, method;
  };
  const Case cases[] = {
      {"nothing disabled: the compression manager first", "tone.mp3", 0, 0, SOUND_CONVERT_METHOD_ACM},
      {"its MP3 method off: the DirectShow graph", "tone.mp3", NO_ACM_MP3, 0, SOUND_CONVERT_METHOD_DSMP3},
      {"only the graph", "tone.mp3", ~SOUND_CONVERT_DISABLE_DSMP3, 0, SOUND_CONVERT_METHOD_DSMP3},
      {"both MP3 methods off, Media Foundation off", "tone.mp3", NO_ACM_MP3 | SOUND_CONVERT_DISABLE_DSMP3 | SOUND_CONVERT_DISABLE_MF,
       -1, -1},
      // The compression manager's walk refuses a mono frame after stereo ones; the graph decodes it.
      {"a channel change: the graph after the compression manager", "mono_after_stereo.mp3", 0, 0, SOUND_CONVERT_METHOD_DSMP3},
      // A WAVE file is not MPEG audio: the graph leaves it to Media Foundation.
      {"WAVE with the WAV reader off: not the graph", "src_tone.wav", SOUND_CONVERT_DISABLE_WAV | SOUND_CONVERT_DISABLE_ACM | NO_ACM_MP3, 0,
       SOUND_CONVERT_METHOD_MF},
  };
  const int live = Memory_GetAllocCount();
  for (const Case &c : cases) {
    MemoryDecoder d(ReadBytes(CodecDir() / c.file), c.disable);
    EXPECT_EQ(d.setup, c.setup) << c.name;
    if (c.setup == 0) {
      EXPECT_EQ(d.decoder.Method, c.method) << c.name;
    }
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// The graph method takes only MPEG audio found near the start, frame headers that agree one after
// another, and nothing of a container an earlier method knows: the system's splitter finds frames in
// any bytes (a WAVE file's samples among them) and would decode them as noise.
TEST_F(SoundGraphDecode, TheGraphTakesOnlyMpegAudioFoundNearTheStart) {
  const std::vector<uint8_t> mp3 = ReadBytes(CodecDir() / "tone.mp3");
  ASSERT_GT(mp3.size(), 4096u);
  MP3_FRAME_HEADER first;
  ASSERT_EQ(SoundConvertWin_ParseMP3FrameHeader(mp3.data(), &first), 0) << "the fixture starts with a frame";
  const auto with = [&](std::vector<uint8_t> front, size_t keep, std::vector<uint8_t> back) {
    front.insert(front.end(), mp3.begin(), mp3.begin() + long(keep));
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  // Every other frame's sample-rate index changed: no two headers in a row agree.
  std::vector<uint8_t> alternating = mp3;
  int changed = 0;
  for (size_t at = 0, n = 0; at + 4 <= alternating.size(); ++n) {
    MP3_FRAME_HEADER h;
    if (SoundConvertWin_ParseMP3FrameHeader(alternating.data() + at, &h) != 0 || h.FrameLength <= 0) break;
    if (n % 2 == 1) alternating[at + 2] ^= 0x04, ++changed;
    at += size_t(h.FrameLength);
  }
  ASSERT_GT(changed, 20);
  std::vector<uint8_t> quiet;
  for (int i = 0; i < 4000; ++i) quiet.insert(quiet.end(), {0xFF, 0xFF, 0x00, 0x00});
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"a WAVE header before the frames", with({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, mp3.size(), {})},
      {"an RF64 header before the frames", with({'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'}, mp3.size(), {})},
      {"an Ogg page before the frames", with({'O', 'g', 'g', 'S', 0, 2, 0, 0}, mp3.size(), {})},
      {"one frame header, then zeros", with({}, 4, std::vector<uint8_t>(8000, 0))},
      {"frames whose rates alternate", alternating},
      {"frames beyond the scan's 256 KiB", with(std::vector<uint8_t>(262144 + 100, 0x20), mp3.size(), {})},
      {"a quiet stretch of 16-bit samples", quiet},
  };
  const int live = Memory_GetAllocCount();
  for (const Case &c : cases) {
    MemoryDecoder d(c.bytes, ~SOUND_CONVERT_DISABLE_DSMP3);
    EXPECT_EQ(d.setup, -1) << c.name;
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

TEST_F(SoundGraphDecode, DamagedMp3ThroughTheGraphFailsOrDecodesWithNothingLeft) {
  std::vector<uint8_t> seed = ReadBytes(CodecDir() / "tone_id3v24.mp3");
  ASSERT_FALSE(seed.empty());
  seed.resize(std::min<size_t>(seed.size(), 12000));
  std::mt19937 rng(20261213);
  damagedfiles::DamageSpec spec;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Cut, Edit::Fill};
  spec.runBytes = 64;
  const int live = Memory_GetAllocCount();
  int accepted = 0;
  // A graph is built per file: a short run covers the failure paths.
  for (int round = 0; round < 24; ++round) {
    const std::vector<uint8_t> bytes = damagedfiles::Damage(seed, rng, spec);
    MemoryDecoder d(bytes, ~SOUND_CONVERT_DISABLE_DSMP3);
    if (d.setup != 0) continue;
    ++accepted;
    std::vector<uint8_t> piece(5000);
    while (SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size())) > 0) {
    }
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
  EXPECT_GT(accepted, 0);
}

// ---- Media Foundation ----------------------------------------------------------------------------

constexpr int32_t ONLY_MF = ~SOUND_CONVERT_DISABLE_MF;

// The data chunk of a plain PCM WAVE file, as 16-bit samples.
std::vector<int16_t> WavData(const std::vector<uint8_t> &file) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    if (std::memcmp(file.data() + at, "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, file.size() - at - 8);
      return Pcm16(std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(at + 8 + n)));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

struct MfCase {
  const char *file;
  const char *reference;  // 16-bit PCM of the formats' own decoders, or "wav" for the file's own data
  int channels, rate;
  double rmsLimit;        // 0: sample-exact
  bool decodes;           // what Wine's media stack does with it here
  double settle = 0;      // seconds at the start left out of the comparison
};

std::vector<int16_t> MfReference(const MfCase &c) {
  if (std::string(c.reference) == "wav") return WavData(ReadBytes(CodecDir() / c.file));
  const std::vector<uint8_t> raw = ReadBytes(CodecDir() / c.reference);
  if (std::string(c.reference).find("opus") != std::string::npos) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
      float f;
      std::memcpy(&f, raw.data() + i, 4);
      out.push_back(int16_t(std::clamp(std::lround(double(f) * 32768.0), -32768l, 32767l)));
    }
    return out;
  }
  return Pcm16(raw);
}

class SoundMediaFoundation : public SoundGraphDecode {};

TEST_F(SoundMediaFoundation, DecodesWhatTheMediaStackDecodesAsTheFormatsOwnDecoders) {
  const MfCase cases[] = {
      {"src_tone.wav", "wav", 2, 44100, 0.0, true},
      {"src_speech.wav", "wav", 1, 22050, 0.0, true},
      {"tone.mp3", "tone.mp3.ref", 2, 44100, 64.0, true},
      {"speech.mp3", "speech.mp3.ref", 1, 22050, 64.0, true},
      {"vorbis_tone.ogg", "vorbis_tone.ogg.ref", 2, 44100, 8.0, true},
      // The reader's rewind to the start after its first sample leaves Wine's Opus decoder without its
      // pre-roll: the first quarter second differs, then it agrees with opusdec to a step or two.
      {"opus_tone.opus", "opus_tone.opus.ref", 2, 48000, 8.0, true, 0.5},
      {"alaw.wav", "alaw.wav.ref", 2, 44100, 0.0, true},
      {"ima_adpcm.wav", "ima_adpcm.wav.ref", 1, 22050, 0.0, false},
      // Not here: u-law WAVE blocks Wine's source reader for good (the compression manager, tried
      // before, reads it).
  };
  for (const MfCase &c : cases) {
    SCOPED_TRACE(c.file);
    const int live = Memory_GetAllocCount();
    {
      MemoryDecoder d(ReadBytes(CodecDir() / c.file), ONLY_MF);
      std::printf("[ media foundation ] %s: %s\n", c.file, d.setup == 0 ? "decodes" : "not decoded here");
      ASSERT_EQ(d.setup, c.decodes ? 0 : -1);
      if (d.setup == 0) {
        const std::vector<int16_t> ref = MfReference(c);
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_MF);
        ASSERT_NO_FATAL_FAILURE(ExpectPcmFormat(&d.decoder, c.channels, c.rate, 16, 2 * c.channels));
        // The size from the duration: within a frame or two of the reference for PCM, within a tenth of
        // a second for the compressed formats (their delay and padding).
        const int64_t size = SoundConvert_GetDecodedSize(&d.decoder);
        EXPECT_NEAR(double(size) / 2, double(ref.size()), c.rmsLimit == 0.0 ? 4.0 * c.channels : 0.1 * c.rate * c.channels);
        const std::vector<int16_t> got = Pcm16(ReadAll(&d.decoder, 9));
        EXPECT_TRUE(SoundConvert_IsEnded(&d.decoder));
        if (c.rmsLimit == 0.0) {
          ASSERT_EQ(got.size(), ref.size());
          size_t bad = 0;
          for (size_t i = 0; i < ref.size(); ++i) bad += got[i] != ref[i];
          EXPECT_EQ(bad, 0u);
        } else {
          EXPECT_NEAR(double(got.size()), double(ref.size()), 0.1 * c.rate * c.channels);
          const size_t skip = size_t(c.settle * c.rate) * size_t(c.channels);
          ASSERT_LT(skip, std::min(ref.size(), got.size()));
          int offset = 0;
          const double rms = RmsAtBestOffset(std::vector<int16_t>(ref.begin() + long(skip), ref.end()),
                                             std::vector<int16_t>(got.begin() + long(skip), got.end()), c.channels, &offset);
          EXPECT_LT(rms, c.rmsLimit) << "offset " << offset;
        }
      } else {
        EXPECT_EQ(d.decoder.Method, 0);
      }
    }
    EXPECT_EQ(Memory_GetAllocCount(), live);
  }
}

// On PCM WAVE the platform's source starts a decoded sample exactly where it is put, so the first frame
// heard after a seek is the target itself (a late start, or one sample heard twice, shows here).
TEST_F(SoundMediaFoundation, SeeksOnPcmWaveStartAtTheTargetExactly) {
  const std::vector<uint8_t> file = ReadBytes(CodecDir() / "src_tone.wav");
  const std::vector<int16_t> ref = WavData(file);
  MemoryDecoder d(file, ONLY_MF);
  ASSERT_EQ(d.setup, 0);
  const int64_t total = int64_t(ref.size() / 2);
  std::vector<int16_t> piece(2000);
  // Some of the file first, so that a seek back lands behind what the reader holds.
  ASSERT_EQ(SoundConvert_Read(&d.decoder, piece.data(), 4000), 4000);
  for (int64_t target : {total / 2, int64_t(1234), total - 3000, int64_t(0), total / 3 + 7, int64_t(4097), total - 500}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, target), 0);
    const int64_t read = SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()) * 2);
    const int64_t expected = std::min<int64_t>(int64_t(piece.size()), (total - target) * 2);
    ASSERT_EQ(read, expected * 2);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + expected, ref.begin() + target * 2));
  }
}

// A decoder closed straight after its set-up or a seek shuts the media stack's source down while it
// may still be busy with the seek's work; done often, a source that is not left to finish faults.
TEST_F(SoundMediaFoundation, ClosingRightAfterSetUpOrASeekIsSafe) {
  const std::vector<uint8_t> file = ReadBytes(CodecDir() / "src_tone.wav");
  const int64_t total = int64_t(WavData(file).size() / 2);
  ASSERT_GT(total, 4000);
  struct Case {
    const char *name;
    int64_t readBefore;  // bytes read before the seek
    int64_t seekTo;      // -1: no seek
  };
  const Case cases[] = {{"set-up only", 0, -1},
                        {"seek", 0, total / 2},
                        {"read, then seek back", 8000, 1234},
                        {"seek past the end", 0, total + 1000}};
  const int live = Memory_GetAllocCount();
  for (int round = 0; round < 12; ++round) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      MemoryDecoder d(file, ONLY_MF);
      ASSERT_EQ(d.setup, 0);
      std::vector<uint8_t> piece(size_t(std::max<int64_t>(c.readBefore, 1)));
      if (c.readBefore > 0) {
        EXPECT_EQ(SoundConvert_Read(&d.decoder, piece.data(), c.readBefore), c.readBefore);
      }
      if (c.seekTo >= 0) {
        EXPECT_EQ(SoundConvert_SeekSample(&d.decoder, c.seekTo), 0);
      }
    }
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

TEST_F(SoundMediaFoundation, DataItCannotReadFailsWithNothingLeft) {
  const int live = Memory_GetAllocCount();
  for (const std::vector<uint8_t> &bytes : {std::vector<uint8_t>(20000, 0x11), std::vector<uint8_t>{}, std::vector<uint8_t>(3, 0)}) {
    MemoryDecoder d(bytes, ONLY_MF);
    EXPECT_EQ(d.setup, -1) << bytes.size();
  }
  // Damaged WAVE headers and MP3 frames.
  std::mt19937 rng(20261214);
  for (const char *name : {"src_speech.wav", "tone.mp3"}) {
    std::vector<uint8_t> seed = ReadBytes(CodecDir() / name);
    ASSERT_FALSE(seed.empty()) << name;
    seed.resize(std::min<size_t>(seed.size(), 16000));
    for (int round = 0; round < 8; ++round) {
      // Bytes overwritten in the first 64 bytes in even rounds, anywhere in odd ones.
      damagedfiles::DamageSpec spec;
      spec.headerBytes = round % 2 ? 0 : 64, spec.headerIn = 1, spec.headerOf = 1, spec.maxEdits = 3;
      spec.edits = {damagedfiles::Edit::Byte};
      const std::vector<uint8_t> bytes = damagedfiles::Damage(seed, rng, spec);
      MemoryDecoder d(bytes, ONLY_MF);
      std::vector<uint8_t> piece(7000);
      while (d.setup == 0 && SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size())) > 0) {
      }
    }
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
}

// ---- A scripted source reader ---------------------------------------------------------------------

// Stands in for Media Foundation's source reader (through the function table): 16-bit PCM samples of
// known frames and time stamps, a change of the media type reported with a chosen sample (the first
// time it is read), a read that fails, and a position set the way a source sets it, at the sample
// that holds it. Each reader made plays the next script.
struct ScriptedSample {
  int64_t start, frames;
  int channels;          // the sample's format; a change from the reader's current one is reported with it
  bool changed = false;  // a change of the media type is reported with it even in the same format
};

constexpr int kScriptRate = 8000;

struct ReaderScript {
  std::vector<ScriptedSample> samples;
  int failAtSample = -1;  // the read that would deliver this sample fails once
  int rate = kScriptRate;
};

template <typename F> F MfplatEntry(const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(g_WinAPI.MfplatModule, name)));
}

IMFMediaType *PcmType(int channels, int rate) {
  IMFMediaType *type = nullptr;
  if (FAILED(g_WinAPI.MFCreateMediaType(&type))) return nullptr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, UINT32(channels));
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, UINT32(rate));
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
  type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, UINT32(2 * channels));
  type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, UINT32(2 * channels * rate));
  return type;
}

// A frame's time stamp as a decoder gives it: whole 100-nanosecond units, the rest cut off.
int64_t FrameUnits(int64_t frame, int rate) { return frame * 10000000 / rate; }

class ScriptedReader final : public StandInCom<IMFSourceReader> {
 public:
  explicit ScriptedReader(ReaderScript script) : script_(std::move(script)) {
    type_ = PcmType(channels_, script_.rate);
    reported_.assign(script_.samples.size(), false);
  }
  ~ScriptedReader() override {
    if (type_ != nullptr) type_->Release();
  }
  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, BOOL *selected) override {
    *selected = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD, IMFMediaType **type) override {
    type_->AddRef();
    *type = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD *, IMFMediaType *) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT position) override {
    const int64_t frame = position.hVal.QuadPart * script_.rate / 10000000;
    positions.push_back(position.hVal.QuadPart);
    next_ = 0;
    while (next_ < script_.samples.size() && script_.samples[next_].start + script_.samples[next_].frames <= frame) ++next_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD *stream, DWORD *flags, LONGLONG *time, IMFSample **out) override {
    if (stream != nullptr) *stream = 0;
    *flags = 0;
    *out = nullptr;
    if (next_ >= script_.samples.size()) {
      *flags = MF_SOURCE_READERF_ENDOFSTREAM;
      return S_OK;
    }
    if (int(next_) == script_.failAtSample) {
      script_.failAtSample = -1;
      return E_FAIL;
    }
    const ScriptedSample &s = script_.samples[next_];
    if (!reported_[next_] && (s.channels != channels_ || s.changed)) {
      reported_[next_] = true;
      channels_ = s.channels;
      type_->Release();
      type_ = PcmType(s.channels, script_.rate);
      *flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    }
    ++next_;
    *time = FrameUnits(s.start, script_.rate);
    *out = MakeSample(s, script_.rate);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD, REFGUID key, PROPVARIANT *value) override {
    if (!IsEqualGUID(key, MF_PD_DURATION)) return E_NOTIMPL;
    const ScriptedSample &last = script_.samples.back();
    value->vt = VT_UI8;
    value->uhVal.QuadPart = ULONGLONG(FrameUnits(last.start + last.frames, script_.rate));
    return S_OK;
  }
  std::vector<int64_t> positions;  // where the reader was put, in 100-nanosecond units

 private:
  static IMFSample *MakeSample(const ScriptedSample &s, int rate) {
    static const auto createSample = MfplatEntry<HRESULT(WINAPI *)(IMFSample **)>("MFCreateSample");
    static const auto createBuffer = MfplatEntry<HRESULT(WINAPI *)(DWORD, IMFMediaBuffer **)>("MFCreateMemoryBuffer");
    IMFSample *sample = nullptr;
    IMFMediaBuffer *buffer = nullptr;
    const DWORD bytes = DWORD(s.frames * s.channels * 2);
    if (createSample == nullptr || createBuffer == nullptr || FAILED(createSample(&sample)) || FAILED(createBuffer(bytes, &buffer)))
      return nullptr;
    BYTE *data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    for (int64_t f = 0; f < s.frames; ++f) {
      for (int c = 0; c < s.channels; ++c) {
        const int16_t v = TestSample(s.start + f, c);
        std::memcpy(data + (f * s.channels + c) * 2, &v, 2);
      }
    }
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    sample->AddBuffer(buffer);
    buffer->Release();
    sample->SetSampleTime(FrameUnits(s.start, rate));
    sample->SetSampleDuration(FrameUnits(s.frames, rate));
    return sample;
  }
  ReaderScript script_;
  std::vector<bool> reported_;
  size_t next_ = 0;
  int channels_ = 2;
  IMFMediaType *type_ = nullptr;
};

// Puts scripted readers in place of the platform's for its life: each reader made plays the next
// script.
class ScriptedReaders {
 public:
  explicit ScriptedReaders(std::vector<ReaderScript> scripts) {
    scripts_ = std::move(scripts);
    made_.clear();
    real_ = g_WinAPI.MFCreateSourceReaderFromByteStream;
    g_WinAPI.MFCreateSourceReaderFromByteStream = Make;
  }
  ~ScriptedReaders() { g_WinAPI.MFCreateSourceReaderFromByteStream = real_; }
  static const std::vector<ScriptedReader *> &Made() { return made_; }

 private:
  static HRESULT WINAPI Make(IMFByteStream *, IMFAttributes *, IMFSourceReader **reader) {
    if (made_.size() >= scripts_.size()) return E_FAIL;
    ScriptedReader *made = new ScriptedReader(scripts_[made_.size()]);
    made_.push_back(made);
    *reader = made;
    return S_OK;
  }
  static inline std::vector<ReaderScript> scripts_;
  static inline std::vector<ScriptedReader *> made_;
  decltype(g_WinAPI.MFCreateSourceReaderFromByteStream) real_ = nullptr;
};

// The frames expected out of a decoder: TestSample's, over the ranges given.
std::vector<int16_t> Frames(const std::vector<std::pair<int64_t, int64_t>> &ranges, int channels) {
  std::vector<int16_t> out;
  for (const auto &[from, to] : ranges) {
    for (int64_t f = from; f < to; ++f) {
      for (int c = 0; c < channels; ++c) out.push_back(TestSample(f, c));
    }
  }
  return out;
}

// Samples of the given length from frame 0 to the end, all of one format.
std::vector<ScriptedSample> Blocks(int64_t length, int64_t end, int channels = 2) {
  std::vector<ScriptedSample> samples;
  for (int64_t at = 0; at < end; at += length) samples.push_back({at, std::min(length, end - at), channels});
  return samples;
}

TEST_F(SoundMediaFoundation, TypeChangesAndRebuiltReadersDropWhatShouldNotBeHeard) {
  ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
  struct Case {
    const char *name;
    std::vector<ReaderScript> readers;
    int channels;                                      // of the output
    std::vector<std::pair<int64_t, int64_t>> heard;    // frame ranges, in order
  };
  std::vector<ScriptedSample> sameFormat = Blocks(1000, 3000), otherFormat = Blocks(1000, 3000),
                             staysOther = Blocks(1000, 4000);
  sameFormat[1].changed = true;
  otherFormat[1].channels = 1;  // the second sample comes in mono
  staysOther[1].channels = staysOther[2].channels = staysOther[3].channels = 1;  // and the sound goes on so
  const std::vector<ScriptedSample> firstChanges = Blocks(1000, 2000, 1);
  const Case cases[] = {
      // The sample that comes with a type change is dropped, and reading goes on.
      {"a change to the same format", {{sameFormat}}, 2, {{0, 1000}, {2000, 3000}}},
      // A change to another format ends the sound: what follows would be heard as the old format.
      {"a change to another format", {{otherFormat}}, 2, {{0, 1000}}},
      {"a change to another format that stays", {{staysOther}}, 2, {{0, 1000}}},
      // The set-up reads the first sample: its change gives the output's format.
      {"a change on the first sample", {{firstChanges}}, 1, {{0, 2000}}},
      // A read fails after two samples of 1000 frames: the rebuilt reader, whose samples are 1152 frames
      // long, is put at frame 2000 and starts with the sample 1152-2304, heard in part already: it is
      // dropped, and output goes on at the next whole sample.
      {"a rebuilt reader", {{Blocks(1000, 4000), 2}, {Blocks(1152, 4608)}}, 2, {{0, 2000}, {2304, 4608}}},
      // A rebuilt reader whose samples fall where the old one's did goes on seamlessly.
      {"a rebuilt reader on the same samples", {{Blocks(1000, 4000), 2}, {Blocks(1000, 4000)}}, 2, {{0, 4000}}},
  };
  const int live = Memory_GetAllocCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReaders readers(c.readers);
    {
      // Bytes none of the other methods reads; the scripted reader ignores them.
      MemoryDecoder d(std::vector<uint8_t>(4096, 0x5A), ONLY_MF);
      EXPECT_EQ(d.setup, 0);
      if (d.setup != 0) continue;
      ExpectPcmFormat(&d.decoder, c.channels, kScriptRate, 16, 2 * c.channels);
      const std::vector<uint8_t> got = ReadAll(&d.decoder, 11);
      const std::vector<int16_t> expected = Frames(c.heard, c.channels);
      EXPECT_EQ(got.size(), expected.size() * 2);
      EXPECT_TRUE(got.size() == expected.size() * 2 && std::memcmp(got.data(), expected.data(), got.size()) == 0);
      EXPECT_EQ(ScriptedReaders::Made().size(), c.readers.size());
    }
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// Samples that start before a seek's target are dropped and output starts with the first one at or
// after it: also where the time stamps are cut to whole 100-nanosecond units (44100 Hz), so that a
// sample starting on the target itself carries a stamp just short of it and must still be heard.
TEST_F(SoundMediaFoundation, ASeekInsideADecodedSampleStartsAtTheNextOne) {
  ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
  struct Case {
    int64_t target, first;  // the frame asked for and the first one heard
  };
  for (const int rate : {kScriptRate, 44100}) {
    SCOPED_TRACE(rate);
    ReaderScript script{Blocks(1000, 5000)};
    script.rate = rate;
    ScriptedReaders readers({script});
    MemoryDecoder d(std::vector<uint8_t>(4096, 0x5A), ONLY_MF);
    ASSERT_EQ(d.setup, 0);
    for (const Case &c : {Case{1500, 2000}, Case{3000, 3000}, Case{999, 1000}, Case{0, 0}, Case{1234, 2000},
                          Case{2000, 2000}, Case{4001, 5000}}) {
      SCOPED_TRACE(c.target);
      ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, c.target), 0);
      std::vector<int16_t> piece(400);
      const int64_t read = SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()) * 2);
      const std::vector<int16_t> expected = Frames({{c.first, std::min<int64_t>(c.first + 200, 5000)}}, 2);
      ASSERT_EQ(read, int64_t(expected.size()) * 2);
      EXPECT_EQ(std::memcmp(piece.data(), expected.data(), size_t(read)), 0);
      // The reader was put at the target itself: target x 10,000,000 / rate, the rest cut off.
      EXPECT_EQ(ScriptedReaders::Made()[0]->positions.back(), c.target * 10000000 / rate);
    }
  }
}

// The set-up reads one sample; a reader that cannot deliver it decodes nothing, and the method is
// refused with nothing left, also when a later read would have worked.
TEST_F(SoundMediaFoundation, AFirstReadThatFailsRefusesTheMethod) {
  ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
  const int live = Memory_GetAllocCount();
  {
    ScriptedReaders readers({{Blocks(1000, 3000), 0}, {Blocks(1000, 3000)}});
    MemoryDecoder d(std::vector<uint8_t>(4096, 0x5A), ONLY_MF);
    EXPECT_EQ(d.setup, -1);
    EXPECT_EQ(d.decoder.Method, 0);
    EXPECT_EQ(ScriptedReaders::Made().size(), 1u);
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// ---- The byte stream -----------------------------------------------------------------------------

// Counts the callbacks of asynchronous reads and finishes them.
class ReadCallback : public IMFAsyncCallback {
 public:
  explicit ReadCallback(IMFByteStream *stream) : stream_(stream) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IMFAsyncCallback)) {
      *object = static_cast<IMFAsyncCallback *>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD *, DWORD *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult *result) override {
    ULONG n = 0;
    BYTE byte = 0;
    QWORD before = 0, after = 0;
    stream_->GetCurrentPosition(&before);
    readWhilePending = stream_->Read(&byte, 1, &n);
    stream_->Seek(msoBegin, 0, 0, nullptr);
    stream_->GetCurrentPosition(&after);
    seekMovedWhilePending = before != after;
    endResult = stream_->EndRead(result, &n);
    bytes = n;
    done = true;
    return S_OK;
  }
  IMFByteStream *stream_;
  std::atomic<bool> done{false};
  std::atomic<HRESULT> endResult{E_FAIL};
  std::atomic<ULONG> bytes{0};
  std::atomic<HRESULT> readWhilePending{S_OK};
  std::atomic<bool> seekMovedWhilePending{true};
};

TEST_F(SoundMediaFoundation, ByteStreamFollowsThePlatformRules) {
  ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  DATA_STREAM stream = {*GetMemStreamFunctions(), MemStream_Open(data.data(), data.size())};
  D_SoundConvertMFByteStream *bs = D_SoundConvertMFByteStream::Create(&stream, data.size());
  ASSERT_NE(bs, nullptr);
  ASSERT_EQ(bs->Initialize(), S_OK);
  DWORD caps = 0;
  EXPECT_EQ(bs->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 5u);
  QWORD length = 0, position = 1;
  EXPECT_EQ(bs->GetLength(&length), S_OK);
  EXPECT_EQ(length, data.size());
  EXPECT_EQ(bs->QueryInterface(IID_IMFByteStream, nullptr), E_INVALIDARG);
  IMFAttributes *attributes = nullptr;
  ASSERT_EQ(bs->QueryInterface(IID_IMFAttributes, reinterpret_cast<void **>(&attributes)), S_OK);
  attributes->Release();
  void *none = reinterpret_cast<void *>(1);
  EXPECT_EQ(bs->QueryInterface(IID_IMFMediaSource, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(bs->SetLength(5), E_NOTIMPL);
  EXPECT_EQ(bs->Write(data.data(), 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(bs->Flush(), E_NOTIMPL);

  // Seeks: from the start, from the current position; from the end is refused.
  EXPECT_EQ(bs->Seek(msoBegin, 100, 0, &position), S_OK);
  EXPECT_EQ(position, 100u);
  EXPECT_EQ(bs->Seek(msoCurrent, 50, 0, &position), S_OK);
  EXPECT_EQ(position, 150u);
  EXPECT_EQ(bs->Seek(MFBYTESTREAM_SEEK_ORIGIN(2), -10, 0, &position), E_INVALIDARG);
  EXPECT_EQ(bs->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 150u);
  BYTE buffer[256];
  ULONG read = 0;
  ASSERT_EQ(bs->Read(buffer, 200, &read), S_OK);
  ASSERT_EQ(read, 200u);
  EXPECT_EQ(std::memcmp(buffer, data.data() + 150, 200), 0);
  BOOL end = TRUE;
  EXPECT_EQ(bs->IsEndOfStream(&end), S_OK);
  EXPECT_EQ(end, FALSE);

  // An asynchronous read is served by the thread and finished through the callback; while it is
  // pending, reads fail and seeks leave the stream alone.
  ReadCallback callback(bs);
  ASSERT_EQ(bs->SetCurrentPosition(9900), S_OK);
  ASSERT_EQ(bs->BeginRead(buffer, 256, &callback, nullptr), S_OK);
  ASSERT_TRUE(WaitFor([&] { return callback.done.load(); }));
  EXPECT_EQ(callback.endResult.load(), S_OK);
  EXPECT_EQ(callback.bytes.load(), 100u);  // only what is left
  EXPECT_EQ(callback.readWhilePending.load(), E_FAIL);
  EXPECT_FALSE(callback.seekMovedWhilePending.load());
  EXPECT_EQ(std::memcmp(buffer, data.data() + 9900, 100), 0);
  EXPECT_EQ(bs->IsEndOfStream(&end), S_OK);
  EXPECT_EQ(end, TRUE);
  EXPECT_EQ(bs->EndRead(nullptr, &read), E_FAIL);  // nothing pending

  // Close stops the thread.
  EXPECT_EQ(bs->Close(), S_OK);
  EXPECT_EQ(bs->ThreadFinished(), 1);
  EXPECT_EQ(bs->Release(), 0u);
  MemStream_Close(stream.stream);
}

// The waits other threads make through the function table, counted while the stand-in is in place.
std::atomic<int> g_otherThreadWaits{0};
DWORD g_waitCountingThread = 0;
decltype(g_WinAPI.WaitForSingleObject) g_realWaitForSingleObject = nullptr;

DWORD WINAPI CountingWaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (GetCurrentThreadId() != g_waitCountingThread) ++g_otherThreadWaits;
  return g_realWaitForSingleObject(object, milliseconds);
}

TEST_F(SoundMediaFoundation, AnIdleByteStreamsThreadSleepsUntilAReadOrItsClose) {
  ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
  std::vector<uint8_t> data(1000, 0x5A);
  DATA_STREAM stream = {*GetMemStreamFunctions(), MemStream_Open(data.data(), data.size())};
  D_SoundConvertMFByteStream *bs = D_SoundConvertMFByteStream::Create(&stream, data.size());
  ASSERT_NE(bs, nullptr);
  g_waitCountingThread = GetCurrentThreadId();
  g_otherThreadWaits = 0;
  g_realWaitForSingleObject = g_WinAPI.WaitForSingleObject;
  g_WinAPI.WaitForSingleObject = CountingWaitForSingleObject;
  ASSERT_EQ(bs->Initialize(), S_OK);
  // A stream whose reader creation was given up is never closed: its thread must not wake on a
  // timer all that while (a 16 ms one would have waited some thirty times here).
  Sleep(500);
  EXPECT_LE(g_otherThreadWaits.load(), 2);
  // A read still wakes it, and so does the close.
  BYTE buffer[16];
  ReadCallback callback(bs);
  ASSERT_EQ(bs->BeginRead(buffer, sizeof(buffer), &callback, nullptr), S_OK);
  EXPECT_TRUE(WaitFor([&] { return callback.done.load(); }, 5000));
  EXPECT_EQ(callback.bytes.load(), 16u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bs->Close(), S_OK);
  EXPECT_EQ(bs->ThreadFinished(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  g_WinAPI.WaitForSingleObject = g_realWaitForSingleObject;
  EXPECT_EQ(bs->Release(), 0u);
  MemStream_Close(stream.stream);
}

}  // namespace
