// Shared pieces of the sound tests: the build-time WAV fixtures and their references, a WAV writer
// made from the file format, scratch folders, bounded waits, the sound system started on a chosen
// output (ASIO through the tests' own driver), and a capture effect on XAudio2's mastering voice that records the mixed output.
#pragma once

#include <windows.h>
#include <initguid.h>
#include <xapo.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "FixtureManifest.h"
#include "LogFile.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnSound.h"
#include "QnSoundConvert.h"
#include "QnSoundWin.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"
#include "ScratchDir.h"
#include "SoundAsioTestDriver.h"

namespace soundtest {

// The rate of the tests' own sounds.
constexpr int RATE = 44100;

namespace fs = std::filesystem;

// ---- Files ---------------------------------------------------------------------------------------

using filebytes::ReadBytes;
using filebytes::WriteBytes;

using testscratch::ScratchDir;

// ---- Fixtures made at build time -----------------------------------------------------------------

// The columns every fixture manifest starts with: the name, the file, its reference, the sample kind,
// the format and the loop area.
struct FixtureRow {
  std::string name, file, reference, kind;
  int channels = 0, rate = 0, bits = 0, align = 0;
  int64_t loopStart = -1, loopEnd = -1;
};

inline void ReadFixtureRow(const std::vector<std::string> &cells, FixtureRow *row) {
  row->name = cells[0];
  row->file = cells[1];
  row->reference = cells[2];
  row->kind = cells[3];
  row->channels = std::stoi(cells[4]);
  row->rate = std::stoi(cells[5]);
  row->bits = std::stoi(cells[6]);
  row->align = std::stoi(cells[7]);
  row->loopStart = std::stoll(cells[8]);
  row->loopEnd = std::stoll(cells[9]);
}

struct Fixture : FixtureRow {
  fs::path dir;
  fs::path FilePath() const { return dir / file; }
  // The samples the decoder must deliver, from the independent reader's output.
  std::vector<uint8_t> Expected() const;
};

inline fs::path FixtureDir() {
  const char *binary = std::getenv("UQ_BINARY_DIR");
  return binary != nullptr ? fs::path(binary) / "tests" / "sound" / "fixtures" : fs::path();
}

// The compressed fixtures (make_codec_fixtures.py) beside the WAV ones.
inline fs::path CodecDir() { return FixtureDir().parent_path() / "codec_fixtures"; }

inline std::vector<Fixture> LoadFixtures() {
  std::vector<Fixture> list;
  for (const std::vector<std::string> &cells : fixturemanifest::ReadRows(FixtureDir() / "manifest.txt", 10)) {
    Fixture f;
    ReadFixtureRow(cells, &f);
    f.dir = FixtureDir();
    list.push_back(f);
  }
  return list;
}

// A fixture's name as a test name: letters and digits kept, everything else '_'.
inline std::string FixtureTestName(std::string name) {
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The float rule written out here: v = f x 32768 truncated towards zero, clamped to 16 bits.
inline int16_t FloatToPcm16(float f) {
  const double v = double(f) * 32768.0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return int16_t(std::trunc(v));
}

inline std::vector<uint8_t> Fixture::Expected() const {
  std::vector<uint8_t> raw = ReadBytes(dir / reference);
  if (kind != "f32") return raw;
  std::vector<uint8_t> out(raw.size() / 2);
  for (size_t i = 0; i < raw.size() / 4; ++i) {
    float f;
    std::memcpy(&f, raw.data() + 4 * i, 4);
    const int16_t s = FloatToPcm16(f);
    std::memcpy(out.data() + 2 * i, &s, 2);
  }
  return out;
}

// ---- Decoders ----------------------------------------------------------------------------------

// The methods that build a platform graph per file: the long mutation runs leave them to their own
// shorter run (SoundGraphDecodeTest).
constexpr int32_t NO_GRAPH_METHODS = SOUND_CONVERT_DISABLE_DSMP3 | SOUND_CONVERT_DISABLE_MF;

// A decoder on a memory stream over a byte image.
struct MemoryDecoder {
  std::vector<uint8_t> bytes;
  DATA_STREAM stream = {};
  SOUND_CONVERT_DATA decoder = {};
  int setup = -1;

  explicit MemoryDecoder(std::vector<uint8_t> image, int32_t disable = 0, int32_t vorbisWord = 2) : bytes(std::move(image)) {
    stream.functions = *GetMemStreamFunctions();
    stream.stream = MemStream_Open(bytes.data(), bytes.size());
    setup = SoundConvert_Setup(&decoder, &stream, disable, vorbisWord, 0);
  }
  ~MemoryDecoder() {
    SoundConvert_Close(&decoder);
    MemStream_Close(stream.stream);
  }
};

// A decoder's output: integer PCM of the channels, rate, bits and block size given (the bits fatal:
// samples of another width cannot be compared); *format gets it when asked.
inline void ExpectPcmFormat(SOUND_CONVERT_DATA *decoder, int channels, int rate, int bits, int align,
                            SOUND_WAVE_FORMAT *format = nullptr) {
  SOUND_WAVE_FORMAT f = {};
  SoundConvert_GetOutputFormat(decoder, &f);
  if (format != nullptr) *format = f;
  EXPECT_EQ(f.FormatTag, WAVE_FORMAT_TAG_PCM);
  EXPECT_EQ(f.Channels, channels);
  EXPECT_EQ(f.SamplesPerSec, uint32_t(rate));
  ASSERT_EQ(f.BitsPerSample, bits);
  EXPECT_EQ(f.BlockAlign, align);
  EXPECT_EQ(f.AvgBytesPerSec, uint32_t(rate * align));
}

// Reads the whole decoder output in pieces of varying size.
inline std::vector<uint8_t> ReadAll(SOUND_CONVERT_DATA *decoder, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (;;) {
    const int64_t want = 1 + int64_t(rng() % 70000);
    std::vector<uint8_t> piece(static_cast<size_t>(want));
    const int64_t got = SoundConvert_Read(decoder, piece.data(), want);
    EXPECT_LE(got, want);
    out.insert(out.end(), piece.begin(), piece.begin() + got);
    if (got < want) break;
  }
  return out;
}

// ---- A WAV writer from the format ----------------------------------------------------------------

struct WavSpec {
  int channels = 1;
  int rate = 44100;
  int bits = 16;
};

inline void Put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t> &v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline void PutId(std::vector<uint8_t> &v, const char *id) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(id[i]));
}

// A RIFF WAVE file of integer PCM; extra chunks (id and body) go after the data chunk.
inline std::vector<uint8_t> MakeWav(const WavSpec &spec, const std::vector<uint8_t> &pcm,
                                    const std::vector<std::pair<std::string, std::vector<uint8_t>>> &after = {}) {
  const int align = spec.channels * spec.bits / 8;
  std::vector<uint8_t> body;
  PutId(body, "WAVE");
  PutId(body, "fmt ");
  Put32(body, 16);
  Put16(body, 1);
  Put16(body, uint32_t(spec.channels));
  Put32(body, uint32_t(spec.rate));
  Put32(body, uint32_t(spec.rate * align));
  Put16(body, uint32_t(align));
  Put16(body, uint32_t(spec.bits));
  PutId(body, "data");
  Put32(body, uint32_t(pcm.size()));
  body.insert(body.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1) body.push_back(0);
  for (const auto &chunk : after) {
    PutId(body, chunk.first.c_str());
    Put32(body, uint32_t(chunk.second.size()));
    body.insert(body.end(), chunk.second.begin(), chunk.second.end());
    if (chunk.second.size() & 1) body.push_back(0);
  }
  std::vector<uint8_t> file;
  PutId(file, "RIFF");
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A sampler chunk with one loop.
inline std::vector<uint8_t> SmplChunk(uint32_t start, uint32_t end) {
  std::vector<uint8_t> v;
  for (uint32_t x : {0u, 0u, 22675u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, start, end, 0u, 0u}) Put32(v, x);
  return v;
}

// 16-bit samples of a known shape: a ramp-modulated tone that never repeats within a few seconds,
// so that any misplaced stretch of output shows.
inline int16_t TestSample(int64_t frame, int channel) {
  const double t = double(frame);
  const double v = std::sin(t * 0.0311 + channel * 1.3) * 0.45 + std::sin(t * 0.00173) * 0.3;
  return int16_t(std::lround(v * 32767.0 * (0.5 + 0.5 * std::fmod(t / 7919.0, 1.0))));
}

inline std::vector<uint8_t> MakePcm16(int64_t frames, int channels) {
  std::vector<uint8_t> pcm(size_t(frames * channels * 2));
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const int16_t s = TestSample(f, c);
      std::memcpy(pcm.data() + (f * channels + c) * 2, &s, 2);
    }
  }
  return pcm;
}

// ---- The log -------------------------------------------------------------------------------------

inline void StartLog() {
  SetLogOutputEnabled(1);
  Log_InitializeFile();
}

using testlog::ReadLog;
using testlog::Utf8;

inline bool Said(const std::string &log, const char16_t *text) { return log.find(Utf8(text)) != std::string::npos; }

// ---- Waiting -------------------------------------------------------------------------------------

// Polls a condition up to the limit (the machine is shared: generous limits, early exits).
inline bool WaitFor(const std::function<bool()> &condition, int milliseconds = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// ---- The sound system on an output ---------------------------------------------------------------

enum class Output { XAudio2, DirectSound, Wasapi, WaveOut, Asio };

inline const char *OutputName(Output output) {
  switch (output) {
    case Output::XAudio2: return "XAudio2";
    case Output::DirectSound: return "DirectSound";
    case Output::Wasapi: return "WASAPI";
    case Output::Asio: return "ASIO";
    default: return "waveOut";
  }
}

// Starts decoders and the sound system on the output; the sound thread runs when threads > 1.
inline bool StartSound(Output output, int threads) {
  WinAPI_Setup();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  System_SetupClocks();
  g_WindowState.LogicalProcessors = threads;
  g_WindowState.Active = 1;
  SetSoundUseXAudio2(output == Output::XAudio2 ? 1 : 0);
  // Without any request WASAPI is tried first; DirectSound is what follows once it is skipped. No
  // operation of the system asks for waveOut: the test sets the request itself.
  g_SoundOutput.WasapiSkipped = output == Output::Wasapi ? 0 : 1;
  g_SoundOutput.WaveOutRequested = output == Output::WaveOut ? 1 : 0;
  // ASIO runs on the tests' own driver (SoundAsioTestDriver.h), registered by the caller.
  g_SoundOutput.AsioRequested = output == Output::Asio ? 1 : 0;
  SoundConvert_Initialize();
  return Sound_Initialize() == 0;
}

inline void StopSound() {
  Sound_Terminate();
  SoundConvert_Terminate();
  SetSoundUseXAudio2(0);
  g_SoundSystem.OutputSampleRate = 0;
}

inline SOUND_HANDLE_DATA *Record(int handle) { return Handle_Get<SOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOUND); }

// ---- Capturing the mixed output of XAudio2 -------------------------------------------------------

// An in-place effect on the mastering voice that records what passes through it while armed.
class CaptureEffect : public IXAPO {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    if (riid == IID_IXAPO || riid == IID_IUnknown) {
      *object = static_cast<IXAPO *>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs_); }
  HRESULT STDMETHODCALLTYPE GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES **props) override {
    auto *p = static_cast<XAPO_REGISTRATION_PROPERTIES *>(CoTaskMemAlloc(sizeof(XAPO_REGISTRATION_PROPERTIES)));
    std::memset(p, 0, sizeof(*p));
    p->Flags = XAPO_FLAG_CHANNELS_MUST_MATCH | XAPO_FLAG_FRAMERATE_MUST_MATCH | XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH |
               XAPO_FLAG_BUFFERCOUNT_MUST_MATCH | XAPO_FLAG_INPLACE_SUPPORTED | XAPO_FLAG_INPLACE_REQUIRED;
    p->MinInputBufferCount = p->MaxInputBufferCount = p->MinOutputBufferCount = p->MaxOutputBufferCount = 1;
    *props = p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(const WAVEFORMATEX *, const WAVEFORMATEX *, WAVEFORMATEX **s) override {
    if (s != nullptr) *s = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(const WAVEFORMATEX *, const WAVEFORMATEX *, WAVEFORMATEX **s) override {
    if (s != nullptr) *s = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(const void *, UINT32) override { return S_OK; }
  void STDMETHODCALLTYPE Reset() override {}
  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS *in, UINT32,
                                           const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS *) override {
    channels_ = in[0].pFormat->nChannels;
    rate_ = int(in[0].pFormat->nSamplesPerSec);
    return S_OK;
  }
  void STDMETHODCALLTYPE UnlockForProcess() override {}
  void STDMETHODCALLTYPE Process(UINT32, const XAPO_PROCESS_BUFFER_PARAMETERS *in, UINT32, XAPO_PROCESS_BUFFER_PARAMETERS *out,
                                 BOOL) override {
    if (armed_) {
      std::lock_guard<std::mutex> lock(mutex_);
      const float *f = static_cast<const float *>(in[0].pBuffer);
      const size_t n = size_t(in[0].ValidFrameCount) * size_t(channels_);
      for (size_t i = 0; i < n; ++i) samples_.push_back(in[0].BufferFlags == XAPO_BUFFER_SILENT ? 0.0f : f[i]);
    }
    if (out != nullptr) {
      out[0].ValidFrameCount = in[0].ValidFrameCount;
      out[0].BufferFlags = in[0].BufferFlags;
    }
  }
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 frames) override { return frames; }
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 frames) override { return frames; }

  // Puts the effect on the mastering voice of the running XAudio2 output.
  bool Attach() {
    IXAudio2MasteringVoice *master = SoundWin_MasteringVoice();
    if (master == nullptr) return false;
    XAUDIO2_VOICE_DETAILS details = {};
    master->GetVoiceDetails(&details);
    XAUDIO2_EFFECT_DESCRIPTOR effect = {static_cast<IXAPO *>(this), TRUE, details.InputChannels};
    XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
    return SUCCEEDED(master->SetEffectChain(&chain));
  }
  void Detach() {
    IXAudio2MasteringVoice *master = SoundWin_MasteringVoice();
    if (master != nullptr) master->SetEffectChain(nullptr);
  }
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    armed_ = true;
  }
  std::vector<float> Stop() {
    armed_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_ > 0 ? samples_.size() / size_t(channels_) : 0;
  }
  int Channels() const { return channels_; }
  int Rate() const { return rate_; }

 private:
  std::atomic<int> refs_{1};
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::vector<float> samples_;
  int channels_ = 0;
  int rate_ = 0;
};

// The first frame of the capture where any channel is not silent.
inline int64_t FirstSound(const std::vector<float> &samples, int channels, float threshold = 1e-6f) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) return int64_t(i) / channels;
  }
  return -1;
}

// Stereo output against the expected frames, aligned on their first sounding frames: every sample
// within tolerance.
inline void ExpectAlignedStereo(const std::vector<float> &got, const std::vector<float> &expected, float tolerance) {
  const int64_t e = FirstSound(expected, 2, 1e-4f);
  const int64_t g = FirstSound(got, 2, 1e-4f);
  ASSERT_GE(e, 0) << "the expected frames are silent";
  ASSERT_GE(g, 0) << "nothing came out";
  const int64_t shift = g - e;
  ASSERT_GE(shift, 0);
  const int64_t frames = int64_t(expected.size() / 2);
  ASSERT_GE(int64_t(got.size() / 2), shift + frames) << "output too short";
  int64_t bad = 0, first = -1;
  for (int64_t i = 0; i < frames * 2; ++i) {
    if (std::fabs(got[size_t(shift * 2 + i)] - expected[size_t(i)]) > tolerance) {
      if (first < 0) first = i / 2;
      ++bad;
    }
  }
  EXPECT_EQ(bad, 0) << "first wrong frame " << first << " of " << frames;
}

}  // namespace soundtest
