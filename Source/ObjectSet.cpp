// ObjectSet: construction from a row, falling, drawing, and the table's lines. Calls: the game-play
// model and draw tables, the collision box, the ground of the current scene. State: each object owns
// its model instance and box.

#include "ObjectSet.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "DataFiles.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "SceneBase.h"
#include "WorldObjects.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string OBJECT_TABLE_HEADER =
    std::string("\x83\x82\x83" "f\x83\x8B\x8E\xED\x97\xDE") +
    ",position.x,position.y,position.z,scale.x,scale.y,scale.z,rotation.x,rotation.y,rotation.z," +
    "\x8F" "d\x97\xCD\x82\xF0\x8EQ\x8F\xC6\x82\xB7\x82\xE9\x82\xA9(0:true_1:false(\x95\x82\x82\xAD))" + "," +
    "\x82\xA0\x82\xBD\x82\xE8\x94\xBB\x92\xE8\x82\xF0\x8Eg\x97p\x82\xB7\x82\xE9\x82\xA9(0:\x93\x96\x82\xBD\x82\xE7"
    "\x82\xC8\x82\xA2_1:\x93\x96\x82\xBD\x82\xE9(\x83J\x83v\x83Z\x83\x8B)_2:\x93\x96\x82\xBD\x82\xE9(\x83{\x83" "b\x83N"
    "\x83X)_3:\x94\xED\x82\xEA\x82\xE9_4:\x82\xAD\x82\xAE\x82\xE9\x97p)" +
    ",topPosition.x,topPosition.y,topPosition.z,bottomPosition.x,bottomPosition.y,bottomPosition.z,hitRadius";

// Added once per Update, after the move, so a fall from rest moves 0, then 0.49, then 0.98 units.
// The step counts updates, not seconds.
static constexpr float OBJECT_FALL_GRAVITY = 0.49f;
// Both ends are offsets from the object's position after its move: ground up to 180 above lifts a
// sunken object out, and ground up to 1 below pulls a hovering one down.
static constexpr float OBJECT_GROUND_RAY_TOP = 180.0f;
static constexpr float OBJECT_GROUND_RAY_BOTTOM = -1.0f;

// ---- Internal functions -------------------------------------------------------------------------

static VEC3F Object_Scaled(VEC3F a, VEC3F b) { return VEC3F{a.x * b.x, a.y * b.y, a.z * b.z}; }

static std::string Object_Floats(VEC3F v) {
  // The longest finite float prints 47 characters with "%f" (sign, 39 digits, point, 6 decimals),
  // so three of them with two commas and the terminator need 144 bytes.
  char text[160];
  std::snprintf(text, sizeof(text), "%f,%f,%f", double(v.x), double(v.y), double(v.z));
  return text;
}

// ---- Public functions ---------------------------------------------------------------------------

ObjectSet::ObjectSet(const StageObjectData &row)
    : box(std::make_unique<BoxCollider>()),
      topPosition(row.topPosition),
      bottomPosition(row.bottomPosition),
      hitRadius(row.hitRadius),
      collisionKind(row.collisionKind),
      modelKind(row.modelKind),
      noGravity(row.fixed),
      tableLine(row.tableLine) {
  // These are base-class fields, so they cannot stand in the initialiser list. The handle is now
  // this object's to destroy, and whoever passed the row must drop its copy.
  modelHandle = row.modelHandle;
  transform.position = row.position;
  transform.rotation = row.rotation;
  transform.scale = row.scale;
  SetBox();
}

ObjectSet::~ObjectSet() {
  if (modelHandle != -1) GameModel().destroy(modelHandle);
  modelHandle = -1;
}

// The corners are kept unscaled and multiplied axis by axis here: a top of (50, 100, 50) at scale
// 2 gives (100, 200, 100). Call it after changing the transform or a corner, or the box keeps the
// old shape.
void ObjectSet::SetBox() {
  box->SetFromCorners(transform.position, transform.rotation, Object_Scaled(transform.scale, topPosition),
                      Object_Scaled(transform.scale, bottomPosition));
}

void ObjectSet::Update() {
  if (!noGravity) {
    VEC3F &position = transform.position;
    position.y -= fallSpeed;
    fallSpeed += OBJECT_FALL_GRAVITY;
    // Without a ground in the scene nothing stops the fall, and the speed keeps growing.
    if (const Ground *ground = FindInCurrentScene<Ground>()) {
      const ModelHit hit = GameModel().hitTestLine(ground->modelHandle, -1, position + VEC3F{0.0f, OBJECT_GROUND_RAY_TOP, 0.0f},
                                                   position + VEC3F{0.0f, OBJECT_GROUND_RAY_BOTTOM, 0.0f});
      // A resting object gains 0.49 on each update and loses it again here before it is used, so
      // it stays still on the ground.
      if (hit.hit) {
        position = hit.position;
        fallSpeed = 0.0f;
      }
    }
  }
  GameModel().setVisible(modelHandle, visible ? 1 : 0);
  SetBox();
}

void ObjectSet::Draw() {
  // Kinds other than the two tested below keep this white.
  uint32_t colour = MakeColorCode(255, 255, 255);
  if (collisionKind == STAGE_COLLISION_BOX) colour = MakeColorCode(0, 255, 255);
  if (collisionKind == STAGE_COLLISION_CAPSULE) colour = MakeColorCode(255, 0, 255);
  box->DebugDraw(colour);
  Object3DBase::Draw();
}

std::string ObjectSet::MakeCsvRow() const {
  // 47 characters for the longest finite float and the terminator fill this exactly.
  char radius[48];
  std::snprintf(radius, sizeof(radius), "%f", double(hitRadius));
  // The cell order is the header's, with scale before rotation: 1 + 3 + 3 + 3 + 1 + 1 + 3 + 3 + 1
  // = 19 cells.
  return std::to_string(modelKind) + "," + Object_Floats(transform.position) + "," + Object_Floats(transform.scale) + "," +
         Object_Floats(transform.rotation) + "," + (noGravity ? "1" : "0") + "," + std::to_string(collisionKind) + "," +
         Object_Floats(topPosition) + "," + Object_Floats(bottomPosition) + "," + radius;
}

StageObjectData ObjectSet::ToRow() const {
  StageObjectData row;
  row.modelKind = modelKind;
  row.position = transform.position;
  row.rotation = transform.rotation;
  row.scale = transform.scale;
  row.fixed = noGravity;
  row.collisionKind = collisionKind;
  row.topPosition = topPosition;
  row.bottomPosition = bottomPosition;
  row.hitRadius = hitRadius;
  row.tableLine = tableLine;
  return row;
}

std::string MakeObjectTableText(const std::vector<ObjectSet *> &objects, const std::vector<StageTableLine> &kept) {
  // The file line of the next object read from the file, at or after each place of the list.
  std::vector<int> nextRead(objects.size() + 1, INT_MAX);
  for (size_t i = objects.size(); i-- > 0;) nextRead[i] = objects[i]->tableLine > 0 ? objects[i]->tableLine : nextRead[i + 1];
  std::vector<const StageTableLine *> pending;
  for (const StageTableLine &line : kept) pending.push_back(&line);
  std::stable_sort(pending.begin(), pending.end(),
                   [](const StageTableLine *a, const StageTableLine *b) { return a->fileLine < b->fileLine; });
  size_t written = 0;
  std::string text = OBJECT_TABLE_HEADER + "\n";
  // One round more than there are objects: the last place holds INT_MAX, which lets out the kept
  // lines that follow the last object read.
  for (size_t i = 0; i <= objects.size(); ++i) {
    for (; written < pending.size() && pending[written]->fileLine < nextRead[i]; ++written) text += pending[written]->text + "\n";
    if (i < objects.size()) text += objects[i]->MakeCsvRow() + "\n";
  }
  return WithPlatformLineEnds(text);
}
