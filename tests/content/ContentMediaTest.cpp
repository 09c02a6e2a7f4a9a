// The generated textures and sounds: every image the game names loads through the library's image
// loader at the size its PNG header gives, with the frame layouts the UI code cuts them into; every
// sound the game names is a PCM WAV (also those named ".mp3": the decoder goes by content), checked
// with a RIFF reader written here.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ContentTestSupport.h"
#include "QnBaseImage.h"
#include "QnBaseImageLoad.h"

namespace {

using namespace contenttest;

struct Texture {
  const char *path;
  int frames;    // frames side by side (the width splits evenly)
  int minWidth;  // 0: any
};

const Texture kTextures[] = {
    {"data/texture/title.png", 1, 0},        {"data/texture/timFace.png", 1, 0},
    {"data/texture/start.png", 1, 0},        {"data/texture/tim.png", 4, 512},
    {"data/texture/loadBack.png", 1, 1600},  {"data/texture/result.png", 1, 0},
    {"data/texture/num.png", 10, 0},         {"data/texture/dot.png", 1, 0},
    {"data/texture/haze.png", 1, 1600},      {"data/texture/damage.png", 1, 1600},
    {"data/texture/stick.png", 4, 0},        {"data/texture/find.png", 1, 0},
    {"data/texture/question.png", 1, 0},     {"data/texture/exclamation.png", 1, 0},
    {"data/texture/stun_1.png", 1, 0},       {"data/texture/stun_2.png", 1, 0},
    {"data/texture/deadBack.png", 1, 1600},  {"data/texture/dead.png", 1, 0},
    {"data/texture/goalTarget.png", 2, 0},   {"data/texture/direction.png", 2, 0},
    {"data/texture/startStr.png", 1, 0},     {"data/texture/titleButton.png", 1, 0},
    {"data/texture/replayButton.png", 1, 0}, {"data/texture/select.png", 1, 0},
    {"data/model/sky/sky.png", 1, 0},        {"data/model/stage/Ground/ground.png", 1, 0},
    {"data/model/stage/object/brick.png", 1, 0}, {"data/model/stage/object/crate.png", 1, 0},
    {"data/model/stage/object/cardboard.png", 1, 0},
};

TEST_F(Content, TexturesLoadAtTheirSizes) {
  for (const Texture &t : kTextures) {
    SCOPED_TRACE(t.path);
    const Bytes png = ReadBytes(t.path);
    ASSERT_GT(png.size(), 33u);
    ASSERT_EQ(0, std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(0, std::memcmp(png.data() + 12, "IHDR", 4));
    const int width = static_cast<int>(Be32(png, 16)), height = static_cast<int>(Be32(png, 20));
    EXPECT_EQ(0, width % t.frames);
    EXPECT_GE(width, t.minWidth);
    BASEIMAGE image{};
    ASSERT_EQ(0, CreateBaseImageFromFileOrMemory(t.path, nullptr, 0, 0, &image, 0));
    EXPECT_EQ(width, image.width);
    EXPECT_EQ(height, image.height);
    FreeBaseImage(&image);
  }
  // The loading icon strip is 4 frames of 128 x 128; the digits are 1..9 then 0.
  BASEIMAGE icon{};
  ASSERT_EQ(0, CreateBaseImageFromFileOrMemory("data/texture/tim.png", nullptr, 0, 0, &icon, 0));
  EXPECT_EQ(128, icon.height);
  FreeBaseImage(&icon);
}

struct Wav {
  int channels = 0, rate = 0, bits = 0, format = 0;
  size_t frames = 0;
  double peak = 0;
};

// RIFF chunks in order: "fmt " then "data"; sizes checked against the file.
bool ReadWav(const Bytes &b, Wav &w) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  if (Le32(b, 4) != b.size() - 8) return false;
  size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= b.size()) {
    const uint32_t size = Le32(b, at + 4);
    if (at + 8 + uint64_t(size) > b.size()) return false;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      w.format = Le16(b, at + 8);
      w.channels = Le16(b, at + 10);
      w.rate = static_cast<int>(Le32(b, at + 12));
      w.bits = Le16(b, at + 22);
      haveFormat = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && haveFormat && w.bits == 16 && w.channels > 0) {
      w.frames = size / (2 * w.channels);
      for (size_t i = 0; i + 1 < size; i += 2)
        w.peak = std::max(w.peak, std::fabs(int16_t(Le16(b, at + 8 + i)) / 32768.0));
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

TEST_F(Content, SoundsArePcmWaves) {
  struct Sound {
    const char *path;
    double seconds;  // exact length of the loops, 0: any
  } sounds[] = {
      {"data/sound/SE/Title/titleBack.mp3", 4}, {"data/sound/SE/Title/thunder_1.mp3", 0},
      {"data/sound/SE/Title/thunder_2.mp3", 0}, {"data/sound/SE/Free/button.mp3", 0},
      {"data/sound/SE/Player/damage.mp3", 0},   {"data/sound/SE/Enemy/surprised.mp3", 0},
      {"data/sound/JINGLE/Enemy/chase_1.mp3", 4}, {"data/sound/JINGLE/Free/gameOver.mp3", 0},
  };
  std::vector<Sound> all(std::begin(sounds), std::end(sounds));
  std::vector<std::string> steps;
  for (const char *n : {"foot_walk", "foot_run", "crouch_walk", "crouch_run", "cover_walk", "cover_run"})
    for (int k = 0; k < 3; ++k) steps.push_back(std::string("data/sound/SE/Player/") + n + std::to_string(k) + ".wav");
  for (const std::string &s : steps) all.push_back({s.c_str(), 0});
  for (const Sound &s : all) {
    SCOPED_TRACE(s.path);
    Wav w;
    ASSERT_TRUE(ReadWav(ReadBytes(s.path), w));
    EXPECT_EQ(1, w.format);
    EXPECT_EQ(1, w.channels);
    EXPECT_EQ(16, w.bits);
    EXPECT_EQ(22050, w.rate);
    EXPECT_GT(w.frames, 0u);
    EXPECT_GT(w.peak, 0.05);
    EXPECT_LE(w.peak, 1.0);
    if (s.seconds > 0) {
      EXPECT_EQ(size_t(s.seconds * w.rate), w.frames);
    }
  }
  // No "<name>_loop.txt" beside a sound: it would turn the sound into a stream.
  for (const auto &e : fs::recursive_directory_iterator("data/sound"))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find("_loop.txt")) << e.path();
}

}  // namespace
