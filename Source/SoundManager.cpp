// SoundManager: the 3D sound table, its loads with footstep variations, play by name with the volume
// rule, the armed-footstep handshake with the player, and the per-frame 3D positions and listener.
// Calls: the sound functions of the game-play table, the library's random numbers, the CSV reader.
// State: the manager's own sound entries, whose handles it owns.

#include "SoundManager.h"

#include "DataError.h"
#include "DataPath.h"
#include "GamePorts.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string SOUND_TABLE_PATH = "data/csv/sound3DInfo.csv";

static constexpr int SOUND_PLAY_BUFFERS = 3;
static constexpr int SOUND_PLAY_BACKGROUND = 1;
static constexpr int SOUND_PLAY_LOOP = 3;
// Variations are named by one digit, '0' plus the index, so this must not exceed 10.
static constexpr int SOUND_FOOTSTEP_VARIATIONS = 3;
static constexpr size_t SOUND_EXTENSION_LENGTH = 4;  // the ".wav" that a footstep file's variations replace
static constexpr char SOUND_VARIATION_EXTENSION[] = ".wav";
static constexpr int SOUND_DEFAULT_VOLUME = 100;
static constexpr float SOUND_LISTENER_FRONT = 10.0f;

// ---- Internal functions -------------------------------------------------------------------------

// A volume cell that is empty means the default; any other text must be a number (else reported).
static bool Sound_ReadVolume(const CsvReader &table, int line, int column, int *volume) {
  *volume = SOUND_DEFAULT_VOLUME;
  // The default is already stored, so an empty cell succeeds without reaching GetInt.
  return table.GetString(line, column).empty() || table.GetInt(line, column, volume);
}

// ---- Public functions ---------------------------------------------------------------------------

bool IsFootstepText(const std::string &text) {
  // Only the text after the first underscore counts, or the whole text without one: "player_walk"
  // and "run" pass, "run_fast" does not.
  const size_t underscore = text.find('_');
  const std::string rest = underscore == std::string::npos ? text : text.substr(underscore + 1);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  return rest.rfind("walk", 0) == 0 || rest.rfind("run", 0) == 0;
}

SoundManager::SoundManager(SceneBase *owner, const std::string &tablePath) : GameObject(owner) {
  const CsvReader table(tablePath);
  const GameSoundFunctions &sound = GameSound();
  for (int line = 1; line < table.GetLines(); ++line) {
    const std::string name = table.GetString(line, 0);
    const std::string file = table.GetString(line, 1);
    Sound3DInfo info;
    if (!table.GetFloat(line, 2, &info.radius) || !Sound_ReadVolume(table, line, 3, &info.minVolume) ||
        !Sound_ReadVolume(table, line, 4, &info.maxVolume)) {
      continue;
    }
    info.loop = table.GetBool(line, 5);
    const std::string where = DataErrorWhere(tablePath, table.GetFileLine(line), 1);
    // Play passes maximum minus minimum to the random function, so the range must not be negative.
    // An empty minimum counts as 100, so a row with only a maximum of 50 is left out.
    if (info.maxVolume < info.minVolume) {
      ReportDataError(where + ": the maximum volume is below the minimum; \"" + name + "\" is left out");
      continue;
    }
    if (!IsDataPath(file)) {
      ReportDataError(where + ": \"" + file + "\" is not a path inside data/; \"" + name + "\" is left out");
      continue;
    }
    const bool footstep = IsFootstepText(file);
    // Protects the subtraction below: for "run", 3 - 4 in size_t would wrap to a huge length.
    if (footstep && file.size() <= SOUND_EXTENSION_LENGTH) {
      ReportDataError(where + ": the footstep file \"" + file + "\" has no name before its extension; \"" + name +
                      "\" is left out");
      continue;
    }
    // A mode that applies to the loads after it, so it is set for each row before loading. A
    // negative radius means a sound without a 3D position, which Update then skips.
    sound.setCreate3D(info.radius >= 0.0f ? 1 : 0);
    if (!footstep) {
      info.name = name;
      info.handle = sound.load(file.c_str(), SOUND_PLAY_BUFFERS, -1);
      Store(info);
      continue;
    }
    // For "data/a_walk.wav" the stem is "data/a_walk", and the files loaded are "data/a_walk0.wav"
    // to "data/a_walk2.wav".
    const std::string stem = file.substr(0, file.size() - SOUND_EXTENSION_LENGTH);
    for (int j = 0; j < SOUND_FOOTSTEP_VARIATIONS; ++j) {
      const std::string variation = stem + char('0' + j) + SOUND_VARIATION_EXTENSION;
      // The file decides here that the digit is added, while PickVariation decides by the name, so
      // a footstep row needs both to pass IsFootstepText for Play to find it.
      info.name = name + char('0' + j);
      info.handle = sound.load(variation.c_str(), SOUND_PLAY_BUFFERS, -1);
      Store(info);
    }
  }
  // Switches the mode off again, so that later loads elsewhere do not inherit it from the last
  // row.
  sound.setCreate3D(0);
}

// A later row of the same name replaces the earlier entry, whose sound is deleted.
void SoundManager::Store(Sound3DInfo info) {
  auto found = sounds.find(info.name);
  if (found == sounds.end()) {
    // The key is copied before the entry is moved, since a pair builds its first member before its
    // second.
    sounds.emplace(info.name, std::move(info));
    return;
  }
  // The handle must be released before the entry is overwritten, as nothing else holds it.
  if (found->second.handle > 0) GameSound().deleteHandle(found->second.handle);
  found->second = std::move(info);
}

SoundManager::~SoundManager() {
  for (auto &[name, info] : sounds) {
    if (info.handle > 0) GameSound().deleteHandle(info.handle);
  }
}

Sound3DInfo *SoundManager::Find(const std::string &name) {
  auto found = sounds.find(name);
  return found != sounds.end() ? &found->second : nullptr;
}

std::string SoundManager::GetFreeInstanceName(const std::string &name) const {
  const GameSoundFunctions &sound = GameSound();
  for (int i = 0; i < SOUND_FOOTSTEP_VARIATIONS; ++i) {
    const std::string key = name + char('0' + i);
    auto found = sounds.find(key);
    if (found == sounds.end()) continue;
    // Takes the first variation that is armed and not yet sounding. An empty result sends Play to
    // a random choice.
    if (found->second.armed && sound.isPlaying(found->second.handle) != 1) return key;
  }
  return "";
}

std::string SoundManager::PickVariation(const std::string &name) const {
  if (!IsFootstepText(name)) return name;
  // The argument is the highest digit wanted, 2 for three variations.
  return name + char('0' + GetRandomInt(SOUND_FOOTSTEP_VARIATIONS - 1));
}

void SoundManager::Play(const std::string &name) {
  std::string key = GetFreeInstanceName(name);
  Sound3DInfo *info = nullptr;
  float volume = 0.0f;
  if (!key.empty()) {
    // Cannot be null, because the key was just found in the same table.
    info = Find(key);
    volume = info->volume;
  } else {
    key = PickVariation(name);
    info = Find(key);
    if (info == nullptr) return;
    // Without an armed variation the volume is drawn from the row's range: 60 to 80 gives 60 plus
    // a random number up to 20.
    volume = float(info->minVolume + GetRandomInt(info->maxVolume - info->minVolume));
  }
  if (info->handle < 0) return;
  const GameSoundFunctions &sound = GameSound();
  // Turns percent into the 0 to 255 scale, cutting the fraction: 100 gives 255, 50 gives 127.
  sound.setVolume(int(volume / 100.0f * 255.0f), info->handle);
  // A sound that is still playing is not restarted; it only takes the new volume.
  if (sound.isPlaying(info->handle) != 1) sound.play(info->handle, info->loop ? SOUND_PLAY_LOOP : SOUND_PLAY_BACKGROUND, 1);
}

void SoundManager::Update() {
  const GameSoundFunctions &sound = GameSound();
  for (auto &[name, info] : sounds) {
    // Arming lasts only while the sound plays, so an armed sound must be started before the next
    // Update or it loses its turn.
    if (info.armed && sound.isPlaying(info.handle) != 1) info.armed = false;
    if (info.radius >= 0.0f) {
      sound.set3DPosition(VEC3F{info.x, info.y, info.z}, info.handle);
      sound.set3DRadius(info.radius, info.handle);
    }
  }
  // The target lies straight ahead on z, so the listener faces +z with y up wherever it stands.
  sound.setListener(VEC3F{listenerX, listenerY, listenerZ}, VEC3F{listenerX, listenerY, listenerZ + SOUND_LISTENER_FRONT},
                    VEC3F{0.0f, 1.0f, 0.0f});
}
