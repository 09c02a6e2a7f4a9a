// A fake library for the game-play tests, installed into the game-play function tables and the
// resource cache's loaders: model files with named frames in a hierarchy, an animation that turns one
// frame, ground planes for line tests; sound handles with a play state the test controls; keyboard,
// mouse and joypad state the test sets; and records of the camera, fog, light and debug drawing calls.
// Every handle is counted: deleting one that is not live is recorded as a double delete.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "GamePorts.h"
#include "ResourceCache.h"

namespace fakeplay {

// The DirectInput key numbers the tests press.
namespace keys {
inline constexpr int KEY_P = 25, KEY_E = 18, KEY_SPACE = 57, KEY_Z = 44, KEY_W = 17, KEY_S = 31, KEY_8 = 9, KEY_9 = 10,
                     KEY_RIGHT = 205, KEY_UP = 200, KEY_DOWN = 208;
}  // namespace keys

// parent is an index into the same ModelFile's frames, and a negative value marks a root. WorldOf
// follows parents until it meets a negative one, so the links must not form a cycle.
struct Frame {
  std::string name;
  int parent = -1;
  VEC3F offset = {0, 0, 0};  // the default local translation
};

// Looked up by path on each use, so models loaded or cloned from one path share one entry, and a
// change made during a test shows in them at once.
struct ModelFile {
  std::vector<Frame> frames;
  float animLength = 60.0f;     // of animation set 0
  std::string animatedFrame;    // a frame turned about Y by 0.01 per unit of animation time
  bool ground = false;          // line tests hit the plane y = groundHeight
  float groundHeight = 0.0f;
};

// One animation bound to a model. source is the handle of the model whose file supplies the
// length. Unbinding only clears bound and leaves the entry in place, so the indices of the other
// slots stay valid.
struct Slot {
  int source = -1;
  float time = 0.0f;
  float blend = 1.0f;
  bool bound = false;
};

// Deletion clears live but keeps the entry, so a test can still inspect a deleted model. user
// holds matrices by frame index that replace the frame's own local matrix, and visible, opacity,
// tint and texture only record what was set.
struct Model {
  std::string path;
  bool live = true;
  MAT4F world = {};
  bool hasWorld = false;
  std::map<int, MAT4F> user;
  std::vector<Slot> slots;
  int visible = 1;
  float opacity = 1.0f;
  COLOR_RGBAF tint = {0, 0, 0, 0};
  int renders = 0;
  int texture = -1;
};

// The -1 in volume, playType and radius means that the call was not made yet. playing is set by
// PlaySound and nothing here clears it, so a test ends a sound by setting it to false.
struct Sound {
  std::string path;
  bool live = true;
  bool is3D = false;
  bool playing = false;
  int volume = -1;
  int playType = -1;
  int plays = 0;
  VEC3F position = {0, 0, 0};
  float radius = -1.0f;
};

// One sphere, cone or capsule handed to the draw table: b is the cone's base centre or the capsule's
// second end (the sphere's centre again).
struct Shape3D {
  VEC3F a = {0, 0, 0}, b = {0, 0, 0};
  float radius = 0.0f;
  int divisions = 0;
  uint32_t diffuse = 0, specular = 0;
  int fill = 0;
};

// Models, sounds and graphs draw their handles from the one nextHandle counter, so a number never
// stands for two things. DeleteHandle relies on this when it finds out the kind of a handle by
// looking it up.
struct World {
  std::map<std::string, ModelFile> modelFiles;
  std::map<int, Model> models;
  std::set<std::string> missingSounds;
  std::map<int, Sound> sounds;
  // A mode, not a property of one sound: LoadSound copies it into each sound it makes, and it
  // stays on until SetCreate3D changes it.
  bool create3D = false;
  int nextHandle = 1000;
  // Raised by DestroyModel and DeleteHandle for a handle that is not live, which includes one that
  // was never handed out, such as -1.
  int doubleDeletes = 0;
  std::vector<std::string> loads;  // "model path", "sound path", "graph path"

  bool keys[256] = {};
  int padButtons = 0;
  int leftX = 0, leftY = 0, rightX = 0, rightY = 0;
  int mouseButtons = 0, mouseX = 0, mouseY = 0, wheel = 0;
  std::vector<std::pair<int, int>> mouseMoves;

  VEC3F eye = {0, 0, 0}, lookTarget = {0, 0, 0};
  int lookAts = 0;
  std::vector<std::string> world;  // fog and light calls in order
  // Lights created minus lights destroyed, so a test that cleans up ends at 0.
  int lights = 0;
  bool outsideView = false;
  std::set<std::string> missingGraphs;
  std::set<int> liveGraphs;
  int lines = 0, capsules = 0, rects = 0;
  std::vector<uint32_t> lineColours;  // of every 3D line, in order
  std::vector<Shape3D> spheres, cones, capsuleShapes;
  VEC3F listener = {0, 0, 0}, listenerFront = {0, 0, 0};

  // Null for a deleted or unknown model, and also when the model's path has no entry in
  // modelFiles.
  const ModelFile *FileOf(int model) const {
    auto m = models.find(model);
    if (m == models.end() || !m->second.live) return nullptr;
    auto f = modelFiles.find(m->second.path);
    return f != modelFiles.end() ? &f->second : nullptr;
  }
  // The pointer stays good while further models are loaded, because std::map does not move its
  // elements and deleted models are not erased.
  Model *Live(int model) {
    auto m = models.find(model);
    return m != models.end() && m->second.live ? &m->second : nullptr;
  }
  Sound *LiveSound(int handle) {
    auto s = sounds.find(handle);
    return s != sounds.end() && s->second.live ? &s->second : nullptr;
  }
  int LiveModels() const {
    int n = 0;
    for (const auto &[h, m] : models) n += m.live;
    return n;
  }
  int LiveSounds() const {
    int n = 0;
    for (const auto &[h, s] : sounds) n += s.live;
    return n;
  }
  // The frame's local matrix: the user matrix, else the default translation turned by the animation.
  MAT4F Local(int model, int frame) {
    // Model and frame are used unchecked here, so the outside entry points go through ValidFrame
    // first.
    Model *m = Live(model);
    const ModelFile *file = FileOf(model);
    // A user matrix replaces both the offset and the animation. Testing with count first keeps
    // operator[] from adding an entry for a frame that has none.
    if (m->user.count(frame)) return m->user[frame];
    const Frame &f = file->frames[size_t(frame)];
    MAT4F local = Mat4F_Translation(f.offset);
    if (f.name == file->animatedFrame) {
      // The first bound slot alone turns the frame; blend rates and later slots have no effect. At
      // time 50 the angle is 50 x 0.01 = 0.5. The rotation stands on the left, the side WorldOf
      // gives the child, so it applies before the offset and the frame turns in place.
      for (const Slot &slot : m->slots) {
        if (slot.bound) return Mat4F_Product(Mat4F_RotationY(slot.time * 0.01f), local);
      }
    }
    return local;
  }
  MAT4F WorldOf(int model, int frame) {
    const ModelFile *file = FileOf(model);
    MAT4F result = Mat4F_Identity();
    // Multiplies from the frame up to its root, child on the left. For frame 2 under 1 under 0 the
    // result is Local(2) x Local(1) x Local(0), and the model's world matrix follows last.
    for (int f = frame; f >= 0; f = file->frames[size_t(f)].parent) result = Mat4F_Product(result, Local(model, f));
    Model *m = Live(model);
    // Until SetWorld is called, world holds no usable placement, so the product is skipped and the
    // frame stays in model space.
    return m->hasWorld ? Mat4F_Product(result, m->world) : result;
  }
  int NewModel(const std::string &path) {
    Model m;
    m.path = path;
    models[nextHandle] = m;
    return nextHandle++;
  }
};

// The table entries are plain function pointers with no context argument, so they reach the
// current test's world through this pointer. Fixture owns the object; the pointer is null outside
// SetUp and TearDown.
inline World *g_world = nullptr;

// ---- The tables -----------------------------------------------------------------------------------

inline int LoadModel(const char *path) {
  // Recorded before the path is checked, so failed attempts appear in loads too.
  g_world->loads.push_back(std::string("model ") + path);
  if (!g_world->modelFiles.count(path)) return -1;
  return g_world->NewModel(path);
}
inline int CloneModel(int model) {
  Model *m = g_world->Live(model);
  // Only the path carries over: the clone starts without a world matrix, user matrices, slots or
  // tint. Nothing is added to loads, so a test can tell cloning from loading the file again.
  return m != nullptr ? g_world->NewModel(m->path) : -1;
}
inline int DestroyModel(int model) {
  Model *m = g_world->Live(model);
  if (m == nullptr) {
    ++g_world->doubleDeletes;
    return -1;
  }
  m->live = false;
  return 0;
}
inline int RenderModel(int model) {
  Model *m = g_world->Live(model);
  if (m == nullptr) return -1;
  ++m->renders;
  return 0;
}
inline int SetWorld(int model, const MAT4F *matrix) {
  Model *m = g_world->Live(model);
  if (m == nullptr) return -1;
  m->world = *matrix;
  m->hasWorld = true;
  return 0;
}
inline int SetVisible(int model, int visible) {
  Model *m = g_world->Live(model);
  if (m == nullptr) return -1;
  m->visible = visible;
  return 0;
}
inline int SetTint(int model, int material, COLOR_RGBAF color) {
  Model *m = g_world->Live(model);
  // The fake models have a single material, number 0; another index fails as a bad handle does.
  if (m == nullptr || material != 0) return -1;
  m->tint = color;
  return 0;
}
inline int SetOpacity(int model, float rate) {
  Model *m = g_world->Live(model);
  if (m == nullptr) return -1;
  // Clamped to 0..1, so 1.5 is stored as 1 and -0.2 as 0.
  m->opacity = std::fmin(std::fmax(rate, 0.0f), 1.0f);
  return 0;
}
inline int ReplaceTexture(int model, int texture, int graph, int) {
  Model *m = g_world->Live(model);
  if (m == nullptr || texture != 0) return -1;
  m->texture = graph;
  return 0;
}
// Two different failures: -1 when there is no live model or file, -2 when the model has no frame
// of that name. With duplicate names the lowest index wins.
inline int FindFrame(int model, const char *name) {
  const ModelFile *file = g_world->FileOf(model);
  if (file == nullptr) return -1;
  for (size_t i = 0; i < file->frames.size(); ++i) {
    if (file->frames[i].name == name) return int(i);
  }
  return -2;
}
inline bool ValidFrame(int model, int frame) {
  const ModelFile *file = g_world->FileOf(model);
  return file != nullptr && frame >= 0 && size_t(frame) < file->frames.size();
}
inline MAT4F LocalMatrix(int model, int frame) {
  return ValidFrame(model, frame) ? g_world->Local(model, frame) : Mat4F_Identity();
}
inline int SetUser(int model, int frame, const MAT4F *matrix) {
  if (!ValidFrame(model, frame)) return -1;
  g_world->Live(model)->user[frame] = *matrix;
  return 0;
}
inline MAT4F FrameWorld(int model, int frame) {
  return ValidFrame(model, frame) ? g_world->WorldOf(model, frame) : Mat4F_Identity();
}
// Only animation set 0 exists, and the source must be a live model. The lowest unbound slot is
// reused before the list grows: after binding slots 0 and 1 and unbinding 0, the next bind returns
// 0 again, with time 0 and blend 1.
inline int BindAnim(int model, int set, int source, int) {
  Model *m = g_world->Live(model);
  if (m == nullptr || set != 0 || g_world->Live(source) == nullptr) return -1;
  for (size_t i = 0; i < m->slots.size(); ++i) {
    if (!m->slots[i].bound) {
      m->slots[i] = Slot{source, 0.0f, 1.0f, true};
      return int(i);
    }
  }
  m->slots.push_back(Slot{source, 0.0f, 1.0f, true});
  return int(m->slots.size() - 1);
}
// Null for a dead model, an index out of range or an unbound slot. The pointer goes into a vector
// that BindAnim may grow, so use it at once and do not keep it across a bind.
inline Slot *SlotOf(int model, int slot) {
  Model *m = g_world->Live(model);
  if (m == nullptr || slot < 0 || size_t(slot) >= m->slots.size() || !m->slots[size_t(slot)].bound) return nullptr;
  return &m->slots[size_t(slot)];
}
inline int UnbindAnim(int model, int slot) {
  Slot *s = SlotOf(model, slot);
  if (s == nullptr) return -1;
  s->bound = false;
  return 0;
}
inline float AnimLength(int model, int slot) {
  Slot *s = SlotOf(model, slot);
  if (s == nullptr) return -1.0f;
  // The length comes from the source's file, not from the model that plays it, so the source model
  // has to stay live as long as the slot is in use.
  return g_world->FileOf(s->source)->animLength;
}
inline int SetAnimTime(int model, int slot, float time) {
  Slot *s = SlotOf(model, slot);
  if (s == nullptr) return -1;
  const float length = g_world->FileOf(s->source)->animLength;
  // Time stops at both ends and does not wrap: with the default length of 60, a time of 75 is
  // stored as 60. Looping is left to the caller.
  s->time = std::fmin(std::fmax(time, 0.0f), length);
  return 0;
}
inline int SetAnimBlend(int model, int slot, float rate) {
  Slot *s = SlotOf(model, slot);
  if (s == nullptr) return -1;
  s->blend = rate;
  return 0;
}
// The ground is an endless level plane that ignores the model's world matrix; only the heights of
// the two end points decide whether it is hit.
inline ModelHit HitLine(int model, int, VEC3F start, VEC3F end) {
  const ModelFile *file = g_world->FileOf(model);
  ModelHit hit;
  if (file == nullptr || !file->ground) return hit;
  const float h = file->groundHeight;
  // A positive product means both ends lie on the same side. An end exactly on the plane gives 0
  // and counts as a hit. A level line is refused even within the plane, since the division below
  // would be by zero.
  if ((start.y - h) * (end.y - h) > 0.0f || start.y == end.y) return hit;
  // The share of the line before the plane. From y = 10 to y = -5 with the ground at 0, t = 10 /
  // 15 = 2/3, so an x running from 0 to 3 meets it at 2.
  const float t = (start.y - h) / (start.y - end.y);
  hit.hit = true;
  hit.position = VEC3F{start.x + (end.x - start.x) * t, h, start.z + (end.z - start.z) * t};
  return hit;
}

inline int LoadSound(const char *path, int, int) {
  g_world->loads.push_back(std::string("sound ") + path);
  // The reverse of LoadModel: a sound loads unless its path is listed as missing, so tests name
  // only the failures.
  if (g_world->missingSounds.count(path)) return -1;
  Sound s;
  s.path = path;
  s.is3D = g_world->create3D;
  g_world->sounds[g_world->nextHandle] = s;
  return g_world->nextHandle++;
}
inline int SetCreate3D(int on) {
  g_world->create3D = on != 0;
  return 0;
}
inline int PlaySound(int handle, int type, int) {
  Sound *s = g_world->LiveSound(handle);
  if (s == nullptr) return -1;
  s->playing = true;
  s->playType = type;
  ++s->plays;
  return 0;
}
inline int SetVolume(int volume, int handle) {
  Sound *s = g_world->LiveSound(handle);
  if (s == nullptr) return -1;
  s->volume = volume;
  return 0;
}
inline int IsPlaying(int handle) {
  Sound *s = g_world->LiveSound(handle);
  // Three answers: -1 for a handle that is not live, otherwise 1 or 0. A caller that tests only
  // for non-zero would take a deleted sound as playing.
  return s == nullptr ? -1 : s->playing ? 1 : 0;
}
inline int Set3DPosition(VEC3F position, int handle) {
  Sound *s = g_world->LiveSound(handle);
  // Position and radius are refused for a sound loaded while create3D was off, so a load in the
  // wrong mode shows up as unset values.
  if (s == nullptr || !s->is3D) return -1;
  s->position = position;
  return 0;
}
inline int Set3DRadius(float radius, int handle) {
  Sound *s = g_world->LiveSound(handle);
  if (s == nullptr || !s->is3D) return -1;
  s->radius = radius;
  return 0;
}
inline int SetListener(VEC3F position, VEC3F front, VEC3F) {
  g_world->listener = position;
  g_world->listenerFront = front;
  return 0;
}
// Graphs and sounds share the generic delete.
inline int DeleteHandle(int handle) {
  // Sounds are tried first, then graphs. Model handles are in neither set, so passing one here
  // counts as a double delete; models go through DestroyModel.
  if (Sound *s = g_world->LiveSound(handle)) {
    s->live = false;
    return 0;
  }
  if (g_world->liveGraphs.erase(handle)) return 0;
  ++g_world->doubleDeletes;
  return -1;
}

inline int KeyDown(int code) { return code >= 0 && code < 256 && g_world->keys[code] ? 1 : 0; }
// Only pad number 1 is connected; others report no buttons and, in the stick functions, centred
// axes.
inline int PadButtons(int pad) { return pad == 1 ? g_world->padButtons : 0; }
inline int LeftStick(int *x, int *y, int pad) {
  *x = pad == 1 ? g_world->leftX : 0;
  *y = pad == 1 ? g_world->leftY : 0;
  return 0;
}
inline int RightStick(int *x, int *y, int pad) {
  *x = pad == 1 ? g_world->rightX : 0;
  *y = pad == 1 ? g_world->rightY : 0;
  return 0;
}
inline int MouseButtons(void) { return g_world->mouseButtons; }
inline int MousePosition(int *x, int *y) {
  *x = g_world->mouseX;
  *y = g_world->mouseY;
  return 0;
}
inline int SetMouse(int x, int y) {
  // The move is logged and also takes effect, so the next MousePosition returns the new point, as
  // after a real cursor move.
  g_world->mouseMoves.push_back({x, y});
  g_world->mouseX = x;
  g_world->mouseY = y;
  return 0;
}
inline int Wheel(int) {
  // Reading empties the counter: with wheel at 3, the first call returns 3 and the next 0.
  const int n = g_world->wheel;
  g_world->wheel = 0;
  return n;
}

inline int LookAt(const VEC3F *eye, const VEC3F *target) {
  g_world->eye = *eye;
  g_world->lookTarget = *target;
  ++g_world->lookAts;
  return 0;
}
// The answer is the test's flag, whatever point is asked about.
inline int OutsideView(const VEC3F *) { return g_world->outsideView ? 1 : 0; }
inline std::string Num(float v) {
  char text[32];
  // %g drops trailing zeros, so 1.0f is logged as "1" and 0.5f as "0.5"; expected strings in tests
  // must use this form.
  std::snprintf(text, sizeof(text), "%g", double(v));
  return text;
}
inline int FogEnable(int on) {
  g_world->world.push_back("fog " + std::to_string(on));
  return 0;
}
inline int FogColor(int r, int g, int b) {
  g_world->world.push_back("fog colour " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
  return 0;
}
inline int FogRange(float start, float end) {
  g_world->world.push_back("fog range " + Num(start) + " " + Num(end));
  return 0;
}
inline int CreateLight(VEC3F d) {
  g_world->world.push_back("light " + Num(d.x) + " " + Num(d.y) + " " + Num(d.z));
  ++g_world->lights;
  // A fixed handle keeps the logged light lines predictable, for example "enable 77 1". Two lights
  // could not be told apart by it.
  return 77;
}
inline int DestroyLight(int light) {
  g_world->world.push_back("destroy light " + std::to_string(light));
  --g_world->lights;
  return 0;
}
inline std::string Colour(COLOR_RGBAF c) { return Num(c.r) + " " + Num(c.g) + " " + Num(c.b) + " " + Num(c.a); }
inline int LightAmbient(int light, COLOR_RGBAF c) {
  g_world->world.push_back("ambient " + std::to_string(light) + " " + Colour(c));
  return 0;
}
inline int LightDiffuse(int light, COLOR_RGBAF c) {
  g_world->world.push_back("diffuse " + std::to_string(light) + " " + Colour(c));
  return 0;
}
inline int LightEnable(int light, int on) {
  g_world->world.push_back("enable " + std::to_string(light) + " " + std::to_string(on));
  return 0;
}
inline int DefaultLight(int on) {
  g_world->world.push_back("default light " + std::to_string(on));
  return 0;
}
inline int LoadGraph(const char *path, int) {
  g_world->loads.push_back(std::string("graph ") + path);
  if (g_world->missingGraphs.count(path)) return -1;
  g_world->liveGraphs.insert(g_world->nextHandle);
  return g_world->nextHandle++;
}
// The same size for any handle. Width and height differ so that swapping them shows in a test.
inline int GraphSize(int, int *w, int *h) {
  *w = 64;
  *h = 32;
  return 0;
}
inline int Line3D(VEC3F, VEC3F, uint32_t colour) {
  ++g_world->lines;
  g_world->lineColours.push_back(colour);
  return 0;
}
inline int Capsule3D(VEC3F a, VEC3F b, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  ++g_world->capsules;
  // The braces fill Shape3D by position, so the order here must follow the order of its fields.
  g_world->capsuleShapes.push_back({a, b, radius, divisions, diffuse, specular, fill});
  return 0;
}
inline int Sphere3D(VEC3F centre, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  g_world->spheres.push_back({centre, centre, radius, divisions, diffuse, specular, fill});
  return 0;
}
inline int Cone3D(VEC3F apex, VEC3F base, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  g_world->cones.push_back({apex, base, radius, divisions, diffuse, specular, fill});
  return 0;
}
inline int Rect(int, int, int, int, uint32_t, int) {
  ++g_world->rects;
  return 0;
}

// Filled by position: the order must match the members of GameModelFunctions. CloneModel,
// DestroyModel and RenderModel share one signature, so the compiler would not notice if two of
// them were swapped.
inline constexpr GameModelFunctions MODEL_TABLE = {
    LoadModel,  CloneModel,   DestroyModel, RenderModel,  SetWorld,     SetVisible, SetTint,
    SetOpacity, ReplaceTexture, FindFrame,  LocalMatrix,  SetUser,      FrameWorld, BindAnim,
    UnbindAnim, AnimLength,   SetAnimTime,  SetAnimBlend, HitLine,
};
inline constexpr GameSoundFunctions SOUND_TABLE = {
    LoadSound, SetCreate3D, PlaySound, SetVolume, IsPlaying, Set3DPosition, Set3DRadius, SetListener, DeleteHandle,
};
inline constexpr GameInputFunctions INPUT_TABLE = {
    KeyDown, PadButtons, LeftStick, RightStick, MouseButtons, MousePosition, SetMouse, Wheel,
};
inline constexpr GameDrawFunctions DRAW_TABLE = {
    LookAt,      OutsideView,  FogEnable, FogColor,  FogRange, CreateLight, DestroyLight, LightAmbient,
    LightDiffuse, LightEnable, DefaultLight, LoadGraph, DeleteHandle, Line3D, Capsule3D, Sphere3D,
    Cone3D,      Rect,
};
// DeleteHandle stands for graphs and sounds, DestroyModel for models, so deletions made through
// the cache are counted in the same world as direct ones.
inline constexpr ResourceLoaders CACHE_LOADERS = {LoadGraph, LoadSound, LoadModel, GraphSize, DeleteHandle, DestroyModel};

// Installs a fresh world for one test and restores the library's tables afterwards; the test runs in a
// folder of its own (the tables are written below it as data/...).
class Fixture : public testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<World>();
    // Set before the tables are installed, because the functions in them use g_world without a
    // check.
    g_world = world_.get();
    SetGameModelFunctions(&MODEL_TABLE);
    SetGameSoundFunctions(&SOUND_TABLE);
    SetGameInputFunctions(&INPUT_TABLE);
    SetGameDrawFunctions(&DRAW_TABLE);
    SetResourceLoaders(&CACHE_LOADERS);
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    // Made absolute before the working directory changes, so TearDown still finds it. Suite and
    // test name together keep tests from sharing a folder.
    folder_ = std::filesystem::absolute(std::string("play_") + info->test_suite_name() + "_" + info->name());
    // Clears what an interrupted earlier run may have left, so the test starts with an empty
    // folder.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    // Comes first, while the fake loaders and g_world are still in place, so that what the cache
    // deletes is still counted in this world.
    ReleaseResourceCache();
    // Leaves the folder before removing it, since Windows does not delete a process's current
    // directory.
    std::filesystem::current_path(previous_);
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a file still held open
    // cannot stop the tables from being restored below.
    std::filesystem::remove_all(folder_, ec);
    SetGameModelFunctions(nullptr);
    SetGameSoundFunctions(nullptr);
    SetGameInputFunctions(nullptr);
    SetGameDrawFunctions(nullptr);
    SetResourceLoaders(nullptr);
    g_world = nullptr;
  }
  // Writes a text file below the test's folder.
  static void Write(const std::string &path, const std::string &text) { filebytes::WriteBytes(path, text); }
  World &W() { return *world_; }

 private:
  std::unique_ptr<World> world_;
  std::filesystem::path folder_, previous_;
};

}  // namespace fakeplay
