// Screen fades: FadeBase with its timing, and the three kinds that the FadeManager runs: NormalFade (a
// full-screen colour whose alpha changes), RandomFade (a grid of 4 x 5 blocks switched in diagonal
// waves) and SlideFade (a cover that narrows to a band and slides off, or the reverse). A fade
// advances a fixed 1/60 second per update, whatever the frame time.
#pragma once

// ---- Constants ----------------------------------------------------------------------------------

// The fade step, added in single precision: sixty steps leave 0.9999997, so a fade of one second ends
// at its 62nd update.
static constexpr float FADE_STEP_SECONDS = 1.0f / 60.0f;
static constexpr int FADE_ALPHA_OPAQUE = 255;
static constexpr int RANDOM_FADE_ROWS = 4;
static constexpr int RANDOM_FADE_COLUMNS = 5;
static constexpr int RANDOM_FADE_BLOCK_WIDTH = 320;
static constexpr int RANDOM_FADE_BLOCK_HEIGHT = 225;
static constexpr int SLIDE_FADE_BAND_HALF_HEIGHT = 10;

// ---- Records ------------------------------------------------------------------------------------

class FadeBase {
 public:
  FadeBase() = default;
  FadeBase(const FadeBase &) = delete;
  FadeBase &operator=(const FadeBase &) = delete;
  virtual ~FadeBase();

  virtual void Update();
  virtual void Draw();
  // Alpha 255 to 0 over the seconds; active is left as it is.
  virtual void FadeIn(int fadeColour, float fadeSeconds);
  // Alpha 0 to 255 over the seconds.
  virtual void FadeOut(int fadeColour, float fadeSeconds);

  int colour = 0;
  int currentAlpha = 0;  // 0 to 255
  int startAlpha = 0;
  int endAlpha = 0;
  float elapsed = 0.0f;   // seconds of fade time passed
  float duration = 0.0f;  // seconds
  bool active = true;     // until Update finds the fade over

 protected:
  // The common timing: at the end, currentAlpha = endAlpha, active = false and true is returned;
  // otherwise currentAlpha from elapsed before the step, then one step.
  bool StepTiming();
};

class NormalFade : public FadeBase {
 public:
  void Update() override;
  void Draw() override;
};

class RandomFade : public FadeBase {
 public:
  void Update() override;
  void Draw() override;
  void FadeIn(int fadeColour, float fadeSeconds) override;
  void FadeOut(int fadeColour, float fadeSeconds) override;

  float stepInterval = 0.0f;
  float lastStep = 0.0f;  // elapsed time of the last wave; a restart keeps it
  int stepCount = 0;      // waves done: the next wave switches the blocks with row + column == stepCount
  bool blocks[RANDOM_FADE_ROWS][RANDOM_FADE_COLUMNS] = {};  // true: covered

 private:
  void SetAllBlocks(bool covered);
};

class SlideFade : public FadeBase {
 public:
  void Update() override;
  void Draw() override;
  void FadeIn(int fadeColour, float fadeSeconds) override;
  void FadeOut(int fadeColour, float fadeSeconds) override;

  int bandX = 0;
  int bandY = 0;
  float fromX = 0.0f, fromY = 0.0f, toX = 0.0f, toY = 0.0f;
  float phaseDuration = 0.0f;
  float phaseStart = 0.0f;
  bool horizontalPhase = false;
};
