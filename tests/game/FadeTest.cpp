// Fades: the fixed 1/60-second step in single precision (fade lengths in updates), the alpha ramps,
// the random fade's diagonal waves, the slide fade's two phases, and the manager's cover and restart
// rules. Expected update counts and values were derived by hand and with a float32 model in Python.

#include <gtest/gtest.h>

#include "FadeManager.h"
#include "GameConstants.h"

namespace {

// Updates until the fade reports itself over; the number of the update that ended it.
int UpdatesUntilOver(FadeBase &fade, std::vector<int> *alphas = nullptr) {
  for (int update = 1; update < 1000; ++update) {
    fade.Update();
    if (alphas != nullptr) alphas->push_back(fade.currentAlpha);
    if (!fade.active) return update;
  }
  return -1;
}

TEST(Fade, LengthInUpdatesFollowsTheSinglePrecisionStep) {
  struct Case {
    float seconds;
    int endsAt;
  };
  for (const Case &c : {Case{1.0f, 62}, Case{0.5f, 31}, Case{2.0f, 122}}) {
    NormalFade fade;
    fade.FadeOut(COLOR_BLACK, c.seconds);
    EXPECT_EQ(UpdatesUntilOver(fade), c.endsAt) << c.seconds;
    EXPECT_EQ(fade.currentAlpha, 255);
  }
}

TEST(Fade, AlphaIsTakenBeforeTheStep) {
  NormalFade out;
  out.FadeOut(COLOR_BLACK, 1.0f);
  std::vector<int> alphas;
  UpdatesUntilOver(out, &alphas);
  ASSERT_EQ(alphas.size(), 62u);
  EXPECT_EQ(alphas[0], 0);  // elapsed 0 at the first update
  EXPECT_EQ(alphas[1], 4);  // 255 / 60, truncated
  EXPECT_EQ(alphas[30], 127);
  EXPECT_EQ(alphas[60], 254);
  EXPECT_EQ(alphas[61], 255);

  NormalFade in;
  in.FadeIn(COLOR_BLACK, 1.0f);
  alphas.clear();
  UpdatesUntilOver(in, &alphas);
  EXPECT_EQ(alphas[0], 255);
  EXPECT_EQ(alphas[1], 250);  // 255 - 4.25, truncated as a whole
  EXPECT_EQ(alphas[61], 0);
}

TEST(Fade, FadeInAndOutSetTheRampButNotTheActiveFlag) {
  NormalFade fade;
  fade.active = false;
  fade.FadeIn(COLOR_RED, 0.25f);
  EXPECT_FALSE(fade.active);
  EXPECT_EQ(fade.colour, COLOR_RED);
  EXPECT_EQ(fade.startAlpha, 255);
  EXPECT_EQ(fade.endAlpha, 0);
  EXPECT_EQ(fade.duration, 0.25f);
  EXPECT_EQ(fade.elapsed, 0.0f);
}

// Blocks covered per row as a string of 0 and 1, row by row.
std::string Blocks(const RandomFade &fade) {
  std::string text;
  for (const auto &row : fade.blocks) {
    for (bool covered : row) text.push_back(covered ? '1' : '0');
    text.push_back('|');
  }
  return text;
}

TEST(RandomFade, FadeInUncoversInDiagonalWaves) {
  RandomFade fade;
  fade.FadeIn(COLOR_BLACK, 1.0f);
  EXPECT_FLOAT_EQ(fade.stepInterval, 0.05f);
  EXPECT_EQ(Blocks(fade), "11111|11111|11111|11111|");
  fade.Update();
  fade.Update();
  EXPECT_EQ(Blocks(fade), "11111|11111|11111|11111|");
  fade.Update();  // elapsed reaches the interval at the third update
  EXPECT_EQ(Blocks(fade), "01111|11111|11111|11111|");
  // Later waves wait three or four updates each (float32 sums): at updates 7, 10, 14, 17, 20, 23, 26.
  const int waves[] = {7, 10, 14, 17, 20, 23, 26};
  int update = 3;
  for (int wave = 0; wave < 7; ++wave) {
    while (update < waves[wave] - 1) {
      fade.Update();
      ++update;
    }
    EXPECT_EQ(fade.stepCount, wave + 1) << "before update " << waves[wave];
    fade.Update();
    ++update;
    EXPECT_EQ(fade.stepCount, wave + 2) << "at update " << waves[wave];
  }
  EXPECT_EQ(Blocks(fade), "00000|00000|00000|00000|");  // all 20 within 8 waves
  EXPECT_EQ(UpdatesUntilOver(fade) + update, 62);
}

TEST(RandomFade, SecondWaveSwitchesTheAntiDiagonal) {
  RandomFade fade;
  fade.FadeOut(COLOR_BLACK, 1.0f);
  EXPECT_EQ(Blocks(fade), "00000|00000|00000|00000|");
  for (int i = 0; i < 7; ++i) fade.Update();
  EXPECT_EQ(Blocks(fade), "11000|10000|00000|00000|");
  UpdatesUntilOver(fade);
  EXPECT_EQ(Blocks(fade), "11111|11111|11111|11111|");
}

TEST(SlideFade, FadeInShrinksToTheBandThenSlidesRight) {
  SlideFade fade;
  fade.FadeIn(COLOR_BLACK, 1.0f);
  // Before its first update the cover spans y = bandY - 10 .. 910 - bandY = -10 .. 910.
  EXPECT_EQ(fade.bandX, 0);
  EXPECT_EQ(fade.bandY, 0);
  fade.Update();
  EXPECT_EQ(fade.bandY, 22);  // 450 x (1/60) / (1/3) = 22.5
  for (int update = 2; update < 20; ++update) fade.Update();
  EXPECT_FALSE(fade.horizontalPhase);
  fade.Update();  // the 20th update ends the vertical third
  EXPECT_EQ(fade.bandY, 450);
  EXPECT_TRUE(fade.horizontalPhase);
  EXPECT_FLOAT_EQ(fade.phaseStart, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(fade.phaseDuration, 2.0f / 3.0f);
  fade.Update();
  EXPECT_GT(fade.bandX, 0);
  EXPECT_LT(fade.bandX, 100);
  EXPECT_EQ(UpdatesUntilOver(fade), 41);  // over at the 62nd update
  EXPECT_EQ(fade.bandX, 1600);
  EXPECT_EQ(fade.bandY, 450);
}

TEST(SlideFade, FadeOutStartsAsTheBandAtTheRightEdge) {
  SlideFade fade;
  fade.FadeOut(COLOR_BLACK, 1.5f);
  EXPECT_EQ(fade.bandX, 1600);
  EXPECT_EQ(fade.bandY, 450);
  EXPECT_TRUE(fade.horizontalPhase);
  EXPECT_EQ(fade.phaseDuration, 0.5f);
  UpdatesUntilOver(fade);
  EXPECT_EQ(fade.bandX, 0);
  EXPECT_EQ(fade.bandY, 0);
}

TEST(FadeManager, StartsIdleAndKeepsTheScreenCoveredAfterAFadeOut) {
  FadeManager manager(nullptr);
  EXPECT_EQ(manager.fade, nullptr);
  EXPECT_FALSE(manager.cover);
  EXPECT_EQ(manager.fadeKind, FADE_KIND_NONE);
  EXPECT_TRUE(manager.IsFadeOver());

  manager.StartFade(FADE_KIND_NORMAL, false, COLOR_BLACK, 1.0f);
  ASSERT_NE(manager.fade, nullptr);
  EXPECT_EQ(manager.fadeKind, FADE_KIND_NORMAL);
  EXPECT_FALSE(manager.IsFadeOver());
  for (int update = 1; update < 62; ++update) manager.Update();
  EXPECT_TRUE(manager.IsFadeOver());  // elapsed reached the duration; the object ends at the next update
  ASSERT_NE(manager.fade, nullptr);
  manager.Update();
  EXPECT_EQ(manager.fade, nullptr);
  EXPECT_TRUE(manager.cover);
  EXPECT_EQ(manager.fadeKind, FADE_KIND_NONE);
  for (int update = 0; update < 100; ++update) manager.Update();
  EXPECT_TRUE(manager.cover);

  // A fade in runs over the cover and, ending at alpha 0, lifts it.
  manager.StartFade(FADE_KIND_RANDOM, true, COLOR_BLACK, 0.5f);
  EXPECT_TRUE(manager.cover);
  for (int update = 0; update < 31; ++update) manager.Update();
  EXPECT_EQ(manager.fade, nullptr);
  EXPECT_FALSE(manager.cover);
}

TEST(FadeManager, SameKindRestartsTheRunningObjectInPlace) {
  FadeManager manager(nullptr);
  manager.StartFade(FADE_KIND_RANDOM, true, COLOR_BLACK, 1.0f);
  RandomFade *running = dynamic_cast<RandomFade *>(manager.fade);
  ASSERT_NE(running, nullptr);
  for (int update = 0; update < 5; ++update) manager.Update();
  const float lastStep = running->lastStep;
  EXPECT_GT(lastStep, 0.0f);
  manager.StartFade(FADE_KIND_RANDOM, false, COLOR_WHITE, 2.0f);
  EXPECT_EQ(manager.fade, running);
  EXPECT_TRUE(running->active);
  EXPECT_EQ(running->lastStep, lastStep);
  EXPECT_EQ(running->elapsed, 0.0f);
  EXPECT_EQ(running->colour, COLOR_WHITE);

  manager.StartFade(FADE_KIND_SLIDE, true, COLOR_BLACK, 1.0f);
  EXPECT_NE(dynamic_cast<SlideFade *>(manager.fade), nullptr);
  EXPECT_EQ(manager.fadeKind, FADE_KIND_SLIDE);
  manager.StartFade(FADE_KIND_NONE, true, COLOR_BLACK, 1.0f);  // not a fade: nothing changes
  EXPECT_EQ(manager.fadeKind, FADE_KIND_SLIDE);
  EXPECT_EQ(CreateFade(7), nullptr);
}

}  // namespace
