// ObjectSet: one row of a stage's object table as the placement editor shows it: a 3D object that
// carries the row's values, falls onto the ground unless it floats, shows its collision box in the
// colour of its collision kind, and gives its own line of the table. Also the table's header and the
// text of a whole table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Collision.h"
#include "Object3DBase.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int OBJECT_TABLE_CELLS = 19;
// The header line of a stage-object table (code page 932, without its line end).
extern const std::string OBJECT_TABLE_HEADER;

// ---- Records ------------------------------------------------------------------------------------

class ObjectSet : public Object3DBase {
 public:
  // Takes over the row's model instance.
  explicit ObjectSet(const StageObjectData &row);
  ~ObjectSet() override;

  // Falls onto the ground unless it floats, shows or hides its model, and sets its box again.
  void Update() override;
  // The box in cyan (box kind), magenta (capsule kind) or white, then the model.
  void Draw() override;
  // Its line of the table: 19 cells, integers plain, floats "%f", rotation in radians (no line end).
  std::string MakeCsvRow() const;
  // The row record of its current values (without a model instance).
  StageObjectData ToRow() const;
  // The box from the position, rotation and the scaled corners.
  void SetBox();

  std::unique_ptr<BoxCollider> box;
  VEC3F topPosition = {0.0f, 0.0f, 0.0f};
  VEC3F bottomPosition = {0.0f, 0.0f, 0.0f};
  float hitRadius = 0.0f;
  float highlightPhase = 0.0f;
  float fallSpeed = 0.0f;
  int collisionKind = STAGE_COLLISION_NONE;
  int modelKind = 0;
  bool noGravity = false;
  bool visible = true;
  int tableLine = 0;  // the file line of the row it was read from; 0 for an object made in the editor
};

// A line of the stage table that the editor could not read as a row: kept as its cells' text, so a
// save writes it back where it stood instead of deleting it.
struct StageTableLine {
  int fileLine = 0;
  std::string text;
};

// ---- Functions ----------------------------------------------------------------------------------

// The whole table: the header and one line per object, each ended as a text-mode stream ends lines.
// Each kept line goes before the first object read from a later line of the file, after the objects
// made in the editor that follow the objects read before it.
std::string MakeObjectTableText(const std::vector<ObjectSet *> &objects, const std::vector<StageTableLine> &kept = {});
