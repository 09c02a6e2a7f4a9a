// Animator: registration of animation rows with their event tables, play and cross-fade, the
// per-update time step with looping or clamping, and event firing. Calls: the model functions of the
// game-play table (attach, length, time, blend, detach, delete), the CSV reader, the SoundManager and
// the owner's OnAnimEvent. State: each animator's own table of animations.

#include "animator.h"

#include <algorithm>
#include <cmath>

#include "DataError.h"
#include "DataPath.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "Object3DBase.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr char ANIM_EVENT_TABLE_EXTENSION[] = ".csv";
static constexpr char ANIM_EVENT_SOUND[] = "Sound";
static constexpr char ANIM_EVENT_SPEED[] = "AnimSpeed";
static constexpr int ANIM_FIRST_SET = 0;
static constexpr int ANIM_MATCH_BY_NAME = 1;

// ---- Internal functions -------------------------------------------------------------------------

// Event rows from row 1 (row 0 is the header). A time or speed cell that is not a number is reported
// by the table, here at registration rather than when the event would fire, and the event left out.
static std::vector<AnimEvent> Animator_ReadEvents(const CsvReader *table) {
  std::vector<AnimEvent> events;
  if (table == nullptr) return events;
  for (int line = 1; line < table->GetLines(); ++line) {
    AnimEvent event;
    event.name = table->GetString(line, 1);
    event.argument = table->GetString(line, 2);
    if (!table->GetFloat(line, 0, &event.time)) continue;
    if (event.name == ANIM_EVENT_SPEED && !table->GetFloat(line, 2, &event.speed)) continue;
    events.push_back(event);
  }
  return events;
}

// ---- Public functions ---------------------------------------------------------------------------

// The file name is cut at its first dot; a dot in a folder name ("./data", "model.v2") is no part of
// the animation's name.
std::string AnimEventTablePath(const std::string &animationPath) {
  const size_t separator = animationPath.find_last_of("/\\");
  const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  const size_t dot = animationPath.find('.', nameStart);
  return animationPath.substr(0, dot) + ANIM_EVENT_TABLE_EXTENSION;
}

Animator::Animator() {
  if (persistentScene != nullptr) soundManager = persistentScene->FindObject<SoundManager>();
}

Animator::~Animator() {
  const GameModelFunctions &models = GameModel();
  if (!current.empty()) {
    if (AnimState *state = GetState(current)) Detach(*state);
  }
  if (!previous.empty()) {
    if (AnimState *state = GetState(previous)) Detach(*state);
  }
  for (auto &[name, state] : anims) {
    if (!state.shared && state.animModel > 0) models.destroy(state.animModel);
  }
}

void Animator::AddAnim(const AnimInfo &info) {
  int handle = -1;
  if (IsDataPath(info.path)) handle = GameModel().load(info.path.c_str());
  if (handle <= 0) {
    const std::string where = info.table.empty() ? info.path : DataErrorWhere(info.table, info.tableLine, 2);
    ReportDataError(where + ": the animation \"" + info.path + "\" did not load; \"" + info.name + "\" is left out");
    return;
  }
  const CsvReader events(AnimEventTablePath(info.path));
  Register(info, handle, false, &events);
}

void Animator::AddSharedAnim(const AnimInfo &info) {
  if (info.hModel <= 0) {
    ReportDataError("Animator: the shared animation \"" + info.name + "\" has no animation file; it is left out");
    return;
  }
  Register(info, info.hModel, true, info.events);
}

void Animator::Register(const AnimInfo &info, int animModel, bool shared, const CsvReader *events) {
  AnimState state;
  state.animModel = animModel;
  state.speed = state.baseSpeed = info.speed;
  state.blendFrames = info.blendFrames;
  state.loop = info.loop;
  state.reverse = info.reverse;
  state.shared = shared;
  state.events = Animator_ReadEvents(events);
  auto found = anims.find(info.name);
  if (found != anims.end()) {
    Detach(found->second);
    if (!found->second.shared && found->second.animModel > 0 && found->second.animModel != animModel) {
      GameModel().destroy(found->second.animModel);
    }
    found->second = std::move(state);
    return;
  }
  anims.emplace(info.name, std::move(state));
}

AnimState *Animator::GetState(const std::string &name) {
  auto found = anims.find(name);
  return found != anims.end() ? &found->second : nullptr;
}

const AnimState *Animator::GetState(const std::string &name) const {
  auto found = anims.find(name);
  return found != anims.end() ? &found->second : nullptr;
}

void Animator::Detach(AnimState &state) {
  if (state.attachIndex >= 0) GameModel().unbindAnim(model, state.attachIndex);
  state.attachIndex = -1;
}

// An unregistered name (a file that did not load) changes nothing.
void Animator::Play(const std::string &name) {
  if (name == current) {
    AnimState *state = GetState(name);
    if (state != nullptr && IsEnd(name)) {
      state->time = state->reverse ? std::max(state->time, 0.0f) : std::min(state->time, state->totalTime);
    }
    return;
  }
  AnimState *next = name.empty() ? nullptr : GetState(name);
  if (!name.empty() && next == nullptr) return;
  if (!previous.empty()) {
    if (AnimState *fading = GetState(previous)) Detach(*fading);
    previous.clear();
  }
  if (!current.empty()) {
    previous = current;
    blendRate = 0.0f;
  }
  if (next == nullptr) return;
  const GameModelFunctions &models = GameModel();
  next->attachIndex = models.bindAnim(model, ANIM_FIRST_SET, next->animModel, ANIM_MATCH_BY_NAME);
  next->totalTime = next->attachIndex >= 0 ? std::max(models.getBoundAnimLength(model, next->attachIndex), 0.0f) : 0.0f;
  next->time = next->reverse ? next->totalTime : 0.0f;
  current = name;
}

// One step of the play time; a looping animation wraps once past its end, a finished one stays there.
void Animator::Advance(AnimState &state, bool fireEvents) {
  const float from = state.time;
  if (!state.reverse) {
    state.time += state.speed;
    if (fireEvents) FireEvents(state, from, state.time);
    if (state.time >= state.totalTime) state.time = state.loop ? state.time - state.totalTime : state.totalTime;
  } else {
    state.time -= state.speed;
    if (fireEvents) FireEvents(state, from, state.time);
    if (state.time <= 0.0f) state.time = state.loop ? state.time + state.totalTime : 0.0f;
  }
  GameModel().setBoundAnimTime(model, state.attachIndex, state.time);
}

// Events between the two times in the direction of play, not past the end of a looping animation
// (the wrapped part of the step fires nothing); an event's own handler may start another animation,
// which leaves this state's list untouched.
void Animator::FireEvents(AnimState &state, float from, float to) {
  if (state.loop) to = !state.reverse ? std::min(to, state.totalTime) : std::max(to, 0.0f);
  for (size_t i = 0; i < state.events.size(); ++i) {
    const AnimEvent &event = state.events[i];
    const bool crossed = !state.reverse ? (from <= event.time && event.time < to) : (to < event.time && event.time <= from);
    if (!crossed) continue;
    if (event.name == ANIM_EVENT_SOUND) {
      if (soundManager != nullptr) soundManager->Play(event.argument);
    } else if (event.name == ANIM_EVENT_SPEED) {
      state.speed = event.speed;
    } else if (owner != nullptr) {
      owner->OnAnimEvent(event.name, event.argument);
    }
  }
}

void Animator::Update() {
  if (skipNextUpdate) {
    skipNextUpdate = false;
    return;
  }
  AnimState *playing = current.empty() ? nullptr : GetState(current);
  if (playing != nullptr) Advance(*playing, true);
  // An event above may have started another animation.
  playing = current.empty() ? nullptr : GetState(current);
  AnimState *fading = previous.empty() ? nullptr : GetState(previous);
  if (fading != nullptr) Advance(*fading, false);
  if (blendRate < 1.0f && playing != nullptr) {
    blendRate = std::min(blendRate + 1.0f / playing->blendFrames, 1.0f);
    const GameModelFunctions &models = GameModel();
    models.setBoundAnimBlend(model, playing->attachIndex, blendRate);
    if (fading != nullptr) models.setBoundAnimBlend(model, fading->attachIndex, 1.0f - blendRate);
    if (blendRate >= 1.0f) {
      if (fading != nullptr) Detach(*fading);
      previous.clear();
    }
  }
}

bool Animator::IsEnd(const std::string &name) const {
  if (name != current) return false;
  const AnimState *state = GetState(name);
  if (state == nullptr || state->loop) return false;
  return state->reverse ? state->time <= 0.0f : state->time >= state->totalTime;
}

const std::string &Animator::GetCurrent() const { return current; }

void Animator::SetSpeed(const std::string &name, float speed) {
  if (AnimState *state = GetState(name)) state->speed = speed;
}

bool Animator::GetTiming(const std::string &name, EnemyAnimTiming *timing) const {
  const AnimState *state = GetState(name);
  if (state == nullptr || timing == nullptr) return false;
  *timing = EnemyAnimTiming{state->time, state->totalTime, state->baseSpeed};
  return true;
}

void Animator::SkipNextUpdate() { skipNextUpdate = true; }
