// The sound decoder's Ogg Vorbis and Opus methods against vorbisfile and opusfile called directly on
// the same files: a whole three-minute file decoded in 64 KiB reads. Rates are seconds of audio
// decoded per second, the best of three rounds in which the two take turns; the ratio is the
// library's rate over the direct calls'. Built natively (bench/native); run.sh makes the files (sox,
// oggenc, opusenc) and runs it.

#include <fcntl.h>
#include <opusfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "BenchTiming.h"
#include "PlainFileStream.h"
#include "QnSoundConvert.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t CHUNK = 65536;

using namespace benchsound;

// Seconds of audio in the output bytes, from the rate and frame size.
double Library(const fs::path &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  PlainFile *f = new PlainFile{fd, 0, int64_t(lseek(fd, 0, SEEK_END))};
  lseek(fd, 0, SEEK_SET);
  DATA_STREAM stream = {FILE_FUNCTIONS, reinterpret_cast<uintptr_t>(f)};
  SOUND_CONVERT_DATA decoder = {};
  if (SoundConvert_Setup(&decoder, &stream, 0, 2, 0) != 0) {
    FileClose(stream.stream);
    return 0;
  }
  std::vector<uint8_t> chunk(CHUNK);
  int64_t total = 0;
  for (int64_t got; (got = SoundConvert_Read(&decoder, chunk.data(), int64_t(chunk.size()))) > 0;) total += got;
  const double seconds = double(total) / double(decoder.OutputFormat.AvgBytesPerSec);
  SoundConvert_Close(&decoder);
  FileClose(stream.stream);
  return seconds;
}

double DirectVorbis(const fs::path &path) {
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return 0;
  const vorbis_info *info = ov_info(&file, -1);
  const int64_t frameBytes = int64_t(info->channels) * 2;
  const double rate = double(info->rate);
  std::vector<char> chunk(CHUNK);
  int64_t total = 0;
  for (;;) {
    int link = 0;
    const long got = ov_read(&file, chunk.data(), int(chunk.size()), 0, 2, 1, &link);
    if (got == 0) break;
    if (got > 0) total += got;
  }
  ov_clear(&file);
  return double(total / frameBytes) / rate;
}

double DirectOpus(const fs::path &path) {
  OggOpusFile *file = op_open_file(path.c_str(), nullptr);
  if (file == nullptr) return 0;
  const int channels = op_head(file, -1)->channel_count;
  std::vector<opus_int16> chunk(CHUNK / 2);
  int64_t total = 0;
  for (;;) {
    const int got = op_read(file, chunk.data(), int(chunk.size() / size_t(channels) * size_t(channels)), nullptr);
    if (got <= 0) break;
    total += got;
  }
  op_free(file);
  return double(total) / 48000.0;
}

// Seconds of audio decoded per second by one call of decode.
double Rate(const std::function<double()> &decode) {
  double audio = 0;
  const double seconds = bench::Seconds([&] { audio = decode(); });
  return audio / seconds;
}

}  // namespace

int main(int argc, char **argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("sound-files");
  std::printf("%-24s %14s %14s %7s\n", "file (3 minutes)", "library s/s", "direct s/s", "ratio");
  for (const char *name : {"stereo_44k.ogg", "mono_22k.ogg", "stereo_48k.opus", "mono_48k.opus"}) {
    const fs::path path = dir / name;
    const bool opus = path.extension() == ".opus";
    const std::vector<double> best =
        bench::BestRounds(3, {[&] { return Rate([&] { return Library(path); }); },
                              [&] { return Rate([&] { return opus ? DirectOpus(path) : DirectVorbis(path); }); }});
    const double ours = best[0], theirs = best[1];
    std::printf("%-24s %14.0f %14.0f %7.2f\n", name, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  }
  return 0;
}
