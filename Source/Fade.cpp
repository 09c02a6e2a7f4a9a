// Screen fades: the common timing and each kind's blocks, band and drawing. Calls: the library's blend
// mode and rectangle drawing. State: each fade's own fields.

#include "Fade.h"

#include "GameConstants.h"
#include "Quenra.h"

// ---- FadeBase -----------------------------------------------------------------------------------

FadeBase::~FadeBase() = default;

void FadeBase::Update() {}
void FadeBase::Draw() {}

void FadeBase::FadeIn(int fadeColour, float fadeSeconds) {
  colour = fadeColour;
  elapsed = 0.0f;
  startAlpha = FADE_ALPHA_OPAQUE;
  endAlpha = 0;
  duration = fadeSeconds;
}

void FadeBase::FadeOut(int fadeColour, float fadeSeconds) {
  colour = fadeColour;
  elapsed = 0.0f;
  startAlpha = 0;
  endAlpha = FADE_ALPHA_OPAQUE;
  duration = fadeSeconds;
}

// Single precision throughout, as the fade lengths in frames depend on it.
bool FadeBase::StepTiming() {
  if (elapsed >= duration) {
    currentAlpha = endAlpha;
    active = false;
    return true;
  }
  currentAlpha = int(float(endAlpha - startAlpha) * (elapsed / duration) + float(startAlpha));
  elapsed += FADE_STEP_SECONDS;
  return false;
}

// ---- NormalFade ---------------------------------------------------------------------------------

void NormalFade::Update() { StepTiming(); }

void NormalFade::Draw() {
  SetCurrentBlendMode(BLEND_MODE_ALPHA, currentAlpha);
  Draw2DRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, uint32_t(colour), 1);
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
}

// ---- RandomFade ---------------------------------------------------------------------------------

void RandomFade::SetAllBlocks(bool covered) {
  for (auto &row : blocks) {
    for (bool &block : row) block = covered;
  }
}

void RandomFade::FadeIn(int fadeColour, float fadeSeconds) {
  FadeBase::FadeIn(fadeColour, fadeSeconds);
  stepInterval = fadeSeconds * 60.0f / 20.0f * FADE_STEP_SECONDS;
  SetAllBlocks(true);
  stepCount = 0;
}

void RandomFade::FadeOut(int fadeColour, float fadeSeconds) {
  FadeBase::FadeOut(fadeColour, fadeSeconds);
  stepInterval = fadeSeconds * 60.0f / 20.0f * FADE_STEP_SECONDS;
  SetAllBlocks(false);
  stepCount = 0;
}

// The waves run along the anti-diagonals from the top-left corner: all 20 blocks switch within 8
// waves, long before the fade ends.
void RandomFade::Update() {
  if (StepTiming()) {
    SetAllBlocks(endAlpha > 0);
    return;
  }
  if (elapsed - lastStep < stepInterval) return;
  const bool covered = startAlpha != FADE_ALPHA_OPAQUE;
  for (int row = 0; row < RANDOM_FADE_ROWS; ++row) {
    for (int column = 0; column < RANDOM_FADE_COLUMNS; ++column) {
      if (row + column == stepCount) blocks[row][column] = covered;
    }
  }
  stepCount += 1;
  lastStep = elapsed;
}

void RandomFade::Draw() {
  for (int row = 0; row < RANDOM_FADE_ROWS; ++row) {
    for (int column = 0; column < RANDOM_FADE_COLUMNS; ++column) {
      if (!blocks[row][column]) continue;
      const int x = RANDOM_FADE_BLOCK_WIDTH * column;
      const int y = RANDOM_FADE_BLOCK_HEIGHT * row;
      Draw2DRect(x, y, x + RANDOM_FADE_BLOCK_WIDTH, y + RANDOM_FADE_BLOCK_HEIGHT, uint32_t(colour), 1);
    }
  }
}

// ---- SlideFade ----------------------------------------------------------------------------------

void SlideFade::FadeIn(int fadeColour, float fadeSeconds) {
  FadeBase::FadeIn(fadeColour, fadeSeconds);
  bandX = bandY = 0;
  fromX = fromY = 0.0f;
  toX = float(SCREEN_WIDTH);
  toY = float(SCREEN_HEIGHT / 2);
  phaseDuration = fadeSeconds / 3.0f;
  phaseStart = 0.0f;
  horizontalPhase = false;
}

void SlideFade::FadeOut(int fadeColour, float fadeSeconds) {
  FadeBase::FadeOut(fadeColour, fadeSeconds);
  bandX = SCREEN_WIDTH;
  bandY = SCREEN_HEIGHT / 2;
  fromX = float(SCREEN_WIDTH);
  fromY = float(SCREEN_HEIGHT / 2);
  toX = toY = 0.0f;
  phaseDuration = fadeSeconds / 3.0f;
  phaseStart = 0.0f;
  horizontalPhase = true;
}

// The first phase takes a third of the fade, the second the rest.
void SlideFade::Update() {
  if (StepTiming()) {
    bandX = int(toX);
    bandY = int(toY);
    return;
  }
  const float u = (elapsed - phaseStart) / phaseDuration;
  int &band = horizontalPhase ? bandX : bandY;
  const float from = horizontalPhase ? fromX : fromY;
  const float to = horizontalPhase ? toX : toY;
  band = int((to - from) * u + from);
  if (u < 1.0f) return;
  band = int(to);
  horizontalPhase = !horizontalPhase;
  const float oldPhaseDuration = phaseDuration;
  phaseStart = oldPhaseDuration;
  phaseDuration = duration - oldPhaseDuration;
}

// Fading in, the cover shrinks to a 20-pixel band across the middle and slides off to the right;
// fading out, the reverse.
void SlideFade::Draw() {
  Draw2DRect(bandX, bandY - SLIDE_FADE_BAND_HALF_HEIGHT, SCREEN_WIDTH, SCREEN_HEIGHT + SLIDE_FADE_BAND_HALF_HEIGHT - bandY,
             uint32_t(colour), 1);
}
