// The model module: start without a device, load paths split into folder and title, the failures of a
// load and their log lines, asynchronous loads through the loader's jobs, reference counting of bases
// by their instances, the load-settings snapshot and the physics name filter.

#include <windows.h>

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;

// One cube with one material, placed under the child frame, makes a model of exactly one mesh. The
// tests below compare MV1GetMeshCount with 1, so adding a second mesh here would break them.
Model SmallModel() {
  Builder b;
  const int root = b.AddFrame("Root");
  const int child = b.AddFrame("Child", root, {{1, 0, 0}, {}, {1, 1, 1}, 0});
  AddCube(b, child, b.AddMaterial("M", {1, 1, 1, 1}));
  return b.Finish();
}

class ModelModuleTest : public ModelTest {};

TEST_F(ModelModuleTest, PathsSplitIntoFolderAndTitle) {
  wchar_t title[1536], folder[1024];
  // The sizes are passed as sizeof, in bytes and not in characters: with the two-byte wchar_t of
  // Windows, title is 3072 bytes and folder 2048.
  ASSERT_EQ(0, MV1SplitModelPath(L"plain.mv1", title, sizeof(title), folder, sizeof(folder)));
  EXPECT_EQ(std::wstring(L"plain"), title);
  EXPECT_EQ(CurrentDir(), folder);
  // Only the last extension is cut, so "model.x.mv1" gives "model.x". A drive's root keeps its
  // backslash, while the deeper folder in the next case ends without one.
  ASSERT_EQ(0, MV1SplitModelPath(L"C:\\model.x.mv1", title, sizeof(title), folder, sizeof(folder)));
  EXPECT_EQ(std::wstring(L"model.x"), title);
  EXPECT_EQ(std::wstring(L"C:\\"), folder);
  // A relative folder is joined to the current directory and its forward slashes come out as
  // backslashes.
  ASSERT_EQ(0, MV1SplitModelPath(L"data/model/enemy/fox.mv1", title, sizeof(title), folder, sizeof(folder)));
  EXPECT_EQ(std::wstring(L"fox"), title);
  EXPECT_EQ(CurrentDir() + L"\\data\\model\\enemy", folder);
  // "D:" without a slash means the current directory of that drive, which depends on the machine,
  // so the folder is left unchecked.
  ASSERT_EQ(0, MV1SplitModelPath(L"D:noextension", title, sizeof(title), folder, sizeof(folder)));
  EXPECT_EQ(std::wstring(L"noextension"), title);
}

TEST_F(ModelModuleTest, AMissingFileLogsItsFullPathAndLeavesNoHandle) {
  // The log keeps growing, so the test counts the lines before and after the load and compares the
  // difference.
  const int lines = CountLines(ReadLog());
  EXPECT_EQ(-1, MV1LoadModelFile("no_such_model.mv1"));
  const std::string log = ReadLog();
  EXPECT_EQ(1, CountLines(log) - lines);
  EXPECT_NE(std::string::npos, log.find("Model File Open Error : ")) << log;
  EXPECT_NE(std::string::npos, log.find("no_such_model.mv1")) << log;
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL].Num);
  // A file no reader takes: the .mv1 reader says nothing, the load fails.
  WriteBytes("not_a_model.mv1", Bytes{'P', 'M', 'X', ' ', 1, 2, 3});
  EXPECT_EQ(-1, MV1LoadModelFile("not_a_model.mv1"));
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL].Num);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
  // A file that no reader knows at all: the readers before it decline without a word, the lone-motion
  // reader, tried last, logs its version line, and the load adds none of its own.
  WriteBytes("plain_text.mv1", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  // The old text is kept so that its length can cut it off below, which leaves only what this one
  // load wrote.
  const std::string before = ReadLog();
  EXPECT_EQ(-1, MV1LoadModelFile("plain_text.mv1"));
  const std::string added = ReadLog().substr(before.size());
  EXPECT_EQ(1, CountLines(added)) << added;
  EXPECT_NE(std::string::npos, added.find("VMD Load Error : ")) << added;
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL].Num);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
}

TEST_F(ModelModuleTest, InstancesCountTheirBase) {
  WriteBytes("small.mv1", WriteMv1(SmallModel()));
  const int first = MV1LoadModelFile("small.mv1");
  ASSERT_GE(first, 0);
  const int second = MV1CloneModel(first);
  const int third = MV1CloneModel(second);
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  MV1_BASE_MODEL *base = BaseOf(first);
  // The base's handle is read while the first instance still exists, because its record can't be
  // asked once it has been destroyed.
  const int baseHandle = MV1_GetModel(first)->BaseHandle;
  // The loaded model and its two clones make three. The third was cloned from a clone and still
  // counts on the same base, so there is no chain of bases.
  EXPECT_EQ(3, base->RefCount);
  EXPECT_EQ(3, base->InstanceCount);
  EXPECT_EQ(MV1_GetModel(third), base->FirstInstance) << "a new instance goes to the front";
  EXPECT_EQ(0, MV1DestroyModel(first));
  EXPECT_EQ(2, base->RefCount);
  EXPECT_EQ(1, MV1GetMeshCount(second)) << "the clones still draw from the base";
  EXPECT_EQ(0, MV1DestroyModel(second));
  // One instance is left here, so the base must still be found. From the next destroy on, the base
  // pointer must not be read, which is why the last check goes through the handle.
  EXPECT_NE(nullptr, MV1_GetBase(baseHandle));
  EXPECT_EQ(0, MV1DestroyModel(third));
  EXPECT_EQ(nullptr, MV1_GetBase(baseHandle)) << "the last instance frees its base";
  // Handles of another type are no models.
  EXPECT_EQ(-1, MV1DestroyModel(baseHandle));
  EXPECT_EQ(-1, MV1CloneModel(-1));
}

TEST_F(ModelModuleTest, WithoutADeviceNoModelLoads) {
  WriteBytes("small.mv1", WriteMv1(SmallModel()));
  // The module is shut down first so that the next initialization meets the missing device. That
  // initialization still returns 0, and only Ready tells that models can't be loaded.
  MV1ShutdownModule();
  g_GraphicsSystem.HardwareActive = 0;
  EXPECT_EQ(0, MV1InitializeModule());
  EXPECT_EQ(0, g_MV1Module.Ready);
  EXPECT_EQ(-1, MV1LoadModelFile("small.mv1"));
  EXPECT_EQ(-1, MV1GetMeshCount(0));
  // The device flag and the module are global state, so both are brought back before the test
  // ends.
  g_GraphicsSystem.HardwareActive = 1;
  EXPECT_EQ(0, MV1InitializeModule());
  EXPECT_EQ(1, g_MV1Module.Ready);
}

TEST_F(ModelModuleTest, AsynchronousLoadsFinishOnFirstUse) {
  WriteBytes("small.mv1", WriteMv1(SmallModel()));
  StartLoader();
  std::vector<int> models;
  for (int i = 0; i < 8; ++i) models.push_back(MV1LoadModelFile("small.mv1"));
  // With the loader running, a missing file isn't reported by the load call as -1, as it is in a
  // synchronous load. The failure shows only when the handle is used.
  const int missing = MV1LoadModelFile("async_missing.mv1");
  ASSERT_GE(missing, 0) << "the handle exists before its job has run";
  for (int model : models) {
    ASSERT_GE(model, 0);
    // No wait comes before this call: asking for the mesh count has to finish the load itself. The
    // check that the handle is no longer loading therefore has to follow it.
    EXPECT_EQ(1, MV1GetMeshCount(model));
    EXPECT_EQ(0, Handle_IsASyncLoading(model));
  }
  EXPECT_EQ(-1, MV1GetMeshCount(missing)) << "a failed load ends its handle";
  ASyncLoad_WaitHandle(missing, 1);
  EXPECT_EQ(nullptr, Handle_GetRecord(missing));
  for (int model : models) EXPECT_EQ(0, MV1DestroyModel(model));
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
}

TEST_F(ModelModuleTest, DestroyingAModelWhileItLoadsLeavesNothing) {
  WriteBytes("small.mv1", WriteMv1(SmallModel()));
  StartLoader();
  for (int i = 0; i < 6; ++i) {
    const int model = MV1LoadModelFile("small.mv1");
    ASSERT_GE(model, 0);
    EXPECT_EQ(0, MV1DestroyModel(model));
  }
  // Jobs that started before the delete end their bases with their instances.
  for (int i = 0; i < 1000 && (HandleManagerTable[HANDLE_TYPE_MODEL].Num > 0 || GetASyncLoadJobCount() > 0); ++i) {
    // The main thread has to keep serving the loader's requests while it waits for the jobs to
    // end.
    ASyncLoad_ProcessMainThreadRequests();
    // With the limit of 1000 rounds, a job that never ends leads to a failed check below and not
    // to an endless loop.
    Sleep(1);
  }
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL].Num);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
}

TEST_F(ModelModuleTest, SnapshotTakesTheGlobalSettings) {
  MV1_LOAD_SETTINGS s;
  // Zero stands for "not set" and comes out of the snapshot as 54, while the 20 set further down
  // is passed on unchanged.
  g_MV1Module.Settings.MaxBonesPerTriangleList = 0;
  g_MV1Module.Settings.UseExtraMotionFile = 0;
  Base_WStrCopy(g_MV1Module.Settings.ExtraMotionFile, L"extra.vmd");
  MV1CaptureLoadSettings(&s);
  EXPECT_EQ(54, s.MaxBonesPerTriangleList);
  EXPECT_FLOAT_EQ(1.5620697f, s.SmoothingAngle);
  // The test doesn't fill s beforehand, so the capture must write the empty name itself.
  EXPECT_EQ(0, s.ExtraMotionFile[0]) << "the file name is copied only when it is used";
  g_MV1Module.Settings.MaxBonesPerTriangleList = 20;
  g_MV1Module.Settings.UseExtraMotionFile = 1;
  MV1CaptureLoadSettings(&s);
  EXPECT_EQ(20, s.MaxBonesPerTriangleList);
  EXPECT_EQ(std::wstring(L"extra.vmd"), s.ExtraMotionFile);
}

TEST_F(ModelModuleTest, PhysicsNameFilterWithEmptyListsReturnsTheFlag) {
  EXPECT_EQ(1, MV1IsPhysicsBodyExcluded("body", 1));
  EXPECT_EQ(0, MV1IsPhysicsBodyExcluded("body", 0));
  EXPECT_EQ(1, MV1IsPhysicsBodyExcludedW(L"body", 1));
  EXPECT_EQ(0, MV1IsPhysicsBodyExcludedW(L"body", 0));
  g_MV1Module.PhysicsFilterCount = 1;
  Base_WStrCopy(g_MV1Module.PhysicsFilterNamesW[0], L"hair");
  std::strcpy(g_MV1Module.PhysicsFilterNames[0], "hair");
  // A name matches when it contains the filter text: "long hair" contains "hair" and gives 1
  // although the flag is 0. "skirt" doesn't match and falls back to its flag.
  EXPECT_EQ(1, MV1IsPhysicsBodyExcludedW(L"long hair", 0));
  EXPECT_EQ(0, MV1IsPhysicsBodyExcludedW(L"skirt", 0));
  EXPECT_EQ(1, MV1IsPhysicsBodyExcluded("long hair", 0));
  // In mode 1 a match alone is not enough, the flag must be set too: "long hair" gives 1 with flag
  // 1 and 0 with flag 0, and "skirt" gives 0 even with flag 1.
  g_MV1Module.PhysicsFilterMode = 1;
  EXPECT_EQ(1, MV1IsPhysicsBodyExcludedW(L"long hair", 1));
  EXPECT_EQ(0, MV1IsPhysicsBodyExcludedW(L"skirt", 1));
  EXPECT_EQ(0, MV1IsPhysicsBodyExcludedW(L"long hair", 0));
  g_MV1Module.PhysicsFilterMode = 0;
  g_MV1Module.PhysicsFilterCount = 0;
}

// The handle a converted base is made in: a ModelBase handle (not a model), pending while an
// asynchronous load has it; the conversion makes its bases this way.
TEST_F(ModelModuleTest, ModelBaseHandlesAreMadeForTheConverter) {
  const int before = HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num;
  const int handle = MV1CreateModelBaseHandle(0);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(before + 1, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
  EXPECT_EQ(0, Handle_IsASyncLoading(handle));
  EXPECT_NE(nullptr, MV1_GetBase(handle));
  EXPECT_EQ(nullptr, MV1_GetModelRecord(handle, 0)) << "a base is no model";
  Handle_Delete(handle);
  EXPECT_EQ(before, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
  const int pending = MV1CreateModelBaseHandle(1);
  ASSERT_GE(pending, 0);
  EXPECT_EQ(1, Handle_IsASyncLoading(pending));
  // One decrement is enough to end the pending state, so the handle was made with a load count of
  // one. The base stays in place and still has to be deleted.
  Handle_DecASyncLoadCount(pending);
  EXPECT_EQ(0, Handle_IsASyncLoading(pending));
  EXPECT_NE(nullptr, MV1_GetBase(pending));
  Handle_Delete(pending);
  EXPECT_EQ(before, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
}

}  // namespace
