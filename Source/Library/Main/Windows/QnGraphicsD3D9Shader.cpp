// Direct3D 9 shader code and shader constants: the packs carried in the program (Base64 text
// decoded in place once, then the LZ image expanded into a block per load), the shared constant
// registers that several writers share through use-sets, the base shaders made from the base
// archive (the 2D vertex shader, the untextured, blend and mask pixel shaders), the vertex
// declarations, the vertex format of each batch kind, and the drawing of a deformed vertex grid.
// Calls: the wrapper layer, the state cache, QnArchive_ (archive in memory, LZ and Base64), the
// Direct3D 11 back end's combination-table builder, QnMemory, QnLog.
// State: g_GraphicsD3D9ShaderConst, the pack texts and the archives' records; main thread only.

#include "QnGraphicsD3D9.h"
#include "QnGraphFilter.h"

#include "QnArchive_.h"
#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

// Register count and size of each constant type.
static const int32_t ShaderConstRegisterCount[SHADERCONST_TYPES] = {256, 16, 16, 224, 16, 16};
// Bytes per register: four 4-byte components for the float and integer types, one BOOL for the
// Boolean types. Value offsets in this code are register number times this size.
static const int32_t ShaderConstRegisterSize[SHADERCONST_TYPES] = {16, 16, 4, 16, 16, 4};
// The owner arrays hold a use-set number in a byte, so 255 stands for a register nobody owns. It
// is greater than any set number, so ownership comparisons must test for it separately.
static constexpr uint8_t SHADERCONST_NO_OWNER = 255;
// Room for one batch of grid indices. A row pair takes two per column plus two for the join, so
// the widest grid is 499 columns.
static constexpr int D3D9_GRID_INDICES = 1000;

// The flexible vertex format of each batch vertex kind, and whether the kind always uses it.
static const DWORD D3D9KindFVF[10] = {
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZ | D3DFVF_DIFFUSE,
    D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8,
};
// The ones stand at kinds 5 to 8, whose position is D3DFVF_XYZ and so still has to be transformed.
static const uint8_t D3D9KindAlwaysFVF[10] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0};

// ---- Records -------------------------------------------------------------------------------------

// A pack text of the program: Base64 decoded in place on its first use.
struct D3D9_PACK_TEXT {
  // Must be writable, since the decoded bytes replace the text in the same memory.
  char *Text;
  int32_t Decoded;  // 1 once the text holds the LZ stream
  // Stays 0 until the text is decoded. It is handed by address to the archive functions at each
  // load, so the result of the first decoding carries over to later ones.
  int64_t StreamSize;
};

// ---- State ---------------------------------------------------------------------------------------

extern char D3D9BaseArchivePack[];
extern char D3D9FilterArchivePack[];
extern char D3D9RgbaMixPack[];
extern char D3D9Normal3DPack[];
extern char D3D9ModelPack[];

// The record that Shader_Setup writes to and SendAll replays; the other constant functions take
// the record as a parameter.
GRAPHICS_D3D9_SHADERCONSTANT g_GraphicsD3D9ShaderConst;
static D3D9_PACK_TEXT GraphicsD3D9BaseText = {D3D9BaseArchivePack, 0, 0};
static D3D9_PACK_TEXT GraphicsD3D9FilterText = {D3D9FilterArchivePack, 0, 0};
static D3D9_PACK_TEXT GraphicsD3D9RgbaMixText = {D3D9RgbaMixPack, 0, 0};
static D3D9_PACK_TEXT GraphicsD3D9Normal3DText = {D3D9Normal3DPack, 0, 0};
static D3D9_PACK_TEXT GraphicsD3D9ModelText = {D3D9ModelPack, 0, 0};
// Guards the lazy tables, which the main thread's drawing and model loading may ask for at once.
static TRACKED_CRITICAL_SECTION GraphicsD3D9PackLock;
static QNA_ARCHIVE GraphicsD3D9BaseArchiveRecord;
static QNA_ARCHIVE GraphicsD3D9FilterArchiveRecord;
// Scratch space for DrawGridMesh. The user-pointer draw call is done with the indices when it
// returns, so the next batch can overwrite them.
static uint16_t GraphicsD3D9GridIndices[D3D9_GRID_INDICES];

// ---- Internal functions: packs -------------------------------------------------------------------

// The pack's LZ image expanded into a new block (zero-filled when asked), or null.
static uint8_t *Shader9_Unpack(D3D9_PACK_TEXT *pack, int64_t *size, int zeroFill) {
  // The caller owns the returned block and gives it back with Memory_Free. The pack text itself
  // stays decoded for the next load.
  uint8_t *image = Archive_UnpackBuiltInPack(pack->Text, &pack->StreamSize, size, zeroFill);
  pack->Decoded = pack->StreamSize > 0 ? 1 : 0;
  return image;
}

// Returns the memory block that the archive record reads from. The block must outlive the record,
// so callers terminate the archive first and free the block after it.
static uint8_t *Shader9_OpenArchive(D3D9_PACK_TEXT *pack, QNA_ARCHIVE *archive) {
  uint8_t *image = Archive_OpenBuiltInPack(archive, pack->Text, &pack->StreamSize);
  pack->Decoded = pack->StreamSize > 0 ? 1 : 0;
  return image;
}

// The byte code of a named file of the base archive, or null.
static const DWORD *Shader9_FindCode(const char *name) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  int64_t offset = 0, size = 0;
  // Shader code is read as DWORD tokens, so a file shorter than one token counts as not found.
  if (s.BaseArchive == nullptr || Archive_GetFileInfo(s.BaseArchive, 32765, name, &offset, &size) < 0 || size < 4) {
    return nullptr;
  }
  // Points into the archive image, not to a copy, so the code is valid until ReleaseBase frees
  // that image.
  return reinterpret_cast<const DWORD *>(static_cast<const uint8_t *>(Archive_GetImage(s.BaseArchive)) + offset);
}

// ---- Internal functions: constants ---------------------------------------------------------------

static int Shader9_CheckRange(int type, int first, int count) {
  // The sum is made in 64 bits so that a huge first or count cannot wrap round and pass. For a
  // type with 16 registers, first 14 with count 2 passes and count 3 fails. A count of 0 is
  // allowed.
  return type >= 0 && type < SHADERCONST_TYPES && first >= 0 && count >= 0 &&
         int64_t(first) + count <= ShaderConstRegisterCount[type];
}

// Sends count registers of a type to the device.
static void Shader9_Send(int type, int first, const void *data, int count) {
  // An empty run or an absent device is silently skipped, so callers need no test of their own for
  // it.
  if (count <= 0 || g_DirectX9API.Device == nullptr) return;
  const UINT f = UINT(first), n = UINT(count);
  switch (type) {
    case SHADERCONST_VS_FLOAT: Wrap_IDirect3DDevice9_SetVertexShaderConstantF(f, static_cast<const float *>(data), n); break;
    case SHADERCONST_VS_INT: Wrap_IDirect3DDevice9_SetVertexShaderConstantI(f, static_cast<const int *>(data), n); break;
    case SHADERCONST_VS_BOOL: Wrap_IDirect3DDevice9_SetVertexShaderConstantB(f, static_cast<const BOOL *>(data), n); break;
    case SHADERCONST_PS_FLOAT: Wrap_IDirect3DDevice9_SetPixelShaderConstantF(f, static_cast<const float *>(data), n); break;
    case SHADERCONST_PS_INT: Wrap_IDirect3DDevice9_SetPixelShaderConstantI(f, static_cast<const int *>(data), n); break;
    case SHADERCONST_PS_BOOL: Wrap_IDirect3DDevice9_SetPixelShaderConstantB(f, static_cast<const BOOL *>(data), n); break;
    default: break;
  }
}

// Gathers the values of a run of registers from the use-set each one is owned by (zero for none).
static void Shader9_Gather(const GRAPHICS_D3D9_SHADERCONSTANT *record, const uint8_t *owners, int type, int first,
                           int count, uint8_t *out) {
  // Neighbouring registers may belong to different use-sets, so the copy goes register by
  // register. The output is packed from the start of the run: register first lands at byte 0.
  const int size = ShaderConstRegisterSize[type];
  for (int r = first; r < first + count; ++r) {
    uint8_t *dest = out + size_t(r - first) * size;
    const uint8_t owner = owners[r];
    if (owner == SHADERCONST_NO_OWNER) {
      std::memset(dest, 0, size_t(size));
    } else {
      std::memcpy(dest, record->areas[type][owner].values + size_t(r) * size, size_t(size));
    }
  }
}

// Sends a gathered run and keeps it in the upload mirror.
static void Shader9_SendRun(GRAPHICS_D3D9_SHADERCONSTANT *record, const uint8_t *owners, int type, int first, int count,
                            int always) {
  // Sized with 16 bytes per register, the widest entry of the size table, so one buffer serves all
  // six types.
  uint8_t values[SHADERCONST_MAX_REGISTERS * 16];
  Shader9_Gather(record, owners, type, first, count, values);
  const int size = ShaderConstRegisterSize[type];
  // SetUseMask passes always as 1 and so sends even while shaders are unavailable; Upload passes
  // 0. The mirror below is updated in both cases, so it can run ahead of the device until SendAll
  // replays it.
  if (always || g_GraphicsSystem.ShadersAvailable) Shader9_Send(type, first, values, count);
  std::memcpy(record->uploaded[type].values + size_t(first) * size, values, size_t(count) * size);
}

// ---- Packs ---------------------------------------------------------------------------------------

void Graphics_D3D9_BuildComboTable(uint16_t *table, uint8_t *list, int length, int base) {
  // The Direct3D 11 builder fills the table from digit sequence to combination number. The list is
  // the way back, from a combination number to its digits, and relies on those numbers.
  Graphics_D3D11_BuildCombinationTable(table, length, base);
  // The number of digit sequences is base to the power of length: 4096 for 6 digits of base 4, 64
  // for 3 of base 4, 27 for 3 of base 3.
  int total = 1;
  for (int i = 0; i < length; ++i) total *= base;
  // Every non-increasing sequence got its number; its digits go into the list at that number.
  for (int index = 0; index < total; ++index) {
    // The index is read as a number in the given base, most significant digit first. With 3 digits
    // of base 4, index 57 gives 3, 2, 1, which is kept, and index 27 gives 1, 2, 3, which is not.
    // The buffer limits length to 8.
    int digits[8], value = index;
    for (int i = length - 1; i >= 0; --i) {
      digits[i] = value % base;
      value /= base;
    }
    bool ordered = true;
    for (int i = 1; i < length; ++i) ordered &= digits[i] <= digits[i - 1];
    if (!ordered) continue;
    for (int i = 0; i < length; ++i) list[table[index] * length + i] = uint8_t(digits[i]);
  }
}

// Splits an unpacked image into code pointers. The image starts with n 16-bit sizes, followed by
// the code blocks one after another in slot order, so a block's position is the sum of the sizes
// before it.
int Graphics_D3D9_ShaderPack_FillSlots(const uint8_t *image, int64_t imageSize, int n, const uint8_t **code,
                                       uint16_t *sizes) {
  if (image == nullptr || n <= 0 || imageSize < 2 * int64_t(n)) return -1;
  // The first block begins straight after the size table, two bytes per slot.
  int64_t cursor = 2 * int64_t(n);
  for (int i = 0; i < n; ++i) {
    // The low byte comes first: the bytes 0x34, 0x12 make 0x1234. Reading byte by byte needs no
    // alignment of the image.
    const uint16_t size = uint16_t(image[2 * i] | image[2 * i + 1] << 8);
    if (sizes != nullptr) sizes[i] = size;
    // An empty slot leaves code[i] untouched, so the caller has to clear the array beforehand for
    // such slots to read as null.
    if (size == 0) continue;
    // A size table that runs past the image would point the code outside it.
    if (cursor + size > imageSize) return -1;
    // The slots point into the image, which must therefore stay allocated as long as they are
    // used.
    code[i] = image + cursor;
    cursor += size;
  }
  return 0;
}

// Builds the light tables, then opens the base archive, the RGBA mix pack and the filter archive.
// The packs load all or nothing: a failure at any step undoes the earlier ones and returns 0, and
// a later call starts afresh.
int Graphics_D3D9_ShaderPack_LoadBase(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // A second call keeps the loaded packs, so pointers already taken from them remain valid.
  if (s.BasePackLoaded) return 1;
  std::memset(s.LightComboTable6, 0, sizeof(s.LightComboTable6));
  std::memset(s.LightComboTable3, 0, sizeof(s.LightComboTable3));
  std::memset(s.LightClassComboTable3, 0, sizeof(s.LightClassComboTable3));
  Graphics_D3D9_BuildComboTable(s.LightComboTable6, &s.LightComboList6[0][0], 6, 4);
  Graphics_D3D9_BuildComboTable(s.LightComboTable3, &s.LightComboList3[0][0], 3, 4);
  Graphics_D3D9_BuildComboTable(s.LightClassComboTable3, &s.LightClassComboList3[0][0], 3, 3);
  // The table was built with the digits 0, 1 and 2 so that it stays compact, but the classes it
  // stands for are 0, 1 and 3. A row 2, 1, 0 becomes 3, 1, 0. This must come after the build,
  // which uses the digits as they are.
  for (auto &row : s.LightClassComboList3) {
    for (uint8_t &c : row) c = c == 2 ? 3 : c;
  }
  // Cleared before the first step, so that the failure path below finds null for whatever was not
  // reached.
  s.BaseArchiveImage = s.FilterArchiveImage = s.RgbaMixImage = nullptr;
  std::memset(s.RgbaMixCode, 0, sizeof(s.RgbaMixCode));
  bool ok = false;
  s.BaseArchiveImage = Shader9_OpenArchive(&GraphicsD3D9BaseText, &GraphicsD3D9BaseArchiveRecord);
  if (s.BaseArchiveImage != nullptr) {
    int64_t size = 0;
    s.RgbaMixImage = Shader9_Unpack(&GraphicsD3D9RgbaMixText, &size, 0);
    if (s.RgbaMixImage != nullptr &&
        Graphics_D3D9_ShaderPack_FillSlots(s.RgbaMixImage, size, D3D9_RGBA_MIX_SLOTS, s.RgbaMixCode, s.RgbaMixSize) == 0) {
      // Opened last on purpose of the undo below: once this succeeds nothing else can fail, so the
      // failure path has just the base archive to terminate.
      s.FilterArchiveImage = Shader9_OpenArchive(&GraphicsD3D9FilterText, &GraphicsD3D9FilterArchiveRecord);
      ok = s.FilterArchiveImage != nullptr;
    }
  }
  if (!ok) {
    if (s.BaseArchiveImage != nullptr) Archive_Terminate(&GraphicsD3D9BaseArchiveRecord);
    Memory_Free(s.BaseArchiveImage);
    Memory_Free(s.FilterArchiveImage);
    Memory_Free(s.RgbaMixImage);
    s.BaseArchiveImage = s.FilterArchiveImage = s.RgbaMixImage = nullptr;
    // FillSlots may have set some slots before it failed, and these would point into the freed
    // image.
    std::memset(s.RgbaMixCode, 0, sizeof(s.RgbaMixCode));
    return 0;
  }
  // The archive pointers are published once all three packs are in place. Shader9_FindCode takes a
  // null BaseArchive to mean that nothing is loaded.
  s.BaseArchive = &GraphicsD3D9BaseArchiveRecord;
  s.FilterArchive = &GraphicsD3D9FilterArchiveRecord;
  s.BasePackLoaded = 1;
  return 1;
}

// Undoes LoadBase and succeeds when nothing is loaded. The light tables are left as they are,
// since they hold plain numbers and no pointers into the packs.
int Graphics_D3D9_ShaderPack_ReleaseBase(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!s.BasePackLoaded) return 1;
  // Both archives are closed before the images they read from are freed.
  Archive_Terminate(&GraphicsD3D9BaseArchiveRecord);
  Archive_Terminate(&GraphicsD3D9FilterArchiveRecord);
  Memory_Free(s.BaseArchiveImage);
  Memory_Free(s.FilterArchiveImage);
  Memory_Free(s.RgbaMixImage);
  s.BaseArchiveImage = s.FilterArchiveImage = s.RgbaMixImage = nullptr;
  s.BaseArchive = s.FilterArchive = nullptr;
  // These slots pointed into the RGBA mix image just freed.
  std::memset(s.RgbaMixCode, 0, sizeof(s.RgbaMixCode));
  std::memset(s.RgbaMixSize, 0, sizeof(s.RgbaMixSize));
  s.BasePackLoaded = 0;
  return 1;
}

// A lazily unpacked slot table: tested before and after the lock, so that a loaded table costs no lock.
static int Shader9_LoadLazyTable(D3D9_PACK_TEXT *text, int slotCount, const uint8_t **code, uint8_t **image,
                                 int32_t *loaded) {
  // The usual case after the first load, answered without entering the lock.
  if (*loaded) return 1;
  // Set up once even when two threads ask for their first table together.
  static const bool lockReady = (CritSec_Initialize(&GraphicsD3D9PackLock), true);
  (void)lockReady;
  // The flag is tested again inside, because another thread may have finished the load while this
  // one waited.
  CRITSEC_LOCK(&GraphicsD3D9PackLock);
  int result = 1;
  if (!*loaded) {
    int64_t size = 0;
    uint8_t *unpacked = Shader9_Unpack(text, &size, 1);
    // FillSlots skips empty slots, so the table must be null beforehand.
    std::memset(code, 0, sizeof(*code) * size_t(slotCount));
    // The sizes are not kept for the lazy tables, hence the null argument.
    if (unpacked == nullptr || Graphics_D3D9_ShaderPack_FillSlots(unpacked, size, slotCount, code, nullptr) < 0) {
      Memory_Free(unpacked);
      // A size table that broke off midway has already set some slots. They are cleared because
      // the image behind them has been freed.
      std::memset(code, 0, sizeof(*code) * size_t(slotCount));
      // The loaded flag stays 0 after a failure, so the next call tries again.
      result = 0;
    } else {
      *image = unpacked;
      *loaded = 1;
    }
  }
  CritSec_Unlock(&GraphicsD3D9PackLock);
  return result;
}

// Unpacks the table at the first request and returns 1 when it is ready, 0 when it could not be
// loaded.
int Graphics_D3D9_ShaderPack_LoadNormal3D(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  return Shader9_LoadLazyTable(&GraphicsD3D9Normal3DText, D3D9_NORMAL3D_SLOTS, s.Normal3DCode, &s.Normal3DImage,
                               &s.Normal3DPackLoaded);
}

int Graphics_D3D9_ShaderPack_LoadModel(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  return Shader9_LoadLazyTable(&GraphicsD3D9ModelText, D3D9_MODEL_SLOTS, s.ModelCode, &s.ModelImage,
                               &s.ModelPackLoaded);
}

// The same load with the other result convention: 0 for success and -1 for failure.
int Graphics_D3D9_PF_ShaderPack_LoadModel(void) { return Graphics_D3D9_ShaderPack_LoadModel() ? 0 : -1; }

// Frees both lazy tables and clears their loaded flags, so that the next request unpacks them
// again. The slot pointers go with the images, as they point into them.
void Graphics_D3D9_ShaderPack_ReleaseLazy(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Memory_Free(s.Normal3DImage);
  s.Normal3DImage = nullptr;
  std::memset(s.Normal3DCode, 0, sizeof(s.Normal3DCode));
  s.Normal3DPackLoaded = 0;
  Memory_Free(s.ModelImage);
  s.ModelImage = nullptr;
  std::memset(s.ModelCode, 0, sizeof(s.ModelCode));
  s.ModelPackLoaded = 0;
}

// ---- Shader constants ----------------------------------------------------------------------------

int Graphics_D3D9_ShaderConstant_InitRecord(GRAPHICS_D3D9_SHADERCONSTANT *record) {
  std::memset(record, 0, sizeof(*record));
  // Zero would mean that use-set 0 owns the register, so the owners need their own fill after the
  // general clearing.
  std::memset(record->owner, SHADERCONST_NO_OWNER, sizeof(record->owner));
  for (int t = 0; t < SHADERCONST_TYPES; ++t) {
    for (int s = 0; s < SHADERCONST_USESETS; ++s) {
      record->areas[t][s].registerCount = ShaderConstRegisterCount[t];
      record->areas[t][s].registerSize = ShaderConstRegisterSize[t];
    }
  }
  return 0;
}

// Adds or removes the registers [first, first + count) in an area's list of ranges. The list is
// sorted, its entries are half-open and do not overlap, and entries that touch are merged when
// added. SetUseMask reads it to find out which registers a set provides.
int Graphics_D3D9_ShaderConstant_EditRange(SHADERCONST_USEAREA *area, int add, int first, int count) {
  if (count <= 0) return 0;
  const int a = first, b = first + count;
  uint16_t (*r)[2] = area->ranges;
  int &n = area->rangeCount;
  if (add) {
    // Entries that overlap or touch [a, b) merge with it; the rest keep their order.
    int lo = 0;
    while (lo < n && r[lo][1] < a) ++lo;
    // Collects the entries from lo on that overlap or touch the new one and widens start and end
    // over them. With [0,4) and [10,12) in the list, adding [4,10) takes in both and gives [0,12).
    int hi = lo;
    int start = a, end = b;
    while (hi < n && r[hi][0] <= b) {
      if (r[hi][0] < start) start = r[hi][0];
      if (r[hi][1] > end) end = r[hi][1];
      ++hi;
    }
    const int removed = hi - lo;
    // Nothing to merge with: the entries from lo on move up one place, which keeps the list
    // sorted.
    if (removed == 0) {
      if (n >= SHADERCONST_RANGE_MAX) return 0;
      std::memmove(&r[lo + 1], &r[lo], sizeof(r[0]) * size_t(n - lo));
      ++n;
    } else if (removed > 1) {
      // The merged range needs one entry, so the rest of the list closes the gap of removed - 1
      // places.
      std::memmove(&r[lo + 1], &r[hi], sizeof(r[0]) * size_t(n - hi));
      n -= removed - 1;
    }
    r[lo][0] = uint16_t(start);
    r[lo][1] = uint16_t(end);
    return 0;
  }
  // The index moves on past entries that are kept; after a deletion the next entry has slid into
  // the same place.
  for (int i = 0; i < n;) {
    const int s = r[i][0], e = r[i][1];
    if (e <= a || s >= b) {
      ++i;
      continue;
    }
    if (s < a && e > b) {
      // Strictly inside: the entry splits in two.
      if (n >= SHADERCONST_RANGE_MAX) return 0;
      // The shift leaves two copies of the entry, which are then trimmed from either side: [0,10)
      // without [3,5) becomes [0,3) and [5,10). Since entries do not overlap, no other one can be
      // affected and the search ends.
      std::memmove(&r[i + 1], &r[i], sizeof(r[0]) * size_t(n - i));
      ++n;
      r[i][1] = uint16_t(a);
      r[i + 1][0] = uint16_t(b);
      return 0;
    }
    // The removed part covers the end of this entry, so the entry now stops at a.
    if (s < a) {
      r[i][1] = uint16_t(a);
      ++i;
    } else if (e > b) {
      // The removed part covers the start of this entry, so the entry now begins at b.
      r[i][0] = uint16_t(b);
      ++i;
    } else {
      // The entry lies wholly inside the removed part and is deleted.
      std::memmove(&r[i], &r[i + 1], sizeof(r[0]) * size_t(n - i - 1));
      --n;
    }
  }
  return 0;
}

// Brings a run of registers to the device and to the mirror. With data null the values are
// gathered from the areas of the registers' owners, and a register without an owner gets zero.
int Graphics_D3D9_ShaderConstant_Upload(GRAPHICS_D3D9_SHADERCONSTANT *record, int type, int first, const void *data,
                                        int count) {
  if (g_DirectX9API.Device == nullptr) return -1;
  if (!Shader9_CheckRange(type, first, count)) return -1;
  if (data == nullptr) {
    Shader9_SendRun(record, record->owner[type], type, first, count, 0);
    return 0;
  }
  // Without shaders nothing is sent, but the mirror still takes the values.
  if (g_GraphicsSystem.ShadersAvailable) Shader9_Send(type, first, data, count);
  const int size = ShaderConstRegisterSize[type];
  std::memcpy(record->uploaded[type].values + size_t(first) * size, data, size_t(count) * size);
  return 0;
}

// Stores values in one use-set's area and sends them if that set is active. Higher use-sets win: a
// register owned by a higher set keeps that set's value on the device, and this one waits in the
// area.
int Graphics_D3D9_ShaderConstant_Write(GRAPHICS_D3D9_SHADERCONSTANT *record, int type, int useSet, int first,
                                       const void *data, int count, int recordUsed) {
  // A range past the type's registers would write beyond the area's values and flags.
  if (!Shader9_CheckRange(type, first, count) || useSet < 0 || useSet >= SHADERCONST_USESETS || data == nullptr) {
    return -1;
  }
  SHADERCONST_USEAREA &area = record->areas[type][useSet];
  // The range list is what SetUseMask builds ownership from, whereas ReleaseArea goes by the used
  // flags, which are set further down whatever recordUsed says.
  if (recordUsed) Graphics_D3D9_ShaderConstant_EditRange(&area, 1, first, count);
  const int size = ShaderConstRegisterSize[type];
  const size_t offset = size_t(first) * size, bytes = size_t(count) * size;
  // An inactive set just stores its values; they reach the device when SetUseMask switches the set
  // on.
  const int active = record->useSetActive[useSet];
  // The values this set already gave the device (a draw's constants written again, unchanged): the
  // device needs nothing.
  if (active && g_GraphicsD3D9StateCache.forceRefresh == 0 && std::memcmp(area.values + offset, data, bytes) == 0 &&
      std::memcmp(record->uploaded[type].values + offset, data, bytes) == 0 &&
      std::all_of(record->owner[type] + first, record->owner[type] + first + count,
                  [useSet](uint8_t owner) { return owner == useSet; })) {
    // Three things must agree: the area, the mirror and the ownership of the whole run. Equal
    // values alone are not enough, because a register still owned by another set would never pass
    // to this one.
    return 0;
  }
  std::memcpy(area.values + offset, data, bytes);
  bool partial = false;
  for (int r = first; r < first + count; ++r) {
    record->used[type][useSet][r] = 1;
    if (!active) continue;
    uint8_t &owner = record->owner[type][r];
    // Takes over free registers and those of lower sets. The marker 255 needs its own test, as it
    // would otherwise count as a higher owner.
    if (owner == SHADERCONST_NO_OWNER || owner <= useSet) {
      owner = uint8_t(useSet);
    } else {
      partial = true;
    }
  }
  // If a higher set owns part of the run, data cannot be sent as it is. When set 0 writes
  // registers 4 to 7 and set 1 owns register 5, null makes Upload gather 4, 6 and 7 from set 0 and
  // 5 from set 1.
  if (active) Graphics_D3D9_ShaderConstant_Upload(record, type, first, partial ? nullptr : data, count);
  return 0;
}

// Withdraws a use-set from a run of registers. Those it owned pass to the next lower set that
// wrote them, or to nobody; registers owned by other sets are left alone.
int Graphics_D3D9_ShaderConstant_ReleaseArea(GRAPHICS_D3D9_SHADERCONSTANT *record, int type, int useSet, int first,
                                             int count) {
  if (!Shader9_CheckRange(type, first, count) || useSet < 0 || useSet >= SHADERCONST_USESETS) return -1;
  Graphics_D3D9_ShaderConstant_EditRange(&record->areas[type][useSet], 0, first, count);
  bool changed = false;
  for (int r = first; r < first + count; ++r) {
    // Cleared before the search below, which starts at this same set and must not find it again.
    record->used[type][useSet][r] = 0;
    uint8_t &owner = record->owner[type][r];
    if (owner != useSet) continue;
    uint8_t next = SHADERCONST_NO_OWNER;
    for (int u = useSet; u >= 0; --u) {
      if (record->used[type][u][r]) {
        next = uint8_t(u);
        break;
      }
    }
    owner = next;
    changed = true;
  }
  // One changed owner is enough to gather the whole run again. Registers left without an owner are
  // sent as zero.
  if (changed) Graphics_D3D9_ShaderConstant_Upload(record, type, first, nullptr, count);
  return 0;
}

// Switches use-sets on and off by the bits of mask, bit s for set s: a mask of 5 activates sets 0
// and 2. Ownership is worked out anew from the range lists, and registers that got a different
// owner are sent.
int Graphics_D3D9_ShaderConstant_SetUseMask(GRAPHICS_D3D9_SHADERCONSTANT *record, int mask) {
  if (g_DirectX9API.Device == nullptr) return -1;
  // An unchanged mask leaves the owners as they are, so calling this before every draw costs
  // little.
  if (mask == record->useMask) return 0;
  record->useMask = mask;
  for (int s = 0; s < SHADERCONST_USESETS; ++s) record->useSetActive[s] = (mask >> s) & 1;
  for (int t = 0; t < SHADERCONST_TYPES; ++t) {
    uint8_t owners[SHADERCONST_MAX_REGISTERS];
    std::memset(owners, SHADERCONST_NO_OWNER, sizeof(owners));
    // Ascending use-sets: the highest active one that wrote a register owns it.
    for (int s = 0; s < SHADERCONST_USESETS; ++s) {
      if (!record->useSetActive[s]) continue;
      const SHADERCONST_USEAREA &area = record->areas[t][s];
      for (int i = 0; i < area.rangeCount; ++i) {
        // Range ends are exclusive. A later, higher set simply overwrites the owner entered by a
        // lower one.
        for (int r = area.ranges[i][0]; r < area.ranges[i][1]; ++r) owners[r] = uint8_t(s);
      }
    }
    const int registers = ShaderConstRegisterCount[t];
    uint8_t *old = record->owner[t];
    int r = 0;
    while (r < registers) {
      // A register that has lost its last owner is not sent, so the device and the mirror keep its
      // old value.
      if (owners[r] == SHADERCONST_NO_OWNER || owners[r] == old[r]) {
        ++r;
        continue;
      }
      // Neighbouring registers with changed owners go out in one call, even if their new owners
      // differ, since the gathering looks up each register.
      const int start = r;
      while (r < registers && owners[r] != SHADERCONST_NO_OWNER && owners[r] != old[r]) ++r;
      // Gathers by the new owners, which are not yet in the record.
      Shader9_SendRun(record, owners, t, start, r - start, 1);
    }
    // Stored after the runs are sent, because the comparison above needs the previous owners.
    std::memcpy(old, owners, sizeof(owners));
  }
  return 0;
}

// Replays the whole mirror of the shared record, every register of each type. This brings the
// device level with values that were kept but not sent while shaders were unavailable.
int Graphics_D3D9_ShaderConstant_SendAll(void) {
  if (g_DirectX9API.Device == nullptr) return -1;
  for (int t = 0; t < SHADERCONST_TYPES; ++t) {
    Shader9_Send(t, 0, g_GraphicsD3D9ShaderConst.uploaded[t].values, ShaderConstRegisterCount[t]);
  }
  return 0;
}

// ---- Base shaders --------------------------------------------------------------------------------

int Graphics_D3D9_UseShader(void) {
  return g_GraphicsSystem.ShadersAvailable != 0 && g_GraphicsD3D9.NoProgrammableShader == 0 ? 1 : 0;
}

// Unbinds the vertex and pixel shader before releasing them, so that neither the device nor the
// state cache goes on using a released object. The shaders of the filters and the packs go as
// well.
int Graphics_D3D9_Shader_Release(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr) return 0;
  Graphics_D3D9_StateCache_ResetVertexShader(0);
  // Counted up and down again instead of being set to 1 and 0, so that a refresh already forced by
  // a caller stays in force.
  g_GraphicsD3D9StateCache.forceRefresh += 1;
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  g_GraphicsD3D9StateCache.forceRefresh -= 1;
  Wrap_ReleaseD3D9(s.Base2DVertexShader);
  for (IDirect3DPixelShader9 *&shader : s.UntexturedPS) Wrap_ReleaseD3D9(shader);
  for (IDirect3DPixelShader9 *&shader : s.BlendPS) Wrap_ReleaseD3D9(shader);
  Wrap_ReleaseD3D9(s.MaskPS);
  for (IDirect3DPixelShader9 *&shader : s.MaskChannelPS) Wrap_ReleaseD3D9(shader);
  for (IDirect3DPixelShader9 *&shader : s.MaskChannelReversePS) Wrap_ReleaseD3D9(shader);
  Filter_D3D9_ReleaseShaders();
  Graphics_D3D9_Shader_ReleasePackShaders();
  return 0;
}

// Creates one pixel shader of the archive; a missing file is skipped. false when creation failed.
// A missing file is skipped; each failed creation logs the text of its group.
static bool Shader9_CreatePixel(const char *name, IDirect3DPixelShader9 **out, const char16_t *failure) {
  const DWORD *code = Shader9_FindCode(name);
  // Not counted as a failure, and out is left as it was.
  if (code == nullptr) return true;
  if (Wrap_IDirect3DDevice9_CreatePixelShader_Async(code, out, 0) != D3D_OK) {
    *out = nullptr;
    Log_AddUtf16(failure);
    return false;
  }
  return true;
}

// Recreates the base shaders and decides whether shaders are used at all. The outcome is in
// ShadersAvailable, not in the return value, which is 1 even when creation failed.
int Graphics_D3D9_Shader_Setup(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // The old objects go first, as the creation below writes new pointers over the same members.
  Graphics_D3D9_Shader_Release();
  g_GraphicsSystem.ShadersAvailable = 0;
  // Vertex and pixel support must come from the same pair of flags; half of one pair and half of
  // the other do not add up.
  if ((s.VS30 && s.PS30) || (s.VS20 && s.PS20)) {
    g_GraphicsSystem.ShadersAvailable = 1;
    bool failed = false;
    if (Graphics_D3D9_ShaderPack_LoadBase() == 0) {
      Log_AddUtf16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
      failed = true;
    } else {
      // As with the pixel shaders, a file absent from the archive is passed over; a failed
      // creation counts.
      if (const DWORD *code = Shader9_FindCode("Base2DVertexShader.vso")) {
        if (Wrap_IDirect3DDevice9_CreateVertexShader_Async(code, &s.Base2DVertexShader, 0) != D3D_OK) {
          s.Base2DVertexShader = nullptr;
          Log_AddUtf16(u"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n");
          failed = true;
        }
      }
      static const char16_t baseText[] = u"基本シェーダーオブジェクトの作成に失敗しました\n";
      static const char16_t maskText[] = u"マスク処理用シェーダーオブジェクトの作成に失敗しました\n";
      char name[64] = "ps_nonetex_type0_ach0.pso";
      bool baseFailed = false;
      for (int type = 0; type < 7; ++type) {
        for (int ach = 0; ach < 2; ++ach) {
          // Positions 15 and 20 are the two digits in the name template. Type 3 with ach 1 gives
          // ps_nonetex_type3_ach1.pso in slot 7.
          name[15] = char('0' + type);
          name[20] = char('0' + ach);
          // The call is made even after an earlier failure, so the remaining shaders are still
          // tried and each failure is logged.
          baseFailed |= !Shader9_CreatePixel(name, &s.UntexturedPS[type * 2 + ach], baseText);
        }
      }
      std::strcpy(name, "ps_blend0_type0_igcolor0_igtalpha0_ach0.pso");
      for (int blend = 0; blend < 4; ++blend) {
        for (int type = 0; type < 7; ++type) {
          for (int igcolor = 0; igcolor < 2; ++igcolor) {
            for (int igtalpha = 0; igtalpha < 2; ++igtalpha) {
              for (int ach = 0; ach < 2; ++ach) {
                name[8] = char('0' + blend);
                name[14] = char('0' + type);
                name[23] = char('0' + igcolor);
                name[33] = char('0' + igtalpha);
                name[38] = char('0' + ach);
                // Each type has 8 variants and each blend 7 types, hence 56. Blend 2, type 3,
                // igcolor 1, igtalpha 0 and ach 1 give slot 112 + 24 + 4 + 0 + 1 = 141. Code that
                // picks a shader must use the same formula.
                baseFailed |= !Shader9_CreatePixel(name, &s.BlendPS[blend * 56 + type * 8 + igcolor * 4 + igtalpha * 2 + ach],
                                                   baseText);
              }
            }
          }
        }
      }
      failed |= baseFailed;
      static const char channels[4] = {'a', 'r', 'g', 'b'};
      bool maskFailed = !Shader9_CreatePixel("ps_mask_blend.pso", &s.MaskPS, maskText);
      for (int i = 0; i < D3D9_BASE_MASK_CHANNEL_PS; ++i) {
        char channel[48], reverse[56];
        std::strcpy(channel, "ps_mask_blend_use_grhandle_cha.pso");
        // Position 29 is the last letter of "cha", so the names end in cha, chr, chg and chb. The
        // reverse name has the same beginning and so the same position.
        channel[29] = channels[i];
        std::strcpy(reverse, "ps_mask_blend_use_grhandle_cha_reverse.pso");
        reverse[29] = channels[i];
        maskFailed |= !Shader9_CreatePixel(channel, &s.MaskChannelPS[i], maskText);
        maskFailed |= !Shader9_CreatePixel(reverse, &s.MaskChannelReversePS[i], maskText);
      }
      failed |= maskFailed;
    }
    // One failure turns shaders off altogether, though the objects that were created stay until
    // the next release.
    if (failed) g_GraphicsSystem.ShadersAvailable = 0;
  }
  Log_AddUtf16(g_GraphicsSystem.ShadersAvailable ? u"プログラマブルシェーダーを使用します\n" : u"プログラマブルシェーダーを使用しません\n");
  static const float vs0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static const float ps0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  // Register 0 of both float types gets its defaults through use-set 0, the lowest, so another
  // set's value for that register takes precedence. They are stored even when shaders are
  // unavailable.
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0, 0, vs0, 1, 1);
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, 0, ps0, 1, 1);
  return 1;
}

// ---- Vertex declarations -------------------------------------------------------------------------

static D3DVERTEXELEMENT9 Shader9_Element(int offset, int type, int usage, int index) {
  // The leading 0 is the stream number: all declarations here read from a single vertex stream.
  return D3DVERTEXELEMENT9{0, WORD(offset), BYTE(type), D3DDECLMETHOD_DEFAULT, BYTE(usage), BYTE(index)};
}

static void Shader9_CreateDecl(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out) {
  // After a failure the slot holds null and not whatever the call left there.
  if (Wrap_IDirect3DDevice9_CreateVertexDeclaration(elements, out) != D3D_OK) *out = nullptr;
}

// Unbinds the shaders first, as Shader_Release does, then drops the 2D and 3D declarations and
// those of the models.
int Graphics_D3D9_VertexDecl_ReleaseAll(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr) return 0;
  Graphics_D3D9_StateCache_ResetVertexShader(0);
  g_GraphicsD3D9StateCache.forceRefresh += 1;
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  g_GraphicsD3D9StateCache.forceRefresh -= 1;
  for (IDirect3DVertexDeclaration9 *&decl : s.VertexDecl) Wrap_ReleaseD3D9(decl);
  for (IDirect3DVertexDeclaration9 *&decl : s.ModelVertexDecl) Wrap_ReleaseD3D9(decl);
  // The cache must not go on naming a declaration that has just been released.
  g_GraphicsD3D9StateCache.vertexDecl = nullptr;
  return 0;
}

// Releases the old declarations and builds all of them again: 54 for models, made from the
// combinations of tangent, skin and texture sets, and the fixed layouts listed further down.
int Graphics_D3D9_VertexDecl_CreateAll(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Graphics_D3D9_VertexDecl_ReleaseAll();
  if (g_DirectX9API.Device == nullptr) return 0;
  const D3DVERTEXELEMENT9 end = D3DDECL_END();
  // Model declarations: tangent, then skin, then the count of texture-coordinate sets.
  for (int tangent = 0; tangent < 2; ++tangent) {
    for (int skin = 0; skin < 3; ++skin) {
      // The elements in front of the texture coordinates, shared by the nine declarations of this
      // tangent and skin. At most 10 are used: position, four for skin, tangent, binormal, normal
      // and two colours.
      D3DVERTEXELEMENT9 base[12];
      int n = 0, at = 0;
      base[n++] = Shader9_Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
      // The running byte offset of the next element. With tangent and skin 2 it grows 12, 20, 52,
      // 76, 96, so the texture coordinates start at byte 96. Vertex data has to be laid out in
      // exactly this order.
      at = 12;
      if (skin >= 1) {
        base[n++] = Shader9_Element(at, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
        at += 4;
      }
      // With two sets of bone indices both stand before the weights: indices 0, indices 1, weights
      // 0, weights 1.
      if (skin == 2) {
        base[n++] = Shader9_Element(at, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 1);
        at += 4;
      }
      if (skin >= 1) {
        base[n++] = Shader9_Element(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0);
        at += 16;
      }
      if (skin == 2) {
        base[n++] = Shader9_Element(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1);
        at += 16;
      }
      if (tangent) {
        base[n++] = Shader9_Element(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
        base[n++] = Shader9_Element(at + 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0);
        at += 24;
      }
      base[n++] = Shader9_Element(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
      base[n++] = Shader9_Element(at + 12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
      base[n++] = Shader9_Element(at + 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
      at += 20;
      // From 0 to 8 sets of four floats. With 10 elements in front, 8 sets and the end mark, 19 of
      // the 24 places are used at most.
      for (int k = 0; k < 9; ++k) {
        D3DVERTEXELEMENT9 elements[24];
        std::memcpy(elements, base, sizeof(D3DVERTEXELEMENT9) * size_t(n));
        for (int l = 0; l < k; ++l) elements[n + l] = Shader9_Element(at + 16 * l, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, l);
        elements[n + k] = end;
        // 9 texture counts per skin and 27 per tangent setting; tangent 1, skin 2 and 8 sets give
        // the last slot, 27 + 18 + 8 = 53.
        Shader9_CreateDecl(elements, &s.ModelVertexDecl[tangent * 27 + skin * 9 + k]);
      }
    }
  }
  // The 2D layouts match the flexible vertex formats of the same kinds byte for byte. This one is
  // 16 + 4 + 8 = 28 bytes; in the two-texture layout the specular colour appears as colour 1.
  const D3DVERTEXELEMENT9 tex2D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0),
                                     Shader9_Element(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0),
                                     Shader9_Element(20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0), end};
  const D3DVERTEXELEMENT9 notex2D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0),
                                       Shader9_Element(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0), end};
  const D3DVERTEXELEMENT9 blend2D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0),
                                       Shader9_Element(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0),
                                       Shader9_Element(20, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1),
                                       Shader9_Element(24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0),
                                       Shader9_Element(32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1), end};
  const D3DVERTEXELEMENT9 notex3D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0),
                                       Shader9_Element(12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0), end};
  const D3DVERTEXELEMENT9 tex3D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0),
                                     Shader9_Element(12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0),
                                     Shader9_Element(16, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0), end};
  const D3DVERTEXELEMENT9 lit3D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0),
                                     Shader9_Element(12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0),
                                     Shader9_Element(24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0),
                                     Shader9_Element(28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1),
                                     Shader9_Element(32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0),
                                     Shader9_Element(40, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1), end};
  // Carries a second position, a tangent and a binormal, which the flexible format listed for kind
  // 8 does not have. A vertex is 88 bytes.
  const D3DVERTEXELEMENT9 user3D[] = {Shader9_Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0),
                                      Shader9_Element(12, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1),
                                      Shader9_Element(28, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0),
                                      Shader9_Element(40, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0),
                                      Shader9_Element(52, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0),
                                      Shader9_Element(64, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0),
                                      Shader9_Element(68, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1),
                                      Shader9_Element(72, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0),
                                      Shader9_Element(80, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1), end};
  D3DVERTEXELEMENT9 tex8[11];
  tex8[0] = Shader9_Element(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
  tex8[1] = Shader9_Element(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  // Eight pairs of floats from byte 20 on, which makes a vertex of 84 bytes.
  for (int i = 0; i < 8; ++i) tex8[2 + i] = Shader9_Element(20 + 8 * i, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, i);
  tex8[10] = end;
  // Indexed by batch kind for 0 to 9; slots 10 and 11 repeat the lit3D and user3D layouts. Slots
  // with the same layout are still created one by one, so that ReleaseAll can release each of
  // them.
  const D3DVERTEXELEMENT9 *table[D3D9_VERTEX_DECL_COUNT] = {tex2D,  notex2D, tex2D, blend2D, blend2D, notex3D,
                                                            tex3D,  lit3D,   user3D, tex8,   lit3D,   user3D};
  for (int i = 0; i < D3D9_VERTEX_DECL_COUNT; ++i) Shader9_CreateDecl(table[i], &s.VertexDecl[i]);
  return 0;
}

// ---- Vertex formats and grids --------------------------------------------------------------------

void Graphics_D3D9_SelectVertexFormat(int kind) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  GRAPHICS_D3D9_STATECACHE &c = g_GraphicsD3D9StateCache;
  if (kind < 0 || kind > 9) return;
  // The front end has no setting that asks for its 2D batches through the base vertex shader, so
  // they go through their flexible vertex formats, which pre-transformed vertices take as they are.
  const int throughShader = 0;
  if (throughShader && g_GraphicsSystem.ShadersAvailable && !D3D9KindAlwaysFVF[kind] && s.Base2DVertexShader != nullptr) {
    if (c.vertexShader != s.Base2DVertexShader || c.forceRefresh) Graphics_D3D9_StateCache_SetVertexShader(s.Base2DVertexShader, 1);
    Graphics_D3D9_StateCache_SetVertexDecl(s.VertexDecl[kind]);
    return;
  }
  // A vertex shader of another draw (a caller's, a 3D one) must not transform these vertices.
  if (c.vertexShader != nullptr) Graphics_D3D9_StateCache_ResetVertexShader(0);
  // In Direct3D 9 a vertex declaration and a flexible format replace each other, so a declaration
  // set by another draw means the format has to be set again even if its value is unchanged.
  if (c.fvf != D3D9KindFVF[kind] || c.vertexDecl != nullptr || c.forceRefresh) Graphics_D3D9_StateCache_SetFVF(D3D9KindFVF[kind]);
}

// Draws a grid of columns by rows vertices, stored row by row, as triangle strips. The strips of
// several row pairs are joined into one batch as long as the index buffer has room. Returns -1 for
// a grid it cannot draw.
int Graphics_D3D9_DrawGridMesh(const SCREEN_VERTEX_2D *vertices, int columns, int rows) {
  if (g_DirectX9API.Device == nullptr) return 0;
  if (columns < 2 || rows < 2) return -1;
  // One row pair must fit a batch of indices.
  if (2 * columns + 2 > D3D9_GRID_INDICES || int64_t(columns) * rows > 65536) return -1;
  // Batches collected earlier go out first, so that the grid is drawn on top of them and not
  // below.
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_OpenScene();
  const UINT vertexCount = UINT(columns * rows);
  int count = 0;
  auto draw = [&]() {
    // A strip of n indices makes n - 2 triangles, so fewer than 3 draw nothing.
    if (count < 3) return;
    Graphics_D3D9_SelectVertexFormat(D3D9_VKIND_TEX_2D);
    // The full vertex array goes with each batch, so the indices need no rebasing when a grid is
    // split.
    Wrap_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, vertexCount, UINT(count - 2), GraphicsD3D9GridIndices,
                                                 D3DFMT_INDEX16, vertices, sizeof(SCREEN_VERTEX_2D));
    ++g_GraphicsSystem.DrawSubmissions;
    count = 0;
  };
  for (int r = 0; r + 1 < rows; ++r) {
    const int pair = 2 * columns + (count > 0 ? 2 : 0);
    // With 100 columns the first pair takes 200 indices and each further one 202. Four pairs make
    // 806, and a fifth would reach 1008, so the batch is drawn first and the fifth pair starts a
    // new one without a join.
    if (count + pair > D3D9_GRID_INDICES) draw();
    // The index this row pair starts with, needed early because the join has to repeat it.
    const uint16_t first = uint16_t((r + 1) * columns);
    if (count > 0) {
      // Two repeated indices join the strips of two row pairs with empty triangles.
      GraphicsD3D9GridIndices[count] = GraphicsD3D9GridIndices[count - 1];
      GraphicsD3D9GridIndices[count + 1] = first;
      count += 2;
    }
    // Goes back and forth between the lower and the upper row: with 3 columns the first pair gives
    // 3, 0, 4, 1, 5, 2. The join adds 2, 6 and the next pair starts 6, 3. Pairs and joins have
    // even lengths, so the triangles of all pairs wind the same way.
    for (int c = 0; c < columns; ++c) {
      GraphicsD3D9GridIndices[count++] = uint16_t((r + 1) * columns + c);
      GraphicsD3D9GridIndices[count++] = uint16_t(r * columns + c);
    }
  }
  // Draws the last batch, which the loop leaves in the buffer.
  draw();
  return 0;
}
