// The Live2D wrapper: without the vendor's core library every start fails with -1 and no log line;
// stand-in libraries made for these tests (beside the test program) exercise the loading by full path
// and the resolution of the 36 entry points, with the one log line for a missing one; model handles
// die with the wrapper; the framework string hashes, keeps short texts inline and converts.

#include <windows.h>

#include "ModelTestSupport.h"
#include "QnGraphicsScreen.h"
#include "QnLive2DCubism4.h"

namespace {

std::wstring BesideProgram(const wchar_t *name) {
  wchar_t path[1024];
  const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
  std::wstring p(path, length);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

class ModelLive2DTest : public ModelTest {
 protected:
  void TearDown() override {
    Live2DWrapper_Terminate();
    g_Live2DWrapper.CoreLibraryPath[0] = 0;
    ModelTest::TearDown();
  }
  void Choose(const std::wstring &path) {
    wcsncpy(g_Live2DWrapper.CoreLibraryPath, path.c_str(), LIVE2D_PATH_CHARS - 1);
  }
};

TEST_F(ModelLive2DTest, WithoutTheCoreLibraryEverythingFailsQuietly) {
  ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(BesideProgram(L"Live2DCubismCore.dll").c_str()));
  const int lines = CountLines(ReadLog());
  EXPECT_EQ(-1, Live2DWrapper_LoadCoreLibrary());
  EXPECT_EQ(-1, Live2DWrapper_Initialize());
  EXPECT_EQ(0, g_Live2DWrapper.Ready);
  EXPECT_EQ(nullptr, g_Live2DWrapper.CoreLibrary);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Initialized);
  EXPECT_EQ(lines, CountLines(ReadLog()));
  EXPECT_EQ(0, Live2DWrapper_Terminate());
  // A name without its folder would be searched for: refused, with the failure logged.
  Choose(L"Live2DCubismCore.dll");
  EXPECT_EQ(-1, Live2DWrapper_LoadCoreLibrary());
  EXPECT_NE(std::string::npos, ReadLog().find("Live2DCubismCore.dll の読み込みに失敗しました"));
}

TEST_F(ModelLive2DTest, EveryEntryPointIsResolvedFromAFullPath) {
  Choose(BesideProgram(L"fake_live2d_full.dll"));
  ASSERT_EQ(0, Live2DWrapper_Initialize()) << ReadLog();
  EXPECT_EQ(1, g_Live2DWrapper.Ready);
  for (int i = 0; i < LIVE2D_API_COUNT; ++i) {
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(g_Live2DWrapper.CoreLibrary), Live2DApiNames[i].Plain)),
              g_Live2DWrapper.Api[i])
        << Live2DApiNames[i].Plain;
    EXPECT_NE(nullptr, g_Live2DWrapper.Api[i]) << Live2DApiNames[i].Plain;
  }
  EXPECT_NE(std::string::npos, ReadLog().find("Live2DCubismCore.dll の読み込みに成功しました"));
  // Model handles: their objects die with them, all at once.
  static int destroyed = 0;
  struct Probe : LIVE2D_MODEL_OBJECT {
    ~Probe() override { ++destroyed; }
  };
  destroyed = 0;
  for (int i = 0; i < 3; ++i) {
    const int handle = Handle_Create(HANDLE_TYPE_LIVE2D_MODEL, 0, -1);
    ASSERT_GE(handle, 0);
    LIVE2DMODEL_HANDLE_DATA *data = reinterpret_cast<LIVE2DMODEL_HANDLE_DATA *>(Handle_GetRecord(handle));
    EXPECT_EQ(-1, data->Index);
    EXPECT_EQ(1.0f, data->ScaleX);
    data->Model = new Probe;
  }
  Live2DWrapper_DestroyAllModels();
  EXPECT_EQ(3, destroyed);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Num);
  EXPECT_EQ(0, Live2DWrapper_Terminate());
  EXPECT_EQ(nullptr, g_Live2DWrapper.CoreLibrary);
  EXPECT_EQ(nullptr, g_Live2DWrapper.Api[5]);
}

// The graphics end and a screen-mode change take the Live2D models with them (their objects hold
// device resources).
TEST_F(ModelLive2DTest, GraphicsEndAndModeChangeDestroyTheModels) {
  Choose(BesideProgram(L"fake_live2d_full.dll"));
  ASSERT_EQ(0, Live2DWrapper_Initialize()) << ReadLog();
  static int destroyed = 0;
  struct Probe : LIVE2D_MODEL_OBJECT {
    ~Probe() override { ++destroyed; }
  };
  auto make = [](int count) {
    for (int i = 0; i < count; ++i) {
      const int handle = Handle_Create(HANDLE_TYPE_LIVE2D_MODEL, 0, -1);
      ASSERT_GE(handle, 0);
      reinterpret_cast<LIVE2DMODEL_HANDLE_DATA *>(Handle_GetRecord(handle))->Model = new Probe;
    }
  };
  destroyed = 0;
  make(2);
  ASSERT_EQ(0, Graphics_Screen_ChangeMode(800, 600, 32, 0, 60, 0));
  EXPECT_EQ(2, destroyed);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Num);
  make(3);
  ASSERT_EQ(0, Graphics_ShutDown());
  EXPECT_EQ(5, destroyed);
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Num);
}

TEST_F(ModelLive2DTest, AMissingEntryPointIsNamedOnce) {
  Choose(BesideProgram(L"fake_live2d_nomoc.dll"));
  const int lines = CountLines(ReadLog());
  EXPECT_EQ(-1, Live2DWrapper_Initialize());
  const std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find("Error : Live2D API csmGetMocVersion\t\t\t\tを取得できませんでした")) << log;
  EXPECT_EQ(2, CountLines(log) - lines);  // the load, then the missing entry
  EXPECT_EQ(0, g_Live2DWrapper.Ready);
  EXPECT_EQ(nullptr, g_Live2DWrapper.CoreLibrary);
}

TEST_F(ModelLive2DTest, FrameworkStrings) {
  const struct {
    const char *text;
    int hash;
  } hashes[] = {{"a", 97}, {"ab", 97 + 98 * 31}, {"", 0}};
  for (auto &h : hashes) EXPECT_EQ(h.hash, D_csmString(h.text).Hash()) << h.text;
  // The hash by its rule, from the terminator back, in 32-bit wrap-around.
  const char *longer = "ParamAngleX_and_some_more_text";
  uint32_t want = 0;
  for (int i = int(strlen(longer)); i >= 0; --i) want = want * 31u + uint32_t(int32_t(static_cast<signed char>(longer[i])));
  EXPECT_EQ(int32_t(want) == -1 ? -2 : int32_t(want), D_csmString(longer).Hash());
  const std::string t62(62, 'x'), t63(63, 'y');
  D_csmString s62(t62.c_str()), s63(t63.c_str());
  EXPECT_TRUE(s62.IsInline());
  EXPECT_FALSE(s63.IsInline());
  EXPECT_TRUE(s63 == t63.c_str());
  D_csmString copy(s63);
  EXPECT_TRUE(copy == t63.c_str());
  EXPECT_EQ(s63.Hash(), copy.Hash());
  D_csmString japanese("\xE6\x97\xA5\xE6\x9C\xAC");  // two characters in UTF-8
  EXPECT_EQ(std::wstring(L"\u65E5\u672C"), japanese.GetWideCStr());
  copy = "short";
  EXPECT_TRUE(copy.IsInline());
  EXPECT_STREQ("short", copy.GetNativeCStr());
}

// The check of a resolved table names the first missing entry only, with the padding of its name's
// kind: the decorated table is checked from its first entry, the plain one after csmGetVersion.
TEST_F(ModelLive2DTest, TheFirstMissingEntryIsNamedWithItsOwnPadding) {
  const struct {
    bool decorated;
    int missing, alsoMissing;
    const char *line;
  } live2dCheckRows[] = {
      {true, 0, 5, "Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした"},
      {true, 16, 30, "Error : Live2D API _csmGetPartCount@4\t\t\t\t\tを取得できませんでした"},
      {true, 11, -1, "Error : Live2D API _csmGetParameterIds@4\t\t\t\tを取得できませんでした"},
      {false, 11, 12, "Error : Live2D API csmGetParameterIds \t\t\tを取得できませんでした"},
      {false, 19, -1, "Error : Live2D API csmGetPartParentPartIndices \tを取得できませんでした"},
      {false, 35, -1, "Error : Live2D API csmResetDrawableDynamicFlags\tを取得できませんでした"},
  };
  static int live2dCheckEntry = 0;
  void *table[LIVE2D_API_COUNT];
  for (const auto &r : live2dCheckRows) {
    SCOPED_TRACE(r.line);
    for (void *&p : table) p = &live2dCheckEntry;
    EXPECT_EQ(0, Live2DWrapper_CheckApi(table, r.decorated, r.decorated ? 0 : 1));
    table[r.missing] = nullptr;
    if (r.alsoMissing >= 0) table[r.alsoMissing] = nullptr;
    const std::string before = ReadLog();
    EXPECT_EQ(-1, Live2DWrapper_CheckApi(table, r.decorated, r.decorated ? 0 : 1));
    const std::string added = ReadLog().substr(before.size());
    EXPECT_EQ(1, CountLines(added)) << added;
    const size_t at = added.find(r.line);
    ASSERT_NE(std::string::npos, at) << added;
    const char next = added[at + std::strlen(r.line)];  // the line ends right after the text
    EXPECT_TRUE(next == '\n' || next == '\r') << added;
  }
  // The plain table's csmGetVersion is the one that chose it: not checked again.
  for (void *&p : table) p = &live2dCheckEntry;
  table[0] = nullptr;
  EXPECT_EQ(0, Live2DWrapper_CheckApi(table, false, 1));
}

// A text too long for the inline buffer whose block cannot be had: -1, and the string keeps the value
// it had, short or long, with its hash.
TEST_F(ModelLive2DTest, AFailedAssignKeepsTheStringsValue) {
  const std::string live2dLongText(200, 'q');
  for (const std::string &before : {std::string(100, 'p'), std::string(10, 's')}) {
    SCOPED_TRACE(before.size());
    D_csmString s(before.c_str());
    const int hash = s.Hash();
    Memory_FailAllocation(0);
    EXPECT_EQ(-1, s.Assign(live2dLongText.c_str(), int(live2dLongText.size())));
    EXPECT_EQ(0, Memory_FailAllocation(-1));  // the armed failure was the assignment's
    EXPECT_EQ(int(before.size()), s.Length());
    EXPECT_TRUE(s == before.c_str());
    EXPECT_STREQ(before.c_str(), s.GetRawString());
    EXPECT_EQ(hash, s.Hash());
    EXPECT_STREQ(before.c_str(), s.GetNativeCStr());
  }
}

}  // namespace

namespace {

// Start-up opens the shader pack of the active Direct3D version (11 on the recording back end) as an
// archive of compiled shader objects, makes the shared JSON values and the id table; shut-down frees
// all of it.
TEST_F(ModelLive2DTest, ShaderPackJsonValuesAndIds) {
  const int blocks = Memory_GetAllocCount();
  Choose(BesideProgram(L"fake_live2d_full.dll"));
  ASSERT_EQ(0, Live2DWrapper_Initialize()) << ReadLog();
  EXPECT_EQ(1, g_Live2DWrapper.Direct3D11);
  ASSERT_EQ(1, g_Live2DWrapper.ShaderArchiveOpen);
  for (const char *name : {"Vert.vso", "VertSetupMask.vso", "Pixel.pso", "PixelSetupMask.pso", "PixelMasked.pso",
                           "PixelMaskedInverted.pso"}) {
    int64_t offset = -1, size = 0;
    ASSERT_EQ(0, Archive_GetFileInfo(&g_Live2DWrapper.ShaderArchive, 32765, name, &offset, &size)) << name;
    ASSERT_GT(size, 32) << name;
    // Direct3D 11 shader objects are DXBC containers that state their own size.
    const uint8_t *code = static_cast<const uint8_t *>(Archive_GetImage(&g_Live2DWrapper.ShaderArchive)) + offset;
    EXPECT_EQ(0, std::memcmp(code, "DXBC", 4)) << name;
    uint32_t stated = 0;
    std::memcpy(&stated, code + 24, 4);
    EXPECT_EQ(uint64_t(size), stated) << name;
  }
  int64_t offset = 0, size = 0;
  EXPECT_EQ(-1, Archive_GetFileInfo(&g_Live2DWrapper.ShaderArchive, 32765, "Missing.pso", &offset, &size));

  // The shared values answer as their kinds; everything else gives the defaults.
  D_JsonValue *t = D_JsonValue::TrueValue, *f = D_JsonValue::FalseValue, *n = D_JsonValue::NullValue,
              *e = D_JsonValue::ErrorValue;
  ASSERT_TRUE(t && f && n && e);
  EXPECT_TRUE(t->IsBool() && t->ToBoolean(false) && t->Equals(true) && !t->Equals(false) && t->IsStatic());
  EXPECT_FALSE(f->ToBoolean(true));
  EXPECT_STREQ("true", t->GetRawString());
  EXPECT_STREQ("false", f->GetRawString());
  EXPECT_TRUE(n->IsNull() && n->IsStatic() && !n->IsError());
  EXPECT_STREQ("D_JsonNullValue", n->GetRawString());
  EXPECT_TRUE(e->IsError() && e->IsString() && e->IsStatic());
  EXPECT_STREQ("ERROR", e->GetRawString());
  EXPECT_EQ(7, n->ToInt(7));
  EXPECT_EQ(2.5f, t->ToFloat(2.5f));
  EXPECT_EQ(0, t->GetSize());
  EXPECT_EQ(0, n->GetKeys().GetSize());
  // Indexing what is no container gives the shared error as it is; the mismatch call names itself.
  EXPECT_EQ(e, &(*t)[3]);
  EXPECT_STREQ("ERROR", e->GetRawString());
  EXPECT_EQ(e, &t->ReturnTypeMismatchError());
  EXPECT_STREQ("D_JsonError:type mismatch", e->GetRawString());
  D_JsonString s("abc");
  EXPECT_TRUE(s.IsString() && !s.IsStatic() && !s.IsError());
  EXPECT_TRUE(s.Equals("abc"));
  EXPECT_FALSE(s.Equals("abd"));
  EXPECT_FALSE(s.Equals("ab"));
  EXPECT_TRUE(s.Equals(D_csmString("abc")));
  EXPECT_FALSE(s.Equals(D_csmString("abcd")));
  EXPECT_STREQ(L"abc", static_cast<D_JsonValue &>(s).GetWideString());

  // Ids: one string per name.
  D_csmString *a = Live2DWrapper_GetId(g_Live2DWrapper.IdTable, "ParamAngleX");
  D_csmString *b = Live2DWrapper_GetId(g_Live2DWrapper.IdTable, "ParamAngleY");
  ASSERT_NE(nullptr, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Live2DWrapper_GetId(g_Live2DWrapper.IdTable, "ParamAngleX"));
  EXPECT_EQ(2, g_Live2DWrapper.IdTable->Count);

  EXPECT_EQ(0, Live2DWrapper_Terminate());
  EXPECT_EQ(nullptr, D_JsonValue::TrueValue);
  EXPECT_EQ(nullptr, g_Live2DWrapper.IdTable);
  EXPECT_EQ(0, g_Live2DWrapper.ShaderArchiveOpen);
  s.GetString(D_csmString(), D_csmString()).Clear();  // the local value's blocks go before the count
  EXPECT_EQ(blocks, Memory_GetAllocCount());
  // A second start reuses the pack decoded in place.
  ASSERT_EQ(0, Live2DWrapper_Initialize());
  EXPECT_EQ(1, g_Live2DWrapper.ShaderArchiveOpen);
}

}  // namespace
