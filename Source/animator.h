// Animator: plays named animations on one model. It attaches an animation to the model, advances its
// time each update with looping or clamping, cross-fades from the previous animation to the new one,
// and fires the events of the table beside each animation file: sounds through the SoundManager,
// speed changes, and any other event as a call on its owner. The player and the enemies each own one.
//
// Animation files are loaded once and have one owner: the animator for the rows given to AddAnim,
// the caller for the rows given to AddSharedAnim. A file that does not load (or a path outside the
// data folder) is reported with its table row and the row is left out; playing its name then changes
// nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "EnemyPorts.h"

class AnimEventOwner;
class CsvReader;
class SoundManager;

// ---- Records ------------------------------------------------------------------------------------

// One row of an animation table.
struct AnimInfo {
  std::string name;
  std::string path;  // the animation file (AddAnim loads it)
  int hModel = -1;   // the loaded animation file (AddSharedAnim uses it)
  float speed = 1.0f;
  float blendFrames = 0.0f;
  bool loop = false;
  bool reverse = false;
  const CsvReader *events = nullptr;  // AddSharedAnim: the owner's event table, or null
  // Where the row came from, for the report of a file that does not load ("" and 0 when unknown).
  std::string table;
  int tableLine = 0;
};

// An event row of an animation's table, read when the animation is registered.
struct AnimEvent {
  float time = -1.0f;  // in animation time; an empty cell is -1
  std::string name;
  std::string argument;
  float speed = -1.0f;  // "AnimSpeed": the argument as a number (-1 when empty)
};

struct AnimState {
  int animModel = -1;
  int attachIndex = -1;  // -1 while not attached
  float time = 0.0f;
  float speed = 0.0f;  // added per update; negative runs backwards
  float baseSpeed = 0.0f;
  float blendFrames = 0.0f;
  float totalTime = 0.0f;  // read when attached
  bool loop = false;
  bool reverse = false;  // plays from the end toward 0
  bool shared = false;   // the animation file belongs to the caller
  std::vector<AnimEvent> events;
};

class Animator : public EnemyAnimator {
 public:
  // Finds the persistent scene's SoundManager.
  Animator();
  Animator(const Animator &) = delete;
  Animator &operator=(const Animator &) = delete;
  // Detaches the current and previous animations, then deletes the animation files it owns.
  ~Animator() override;

  // Loads the row's file and reads its event table (the file's path up to its extension + ".csv").
  // A registered name is replaced (its own file deleted).
  void AddAnim(const AnimInfo &info);
  // The row's file and event table belong to the caller.
  void AddSharedAnim(const AnimInfo &info);

  void Play(const std::string &name) override;
  void Update() override;
  bool IsEnd(const std::string &name) const override;
  const std::string &GetCurrent() const override;
  void SetSpeed(const std::string &name, float speed) override;
  bool GetTiming(const std::string &name, EnemyAnimTiming *timing) const override;
  void SkipNextUpdate() override;

  // The registered animation, or null.
  AnimState *GetState(const std::string &name);
  const AnimState *GetState(const std::string &name) const;

  AnimEventOwner *owner = nullptr;  // receives the events of other names
  SoundManager *soundManager = nullptr;
  int model = -1;  // the owner's model
  float blendRate = 1.0f;
  std::map<std::string, AnimState> anims;
  std::string current;
  std::string previous;
  bool skipNextUpdate = false;

 private:
  void Register(const AnimInfo &info, int animModel, bool shared, const CsvReader *events);
  void Detach(AnimState &state);
  void Advance(AnimState &state, bool fireEvents);
  void FireEvents(AnimState &state, float from, float to);
};

// ---- Functions ----------------------------------------------------------------------------------

// The event table of an animation file: its path up to the first dot of its file name, followed by
// ".csv" (".csv" added when the name has no dot).
std::string AnimEventTablePath(const std::string &animationPath);
