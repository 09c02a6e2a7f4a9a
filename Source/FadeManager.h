// FadeManager: the persistent object that runs at most one fade, drawn over everything else. After a
// fade that ends covered (alpha above 0) it keeps the screen black until the next fade starts.
#pragma once

#include "Fade.h"
#include "GameObject.h"

// ---- Constants ----------------------------------------------------------------------------------

enum FadeKind : int {
  FADE_KIND_NORMAL = 0,
  FADE_KIND_RANDOM = 1,
  FADE_KIND_SLIDE = 2,
  FADE_KIND_NONE = 3,
};

// ---- Records ------------------------------------------------------------------------------------

class FadeManager : public GameObject {
 public:
  explicit FadeManager(SceneBase *owner);
  ~FadeManager() override;

  void Update() override;
  void Draw() override;

  // How every scene starts a fade: a new fade object when the kind differs from fadeKind, else the
  // running one restarts in place. A kind outside 0 to 2 starts nothing.
  void StartFade(int kind, bool fadeIn, int colour, float seconds);
  // Over for a scene: no fade, or its elapsed time has reached its duration.
  bool IsFadeOver() const;

  FadeBase *fade = nullptr;  // owned
  bool cover = false;
  int fadeKind = FADE_KIND_NONE;
};

// A new fade of the kind, or null for a kind outside 0 to 2.
FadeBase *CreateFade(int kind);
