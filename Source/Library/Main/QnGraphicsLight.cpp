// Lights: the module's own table of 4096 light records behind integer handles (type 11, not the
// handle manager's), the default directional light, the lighting switch and the material of 3D
// drawing without a model. Lights are sent to the device lazily: every change only marks the light
// and raises the front end's lights-changed flag; the back end's lit draw preparation then calls
// Graphics_Light_ApplyToDevice, which packs the enabled lights into consecutive device slots,
// directional first, and re-sends only the lights whose slot or parameters changed.
// Calls: QnGraphicsDispatch (light slots, lighting switch, shadow-map slots), QnMemory, QnLog.
// State: g_GraphicsLight (the table and the slot bookkeeping); the lights-changed, force-upload,
// settings-changed and lighting-disabled flags and the material in g_GraphicsSystem.

#include "QnGraphicsLight.h"

#include <cmath>

#include "QnGraphics.h"
#include "QnHandle.h"  // the shape of a handle
#include "QnLog.h"
#include "QnMemory.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float LIGHT_DEFAULT_AMBIENT = 0.33f;
static constexpr float LIGHT_DEFAULT_RANGE = 2000.0f;
static constexpr float LIGHT_DEFAULT_ATTENUATION0 = 0.1f;
static constexpr float LIGHT_DEFAULT_CONE_ANGLE = 2.0f;
static constexpr VEC3F LIGHT_DEFAULT_DIRECTION = {1.0f, -1.0f, 1.0f};

// Packing order of the device slots; the Direct3D 11 shader choice relies on non-increasing kinds.
static constexpr int32_t LIGHT_PACK_ORDER[] = {LIGHT_KIND_DIRECTIONAL, LIGHT_KIND_SPOT, LIGHT_KIND_POINT};

// ---- Module state -------------------------------------------------------------------------------

GRAPHICS_LIGHT_STATE g_GraphicsLight = {{}, 0, 0, 0, -1, 0, {}, -1};

// ---- Internal functions -------------------------------------------------------------------------

static void Graphics_Light_MarkChanged(void) {
  g_GraphicsSystem.LightsChanged = 1;
  g_GraphicsSystem.SettingsChanged = 1;
}

static int Graphics_Light_IndexOf(int light) { return int(uint32_t(light) & HANDLE_INDEX_MASK); }

static int Graphics_Light_SetColor(int light, COLOR_RGBAF LIGHT_PARAM::*field, COLOR_RGBAF color) {
  LIGHT_DATA *record = Graphics_Light_GetData(light);
  if (record == nullptr) return -1;
  // Only the colour reaches the device: the alpha of a light's colour is kept 0.
  record->Param.*field = COLOR_RGBAF{color.r, color.g, color.b, 0.0f};
  record->Changed = 1;
  Graphics_Light_MarkChanged();
  return 0;
}

// ---- Public functions ---------------------------------------------------------------------------

int Graphics_Light_Create(void) {
  GRAPHICS_LIGHT_STATE &s = g_GraphicsLight;
  int index = s.NextIndex;
  if (index == LIGHT_TABLE_SIZE) {
    for (index = 0; index < LIGHT_TABLE_SIZE && s.Table[index] != nullptr; ++index) {
    }
    if (index == LIGHT_TABLE_SIZE) {
      Log_PrintfUtf16(u"ライトの数が上限の %d に達しています", LIGHT_TABLE_SIZE);
      return -1;
    }
  }
  LIGHT_DATA *record = static_cast<LIGHT_DATA *>(MEMORY_CALLOC(sizeof(LIGHT_DATA)));
  if (record == nullptr) {
    Log_AddUtf16(u"ライト用のメモリの確保に失敗しました");
    return -1;
  }
  LIGHT_PARAM &p = record->Param;
  p.Kind = LIGHT_KIND_NONE;
  p.Diffuse = p.Specular = COLOR_RGBAF{1.0f, 1.0f, 1.0f, 1.0f};
  p.Ambient = COLOR_RGBAF{LIGHT_DEFAULT_AMBIENT, LIGHT_DEFAULT_AMBIENT, LIGHT_DEFAULT_AMBIENT, LIGHT_DEFAULT_AMBIENT};
  p.Range = LIGHT_DEFAULT_RANGE;
  p.Falloff = 1.0f;
  p.Attenuation0 = LIGHT_DEFAULT_ATTENUATION0;
  p.Theta = p.Phi = LIGHT_DEFAULT_CONE_ANGLE;
  record->DeviceSlot = -1;
  record->Enabled = 1;
  record->Changed = 1;

  record->CheckValue = s.NextCheckValue;
  s.NextCheckValue = s.NextCheckValue >= LIGHT_CHECK_VALUE_MAX ? 0 : s.NextCheckValue + 1;
  record->Handle = int(uint32_t(LIGHT_HANDLE_TYPE) << HANDLE_TYPE_SHIFT |
                       uint32_t(record->CheckValue) << HANDLE_CHECK_SHIFT | uint32_t(index));
  s.Table[index] = record;
  ++s.Count;
  if (index == s.NextIndex) ++s.NextIndex;
  Graphics_Light_MarkChanged();
  return record->Handle;
}

LIGHT_DATA *Graphics_Light_GetData(int light) {
  if (light < 0) return nullptr;
  const uint32_t bits = uint32_t(light);
  if ((bits & HANDLE_TYPE_MASK) >> HANDLE_TYPE_SHIFT != uint32_t(LIGHT_HANDLE_TYPE)) return nullptr;
  const int index = Graphics_Light_IndexOf(light);
  if (index >= LIGHT_TABLE_SIZE) return nullptr;
  LIGHT_DATA *record = g_GraphicsLight.Table[index];
  if (record == nullptr) return nullptr;
  if (uint32_t(record->CheckValue) != (bits & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT) return nullptr;
  return record;
}

int CreateDirectionalLight(VEC3F direction) {
  // A direction without a length (or not a number) has no normalised form: the light would give
  // the shaders NaNs.
  const double lengthSquared = double(direction.x) * direction.x + double(direction.y) * direction.y +
                               double(direction.z) * direction.z;
  if (!(lengthSquared > 0.0) || !std::isfinite(lengthSquared)) {
    Log_PrintfUtf16(u"CreateDirectionalLight: ライトの向き ( %f, %f, %f ) は向きになりません", double(direction.x),
                    double(direction.y), double(direction.z));
    return -1;
  }
  const int light = Graphics_Light_Create();
  if (light < 0) return -1;
  LIGHT_PARAM &p = g_GraphicsLight.Table[Graphics_Light_IndexOf(light)]->Param;
  p.Kind = LIGHT_KIND_DIRECTIONAL;
  const double length = std::sqrt(lengthSquared);
  p.Direction = VEC3F{float(direction.x / length), float(direction.y / length), float(direction.z / length)};
  return light;
}

int SetLightHandleDiffuseColor(int light, COLOR_RGBAF color) {
  return Graphics_Light_SetColor(light, &LIGHT_PARAM::Diffuse, color);
}

int SetLightHandleAmbientColor(int light, COLOR_RGBAF color) {
  return Graphics_Light_SetColor(light, &LIGHT_PARAM::Ambient, color);
}

int SetLightHandleEnable(int light, int on) {
  LIGHT_DATA *record = Graphics_Light_GetData(light);
  if (record == nullptr) return -1;
  on = on != 0;
  if (record->Enabled == on) return 0;
  record->Enabled = on;
  if (!on) record->DeviceSlot = -1;
  record->Changed = 1;
  Graphics_Light_MarkChanged();
  return 0;
}

int SetDefaultLightEnable(int on) { return SetLightHandleEnable(g_GraphicsLight.DefaultLight, on); }

int SetLightingEnable(int on) {
  on = on != 0;
  g_GraphicsSystem.LightingDisabled = !on;
  if (g_GraphicsSystem.HardwareActive) Graphics_Hardware_SetLighting(on);
  Graphics_Light_MarkChanged();
  return 0;
}

int SetDrawMaterialParam(MATERIAL_PARAM material) {
  GRAPHICS_DRAW_MATERIAL &m = g_GraphicsSystem.Material;
  m.Diffuse = material.Diffuse;
  m.Ambient = material.Ambient;
  m.Specular = material.Specular;
  m.Emissive = material.Emissive;
  m.Power = material.Power;
  m.Changed = 1;
  g_GraphicsSystem.SettingsChanged = 1;
  return 0;
}

int Graphics_Light_ApplyToDevice(void) {
  GRAPHICS_LIGHT_STATE &s = g_GraphicsLight;
  Graphics_Hardware_SetLighting(g_GraphicsSystem.LightingDisabled ? 0 : 1);
  if (g_GraphicsSystem.LightsChanged == 0 && g_GraphicsSystem.LightsForceUpload == 0) return 0;
  const int force = g_GraphicsSystem.LightsForceUpload;
  const int previousHighest = s.HighestSlot;
  s.HighestSlot = -1;
  s.SlotCount = 0;
  for (const int32_t kind : LIGHT_PACK_ORDER) {
    int seen = 0;
    for (int index = 0; index < s.NextIndex && seen < s.Count; ++index) {
      LIGHT_DATA *light = s.Table[index];
      if (light == nullptr) continue;
      ++seen;
      if (light->Param.Kind != kind || light->Enabled == 0) continue;
      const int slot = s.SlotCount++;
      s.HighestSlot = slot;
      if (slot < LIGHT_SLOT_RECORD_COUNT) s.SlotLightIndex[slot] = index;
      if (light->DeviceSlot == slot && light->Changed == 0 && force == 0) continue;
      light->DeviceSlot = slot;
      light->Changed = 0;
      Graphics_Hardware_SetLight(slot, light);
      Graphics_Hardware_SetLightEnable(slot, 1);
    }
  }
  for (int slot = s.HighestSlot + 1; slot <= previousHighest; ++slot) Graphics_Hardware_SetLightEnable(slot, 0);
  g_GraphicsSystem.LightsChanged = 0;
  g_GraphicsSystem.LightsForceUpload = 0;
  g_GraphicsSystem.SettingsChanged = 1;
  Graphics_Hardware_ShadowMap_RefreshSlots();
  return 0;
}

int DestroyLight(int light) {
  LIGHT_DATA *record = Graphics_Light_GetData(light);
  if (record == nullptr) return -1;
  GRAPHICS_LIGHT_STATE &s = g_GraphicsLight;
  const int index = Graphics_Light_IndexOf(light);
  --s.Count;
  MEMORY_FREE(record);
  s.Table[index] = nullptr;
  if (index == s.NextIndex - 1) {
    int next = index;
    while (next > 0 && s.Table[next - 1] == nullptr) --next;
    s.NextIndex = next;
  }
  // A stale default handle could name a later light once the check values have come round again.
  if (light == s.DefaultLight) s.DefaultLight = -1;
  Graphics_Light_MarkChanged();
  return 0;
}

int DestroyAllLightsButDefault(void) {
  GRAPHICS_LIGHT_STATE &s = g_GraphicsLight;
  for (int index = 0; index < s.NextIndex; ++index) {
    const LIGHT_DATA *record = s.Table[index];
    if (record != nullptr && record->Handle != s.DefaultLight) DestroyLight(record->Handle);
  }
  return 0;
}

int Graphics_Light_ResetDefault(void) {
  GRAPHICS_LIGHT_STATE &s = g_GraphicsLight;
  // A reset while the old default light lives would otherwise leave a second, unreachable one lit.
  if (Graphics_Light_GetData(s.DefaultLight) != nullptr) DestroyLight(s.DefaultLight);
  s.DefaultLight = CreateDirectionalLight(LIGHT_DEFAULT_DIRECTION);
  return s.DefaultLight < 0 ? -1 : 0;
}

int Graphics_Light_DestroyAll(void) {
  GRAPHICS_LIGHT_STATE &s = g_GraphicsLight;
  DestroyAllLightsButDefault();
  if (Graphics_Light_GetData(s.DefaultLight) != nullptr) DestroyLight(s.DefaultLight);
  s.DefaultLight = -1;
  // The device the slots belonged to goes with the module.
  s.HighestSlot = -1;
  s.SlotCount = 0;
  return 0;
}
