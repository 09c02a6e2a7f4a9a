// The software mixer (Sound_MixToOutput) against a plain mixing loop of the same rules written here
// (linear resampling, gains, 32-bit sums clamped to 16 bits): 1, 8 and 32 looping voices of 16-bit
// stereo data, at the mix rate and resampled, into 16-bit stereo output in 1024-frame blocks. The
// rate is voice-milliseconds of audio mixed per millisecond, the best of three rounds in which the two
// take turns; the ratio is the mixer's over the loop's.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchTiming.h"
#include "QnMemory.h"
#include "QnSound.h"
#include "QnThread.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr int BLOCK = 1024;
constexpr int DATA_FRAMES = RATE;  // one second, looping

std::vector<int16_t> Signal(int seed) {
  std::vector<int16_t> data(size_t(DATA_FRAMES) * 2);
  for (int f = 0; f < DATA_FRAMES; ++f) {
    data[size_t(f) * 2] = int16_t(6000 * std::sin(f * (0.01 + 0.003 * seed)));
    data[size_t(f) * 2 + 1] = int16_t(6000 * std::cos(f * (0.013 + 0.002 * seed)));
  }
  return data;
}

// The plain loop: per voice a position in 32.32 fixed point, linear interpolation, a gain.
struct PlainVoice {
  const int16_t *data;
  uint64_t position;
  uint64_t step;
  int32_t gain;  // 1/256 units
};

void PlainMix(std::vector<PlainVoice> &voices, int16_t *out, int frames, std::vector<int32_t> &acc) {
  std::fill(acc.begin(), acc.end(), 0);
  const uint64_t end = uint64_t(DATA_FRAMES) << 32;
  for (PlainVoice &v : voices) {
    for (int i = 0; i < frames; ++i) {
      const uint64_t at = v.position >> 32;
      const uint64_t next = at + 1 < uint64_t(DATA_FRAMES) ? at + 1 : 0;
      const int32_t t = int32_t((v.position >> 16) & 0xFFFF);
      for (int c = 0; c < 2; ++c) {
        const int32_t a = v.data[at * 2 + c], b = v.data[next * 2 + c];
        acc[size_t(i) * 2 + c] += ((a + (((b - a) * t) >> 16)) * v.gain) >> 8;
      }
      v.position += v.step;
      if (v.position >= end) v.position -= end;
    }
  }
  for (int i = 0; i < frames * 2; ++i) out[i] = int16_t(std::clamp(acc[size_t(i)], -32768, 32767));
}

}  // namespace

int main() {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  s.SoftwareMixing = 1;
  s.OutputSampleRate = RATE;
  CritSec_Initialize(&s.MixListLock);
  SimpleList_Initialize(&s.MixHead, &s.MixTail);
  SOUND_MIX_FORMAT &m = s.MixFormat;
  m.Format = {0xFFFE, 2, RATE, RATE * 4, 4, 16, 22};
  m.ValidBits = 16;
  s.LimiterRelease = int32_t(RATE / 2);
  Sound_SetupMixBuffer(0, BLOCK);
  std::vector<int16_t> out(size_t(BLOCK) * 2);
  std::vector<int32_t> acc(size_t(BLOCK) * 2);

  std::printf("%-8s %-11s %16s %16s %7s\n", "voices", "data rate", "mixer voice-ms/ms", "loop voice-ms/ms", "ratio");
  for (uint32_t rate : {RATE, uint32_t(32000)}) {
    for (int count : {1, 8, 32}) {
      std::vector<std::vector<int16_t>> signals;
      std::vector<SOUND_BUFFER_DATA> buffers(static_cast<size_t>(count));
      std::vector<PlainVoice> plain;
      const SOUND_WAVE_FORMAT format = {1, 2, rate, rate * 4, 4, 16, 0};
      for (int i = 0; i < count; ++i) signals.push_back(Signal(i));
      for (int i = 0; i < count; ++i) {
        SoundBuffer_Create(&buffers[size_t(i)], int64_t(DATA_FRAMES) * 4, &format, nullptr, 1, 0, 0);
        std::memcpy(buffers[size_t(i)].Pcm->Data, signals[size_t(i)].data(), size_t(DATA_FRAMES) * 4);
        SoundBuffer_SetVolume(&buffers[size_t(i)], 0, 200);
        SoundBuffer_Play(&buffers[size_t(i)], 1);
        plain.push_back({signals[size_t(i)].data(), 0, (uint64_t(rate) << 32) / RATE, 200});
      }
      const double blockMs = 1000.0 * BLOCK / RATE;
      const std::vector<double> rates =
          bench::BestRates(0.3, {{count * blockMs, [&] { Sound_MixToOutput(out.data(), out.data() + 1, 4, BLOCK); }},
                                 {count * blockMs, [&] { PlainMix(plain, out.data(), BLOCK, acc); }}});
      const double ours = rates[0], theirs = rates[1];
      std::printf("%-8d %-11u %16.0f %16.0f %7.2f\n", count, rate, ours / 1000.0, theirs / 1000.0, ours / theirs);
      for (SOUND_BUFFER_DATA &b : buffers) {
        SoundBuffer_Stop(&b, 0);
        SoundBuffer_Release(&b);
      }
    }
  }
  Memory_Free(s.MixBuffer);
  CritSec_Delete(&s.MixListLock);
  return 0;
}
