// Shader and buffer handles over the recording back end: the registered records and callbacks,
// creation and deletion (nothing left allocated), the user-shader and shader-texture selections, and
// the buffers' CPU copies with their bounds.

#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "BufferHandle.h"
#include "QnGraphicsShader.h"
#include "Quenra.h"
#include "RecordingBackEnd.h"

namespace {

// A back end's shader creation as the Direct3D 11 one fills the record: kind, its own copy of the
// code and an object; frees the caller's code when asked to.
int FakeFailCreate = 0;
int FakeNoObject = 0;  // answers success without making an object
// Each call is recorded first, so a test can count refused creations as well as successful ones.
// FakeNoObject is tested before FakeFailCreate: it answers 0 and leaves the record untouched,
// while FakeFailCreate answers -1.
int FakeShaderCreate(SHADER_HANDLE_DATA *shader, int kind, const void *code, int size, int flags, int inJob) {
  Recorder_Add(2, "Shader_Create", Recorder_Args(shader, kind, code, size, flags, inJob));
  int result = -1;
  if (FakeNoObject) {
    result = 0;
  } else if (!FakeFailCreate) {
    shader->Kind = kind;
    shader->Code = MEMORY_ALLOC(uint64_t(size));
    std::memcpy(shader->Code, code, size_t(size));
    shader->CodeSize = size;
    // The record's own address serves as the object: it is non-null, and no device is needed to
    // make it.
    shader->PF->Object = shader;
    result = 0;
  }
  // This runs on success, on refusal and on success without an object. It has to stay below the
  // copy, which still reads the code.
  if (flags & GRAPHICS_SHADER_FREE_CODE) Memory_Free(const_cast<void *>(code));
  return result;
}

class GraphicsShaderTest : public GraphicsTest {
 protected:
  // Puts the fake back end in place and sets the conditions a creation needs: a valid device and
  // shaders available. The two fake switches are globals that outlive a test, so they are reset
  // here.
  void StartWithShaders() {
    StartUp(true);
    RecorderTables[2].Shader_Create = FakeShaderCreate;
    Recorder.Results["IsDeviceValid"] = 1;
    g_GraphicsSystem.ShadersAvailable = 1;
    FakeFailCreate = 0;
    FakeNoObject = 0;
  }
  void TearDown() override {
    g_GraphicsSystem.ShadersAvailable = 0;
    GraphicsTest::TearDown();
  }

  static int MakeShader(int kind) {
    // The array is gone once the function returns, which works because the fake copies the bytes
    // during the call. The flags must stay 0, since GRAPHICS_SHADER_FREE_CODE would have this
    // stack memory freed.
    const uint8_t code[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return Graphics_Shader_CreateHandleFromMemory(kind, code, int(sizeof(code)), 0, 0, 0);
  }

  static int MakeBuffer(int type, int elementSize, int count) { return MakeBufferHandle(type, elementSize, count); }
  // Reads either buffer type through the vertex record, so it relies on Data lying at the same
  // offset in the index record. The pointer leads to the live CPU copy, so writes made later show
  // through it.
  static const uint8_t *BufferBytes(int handle, int type) {
    return static_cast<const uint8_t *>(
        reinterpret_cast<VERTEX_BUFFER_HANDLE_DATA *>(Handle_GetTypedRecord(handle, type))->Data);
  }
};

// ---- Records ------------------------------------------------------------------------------------

TEST_F(GraphicsShaderTest, TypesAreRegisteredWithTheirRecordsAndCallbacks) {
  StartWithShaders();
  // Sizes and limits are literals rather than sizeof, so a record that changes its layout fails
  // here.
  const struct {
    int type, bytes, max;
  } types[] = {{HANDLE_TYPE_SHADER, 144, 4096},
               {HANDLE_TYPE_SHADER_CONSTANT_BUFFER, 112, 32768},
               {HANDLE_TYPE_VERTEX_BUFFER, 128, 16384},
               {HANDLE_TYPE_INDEX_BUFFER, 128, 16384}};
  for (const auto &t : types) {
    const HANDLE_TYPE_MANAGER &m = HandleManagerTable[t.type];
    EXPECT_TRUE(m.Initialized) << t.type;
    EXPECT_EQ(m.RecordSize, t.bytes) << t.type;
    EXPECT_EQ(m.MaxNum, t.max) << t.type;
    EXPECT_NE(m.InitializeCallback, nullptr) << t.type;
    EXPECT_NE(m.TerminateCallback, nullptr) << t.type;
  }
  // Every record's back-end pointer points at its own back-end part.
  const int shader = Handle_Create(HANDLE_TYPE_SHADER, 0, -1);
  const int constants = Handle_Create(HANDLE_TYPE_SHADER_CONSTANT_BUFFER, 0, -1);
  const int index = Handle_Create(HANDLE_TYPE_INDEX_BUFFER, 0, -1);
  auto *s = Handle_Get<SHADER_HANDLE_DATA>(shader, HANDLE_TYPE_SHADER);
  auto *c = Handle_Get<SHADER_CONSTANT_BUFFER_HANDLE_DATA>(constants, HANDLE_TYPE_SHADER_CONSTANT_BUFFER);
  auto *i = Handle_Get<INDEX_BUFFER_HANDLE_DATA>(index, HANDLE_TYPE_INDEX_BUFFER);
  ASSERT_TRUE(s && c && i);
  // PF points into the record itself, so a record copied byte for byte would still refer to the
  // old one's back-end part. FakeShaderCreate stores its object through this pointer.
  EXPECT_EQ(s->PF, &s->BackEnd);
  EXPECT_EQ(c->PF, &c->BackEnd);
  EXPECT_EQ(i->PF, &i->BackEnd);
}

// ---- Creation and deletion ----------------------------------------------------------------------

TEST_F(GraphicsShaderTest, APixelShaderKeepsACopyAndItsDeletionReleasesBoth) {
  StartWithShaders();
  std::vector<uint8_t> code(40);
  // The bytes run 3, 10, 17 and so on, wrap after 255 and end at 20. None is 0, so a record that
  // still read the caller's buffer would show once that buffer is zeroed.
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(7 * i + 3);
  const int shader = CreatePixelShaderFromMemory(code.data(), int(code.size()));
  ASSERT_GE(shader, 0);
  const RECORDED_CALL *create = Recorder_Last("Shader_Create");
  ASSERT_NE(create, nullptr);
  SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  ASSERT_NE(record, nullptr);
  // The code pointer is the caller's own: a direct creation passes it straight to the back end,
  // and the record's copy is made there.
  EXPECT_EQ(create->Args, Recorder_Args(record, 1, static_cast<const void *>(code.data()), 40, 0, 0));
  EXPECT_EQ(record->Kind, GRAPHICS_SHADER_PIXEL);
  code.assign(code.size(), 0);  // the caller's buffer is not the record's
  // Must stop the test on a mismatch, because the loop below reads 40 bytes of the copy.
  ASSERT_EQ(record->CodeSize, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<const uint8_t *>(record->Code)[i], uint8_t(7 * i + 3));

  EXPECT_EQ(DeleteAnyHandle(shader), 0);
  EXPECT_EQ(Graphics_Shader_GetData(shader, 1), nullptr);
  EXPECT_EQ(Recorder_Count("Shader_Release"), 1);
}

// Each case departs in one value from a call that would succeed, so a failure names the check that
// let it through.
TEST_F(GraphicsShaderTest, RefusedCreationsLeaveNoHandle) {
  StartWithShaders();
  const uint8_t code[8] = {};
  struct Case {
    const char *what;
    int deviceValid, shadersAvailable, failCreate, kind;
    const void *code;
    int size;
  } cases[] = {
      {"no device", 0, 1, 0, 1, code, 8},
      {"shaders not set up", 1, 0, 0, 1, code, 8},
      {"back end refuses", 1, 1, 1, 1, code, 8},
      {"no code", 1, 1, 0, 1, nullptr, 8},
      {"empty code", 1, 1, 0, 1, code, 0},
      {"negative size", 1, 1, 0, 1, code, -8},
      {"unknown kind", 1, 1, 0, 3, code, 8},
  };
  for (const Case &c : cases) {
    Recorder.Results["IsDeviceValid"] = c.deviceValid;
    g_GraphicsSystem.ShadersAvailable = c.shadersAvailable;
    FakeFailCreate = c.failCreate;
    EXPECT_EQ(Graphics_Shader_CreateHandleFromMemory(c.kind, c.code, c.size, 0, 0, 0), -1) << c.what;
    // When the back end refuses, the handle already exists and has to be given back; the count of
    // live handles shows that it was.
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_SHADER].Num, 0) << c.what;
  }
  // Only the back end's refusal reached the back end.
  EXPECT_EQ(Recorder_Count("Shader_Create"), 1);
}

// Code handed over with the free-code flag is freed whatever happens to the creation, and a back
// end that answers success without an object has made nothing.
TEST_F(GraphicsShaderTest, HandedOverCodeIsFreedOnEveryPath) {
  StartWithShaders();
  // Taken after start-up, so the blocks that start-up itself holds are part of the base.
  const int blocks = Memory_GetAllocCount();
  // Without a device the call ends before the back end, so the fake's own free cannot run and the
  // library must release the code itself. With "no object" the back end answers 0, and the handle
  // must still be dropped.
  const struct {
    const char *what;
    int deviceValid, failCreate, noObject, expectHandle;
  } cases[] = {{"no device", 0, 0, 0, 0}, {"back end refuses", 1, 1, 0, 0}, {"no object", 1, 0, 1, 0}, {"made", 1, 0, 0, 1}};
  for (const auto &c : cases) {
    Recorder.Results["IsDeviceValid"] = c.deviceValid;
    FakeFailCreate = c.failCreate;
    FakeNoObject = c.noObject;
    // Every pass needs a new block, since the creation takes ownership of it even when it fails.
    void *code = MEMORY_CALLOC(16);
    const int shader = Graphics_Shader_CreateHandleFromMemory(GRAPHICS_SHADER_PIXEL, code, 16, GRAPHICS_SHADER_FREE_CODE, 0, 0);
    EXPECT_EQ(shader >= 0, c.expectHandle != 0) << c.what;
    if (shader >= 0) {
      EXPECT_EQ(DeleteAnyHandle(shader), 0);
    }
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_SHADER].Num, 0) << c.what;
    EXPECT_EQ(Memory_GetAllocCount(), blocks) << c.what;
  }
}

// ---- Selections ---------------------------------------------------------------------------------

TEST_F(GraphicsShaderTest, SelectionsTakeOnlyTheirKindAndDeletionClearsThem) {
  StartWithShaders();
  const int vertex = MakeShader(GRAPHICS_SHADER_VERTEX);
  const int pixel = MakeShader(GRAPHICS_SHADER_PIXEL);
  ASSERT_GE(vertex, 0);
  ASSERT_GE(pixel, 0);
  // A reference, not a copy, so each check below sees the selection as the last call left it.
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;

  EXPECT_EQ(SelectUserPixelShader(pixel), 0);
  EXPECT_EQ(s.UserPixelShader, pixel);
  // A shader of the wrong kind is refused and the earlier selection stays in force.
  EXPECT_EQ(SelectUserPixelShader(vertex), -1);
  EXPECT_EQ(s.UserPixelShader, pixel);
  EXPECT_EQ(SelectUserVertexShader(pixel), -1);
  EXPECT_EQ(SelectUserVertexShader(vertex), 0);
  EXPECT_EQ(s.UserVertexShader, vertex);
  EXPECT_EQ(SelectUserPixelShader(0x7FFFFFF), -1);  // not a handle at all
  EXPECT_EQ(s.UserPixelShader, pixel);

  // Deleting the selected pixel shader resets only that selection.
  EXPECT_EQ(DeleteAnyHandle(pixel), 0);
  EXPECT_EQ(s.UserPixelShader, 0);
  EXPECT_EQ(s.UserVertexShader, vertex);
  EXPECT_EQ(SelectUserPixelShader(pixel), -1);  // a deleted handle
  // A negative number clears the selection and succeeds, unlike the unknown positive number above,
  // which is refused. 0 stands for no selection.
  EXPECT_EQ(SelectUserVertexShader(-5), 0);
  EXPECT_EQ(s.UserVertexShader, 0);
  // Selecting forwards nothing to the back end.
  EXPECT_EQ(Recorder_Count("FlushVertexBatch"), 0);
}

TEST_F(GraphicsShaderTest, ShaderTextureSlotsTakeGraphsAndShadowMaps) {
  StartWithShaders();
  const int graph = CreateDrawableGraph(16, 16, 0);
  ASSERT_GE(graph, 0);
  const int shadowMap = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, -1);
  ASSERT_GE(shadowMap, 0);
  const int32_t *slots = g_GraphicsSystem.DrawSettings.ShaderTextures;

  EXPECT_EQ(BindShaderTexture(3, graph), 0);
  EXPECT_EQ(slots[3], graph);
  EXPECT_EQ(BindShaderTexture(15, shadowMap), 0);
  EXPECT_EQ(slots[15], shadowMap);
  // -1 empties the slot. -2 is refused below, so not every negative number clears here, whereas
  // the shader selection accepts -5.
  EXPECT_EQ(BindShaderTexture(3, -1), 0);
  EXPECT_EQ(slots[3], 0);
  // 16 and -1 lie just outside the slots 0 to 15. The others name a valid slot with something that
  // is neither a graph nor a shadow map.
  const struct {
    int slot, texture;
  } refused[] = {{16, graph}, {-1, graph}, {0, 0}, {0, -2}, {0, MakeShader(GRAPHICS_SHADER_PIXEL)}};
  for (const auto &r : refused) EXPECT_EQ(BindShaderTexture(r.slot, r.texture), -1) << r.slot << " " << r.texture;
  // Slot 3 is refused here although BindShaderTexture takes it: shadow-map slots have a shorter
  // range of their own.
  for (int slot : {-1, 3, INT_MIN}) EXPECT_EQ(SelectShadowMapSlot(slot, shadowMap), -1) << slot;
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[15], shadowMap);
}

// ---- Buffers ------------------------------------------------------------------------------------

TEST_F(GraphicsShaderTest, VertexWritesStayInsideTheBufferAndUploadTheSameRange) {
  StartWithShaders();
  const int buffer = MakeBuffer(HANDLE_TYPE_VERTEX_BUFFER, 12, 16);
  ASSERT_GE(buffer, 0);
  // The bytes run from 1 to 120, never 0, so copied bytes stand out from the zeroed buffer.
  std::vector<uint8_t> data(12 * 10);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);

  // Past the end, before the start, no data: refused, nothing copied or uploaded.
  EXPECT_EQ(WriteVertexBufferData(10, data.data(), 10, buffer), -1);
  EXPECT_EQ(WriteVertexBufferData(-1, data.data(), 2, buffer), -1);
  EXPECT_EQ(WriteVertexBufferData(0, nullptr, 2, buffer), -1);
  // Start plus count overflows a 32-bit int here and would turn negative, so a plain comparison of
  // the sum with 16 would let it pass.
  EXPECT_EQ(WriteVertexBufferData(2147483647, data.data(), 2, buffer), -1);
  EXPECT_EQ(WriteVertexBufferData(0, data.data(), 2, buffer + 1), -1);
  // 4 + -1 is 3, which is inside the buffer, so the count needs a check of its own besides the end
  // of the range.
  EXPECT_EQ(WriteVertexBufferData(4, data.data(), -1, buffer), -1);
  EXPECT_EQ(WriteVertexBufferData(4, data.data(), INT_MIN, buffer), -1);
  const uint8_t *copy = BufferBytes(buffer, HANDLE_TYPE_VERTEX_BUFFER);
  for (int i = 0; i < 12 * 16; ++i) ASSERT_EQ(copy[i], 0) << i;
  EXPECT_EQ(Recorder_Count("VertexBuffer_SetData"), 0);

  // Elements 6 to 15: the last ten.
  EXPECT_EQ(WriteVertexBufferData(6, data.data(), 10, buffer), 0);
  // Element 6 starts at byte 6 * 12 = 72, which holds 1; the last byte, 191, holds 120.
  for (int i = 0; i < 12 * 16; ++i) EXPECT_EQ(copy[i], i < 72 ? 0 : i - 72 + 1) << i;
  const RECORDED_CALL *upload = Recorder_Last("VertexBuffer_SetData");
  ASSERT_NE(upload, nullptr);
  // The upload gets its range in elements, not bytes, and the caller's data rather than the CPU
  // copy.
  EXPECT_EQ(upload->Args, Recorder_Args(Graphics_VertexBuffer_GetData(buffer), 6,
                                        static_cast<const void *>(data.data()), 10));
  // The back end's refusal is the writer's failure.
  Recorder.Results["VertexBuffer_SetData"] = -1;
  // The range is valid this time, so the -1 can come only from the back end.
  EXPECT_EQ(WriteVertexBufferData(0, data.data(), 1, buffer), -1);
}

TEST_F(GraphicsShaderTest, IndexWritesGoToTheIndexEntryAndTypesDoNotMix) {
  StartWithShaders();
  const int vertices = MakeBuffer(HANDLE_TYPE_VERTEX_BUFFER, 4, 8);
  const int indices = MakeBuffer(HANDLE_TYPE_INDEX_BUFFER, 2, 6);
  const uint16_t list[3] = {0x0102, 0x0304, 0x0506};
  // Three elements from 0 would fit in this buffer of eight, so it is the handle's type that is
  // refused.
  EXPECT_EQ(WriteIndexBufferData(0, list, 3, vertices), -1);
  EXPECT_EQ(WriteVertexBufferData(0, list, 1, indices), -1);
  EXPECT_EQ(WriteIndexBufferData(4, list, 3, indices), -1);
  // 3 + 3 = 6 fills the buffer exactly to its end, while the write from 4 above would reach 7.
  EXPECT_EQ(WriteIndexBufferData(3, list, 3, indices), 0);
  const uint8_t *copy = BufferBytes(indices, HANDLE_TYPE_INDEX_BUFFER);
  // The first three indices stay 0. The rest are stored low byte first, so 0x0102 appears as 2, 1.
  const uint8_t expected[12] = {0, 0, 0, 0, 0, 0, 2, 1, 4, 3, 6, 5};
  EXPECT_EQ(std::memcmp(copy, expected, sizeof(expected)), 0);
  EXPECT_EQ(Recorder_Count("IndexBuffer_SetData"), 1);
  EXPECT_EQ(Recorder_Count("VertexBuffer_SetData"), 0);
}

TEST_F(GraphicsShaderTest, DeletionReleasesDeviceObjectsAndCopies) {
  StartWithShaders();
  const int vertices = MakeBuffer(HANDLE_TYPE_VERTEX_BUFFER, 16, 4);
  const int indices = MakeBuffer(HANDLE_TYPE_INDEX_BUFFER, 4, 4);
  const int constants = Handle_Create(HANDLE_TYPE_SHADER_CONSTANT_BUFFER, 0, -1);
  ASSERT_GE(constants, 0);
  // Fetched before the deletion, after which the handle no longer leads to its record. The address
  // is only compared, never read through.
  const void *constantRecord = Handle_GetTypedRecord(constants, HANDLE_TYPE_SHADER_CONSTANT_BUFFER);
  EXPECT_EQ(DeleteAnyHandle(vertices), 0);
  EXPECT_EQ(DeleteAnyHandle(constants), 0);
  EXPECT_EQ(Recorder_Count("VertexBuffer_Release"), 1);
  const RECORDED_CALL *release = Recorder_Last("ConstantBuffer_Release");
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->Args, Recorder_Args(constantRecord));
  // The rest goes with the shut-down, which the fixture checks leaves no block behind.
  EXPECT_GE(MakeShader(GRAPHICS_SHADER_PIXEL), 0);
  (void)indices;
}

}  // namespace
