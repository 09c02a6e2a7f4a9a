// Theora frames decoded and converted to XRGB per second through the library's decoder: the movie is
// opened from memory, and every time frame is advanced to and its picture made, as a playing movie
// Graph would. Prints frames per second; run.sh sets it beside ffmpeg decoding the same file.

#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "FileBytes.h"
#include "QnBaseImage.h"
#include "QnFile.h"
#include "QnMemory.h"
#include "QnUseCLibOggTheora.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_movie file.ogv\n");
    return 2;
  }
  const std::vector<uint8_t> file = filebytes::ReadBytes(argv[1]);
  if (file.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  BaseImage_Initialize();
  DATA_STREAM stream{};
  stream.functions = *GetMemStreamFunctions();
  stream.stream = MemStream_Open(file.data(), file.size());
  THEORA_DECODE_STATE *state =
      TheoraDecoder_OpenStream(&stream.functions, stream.stream, THEORA_MOVIE_STOCK_FRAMES, 1, 1, 0);
  if (state == nullptr) {
    std::fprintf(stderr, "not a Theora movie: %s\n", argv[1]);
    return 1;
  }
  THEORA_INFO_RESULT info{};
  TheoraDecoder_GetInfo(state, &info);
  // Whole passes over the movie, each from frame 0 (the wrap rewinds the stream).
  const double seconds = bench::BestSeconds(3, [&] {
    for (int t = 0; t < info.FrameCount; ++t) {
      if (t > 0) TheoraDecoder_AdvanceFrames(state, 1);
      TheoraDecoder_PrepareFrameImage(state, 1, 0, 0, 0);
    }
    TheoraDecoder_AdvanceFrames(state, 1);
    TheoraDecoder_PrepareFrameImage(state, 1, 0, 0, 0);
  });
  std::printf("library: %dx%d, %d frames, %.1f frames/s\n", info.Width, info.Height, info.FrameCount,
              double(info.FrameCount + 1) / seconds);
  TheoraDecoder_Terminate(state);
  MemStream_Close(stream.stream);
  return 0;
}
