// FadeManager: owns the running fade, ends it when it reports itself over, and draws the black cover
// between a fade out and the next fade. Calls: the fades, the library's rectangle drawing.

#include "FadeManager.h"

#include "GameConstants.h"
#include "Quenra.h"

// ---- Public functions ---------------------------------------------------------------------------

FadeBase *CreateFade(int kind) {
  switch (kind) {
    case FADE_KIND_NORMAL:
      return new NormalFade();
    case FADE_KIND_RANDOM:
      return new RandomFade();
    case FADE_KIND_SLIDE:
      return new SlideFade();
    default:
      return nullptr;
  }
}

FadeManager::FadeManager(SceneBase *owner) : GameObject(owner) {}

FadeManager::~FadeManager() { delete fade; }

void FadeManager::StartFade(int kind, bool fadeIn, int colour, float seconds) {
  if (kind != fadeKind || fade == nullptr) {
    FadeBase *created = CreateFade(kind);
    if (created == nullptr) return;
    delete fade;
    fade = created;
  }
  if (fadeIn) {
    fade->FadeIn(colour, seconds);
  } else {
    fade->FadeOut(colour, seconds);
  }
  fadeKind = kind;
}

bool FadeManager::IsFadeOver() const { return fade == nullptr || fade->elapsed >= fade->duration; }

void FadeManager::Update() {
  if (fade == nullptr) return;
  fade->Update();
  if (fade->active) return;
  cover = fade->currentAlpha > 0;
  delete fade;
  fade = nullptr;
  fadeKind = FADE_KIND_NONE;
}

void FadeManager::Draw() {
  if (fade != nullptr) {
    fade->Draw();
  } else if (cover) {
    Draw2DRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 0, 1);
  }
}
