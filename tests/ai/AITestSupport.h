// Fakes for the enemy AI tests: an animator that follows the animator's play and end rules with
// animations whose end the test decides, a player record, a model-function table answering from maps,
// a live-allocation count of the C++ heap (the counting operator new lives in AllocationCount.cpp),
// and the fixture of the tests that write data tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DataReports.h"
#include "EnemyBase.h"
#include "EnemyPorts.h"
#include "ScratchDir.h"

namespace aitest {

constexpr double kPi = 3.14159265358979323846;

// Live blocks of operator new in the whole process.
long long LiveAllocations();

// A test whose data/ tables are written in a scratch folder that is the working folder, with the
// game's bad-data reports collected in datareports::g_reports from none.
class TableFilesTest : public ::testing::Test {
 protected:
  explicit TableFilesTest(std::string folder) : folder_(std::move(folder)) {}
  void SetUp() override {
    scratch_.emplace(folder_);
    datareports::g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
  }
  void TearDown() override {
    SetDataErrorObserver(nullptr);
    scratch_.reset();
  }

 private:
  std::string folder_;
  std::optional<testscratch::ScratchCwd> scratch_;
};

struct FakeAnim {
  float time = 0.0f;
  float totalTime = 10.0f;
  float speed = 1.0f;
  float baseSpeed = 1.0f;
  bool loop = false;
};

class FakeAnimator : public EnemyAnimator {
 public:
  void Play(const std::string &name) override {
    plays.push_back(name);
    if (name == current) return;
    current = name;
    anims[name].time = 0.0f;
  }
  bool IsEnd(const std::string &name) const override {
    auto it = anims.find(name);
    return name == current && it != anims.end() && !it->second.loop && it->second.time >= it->second.totalTime;
  }
  void Update() override {
    ++updates;
    if (skip) {
      skip = false;
      ++skipped;
      return;
    }
    auto it = anims.find(current);
    if (it != anims.end()) it->second.time = std::min(it->second.time + it->second.speed, it->second.totalTime);
  }
  const std::string &GetCurrent() const override { return current; }
  void SetSpeed(const std::string &name, float speed) override {
    auto it = anims.find(name);
    if (it != anims.end()) it->second.speed = speed;
  }
  bool GetTiming(const std::string &name, EnemyAnimTiming *timing) const override {
    auto it = anims.find(name);
    if (it == anims.end()) return false;
    timing->time = it->second.time;
    timing->totalTime = it->second.totalTime;
    timing->baseSpeed = it->second.baseSpeed;
    return true;
  }
  void SkipNextUpdate() override { skip = true; }

  // The current animation jumps to its end.
  void FinishCurrent() { anims[current].time = anims[current].totalTime; }

  std::map<std::string, FakeAnim> anims;
  std::string current;
  std::vector<std::string> plays;
  bool skip = false;
  int updates = 0;
  int skipped = 0;
};

class FakePlayer : public EnemyPlayerView {
 public:
  VEC3F GetPosition() const override { return position; }
  VEC3F GetRotation() const override { return rotation; }
  int GetModelHandle() const override { return model; }
  VEC3F GetHeadPosition() const override { return head; }
  VEC3F GetArmaturePosition() const override { return armature; }
  float GetNoiseRadius() const override { return noiseRadius; }
  float GetCurrentSpeed() const override { return currentSpeed; }
  bool IsWearing() const override { return wearing; }
  bool IsWearLocked() const override { return wearLocked; }
  int GetMoveState() const override { return moveState; }
  int GetCaptureStage() const override { return captureStage; }
  void SetCaptureStage(int stage) override { captureStage = stage; }
  void Capture(const PlayerCapture &capture) override {
    ++captures;
    last = capture;
    moveState = PLAYER_MOVE_STATE_CAPTURED;
    captureStage = CAPTURE_THROWN;
    rotation.y = capture.yaw;
  }
  void SetChased(bool value) override { chased = value; }

  VEC3F position = {0, 0, 0};
  VEC3F rotation = {0, 0, 0};
  int model = 77;
  VEC3F head = {0, 0, 0};
  VEC3F armature = {0, 0, 0};
  float noiseRadius = 0.0f;
  float currentSpeed = 0.0f;
  bool wearing = false;
  bool wearLocked = false;
  int moveState = 0;
  int captureStage = 0;
  bool chased = false;
  int captures = 0;
  PlayerCapture last;
};

// Frame matrices, frame names, mesh bounds and drawn lines of fake models.
struct FakeModels {
  std::map<std::pair<int, int>, MAT4F> frames;
  std::map<std::pair<int, std::string>, int> frameNames;
  std::map<int, std::pair<VEC3F, VEC3F>> bounds;
  std::vector<std::pair<VEC3F, VEC3F>> lines;
  std::vector<int> destroyed;
  std::vector<std::pair<std::pair<int, int>, MAT4F>> userMatrices;
};
FakeModels &Models();
// Installs the fake table (and resets the fake models); Restore puts the game's table back.
void InstallFakeModels();
void RestoreModels();

inline MAT4F Translation(float x, float y, float z) { return Mat4F_Translation(VEC3F{x, y, z}); }

// An enemy with a fake animator and player, the fake model table installed.
struct EnemyFixture {
  EnemyFixture() {
    InstallFakeModels();
    enemy.animator.reset(animator = new FakeAnimator());
    enemy.player = &player;
    enemy.modelHandle = 5;
  }
  ~EnemyFixture() { RestoreModels(); }
  EnemyBase enemy;
  FakeAnimator *animator = nullptr;
  FakePlayer player;
};

}  // namespace aitest
