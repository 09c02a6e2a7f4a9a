// Lights of the graphics front end: point, spot and directional lights in the module's own handle
// table, the default light that the draw-settings reset makes, and the packing of the enabled lights
// into the device's light slots at the first lit draw after a change.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int LIGHT_TABLE_SIZE = 4096;
// Device slots whose light is remembered by table index (the shadow maps read them).
static constexpr int LIGHT_SLOT_RECORD_COUNT = 256;
// Light handles have the shape of the handle manager's, with a type it never registers.
static constexpr int LIGHT_HANDLE_TYPE = 11;
static constexpr int LIGHT_CHECK_VALUE_MAX = 254;

// Direct3D numbering.
enum : int32_t {
  LIGHT_KIND_NONE = 0,
  LIGHT_KIND_POINT = 1,
  LIGHT_KIND_SPOT = 2,
  LIGHT_KIND_DIRECTIONAL = 3,
};

// ---- Records ------------------------------------------------------------------------------------

// The parameter block the back ends receive: twenty-six 32-bit values in a Direct3D 9 light's layout.
struct LIGHT_PARAM {
  int32_t Kind;
  COLOR_RGBAF Diffuse, Specular, Ambient;
  VEC3F Position, Direction;
  float Range, Falloff;
  float Attenuation0, Attenuation1, Attenuation2;
  float Theta, Phi;  // inner and outer cone angles, radians
};
static_assert(sizeof(LIGHT_PARAM) == 26 * 4, "the back ends read the block in this layout");

struct LIGHT_DATA {
  int32_t CheckValue;
  int32_t Handle;
  LIGHT_PARAM Param;
  int32_t DeviceSlot;  // after the last upload, -1 none
  int32_t Enabled;
  int32_t Changed;  // the parameters must be sent again
};

struct GRAPHICS_LIGHT_STATE {
  LIGHT_DATA *Table[LIGHT_TABLE_SIZE];
  int32_t Count;
  int32_t NextIndex;  // one past the highest index handed out, 0 when empty
  int32_t NextCheckValue;
  int32_t HighestSlot;  // after the last upload, -1 none
  int32_t SlotCount;
  int32_t SlotLightIndex[LIGHT_SLOT_RECORD_COUNT];  // table index of the light in each slot
  int32_t DefaultLight;
};

extern GRAPHICS_LIGHT_STATE g_GraphicsLight;

// ---- Functions ----------------------------------------------------------------------------------

// A light of kind 0 with the defaults, enabled and changed; -1 when the table is full or memory is out.
int Graphics_Light_Create(void);
// The record of a valid light handle, else null.
LIGHT_DATA *Graphics_Light_GetData(int light);
// Packs the enabled lights into consecutive device slots (directional, then spot, then point) and
// sends those whose slot or parameters changed; the back ends' lit draw preparation calls it.
int Graphics_Light_ApplyToDevice(void);
// The draw-settings reset: the default light is made again, a directional light towards (1, -1, 1).
int Graphics_Light_ResetDefault(void);
// Shut-down: every light goes, the default light last.
int Graphics_Light_DestroyAll(void);
