// Platform sound buffers: an XAudio2 source voice fed by its voice callback from the library-held PCM
// (a 3D buffer also sends to a submix voice carrying a reverb), or a DirectSound secondary buffer;
// the buffer operations of QnSoundBuffer on them; the 3D output of a buffer through X3DAudio, or the
// library's own distance-and-cone model for every other output. The callback runs on XAudio2's
// processing thread and touches only its own buffer's positions and play state, without locks.
// Calls XAudio2, X3DAudio and DirectSound; owns the callbacks.

#include "QnSoundWin.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SOUNDWIN_PIECES_PER_SECOND = 60;
// Fixed when a source voice is created and bounds the ratios set on it later, from SetFrequency as
// well as from Doppler: a 44100 Hz sound can be played at up to 88200 Hz.
static constexpr float SOUNDWIN_MAX_FREQUENCY_RATIO = 2.0f;
// A send needs this flag for SetOutputFilterParameters to work on it, which
// Sound_Platform_Buffer_Refresh3D does for both sends of a 3D buffer.
static constexpr UINT32 SOUNDWIN_SEND_USEFILTER = 0x80;
// Asked for first; when DirectSound refuses the buffer, the smaller plain set below is tried.
// Either one is combined with the static or the software flag.
static constexpr DWORD SOUNDWIN_BUFFER_FLAGS = 0x180E0;
static constexpr DWORD SOUNDWIN_BUFFER_FLAGS_PLAIN = 0xC0;
static constexpr DWORD SOUNDWIN_STATIC = 0x2;
static constexpr DWORD SOUNDWIN_SOFTWARE = 0x8;
// Selects the results X3DAudio computes. Sound_Platform_Buffer_Refresh3D reads the matrix, both
// filter coefficients, the reverb level and the Doppler factor, so taking a flag out leaves its
// result unset.
static constexpr uint32_t SOUNDWIN_3D_FLAGS = X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_LPF_DIRECT |
                                              X3DAUDIO_CALCULATE_LPF_REVERB | X3DAUDIO_CALCULATE_REVERB |
                                              X3DAUDIO_CALCULATE_DOPPLER;
static constexpr float SOUNDWIN_PI = 3.14159265358979f;
// Stands in for a distance of zero, so that a sound at the listener's own place does not divide by
// zero.
static constexpr float SOUNDWIN_MIN_DISTANCE = 1e-13f;
static constexpr float SOUNDWIN_MAX_3D_PAN = 0.8f;
static constexpr float SOUNDWIN_CHANNEL_RADIUS = 0.1f;
static constexpr float SOUNDWIN_INNER_RADIUS_ANGLE = 0.7853982f;
// Both the limit on channels at creation and the size of the gain array in
// Sound_Platform_Buffer_RefreshVolume; the two have to stay together.
static constexpr int SOUNDWIN_MAX_VOICE_CHANNELS = 64;
static constexpr int32_t SOUNDWIN_MS_MASK = 0x7FFFFFFF;

// The emitter's distance curves, shared by every 3D buffer.
static X3DAUDIO_DISTANCE_CURVE_POINT g_VolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
// Distances are fractions of the emitter's CurveDistanceScaler. With a radius of 1000 the
// low-frequency level is 0.5 at 125 and 0 from 250 on.
static X3DAUDIO_DISTANCE_CURVE_POINT g_LfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
// The reverb share grows with distance before it fades: with a radius of 1000 it is 0.5 at the
// listener, 0.75 at 375, 1.0 at 750 and 0 at 1000.
static X3DAUDIO_DISTANCE_CURVE_POINT g_ReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
// Emitters hold pointers to these curves, so they have static storage. The counts must match the
// point arrays above.
static X3DAUDIO_DISTANCE_CURVE g_VolumeCurve = {g_VolumePoints, 2};
static X3DAUDIO_DISTANCE_CURVE g_LfeCurve = {g_LfePoints, 3};
static X3DAUDIO_DISTANCE_CURVE g_ReverbCurve = {g_ReverbPoints, 3};

// ---- Records -------------------------------------------------------------------------------------

// The voice callback of one buffer: feeds its PCM in pieces of at most a sixtieth of a second.
struct SOUNDBUFFER_CALLBACK : public IXAudio2VoiceCallback {
  // Not owned. The buffer record must stay at this address for as long as the voice exists.
  SOUND_BUFFER_DATA *Owner;

  explicit SOUNDBUFFER_CALLBACK(SOUND_BUFFER_DATA *owner) : Owner(owner) {}
  virtual ~SOUNDBUFFER_CALLBACK() = default;

  void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
  void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
  void STDMETHODCALLTYPE OnStreamEnd() override {}
  void STDMETHODCALLTYPE OnBufferStart(void *) override {}
  void STDMETHODCALLTYPE OnBufferEnd(void *context) override;
  void STDMETHODCALLTYPE OnLoopEnd(void *) override {}
  void STDMETHODCALLTYPE OnVoiceError(void *, HRESULT) override {}
};

// ---- Internal functions --------------------------------------------------------------------------

static bool SoundWin_UsesXAudio2(void) { return g_SoundOutput.XAudio2Version != 0; }

// Object carries no mark of its kind. This cast holds only while XAudio2 is the output, and the
// DirectSound one below only while it is not, so callers ask SoundWin_UsesXAudio2 first.
static IXAudio2SourceVoice *SoundWin_Voice(SOUND_BUFFER_DATA *buffer) {
  return static_cast<IXAudio2SourceVoice *>(SoundWin_Platform(buffer)->Object);
}

static IDirectSoundBuffer *SoundWin_DsBuffer(SOUND_BUFFER_DATA *buffer) {
  return static_cast<IDirectSoundBuffer *>(SoundWin_Platform(buffer)->Object);
}

// Copes with a half-built buffer, so failed creations use it too. The source voice goes first,
// because XAudio2 does not destroy a submix voice that another voice still sends to. The callback
// goes after the source voice, which may call it until DestroyVoice has returned.
static void SoundWin_DestroyVoices(SOUND_BUFFER_PLATFORM *p) {
  if (p->Object != nullptr) static_cast<IXAudio2SourceVoice *>(p->Object)->DestroyVoice();
  if (p->Submix != nullptr) p->Submix->DestroyVoice();
  if (p->Reverb != nullptr) p->Reverb->Release();
  if (p->Callback != nullptr) {
    // The callback was built by placement new in library memory, so it is destroyed by hand and
    // freed with Memory_Free; delete would not match.
    p->Callback->~SOUNDBUFFER_CALLBACK();
    Memory_Free(p->Callback);
  }
  p->Object = nullptr;
  p->Submix = nullptr;
  p->Reverb = nullptr;
  p->Callback = nullptr;
}

// XAudio2 2.8 offers a create function for the reverb, while 2.7 has it as a COM class. The
// returned reference belongs to the caller and is released in SoundWin_DestroyVoices. Null on
// failure.
static IUnknown *SoundWin_CreateReverb(void) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  IUnknown *reverb = nullptr;
  if (o.XAudio2Version == 8) {
    typedef HRESULT(WINAPI * CREATE_REVERB)(IUnknown **);
    CREATE_REVERB create = reinterpret_cast<CREATE_REVERB>(o.CreateAudioReverb);
    if (create == nullptr || FAILED(create(&reverb))) return nullptr;
  } else {
    static const GUID reverbClass = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};
    void *object = nullptr;
    if (FAILED(WinAPI_CoCreateInstance(reverbClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object, 0))) return nullptr;
    reverb = static_cast<IUnknown *>(object);
  }
  return reverb;
}

// The submix runs at the output's rate, since XAudio2 does not convert rates between a submix and
// the mastering voice. The null send list connects it to the mastering voice.
static HRESULT SoundWin_CreateSubmix(IXAudio2SubmixVoice **voice, UINT32 channels, const XAUDIO2_EFFECT_CHAIN *chain) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  const UINT32 rate = g_SoundSystem.OutputSampleRate;
  if (o.XAudio2Version == 8) return o.Engine28->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
  return o.Engine27->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
}

// A null send list sends the voice to the mastering voice alone. The two engine versions are
// separate interfaces, hence the doubled call.
static HRESULT SoundWin_CreateSource(IXAudio2SourceVoice **voice, const WAVEFORMATEX *format, IXAudio2VoiceCallback *callback,
                                     const XAUDIO2_VOICE_SENDS *sends) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (o.XAudio2Version == 8) return o.Engine28->CreateSourceVoice(voice, format, 0, SOUNDWIN_MAX_FREQUENCY_RATIO, callback, sends, nullptr);
  return o.Engine27->CreateSourceVoice(voice, format, 0, SOUNDWIN_MAX_FREQUENCY_RATIO, callback, sends, nullptr);
}

// The reverb effect and the submix voice that carries it, with preset 0 sent and the effect off.
static int SoundWin_CreateReverbSubmix(SOUND_BUFFER_DATA *buffer, UINT32 channels) {
  // A failure returns at once and leaves what was made in the platform part, where
  // Sound_Platform_Buffer_Create has it destroyed.
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  p->Reverb = SoundWin_CreateReverb();
  if (p->Reverb == nullptr) return -1;
  XAUDIO2_EFFECT_DESCRIPTOR effect = {p->Reverb, TRUE, channels};
  XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
  if (FAILED(SoundWin_CreateSubmix(&p->Submix, channels, &chain))) {
    p->Submix = nullptr;
    return -1;
  }
  // The two versions take parameter blocks of different size, 56 and 52 bytes, and the size passed
  // must fit the version. The shorter block is kept at the start of the same record.
  const int bytes = o.XAudio2Version == 8 ? SOUNDWIN_REVERB_BYTES_28 : SOUNDWIN_REVERB_BYTES_27;
  if (o.XAudio2Version == 8) p->ReverbParams = o.Reverb28[0];
  else std::memcpy(&p->ReverbParams, o.Reverb27[0], SOUNDWIN_REVERB_BYTES_27);
  if (FAILED(p->Submix->SetEffectParameters(0, &p->ReverbParams, UINT32(bytes), XAUDIO2_COMMIT_NOW))) return -1;
  // The effect stays off until Sound_Platform_Buffer_Play enables it, so a silent buffer spends no
  // time on reverb.
  return FAILED(p->Submix->DisableEffect(0, XAUDIO2_COMMIT_NOW)) ? -1 : 0;
}

static int SoundWin_CreateXAudio2(SOUND_BUFFER_DATA *buffer, int64_t length, const SOUND_WAVE_FORMAT &data,
                                  SOUND_BUFFER_DATA *model, int is3D) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  WAVEFORMATEX voice;
  std::memcpy(&voice, &data, sizeof(voice));
  // No extension bytes follow this local copy, so the format must not announce them.
  voice.cbSize = 0;
  // The submix has to exist before the source voice, whose send list names it.
  if (is3D && SoundWin_CreateReverbSubmix(buffer, data.Channels) < 0) return -1;
  // A plain mono buffer plays through a stereo voice from a stereo copy made when its data is written,
  // so that its pan can act on two channels.
  const bool stereoCopy = !is3D && data.Channels == 1;
  if (stereoCopy) {
    voice.nChannels = 2;
    // Two channels of BitsPerSample / 8 bytes: a 16-bit mono sound gets 4-byte frames, which is
    // 176400 bytes per second at 44100 Hz.
    voice.nBlockAlign = WORD(data.BitsPerSample / 4);
    voice.nAvgBytesPerSec = voice.nBlockAlign * voice.nSamplesPerSec;
  }
  p->VoiceChannels = voice.nChannels;
  // A duplicate takes a reference to its model's block and no copy of the samples. Otherwise a new
  // block is made, with room for the stereo copy when the second argument is 1.
  buffer->Pcm = model != nullptr ? SoundPcmBlock_AddRef(model->Pcm) : SoundPcmBlock_Create(length, stereoCopy ? 1 : 0);
  if (buffer->Pcm == nullptr) return -1;
  void *memory = MEMORY_ALLOC(sizeof(SOUNDBUFFER_CALLBACK));
  if (memory == nullptr) return -1;
  p->Callback = new (memory) SOUNDBUFFER_CALLBACK(buffer);
  // Used by 3D buffers only: the direct path to the mastering voice and the reverb path through
  // the submix, each with its own filter.
  XAUDIO2_SEND_DESCRIPTOR sendList[2] = {{SOUNDWIN_SEND_USEFILTER, SoundWin_MasteringVoice()},
                                         {SOUNDWIN_SEND_USEFILTER, p->Submix}};
  XAUDIO2_VOICE_SENDS sends = {2, sendList};
  IXAudio2SourceVoice *source = nullptr;
  if (FAILED(SoundWin_CreateSource(&source, &voice, p->Callback, is3D ? &sends : nullptr)) || source == nullptr) return -1;
  p->Object = source;
  if (model != nullptr) {
    buffer->Format = data;
    buffer->Valid = 1;  // for the setters below; SoundBuffer_Create settles it
    // Volume, Pan and Format are copied before the refresh below, which reads them to compute the
    // voice's gains. A model frequency of 0 or less is passed as 0 and selects the format's own
    // rate.
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; ++i) buffer->Volume[i] = model->Volume[i];
    buffer->Pan = model->Pan;
    const int copied = Sound_Platform_Buffer_RefreshVolume(buffer) == 0 &&
                               Sound_Platform_Buffer_SetFrequency(buffer, model->Frequency > 0 ? model->Frequency : 0) == 0
                           ? 0
                           : -1;
    buffer->Valid = 0;
    return copied;
  }
  return 0;
}

static int SoundWin_CreateDirectSound(SOUND_BUFFER_DATA *buffer, int64_t length, const SOUND_WAVE_FORMAT &data,
                                      SOUND_BUFFER_DATA *model) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  IDirectSoundBuffer *created = nullptr;
  if (model != nullptr) {
    // DirectSound duplicates share the sample memory of the original buffer, so no format or
    // length is needed here.
    if (FAILED(o.DirectSound->DuplicateSoundBuffer(SoundWin_DsBuffer(model), &created))) return -1;
    p->Object = created;
    return 0;
  }
  // The description holds the length in a DWORD, so a larger 64-bit length is refused instead of
  // being cut off.
  if (length <= 0 || length > INT32_MAX) return -1;
  WAVEFORMATEX format;
  std::memcpy(&format, &data, sizeof(format));
  format.cbSize = 0;
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwBufferBytes = DWORD(length);
  desc.lpwfxFormat = &format;
  const DWORD location = o.SoftwareBuffers ? SOUNDWIN_SOFTWARE : SOUNDWIN_STATIC;
  desc.dwFlags = SOUNDWIN_BUFFER_FLAGS | location;
  if (FAILED(o.DirectSound->CreateSoundBuffer(&desc, &created, nullptr))) {
    desc.dwFlags = SOUNDWIN_BUFFER_FLAGS_PLAIN | location;
    if (FAILED(o.DirectSound->CreateSoundBuffer(&desc, &created, nullptr))) return -1;
  }
  p->Object = created;
  return 0;
}

// The library's own 3D model: distance and cone give the 3D gain, the side vector the 3D pan.
static void SoundWin_OwnModel3D(SOUND_BUFFER_DATA *buffer) {
  const SOUND_SYSTEM_STATE &s = g_SoundSystem;
  VEC3F d;
  Vec3F_SetDifference(&d, &buffer->Position3D, &s.ListenerPosition);
  // Length of the vector from listener to sound, held above zero because the direction is divided
  // by it.
  const float distance = std::max(std::sqrt(Vec3F_Dot(&d, &d)), SOUNDWIN_MIN_DISTANCE);
  const VEC3F direction = {d.x / distance, d.y / distance, d.z / distance};
  // The level falls in a straight line to nothing at the radius: with a radius of 1000, a sound at
  // 250 gets 0.75. A radius of 0 or less is silent.
  const float distanceFactor = distance > buffer->Radius3D || buffer->Radius3D <= 0.0f ? 0.0f : 1.0f - distance / buffer->Radius3D;
  // The cone angles span the whole cone, so the angle from the listener's front is doubled before
  // it is compared: 30 degrees off the front counts as 60. Rounding can push the dot product past
  // 1, where acos would give NaN, hence the clamp.
  const float angle = 2.0f * std::acos(std::clamp(Vec3F_Dot(&s.ListenerFront, &direction), -1.0f, 1.0f));
  float cone;
  // Between the two angles the gain is interpolated. With gains of 1.0 inside and 0.5 outside, an
  // angle halfway between them gives 0.75.
  if (angle < s.ConeInnerAngle) cone = s.ConeInnerGain;
  else if (angle > s.ConeOuterAngle) cone = s.ConeOuterGain;
  else cone = s.ConeInnerGain + (angle - s.ConeInnerAngle) / (s.ConeOuterAngle - s.ConeInnerAngle) * (s.ConeOuterGain - s.ConeInnerGain);
  buffer->Gain3D = cone * distanceFactor;
  // The limit keeps part of the sound on the far side even when its source lies directly beside
  // the listener.
  buffer->Pan3D = std::clamp(Vec3F_Dot(&s.ListenerSide, &direction), -SOUNDWIN_MAX_3D_PAN, SOUNDWIN_MAX_3D_PAN);
}

// ---- Voice callback ------------------------------------------------------------------------------

void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired) {
  // Runs before each processing pass of the voice and queues pieces from MixPosition on until the
  // requested bytes are covered. At the end of the data it starts over for a loop and otherwise
  // stops the buffer.
  SOUND_BUFFER_DATA *b = Owner;
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(b);
  uint32_t position = b->MixPosition;
  const int loop = b->Loop;
  const uint32_t count = b->SampleCount;
  const uint32_t rate = b->Format.SamplesPerSec;
  // Taken from the voice's channels, not from the format's BlockAlign: a 16-bit mono sound played
  // from its stereo copy has 4-byte frames here. Positions count frames, so they mean the same in
  // either copy.
  const uint32_t frame = uint32_t(b->Format.BitsPerSample) * uint32_t(p->VoiceChannels) / 8;
  const uint8_t *data = b->Pcm->Second != nullptr ? b->Pcm->Second : b->Pcm->Data;
  IXAudio2SourceVoice *voice = static_cast<IXAudio2SourceVoice *>(p->Object);
  // A frame of zero bytes would be divided by below.
  if (bytesRequired == 0 || frame == 0) {
    b->MixPosition = position;
    return;
  }
  uint32_t submitted = 0;
  while (submitted < bytesRequired) {
    if (position >= count) {
      // A looping buffer with no samples ends too: starting it over would hand the voice a frame past
      // its data on every pass, for as long as it loops.
      if (!loop || count == 0) {
        SoundBuffer_Stop(b, 0);
        break;
      }
      position = 0;
    }
    // At 44100 Hz a piece is at most 735 frames. Short pieces end often, which keeps PlayPosition
    // moving. Cutting at the end of the data means that a loop begins again with a new piece.
    uint32_t n = std::min(rate / SOUNDWIN_PIECES_PER_SECOND, count - position);
    // Compared in 64 bits so that the product cannot overflow. The limit is the whole request, not
    // what remains of it: for 3000 bytes and 4-byte frames, two pieces of 2940 bytes are queued.
    if (uint64_t(n) * frame > bytesRequired) n = bytesRequired / frame;
    // A request for less than one frame still gets one, or the pass would never end.
    if (n == 0) n = 1;
    XAUDIO2_BUFFER piece = {};
    piece.AudioBytes = n * frame;
    // XAudio2 does not copy the samples, so the PCM block must outlive the queued pieces.
    piece.pAudioData = data + uint64_t(position) * frame;
    piece.pContext = b;
    // The position has not moved past the refused piece, so the next pass offers the same frames
    // again.
    if (FAILED(voice->SubmitSourceBuffer(&piece, nullptr))) break;
    submitted += n * frame;
    position += n;
  }
  b->MixPosition = position;
}

void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnBufferEnd(void *context) {
  // The context is the buffer given with the piece. PlayPosition takes over the feeding position,
  // so it advances in steps and includes pieces still queued.
  SOUND_BUFFER_DATA *b = static_cast<SOUND_BUFFER_DATA *>(context);
  if (b != nullptr) b->PlayPosition = b->MixPosition;
}

// ---- Public functions ----------------------------------------------------------------------------

int SoundWin_SetEmitterDefaults(SOUND_BUFFER_DATA *buffer) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  // With both angles 0, X3DAudio applies the outer values in all directions. The outer volume is
  // 1, so the direction the emitter faces makes no difference.
  p->EmitterCone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  X3DAUDIO_EMITTER &e = p->Emitter;
  e = {};
  e.pCone = &p->EmitterCone;
  e.OrientFront = {0.0f, 0.0f, 1.0f};
  e.OrientTop = {0.0f, 1.0f, 0.0f};
  e.InnerRadius = SOUND_3D_INNER_RADIUS;
  e.InnerRadiusAngle = SOUNDWIN_INNER_RADIUS_ANGLE;
  // The limit is the size of Azimuths, from which X3DAudio reads one angle per channel of a
  // multichannel emitter.
  e.ChannelCount = std::min<uint32_t>(buffer->Format.Channels, SOUNDWIN_MAX_CHANNELS);
  e.ChannelRadius = SOUNDWIN_CHANNEL_RADIUS;
  std::fill(std::begin(p->Azimuths), std::end(p->Azimuths), 0.0f);
  // This pointer and pCone lead into the buffer's own platform part, so a copied emitter has to be
  // pointed at its new owner, as Sound_Platform_Buffer_Init3D does.
  e.pChannelAzimuths = p->Azimuths;
  e.pVolumeCurve = &g_VolumeCurve;
  e.pLFECurve = &g_LfeCurve;
  e.pReverbCurve = &g_ReverbCurve;
  e.CurveDistanceScaler = SOUND_3D_RADIUS;
  e.DopplerScaler = 1.0f;
  // The buffer's own fields are set to the same values, so that they agree with the emitter from
  // the start.
  buffer->ConeInnerAngle = p->EmitterCone.InnerAngle;
  buffer->ConeOuterAngle = p->EmitterCone.OuterAngle;
  buffer->ConeInnerVolume = p->EmitterCone.InnerVolume;
  buffer->ConeOuterVolume = p->EmitterCone.OuterVolume;
  buffer->Radius3D = SOUND_3D_RADIUS;
  buffer->InnerRadius3D = SOUND_3D_INNER_RADIUS;
  return 0;
}

int Sound_Platform_Buffer_Create(SOUND_BUFFER_DATA *buffer, int64_t lengthBytes, const SOUND_WAVE_FORMAT *format,
                                 SOUND_BUFFER_DATA *model, int is3D) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  // Zeroing first lets a failed creation tell what was made. It also forgets earlier objects, so a
  // buffer in use has to be released before it is created again.
  std::memset(p, 0, sizeof(*p));
  if (!Sound_Platform_IsOutputStarted()) return -1;
  // A duplicate takes format and length from its model, and the format argument is not read then.
  // 44100 samples of 4 bytes give a length of 176400.
  const SOUND_WAVE_FORMAT data = model != nullptr ? model->Format : *format;
  const int64_t length = model != nullptr ? int64_t(model->Format.BlockAlign) * model->SampleCount : lengthBytes;
  // 3D buffers carry one emitter azimuth per channel.
  if (data.Channels == 0 || data.Channels > SOUNDWIN_MAX_VOICE_CHANNELS || (is3D && data.Channels > SOUNDWIN_MAX_CHANNELS)) return -1;
  int result;
  if (SoundWin_UsesXAudio2()) {
    result = SoundWin_CreateXAudio2(buffer, length, data, model, is3D);
    if (result < 0) {
      // The voices go before the samples, because the source voice may still hold pieces that
      // point into the block.
      SoundWin_DestroyVoices(p);
      SoundPcmBlock_Release(buffer->Pcm);
      buffer->Pcm = nullptr;
    }
  } else {
    // Nothing to undo on failure: Object is set only once a DirectSound buffer exists.
    result = SoundWin_CreateDirectSound(buffer, length, data, model);
  }
  return result;
}

int Sound_Platform_Buffer_Init3D(SOUND_BUFFER_DATA *buffer, SOUND_BUFFER_DATA *model, int is3D) {
  if (!is3D) return 0;
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (model == nullptr) return SoundWin_SetEmitterDefaults(buffer);
  const SOUND_BUFFER_PLATFORM *m = SoundWin_Platform(model);
  // The copied emitter still points at the model's cone and azimuths, so both pointers are reset
  // below; otherwise they would dangle once the model is gone. The curve pointers can stay, as the
  // curves are static.
  p->Emitter = m->Emitter;
  p->EmitterCone = m->EmitterCone;
  std::memcpy(p->Azimuths, m->Azimuths, sizeof(p->Azimuths));
  p->Emitter.pCone = &p->EmitterCone;
  p->Emitter.pChannelAzimuths = p->Azimuths;
  return 0;
}

int Sound_Platform_Buffer_HasVoice(SOUND_BUFFER_DATA *buffer) {
  return SoundWin_Platform(buffer)->Object != nullptr ? 1 : 0;
}

int Sound_Platform_Buffer_Play(SOUND_BUFFER_DATA *buffer, int loop) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (p->Object == nullptr) return -1;
  if (SoundWin_UsesXAudio2()) {
    // Set before Start, because the callback can run on XAudio2's thread at once and stop a sound
    // that has no samples left; setting it afterwards could overwrite that. The loop argument is
    // not used here, as the callback reads buffer->Loop.
    buffer->Playing = 1;
    if (FAILED(SoundWin_Voice(buffer)->Start(0, XAUDIO2_COMMIT_NOW))) {
      buffer->Playing = 0;
      return -1;
    }
    // State 1 means that the reverb's tail is still to be timed; Sound_Platform_Buffer_Update
    // starts the clock once the buffer no longer plays.
    buffer->ReverbTimerState = 1;
    buffer->ReverbTimerStart = 0;
    return p->Submix != nullptr && FAILED(p->Submix->EnableEffect(0, XAUDIO2_COMMIT_NOW)) ? -1 : 0;
  }
  return SUCCEEDED(SoundWin_DsBuffer(buffer)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? 0 : -1;
}

int Sound_Platform_Buffer_Stop(SOUND_BUFFER_DATA *buffer, int disableReverb) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (p->Object == nullptr) return -1;
  if (SoundWin_UsesXAudio2()) {
    // Stopping a voice keeps its queued pieces, so a later Start goes on where it stopped;
    // Sound_Platform_Buffer_SetPosition is what discards them.
    if (FAILED(SoundWin_Voice(buffer)->Stop(0, XAUDIO2_COMMIT_NOW))) return -1;
    buffer->Playing = 0;
    // Without disableReverb the effect stays on, and the tail rings out until
    // Sound_Platform_Buffer_Update switches it off.
    if (disableReverb && p->Submix != nullptr && FAILED(p->Submix->DisableEffect(0, XAUDIO2_COMMIT_NOW))) return -1;
    return 0;
  }
  return SUCCEEDED(SoundWin_DsBuffer(buffer)->Stop()) ? 0 : -1;
}

int Sound_Platform_Buffer_IsPlaying(SOUND_BUFFER_DATA *buffer) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (SoundWin_UsesXAudio2()) return buffer->Playing ? 1 : 0;
  DWORD status = 0;
  if (p->Object == nullptr || FAILED(SoundWin_DsBuffer(buffer)->GetStatus(&status))) return -1;
  return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int Sound_Platform_Buffer_SetPosition(SOUND_BUFFER_DATA *buffer, int64_t bytes) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (p->Object == nullptr) return -1;
  if (SoundWin_UsesXAudio2()) {
    // Converts with the sound's own frame size, not the voice's: byte 1000 of a 16-bit mono sound
    // is frame 500, which holds for the stereo copy as well. The lower bound of 1 prevents a
    // division by zero.
    const uint32_t frame = uint32_t(bytes / std::max<int>(buffer->Format.BlockAlign, 1));
    buffer->MixPosition = frame;
    buffer->PlayPosition = frame;
    // Drops the pieces queued from the old position. Both positions are set before this because
    // flushed pieces also reach OnBufferEnd, which copies MixPosition.
    return FAILED(SoundWin_Voice(buffer)->FlushSourceBuffers()) ? -1 : 0;
  }
  return SUCCEEDED(SoundWin_DsBuffer(buffer)->SetCurrentPosition(DWORD(bytes))) ? 0 : -1;
}

int Sound_Platform_Buffer_GetPosition(SOUND_BUFFER_DATA *buffer, int64_t *play, int64_t *write) {
  // For XAudio2 the positions are in the buffer's PlayPosition and MixPosition, so neither output
  // argument is written.
  if (SoundWin_UsesXAudio2()) return SOUNDWIN_LIBRARY_HELD;
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  DWORD playCursor = 0, writeCursor = 0;
  if (p->Object == nullptr || FAILED(SoundWin_DsBuffer(buffer)->GetCurrentPosition(&playCursor, &writeCursor))) return -1;
  if (play != nullptr) *play = playCursor;
  if (write != nullptr) *write = writeCursor;
  return 0;
}

int Sound_Platform_Buffer_SetFrequency(SOUND_BUFFER_DATA *buffer, int hz) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (p->Object == nullptr) return -1;
  if (SoundWin_UsesXAudio2()) {
    // XAudio2 takes a ratio to the format's rate: 22050 for a 44100 Hz sound is 0.5. An hz of 0 or
    // less restores the original speed, and DirectSound likewise reads 0 as the original rate.
    const float ratio = hz <= 0 || buffer->Format.SamplesPerSec == 0 ? 1.0f : float(hz) / float(buffer->Format.SamplesPerSec);
    return SUCCEEDED(SoundWin_Voice(buffer)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
  }
  return SUCCEEDED(SoundWin_DsBuffer(buffer)->SetFrequency(DWORD(std::max(hz, 0)))) ? 0 : -1;
}

int Sound_Platform_Buffer_GetFrequency(SOUND_BUFFER_DATA *buffer) {
  if (SoundWin_UsesXAudio2()) return SOUNDWIN_LIBRARY_HELD;
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  DWORD frequency = 0;
  if (p->Object == nullptr || FAILED(SoundWin_DsBuffer(buffer)->GetFrequency(&frequency))) return -1;
  return int(frequency);
}

int Sound_Platform_Buffer_Lock(SOUND_BUFFER_DATA *buffer, int64_t offset, int64_t bytes, void **region1, int64_t *size1,
                               void **region2, int64_t *size2) {
  if (SoundWin_UsesXAudio2()) return SOUNDWIN_LIBRARY_HELD;
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  // DirectSound takes 32-bit offsets and sizes, so larger values are refused instead of wrapping
  // to a wrong place.
  if (p->Object == nullptr || offset < 0 || bytes < 0 || offset > UINT32_MAX || bytes > UINT32_MAX) return -1;
  DWORD n1 = 0, n2 = 0;
  *region2 = nullptr;
  // A lock that passes the end of the buffer comes back in two parts: 300 bytes from offset 900 of
  // a 1000-byte buffer give 100 there and 200 at the start. Otherwise region2 stays null and its
  // size is reported as 0.
  if (FAILED(SoundWin_DsBuffer(buffer)->Lock(DWORD(offset), DWORD(bytes), region1, &n1, region2, &n2, 0))) return -1;
  *size1 = n1;
  *size2 = *region2 != nullptr ? n2 : 0;
  return 0;
}

int Sound_Platform_Buffer_Unlock(SOUND_BUFFER_DATA *buffer, void *region1, int64_t size1, void *region2,
                                 int64_t size2) {
  if (!SoundWin_UsesXAudio2()) {
    SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
    if (p->Object == nullptr) return -1;
    return SUCCEEDED(SoundWin_DsBuffer(buffer)->Unlock(region1, DWORD(size1), region2, DWORD(size2))) ? 0 : -1;
  }
  SOUND_PCM_BLOCK *pcm = buffer->Pcm;
  // Only a block with a stereo copy needs work after writing; in the other cases the voice reads
  // the written samples themselves.
  if (pcm == nullptr || pcm->Second == nullptr) return 0;
  // Every sample written goes to the stereo copy twice, whatever its width: the voice plays only the
  // copy, so a 24-bit, 32-bit or float mono sound left out of it would play as silence.
  const int64_t sampleBytes = std::max<int>(buffer->Format.BitsPerSample / 8, 1);
  void *regions[2] = {region1, region2};
  const int64_t sizes[2] = {size1, size2};
  for (int r = 0; r < 2; ++r) {
    if (regions[r] == nullptr || sizes[r] <= 0) continue;
    // The regions must point into the block's own data, since the sample index comes from the
    // distance to its start. A 16-bit region 200 bytes in begins at sample 100, whose pair lies
    // 400 bytes into the copy.
    const int64_t first = (static_cast<uint8_t *>(regions[r]) - pcm->Data) / sampleBytes;
    // Limited to the samples from there to the end of the block, so that neither copy is overrun.
    const int64_t count = std::min(sizes[r] / sampleBytes, int64_t(pcm->Size) / sampleBytes - first);
    const uint8_t *in = pcm->Data + first * sampleBytes;
    uint8_t *out = pcm->Second + first * sampleBytes * 2;
    if (sampleBytes == 2) {
      const int16_t *s = reinterpret_cast<const int16_t *>(in);
      int16_t *d = reinterpret_cast<int16_t *>(out);
      for (int64_t i = 0; i < count; ++i) d[2 * i] = d[2 * i + 1] = s[i];
    } else {
      // Copies bytes without regard to their meaning, so it serves the other widths: with 24 bits,
      // bytes 3 to 5 go to bytes 6 to 8 and 9 to 11.
      for (int64_t i = 0; i < count; ++i) {
        std::memcpy(out + 2 * i * sampleBytes, in + i * sampleBytes, size_t(sampleBytes));
        std::memcpy(out + (2 * i + 1) * sampleBytes, in + i * sampleBytes, size_t(sampleBytes));
      }
    }
  }
  return 0;
}

int Sound_Platform_Buffer_RefreshVolume(SOUND_BUFFER_DATA *buffer) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (p->Object == nullptr) return -1;
  if (SoundWin_UsesXAudio2()) {
    float gains[SOUNDWIN_MAX_VOICE_CHANNELS];
    // Channels beyond SOUND_CHANNEL_VOLUMES have no volume of their own and play at full level.
    std::fill(std::begin(gains), std::end(gains), 1.0f);
    for (int i = 0; i < SOUND_CHANNEL_VOLUMES; ++i) gains[i] = float(Sound_DbToGain(buffer->Volume[i]));
    const int channels = buffer->Format.Channels;
    if (channels == 1 || channels == 2) {
      // A plain mono sound plays on a two-channel voice, so its one volume is given to both sides
      // before the pan lowers one of them.
      if (channels == 1) gains[1] = gains[0];
      // Pan only attenuates: a negative value lowers the right side, a positive one the left, and
      // the other side keeps its level.
      if (buffer->Pan < 0) gains[1] *= float(Sound_DbToGain(buffer->Pan));
      if (buffer->Pan > 0) gains[0] *= float(Sound_DbToGain(-buffer->Pan));
    }
    return SUCCEEDED(SoundWin_Voice(buffer)->SetChannelVolumes(UINT32(p->VoiceChannels), gains, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
  }
  IDirectSoundBuffer *ds = SoundWin_DsBuffer(buffer);
  if (buffer->Format.Channels >= 3) {
    // DirectSound has one level for the whole buffer, so only the first channel volume counts
    // here.
    const HRESULT volume = ds->SetVolume(std::clamp(buffer->Volume[0], SOUND_VOLUME_MIN, 0));
    return FAILED(volume) || FAILED(ds->SetPan(buffer->Pan)) ? -1 : 0;
  }
  int volume = buffer->Volume[0], pan = buffer->Pan;
  // A 3D buffer folds its distance gain and 3D pan into one level and pan, as the own mixer does.
  if (buffer->Is3D) SoundBuffer_Fold3D(buffer, &volume, &pan);
  // Works out both sides in ten-thousandths and turns them back into one level and a pan. Volume
  // -1000 and pan -2500 give r 7500, l 10000 and w 9000, so R is 6750 and L 9000; the result is
  // pan -2500 and volume -1000.
  const int r = pan < 0 ? 10000 + pan : 10000;
  const int l = pan < 0 ? 10000 : 10000 - pan;
  const int w = std::clamp(volume, SOUND_VOLUME_MIN, 0) + 10000;
  const int R = r * w / 10000, L = l * w / 10000;
  int dsPan = 0, dsVolume = L - 10000;
  // The louder side sets the volume and the ratio of the two the pan. Equal sides, two silent ones
  // included, skip both branches, so a zero is not divided by.
  if (R < L) {
    dsPan = int(10000.0 * R / L) - 10000;
  } else if (L < R) {
    dsPan = 10000 - int(10000.0 * L / R);
    dsVolume = R - 10000;
  }
  const HRESULT panned = ds->SetPan(dsPan);
  return FAILED(panned) || FAILED(ds->SetVolume(dsVolume)) ? -1 : 0;
}

int Sound_Platform_Buffer_Refresh3D(SOUND_BUFFER_DATA *buffer) {
  SOUND_OUTPUT_STATE &o = g_SoundOutput;
  if (!buffer->Is3D) return -1;
  // The other outputs have no emitter: the library's model sets Gain3D and Pan3D, and the volume
  // refresh then applies them.
  if (!SoundWin_UsesXAudio2()) {
    SoundWin_OwnModel3D(buffer);
    return SoundBuffer_RefreshVolume(buffer);
  }
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (p->Object == nullptr || o.X3DAudioCalculate == nullptr) return -1;
  float matrix[SOUNDWIN_MATRIX_COEFFICIENTS] = {};
  X3DAUDIO_DSP_SETTINGS dsp = {};
  dsp.pMatrixCoefficients = matrix;
  dsp.SrcChannelCount = p->Emitter.ChannelCount;
  dsp.DstChannelCount = uint32_t(o.OutputChannels);
  // The matrix has one coefficient for each pair of source and output channel, so their product
  // must fit the array X3DAudio writes to.
  if (dsp.SrcChannelCount * dsp.DstChannelCount > uint32_t(SOUNDWIN_MATRIX_COEFFICIENTS) || dsp.DstChannelCount == 0) return -1;
  uint32_t flags = SOUNDWIN_3D_FLAGS;
  // Low frequencies are redirected only when the output has a speaker for them.
  if (o.ChannelMask & X3DAUDIO_SPEAKER_LOW_FREQUENCY) flags |= X3DAUDIO_CALCULATE_REDIRECT_TO_LFE;
  o.X3DAudioCalculate(o.X3DInstance, &o.Listener, &p->Emitter, flags, &dsp);
  IXAudio2SourceVoice *voice = SoundWin_Voice(buffer);
  IXAudio2Voice *mastering = SoundWin_MasteringVoice();
  // Every call is made even after one fails, so the voice is as near the emitter as it can be.
  bool failed = FAILED(voice->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW));
  failed |= FAILED(voice->SetOutputMatrix(mastering, dsp.SrcChannelCount, dsp.DstChannelCount, matrix, XAUDIO2_COMMIT_NOW));
  if (p->Submix != nullptr) {
    // The submix has as many channels as the source. With one level in every place of the matrix,
    // each submix channel receives the sum of the source channels, so the reverb carries no
    // direction.
    float reverb[SOUNDWIN_MAX_CHANNELS * SOUNDWIN_MAX_CHANNELS];
    std::fill(std::begin(reverb), std::end(reverb), dsp.ReverbLevel);
    failed |= FAILED(voice->SetOutputMatrix(p->Submix, dsp.SrcChannelCount, dsp.SrcChannelCount, reverb, XAUDIO2_COMMIT_NOW));
  }
  // Turns the coefficient into XAudio2's filter frequency: 1.0 gives 2 * sin(pi / 6) = 1.0, the
  // highest setting, and 0.5 gives about 0.52.
  XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, 2.0f * std::sin(SOUNDWIN_PI / 6.0f * dsp.LPFDirectCoefficient), 1.0f};
  failed |= FAILED(voice->SetOutputFilterParameters(mastering, &direct, XAUDIO2_COMMIT_NOW));
  if (p->Submix != nullptr) {
    XAUDIO2_FILTER_PARAMETERS reverbFilter = {LowPassFilter, 2.0f * std::sin(SOUNDWIN_PI / 6.0f * dsp.LPFReverbCoefficient), 1.0f};
    failed |= FAILED(voice->SetOutputFilterParameters(p->Submix, &reverbFilter, XAUDIO2_COMMIT_NOW));
  }
  return failed ? -1 : 0;
}

int Sound_Platform_Buffer_Set3DPosition(SOUND_BUFFER_DATA *buffer, const VEC3F *position) {
  // Only stored here; it is heard after the next Sound_Platform_Buffer_Refresh3D. The library's
  // own model reads Position3D of the buffer instead.
  SoundWin_Platform(buffer)->Emitter.Position = {position->x, position->y, position->z};
  return 0;
}

int Sound_Platform_Buffer_Set3DVelocity(SOUND_BUFFER_DATA *buffer, const VEC3F *velocity) {
  // Feeds the Doppler factor of the next 3D refresh; the library's own model does not use
  // velocity.
  SoundWin_Platform(buffer)->Emitter.Velocity = {velocity->x, velocity->y, velocity->z};
  return 0;
}

int Sound_Platform_Buffer_Set3DRadius(SOUND_BUFFER_DATA *buffer, float radius) {
  // Stretches the three distance curves, which end at 1.0, over the new radius.
  SoundWin_Platform(buffer)->Emitter.CurveDistanceScaler = radius;
  return 0;
}

int Sound_Platform_Buffer_Update(SOUND_BUFFER_DATA *buffer) {
  // Follows the reverb's tail after a sound ends. Returns 0 while the buffer still has to be
  // watched, and -1 when there is no reverb or the tail is over.
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  if (!SoundWin_UsesXAudio2() || p->Submix == nullptr) return -1;
  if (buffer->Playing) return 0;
  // The first call that finds the buffer stopped starts the clock, so the tail is counted from
  // that call and not from the exact end of the sound.
  if (buffer->ReverbTimerState == 1) {
    buffer->ReverbTimerState = 2;
    buffer->ReverbTimerStart = GetMillisecondCounter();
    return 0;
  }
  if (buffer->ReverbTimerState == 2) {
    // The mask keeps the difference correct when the counter wraps within 31 bits: from 0x7FFFFFF0
    // to 0x10 it gives 32 milliseconds, not a negative number.
    const int32_t elapsed = (GetMillisecondCounter() - buffer->ReverbTimerStart) & SOUNDWIN_MS_MASK;
    if (elapsed < SOUNDWIN_REVERB_TAIL_MS) return 0;
    buffer->ReverbTimerState = 0;
    p->Submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  }
  return -1;
}

int Sound_Platform_Buffer_Release(SOUND_BUFFER_DATA *buffer) {
  SOUND_BUFFER_PLATFORM *p = SoundWin_Platform(buffer);
  // The PCM block is not released here. It has to last until this call is done, since queued
  // pieces point into it.
  if (SoundWin_UsesXAudio2()) {
    SoundWin_DestroyVoices(p);
    return 0;
  }
  IDirectSoundBuffer *ds = SoundWin_DsBuffer(buffer);
  if (ds != nullptr) ds->Release();
  // Cleared so that a second release finds nothing and the other operations see a buffer without a
  // voice.
  p->Object = nullptr;
  return 0;
}
