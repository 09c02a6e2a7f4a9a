// Shared pieces of the movie tests: the build-time fixtures (movies made by ffmpeg and their frames
// decoded by ffmpeg), a reader of Ogg pages and Theora packets written from the formats, the display
// time table worked out from the granule positions (libtheora converts a granule to its end time,
// the table follows the movie rules on top), the studio-range colour of a reference frame, and the
// library's log read back.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <theora/theoradec.h>

#include "FileBytes.h"
#include "FixtureManifest.h"
#include "LogFile.h"
#include "QnBaseImage.h"

namespace movietest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using filebytes::ReadBytes;
using filebytes::WriteBytes;

inline fs::path FixtureDir() {
  const char *binary = std::getenv("UQ_BINARY_DIR");
  return binary != nullptr ? fs::path(binary) / "tests" / "movie" / "fixtures" : fs::path("fixtures");
}

// One Theora fixture and its reference frames (planes of ffmpeg's decode, in decode order).
struct Fixture {
  std::string name, file, raw, pixfmt;
  int width = 0, height = 0, frames = 0;
  fs::path Path() const { return FixtureDir() / file; }
  int ChromaWidth() const { return pixfmt == "yuv444p" ? width : (width + 1) / 2; }
  int ChromaHeight() const { return pixfmt == "yuv420p" ? (height + 1) / 2 : height; }
  size_t FrameBytes() const { return size_t(width) * height + 2 * size_t(ChromaWidth()) * ChromaHeight(); }
};

inline std::vector<Fixture> LoadFixtures() {
  std::vector<Fixture> list;
  for (const std::vector<std::string> &cells : fixturemanifest::ReadRows(FixtureDir() / "manifest.txt", 7)) {
    Fixture f;
    f.name = cells[0];
    f.file = cells[1];
    f.raw = cells[2];
    f.width = std::stoi(cells[3]);
    f.height = std::stoi(cells[4]);
    f.pixfmt = cells[5];
    f.frames = std::stoi(cells[6]);
    list.push_back(f);
  }
  return list;
}

inline Fixture FindFixture(const std::string &name) {
  for (const Fixture &f : LoadFixtures())
    if (f.name == name) return f;
  ADD_FAILURE() << "no fixture " << name;
  return Fixture{};
}

// The H.264 MP4 for Media Foundation (not in the manifest: the Theora tests read every entry there).
inline Fixture Mp4Fixture() {
  Fixture f;
  f.name = "clip_mp4";
  f.file = "clip.mp4";
  f.raw = "clip_mp4.yuv";
  f.width = 160;
  f.height = 120;
  f.pixfmt = "yuv420p";
  f.frames = 25;
  return f;
}

// The studio-range BT.601 colour of frame n of the reference as blue, green, red per pixel.
struct RefFrame {
  int width = 0, height = 0;
  std::vector<double> bgr;  // 3 per pixel, unclamped then clamped to 0..255
};

// With swapUV the chroma planes trade places, and chromaShift takes each pixel's chroma from the
// pixel that many to the right (the faults a conversion path could have). With studioLevels the
// levels are first held to the studio range (luminance 16..235, chrominance 16..240), as a device
// that converts full-range levels shows a picture whose levels were stretched to fit 0..255. With
// fullRange the planes are read as full-range levels (BT.601 with JPEG's coefficients) instead.
inline RefFrame ReferenceFrame(const Fixture &f, const Bytes &raw, int n, bool swapUV = false, int chromaShift = 0,
                               bool studioLevels = false, bool fullRange = false) {
  RefFrame r;
  r.width = f.width;
  r.height = f.height;
  r.bgr.resize(size_t(f.width) * f.height * 3);
  const uint8_t *y = raw.data() + f.FrameBytes() * size_t(n);
  const uint8_t *u = y + size_t(f.width) * f.height;
  const uint8_t *v = u + size_t(f.ChromaWidth()) * f.ChromaHeight();
  if (swapUV) std::swap(u, v);
  const int cw = f.ChromaWidth(), ch = f.ChromaHeight();
  for (int py = 0; py < f.height; ++py)
    for (int px = 0; px < f.width; ++px) {
      const int sx = std::min(px + chromaShift, f.width - 1);
      const int cx = cw == f.width ? sx : sx / 2, cy = ch == f.height ? py : py / 2;
      const int luma = y[size_t(py) * f.width + px], cu = u[size_t(cy) * cw + cx], cv = v[size_t(cy) * cw + cx];
      double *out = &r.bgr[(size_t(py) * f.width + px) * 3];
      if (fullRange) {
        const double du = cu - 128.0, dv = cv - 128.0;
        out[0] = std::clamp(luma + 1.772 * du, 0.0, 255.0);
        out[1] = std::clamp(luma - 0.344136 * du - 0.714136 * dv, 0.0, 255.0);
        out[2] = std::clamp(luma + 1.402 * dv, 0.0, 255.0);
        continue;
      }
      const double l = 1.164 * ((studioLevels ? std::clamp(luma, 16, 235) : luma) - 16);
      const double du = (studioLevels ? std::clamp(cu, 16, 240) : cu) - 128;
      const double dv = (studioLevels ? std::clamp(cv, 16, 240) : cv) - 128;
      out[0] = std::clamp(l + 2.018 * du, 0.0, 255.0);
      out[1] = std::clamp(l - 0.391 * du - 0.813 * dv, 0.0, 255.0);
      out[2] = std::clamp(l + 1.596 * dv, 0.0, 255.0);
    }
  (void)ch;
  return r;
}

// Pixels of an XRGB image (at x0, y0) that differ from the reference by more than the tolerance.
inline int CountMismatches(const BASEIMAGE &image, const RefFrame &ref, double tolerance, std::string *first) {
  int wrong = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t *p = static_cast<const uint8_t *>(image.pixels) + int64_t(y) * image.pitch + 4 * x;
      const double *e = &ref.bgr[(size_t(y) * ref.width + x) * 3];
      bool bad = false;
      for (int c = 0; c < 3; ++c) bad |= std::fabs(p[c] - e[c]) > tolerance;
      if (bad && wrong++ == 0 && first != nullptr) {
        std::ostringstream s;
        s << "(" << x << "," << y << ") got " << int(p[2]) << "," << int(p[1]) << "," << int(p[0]) << " want "
          << e[2] << "," << e[1] << "," << e[0];
        *first = s.str();
      }
    }
  return wrong;
}

// ---- Ogg and Theora, read from the formats ---------------------------------------------------------

struct OggPacket {
  Bytes data;
  int64_t granule = -1;  // the page's, on the packet that completes last on it
};

// The packets of the logical stream whose first packet starts with prefix (e.g. "\x80theora").
inline std::vector<OggPacket> OggPackets(const Bytes &file, const std::string &prefix) {
  std::vector<OggPacket> packets;
  int64_t serial = -1;
  Bytes partial;
  size_t at = 0;
  while (at + 27 <= file.size()) {
    if (std::memcmp(&file[at], "OggS", 4) != 0) {
      ++at;
      continue;
    }
    const uint8_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | file[at + 6 + i];
    uint32_t pageSerial = 0;
    for (int i = 3; i >= 0; --i) pageSerial = (pageSerial << 8) | file[at + 14 + i];
    const bool first = (file[at + 5] & 2) != 0;
    size_t body = at + 27 + segments;
    size_t total = 0;
    for (int s = 0; s < segments; ++s) total += file[at + 27 + s];
    if (body + total > file.size()) break;
    if (serial < 0 && first && total >= prefix.size() &&
        std::memcmp(&file[body], prefix.data(), prefix.size()) == 0)
      serial = pageSerial;
    if (int64_t(pageSerial) == serial) {
      size_t lastDone = SIZE_MAX;
      for (int s = 0; s < segments; ++s) {
        const uint8_t lace = file[at + 27 + s];
        partial.insert(partial.end(), file.begin() + long(body), file.begin() + long(body + lace));
        body += lace;
        if (lace < 255) {
          packets.push_back({partial, -1});
          partial.clear();
          lastDone = packets.size() - 1;
        }
      }
      if (lastDone != SIZE_MAX) packets[lastDone].granule = granule;
    } else {
      body += total;
    }
    at = body;
  }
  return packets;
}

// The display time table of a Theora file by the movie rules: data packets in order, each at the
// time frame of its granule's end time (libtheora's conversion) over the frame time, truncated, or
// one after the previous; every time frame up to a packet's shows that packet's picture.
struct TimeTable {
  std::vector<int> dataFrameOfTime;
  // The frame of ffmpeg's decode that shows each data frame's picture: an empty packet repeats the
  // picture before it, and ffmpeg gives no frame for it.
  std::vector<int> decodedFrameOfData;
  int dataFrames = 0;
  double fps = 0;
  int picX = 0, picY = 0, picW = 0, picH = 0, frameW = 0, frameH = 0;

  // The frame of ffmpeg's decode shown at a display time frame.
  int DecodedFrameOfTime(int timeFrame) const {
    return decodedFrameOfData[size_t(dataFrameOfTime[size_t(timeFrame)])];
  }
};

inline TimeTable TheoraTimeTable(const Bytes &file) {
  TimeTable table;
  std::vector<OggPacket> packets = OggPackets(file, "\x80theora");
  th_info info;
  th_comment comment;
  th_setup_info *setup = nullptr;
  th_info_init(&info);
  th_comment_init(&comment);
  size_t p = 0;
  for (; p < packets.size() && p < 3; ++p) {
    ogg_packet op{};
    op.packet = packets[p].data.data();
    op.bytes = long(packets[p].data.size());
    op.b_o_s = p == 0;
    op.granulepos = packets[p].granule;
    op.packetno = long(p);
    if (th_decode_headerin(&info, &comment, &setup, &op) < 0) break;
  }
  th_dec_ctx *decoder = th_decode_alloc(&info, setup);
  table.fps = double(info.fps_numerator) / info.fps_denominator;
  table.picX = int(info.pic_x);
  table.picY = int(info.pic_y);
  table.picW = int(info.pic_width);
  table.picH = int(info.pic_height);
  table.frameW = int(info.frame_width);
  table.frameH = int(info.frame_height);
  const double secondsPerFrame = 1.0 / (double(info.fps_numerator) / double(info.fps_denominator));
  int previous = -1, decoded = -1;
  for (; p < packets.size() && decoder != nullptr; ++p) {
    const Bytes &d = packets[p].data;
    if (!d.empty() && (d[0] & 0x80) != 0) continue;  // a header packet
    int timeFrame = previous + 1;
    if (packets[p].granule >= 0) timeFrame = int(th_granule_time(decoder, packets[p].granule) / secondsPerFrame);
    previous = timeFrame;
    while (int(table.dataFrameOfTime.size()) <= timeFrame) table.dataFrameOfTime.push_back(table.dataFrames);
    if (!d.empty()) ++decoded;
    table.decodedFrameOfData.push_back(std::max(decoded, 0));
    ++table.dataFrames;
  }
  if (decoder != nullptr) th_decode_free(decoder);
  th_setup_free(setup);
  th_comment_clear(&comment);
  th_info_clear(&info);
  return table;
}

// ---- The library's log --------------------------------------------------------------------------------

using testlog::ReadLog;
using testlog::Utf8;

// What the log gained since a mark (its length then).
inline std::string LogSince(size_t mark) {
  const std::string text = ReadLog();
  return mark < text.size() ? text.substr(mark) : std::string();
}

}  // namespace movietest
