// 3D sound: on DirectSound the library's own distance-and-cone model sets each buffer's volume and
// pan as the formulas say (worked out here in long double and read back from the DirectSound buffer),
// through the output's amplitude-to-decibel conversion (against hand-worked values);
// the 0.001 tolerance of the setters, changes reaching a stopped buffer when it next plays, the
// listener pose, values that are no numbers refused; on XAudio2 X3DAudio's matrix and the mixed output follow the emitter to the right,
// and the reverb of a stopped 3D sound rings for three seconds before the play list lets it go; a
// platform call that fails (through a stand-in for the voice or the DirectSound buffer) fails the
// buffer operation that made it.

#include "SoundTestSupport.h"

#include <functional>
#include <limits>
#include <memory>

namespace {

using namespace soundtest;

using real = long double;

struct Expected3D {
  int volume, pan;  // DirectSound volume and pan
  real gain, pan3D;
};

// The own model and the fold into one DirectSound volume and pan, from listener at the origin facing
// +z with up +y (so its side vector is front x up = -x).
Expected3D OwnModel(real x, real y, real z, real radius, int volumeDb, int bufferPan) {
  const real distance = std::max(std::sqrt(x * x + y * y + z * z), real(1e-13));
  const real dx = x / distance, dz = z / distance;
  const real distanceFactor = distance > radius ? 0 : 1 - distance / radius;
  const real twice = 2 * std::acos(std::clamp(dz, real(-1), real(1)));
  const real inner = 2.617994L, outer = 5.759587L;
  real cone = twice < inner ? 1 : twice > outer ? 0.75L : 1 + (twice - inner) / (outer - inner) * (0.75L - 1);
  const real gain = float(cone) * float(distanceFactor);
  const real pan3D = std::clamp(-dx, real(-0.8), real(0.8));
  real left = std::pow(real(10), volumeDb / real(2000)), right = left;
  if (pan3D < 0) left *= 1 + pan3D;
  if (pan3D > 0) right *= 1 - pan3D;
  left *= gain;
  right *= gain;
  auto hundredths = [](real g) {
    const real db = g == 0 ? real(-3.4028235e38) : 20 * std::log10(g) * 100;
    return int(std::clamp(std::trunc(db), real(-10000), real(0)));
  };
  const int L = hundredths(left), R = hundredths(right);
  const int lf = bufferPan >= 0 ? 10000 - bufferPan : 10000, rf = bufferPan >= 0 ? 10000 : 10000 + bufferPan;
  const int l = (L + 10000) * lf / 10000, r = (R + 10000) * rf / 10000;
  int volume, pan;
  if (l > r) {
    volume = l - 10000;
    pan = -10000 - int(-10000.0 / l * r);
  } else if (l < r) {
    volume = r - 10000;
    pan = 10000 - int(10000.0 / r * l);
  } else {
    volume = l - 10000;
    pan = 0;
  }
  // The DirectSound step: weights from the pan, the level from the volume.
  const int rw = pan < 0 ? 10000 + pan : 10000, lw = pan < 0 ? 10000 : 10000 - pan;
  const int w = std::clamp(volume, -10000, 0) + 10000;
  const int Rw = rw * w / 10000, Lw = lw * w / 10000;
  Expected3D e = {Lw - 10000, 0, gain, pan3D};
  if (Rw < Lw) e.pan = int(10000.0 * Rw / Lw) - 10000;
  if (Lw < Rw) {
    e.pan = 10000 - int(10000.0 * Lw / Rw);
    e.volume = Rw - 10000;
  }
  return e;
}

class Sound3DTest : public testing::TestWithParam<Output> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSound(GetParam(), 4));
    dir_ = std::make_unique<ScratchDir>(std::string("3d_") + OutputName(GetParam()));
    WriteBytes(dir_->path() / "step.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE * 2, 1)));
    SetLoad3DSoundFlag(1);
    handle_ = LoadSoundFromFileWide(dir_->wide("step.wav").c_str(), 3, -1);
    SetLoad3DSoundFlag(0);
    ASSERT_GE(handle_, 0);
    ASSERT_EQ(SetSoundListenerPoseYUp(VEC3F{0, 0, 0}, VEC3F{0, 0, 10}), 0);
  }
  void TearDown() override {
    StopSound();
    dir_.reset();
  }
  SOUND_BUFFER_DATA *Current() { return &Record(handle_)->Buffers[Record(handle_)->CurrentBuffer]; }

  int handle_ = -1;
  std::unique_ptr<ScratchDir> dir_;
};

TEST_P(Sound3DTest, OnlyThreeDimensionalHandlesTakePositions) {
  WriteBytes(dir_->path() / "flat.wav", MakeWav({1, RATE, 16}, MakePcm16(1000, 1)));
  const int flat = LoadSoundFromFileWide(dir_->wide("flat.wav").c_str(), 3, -1);
  ASSERT_GE(flat, 0);
  EXPECT_EQ(SetSoundHandle3DPosition(VEC3F{1, 2, 3}, flat), -1);
  EXPECT_EQ(SetSoundHandle3DRadius(5.0f, flat), -1);
  EXPECT_EQ(SetSoundHandle3DPosition(VEC3F{1, 2, 3}, handle_), 0);
  EXPECT_EQ(Record(handle_)->Position3D.y, 2.0f);
  EXPECT_EQ(Record(handle_)->Radius3D, 14.0f);
  EXPECT_EQ(SetSoundListenerPose(VEC3F{0, 0, 0}, VEC3F{0, 0, 0}, VEC3F{0, 1, 0}), -1);  // faces nothing
  EXPECT_EQ(SetSoundListenerPose(VEC3F{0, 0, 0}, VEC3F{0, 5, 0}, VEC3F{0, 1, 0}), -1);  // up along front
  DeleteAnyHandle(flat);
}

// A NaN or an infinity in a position, a radius or the listener's pose is refused, and what was set
// before stays: such a value would reach the gains as NaN.
TEST_P(Sound3DTest, ValuesThatAreNoNumbersAreRefusedAndChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{1, 2, 3}, handle_), 0);
  ASSERT_EQ(SetSoundHandle3DRadius(5.0f, handle_), 0);
  // What each buffer and the handle hold: position x, y, z and the radius.
  const auto held = [&] {
    const SOUND_HANDLE_DATA *r = Record(handle_);
    std::vector<float> v = {r->Position3D.x, r->Position3D.y, r->Position3D.z, r->Radius3D};
    for (int i = 0; i < r->BufferCount; ++i) {
      const SOUND_BUFFER_DATA &b = r->Buffers[i];
      v.insert(v.end(), {b.Position3D.x, b.Position3D.y, b.Position3D.z, b.Radius3D});
    }
    return v;
  };
  const std::vector<float> before = held();
  const VEC3F listener = g_SoundSystem.ListenerPosition, front = g_SoundSystem.ListenerFront;
  const VEC3F origin = {0, 0, 0}, ahead = {0, 0, 10}, up = {0, 1, 0};
  struct Case {
    const char *what;
    std::function<int()> set;
  };
  const Case cases[] = {
      {"position x NaN", [&] { return SetSoundHandle3DPosition(VEC3F{nan, 0, 0}, handle_); }},
      {"position y infinite", [&] { return SetSoundHandle3DPosition(VEC3F{0, inf, 0}, handle_); }},
      {"position z -infinite", [&] { return SetSoundHandle3DPosition(VEC3F{0, 0, -inf}, handle_); }},
      {"radius NaN", [&] { return SetSoundHandle3DRadius(nan, handle_); }},
      {"radius infinite", [&] { return SetSoundHandle3DRadius(inf, handle_); }},
      {"listener at NaN", [&] { return SetSoundListenerPose(VEC3F{nan, 0, 0}, ahead, up); }},
      {"listener facing infinity", [&] { return SetSoundListenerPose(origin, VEC3F{0, 0, inf}, up); }},
      {"listener's up NaN", [&] { return SetSoundListenerPose(origin, ahead, VEC3F{0, nan, 0}); }},
      {"listener's up infinite", [&] { return SetSoundListenerPose(origin, ahead, VEC3F{inf, 1, 0}); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(), -1);
    EXPECT_EQ(held(), before);
    EXPECT_EQ(std::memcmp(&g_SoundSystem.ListenerPosition, &listener, sizeof(VEC3F)), 0);
    EXPECT_EQ(std::memcmp(&g_SoundSystem.ListenerFront, &front, sizeof(VEC3F)), 0);
  }
}

TEST_P(Sound3DTest, SmallChangesAreNoChangeAndStoppedBuffersTakeThemWhenPlayed) {
  SOUND_HANDLE_DATA *r = Record(handle_);
  ASSERT_EQ(PlaySoundHandle(handle_, 3, 1), 0);
  SOUND_BUFFER_DATA *b = Current();
  EXPECT_EQ(b->Changed3D, 0);  // refreshed by the play
  StopSoundHandle(handle_);
  EXPECT_EQ(SetSoundHandle3DPosition(VEC3F{3, 0, 4}, handle_), 0);
  for (int i = 0; i < r->BufferCount; ++i) EXPECT_EQ(r->Buffers[i].Changed3D, 1);  // waiting for a play
  ASSERT_EQ(PlaySoundHandle(handle_, 3, 1), 0);
  EXPECT_EQ(Current()->Changed3D, 0);
  EXPECT_EQ(Current()->Position3D.z, 4.0f);
  StopSoundHandle(handle_);
  for (int i = 0; i < r->BufferCount; ++i) r->Buffers[i].Changed3D = 0;
  EXPECT_EQ(SetSoundHandle3DPosition(VEC3F{3.0005f, 0, 3.9995f}, handle_), 0);
  for (int i = 0; i < r->BufferCount; ++i) EXPECT_EQ(r->Buffers[i].Changed3D, 0);  // below the tolerance
  EXPECT_EQ(SetSoundHandle3DRadius(14.0004f, handle_), 0);
  for (int i = 0; i < r->BufferCount; ++i) EXPECT_EQ(r->Buffers[i].Changed3D, 0);
  // The same listener pose refreshes nothing; another marks every buffer.
  EXPECT_EQ(SetSoundListenerPoseYUp(VEC3F{0, 0, 0}, VEC3F{0, 0, 10}), 0);
  for (int i = 0; i < r->BufferCount; ++i) EXPECT_EQ(r->Buffers[i].Changed3D, 0);
  EXPECT_EQ(SetSoundListenerPoseYUp(VEC3F{0, 0, 1}, VEC3F{0, 0, 10}), 0);
  for (int i = 0; i < r->BufferCount; ++i) EXPECT_EQ(r->Buffers[i].Changed3D, 1);
}

// ---- Platform calls that fail --------------------------------------------------------------------

// Stand-ins for a buffer's platform object: every call goes to the real one, except the one named,
// which answers E_FAIL without reaching it.
enum class Failing { None, Stop, FrequencyRatio, OutputMatrix, OutputFilter, Flush, Volume, Pan };

class FailingVoice : public IXAudio2SourceVoice {
 public:
  FailingVoice(IXAudio2SourceVoice *real, Failing failing) : real_(real), failing_(failing) {}
  void STDMETHODCALLTYPE GetVoiceDetails(XAUDIO2_VOICE_DETAILS *d) override { real_->GetVoiceDetails(d); }
  HRESULT STDMETHODCALLTYPE SetOutputVoices(const XAUDIO2_VOICE_SENDS *s) override { return real_->SetOutputVoices(s); }
  HRESULT STDMETHODCALLTYPE SetEffectChain(const XAUDIO2_EFFECT_CHAIN *c) override { return real_->SetEffectChain(c); }
  HRESULT STDMETHODCALLTYPE EnableEffect(UINT32 i, UINT32 o) override { return real_->EnableEffect(i, o); }
  HRESULT STDMETHODCALLTYPE DisableEffect(UINT32 i, UINT32 o) override { return real_->DisableEffect(i, o); }
  void STDMETHODCALLTYPE GetEffectState(UINT32 i, WINBOOL *e) override { real_->GetEffectState(i, e); }
  HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32 i, const void *p, UINT32 n, UINT32 o) override {
    return real_->SetEffectParameters(i, p, n, o);
  }
  HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32 i, void *p, UINT32 n) override { return real_->GetEffectParameters(i, p, n); }
  HRESULT STDMETHODCALLTYPE SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS *p, UINT32 o) override {
    return real_->SetFilterParameters(p, o);
  }
  void STDMETHODCALLTYPE GetFilterParameters(XAUDIO2_FILTER_PARAMETERS *p) override { real_->GetFilterParameters(p); }
  HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(IXAudio2Voice *v, const XAUDIO2_FILTER_PARAMETERS *p, UINT32 o) override {
    return failing_ == Failing::OutputFilter ? E_FAIL : real_->SetOutputFilterParameters(v, p, o);
  }
  void STDMETHODCALLTYPE GetOutputFilterParameters(IXAudio2Voice *v, XAUDIO2_FILTER_PARAMETERS *p) override {
    real_->GetOutputFilterParameters(v, p);
  }
  HRESULT STDMETHODCALLTYPE SetVolume(float v, UINT32 o) override { return real_->SetVolume(v, o); }
  void STDMETHODCALLTYPE GetVolume(float *v) override { real_->GetVolume(v); }
  HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32 n, const float *v, UINT32 o) override { return real_->SetChannelVolumes(n, v, o); }
  void STDMETHODCALLTYPE GetChannelVolumes(UINT32 n, float *v) override { real_->GetChannelVolumes(n, v); }
  HRESULT STDMETHODCALLTYPE SetOutputMatrix(IXAudio2Voice *v, UINT32 s, UINT32 d, const float *m, UINT32 o) override {
    return failing_ == Failing::OutputMatrix ? E_FAIL : real_->SetOutputMatrix(v, s, d, m, o);
  }
  void STDMETHODCALLTYPE GetOutputMatrix(IXAudio2Voice *v, UINT32 s, UINT32 d, float *m) override { real_->GetOutputMatrix(v, s, d, m); }
  void STDMETHODCALLTYPE DestroyVoice() override { real_->DestroyVoice(); }
  HRESULT STDMETHODCALLTYPE Start(UINT32 f, UINT32 o) override { return real_->Start(f, o); }
  HRESULT STDMETHODCALLTYPE Stop(UINT32 f, UINT32 o) override { return failing_ == Failing::Stop ? E_FAIL : real_->Stop(f, o); }
  HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const XAUDIO2_BUFFER *b, const XAUDIO2_BUFFER_WMA *w) override {
    return real_->SubmitSourceBuffer(b, w);
  }
  HRESULT STDMETHODCALLTYPE FlushSourceBuffers() override { return failing_ == Failing::Flush ? E_FAIL : real_->FlushSourceBuffers(); }
  HRESULT STDMETHODCALLTYPE Discontinuity() override { return real_->Discontinuity(); }
  HRESULT STDMETHODCALLTYPE ExitLoop(UINT32 o) override { return real_->ExitLoop(o); }
  void STDMETHODCALLTYPE GetState(XAUDIO2_VOICE_STATE *s, UINT32 f) override { real_->GetState(s, f); }
  HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float r, UINT32 o) override {
    return failing_ == Failing::FrequencyRatio ? E_FAIL : real_->SetFrequencyRatio(r, o);
  }
  void STDMETHODCALLTYPE GetFrequencyRatio(float *r) override { real_->GetFrequencyRatio(r); }
  HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32 r) override { return real_->SetSourceSampleRate(r); }

 private:
  IXAudio2SourceVoice *real_;
  Failing failing_;
};

class FailingDsBuffer : public IDirectSoundBuffer {
 public:
  FailingDsBuffer(IDirectSoundBuffer *real, Failing failing) : real_(real), failing_(failing) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override { return real_->QueryInterface(id, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return real_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return real_->Release(); }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS c) override { return real_->GetCaps(c); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override { return real_->GetCurrentPosition(p, w); }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX f, DWORD n, LPDWORD w) override { return real_->GetFormat(f, n, w); }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG v) override { return real_->GetVolume(v); }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override { return real_->GetPan(p); }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD f) override { return real_->GetFrequency(f); }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override { return real_->GetStatus(s); }
  HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND d, LPCDSBUFFERDESC b) override { return real_->Initialize(d, b); }
  HRESULT STDMETHODCALLTYPE Lock(DWORD o, DWORD n, LPVOID *p1, LPDWORD n1, LPVOID *p2, LPDWORD n2, DWORD f) override {
    return real_->Lock(o, n, p1, n1, p2, n2, f);
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD r1, DWORD r2, DWORD f) override { return real_->Play(r1, r2, f); }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override { return real_->SetCurrentPosition(p); }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX f) override { return real_->SetFormat(f); }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override { return failing_ == Failing::Volume ? E_FAIL : real_->SetVolume(v); }
  HRESULT STDMETHODCALLTYPE SetPan(LONG p) override { return failing_ == Failing::Pan ? E_FAIL : real_->SetPan(p); }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD f) override { return real_->SetFrequency(f); }
  HRESULT STDMETHODCALLTYPE Stop() override { return real_->Stop(); }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override { return real_->Unlock(p1, n1, p2, n2); }
  HRESULT STDMETHODCALLTYPE Restore() override { return real_->Restore(); }

 private:
  IDirectSoundBuffer *real_;
  Failing failing_;
};

// A buffer whose platform object is a stand-in for the scope's length.
class FailingPlatform {
 public:
  FailingPlatform(SOUND_BUFFER_DATA *buffer, Failing failing) : platform_(SoundWin_Platform(buffer)), real_(platform_->Object) {
    if (g_SoundOutput.XAudio2Version != 0) {
      voice_ = std::make_unique<FailingVoice>(static_cast<IXAudio2SourceVoice *>(real_), failing);
      platform_->Object = voice_.get();
    } else {
      ds_ = std::make_unique<FailingDsBuffer>(static_cast<IDirectSoundBuffer *>(real_), failing);
      platform_->Object = static_cast<IDirectSoundBuffer *>(ds_.get());
    }
  }
  ~FailingPlatform() { platform_->Object = real_; }

 private:
  SOUND_BUFFER_PLATFORM *platform_;
  void *real_;
  std::unique_ptr<FailingVoice> voice_;
  std::unique_ptr<FailingDsBuffer> ds_;
};

// Every platform call whose failure the buffer operations meet makes them return -1; with nothing
// failing the same calls return 0.
TEST_P(Sound3DTest, AFailedPlatformCallFailsTheBufferOperation) {
  const bool xaudio2 = GetParam() == Output::XAudio2;
  struct Case {
    const char *what;
    Failing failing;
    bool xaudio2;  // the output whose calls fail
    std::function<int(SOUND_BUFFER_DATA *)> call;
  };
  const Case cases[] = {
      {"voice stop", Failing::Stop, true, [](SOUND_BUFFER_DATA *b) { return SoundBuffer_Stop(b, 1); }},
      {"voice position flush", Failing::Flush, true, [](SOUND_BUFFER_DATA *b) { return SoundBuffer_SetPosition(b, 0); }},
      {"3D Doppler ratio", Failing::FrequencyRatio, true, Sound_Platform_Buffer_Refresh3D},
      {"3D output matrix", Failing::OutputMatrix, true, Sound_Platform_Buffer_Refresh3D},
      {"3D output filter", Failing::OutputFilter, true, Sound_Platform_Buffer_Refresh3D},
      {"buffer volume", Failing::Volume, false, [](SOUND_BUFFER_DATA *b) { return SoundBuffer_SetVolume(b, 0, -500); }},
      {"buffer pan", Failing::Pan, false, [](SOUND_BUFFER_DATA *b) { return SoundBuffer_SetPan(b, 2500); }},
      {"3D volume", Failing::Volume, false, Sound_Platform_Buffer_Refresh3D},
      {"3D pan", Failing::Pan, false, Sound_Platform_Buffer_Refresh3D},
  };
  SOUND_BUFFER_DATA *b = Current();
  for (const Case &c : cases) {
    if (c.xaudio2 != xaudio2) continue;
    SCOPED_TRACE(c.what);
    {
      FailingPlatform failing(b, c.failing);
      EXPECT_EQ(c.call(b), -1);
    }
    FailingPlatform passing(b, Failing::None);
    EXPECT_EQ(c.call(b), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Sound3DTest, testing::Values(Output::XAudio2, Output::DirectSound),
                         [](const testing::TestParamInfo<Output> &info) { return std::string(OutputName(info.param)); });

// ---- DirectSound: the library's own model --------------------------------------------------------

class Sound3DOwnModel : public Sound3DTest {};

TEST_P(Sound3DOwnModel, VolumeAndPanFollowTheListenerAsTheFormulasSay) {
  struct Case {
    real x, y, z, radius;
    int volume255, pan;
  };
  const Case cases[] = {
      {5, 0, 0, 14, 255, 0},      // to the side: cone between inner and outer
      {-3, 0, 4, 14, 255, 0},     // ahead and left
      {0, 0, 6, 14, 128, 0},      // straight ahead, quieter
      {0, 0, -9, 14, 255, 0},     // behind: outer cone
      {2, 1, -1, 10, 200, 1500},  // with a buffer pan
      {20, 0, 0, 14, 255, 0},     // beyond the radius: silent
      {0.0001L, 0, 0.0001L, 14, 255, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    ASSERT_EQ(SetSoundHandleVolume(c.volume255, handle_), 0);
    ASSERT_EQ(SetSoundHandlePan(c.pan, handle_), 0);
    ASSERT_EQ(SetSoundHandle3DRadius(float(c.radius), handle_), 0);
    ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{float(c.x), float(c.y), float(c.z)}, handle_), 0);
    ASSERT_EQ(PlaySoundHandle(handle_, 3, 1), 0);
    SOUND_BUFFER_DATA *b = Current();
    const Expected3D e = OwnModel(c.x, c.y, c.z, c.radius, Record(handle_)->VolumeDb[0], c.pan);
    EXPECT_NEAR(b->Gain3D, double(e.gain), 1e-5);
    EXPECT_NEAR(b->Pan3D, double(e.pan3D), 1e-5);
    IDirectSoundBuffer *ds = static_cast<IDirectSoundBuffer *>(SoundWin_Platform(b)->Object);
    LONG volume = 1, pan = 1;
    ASSERT_EQ(ds->GetVolume(&volume), DS_OK);
    ASSERT_EQ(ds->GetPan(&pan), DS_OK);
    EXPECT_NEAR(volume, e.volume, 1);
    EXPECT_NEAR(pan, e.pan, 2);
    StopSoundHandle(handle_);
  }
}

// The output's amplitude-to-decibel conversion against values worked out by hand (20 x log10), the
// floor for no gain, and the fold of a 3D buffer's levels into one DirectSound volume and pan that
// takes it, in hundredths of a decibel.
TEST(Sound3DFold, DecibelsOfAGainAndTheFoldThatTakesThem) {
  constexpr float kFloor = -3.4028235e38f;
  const struct {
    float ratio, decibels;
  } conversions[] = {
      {1.0f, 0.0f},   {10.0f, 20.0f},      {0.1f, -20.0f},           {1000.0f, 60.0f}, {0.001f, -60.0f},
      {2.0f, 6.0206f}, {0.5f, -6.0206f},   {0.8f, -1.9382f},         {0.0f, kFloor},
      // No gain can be below 0 or not a number: the floor, not a NaN that no volume can take.
      {-0.5f, kFloor}, {std::numeric_limits<float>::quiet_NaN(), kFloor},
  };
  for (const auto &c : conversions) {
    SCOPED_TRACE(c.ratio);
    const float got = SoundWin_AmplitudeToDecibels(c.ratio);
    if (c.decibels == kFloor) {
      EXPECT_EQ(got, kFloor);
    } else {
      EXPECT_NEAR(got, c.decibels, 1e-4f);
    }
  }
  // A buffer at full volume, its 3D pan and gain, and its own pan: hundredths of the gains, truncated
  // (20 x log10(0.5) x 100 = -602.06, of 0.05 -2602.06, of 0.2 -1397.94), weighted by the pan and
  // folded into the volume of the louder side and a pan.
  const struct {
    int volume;        // both channel volumes, hundredths
    float pan3D, gain3D;
    int pan;           // the buffer's own pan
    int foldedVolume, foldedPan;
  } folds[] = {
      {0, 0.0f, 1.0f, 0, 0, 0},
      {0, 0.0f, 0.5f, 0, -602, 0},
      {0, -0.5f, 1.0f, 0, 0, 602},          // left at -602: the pan leans right
      {0, 0.5f, 1.0f, 0, 0, -602},
      {0, 0.0f, 0.0f, 0, -10000, 0},        // no gain: the floor, clamped to silence
      {-2000, 0.0f, 0.5f, 0, -2602, 0},
      {0, -0.8f, 1.0f, 1500, 0, 2688},      // left -1397, weighted by 8500: 7312 against 10000
  };
  for (const auto &f : folds) {
    SCOPED_TRACE(testing::Message() << f.volume << " " << f.pan3D << " " << f.gain3D << " " << f.pan);
    SOUND_BUFFER_DATA buffer = {};
    buffer.Volume[0] = buffer.Volume[1] = f.volume;
    buffer.Pan3D = f.pan3D;
    buffer.Gain3D = f.gain3D;
    buffer.Pan = f.pan;
    int volume = 1, pan = 1;
    SoundBuffer_Fold3D(&buffer, &volume, &pan);
    EXPECT_EQ(volume, f.foldedVolume);
    EXPECT_EQ(pan, f.foldedPan);
  }
}

INSTANTIATE_TEST_SUITE_P(DirectSound, Sound3DOwnModel, testing::Values(Output::DirectSound),
                         [](const testing::TestParamInfo<Output> &) { return std::string("DirectSound"); });

// ---- XAudio2: X3DAudio ---------------------------------------------------------------------------

class Sound3DXAudio2 : public Sound3DTest {};

// The coefficients of the buffer's voice towards the mastering voice (mono source: one per output).
std::vector<float> OutputMatrix(SOUND_BUFFER_DATA *b) {
  IXAudio2SourceVoice *voice = static_cast<IXAudio2SourceVoice *>(SoundWin_Platform(b)->Object);
  std::vector<float> matrix(size_t(g_SoundOutput.OutputChannels), -1.0f);
  voice->GetOutputMatrix(SoundWin_MasteringVoice(), 1, UINT32(matrix.size()), matrix.data());
  return matrix;
}

TEST_P(Sound3DXAudio2, TheMatrixFollowsTheEmitter) {
  ASSERT_EQ(g_SoundOutput.OutputChannels, 2);
  ASSERT_EQ(PlaySoundHandle(handle_, 3, 1), 0);
  SOUND_BUFFER_DATA *b = Current();
  std::vector<float> right, closeBy, farAway, outside;
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{4, 0, 0.5f}, handle_), 0);
  right = OutputMatrix(b);
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{-4, 0, 0.5f}, handle_), 0);
  const std::vector<float> left = OutputMatrix(b);
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{0, 0, 3}, handle_), 0);
  closeBy = OutputMatrix(b);
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{0, 0, 10}, handle_), 0);
  farAway = OutputMatrix(b);
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{0, 0, 20}, handle_), 0);
  outside = OutputMatrix(b);
  EXPECT_GT(right[1], right[0]);
  EXPECT_GT(left[0], left[1]);
  EXPECT_NEAR(closeBy[0], closeBy[1], 0.05f);
  EXPECT_GT(closeBy[0] + closeBy[1], farAway[0] + farAway[1]);
  EXPECT_NEAR(outside[0] + outside[1], 0.0f, 1e-4f);  // the volume curve ends at the radius
  // Moving the listener instead of the emitter acts the same way.
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{0, 0, 3}, handle_), 0);
  ASSERT_EQ(SetSoundListenerPoseYUp(VEC3F{-4, 0, 2.5f}, VEC3F{-4, 0, 12.5f}), 0);
  const std::vector<float> moved = OutputMatrix(b);
  EXPECT_GT(moved[1], moved[0]);
  StopSoundHandle(handle_);
}

TEST_P(Sound3DXAudio2, TheMixedOutputLeansToTheEmittersSide) {
  CaptureEffect capture;
  ASSERT_TRUE(capture.Attach());
  ASSERT_EQ(SetSoundHandle3DPosition(VEC3F{5, 0, 1}, handle_), 0);
  capture.Start();
  ASSERT_EQ(PlaySoundHandle(handle_, 3, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return capture.Frames() > size_t(RATE) / 2; }));
  const std::vector<float> got = capture.Stop();
  StopSoundHandle(handle_);
  capture.Detach();
  double energy[2] = {0, 0};
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    energy[0] += double(got[i]) * got[i];
    energy[1] += double(got[i + 1]) * got[i + 1];
  }
  EXPECT_GT(energy[1], 0.0);
  EXPECT_GT(energy[1], energy[0] * 1.5);
}

TEST_P(Sound3DXAudio2, ReverbRingsForThreeSecondsAfterTheSoundStops) {
  ASSERT_EQ(PlaySoundHandle(handle_, 1, 1), 0);
  SOUND_HANDLE_DATA *r = Record(handle_);
  EXPECT_EQ(r->InPlayList3D, 1);
  SOUND_BUFFER_DATA *b = Current();
  ASSERT_NE(SoundWin_Platform(b)->Submix, nullptr);
  EXPECT_EQ(Sound_Platform_Buffer_Update(b), 0);  // plays
  StopSoundHandle(handle_);
  EXPECT_EQ(Sound_Platform_Buffer_Update(b), 0);  // the tail starts counting
  EXPECT_EQ(b->ReverbTimerState, 2);
  EXPECT_EQ(Sound_Platform_Buffer_Update(b), 0);
  // Three seconds later (the clock moved back rather than waited for) the effect goes off.
  b->ReverbTimerStart -= SOUNDWIN_REVERB_TAIL_MS + 1;
  EXPECT_EQ(Sound_Platform_Buffer_Update(b), -1);
  EXPECT_EQ(b->ReverbTimerState, 0);
  BOOL enabled = TRUE;
  SoundWin_Platform(b)->Submix->GetEffectState(0, &enabled);
  EXPECT_FALSE(enabled);
  // With no buffer left to step the handle leaves the play list.
  for (int i = 0; i < r->BufferCount; ++i) r->Buffers[i].ReverbTimerState = 0;
  ASSERT_EQ(Sound_Process3DPlayList(), 0);
  EXPECT_EQ(r->InPlayList3D, 0);
}

INSTANTIATE_TEST_SUITE_P(XAudio2, Sound3DXAudio2, testing::Values(Output::XAudio2),
                         [](const testing::TestParamInfo<Output> &) { return std::string("XAudio2"); });

}  // namespace
