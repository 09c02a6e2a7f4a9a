// ObjectSetManager: the placement editor of the object tool scene. It reads a stage's object table
// and the model table, keeps one ObjectSet per placed object, and lets the designer create, select,
// edit and delete objects, undo and redo, reload the tables and save the stage table again, through
// Dear ImGui windows and their keyboard shortcuts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GameObject.h"
#include "ObjectSet.h"

class CameraManager;
class ControlManager;
class CsvReader;
class Ground;
class StageSelector;

// ---- Constants ----------------------------------------------------------------------------------

enum ObjectEditMode : int { OBJECT_MODE_SELECT = 0, OBJECT_MODE_CREATE = 1, OBJECT_MODE_SEARCH = 2, OBJECT_MODE_EDIT = 3 };
// Indices of the keys the editor reads in the control manager's key table.
enum ObjectEditKey : int {
  OBJECT_KEY_1 = 1,
  OBJECT_KEY_2 = 2,
  OBJECT_KEY_R = 27,
  OBJECT_KEY_S = 28,
  OBJECT_KEY_Z = 35,
  OBJECT_KEY_SPACE = 40,
  OBJECT_KEY_LSHIFT = 41,
  OBJECT_KEY_RSHIFT = 42,
  OBJECT_KEY_LALT = 43,
  OBJECT_KEY_RALT = 44,
  OBJECT_KEY_LCTRL = 45,
  OBJECT_KEY_RCTRL = 46,
  OBJECT_KEY_DELETE = 59,
  OBJECT_KEY_INSERT = 60,
  OBJECT_KEY_BACKSPACE = 63,
  OBJECT_KEY_RETURN = 65,
};
extern const std::string OBJECT_SAVE_QUESTION;  // "このファイルを書き換えてもいいですか？\nファイル名:"
extern const std::string OBJECT_SAVED_TEXT;     // "オブジェクト情報を反映しました\n保存先:"
extern const std::string OBJECT_FAILED_TEXT;    // "オブジェクト情報を保存できませんでした\n保存先:"
extern const std::string OBJECT_CANCELLED_TEXT; // "キャンセルされました"
extern const std::string OBJECT_RELOADED_TEXT;
extern const std::string OBJECT_NOTICE_CAPTION;  // "ObjectToolSceneからのお知らせ"

// ---- Records ------------------------------------------------------------------------------------

using ObjectSnapshot = std::vector<StageObjectData>;

class ObjectSetManager : public GameObject {
 public:
  explicit ObjectSetManager(SceneBase *owner = nullptr);
  ~ObjectSetManager() override;

  void Update() override;
  void Draw() override;

  // Both tables again; false when either has fewer than two lines (reported), its rows read all the same.
  bool ReadTables();
  void AppendObject(const StageObjectData &row);
  void PlaceAtScreenCentre();
  void LoadEditRecord(int index);
  void BeginEdit(int index);
  void CommitCreate();
  void CommitEdit();
  void DeleteSelected();
  void PushUndoSnapshot();
  void ClearRedo();
  void Undo();
  void Redo();
  void Reload();
  // Asks, then writes the table whole beside its target and replaces it only when the write
  // succeeded; tells the user either way. True when written. The lines the editor could not read go
  // back into the table where they stood.
  bool Save();
  // The ground model's mesh bounds, both containing the origin.
  void GetGroundBounds(VEC3F *largest, VEC3F *smallest) const;
  void ResetCollisionBounds();
  bool PickObject(VEC3F start, VEC3F end, int *index);
  void UpdateSelection();
  // The save name typed in the menu (code page 932, as the paths are): at most 64 bytes that
  // IsSafeTreeName takes as a file name, else refused (false).
  bool SetSaveName(const std::string &name);
  int ModelOf(int kind) const;  // a new instance of the kind's model, or -1
  // The kind's name from the model table (code page 932) as the windows show it, in UTF-8; empty
  // for a kind without a row.
  std::string ModelNameText(int kind) const;

  std::vector<ObjectSet *> objects;  // owned
  std::vector<std::unique_ptr<StageObjectData>> rows;
  std::vector<StageTableLine> unreadLines;  // lines of the stage table with a cell that is not a number
  std::vector<std::string> modelNames;
  std::vector<ObjectSnapshot> undoStack;
  std::vector<ObjectSnapshot> redoStack;
  std::unique_ptr<CsvReader> stageTable;
  std::unique_ptr<CsvReader> modelTable;
  CameraManager *camera = nullptr;
  ControlManager *controls = nullptr;
  Ground *ground = nullptr;
  StageSelector *stageSelector = nullptr;
  int mode = OBJECT_MODE_SELECT;
  std::string saveName = "!NULL!";
  int rowCounter = 0;
  float placeDepth = 0.95f;
  int selected = -1;
  int previous = -1;
  int pickCounter = 0;
  int stageNumber = 0;
  std::unique_ptr<BoxCollider> editBox;
  StageObjectData edit;  // rotation in degrees
  VEC3F hitPoint = {0.0f, 0.0f, 0.0f};
  bool centreOnScreen = true;
  bool selectWithMouse = true;
  bool snapToGrid = false;

 private:
  bool Pressed(int key) const;
  bool Held(int key) const;
  bool Ctrl() const;
  bool Shift() const;
  bool Alt() const;
  ObjectSnapshot Snapshot() const;
  void Restore(const ObjectSnapshot &snapshot);
  void DestroyObjects();
  void ShowMenu();
  void ShowCreateMenu();
  void ShowSearchMenu();
  void ShowEditMenu();
  void ShowObjectTree();
  void ShowObjectParameters();
  void ApplyPlacement();
  void SetEditBox(const StageObjectData &record, bool degrees);
};

// ---- Functions ----------------------------------------------------------------------------------

// v / 10 rounded half away from zero, times 10.
float SnapToGrid(float v);
