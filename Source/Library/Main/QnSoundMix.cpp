// The software mixer of the own-mixing outputs (WASAPI, ASIO, waveOut): every buffer of the mixer
// play list is resampled to the mix rate by linear interpolation, scaled by its gain and pan, looped
// or ended, and added into the mixing buffer; a peak limiter runs over the sum, which is written in
// the device's sample format. Runs on the output's thread under the mixer play-list lock, which play,
// stop and seek take too. Calls nothing but the lock and the heap; owns the limiter state of
// SOUND_SYSTEM_STATE.

#include "QnSound.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MIX_FLOAT_SCALE = 1.0f / 32768.0f;
static constexpr int32_t MIX_INT_UPPER = 32767;
static constexpr int32_t MIX_INT_LOWER = -32768;

// How a buffer's data is read: the layout of a frame.
enum MIX_LAYOUT : int { MIX_MONO = 0, MIX_STEREO = 1, MIX_MULTI = 2 };
enum MIX_DEPTH : int { MIX_S16 = 0, MIX_S24 = 1, MIX_U8 = 2, MIX_S32 = 3, MIX_F32 = 4 };

// ---- Records -------------------------------------------------------------------------------------

// One frame of a buffer as the mixer sees it: two 16-bit-scaled values.
struct MIX_FRAME {
  int32_t L, R;
};

// What the per-buffer loop of one specialisation reads from the buffer.
struct MIX_SOURCE {
  const uint8_t *Data;
  int64_t Stride;        // bytes per frame
  int64_t Count;         // frames
  int32_t Loop;
  const int16_t *Expand8;
};

// ---- Internal functions: reading frames ----------------------------------------------------------

// A float in full scale 1.0 as a 16-bit value: float data, and a float accumulator on an integer
// device (the outputs never pair them so; kept safe all the same). NaN gives 0.
static inline int32_t Mix_ToInt(float value) {
  const float v = value * 32768.0f;
  return v != v ? 0 : v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : int32_t(v);
}

template <int DEPTH> static inline int32_t Mix_Sample(const uint8_t *p, const int16_t *expand8) {
  if constexpr (DEPTH == MIX_S16) return int16_t(uint16_t(p[0] | p[1] << 8));
  else if constexpr (DEPTH == MIX_S24) return int16_t(uint16_t(p[1] | p[2] << 8));
  else if constexpr (DEPTH == MIX_S32) return int16_t(uint16_t(p[2] | p[3] << 8));
  else if constexpr (DEPTH == MIX_F32) {
    float f;
    std::memcpy(&f, p, 4);
    return Mix_ToInt(f);
  } else {
    return expand8[p[0]];
  }
}

template <int DEPTH> static constexpr int Mix_SampleBytes() {
  return DEPTH == MIX_S16 ? 2 : DEPTH == MIX_S24 ? 3 : DEPTH == MIX_U8 ? 1 : 4;
}

template <int LAYOUT, int DEPTH> static inline MIX_FRAME Mix_Frame(const MIX_SOURCE &s, int64_t index) {
  const uint8_t *p = s.Data + index * s.Stride;
  const int32_t l = Mix_Sample<DEPTH>(p, s.Expand8);
  if constexpr (LAYOUT == MIX_MONO) return {l, l};
  else return {l, Mix_Sample<DEPTH>(p + Mix_SampleBytes<DEPTH>(), s.Expand8)};
}

// ---- Internal functions: one buffer into the accumulators ----------------------------------------

// The accumulator pair of one frame: two floats, or two 32-bit ints.
template <bool FLOAT_ACC> struct MIX_ACC;
template <> struct MIX_ACC<true> {
  static void Add(uint8_t *acc, int64_t i, double l, double r) {
    float *f = reinterpret_cast<float *>(acc) + 2 * i;
    f[0] += float(l);
    f[1] += float(r);
  }
};
template <> struct MIX_ACC<false> {
  static void Add(uint8_t *acc, int64_t i, double l, double r) {
    int32_t *v = reinterpret_cast<int32_t *>(acc) + 2 * i;
    v[0] += int32_t(l);
    v[1] += int32_t(r);
  }
};

// Adds frames of one buffer; returns false when the buffer ended inside the block (it then adds
// nothing to the rest). Positions are updated in the buffer.
template <int LAYOUT, int DEPTH, bool FLOAT_ACC, bool SCALE>
static bool Mix_Buffer(SOUND_BUFFER_DATA *b, const MIX_SOURCE &s, uint8_t *acc, int64_t frames, float gainL, float gainR,
                       double step) {
  typedef MIX_ACC<FLOAT_ACC> ACC;
  int64_t L = b->MixPosition;
  bool alive = true;
  auto add = [&](int64_t i, double l, double r) {
    if constexpr (SCALE) ACC::Add(acc, i, l * double(gainL), r * double(gainR));
    else ACC::Add(acc, i, l, r);
  };
  if (!b->Resampling) {
    for (int64_t i = 0; i < frames; ++i) {
      const MIX_FRAME f = Mix_Frame<LAYOUT, DEPTH>(s, L);
      add(i, f.L, f.R);
      if (++L >= s.Count) {
        if (!s.Loop) {
          alive = false;
          break;
        }
        L = 0;
      }
    }
    b->MixPosition = uint32_t(alive ? L : s.Count);
    b->PlayPosition = b->MixPosition;
    return alive;
  }
  // The frame after L: the next one, frame 0 at the end of a looping buffer, else silence.
  auto after = [&](int64_t at) -> MIX_FRAME {
    if (at + 1 < s.Count) return Mix_Frame<LAYOUT, DEPTH>(s, at + 1);
    return s.Loop ? Mix_Frame<LAYOUT, DEPTH>(s, 0) : MIX_FRAME{0, 0};
  };
  double f = b->FracPosition - double(L);
  MIX_FRAME c = Mix_Frame<LAYOUT, DEPTH>(s, L);
  MIX_FRAME n = after(L);
  for (int64_t i = 0; i < frames && alive; ++i) {
    add(i, c.L + (n.L - c.L) * f, c.R + (n.R - c.R) * f);
    f += step;
    while (f >= 1.0) {
      if (L + 1 < s.Count) {
        L += 1;
        c = n;
        n = after(L);
      } else if (!s.Loop) {
        alive = false;
        break;
      } else {
        L = 0;
        c = n;
        n = Mix_Frame<LAYOUT, DEPTH>(s, s.Count > 1 ? 1 : 0);
      }
      f -= 1.0;
    }
  }
  if (!alive) {
    b->MixPosition = uint32_t(s.Count);
    b->PlayPosition = uint32_t(s.Count);
    return false;
  }
  b->MixPosition = uint32_t(L);
  b->PlayPosition = uint32_t(L);
  b->FracPosition = double(L) + f;
  return true;
}

typedef bool (*MIX_BUFFER_FUNCTION)(SOUND_BUFFER_DATA *, const MIX_SOURCE &, uint8_t *, int64_t, float, float, double);

// The specialisations, indexed by layout, depth, accumulator kind and scaling.
template <int LAYOUT, int DEPTH> static MIX_BUFFER_FUNCTION Mix_Pick(bool floatAcc, bool scale) {
  if (floatAcc) return scale ? Mix_Buffer<LAYOUT, DEPTH, true, true> : Mix_Buffer<LAYOUT, DEPTH, true, false>;
  return scale ? Mix_Buffer<LAYOUT, DEPTH, false, true> : Mix_Buffer<LAYOUT, DEPTH, false, false>;
}

template <int LAYOUT> static MIX_BUFFER_FUNCTION Mix_PickDepth(int depth, bool floatAcc, bool scale) {
  switch (depth) {
    case MIX_S16: return Mix_Pick<LAYOUT, MIX_S16>(floatAcc, scale);
    case MIX_S24: return Mix_Pick<LAYOUT, MIX_S24>(floatAcc, scale);
    case MIX_S32: return Mix_Pick<LAYOUT, MIX_S32>(floatAcc, scale);
    case MIX_F32: return Mix_Pick<LAYOUT, MIX_F32>(floatAcc, scale);
    default: return Mix_Pick<LAYOUT, MIX_U8>(floatAcc, scale);
  }
}

// 16 and 24 bits as the mixer always read them; 32-bit integer and float data (which the decoders do
// hand out for 32-bit WAV files) by their top 16 bits and scaled to 16 bits, not as 8-bit bytes.
static int Mix_Depth(const SOUND_WAVE_FORMAT &f) {
  if (f.FormatTag == WAVE_FORMAT_TAG_IEEE_FLOAT && f.BitsPerSample == 32) return MIX_F32;
  switch (f.BitsPerSample) {
    case 16: return MIX_S16;
    case 24: return MIX_S24;
    case 32: return MIX_S32;
    default: return MIX_U8;
  }
}

static void Mix_EndBuffer(SOUND_BUFFER_DATA *b) {
  b->MixPosition = b->SampleCount;
  b->PlayPosition = b->SampleCount;
  b->Playing = 0;
  b->InMixList = 0;
  SimpleList_Remove(&b->MixNode);
}

static void Mix_OneBuffer(SOUND_BUFFER_DATA *b, uint8_t *acc, int64_t frames, uint32_t mixRate, bool floatAcc) {
  const SOUND_WAVE_FORMAT &format = b->Format;
  // Nothing left to read ends the buffer before a frame is taken: a replay of a one-buffer sound that
  // has ended starts at its end, and reading on would take the frame past its PCM.
  if (b->Pcm == nullptr || b->SampleCount == 0 || format.BlockAlign == 0 || b->MixPosition >= b->SampleCount) {
    Mix_EndBuffer(b);
    return;
  }
  // a. Gains.
  const float v = b->Gain == 1.0f ? 1.0f : b->Gain;
  const float p = b->PanFactor;
  float gainL = v, gainR = v;
  if (p > 0.0f) gainL = v * (1.0f - p);
  else if (p < 0.0f) gainR = v * (1.0f + p);
  if (floatAcc) {
    gainL *= MIX_FLOAT_SCALE;
    gainR *= MIX_FLOAT_SCALE;
  }
  const bool scale = v != 1.0f || p != 0.0f || floatAcc;
  // b. A buffer whose rate is not the mix rate resamples from now on.
  if (!b->Resampling && format.SamplesPerSec != mixRate) {
    b->Resampling = 1;
    b->FracPosition = double(b->MixPosition);
  }
  const double step = double(b->Frequency > 0 ? uint32_t(b->Frequency) : format.SamplesPerSec) / double(mixRate);
  MIX_SOURCE source = {b->Pcm->Data, format.BlockAlign, b->SampleCount, b->Loop, g_SoundSystem.Expand8Table};
  const int depth = Mix_Depth(format);
  MIX_BUFFER_FUNCTION mix = format.Channels == 1   ? Mix_PickDepth<MIX_MONO>(depth, floatAcc, scale)
                            : format.Channels == 2 ? Mix_PickDepth<MIX_STEREO>(depth, floatAcc, scale)
                                                   : Mix_PickDepth<MIX_MULTI>(depth, floatAcc, scale);
  if (!mix(b, source, acc, frames, gainL, gainR, step)) Mix_EndBuffer(b);
}

// ---- Internal functions: limiter and output ------------------------------------------------------

// The peak limiter over the block, its state carried from block to block.
template <typename T> static void Mix_Limit(T *acc, int64_t frames, float upper, float lower) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  const int32_t release = s.LimiterRelease > 0 ? s.LimiterRelease
                                               : std::max<int32_t>(1, int32_t(s.MixFormat.Format.SamplesPerSec / 2));
  int32_t active = s.LimiterActive, count = s.LimiterCount;
  float gain = s.LimiterGain;
  for (int64_t i = 0; i < frames; ++i) {
    T *frame = acc + 2 * i;
    const float left = float(frame[0]), right = float(frame[1]);
    float r = active ? (1.0f - gain) * float(count) / float(release) + gain : 1.0f;
    if (left * r > upper || left * r < lower) {
      gain = (left * r > upper ? upper : lower) / left;
      count = 0;
      active = 1;
      r = gain;
    }
    if (right * r > upper || right * r < lower) {
      gain = (right * r > upper ? upper : lower) / right;
      count = 0;
      active = 1;
      r = gain;
    }
    if (active) {
      frame[0] = T(left * r);
      frame[1] = T(right * r);
      if (++count >= release) {
        count = 0;
        active = 0;
      }
    }
  }
  s.LimiterActive = active;
  s.LimiterCount = count;
  s.LimiterGain = gain;
}

static void Mix_Store(uint8_t *p, const uint8_t *bytes, int n, bool bigEndian) {
  for (int i = 0; i < n; ++i) p[i] = bigEndian ? bytes[n - 1 - i] : bytes[i];
}

// One output sample from the limited value: a float in full scale 1.0, or an integer in 16 bits.
static void Mix_WriteSample(uint8_t *p, const SOUND_MIX_FORMAT &mf, float value, int32_t integer) {
  const int container = mf.Format.BitsPerSample;
  const bool be = mf.BigEndian != 0;
  if (mf.IsFloat) {
    if (container == 64) {
      const double d = value;
      Mix_Store(p, reinterpret_cast<const uint8_t *>(&d), 8, be);
    } else {
      Mix_Store(p, reinterpret_cast<const uint8_t *>(&value), 4, be);
    }
    return;
  }
  const int32_t v = std::clamp(integer, MIX_INT_LOWER, MIX_INT_UPPER);
  if (container == 16) {
    const int16_t s16 = int16_t(v);
    Mix_Store(p, reinterpret_cast<const uint8_t *>(&s16), 2, be);
  } else if (container == 24) {
    const uint8_t b[3] = {0, uint8_t(v), uint8_t(v >> 8)};
    Mix_Store(p, b, 3, be);
  } else if (container == 32) {
    // Left-justified (the sample in the top bits) unless the device keeps fewer valid bits in the
    // low bits of the word.
    const int valid = std::clamp<int>(mf.ValidBits, 16, 32);
    const int32_t word = mf.RightJustified ? int32_t(uint32_t(v) << (valid - 16)) : int32_t(uint32_t(v) << 16);
    Mix_Store(p, reinterpret_cast<const uint8_t *>(&word), 4, be);
  } else if (container == 8) {
    p[0] = uint8_t((v >> 8) + 128);
  }
}

static void Mix_WriteOutput(uint8_t *left, uint8_t *right, int step, int64_t frames) {
  const SOUND_SYSTEM_STATE &s = g_SoundSystem;
  const SOUND_MIX_FORMAT &mf = s.MixFormat;
  const bool mono = mf.Format.Channels == 1;
  if (s.MixFloatAccumulation) {
    const float *acc = reinterpret_cast<const float *>(s.MixBuffer);
    for (int64_t i = 0; i < frames; ++i) {
      const float l = acc[2 * i], r = acc[2 * i + 1];
      if (mono) {
        Mix_WriteSample(left + i * step, mf, (l + r) / 2.0f, Mix_ToInt((l + r) / 2.0f));
      } else {
        Mix_WriteSample(left + i * step, mf, l, Mix_ToInt(l));
        Mix_WriteSample(right + i * step, mf, r, Mix_ToInt(r));
      }
    }
    return;
  }
  const int32_t *acc = reinterpret_cast<const int32_t *>(s.MixBuffer);
  for (int64_t i = 0; i < frames; ++i) {
    const int32_t l = acc[2 * i], r = acc[2 * i + 1];
    if (mono) {
      Mix_WriteSample(left + i * step, mf, float(l + r) / 65536.0f, (l + r) >> 1);
    } else {
      Mix_WriteSample(left + i * step, mf, float(l) / 32768.0f, l);
      Mix_WriteSample(right + i * step, mf, float(r) / 32768.0f, r);
    }
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int Sound_MixToOutput(void *left, void *right, int step, int frames) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!s.SoftwareMixing || frames < 0 || left == nullptr) return -1;
  CRITSEC_LOCK(&s.MixListLock);
  // The outputs size the buffer to their largest block at start-up; should a larger block come, a
  // failed growth keeps the old buffer and the block is mixed in pieces of its size.
  if (s.MixBufferFrames < frames) {
    uint8_t *grown = static_cast<uint8_t *>(MEMORY_REALLOC(s.MixBuffer, uint64_t(frames) * 8));
    if (grown != nullptr) {
      s.MixBuffer = grown;
      s.MixBufferFrames = frames;
    }
  }
  if (s.MixBuffer == nullptr || s.MixBufferFrames <= 0) {
    CritSec_Unlock(&s.MixListLock);
    return -1;
  }
  const bool floatAcc = s.MixFloatAccumulation != 0;
  const uint32_t mixRate = s.MixFormat.Format.SamplesPerSec != 0 ? s.MixFormat.Format.SamplesPerSec : SOUND_DEFAULT_RATE;
  uint8_t *outLeft = static_cast<uint8_t *>(left);
  uint8_t *outRight = static_cast<uint8_t *>(right != nullptr ? right : left);
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, s.MixBufferFrames);
    std::memset(s.MixBuffer, 0, size_t(s.MixBufferFrames) * 8);
    for (SIMPLE_LIST_NODE *node = s.MixHead.Next; node != &s.MixTail;) {
      SIMPLE_LIST_NODE *next = node->Next;
      Mix_OneBuffer(static_cast<SOUND_BUFFER_DATA *>(node->Data), s.MixBuffer, n, mixRate, floatAcc);
      node = next;
    }
    if (floatAcc) Mix_Limit(reinterpret_cast<float *>(s.MixBuffer), n, 1.0f, -1.0f);
    else Mix_Limit(reinterpret_cast<int32_t *>(s.MixBuffer), n, float(MIX_INT_UPPER), float(MIX_INT_LOWER));
    Mix_WriteOutput(outLeft + int64_t(done) * step, outRight + int64_t(done) * step, step, n);
    done += n;
  }
  s.MixTotalSamples += frames;
  CritSec_Unlock(&s.MixListLock);
  return 0;
}
