// ObjectSetManager: the tables, the objects, snapshots with undo and redo, create, edit, delete,
// save and reload, the mouse pick, the windows and their shortcuts, and the drawing of the objects,
// the grid and the preview. Calls: the CSV reader, the resource cache, the game-play model and draw
// tables, the camera and control managers, the collision tests, Dear ImGui, the library's 2D drawing
// and view test, the data file writer and the game's message box. State: each manager owns its
// tables, rows, objects, snapshots and edit box.

#include "ObjectSetManager.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BehaviorTree.h"
#include "CameraManager.h"
#include "ControlManager.h"
#include "DataError.h"
#include "DataFiles.h"
#include "EditorWindows.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "StageSelector.h"
#include "WorldObjects.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string OBJECT_SAVE_QUESTION =
    "\x82\xB1\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8F\x91\x82\xAB\x8A\xB7\x82\xA6\x82\xC4\x82\xE0\x82\xA2\x82\xA2"
    "\x82\xC5\x82\xB7\x82\xA9\x81H\n\x83t\x83@\x83" "C\x83\x8B\x96\xBC:";
// A hex escape in C++ takes in as many hex digits as follow it, so the literal is broken wherever
// the next character is a letter from A to F. Joining the pieces would change the bytes. Save
// appends the path to this text.
const std::string OBJECT_SAVED_TEXT =
    "\x83I\x83u\x83W\x83" "F\x83N\x83g\x8F\xEE\x95\xF1\x82\xF0\x94\xBD\x89" "f\x82\xB5\x82\xDC\x82\xB5\x82\xBD\n\x95\xDB\x91\xB6\x90\xE6:";
const std::string OBJECT_FAILED_TEXT =
    "\x83I\x83u\x83W\x83" "F\x83N\x83g\x8F\xEE\x95\xF1\x82\xF0\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5"
    "\x82\xB5\x82\xBD\n\x95\xDB\x91\xB6\x90\xE6:";
const std::string OBJECT_CANCELLED_TEXT = "\x83L\x83\x83\x83\x93\x83Z\x83\x8B\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD";
const std::string OBJECT_RELOADED_TEXT =
    "CSV\x8F\xEE\x95\xF1\x82\xF0\x8D\xC4\x93x\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xDC\x82\xB5\x82\xBD\x81" "B\n\x94\xBD\x89"
    "f\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x8F\xEA\x8D\x87\x81" "ACSV\x82\xAA\x95\xDB\x91\xB6\x82\xB3\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x89\xC2\x94\x5C\x90\xAB\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\x81" "B";
const std::string OBJECT_NOTICE_CAPTION = "ObjectToolScene\x82\xA9\x82\xE7\x82\xCC\x82\xA8\x92m\x82\xE7\x82\xB9";

// Relative to the working directory. Stage 0 is read from data/csv/ObjectStage0.csv, and saves go
// to the same directory.
static const std::string OBJECT_DIRECTORY = "data/csv/";
static const std::string OBJECT_TABLE_PREFIX = "ObjectStage";
static const std::string OBJECT_MODEL_TABLE = "ModelPlace";
static const std::string OBJECT_EXTENSION = ".csv";
// The edit record holds its rotation in degrees for the widgets, while objects and table rows hold
// radians. Values are converted whenever they cross between the two.
static constexpr float OBJECT_DEGREES = 57.29578f;  // 180 / pi
static constexpr float OBJECT_RADIANS = 0.017453292f;
static constexpr float OBJECT_GREY = 0.2f;
// The counter must exceed this, so a mouse pick happens on every eleventh call of UpdateSelection.
static constexpr int OBJECT_PICK_FRAMES = 10;
// A factor, not a length: the vector from the camera to the unprojected mouse point is multiplied
// by it.
static constexpr float OBJECT_RAY_LENGTH = 500.0f;
static constexpr int OBJECT_MODEL_COL_PATH = 0, OBJECT_MODEL_COL_NAME = 6;
// Counted in bytes, without directory and extension.
static constexpr size_t OBJECT_NAME_MAX = 64;

// ---- Internal functions -------------------------------------------------------------------------

static VEC3F Object_Times(VEC3F v, float s) { return VEC3F{v.x * s, v.y * s, v.z * s}; }
static VEC3F Object_Scaled(VEC3F a, VEC3F b) { return VEC3F{a.x * b.x, a.y * b.y, a.z * b.z}; }

// A line of the table again from its cells, protected as the reader needs (its cells read back the same).
static std::string Object_LineText(const CsvReader &table, int line) {
  std::string text;
  const std::vector<std::string> &cells = table.rows[size_t(line)];
  // The comma goes before each cell but the first, so an empty cell still holds its column.
  for (size_t i = 0; i < cells.size(); ++i) text += (i > 0 ? "," : "") + EscapeCsvCell(cells[i]);
  return text;
}

// ---- Public functions ---------------------------------------------------------------------------

float SnapToGrid(float v) { return std::round(v / 10.0f) * 10.0f; }

// The tables must be read before the objects are made, and the objects made before the first
// snapshot is taken. The scene lookups may come back null, and the methods that use them check for
// that.
ObjectSetManager::ObjectSetManager(SceneBase *owner) : GameObject(owner), editBox(std::make_unique<BoxCollider>()) {
  // Without a persistent scene there are no controls and no stage selector: the keyboard shortcuts
  // then read as not pressed and stage 0 is loaded.
  if (persistentScene != nullptr) {
    controls = persistentScene->FindObject<ControlManager>();
    stageSelector = persistentScene->FindObject<StageSelector>();
  }
  stageNumber = stageSelector != nullptr ? stageSelector->stage : 0;
  edit.scale = {1.0f, 1.0f, 1.0f};
  // The edit record owns no model instance. The preview and the measuring of bounds each make a
  // clone of their own and destroy it.
  edit.modelHandle = -1;
  ReadTables();
  // Copies each row's handle into its object, which will destroy it.
  for (const std::unique_ptr<StageObjectData> &row : rows) AppendObject(*row);
  // The rows' instances went to the objects; the rows keep only their values.
  for (const std::unique_ptr<StageObjectData> &row : rows) row->modelHandle = -1;
  // The loaded state is the bottom of the undo stack. Undo needs two entries, so it can go back to
  // this state but not past it.
  PushUndoSnapshot();
  saveName = OBJECT_TABLE_PREFIX + std::to_string(stageNumber);
  camera = FindInCurrentScene<CameraManager>();
  ground = FindInCurrentScene<Ground>();
  SetEditBox(edit, true);
}

ObjectSetManager::~ObjectSetManager() { DestroyObjects(); }

// Deleting an object also destroys its model instance. The selection indices are left as they are,
// so a caller that refills the list has to check them against the new size.
void ObjectSetManager::DestroyObjects() {
  for (ObjectSet *object : objects) delete object;
  objects.clear();
}

// A table of fewer than two lines is reported (a table saved with no objects holds only its header).
// The stage table is read all the same, so that a save never drops a row the editor did not show:
// without model rows its objects have no model.
bool ObjectSetManager::ReadTables() {
  stageTable = std::make_unique<CsvReader>(OBJECT_DIRECTORY + OBJECT_TABLE_PREFIX + std::to_string(stageNumber) + OBJECT_EXTENSION);
  modelTable = std::make_unique<CsvReader>(OBJECT_DIRECTORY + OBJECT_MODEL_TABLE + OBJECT_EXTENSION);
  // The rows hold no live handles at this point, because the constructor and Reload set them to -1
  // after the hand-over. Clearing them leaks no instance.
  rows.clear();
  unreadLines.clear();
  modelNames.clear();
  rowCounter = 0;
  bool full = true;
  // The line count includes the header, so 1 means a table without models.
  if (modelTable->GetLines() <= 1) {
    ReportDataError(modelTable->GetPath() + ": the model table has no rows (model->GetLines() > 1)");
    full = false;
  }
  // Starts behind the header, so kind k has its name at modelNames[k] and its data on line k + 1,
  // which is the offset ModelOf uses.
  for (int line = 1; line < modelTable->GetLines(); ++line) modelNames.push_back(modelTable->GetString(line, OBJECT_MODEL_COL_NAME));
  if (stageTable->GetLines() <= 1) {
    ReportDataError(stageTable->GetPath() + ": the stage table has no rows (stageData->GetLines() > 1)");
    full = false;
  }
  const CsvReader &table = *stageTable;
  for (; rowCounter < table.GetLines(); ++rowCounter) {
    auto row = std::make_unique<StageObjectData>();
    if (!ReadStageObjectRow(table, rowCounter, row.get())) {
      // The line number in the file is stored with the text, since MakeObjectTableText uses it to
      // put the line back among the objects.
      if (!IsStageTableHeaderRow(table, rowCounter)) unreadLines.push_back({table.GetFileLine(rowCounter), Object_LineText(table, rowCounter)});
      continue;
    }
    // A kind without a model row is kept (it is written back as read) but has no model to show.
    if (row->modelKind < 0 || size_t(row->modelKind) >= modelNames.size()) {
      ReportDataError(DataErrorWhere(table.GetPath(), row->tableLine, 1) + ": model kind " +
                      std::to_string(row->modelKind) + " has no row in " + modelTable->GetPath());
    }
    // Gives -1 for a kind outside the model table, and the row is still added.
    row->modelHandle = ModelOf(row->modelKind);
    rows.push_back(std::move(row));
  }
  // False only tells that one of the tables had no rows; what could be read is in place either
  // way. The constructor and Reload go on regardless.
  return full;
}

// Returns a new clone on each call, and the caller must destroy it or hand it to an ObjectSet. The
// result is -1 without a model table, for a kind outside it, or when the model does not load. With
// a header and two models, kinds 0 and 1 are valid, and kind 2 fails because 2 + 1 >= 3.
int ObjectSetManager::ModelOf(int kind) const {
  if (modelTable == nullptr || kind < 0 || kind + 1 >= modelTable->GetLines()) return -1;
  const int shared = LoadModelCached(modelTable->GetString(kind + 1, OBJECT_MODEL_COL_PATH));
  // The shared handle belongs to the cache and must not be destroyed here. Each clone can carry
  // its own matrix, tint and opacity.
  return shared >= 0 ? GameModel().clone(shared) : -1;
}

// The names come from the table in code page 932, while Dear ImGui draws UTF-8. A kind without a
// name gives an empty text.
std::string ObjectSetManager::ModelNameText(int kind) const {
  return kind >= 0 && size_t(kind) < modelNames.size() ? Cp932ToUtf8(modelNames[size_t(kind)]) : std::string();
}

// The list owns the object through a raw pointer, which DestroyObjects or DeleteSelected frees.
// The object takes over the handle in the row, so the caller must not destroy that handle
// afterwards.
void ObjectSetManager::AppendObject(const StageObjectData &row) { objects.push_back(new ObjectSet(row)); }

// Casts a ray from the camera through the middle of the 1600 x 900 screen to the depth placeDepth.
// The record goes to where the ray meets the ground, or to the far end of the ray when it meets
// nothing.
void ObjectSetManager::PlaceAtScreenCentre() {
  const VEC3F start = camera != nullptr ? camera->GetCameraTransform().position : VEC3F{0.0f, 0.0f, 0.0f};
  const VEC3F screen = {800.0f, 450.0f, placeDepth};
  const VEC3F end = UnprojectScreenPos(&screen);
  const ModelHit hit = GameModel().hitTestLine(ground != nullptr ? ground->modelHandle : -1, -1, start, end);
  edit.position = hit.hit ? hit.position : end;
}

void ObjectSetManager::LoadEditRecord(int index) {
  if (index < 0 || size_t(index) >= objects.size()) return;
  const ObjectSet *object = objects[size_t(index)];
  const StageObjectData row = object->ToRow();
  // The assignment below replaces the whole record, so the handle it had is carried across it.
  const int model = edit.modelHandle;
  edit = row;
  edit.modelHandle = model;
  // To degrees for the widgets: 1.5707964 becomes 90. CommitEdit and CommitCreate convert back.
  edit.rotation = Object_Times(row.rotation, OBJECT_DEGREES);
}

// Copies the object's values into the edit record and switches to edit mode; the object itself
// keeps its values until CommitEdit. CommitEdit writes to the selected object, so the index passed
// here has to be the selection. An invalid index changes nothing, not even the mode.
void ObjectSetManager::BeginEdit(int index) {
  if (index < 0 || size_t(index) >= objects.size()) return;
  LoadEditRecord(index);
  // Otherwise ApplyPlacement would move the object to the middle of the screen on the first frame
  // of the edit.
  centreOnScreen = false;
  ObjectSet *object = objects[size_t(index)];
  // The preview drawn from the edit record takes the object's place on the screen until the edit
  // is committed or left.
  object->visible = false;
  mode = OBJECT_MODE_EDIT;
  // Ends the pulsing highlight that UpdateSelection may have left at some brightness.
  object->color.r = object->color.g = object->color.b = OBJECT_GREY;
  pickCounter = 0;
}

void ObjectSetManager::CommitCreate() {
  StageObjectData row = edit;
  row.tableLine = 0;  // made here, read from no line
  // The object needs an instance of its own, since it destroys it when it is deleted.
  row.modelHandle = ModelOf(edit.modelKind);
  row.rotation = Object_Times(edit.rotation, OBJECT_RADIANS);
  AppendObject(row);
  // Taken after the change: the top of the undo stack stands for the state now shown, and Undo
  // relies on that.
  PushUndoSnapshot();
  // The states kept for redo followed from the old state and no longer fit after a new change.
  ClearRedo();
  mode = OBJECT_MODE_SELECT;
}

void ObjectSetManager::CommitEdit() {
  // The selection may be gone by now, for instance after a restore to fewer objects. The edit is
  // then dropped.
  if (selected < 0 || size_t(selected) >= objects.size()) {
    mode = OBJECT_MODE_SELECT;
    return;
  }
  ObjectSet *object = objects[size_t(selected)];
  // The object is changed in place and its tableLine is not touched, so a row read from the file
  // keeps its position among the unread lines when the table is saved.
  object->transform.position = edit.position;
  object->transform.scale = edit.scale;
  object->transform.rotation = Object_Times(edit.rotation, OBJECT_RADIANS);
  object->topPosition = edit.topPosition;
  object->bottomPosition = edit.bottomPosition;
  object->hitRadius = edit.hitRadius;
  object->noGravity = edit.fixed;
  object->collisionKind = edit.collisionKind;
  object->modelKind = edit.modelKind;
  // The old instance has to go before the handle is overwritten, or it would leak. A new one is
  // made even when the kind is unchanged.
  if (object->modelHandle != -1) GameModel().destroy(object->modelHandle);
  object->modelHandle = ModelOf(edit.modelKind);
  // An object with gravity starts falling from rest at its new position, not with the speed of an
  // earlier fall.
  object->fallSpeed = 0.0f;
  object->visible = true;
  object->SetBox();
  PushUndoSnapshot();
  ClearRedo();
  mode = OBJECT_MODE_SELECT;
}

// Without a valid selection nothing is deleted.
void ObjectSetManager::DeleteSelected() {
  // Covers both -1 and an index past the end.
  if (selected >= 0 && size_t(selected) < objects.size()) {
    delete objects[size_t(selected)];
    objects.erase(objects.begin() + selected);
  }
  mode = OBJECT_MODE_SELECT;
  // The objects behind the erased one move down a place, so an old index could now mean a
  // different object. Both indices are cleared for that reason.
  selected = -1;
  previous = -1;
}

// Holds values only and no model instances, so snapshots can be copied and thrown away freely.
// Restore makes the instances anew.
ObjectSnapshot ObjectSetManager::Snapshot() const {
  ObjectSnapshot snapshot;
  for (const ObjectSet *object : objects) snapshot.push_back(object->ToRow());
  return snapshot;
}

// Replaces all objects with new ones, so a pointer to an ObjectSet taken before the call is dead
// after it. Neither stack is touched, which lets Undo pass a reference to its own top entry.
void ObjectSetManager::Restore(const ObjectSnapshot &snapshot) {
  DestroyObjects();
  // Copied by value, because the handle is filled in for the new object while the snapshot stays
  // as it was.
  for (StageObjectData row : snapshot) {
    row.modelHandle = ModelOf(row.modelKind);
    AppendObject(row);
  }
  // An index past the new end is dropped. The size is cast to int since comparing -1 with an
  // unsigned size would turn it into a huge number.
  if (selected >= int(objects.size())) selected = -1;
  if (previous >= int(objects.size())) previous = -1;
}

void ObjectSetManager::PushUndoSnapshot() { undoStack.push_back(Snapshot()); }
void ObjectSetManager::ClearRedo() { redoStack.clear(); }

void ObjectSetManager::Undo() {
  // The top entry is the current state, so going back needs a second one below it. With A, B on
  // the stack and B shown, B is popped, A is restored and stays on top, and the live state goes to
  // the redo stack.
  if (undoStack.size() < 2) return;
  redoStack.push_back(Snapshot());
  undoStack.pop_back();
  Restore(undoStack.back());
}

void ObjectSetManager::Redo() {
  if (redoStack.empty()) return;
  // A copy, not a reference: the entry is removed before it is used.
  const ObjectSnapshot snapshot = redoStack.back();
  redoStack.pop_back();
  Restore(snapshot);
  // Puts the restored state on top of the undo stack again. The redo stack is not cleared here, so
  // further steps can follow.
  PushUndoSnapshot();
}

void ObjectSetManager::Reload() {
  DestroyObjects();
  // The selector's stage wins over the number held here; without a selector the current stage is
  // read again.
  stageNumber = stageSelector != nullptr ? stageSelector->stage : stageNumber;
  ReadTables();
  for (const std::unique_ptr<StageObjectData> &row : rows) AppendObject(*row);
  // The rows' instances went to the objects; the rows keep only their values.
  for (const std::unique_ptr<StageObjectData> &row : rows) row->modelHandle = -1;
  if (selected >= int(objects.size())) selected = -1;
  if (previous >= int(objects.size())) previous = -1;
  ShowGameMessage(OBJECT_RELOADED_TEXT, OBJECT_NOTICE_CAPTION.c_str(), MESSAGE_BOX_OK);
}

// A refused name returns false and leaves the previous one in force. The name carries neither
// directory nor extension, since Save adds both.
bool ObjectSetManager::SetSaveName(const std::string &name) {
  if (name.empty() || name.size() > OBJECT_NAME_MAX || !IsSafeTreeName(name)) return false;
  saveName = name;
  return true;
}

bool ObjectSetManager::Save() {
  const std::string path = OBJECT_DIRECTORY + saveName + OBJECT_EXTENSION;
  const unsigned question = MESSAGE_BOX_OK_CANCEL | MESSAGE_BOX_ICON_QUESTION;
  // Any answer but OK cancels, and nothing is written.
  if (ShowGameMessage(OBJECT_SAVE_QUESTION + path, "", question) != MESSAGE_BOX_ANSWER_OK) {
    ShowGameMessage(OBJECT_CANCELLED_TEXT, "", MESSAGE_BOX_OK);
    return false;
  }
  // The unread lines go in with the objects; without them a save would delete those lines from the
  // file.
  const bool written = WriteDataFiles({DataFileWrite{path, MakeObjectTableText(objects, unreadLines)}});
  ShowGameMessage((written ? OBJECT_SAVED_TEXT : OBJECT_FAILED_TEXT) + path, OBJECT_NOTICE_CAPTION.c_str(), MESSAGE_BOX_OK);
  // False stands for a cancelled save as well as for a failed write.
  return written;
}

// Both corners start at the origin, so the bounds always contain it: a single mesh from x = 100 to
// 500 gives 0 to 500. Without a ground model both results are zero.
void ObjectSetManager::GetGroundBounds(VEC3F *largest, VEC3F *smallest) const {
  *largest = *smallest = {0.0f, 0.0f, 0.0f};
  const int model = ground != nullptr ? ground->modelHandle : -1;
  const int meshes = model >= 0 ? MV1GetMeshCount(model) : 0;
  for (int mesh = 0; mesh < meshes; ++mesh) {
    const VEC3F hi = MV1GetMeshBoundsMax(model, mesh), lo = MV1GetMeshBoundsMin(model, mesh);
    *largest = {std::max(largest->x, hi.x), std::max(largest->y, hi.y), std::max(largest->z, hi.z)};
    *smallest = {std::min(smallest->x, lo.x), std::min(smallest->y, lo.y), std::min(smallest->z, lo.z)};
  }
}

// Fits the record's corners around the meshes of its model kind and replaces whatever was typed
// in. The corners start at zero and so enclose the model's origin too; a kind without a model ends
// with zero corners and a zero radius.
void ObjectSetManager::ResetCollisionBounds() {
  // A clone made only for measuring and destroyed at the end of the method.
  const int model = ModelOf(edit.modelKind);
  edit.topPosition = edit.bottomPosition = {0.0f, 0.0f, 0.0f};
  edit.hitRadius = 0.0f;
  const int meshes = model >= 0 ? MV1GetMeshCount(model) : 0;
  for (int mesh = 0; mesh < meshes; ++mesh) {
    const VEC3F hi = MV1GetMeshBoundsMax(model, mesh), lo = MV1GetMeshBoundsMin(model, mesh);
    VEC3F &top = edit.topPosition, &bottom = edit.bottomPosition;
    top = {std::max(top.x, hi.x), std::max(top.y, hi.y), std::max(top.z, hi.z)};
    bottom = {std::min(bottom.x, lo.x), std::min(bottom.y, lo.y), std::min(bottom.z, lo.z)};
  }
  const VEC3F s = edit.scale, t = edit.topPosition, b = edit.bottomPosition;
  // The radius is stored with the scale already applied, whereas the corners are stored without
  // it. At scale 2, a top of x 50, z 30 and a bottom of x -50, z -30 give max(100, 60, -100, -60)
  // = 100.
  edit.hitRadius = std::max({s.x * t.x, s.z * t.z, s.x * b.x, s.z * b.z});
  SetEditBox(edit, true);
  if (model >= 0) GameModel().destroy(model);
}

// The flag names the unit of the record's rotation: true for the edit record, false for a row
// taken from an object, which is in radians. The corners are scaled here as ObjectSet::SetBox does
// it.
void ObjectSetManager::SetEditBox(const StageObjectData &record, bool degrees) {
  const VEC3F rotation = degrees ? Object_Times(record.rotation, OBJECT_RADIANS) : record.rotation;
  editBox->SetFromCorners(record.position, rotation, Object_Scaled(record.scale, record.topPosition),
                          Object_Scaled(record.scale, record.bottomPosition));
}

// Finds the nearest box on the segment from start to end. Each nearer hit shortens the segment for
// the objects after it, so hits at 300 and then 200 leave the second object. The index is written
// only for a nearer hit and otherwise keeps the caller's value.
bool ObjectSetManager::PickObject(VEC3F start, VEC3F end, int *index) {
  VEC3F best = end;
  bool found = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    ObjectSet *object = objects[i];
    const VEC3F position = object->GetPosition();
    // Tests the object's position alone, not the extent of its box.
    if (GameDraw().isPointOutsideView(&position) != 0) continue;
    // Brings the box up to the current transform before the ray is tested against it.
    object->SetBox();
    const LineHitResult hit = HitLineBox(*object->box, start, best);
    if (hit.code == LINE_FAR) continue;
    found = true;
    // Squared lengths are enough for comparing distances. The comparison is strict, so of two hits
    // at the same distance the earlier object stays chosen.
    const VEC3F a = hit.point - start, b = best - start;
    if (Dot(a, a) < Dot(b, b)) {
      best = hit.point;
      *index = int(i);
    }
  }
  return found;
}

// True only in the frame the key goes down, so an action bound to it runs once per press. Missing
// controls or an unknown key read as not pressed.
bool ObjectSetManager::Pressed(int key) const {
  if (controls == nullptr || key < 0 || size_t(key) >= controls->keys.size()) return false;
  return controls->keys[size_t(key)].down && !controls->keys[size_t(key)].downLast;
}
// True for as long as the key is down, unlike Pressed.
bool ObjectSetManager::Held(int key) const {
  return controls != nullptr && key >= 0 && size_t(key) < controls->keys.size() && controls->keys[size_t(key)].down;
}
bool ObjectSetManager::Ctrl() const { return Held(OBJECT_KEY_LCTRL) || Held(OBJECT_KEY_RCTRL); }
bool ObjectSetManager::Shift() const { return Held(OBJECT_KEY_LSHIFT) || Held(OBJECT_KEY_RSHIFT); }
bool ObjectSetManager::Alt() const { return Held(OBJECT_KEY_LALT) || Held(OBJECT_KEY_RALT); }

// ---- The windows ----------------------------------------------------------------------------------

// Widgets only while Dear ImGui runs; the shortcuts work either way.
static bool Object_Gui(void) { return ImGui::GetCurrentContext() != nullptr; }
// Without Dear ImGui the button counts as not clicked and no widget call is made, which leaves the
// shortcuts to do the work.
static bool Object_Button(const char *label, ImVec2 size = ImVec2(0, 0)) { return Object_Gui() && ImGui::Button(label, size); }
// A window is begun whenever Dear ImGui runs (even collapsed) and so always ended.
static bool Object_Begin(const char *title) {
  if (!Object_Gui()) return false;
  BeginEditorWindow(title);
  return true;
}
// Takes the result of Object_Begin, so that an end is called exactly when a window was begun.
static void Object_End(bool begun) {
  if (begun) EndEditorWindow();
}

void ObjectSetManager::ShowMenu() {
  const bool begun = Object_Begin("ObjectSetMenu");
  // The button stands before the shortcut in the condition because || stops at the first true
  // operand: the other way round, the button would not be drawn in the frame the shortcut is used.
  if (Object_Button("Create\nCTRL+1\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF", ImVec2(200, 40)) ||
      (Ctrl() && Pressed(OBJECT_KEY_1))) {
    // Gives the preview a position before create mode first draws it.
    PlaceAtScreenCentre();
    mode = OBJECT_MODE_CREATE;
  }
  if (Object_Button("Edit\nCTRL+2\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF", ImVec2(200, 40)) ||
      (Ctrl() && Pressed(OBJECT_KEY_2))) {
    // UpdateSelection runs after this menu in the same Update and sees the new mode, so the search
    // window opens in this frame.
    mode = OBJECT_MODE_SEARCH;
  }
  if (begun) {
    ImGui::Spacing();
    ImGui::TextUnformatted("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\xAE\xE4\xBF\x9D\xE5\xAD\x98\xE5\x85\x88\xE3\x82\x92\xE5\x85\xA5\xE5\x8A\x9B");
    // Room for 29 bytes and the terminator. It starts empty each frame, and the name in force is
    // shown below from saveName, so a refused input is seen to have had no effect.
    char buffer[30] = {};
    if (ImGui::InputText(".csv", buffer, sizeof(buffer))) SetSaveName(buffer);
    ImGui::TextUnformatted(saveName.c_str());
    ImGui::SameLine();
    ImGui::TextUnformatted(".csv");
  }
  if (Object_Button("CSV\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAB\xE4\xBF\x9D\xE5\xAD\x98\xE3\x81\x99\xE3\x82\x8B\nCTRL+S\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") ||
      (Ctrl() && Held(OBJECT_KEY_S))) {
    Save();
  }
  if (begun) {
    ImGui::Spacing();
    ImGui::Spacing();
    ImGui::TextUnformatted("\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF\xE3\x81\x99\xE3\x82\x8B\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xBC\xE3\x82\xB8" "CSV\xE3\x81\xAE\xE7\x95\xAA\xE5\x8F\xB7\xE3\x82\x92\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x80\x82");
    ImGui::TextUnformatted("\xE5\xA4\x89\xE6\x9B\xB4\xE5\xBE\x8C\xE3\x80\x81\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF\xE3\x81\xAA\xE3\x81\x8A\xE3\x81\x99\xE3\x81\xA8\xE5\x8F\x8D\xE6\x98\xA0\xE3\x81\x95\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82");
    if (ImGui::InputInt("StageNumber", &stageNumber, 1, 1)) {
      // Keeps the number at 0 or 1: a step up from 1 stays at 1, and a step down from 0 stays at
      // 0.
      if (stageNumber >= 2) stageNumber = 1;
      if (stageNumber < 0) stageNumber = 0;
      // Reload takes the stage from the selector, so the new number has to be stored there. The
      // table itself is not read until Reload runs.
      if (stageSelector != nullptr) stageSelector->stage = stageNumber;
    }
  }
  if (Object_Button("\xE9\x85\x8D\xE7\xBD\xAE\xE7\x8A\xB6\xE6\x85\x8B\xE3\x82\x92\x31\xE3\x81\xA4\xE5\x89\x8D\xE3\x81\xAB\xE6\x88\xBB\xE3\x81\x99") ||
      (Ctrl() && Pressed(OBJECT_KEY_Z))) {
    Undo();
  }
  if (Object_Button("\xE3\x82\x84\xE3\x82\x8A\xE7\x9B\xB4\xE3\x81\x97") || (Shift() && Pressed(OBJECT_KEY_Z))) Redo();
  Object_End(begun);
}

void ObjectSetManager::ShowCreateMenu() {
  const bool begun = Object_Begin("CreateMenu");
  // Runs before the commit below, so the object is created with this frame's input, centring and
  // grid snapping.
  ShowObjectParameters();
  if (begun) ImGui::Spacing();
  if (Object_Button("\xE7\x94\x9F\xE6\x88\x90\xE3\x81\x99\xE3\x82\x8B\nCTRL+ENTER\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") ||
      (Ctrl() && Pressed(OBJECT_KEY_RETURN))) {
    CommitCreate();
  } else if (Object_Button("\xE6\x88\xBB\xE3\x82\x8B\nINSERT\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") || Pressed(OBJECT_KEY_INSERT)) {
    // Leaves without creating anything. The edit record keeps its values.
    mode = OBJECT_MODE_SELECT;
  }
  Object_End(begun);
}

void ObjectSetManager::ShowSearchMenu() {
  const bool begun = Object_Begin("SearchMenu");
  if (begun) {
    // The checkbox is shown only while Dear ImGui has the mouse, that is, while the pointer is at
    // its windows.
    if (ImGui::GetIO().WantCaptureMouse) {
      ImGui::Checkbox("\xE3\x83\x9E\xE3\x82\xA6\xE3\x82\xB9\xE3\x82\xAB\xE3\x83\xBC\xE3\x82\xBD\xE3\x83\xAB\xE3\x81\xA7\xE9\x81\xB8\xE6\x8A\x9E\xE3\x81\x99\xE3\x82\x8B", &selectWithMouse);
    }
    ImGui::TextUnformatted("\xE3\x83\x9E\xE3\x82\xA6\xE3\x82\xB9\xE3\x81\xAE\xE5\xB7\xA6\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xAF\xE3\x82\x92\xE3\x81\x97\xE3\x81\xA6\xE3\x82\x82\xE5\x88\x87\xE3\x82\x8A\xE6\x9B\xBF\xE3\x81\x88\xE3\x82\x89\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x99");
    ImGui::Spacing();
    ImGui::Text("\xE7\x8F\xBE\xE5\x9C\xA8\xE9\x81\xB8\xE6\x8A\x9E\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88[%d]", selected);
    ImGui::InputInt("\xE5\xA4\x89\xE6\x9B\xB4\xE3\x81\x97\xE3\x81\x9F\xE3\x81\x84\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88", &selected, 1, 1);
    // Any index outside the list goes to the last object: with five objects both 5 and -1 become
    // 4. An empty list gives -1, which means no selection.
    if (selected < 0 || selected >= int(objects.size())) selected = int(objects.size()) - 1;
    ImGui::Spacing();
  }
  if (Object_Button("\xE3\x81\x93\xE3\x81\xAE\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88\xE3\x82\x92\xE7\xB7\xA8\xE9\x9B\x86\xE3\x81\x99\xE3\x82\x8B\nSPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF", ImVec2(200, 40)) ||
      Pressed(OBJECT_KEY_SPACE)) {
    // Without a valid selection this does nothing and the search goes on.
    BeginEdit(selected);
  } else if (Object_Button("\xE3\x81\x93\xE3\x81\xAE\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88\xE3\x82\x92\xE5\x89\x8A\xE9\x99\xA4\xE3\x81\x99\xE3\x82\x8B\nCTRL+DELETE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF", ImVec2(200, 40)) ||
             (Ctrl() && Pressed(OBJECT_KEY_DELETE))) {
    DeleteSelected();
  } else if (Object_Button("\xE7\xB7\xA8\xE9\x9B\x86\xE3\x82\x92\xE3\x82\x84\xE3\x82\x81\xE3\x82\x8B\nBACKSPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF", ImVec2(200, 40)) ||
             Pressed(OBJECT_KEY_BACKSPACE)) {
    mode = OBJECT_MODE_SELECT;
    if (selected >= 0 && size_t(selected) < objects.size()) {
      ObjectSet *object = objects[size_t(selected)];
      // Once deselected, the object is no longer recoloured by UpdateSelection, so the grey has to
      // be restored here or it would keep its last highlight.
      object->color.r = object->color.g = object->color.b = OBJECT_GREY;
    }
    pickCounter = 0;
    selected = -1;
  }
  Object_End(begun);
}

void ObjectSetManager::ShowEditMenu() {
  // Keeps the object hidden while its preview is shown.
  if (selected >= 0 && size_t(selected) < objects.size()) objects[size_t(selected)]->visible = false;
  const bool begun = Object_Begin("EditMenu");
  // As in the create window, the record takes this frame's input before it can be committed.
  ShowObjectParameters();
  if (begun) ImGui::Spacing();
  if (Object_Button("\xE5\xA4\x89\xE6\x9B\xB4\xE3\x82\x92\xE7\xA2\xBA\xE5\xAE\x9A\xE3\x81\x99\xE3\x82\x8B\nCTRL+ENTER\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") ||
      (Ctrl() && Pressed(OBJECT_KEY_RETURN))) {
    CommitEdit();
  } else if (Object_Button("\xE3\x81\x93\xE3\x81\xAE" "Object\xE3\x82\x92\xE5\x89\x8A\xE9\x99\xA4\xE3\x81\x99\xE3\x82\x8B\nCTRL+DELETE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") ||
             (Ctrl() && Pressed(OBJECT_KEY_DELETE))) {
    DeleteSelected();
  } else if (Object_Button("\xE6\x88\xBB\xE3\x82\x8B\nINSERT\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") || Pressed(OBJECT_KEY_INSERT)) {
    // Dropping the edit only needs the object to be shown again, because the changes so far went
    // to the edit record. This has to happen before the selection is cleared.
    if (selected >= 0 && size_t(selected) < objects.size()) objects[size_t(selected)]->visible = true;
    selected = -1;
    mode = OBJECT_MODE_SELECT;
  }
  Object_End(begun);
}

void ObjectSetManager::ShowObjectTree() {
  if (!Object_Gui()) return;
  BeginEditorWindow("\xE3\x82\xAA\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88\xE3\x83\x84\xE3\x83\xAA\xE3\x83\xBC");
  ImGui::TextUnformatted("\xE9\x81\xB8\xE6\x8A\x9E\xE3\x81\x99\xE3\x82\x8B\xE3\x81\x93\xE3\x81\xA8\xE3\x81\xA7\xE7\xB7\xA8\xE9\x9B\x86\xE3\x83\xA1\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x81\xAB\xE7\xA7\xBB\xE5\x8B\x95\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99");
  ImGui::BeginChild("objects", ImVec2(0, 0), false);
  for (size_t i = 0; i < objects.size(); ++i) {
    // The part after ## is not displayed but belongs to the widget's identity.
    const std::string label = std::to_string(i) + " " + ModelNameText(objects[i]->modelKind) + "##" + std::to_string(i);
    if (!ImGui::Button(label.c_str())) continue;
    // The object edited before may still be hidden by its BeginEdit, so it is shown again first.
    // If it is the same object, BeginEdit below hides it once more.
    if (previous >= 0 && size_t(previous) < objects.size()) objects[size_t(previous)]->visible = true;
    selected = previous = int(i);
    BeginEdit(int(i));
    CameraBase *free = camera != nullptr ? camera->GetCamera(CAMERA_FREE) : nullptr;
    // Only the free camera is moved, and only while it is the active one.
    if (camera != nullptr && camera->activeIndex == CAMERA_FREE && free != nullptr) {
      VEC3F p = objects[i]->GetPosition();
      // An object at the origin with a top y of 100 and a bottom z of -50 puts the camera at (0,
      // 600, -450), turned by pi / 4 (45 degrees) about X.
      p.y += objects[i]->topPosition.y + 500.0f;
      p.z -= objects[i]->bottomPosition.z + 500.0f;
      free->transform.position = p;
      free->transform.rotation = {0.78539819f, 0.0f, 0.0f};
    }
  }
  ImGui::EndChild();
  EndEditorWindow();
}

void ObjectSetManager::ShowObjectParameters() {
  // Read once and shared by the sections below. Space acts on each one that is open, so with Scale
  // and Rotation both unfolded one press resets both.
  const bool space = Pressed(OBJECT_KEY_SPACE);
  if (Object_Gui()) {
    if (ImGui::TreeNode("Model")) {
      ImGui::PushItemWidth(200);
      ImGui::Text("Model[ %d ]", edit.modelKind);
      ImGui::TextUnformatted(ModelNameText(edit.modelKind).c_str());
      if (ImGui::InputInt("Model", &edit.modelKind, 1, 1)) {
        // With no models the upper limit would be -1, below the lower one, which std::clamp does
        // not allow. The inner max makes it 0.
        edit.modelKind = std::clamp(edit.modelKind, 0, std::max(0, int(modelNames.size()) - 1));
        // The corners and the radius were fitted to the previous model, so they are measured again
        // for the new one.
        ResetCollisionBounds();
      }
      ImGui::BeginChild("models", ImVec2(200, 150), true);
      for (size_t k = 0; k < modelNames.size(); ++k) {
        // The index after ## keeps two models of the same name apart, as Dear ImGui identifies a
        // button by its label.
        if (ImGui::Button((ModelNameText(int(k)) + "##" + std::to_string(k)).c_str())) {
          edit.modelKind = int(k);
          ResetCollisionBounds();
        }
      }
      ImGui::EndChild();
      ImGui::SliderFloat("\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9\xE3\x81\x8B\xE3\x82\x89\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xAB\xE3\x81\xBE\xE3\x81\xA7\xE3\x81\xAE\xE8\xB7\x9D\xE9\x9B\xA2", &placeDepth, 0.9f, 1.0f, "%.3f");
      ImGui::PopItemWidth();
      ImGui::TreePop();
    }
    if (ImGui::TreeNode("ObjectStatus")) {
      if (ImGui::TreeNode("Position")) {
        ImGui::Checkbox("\xE3\x82\xB0\xE3\x83\xAA\xE3\x83\x83\xE3\x83\x89\xE3\x81\xAB\xE3\x82\xB9\xE3\x83\x8A\xE3\x83\x83\xE3\x83\x97", &snapToGrid);
        ImGui::Checkbox("\xE5\xBA\xA7\xE6\xA8\x99\xE3\x82\x92\xE7\x94\xBB\xE9\x9D\xA2\xE3\x81\xAE\xE4\xB8\xAD\xE5\xBF\x83\xE3\x81\xAB\xE3\x81\x99\xE3\x82\x8B", &centreOnScreen);
        // The position can be typed only while centring is off, because ApplyPlacement would
        // overwrite it at the end of this method.
        if (!centreOnScreen) {
          VEC3F largest, smallest;
          GetGroundBounds(&largest, &smallest);
          float p[3] = {edit.position.x, edit.position.y, edit.position.z};
          ImGui::InputFloat3("Position", p);
          // X and Z are limited to the ground's bounds, while Y has a fixed range. The number
          // input above takes values outside these ranges.
          ImGui::SliderFloat("X", &p[0], smallest.x, largest.x, "%.3f");
          ImGui::SliderFloat("Y", &p[1], 0.0f, 1000.0f, "%.3f");
          ImGui::SliderFloat("Z", &p[2], smallest.z, largest.z, "%.3f");
          edit.position = {p[0], p[1], p[2]};
        } else {
          ImGui::SliderFloat("\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9\xE3\x81\x8B\xE3\x82\x89\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xAB\xE3\x81\xBE\xE3\x81\xA7\xE3\x81\xAE\xE8\xB7\x9D\xE9\x9B\xA2", &placeDepth, 0.9f, 1.0f, "%.3f");
        }
        ImGui::TreePop();
      }
      if (ImGui::TreeNode("Scale")) {
        // The widget writes three floats from this address on, so it relies on x, y and z lying
        // next to each other in VEC3F.
        ImGui::InputFloat3("Scale", &edit.scale.x);
        float all = edit.scale.x;
        ImGui::SliderFloat("XYZ\xE5\x90\x8C\xE6\x99\x82\xE3\x81\xAB\xE5\xA4\x89\xE6\x9B\xB4", &all, 0.0f, 3.0f, "%.3f");
        // The slider shows x alone, so a scale of (1, 2, 1) survives as long as the slider is not
        // moved. Dragging it to 1.5 sets all three axes to 1.5.
        if (all != edit.scale.x) edit.scale = {all, all, all};
        if (ImGui::Button("\xE3\x83\xAA\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88\xE3\x81\x99\xE3\x82\x8B\nSPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") || space) {
          edit.scale = {1.0f, 1.0f, 1.0f};
        }
        ImGui::TreePop();
      }
      if (ImGui::TreeNode("Rotation")) {
        // In degrees, like the whole edit record.
        float r[3] = {edit.rotation.x, edit.rotation.y, edit.rotation.z};
        ImGui::InputFloat3("Rotation", r);
        ImGui::SliderFloat("X", &r[0], 0.0f, 360.0f, "%.3f");
        ImGui::SliderFloat("Y", &r[1], 0.0f, 360.0f, "%.3f");
        ImGui::SliderFloat("Z", &r[2], 0.0f, 360.0f, "%.3f");
        edit.rotation = {r[0], r[1], r[2]};
        if (ImGui::Button("\xE3\x83\xAA\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88\xE3\x81\x99\xE3\x82\x8B\nSPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF##rotation") || space) {
          edit.rotation = {0.0f, 0.0f, 0.0f};
        }
        ImGui::TreePop();
      }
      if (ImGui::TreeNode("Gravity")) {
        if (ImGui::RadioButton("\xE7\x84\xA1\xE9\x87\x8D\xE5\x8A\x9B\xE3\x81\xAB\xE3\x81\x99\xE3\x82\x8B", edit.fixed)) edit.fixed = true;
        ImGui::SameLine();
        if (ImGui::RadioButton("\xE9\x87\x8D\xE5\x8A\x9B\xE3\x82\x92\xE9\x81\xA9\xE7\x94\xA8\xE3\x81\x99\xE3\x82\x8B", !edit.fixed)) edit.fixed = false;
        ImGui::TextUnformatted("SPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x88\x87\xE3\x82\x8A\xE6\x9B\xBF\xE3\x81\x88\xE5\x8F\xAF\xE8\x83\xBD");
        // Comes after the radio buttons, so they show the switched state from the next frame on.
        if (space) edit.fixed = !edit.fixed;
        ImGui::TreePop();
      }
      if (ImGui::TreeNode("Collision")) {
        // Changing the kind also discards typed corners and radius in favour of the model's
        // bounds.
        if (ImGui::SliderInt("\xE3\x81\x82\xE3\x81\x9F\xE3\x82\x8A\xE5\x88\xA4\xE5\xAE\x9A", &edit.collisionKind, 0, 3, "%d")) ResetCollisionBounds();
        if (edit.collisionKind == STAGE_COLLISION_NONE) {
          ImGui::TextUnformatted("\xE3\x81\x82\xE3\x81\x9F\xE3\x82\x8A\xE5\x88\xA4\xE5\xAE\x9A\xE3\x82\x92\xE4\xBD\xBF\xE3\x82\x8F\xE3\x81\xAA\xE3\x81\x84");
        } else if (edit.collisionKind == STAGE_COLLISION_CAPSULE) {
          ImGui::TextUnformatted("\xE3\x82\xAB\xE3\x83\x97\xE3\x82\xBB\xE3\x83\xAB\xE5\x88\xA4\xE5\xAE\x9A");
          ImGui::TextUnformatted("");
          ImGui::InputFloat("\xE3\x82\xAB\xE3\x83\x97\xE3\x82\xBB\xE3\x83\xAB\xE4\xB8\x8A\xE5\xBA\xA7\xE6\xA8\x99", &edit.topPosition.y, 0.0f, 0.0f, "%.3f");
          ImGui::InputFloat("\xE3\x82\xAB\xE3\x83\x97\xE3\x82\xBB\xE3\x83\xAB\xE4\xB8\x8B\xE5\xBA\xA7\xE6\xA8\x99", &edit.bottomPosition.y, 0.0f, 0.0f, "%.3f");
          ImGui::InputFloat("\xE3\x82\xAB\xE3\x83\x97\xE3\x82\xBB\xE3\x83\xAB\xE3\x81\xAE\xE5\x8D\x8A\xE5\xBE\x84", &edit.hitRadius, 0.0f, 0.0f, "%.3f");
          if (ImGui::Button("\xE3\x82\xAB\xE3\x83\x97\xE3\x82\xBB\xE3\x83\xAB\xE3\x81\xAE\xE6\x95\xB0\xE5\x80\xA4\xE3\x82\x92\xE3\x83\xAA\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88\xE3\x81\x99\xE3\x82\x8B\nSPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") || space) {
            ResetCollisionBounds();
          }
        } else if (edit.collisionKind == STAGE_COLLISION_BOX) {
          ImGui::TextUnformatted("\xE3\x82\xAD\xE3\x83\xA5\xE3\x83\xBC\xE3\x83\x96\xE5\x88\xA4\xE5\xAE\x9A");
          ImGui::TextUnformatted("");
          ImGui::InputFloat3("\xE3\x82\xAD\xE3\x83\xA5\xE3\x83\xBC\xE3\x83\x96\xE3\x81\xAE\xE4\xB8\x8A\xE5\xBA\xA7\xE6\xA8\x99", &edit.topPosition.x);
          ImGui::InputFloat3("\xE3\x82\xAD\xE3\x83\xA5\xE3\x83\xBC\xE3\x83\x96\xE3\x81\xAE\xE4\xB8\x8B\xE5\xBA\xA7\xE6\xA8\x99", &edit.bottomPosition.x);
          if (ImGui::Button("\xE3\x82\xAD\xE3\x83\xA5\xE3\x83\xBC\xE3\x83\x96\xE3\x81\xAE\xE6\x95\xB0\xE5\x80\xA4\xE3\x82\x92\xE3\x83\xAA\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88\xE3\x81\x99\xE3\x82\x8B\nSPACE\xE3\x82\xAD\xE3\x83\xBC\xE3\x81\xA7\xE3\x82\x82\xE5\x8F\xAF") || space) {
            ResetCollisionBounds();
          }
        } else if (edit.collisionKind == STAGE_COLLISION_WEARABLE) {
          ImGui::TextUnformatted("\xE3\x81\x8B\xE3\x81\xB6\xE3\x82\x8C\xE3\x82\x8B\xE7\x89\xA9");
        }
        ImGui::TreePop();
      }
      ImGui::TreePop();
    }
  }
  // Outside the Dear ImGui block, so placement works without the windows too. It comes last in
  // order to centre and snap the values entered above.
  ApplyPlacement();
}

void ObjectSetManager::ApplyPlacement() {
  // Centring goes first so that its result is snapped as well.
  if (centreOnScreen) PlaceAtScreenCentre();
  // All three axes are snapped, height included: (12, 7, -26) becomes (10, 10, -30).
  if (snapToGrid) edit.position = {SnapToGrid(edit.position.x), SnapToGrid(edit.position.y), SnapToGrid(edit.position.z)};
}

// Follows the mouse over the ground, picks an object every few calls, makes the selected one
// pulse, and starts an edit on a left click. It serves both select and search mode.
void ObjectSetManager::UpdateSelection() {
  const VEC3F start = camera != nullptr ? camera->GetCameraTransform().position : VEC3F{0.0f, 0.0f, 0.0f};
  if (controls != nullptr) {
    const VEC3F screen = {float(controls->mouseX), float(controls->mouseY), 1.0f};
    const VEC3F far = UnprojectScreenPos(&screen);
    const VEC3F end = start + (far - start) * OBJECT_RAY_LENGTH;
    const ModelHit hit = GameModel().hitTestLine(ground != nullptr ? ground->modelHandle : -1, -1, start, end);
    // On a miss the last point stays, so the marker and the pick go on using it.
    if (hit.hit) hitPoint = hit.position;
  }
  if (++pickCounter > OBJECT_PICK_FRAMES && selectWithMouse) {
    pickCounter = 0;
    if (selected >= 0 && size_t(selected) < objects.size()) {
      ObjectSet *object = objects[size_t(selected)];
      // The old selection goes back to grey before the pick can replace the index, since
      // afterwards it could no longer be found.
      object->color.r = object->color.g = object->color.b = OBJECT_GREY;
    }
    // The pick ray ends at the ground point, so an object behind the ground as seen from the
    // camera is not hit. When no box is hit, the selection is cleared.
    if (!PickObject(start, hitPoint, &selected)) selected = previous = -1;
  }
  if (selected >= 0 && size_t(selected) < objects.size()) {
    ObjectSet *object = objects[size_t(selected)];
    object->highlightPhase += deltaTime * 2.0f;
    // The brightness swings between 0.4 (sine at 0) and 0.8 (sine at 1 or -1).
    const float pulse = std::fabs(std::sin(object->highlightPhase) * 0.4f) + 0.4f;
    object->color.r = object->color.g = object->color.b = pulse;
  }
  // A click on one of the editor's windows must not also open the object behind it.
  const bool guiMouse = Object_Gui() && ImGui::GetIO().WantCaptureMouse;
  // The button list is tested for being empty before the left button is looked up in it.
  const bool click = controls != nullptr && !controls->mouseButtons.empty() &&
                     controls->mouseButtons[CONTROL_MOUSE_LEFT].down && !controls->mouseButtons[CONTROL_MOUSE_LEFT].downLast;
  // Switches to edit mode, so the search window is not shown below in that frame.
  if (click && selected >= 0 && !guiMouse) BeginEdit(selected);
  if (mode == OBJECT_MODE_SEARCH) ShowSearchMenu();
}

void ObjectSetManager::Update() {
  switch (mode) {
    case OBJECT_MODE_SELECT:
      ShowMenu();
      UpdateSelection();
      break;
    case OBJECT_MODE_CREATE:
      ShowCreateMenu();
      break;
    case OBJECT_MODE_SEARCH:
      UpdateSelection();
      break;
    case OBJECT_MODE_EDIT:
      ShowEditMenu();
      break;
    default:
      break;
  }
  // Drawn in every mode, so another object can be chosen in the middle of an edit.
  ShowObjectTree();
  if (Alt() && (Pressed(OBJECT_KEY_LALT) || Pressed(OBJECT_KEY_RALT)) && camera != nullptr && camera->activeIndex == CAMERA_FREE) {
    if (CameraBase *free = camera->GetCamera(CAMERA_FREE)) {
      free->transform.position = {0.0f, 10000.0f, 0.0f};
      // Turned 89 degrees about X, one degree short of a right angle, from a height of 10000 above
      // the origin.
      free->transform.rotation = {1.5533431f, 0.0f, 0.0f};
    }
  }
  // Comes after the windows, so an object created or changed in this frame already falls and sets
  // its visibility here.
  for (ObjectSet *object : objects) object->Update();
  // Stays last because it deletes and rebuilds all objects, and the code above still works with
  // the old ones.
  if (Ctrl() && Held(OBJECT_KEY_R)) Reload();
}

void ObjectSetManager::Draw() {
  const GameDrawFunctions &draw = GameDraw();
  for (ObjectSet *object : objects) {
    if (object->visible) object->Draw();
  }
  const uint32_t white = MakeColorCode(255, 255, 255), yellow = MakeColorCode(255, 255, 0);
  if (mode != OBJECT_MODE_SELECT) {
    // Lays a translucent white sheet over the scene. The blend mode is set back right after it, or
    // the grid and the preview would be blended too.
    SetCurrentBlendMode(1, 80);
    draw.drawRect(0, 0, 1600, 900, white, 1);
    SetCurrentBlendMode(0, 0);
    VEC3F largest, smallest;
    GetGroundBounds(&largest, &smallest);
    // One unit above the highest point of the ground, so that the ground does not cover the grid.
    const float y = largest.y + 1.0f;
    for (float x = std::trunc(smallest.x); x <= largest.x; x += 100.0f) draw.drawLine3D({x, y, smallest.z}, {x, y, largest.z}, white);
    for (float z = std::trunc(smallest.z); z <= largest.z; z += 100.0f) draw.drawLine3D({smallest.x, y, z}, {largest.x, y, z}, white);
  }
  if (mode == OBJECT_MODE_SELECT || mode == OBJECT_MODE_SEARCH) {
    draw.drawSphere3D(hitPoint, 16.0f, 8, yellow, white, 1);
    if (selected >= 0 && size_t(selected) < objects.size()) {
      // An object's row has its rotation in radians, hence false.
      SetEditBox(objects[size_t(selected)]->ToRow(), false);
      editBox->DebugDraw(yellow);
    }
    // Select and search mode have no preview, so what follows runs in create and edit mode.
    return;
  }
  // The preview of the edit record, then the axes through its position.
  const int model = ModelOf(edit.modelKind);
  // The matrix functions take radians.
  const VEC3F r = Object_Times(edit.rotation, OBJECT_RADIANS);
  // The same order as Transform::UpdateMatrix (scale, Z, X, Y, translation), so the preview stands
  // just as the committed object will. Change both together.
  const MAT4F world = Mat4F_Product(
      Mat4F_Product(Mat4F_Product(Mat4F_Product(Mat4F_Scaling(edit.scale), Mat4F_RotationZ(r.z)), Mat4F_RotationX(r.x)),
                    Mat4F_RotationY(r.y)),
      Mat4F_Translation(edit.position));
  GameModel().setWorldMatrix(model, &world);
  GameModel().render(model);
  const VEC3F p = edit.position;
  if (edit.collisionKind == STAGE_COLLISION_CAPSULE || edit.collisionKind == STAGE_COLLISION_WEARABLE) {
    draw.drawCapsule3D({p.x, p.y + edit.topPosition.y, p.z}, p, edit.hitRadius, 8, yellow, white, 0);
  } else if (edit.collisionKind == STAGE_COLLISION_BOX) {
    // Set again at each draw, since the position or scale may have changed since the box was last
    // fitted.
    SetEditBox(edit, true);
    editBox->DebugDraw(yellow);
  }
  // The preview's clone is made anew for each draw. It must be destroyed after the render call,
  // and without this a clone would be left behind every frame.
  if (model >= 0) GameModel().destroy(model);
  // The three axes through the record's position: Y in green, reaching 1000 down, then X in red
  // and Z in blue, 300 to each side.
  draw.drawLine3D({p.x, p.y + 300.0f, p.z}, {p.x, p.y - 1000.0f, p.z}, MakeColorCode(0, 255, 0));
  draw.drawLine3D({p.x - 300.0f, p.y, p.z}, {p.x + 300.0f, p.y, p.z}, MakeColorCode(255, 0, 0));
  draw.drawLine3D({p.x, p.y, p.z - 300.0f}, {p.x, p.y, p.z + 300.0f}, MakeColorCode(0, 0, 255));
}
