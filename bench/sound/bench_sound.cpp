// The sound decoder's WAV method against libsndfile on the same files: whole-file decodes block by
// block, one decode of everything into one block, and the stream sounds' buffer fill (a one-second
// ring filled an eighth of a second at a time, wrapping at its end). Rates are seconds of audio
// decoded per second, the best of three rounds in which the two take turns; the ratio is the library's
// rate over libsndfile's. Built natively (bench/native); run.sh runs it.

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "QnMemory.h"
#include "PlainFileStream.h"
#include "QnSoundConvert.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t CHUNK = 65536;

struct FileSpec {
  const char *name;
  int channels, rate, bits, tag;  // tag 1 integer PCM, 3 float
};

void Put(std::vector<uint8_t> &v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A WAV file of a slowly changing tone, written once and kept.
void MakeFile(const fs::path &path, const FileSpec &spec) {
  if (fs::exists(path)) return;
  const int align = spec.channels * spec.bits / 8;
  // Three minutes; ten seconds in a smoke run (run.sh gives it a folder of its own).
  const uint64_t frames = uint64_t(spec.rate) * bench::Scaled(180, 10);
  std::vector<uint8_t> head;
  head.insert(head.end(), {'R', 'I', 'F', 'F'});
  Put(head, uint32_t(36 + frames * align), 4);
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(head, 16, 4);
  Put(head, uint32_t(spec.tag), 2);
  Put(head, uint32_t(spec.channels), 2);
  Put(head, uint32_t(spec.rate), 4);
  Put(head, uint32_t(spec.rate * align), 4);
  Put(head, uint32_t(align), 2);
  Put(head, uint32_t(spec.bits), 2);
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  Put(head, uint32_t(frames * align), 4);
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<uint8_t> block;
  for (uint64_t frame = 0; frame < frames; ++frame) {
    for (int c = 0; c < spec.channels; ++c) {
      const double v = 0.6 * std::sin(double(frame) * (0.02 + 0.01 * c)) * std::cos(double(frame) * 1e-5);
      if (spec.tag == 3) {
        float x = float(v);
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        Put(block, bits, 4);
      } else if (spec.bits == 8) {
        block.push_back(uint8_t(128 + int(v * 127)));
      } else {
        Put(block, uint32_t(int32_t(v * double((1u << (spec.bits - 1)) - 1))), spec.bits / 8);
      }
    }
    if (block.size() > (1 << 20)) {
      std::fwrite(block.data(), 1, block.size(), f);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
}

using namespace benchsound;

// Reads the whole sound through one of the two readers, in chunks or into a one-second ring.
struct Reader {
  virtual ~Reader() = default;
  virtual bool Open(const fs::path &path) = 0;
  virtual int64_t Read(uint8_t *out, int64_t bytes) = 0;
  virtual int64_t Whole(std::vector<uint8_t> *out) = 0;
  virtual int64_t BytesPerSecond() = 0;
  virtual int64_t FrameBytes() = 0;
  virtual void Close() = 0;
};

struct LibraryReader : Reader {
  DATA_STREAM stream = {};
  SOUND_CONVERT_DATA decoder = {};
  bool Open(const fs::path &path) override {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    PlainFile *f = new PlainFile{fd, 0, int64_t(lseek(fd, 0, SEEK_END))};
    lseek(fd, 0, SEEK_SET);
    stream = {FILE_FUNCTIONS, reinterpret_cast<uintptr_t>(f)};
    return SoundConvert_Setup(&decoder, &stream, 0, 2, 0) == 0;
  }
  int64_t Read(uint8_t *out, int64_t bytes) override { return SoundConvert_Read(&decoder, out, bytes); }
  int64_t Whole(std::vector<uint8_t> *out) override {
    void *block = nullptr;
    int64_t size = 0;
    if (SoundConvert_DecodeAll(&decoder, nullptr, &block, &size) < 0) return 0;
    out->assign(static_cast<uint8_t *>(block), static_cast<uint8_t *>(block) + std::min<int64_t>(size, 64));
    Memory_Free(block);
    return size;
  }
  int64_t BytesPerSecond() override { return decoder.OutputFormat.AvgBytesPerSec; }
  int64_t FrameBytes() override { return decoder.OutputFormat.BlockAlign; }
  void Close() override {
    SoundConvert_Close(&decoder);
    FileClose(stream.stream);
  }
};

// libsndfile delivering the same output: integer PCM as stored (raw), float as 16-bit samples.
struct SndfileReader : Reader {
  SNDFILE *file = nullptr;
  SF_INFO info = {};
  bool isFloat = false;
  int frameBytes = 0;
  bool Open(const fs::path &path) override {
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    isFloat = sub == SF_FORMAT_FLOAT;
    const int width = isFloat ? 2 : sub == SF_FORMAT_PCM_U8 ? 1 : sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 4;
    frameBytes = width * info.channels;
    return true;
  }
  int64_t Read(uint8_t *out, int64_t bytes) override {
    if (isFloat) return int64_t(sf_read_short(file, reinterpret_cast<short *>(out), bytes / 2)) * 2;
    return sf_read_raw(file, out, bytes);
  }
  int64_t Whole(std::vector<uint8_t> *out) override {
    const int64_t size = int64_t(info.frames) * frameBytes;
    uint8_t *block = static_cast<uint8_t *>(std::malloc(size_t(size)));
    const int64_t got = Read(block, size);
    out->assign(block, block + std::min<int64_t>(got, 64));
    std::free(block);
    return got;
  }
  int64_t BytesPerSecond() override { return int64_t(info.samplerate) * frameBytes; }
  int64_t FrameBytes() override { return frameBytes; }
  void Close() override { sf_close(file); }
};

// Seconds of audio decoded per second in one pass of the reader over the file.
double Pass(Reader &reader, const fs::path &path, int mode) {
  double audioSeconds = 0;
  const double seconds = bench::Seconds([&] {
    if (!reader.Open(path)) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return;
    }
    const int64_t rate = reader.BytesPerSecond();
    int64_t total = 0;
    if (mode == 0) {
      std::vector<uint8_t> chunk(CHUNK - CHUNK % size_t(reader.FrameBytes()));
      for (int64_t got; (got = reader.Read(chunk.data(), int64_t(chunk.size()))) > 0;) total += got;
    } else if (mode == 1) {
      std::vector<uint8_t> head;
      total = reader.Whole(&head);
    } else {
      // The stream refill: a one-second ring, an eighth of a second at a time, split at the end.
      std::vector<uint8_t> ring(static_cast<size_t>(rate));
      const int64_t step = rate / 8 - (rate / 8) % reader.FrameBytes();
      int64_t write = 0;
      for (;;) {
        const int64_t first = std::min(step, rate - write);
        int64_t got = reader.Read(ring.data() + write, first);
        if (got == first && first < step) got += reader.Read(ring.data(), step - first);
        if (got <= 0) break;
        total += got;
        write = (write + got) % rate;
        if (got < step) break;
      }
    }
    reader.Close();
    audioSeconds = double(total) / double(rate);
  });
  return audioSeconds / seconds;
}

}  // namespace

int main(int argc, char **argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("sound-files");
  fs::create_directories(dir);
  const FileSpec files[] = {
      {"s16_stereo_44k.wav", 2, 44100, 16, 1},
      {"s24_stereo_48k.wav", 2, 48000, 24, 1},
      {"f32_stereo_44k.wav", 2, 44100, 32, 3},
      {"u8_mono_22k.wav", 1, 22050, 8, 1},
  };
  const char *modes[] = {"decode in 64 KiB reads", "decode all into one block", "stream buffer fill"};
  std::printf("%-22s %-27s %14s %14s %7s\n", "file (3 minutes)", "work", "library s/s", "libsndfile s/s", "ratio");
  for (const FileSpec &spec : files) {
    const fs::path path = dir / spec.name;
    MakeFile(path, spec);
    for (int mode = 0; mode < 3; ++mode) {
      LibraryReader library;
      SndfileReader peer;
      const std::vector<double> best =
          bench::BestRounds(3, {[&] { return Pass(library, path, mode); }, [&] { return Pass(peer, path, mode); }});
      const double ours = best[0], theirs = best[1];
      std::printf("%-22s %-27s %14.0f %14.0f %7.2f\n", spec.name, modes[mode], ours, theirs, ours / theirs);
    }
  }
  return 0;
}
