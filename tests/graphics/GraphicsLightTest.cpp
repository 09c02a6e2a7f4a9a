// Lights: the default light of start-up and reset, the handle table (index reuse, the full table,
// invalid handles), colours and the enable switch, and the packing into device slots as the recording
// back end sees it: directional lights first in table order, only moved or changed lights re-sent,
// freed slots disabled, everything re-sent when the back end asks for it after a new device.

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QnGraphicsLight.h"
#include "QnGraphicsSetting.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "Quenra.h"
#include "LogFile.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsLightTest = GraphicsTest;

const GRAPHICS_LIGHT_STATE &Lights() { return g_GraphicsLight; }

LIGHT_DATA &Record(int light) {
  LIGHT_DATA *record = Graphics_Light_GetData(light);
  EXPECT_NE(nullptr, record) << std::hex << light;
  static LIGHT_DATA none;
  return record != nullptr ? *record : none;
}

int IndexOf(int light) { return light & 0x3FFFF; }

// A light of another kind than the public calls make.
int MakeLight(int kind) {
  const int light = Graphics_Light_Create();
  EXPECT_GE(light, 0);
  if (light >= 0) Record(light).Param.Kind = kind;
  return light;
}

// (slot, light handle) of every SetLight the back end received, and (slot, on) of every
// SetLightEnable, in order.
using SlotPairs = std::vector<std::pair<int, int>>;

SlotPairs Uploads() {
  SlotPairs uploads;
  for (const RECORDED_CALL &call : Recorder.Calls) {
    if (call.Name != "SetLight") continue;
    const LIGHT_DATA *record = reinterpret_cast<const LIGHT_DATA *>(uintptr_t(call.Args[1]));
    uploads.emplace_back(int(call.Args[0]), record->Handle);
  }
  return uploads;
}

SlotPairs Enables() {
  SlotPairs enables;
  for (const RECORDED_CALL &call : Recorder.Calls) {
    if (call.Name == "SetLightEnable") enables.emplace_back(int(call.Args[0]), int(call.Args[1]));
  }
  return enables;
}

// Uploads and the enables that go with them, one per uploaded slot.
SlotPairs EnablesOf(const SlotPairs &uploads) {
  SlotPairs enables;
  for (const auto &upload : uploads) enables.emplace_back(upload.first, 1);
  return enables;
}

void Apply() {
  Recorder.Calls.clear();
  ASSERT_EQ(0, Graphics_Light_ApplyToDevice());
}

TEST_F(GraphicsLightTest, StartUpAndResetMakeOneDefaultDirectionalLight) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "hardware" : "software");
    StartUp(hardware);
    ASSERT_EQ(1, Lights().Count);
    const int light = Lights().DefaultLight;
    EXPECT_EQ(11, light >> 26);
    EXPECT_EQ(0, IndexOf(light));
    const LIGHT_DATA &d = Record(light);
    EXPECT_EQ(3, d.Param.Kind);
    const float third = float(1.0 / std::sqrt(3.0));
    EXPECT_FLOAT_EQ(third, d.Param.Direction.x);
    EXPECT_FLOAT_EQ(-third, d.Param.Direction.y);
    EXPECT_FLOAT_EQ(third, d.Param.Direction.z);
    for (const COLOR_RGBAF &c : {d.Param.Diffuse, d.Param.Specular}) {
      EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), (std::vector<float>{c.r, c.g, c.b, c.a}));
    }
    const COLOR_RGBAF &a = d.Param.Ambient;
    EXPECT_EQ((std::vector<float>{0.33f, 0.33f, 0.33f, 0.33f}), (std::vector<float>{a.r, a.g, a.b, a.a}));
    EXPECT_EQ((std::vector<float>{0, 0, 0}), (std::vector<float>{d.Param.Position.x, d.Param.Position.y, d.Param.Position.z}));
    EXPECT_EQ(2000.0f, d.Param.Range);
    EXPECT_EQ(1.0f, d.Param.Falloff);
    EXPECT_EQ((std::vector<float>{0.1f, 0.0f, 0.0f}),
              (std::vector<float>{d.Param.Attenuation0, d.Param.Attenuation1, d.Param.Attenuation2}));
    EXPECT_EQ(2.0f, d.Param.Theta);
    EXPECT_EQ(2.0f, d.Param.Phi);
    EXPECT_EQ(-1, d.DeviceSlot);
    EXPECT_EQ(1, d.Enabled);
    EXPECT_EQ(1, d.Changed);
    EXPECT_EQ(1, g_GraphicsSystem.LightsChanged);

    // A second reset replaces the default light instead of leaving the first one lit beside it.
    const int other = CreateDirectionalLight(VEC3F{0, 0, 1});
    ASSERT_GE(other, 0);
    Graphics_DrawSettings_Reset();
    EXPECT_EQ(2, Lights().Count);
    EXPECT_EQ(nullptr, Graphics_Light_GetData(light));
    EXPECT_NE(light, Lights().DefaultLight);
    EXPECT_EQ(3, Record(Lights().DefaultLight).Param.Kind);
    EXPECT_EQ(0, SetDefaultLightEnable(0));
    EXPECT_EQ(0, Record(Lights().DefaultLight).Enabled);

    ASSERT_EQ(0, Graphics_ShutDown());
    EXPECT_EQ(0, Lights().Count);
    EXPECT_EQ(0, Lights().NextIndex);
    EXPECT_EQ(-1, Lights().DefaultLight);
    EXPECT_EQ(nullptr, Graphics_Light_GetData(other));
    EXPECT_EQ(-1, SetDefaultLightEnable(1));
  }
}

// Slots go to the enabled lights by kind (directional, spot, point) and within a kind in table
// order; a light is sent again only when its slot or parameters changed, and slots left over are
// switched off.
TEST_F(GraphicsLightTest, PackingDirectionalFirstAndOnlyChangedLightsSent) {
  StartUp(true);
  const int d0 = Lights().DefaultLight;                    // index 0
  const int point = MakeLight(LIGHT_KIND_POINT);           // index 1
  const int d1 = CreateDirectionalLight(VEC3F{0, 0, 2});   // index 2
  const int spot = MakeLight(LIGHT_KIND_SPOT);             // index 3
  ASSERT_EQ(3, IndexOf(spot));

  Apply();
  SlotPairs sent = {{0, d0}, {1, d1}, {2, spot}, {3, point}};
  EXPECT_EQ(sent, Uploads());
  EXPECT_EQ(EnablesOf(sent), Enables());
  EXPECT_EQ("SetLighting", Recorder.Calls.front().Name);
  EXPECT_EQ((std::vector<int64_t>{1}), Recorder.Calls.front().Args);
  EXPECT_EQ(1, Recorder_Count("ShadowMap_RefreshSlots"));
  EXPECT_EQ(4, Lights().SlotCount);
  EXPECT_EQ(3, Lights().HighestSlot);
  EXPECT_EQ((std::vector<int>{0, 2, 3, 1}), (std::vector<int>(Lights().SlotLightIndex, Lights().SlotLightIndex + 4)));
  EXPECT_EQ((std::vector<int>{0, 3, 2, 1}),
            (std::vector<int>{Record(d0).DeviceSlot, Record(point).DeviceSlot, Record(spot).DeviceSlot, Record(d1).DeviceSlot}));
  EXPECT_EQ(0, g_GraphicsSystem.LightsChanged);
  EXPECT_EQ(1, g_GraphicsSystem.SettingsChanged);

  // Nothing changed: only the lighting switch is forwarded.
  Apply();
  EXPECT_EQ((std::vector<std::string>{"SetLighting"}), Recorder_Names(2));

  // One light's colour: that light alone.
  ASSERT_EQ(0, SetLightHandleDiffuseColor(d1, COLOR_RGBAF{0.5f, 0.5f, 0.5f, 1}));
  Apply();
  EXPECT_EQ((SlotPairs{{1, d1}}), Uploads());
  EXPECT_EQ((SlotPairs{{1, 1}}), Enables());

  // The first directional light off: the others move down a slot and are all sent again; the last
  // slot is switched off.
  ASSERT_EQ(0, SetDefaultLightEnable(0));
  EXPECT_EQ(-1, Record(d0).DeviceSlot);
  Apply();
  sent = {{0, d1}, {1, spot}, {2, point}};
  EXPECT_EQ(sent, Uploads());
  SlotPairs enables = EnablesOf(sent);
  enables.emplace_back(3, 0);
  EXPECT_EQ(enables, Enables());
  EXPECT_EQ(2, Lights().HighestSlot);

  // A deleted light frees its slot the same way.
  ASSERT_EQ(0, DestroyLight(spot));
  Apply();
  EXPECT_EQ((SlotPairs{{1, point}}), Uploads());
  EXPECT_EQ((SlotPairs{{1, 1}, {2, 0}}), Enables());

  // Back on: the default light takes slot 0 again and pushes the rest up.
  ASSERT_EQ(0, SetDefaultLightEnable(1));
  Apply();
  sent = {{0, d0}, {1, d1}, {2, point}};
  EXPECT_EQ(sent, Uploads());
  EXPECT_EQ(EnablesOf(sent), Enables());

  // After a new device the back end asks for every light, changed or not.
  g_GraphicsSystem.LightsForceUpload = 1;
  Apply();
  EXPECT_EQ(sent, Uploads());
  EXPECT_EQ(EnablesOf(sent), Enables());
  EXPECT_EQ(0, g_GraphicsSystem.LightsForceUpload);
  Apply();
  EXPECT_TRUE(Uploads().empty());
}

// Lights of kind 0 and disabled lights take no slot; all lights off switches every used slot off.
TEST_F(GraphicsLightTest, LightsWithoutSlotsAndAllLightsOff) {
  StartUp(true);
  const int plain = Graphics_Light_Create();
  ASSERT_GE(plain, 0);
  const int d1 = CreateDirectionalLight(VEC3F{0, -1, 0});
  Apply();
  EXPECT_EQ((SlotPairs{{0, Lights().DefaultLight}, {1, d1}}), Uploads());
  EXPECT_EQ(-1, Record(plain).DeviceSlot);
  ASSERT_EQ(0, SetDefaultLightEnable(0));
  ASSERT_EQ(0, SetLightHandleEnable(d1, 0));
  Apply();
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ((SlotPairs{{0, 0}, {1, 0}}), Enables());
  EXPECT_EQ(-1, Lights().HighestSlot);
  EXPECT_EQ(0, Lights().SlotCount);
}

// More lights than the slot record holds: every light gets its slot, the record stops at 256 entries
// (the field after it is untouched), and removing them switches each of their slots off.
TEST_F(GraphicsLightTest, MoreLightsThanRecordedSlots) {
  StartUp(true);
  const int defaultLight = Lights().DefaultLight;
  for (int i = 0; i < 300; ++i) ASSERT_GE(CreateDirectionalLight(VEC3F{float(i + 1), 1, 0}), 0);
  Apply();
  const SlotPairs uploads = Uploads();
  ASSERT_EQ(301u, uploads.size());
  for (int slot = 0; slot < 301; ++slot) EXPECT_EQ(slot, uploads[size_t(slot)].first);
  for (int slot = 0; slot < LIGHT_SLOT_RECORD_COUNT; ++slot) EXPECT_EQ(slot, Lights().SlotLightIndex[slot]);
  EXPECT_EQ(defaultLight, Lights().DefaultLight);
  EXPECT_EQ(300, Lights().HighestSlot);

  ASSERT_EQ(0, DestroyAllLightsButDefault());
  EXPECT_EQ(1, Lights().Count);
  EXPECT_EQ(1, Lights().NextIndex);
  Apply();
  EXPECT_TRUE(Uploads().empty());
  const SlotPairs enables = Enables();
  ASSERT_EQ(300u, enables.size());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(std::make_pair(i + 1, 0), enables[size_t(i)]);
}

TEST_F(GraphicsLightTest, ColoursKeepAlphaZeroAndEnableComparesFirst) {
  StartUp(true);
  const int light = Lights().DefaultLight;
  g_GraphicsSystem.LightsChanged = g_GraphicsSystem.SettingsChanged = 0;
  Record(light).Changed = 0;
  ASSERT_EQ(0, SetLightHandleDiffuseColor(light, COLOR_RGBAF{1, 0.5f, 0.25f, 1}));
  const COLOR_RGBAF &d = Record(light).Param.Diffuse;
  EXPECT_EQ((std::vector<float>{1, 0.5f, 0.25f, 0}), (std::vector<float>{d.r, d.g, d.b, d.a}));
  EXPECT_EQ(1, Record(light).Changed);
  EXPECT_EQ(1, g_GraphicsSystem.LightsChanged);
  EXPECT_EQ(1, g_GraphicsSystem.SettingsChanged);
  ASSERT_EQ(0, SetLightHandleAmbientColor(light, COLOR_RGBAF{0.1f, 0.2f, 0.3f, 0.9f}));
  const COLOR_RGBAF &a = Record(light).Param.Ambient;
  EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0}), (std::vector<float>{a.r, a.g, a.b, a.a}));

  // The state in force (any non-zero value is on) changes nothing.
  Apply();
  g_GraphicsSystem.LightsChanged = g_GraphicsSystem.SettingsChanged = 0;
  for (int on : {1, 7, -1}) EXPECT_EQ(0, SetLightHandleEnable(light, on));
  EXPECT_EQ(0, g_GraphicsSystem.LightsChanged);
  EXPECT_EQ(0, g_GraphicsSystem.SettingsChanged);
  EXPECT_EQ(0, Record(light).Changed);
  EXPECT_EQ(0, Record(light).DeviceSlot);
}

TEST_F(GraphicsLightTest, InvalidHandlesAreRefused) {
  StartUp(true);
  const int light = Lights().DefaultLight;
  const int gone = CreateDirectionalLight(VEC3F{0, 1, 0});
  ASSERT_EQ(0, DestroyLight(gone));
  const int typeBits = 11 << 26;
  const int check = light & 0x03FC0000;
  const int bad[] = {-1, 0, INT_MIN, INT_MAX, gone,
                     (light & ~0x7C000000) | (12 << 26),  // another type
                     light ^ (1 << 18),                   // another check value
                     typeBits | check | 4095,             // an empty entry
                     typeBits | check | 4096,             // past the table
                     typeBits | check | 0x3FFFF};
  // Refused without a line in the log.
  Log_AddUtf16(u"-- invalid light handles --\n");  // the log file exists from here on
  for (int handle : bad) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(nullptr, Graphics_Light_GetData(handle));
    const std::string added = testlog::Added([&] {
      EXPECT_EQ(-1, SetLightHandleDiffuseColor(handle, COLOR_RGBAF{1, 1, 1, 1}));
      EXPECT_EQ(-1, SetLightHandleAmbientColor(handle, COLOR_RGBAF{1, 1, 1, 1}));
      EXPECT_EQ(-1, SetLightHandleEnable(handle, 0));
      EXPECT_EQ(-1, DestroyLight(handle));
    });
    EXPECT_EQ("", added);
  }
  EXPECT_EQ(1, Lights().Count);
  EXPECT_EQ(1, Record(light).Enabled);
  // The default light deleted by its handle: the default switch has no light any more.
  ASSERT_EQ(0, DestroyLight(light));
  EXPECT_EQ(-1, Lights().DefaultLight);
  EXPECT_EQ(-1, SetDefaultLightEnable(0));
}

// The next index is one past the highest light: a freed top entry is handed out again, a hole
// below it only once the table's end has been reached; a full table refuses.
TEST_F(GraphicsLightTest, TableIndexReuseAndTheFullTable) {
  StartUp(true);
  const int a = CreateDirectionalLight(VEC3F{1, 0, 0});
  const int b = CreateDirectionalLight(VEC3F{1, 0, 0});
  const int c = CreateDirectionalLight(VEC3F{1, 0, 0});
  ASSERT_EQ((std::vector<int>{1, 2, 3}), (std::vector<int>{IndexOf(a), IndexOf(b), IndexOf(c)}));
  ASSERT_EQ(0, DestroyLight(c));
  EXPECT_EQ(3, Lights().NextIndex);
  const int c2 = CreateDirectionalLight(VEC3F{1, 0, 0});
  EXPECT_EQ(3, IndexOf(c2));
  EXPECT_NE(c, c2);
  ASSERT_EQ(0, DestroyLight(b));
  const int d = CreateDirectionalLight(VEC3F{1, 0, 0});
  EXPECT_EQ(4, IndexOf(d));
  ASSERT_EQ(0, DestroyLight(d));
  ASSERT_EQ(0, DestroyLight(c2));
  EXPECT_EQ(2, Lights().NextIndex) << "the hole at 2 lowers the next index past it";
  // A record that cannot be had is a failure, not a handle.
  const int count = Lights().Count;
  Memory_FailAllocation(0);
  EXPECT_EQ(-1, CreateDirectionalLight(VEC3F{0, 0, 1}));
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the record's block was the one refused";
  EXPECT_EQ(count, Lights().Count);

  while (Lights().Count < LIGHT_TABLE_SIZE) ASSERT_GE(Graphics_Light_Create(), 0) << Lights().Count;
  EXPECT_EQ(LIGHT_TABLE_SIZE, Lights().NextIndex);
  const int blocks = Memory_GetAllocCount();
  EXPECT_EQ(-1, Graphics_Light_Create());
  EXPECT_EQ(-1, CreateDirectionalLight(VEC3F{0, 0, 1}));
  EXPECT_EQ(blocks, Memory_GetAllocCount());
  const LIGHT_DATA *middle = g_GraphicsLight.Table[100];
  ASSERT_NE(nullptr, middle);
  ASSERT_EQ(0, DestroyLight(middle->Handle));
  EXPECT_EQ(100, IndexOf(Graphics_Light_Create()));
  EXPECT_EQ(-1, Graphics_Light_Create());
}

// The direction is normalised in double precision; one without a length is refused.
TEST_F(GraphicsLightTest, DirectionalLightDirections) {
  StartUp(true);
  struct CASE {
    VEC3F In, Out;
  };
  const float half = float(std::sqrt(0.5));
  for (const CASE &c : {CASE{{0, 0, 5}, {0, 0, 1}}, CASE{{3, 0, -4}, {0.6f, 0, -0.8f}}, CASE{{1e-30f, 0, 0}, {1, 0, 0}},
                        CASE{{3e38f, -3e38f, 0}, {half, -half, 0}}}) {
    const int light = CreateDirectionalLight(c.In);
    ASSERT_GE(light, 0);
    const VEC3F &d = Record(light).Param.Direction;
    EXPECT_FLOAT_EQ(c.Out.x, d.x);
    EXPECT_FLOAT_EQ(c.Out.y, d.y);
    EXPECT_FLOAT_EQ(c.Out.z, d.z);
  }
  const int count = Lights().Count;
  const int blocks = Memory_GetAllocCount();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const VEC3F &bad : {VEC3F{0, 0, 0}, VEC3F{nan, 0, 0}, VEC3F{inf, 0, 0}, VEC3F{0, -inf, 1}}) {
    EXPECT_EQ(-1, CreateDirectionalLight(bad));
  }
  EXPECT_EQ(count, Lights().Count);
  EXPECT_EQ(blocks, Memory_GetAllocCount());
}

TEST_F(GraphicsLightTest, LightingSwitchAndMaterial) {
  StartUp(true);
  g_GraphicsSystem.LightsChanged = g_GraphicsSystem.SettingsChanged = 0;
  ASSERT_EQ(0, SetLightingEnable(0));
  EXPECT_EQ(1, g_GraphicsSystem.LightingDisabled);
  EXPECT_EQ((std::vector<int64_t>{0}), Recorder_Last("SetLighting")->Args);
  EXPECT_EQ(1, g_GraphicsSystem.LightsChanged);
  EXPECT_EQ(1, g_GraphicsSystem.SettingsChanged);
  Apply();
  EXPECT_EQ((std::vector<int64_t>{0}), Recorder_Last("SetLighting")->Args);
  ASSERT_EQ(0, SetLightingEnable(3));
  EXPECT_EQ(0, g_GraphicsSystem.LightingDisabled);
  EXPECT_EQ((std::vector<int64_t>{1}), Recorder_Last("SetLighting")->Args);

  g_GraphicsSystem.Material.Changed = g_GraphicsSystem.SettingsChanged = 0;
  const MATERIAL_PARAM m = {{1, 0.5f, 0.25f, 1}, {0.1f, 0.2f, 0.3f, 0.4f}, {0, 1, 0, 0}, {0.5f, 0, 0, 1}, 15.0f};
  ASSERT_EQ(0, SetDrawMaterialParam(m));
  const GRAPHICS_DRAW_MATERIAL &got = g_GraphicsSystem.Material;
  auto values = [](const COLOR_RGBAF &c) { return std::vector<float>{c.r, c.g, c.b, c.a}; };
  EXPECT_EQ(values(m.Diffuse), values(got.Diffuse));
  EXPECT_EQ(values(m.Ambient), values(got.Ambient));
  EXPECT_EQ(values(m.Specular), values(got.Specular));
  EXPECT_EQ(values(m.Emissive), values(got.Emissive));
  EXPECT_EQ(15.0f, got.Power);
  EXPECT_EQ(1, got.Changed);
  EXPECT_EQ(1, g_GraphicsSystem.SettingsChanged);

  // Without a hardware back end nothing is forwarded.
  ASSERT_EQ(0, Graphics_ShutDown());
  StartUp(false);
  ASSERT_EQ(0, SetLightingEnable(0));
  EXPECT_EQ(0, Recorder_Count("SetLighting"));
  ASSERT_EQ(0, SetLightingEnable(1));
}

}  // namespace
