// SoundManager: the persistent object that owns the game's positioned sound effects. It reads the 3D
// sound table at construction, loads every listed sound (a footstep row as three numbered
// variations), plays sounds by name with a volume drawn from the row's range, and every update moves
// the 3D sounds to their positions and the listener to the player. The sounds live until shut-down.
#pragma once

#include <map>
#include <string>

#include "GameObject.h"

// ---- Constants ----------------------------------------------------------------------------------

extern const std::string SOUND_TABLE_PATH;  // "data/csv/sound3DInfo.csv"

// ---- Records ------------------------------------------------------------------------------------

struct Sound3DInfo {
  std::string name;
  int handle = -1;        // -1 when not loaded
  float radius = -1.0f;   // negative: a plain (not 3D) sound
  int maxVolume = 100;    // percent
  int minVolume = 100;
  bool loop = false;
  float volume = 100.0f;  // percent, used when an armed entry is played (the player's footsteps set it)
  float x = 0.0f, y = 0.0f, z = 0.0f;  // world position, set by whoever places the sound
  bool armed = false;     // a prepared footstep waiting to be played; cleared once it has stopped
};

class SoundManager : public GameObject {
 public:
  // Rows that cannot be used (a file outside the data folder, a footstep path too short for its
  // variations, a maximum volume below the minimum) are reported with the table's line and left out.
  explicit SoundManager(SceneBase *owner, const std::string &tablePath = SOUND_TABLE_PATH);
  ~SoundManager() override;

  // A name missing from the table, or a sound that did not load, plays nothing.
  void Play(const std::string &name);
  // name + 0, 1 or 2 (the first) that is armed and not playing; "" when none is.
  std::string GetFreeInstanceName(const std::string &name) const;
  // A footstep name plus a random digit 0 to 2; any other name as it is.
  std::string PickVariation(const std::string &name) const;
  void Update() override;

  Sound3DInfo *Find(const std::string &name);

  std::map<std::string, Sound3DInfo> sounds;
  float listenerX = 0.0f, listenerY = 0.0f, listenerZ = 0.0f;  // the player writes its position here

 private:
  void Store(Sound3DInfo info);
};

// ---- Functions ----------------------------------------------------------------------------------

// The text after its first "_" (all of it without one) begins with "walk" or "run".
bool IsFootstepText(const std::string &text);
