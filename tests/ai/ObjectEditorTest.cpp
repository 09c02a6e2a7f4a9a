// The placement editor in scripted sessions on a fixture stage: the designer's shortcuts go through
// the control manager's key entries (the windows' buttons do the same operations). Objects are
// created (snapped to the grid), edited, deleted, undone and redone; the table is saved and the game's
// own stage reader finds the change; a cancelled save and a save onto a read-only table leave the old
// file; a table saved empty loads as an empty stage; typed save names stay plain file names.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BehaviorTree.h"
#include "CameraManager.h"
#include "ControlManager.h"
#include "FileBytes.h"
#include "FrameLoop.h"
#include "ObjectSetManager.h"
#include "SceneBase.h"
#include "StagePlay.h"
#include "StageSelector.h"
#include "WorldObjects.h"
#include "csvReader.h"
#include "stageObjectManager.h"

namespace {

using filebytes::ReadText;

using stageplay::Row;

std::vector<std::string> g_messages;
int g_answer = 1;  // OK
int Answer(const char *text, const char *, unsigned) {
  g_messages.push_back(text);
  return g_answer;
}

// The table's lines split into cells, written here from the format (no quoting in this table).
std::vector<std::vector<std::string>> Cells(const std::string &text) {
  std::vector<std::vector<std::string>> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream cellIn(line);
    std::string cell;
    while (std::getline(cellIn, cell, ',')) cells.push_back(cell);
    lines.push_back(cells);
  }
  return lines;
}

class ObjectEditorTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    stageplay::WriteModelTable(W(), 8);
    stageplay::AddGround(W());
    g_messages.clear();
    g_answer = 1;
    SetBehaviorTreeMessageBox(Answer);
    deltaTime = 1.0f / 60.0f;
  }
  void TearDown() override {
    DeleteScenes();
    ReleaseResourceCache();
    EXPECT_EQ(W().LiveModels(), 0);
    EXPECT_EQ(W().doubleDeletes, 0);
    SetBehaviorTreeMessageBox(nullptr);
    Fixture::TearDown();
  }
  void Build(const std::vector<Row> &rows) {
    stageplay::WriteStage(rows);
    Open();
  }
  // The editor on the stage table as it stands.
  void Open() {
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    control = new ControlManager(persistentScene);
    persistentScene->AddObject(control);
    selector = new StageSelector(persistentScene);
    persistentScene->AddObject(selector);
    SceneBase *scene = new SceneBase();
    scene->AddCameraManager();
    scene->AddGround();
    editor = new ObjectSetManager(scene);
    scene->AddObject(editor);
  }
  // One frame of the editor with exactly these keys down (indices of the key table).
  void Frame(std::initializer_list<int> down = {}) {
    for (KeyBinding &key : control->keys) {
      key.downLast = key.down;
      key.down = false;
    }
    for (int index : down) control->keys[size_t(index)].down = true;
    editor->Update();
  }
  void Shortcut(std::initializer_list<int> down) {
    Frame(down);
    Frame();
  }

  ControlManager *control = nullptr;
  StageSelector *selector = nullptr;
  ObjectSetManager *editor = nullptr;
};

Row Crate(VEC3F at, int kind = 5) {
  Row r;
  r.kind = kind;
  r.position = at;
  r.collision = 2;
  r.top = {50, 100, 50};
  r.bottom = {-50, 0, -50};
  return r;
}

TEST_F(ObjectEditorTest, RowsBecomeObjects) {
  Row turned = Crate({100, 0, 200}, 6);
  turned.rotation = {0, 1.570796f, 0};
  turned.scale = {2, 1, 0.5f};
  Build({Crate({0, 0, 0}), turned});
  ASSERT_EQ(editor->objects.size(), 2u);
  const ObjectSet *b = editor->objects[1];
  EXPECT_EQ(b->modelKind, 6);
  EXPECT_EQ(b->GetPosition().z, 200.0f);
  EXPECT_EQ(b->GetRotation().y, 1.570796f);
  EXPECT_EQ(b->GetScale().x, 2.0f);
  EXPECT_EQ(b->collisionKind, 2);
  EXPECT_TRUE(b->noGravity);
  EXPECT_NE(b->modelHandle, -1);
  ASSERT_EQ(editor->modelNames.size(), 8u);
  EXPECT_EQ(editor->modelNames[6], "kind6");
  EXPECT_EQ(editor->undoStack.size(), 1u);
  EXPECT_EQ(editor->saveName, "ObjectStage0");
}

// Create with the grid snap, undo, redo; a create after an undo empties the redo stack.
TEST_F(ObjectEditorTest, CreateSnapUndoAndRedo) {
  Build({Crate({0, 0, 0})});
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_1});
  ASSERT_EQ(editor->mode, OBJECT_MODE_CREATE);
  editor->centreOnScreen = false;
  editor->snapToGrid = true;
  editor->edit.modelKind = 3;
  editor->edit.position = {14.9f, 15.0f, -15.0f};
  editor->edit.rotation = {0, 90, 0};
  editor->edit.fixed = true;
  Frame();
  EXPECT_EQ(editor->edit.position.x, 10.0f);
  EXPECT_EQ(editor->edit.position.y, 20.0f);
  EXPECT_EQ(editor->edit.position.z, -20.0f);
  Shortcut({OBJECT_KEY_RCTRL, OBJECT_KEY_RETURN});
  EXPECT_EQ(editor->mode, OBJECT_MODE_SELECT);
  ASSERT_EQ(editor->objects.size(), 2u);
  EXPECT_EQ(editor->objects[1]->modelKind, 3);
  EXPECT_NEAR(editor->objects[1]->GetRotation().y, 1.5707964f, 1e-6f);
  EXPECT_EQ(editor->objects[1]->GetPosition().x, 10.0f);

  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_Z});
  EXPECT_EQ(editor->objects.size(), 1u);
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_Z});
  EXPECT_EQ(editor->objects.size(), 1u) << "the loaded state is the oldest";
  Shortcut({OBJECT_KEY_LSHIFT, OBJECT_KEY_Z});
  ASSERT_EQ(editor->objects.size(), 2u);
  EXPECT_EQ(editor->objects[1]->GetPosition().z, -20.0f);
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_Z});
  ASSERT_EQ(editor->redoStack.size(), 1u);
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_1});
  editor->centreOnScreen = false;
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_RETURN});
  EXPECT_TRUE(editor->redoStack.empty());
}

// An undo that takes away the selected object leaves nothing selected, instead of an index past the
// list that the next pick, edit or delete would use.
TEST_F(ObjectEditorTest, UndoClearsASelectionItTakesAway) {
  Build({Crate({0, 0, 0})});
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_1});
  editor->centreOnScreen = false;
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_RETURN});
  ASSERT_EQ(editor->objects.size(), 2u);
  editor->selected = editor->previous = 1;
  editor->Undo();
  ASSERT_EQ(editor->objects.size(), 1u);
  EXPECT_EQ(editor->selected, -1);
  EXPECT_EQ(editor->previous, -1);
  editor->selected = editor->previous = 0;
  editor->Redo();
  EXPECT_EQ(editor->selected, 0) << "still in the list";
  EXPECT_EQ(editor->previous, 0);
}

// Edit through the search window's shortcut, then delete; undo after a delete discards the newest
// snapshot (which still holds the deleted object).
TEST_F(ObjectEditorTest, EditThenDeleteThenUndo) {
  Build({Crate({0, 0, 0}), Crate({300, 0, 0}), Crate({600, 0, 0})});
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_2});
  ASSERT_EQ(editor->mode, OBJECT_MODE_SEARCH);
  editor->selected = 1;
  Shortcut({OBJECT_KEY_SPACE});
  ASSERT_EQ(editor->mode, OBJECT_MODE_EDIT);
  EXPECT_EQ(editor->edit.position.x, 300.0f);
  EXPECT_FALSE(editor->objects[1]->visible) << "the preview stands in its place";
  editor->edit.position = {320, 0, 40};
  editor->edit.rotation = {0, 180, 0};
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_RETURN});
  EXPECT_EQ(editor->mode, OBJECT_MODE_SELECT);
  EXPECT_EQ(editor->objects[1]->GetPosition().z, 40.0f);
  EXPECT_NEAR(editor->objects[1]->GetRotation().y, 3.1415927f, 1e-6f);
  EXPECT_TRUE(editor->objects[1]->visible);

  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_2});
  editor->selected = 0;
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_DELETE});
  ASSERT_EQ(editor->objects.size(), 2u);
  EXPECT_EQ(editor->objects[0]->GetPosition().z, 40.0f);
  EXPECT_EQ(editor->selected, -1);
  // Undo: back before the edit; all three objects, the middle one where it was loaded.
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_Z});
  ASSERT_EQ(editor->objects.size(), 3u);
  EXPECT_EQ(editor->objects[1]->GetPosition().x, 300.0f);
  // A delete with nothing selected leaves the list as it is.
  editor->selected = -1;
  editor->DeleteSelected();
  EXPECT_EQ(editor->objects.size(), 3u);
}

// The menu's frame runs the selection after the menu, also in the frame whose shortcut leaves the
// select mode: the pick counts that frame too.
TEST_F(ObjectEditorTest, TheFrameThatLeavesTheMenuStillRunsTheSelection) {
  Build({Crate({0, 0, 0})});
  auto expect = [&](int mode, int pickCounter) {
    EXPECT_EQ(editor->mode, mode);
    EXPECT_EQ(editor->pickCounter, pickCounter);
  };
  editor->pickCounter = 0;
  Frame({OBJECT_KEY_LCTRL, OBJECT_KEY_2});  // the menu, then the selection
  expect(OBJECT_MODE_SEARCH, 1);
  Frame({OBJECT_KEY_BACKSPACE});  // the search window's stop
  expect(OBJECT_MODE_SELECT, 0);
  Frame({OBJECT_KEY_LCTRL, OBJECT_KEY_1});  // the menu, then the selection
  expect(OBJECT_MODE_CREATE, 1);
  Frame();  // the create window only
  expect(OBJECT_MODE_CREATE, 1);
}

// The model table's names are code page 932; the windows (object tree, model list) show them in
// UTF-8, as every Dear ImGui label is.
TEST_F(ObjectEditorTest, ModelNamesShowInUtf8) {
  filebytes::WriteBytes("data/csv/ModelPlace.csv",
                        "modelPath,c1,c2,c3,c4,c5,name\n"
                        "data/model/kind0.mv1,0,0,0,0,0,crate\n"
                        "data/model/kind1.mv1,0,0,0,0,0,\x96\xD8\x94\xA0\n");  // 木箱
  Build({Crate({0, 0, 0}, 1)});
  ASSERT_EQ(editor->modelNames.size(), 2u);
  EXPECT_EQ(editor->ModelNameText(0), "crate");
  EXPECT_EQ(editor->ModelNameText(1), "\xE6\x9C\xA8\xE7\xAE\xB1");
  EXPECT_EQ(editor->ModelNameText(2), "");
  EXPECT_EQ(editor->ModelNameText(-1), "");
}

// Save: asked first; the table written as the format says; the game's stage reader sees the change.
TEST_F(ObjectEditorTest, SavedTableLoadsInTheGame) {
  Row floating = Crate({-250, 40, 75.5f}, 7);
  floating.rotation = {0.5f, 0, -1.25f};
  floating.scale = {1, 3, 1};
  floating.collision = 1;
  floating.radius = 12.5f;
  Build({Crate({0, 0, 0}), floating});
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_S});
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0], OBJECT_SAVE_QUESTION + "data/csv/ObjectStage0.csv");
  EXPECT_EQ(g_messages[1], OBJECT_SAVED_TEXT + "data/csv/ObjectStage0.csv");
  const std::string text = ReadText("data/csv/ObjectStage0.csv");
  const auto lines = Cells(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 19u);
  EXPECT_EQ(lines[0][0], "\x83\x82\x83" "f\x83\x8B\x8E\xED\x97\xDE");
  EXPECT_EQ(lines[0][18], "hitRadius");
  const std::vector<std::string> want = {"7", "-250.000000", "40.000000", "75.500000", "1.000000", "3.000000", "1.000000",
                                         "0.500000", "0.000000", "-1.250000", "1", "1", "50.000000", "100.000000",
                                         "50.000000", "-50.000000", "0.000000", "-50.000000", "12.500000"};
  EXPECT_EQ(lines[2], want);
  EXPECT_NE(text.find("\r\n"), std::string::npos) << "text-mode line ends";

  // The game's own reader of the stage.
  StageObjectManager game;
  ASSERT_EQ(game.rows.size(), 2u);
  EXPECT_EQ(game.rows[1]->position.z, 75.5f);
  EXPECT_EQ(game.rows[1]->rotation.z, -1.25f);
  EXPECT_EQ(game.rows[1]->hitRadius, 12.5f);
  EXPECT_TRUE(game.rows[1]->fixed);
}

// Lines with a cell that is not a number show no object; a save writes them back as they were,
// each where it stood among the rows read from the file, and the objects made in the editor after
// them. A header line in mid-table is not written again.
TEST_F(ObjectEditorTest, LinesTheEditorCouldNotReadSurviveASave) {
  const std::string a = stageplay::Line(Crate({0, 0, 0})), b = stageplay::Line(Crate({300, 0, 0}));
  const std::string c = stageplay::Line(Crate({600, 0, 0}));
  const std::string five = "five,0,0,0,1,1,1,0,0,0,1,0,0,0,0,0,0,0,0";
  const std::string north = "5,0,north,0,1,1,1,0,0,0,1,2,0,0,0,0,0,0,0";
  filebytes::WriteBytes("data/csv/ObjectStage0.csv",
                        stageplay::StageHeader() + a + five + "\r\n" + b + stageplay::StageHeader() + c + north + "\n");
  Open();
  ASSERT_EQ(editor->objects.size(), 3u);
  // Delete the middle object, make a new one at the end (starting from the last object's values).
  editor->selected = 1;
  editor->DeleteSelected();
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_1});
  editor->LoadEditRecord(1);
  editor->centreOnScreen = false;
  editor->edit.modelKind = 3;
  editor->edit.position = {900, 0, 0};
  Shortcut({OBJECT_KEY_LCTRL, OBJECT_KEY_RETURN});
  ASSERT_EQ(editor->objects.size(), 3u);
  ASSERT_TRUE(editor->Save());
  const auto lines = Cells(ReadText("data/csv/ObjectStage0.csv"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0][0], "\x83\x82\x83" "f\x83\x8B\x8E\xED\x97\xDE");
  EXPECT_EQ(lines[1][1], "0.000000");
  EXPECT_EQ(lines[2], Cells(five)[0]);
  EXPECT_EQ(lines[3][1], "600.000000");
  EXPECT_EQ(lines[4], Cells(north)[0]);
  EXPECT_EQ(lines[5][0], "3");
  EXPECT_EQ(lines[5][1], "900.000000");
  // The table read again keeps them, and the next save writes them again.
  editor->Reload();
  EXPECT_EQ(editor->objects.size(), 3u);
  ASSERT_TRUE(editor->Save());
  EXPECT_EQ(Cells(ReadText("data/csv/ObjectStage0.csv")), lines);
}

// A cell holding the table's separator or quotes reads back the same from the line written again.
TEST_F(ObjectEditorTest, KeptLinesReadBackAsTheyWereRead) {
  filebytes::WriteBytes("data/csv/ObjectStage0.csv", stageplay::StageHeader() + "\"x,\"\"y\"\"\",0,0\r\n");
  Open();
  EXPECT_TRUE(editor->objects.empty());
  ASSERT_TRUE(editor->Save());
  CsvReader saved("data/csv/ObjectStage0.csv");
  ASSERT_EQ(saved.GetLines(), 2);
  const std::vector<std::string> want = {"x,\"y\"", "0", "0"};
  EXPECT_EQ(saved.rows[1], want);
}

// An object with gravity falls 0, 0.49, 0.98 ... units in its successive frames until the segment
// from 180 above to 1 below it meets the ground; one up to 180 below the ground is put back onto it
// at once, one deeper keeps falling; a floating one stays. Boxes show cyan for box collision,
// magenta for capsules, white otherwise.
TEST_F(ObjectEditorTest, ObjectsFallOntoTheGroundAndShowTheirCollisionKind) {
  Row high = Crate({0, 300, 0});
  high.fixed = 0;
  Row buried = Crate({100, -150, 0});
  buried.fixed = 0;
  Row deep = Crate({200, -181, 0});
  deep.fixed = 0;
  deep.collision = 1;
  Row floating = Crate({300, 300, 0});
  floating.collision = 0;
  Build({high, buried, deep, floating});
  ASSERT_EQ(editor->objects.size(), 4u);
  float y = 300.0f, speed = 0.0f;  // the fall worked step by step in single precision
  for (int frame = 0; frame < 4; ++frame) {
    for (ObjectSet *object : editor->objects) object->Update();
    y -= speed;
    speed += 0.49f;
    EXPECT_EQ(editor->objects[0]->GetPosition().y, y) << frame;
    EXPECT_EQ(editor->objects[1]->GetPosition().y, 0.0f) << frame;
    EXPECT_EQ(editor->objects[3]->GetPosition().y, 300.0f) << frame;
  }
  EXPECT_NEAR(editor->objects[0]->GetPosition().y, 300.0f - 0.49f * 6.0f, 1e-4f);
  EXPECT_LT(editor->objects[2]->GetPosition().y, -181.0f);
  // Put it just above the ground: the next frame sets it onto the ground and stops the fall.
  editor->objects[0]->transform.position.y = 0.5f;
  editor->objects[0]->Update();
  EXPECT_EQ(editor->objects[0]->GetPosition().y, 0.0f);
  EXPECT_EQ(editor->objects[0]->fallSpeed, 0.0f);

  const uint32_t cyan = 0xFF00FFFF, magenta = 0xFFFF00FF, white = 0xFFFFFFFF;
  const uint32_t want[] = {cyan, cyan, magenta, white};
  for (size_t i = 0; i < 4; ++i) {
    W().lineColours.clear();
    editor->objects[i]->Draw();
    ASSERT_EQ(W().lineColours.size(), 12u) << "the box's twelve edges";
    for (uint32_t colour : W().lineColours) EXPECT_EQ(colour, want[i]) << i;
  }
}

TEST_F(ObjectEditorTest, CancelledAndFailedSavesKeepTheOldTable) {
  Build({Crate({0, 0, 0})});
  const std::string before = ReadText("data/csv/ObjectStage0.csv");
  editor->objects[0]->transform.position.x = 99;
  g_answer = 2;  // Cancel
  EXPECT_FALSE(editor->Save());
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1], OBJECT_CANCELLED_TEXT);
  EXPECT_EQ(ReadText("data/csv/ObjectStage0.csv"), before);

  g_answer = 1;
  std::filesystem::permissions("data/csv/ObjectStage0.csv", std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                                std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_FALSE(editor->Save());
  ASSERT_EQ(g_messages.size(), 4u);
  EXPECT_EQ(g_messages[3], OBJECT_FAILED_TEXT + "data/csv/ObjectStage0.csv");
  EXPECT_EQ(ReadText("data/csv/ObjectStage0.csv"), before);
  std::filesystem::permissions("data/csv/ObjectStage0.csv", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

// Deleting everything and saving leaves the header alone; the editor and the game then load an empty
// stage (reported) instead of failing.
TEST_F(ObjectEditorTest, ATableSavedEmptyStillLoads) {
  Build({Crate({0, 0, 0})});
  editor->selected = 0;
  editor->DeleteSelected();
  ASSERT_TRUE(editor->Save());
  EXPECT_EQ(Cells(ReadText("data/csv/ObjectStage0.csv")).size(), 1u);
  g_messages.clear();
  editor->Reload();
  EXPECT_TRUE(editor->objects.empty());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], OBJECT_RELOADED_TEXT);
  // Holding Ctrl+R reloads in every frame.
  g_messages.clear();
  Frame({OBJECT_KEY_LCTRL, OBJECT_KEY_R});
  Frame({OBJECT_KEY_LCTRL, OBJECT_KEY_R});
  EXPECT_EQ(g_messages.size(), 2u);
  StageObjectManager game;
  EXPECT_TRUE(game.objects.empty());
}

// Typed save names become file names in the table folder: any file name is taken (dots, spaces,
// commas, Japanese), nothing that leaves the folder or that the platform refuses.
TEST_F(ObjectEditorTest, SaveNamesStayPlainFileNames) {
  Build({Crate({0, 0, 0})});
  const struct {
    const char *name;
    bool taken;
  } cases[] = {{"Stage_2-b", true}, {"../ObjectStage0", false}, {"a,b", true},      {"C:x", false},
               {"", false},         {"CON", false},             {"a\\b", false},     {"a b", true},
               {"x%sy", true},      {"v2.old", true},           {"\x96\xBC", true}, {"a*b", false},
               {"nul.csv", false},  {"..", false}};
  for (const auto &c : cases) {
    const std::string before = editor->saveName;
    EXPECT_EQ(editor->SetSaveName(c.name), c.taken) << c.name;
    EXPECT_EQ(editor->saveName, c.taken ? std::string(c.name) : before) << c.name;
  }
}

// The pick cuts the segment at each nearer box: the nearest box in front wins whatever the list
// order, the earlier of two at the same distance keeps it, and boxes out of view or out of reach
// leave the index alone. Crates span x +-50 about their position, y 0 to 100.
TEST_F(ObjectEditorTest, PickFindsTheNearestBoxOnTheSegment) {
  Build({Crate({0, 0, 0}), Crate({300, 0, 0}), Crate({600, 0, 0})});
  const VEC3F along = {-500, 50, 0}, alongEnd = {1000, 50, 0};
  const VEC3F away = {-5000, 50, 3000}, awayEnd = {-4000, 50, 3000};
  const struct {
    float x[3];
    VEC3F start, end;
    bool outside, found;
    int index;
  } cases[] = {
      {{0, 300, 600}, along, alongEnd, false, true, 0},
      {{600, 300, 0}, along, alongEnd, false, true, 2},
      {{300, 0, 0}, along, alongEnd, false, true, 1},
      {{600, 0, 300}, alongEnd, along, false, true, 0},
      {{0, 300, 600}, away, awayEnd, false, false, 7},
      {{0, 300, 600}, along, alongEnd, true, false, 7},
  };
  int n = 0;
  for (const auto &c : cases) {
    for (size_t i = 0; i < 3; ++i) editor->objects[i]->transform.position = {c.x[i], 0, 0};
    W().outsideView = c.outside;
    int index = 7;
    EXPECT_EQ(editor->PickObject(c.start, c.end, &index), c.found) << n;
    EXPECT_EQ(index, c.index) << n;
    ++n;
  }
  W().outsideView = false;
}

// The mouse pick runs in every eleventh frame: from the camera (none here: the origin) to the ground
// point. The picked object pulses from its first frame, |sin(2 / 60) * 0.4| + 0.4; a pick that
// finds nothing clears the selection and the tree's last object and greys the one it leaves.
TEST_F(ObjectEditorTest, TheMousePicksInEveryEleventhFrame) {
  Build({Crate({300, 0, 0})});
  editor->camera = nullptr;
  editor->ground = nullptr;  // the ground point stays where the test puts it
  editor->hitPoint = {600, 100, 0};  // the segment passes (300, 50, 0)
  for (int frame = 1; frame <= 10; ++frame) {
    Frame();
    ASSERT_EQ(editor->selected, -1) << frame;
    ASSERT_EQ(editor->pickCounter, frame);
  }
  Frame();
  EXPECT_EQ(editor->selected, 0);
  EXPECT_EQ(editor->pickCounter, 0);
  EXPECT_NEAR(editor->objects[0]->color.r, 0.41333086f, 1e-5f);
  EXPECT_EQ(editor->objects[0]->color.g, editor->objects[0]->color.r);
  EXPECT_EQ(editor->mode, OBJECT_MODE_SELECT);

  editor->previous = 0;
  editor->hitPoint = {0, 0, -100};  // a short segment well away from the crate
  for (int frame = 1; frame <= 10; ++frame) Frame();
  EXPECT_EQ(editor->selected, 0);
  Frame();
  EXPECT_EQ(editor->selected, -1);
  EXPECT_EQ(editor->previous, -1);
  EXPECT_EQ(editor->objects[0]->color.r, 0.2f);
}

// Alt puts the free camera high above the stage looking almost straight down (89 degrees of pitch),
// only while the free camera is the active one.
TEST_F(ObjectEditorTest, AltLooksDownOnTheStageFromTheFreeCamera) {
  Build({Crate({0, 0, 0})});
  ASSERT_NE(editor->camera, nullptr);
  editor->camera->Init();  // its cameras, as the scene's start makes them
  CameraBase *free = editor->camera->GetCamera(CAMERA_FREE);
  ASSERT_NE(free, nullptr);
  for (int alt : {OBJECT_KEY_LALT, OBJECT_KEY_RALT}) {
    free->transform.position = {1, 2, 3};
    free->transform.rotation = {0.5f, 0.25f, 0};
    editor->camera->activeIndex = CAMERA_TARGET;
    Shortcut({alt});
    EXPECT_EQ(free->transform.position.y, 2.0f) << alt;
    EXPECT_EQ(free->transform.rotation.x, 0.5f) << alt;
    editor->camera->activeIndex = CAMERA_FREE;
    Shortcut({alt});
    EXPECT_EQ(free->transform.position.x, 0.0f) << alt;
    EXPECT_EQ(free->transform.position.y, 10000.0f) << alt;
    EXPECT_EQ(free->transform.position.z, 0.0f) << alt;
    EXPECT_NEAR(free->transform.rotation.x, 89.0 * 3.14159265358979 / 180.0, 1e-6) << alt;
    EXPECT_EQ(free->transform.rotation.y, 0.0f) << alt;
    EXPECT_EQ(free->transform.rotation.z, 0.0f) << alt;
  }
}

// In the create and edit modes the preview is a new instance placed by scale, then the turns about
// Z, X and Y (degrees into radians), then the move; a capsule kind shows its wire capsule from the
// top height down to the position; then the green, red and blue axes through the position.
TEST_F(ObjectEditorTest, PreviewIsPlacedAndCrossedByItsAxes) {
  Build({Crate({0, 0, 0})});
  editor->mode = OBJECT_MODE_CREATE;
  editor->edit.modelKind = 3;
  editor->edit.scale = {2, 3, 4};
  editor->edit.rotation = {90, 90, 45};
  editor->edit.position = {10, 20, 30};
  editor->edit.collisionKind = 1;
  editor->edit.topPosition = {0, 150, 0};
  editor->edit.hitRadius = 25;
  W().lineColours.clear();
  W().capsuleShapes.clear();
  editor->Draw();
  // The newest instance (after the cached model): rendered once, destroyed again.
  const fakeplay::Model &preview = W().models.at(W().nextHandle - 1);
  EXPECT_EQ(preview.path, "data/model/kind3.mv1");
  EXPECT_EQ(preview.renders, 1);
  EXPECT_FALSE(preview.live);
  ASSERT_TRUE(preview.hasWorld);
  const float half = 1.5707963267948966f, quarter = 0.7853981633974483f;
  const MAT4F want = Mat4F_Product(
      Mat4F_Product(Mat4F_Product(Mat4F_Product(Mat4F_Scaling({2, 3, 4}), Mat4F_RotationZ(quarter)), Mat4F_RotationX(half)),
                    Mat4F_RotationY(half)),
      Mat4F_Translation({10, 20, 30}));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(preview.world.m[r][c], want.m[r][c], 1e-4f) << r << c;
  }
  ASSERT_EQ(W().capsuleShapes.size(), 1u);
  const fakeplay::Shape3D &capsule = W().capsuleShapes[0];
  EXPECT_EQ(capsule.a.x, 10.0f);
  EXPECT_EQ(capsule.a.y, 170.0f);
  EXPECT_EQ(capsule.a.z, 30.0f);
  EXPECT_EQ(capsule.b.y, 20.0f);
  EXPECT_EQ(capsule.radius, 25.0f);
  EXPECT_EQ(capsule.divisions, 8);
  EXPECT_EQ(capsule.diffuse, MakeColorCode(255, 255, 0));
  EXPECT_EQ(capsule.specular, MakeColorCode(255, 255, 255));
  EXPECT_EQ(capsule.fill, 0);
  // The grid lines come first (white); the last three are the axes.
  ASSERT_GE(W().lineColours.size(), 3u);
  const size_t n = W().lineColours.size();
  EXPECT_EQ(W().lineColours[n - 3], MakeColorCode(0, 255, 0));
  EXPECT_EQ(W().lineColours[n - 2], MakeColorCode(255, 0, 0));
  EXPECT_EQ(W().lineColours[n - 1], MakeColorCode(0, 0, 255));
}

TEST(ObjectGrid, SnapRoundsHalvesAwayFromZero) {
  const struct {
    float in, out;
  } cases[] = {{14.9f, 10}, {15, 20}, {-15, -20}, {-14.9f, -10}, {0, 0}, {4.99f, 0}, {5, 10}, {1234.5f, 1230}};
  for (const auto &c : cases) EXPECT_EQ(SnapToGrid(c.in), c.out) << c.in;
}

}  // namespace
