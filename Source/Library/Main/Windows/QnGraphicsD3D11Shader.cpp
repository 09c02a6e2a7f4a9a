// Direct3D 11 shader code packs, built-in shaders, input layouts and engine constant buffers.
// The back end never compiles a shader: the built-in ones are byte code made at build time and kept
// in the program as packed text (Base64 of an LZ stream of a 16-bit size table and the code objects).
// A text is Base64-decoded in place once per process; the LZ stream is decoded into an image that
// lives while the back end runs. Constant buffers keep a CPU copy that is uploaded once per draw
// when dirty.
// User shaders are made from caller code that is checked first, and kept with their Shader handles.
// Calls: the wrapper layer, QnArchive_ (Base64, LZ, the filter archive), QnMemory, QnLog, the state
// cache. State: the pack texts' decode flags here; the images, slots and objects in g_GraphicsD3D11.

#include "QnGraphicsD3D11.h"

#include "QnGraphics.h"
#include "QnGraphicsShader.h"

#include "QnArchive_.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>
#include <initializer_list>

// The generated pack texts (Shaders/D3D11/D3D11Base.packs).
extern char D3D11BasePack[];
extern char D3D11RgbaMixPack[];
extern char D3D11FilterArchivePack[];
extern char D3D11Normal3DPack[];  // Shaders/D3D11/D3D11Normal3D.packs
extern char D3D11ModelPack[];     // Shaders/D3D11/D3D11Model.packs

// ---- Constants -----------------------------------------------------------------------------------

static const int GraphicsD3D11EngineBufferSizes[D3D11_CB_COUNT] = {768, 256, 288, 2592, 80, 96, 1280};

// Base vertex types: the shader that validates each layout, its size and its elements (ended by a
// null name). The COLOR formats become B8G8R8A8 once when the device takes BGRA vertex colours.
struct D3D11_BASE_VERTEX_TYPE {
  // The entry's place in the table, not this name, picks the shader code when a layout is created.
  const char *ShaderName;
  // Bytes of one vertex, which must match the end of the last element. For the second entry that
  // is 16 for the position, 4 for the colour and 8 for the texture coordinate, 28 in all.
  int32_t Size;
  // The longest list has nine elements and its end mark, so ten of the twelve places are filled.
  // The end mark is required, because the layout code counts elements until it meets a null name.
  D3D11_INPUT_ELEMENT_DESC Elements[12];
};

// Every element reads from input slot 0 and advances per vertex. Both short macro names are
// undefined again after the tables.
#define E(name, index, format, offset) {name, index, DXGI_FORMAT_##format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0}
#define END {nullptr, 0, DXGI_FORMAT_UNKNOWN, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}
// The index is the vertex type and also the base pack slot of its vertex shader, so entries cannot
// move without the pack changing too. The table is not const because the colour formats may be
// rewritten when the layouts are created.
static D3D11_BASE_VERTEX_TYPE GraphicsD3D11BaseVertexTypes[D3D11_BASE_VERTEX_TYPES] = {
    {"Base_VERTEX_NOTEX_2D.vso", 20, {E("POSITION", 0, R32G32B32A32_FLOAT, 0), E("COLOR", 0, R8G8B8A8_UNORM, 16), END}},
    {"Base_VERTEX2D.vso", 28,
     {E("POSITION", 0, R32G32B32A32_FLOAT, 0), E("COLOR", 0, R8G8B8A8_UNORM, 16), E("TEXCOORD", 0, R32G32_FLOAT, 20), END}},
    {"Base_VERTEX_BLENDTEX_2D.vso", 40,
     {E("POSITION", 0, R32G32B32A32_FLOAT, 0), E("COLOR", 0, R8G8B8A8_UNORM, 16), E("COLOR", 1, R8G8B8A8_UNORM, 20),
      E("TEXCOORD", 0, R32G32_FLOAT, 24), E("TEXCOORD", 1, R32G32_FLOAT, 32), END}},
    {"Base_VERTEX_NOTEX_3D.vso", 16, {E("POSITION", 0, R32G32B32_FLOAT, 0), E("COLOR", 0, R8G8B8A8_UNORM, 12), END}},
    {"Base_VERTEX_3D.vso", 24,
     {E("POSITION", 0, R32G32B32_FLOAT, 0), E("COLOR", 0, R8G8B8A8_UNORM, 12), E("TEXCOORD", 0, R32G32_FLOAT, 16), END}},
    {"Base_VERTEX3D.vso", 48,
     {E("POSITION", 0, R32G32B32_FLOAT, 0), E("NORMAL", 0, R32G32B32_FLOAT, 12), E("COLOR", 0, R8G8B8A8_UNORM, 24),
      E("COLOR", 1, R8G8B8A8_UNORM, 28), E("TEXCOORD", 0, R32G32_FLOAT, 32), E("TEXCOORD", 1, R32G32_FLOAT, 40), END}},
    {"Base_VERTEX3DSHADER.vso", 88,
     {E("POSITION", 0, R32G32B32_FLOAT, 0), E("POSITION", 1, R32G32B32A32_FLOAT, 12), E("NORMAL", 0, R32G32B32_FLOAT, 28),
      E("TANGENT", 0, R32G32B32_FLOAT, 40), E("BINORMAL", 0, R32G32B32_FLOAT, 52), E("COLOR", 0, R8G8B8A8_UNORM, 64),
      E("COLOR", 1, R8G8B8A8_UNORM, 68), E("TEXCOORD", 0, R32G32_FLOAT, 72), E("TEXCOORD", 1, R32G32_FLOAT, 80), END}},
};

// This list has no end mark, so its length of 3 is passed by hand in
// Graphics_D3D11_InputLayout_CreateBaseSet. A vertex is three pairs of floats, 24 bytes.
static const D3D11_INPUT_ELEMENT_DESC GraphicsD3D11TransferElements[3] = {
    E("POSITION", 0, R32G32_FLOAT, 0), E("TEXCOORD", 0, R32G32_FLOAT, 8), E("TEXCOORD", 1, R32G32_FLOAT, 16)};
// One position and eight texture coordinates of 8 bytes each make a 72-byte vertex. The length of
// 9 is also given by hand where the layout is created.
static const D3D11_INPUT_ELEMENT_DESC GraphicsD3D11Transfer8Elements[9] = {
    E("POSITION", 0, R32G32_FLOAT, 0),  E("TEXCOORD", 0, R32G32_FLOAT, 8),  E("TEXCOORD", 1, R32G32_FLOAT, 16),
    E("TEXCOORD", 2, R32G32_FLOAT, 24), E("TEXCOORD", 3, R32G32_FLOAT, 32), E("TEXCOORD", 4, R32G32_FLOAT, 40),
    E("TEXCOORD", 5, R32G32_FLOAT, 48), E("TEXCOORD", 6, R32G32_FLOAT, 56), E("TEXCOORD", 7, R32G32_FLOAT, 64)};
#undef E
#undef END

// ---- State ---------------------------------------------------------------------------------------

static D3D11_PACK_TEXT GraphicsD3D11BaseText = {D3D11BasePack, 0};
// The size beside each text starts at 0 and is not reset when an image is released. A later load
// therefore hands the archive code the size from the first decode, which tells it that the text is
// no longer Base64.
static D3D11_PACK_TEXT GraphicsD3D11RgbaMixText = {D3D11RgbaMixPack, 0};
static D3D11_PACK_TEXT GraphicsD3D11ArchiveText = {D3D11FilterArchivePack, 0};
static D3D11_PACK_TEXT GraphicsD3D11Normal3DText = {D3D11Normal3DPack, 0};
static D3D11_PACK_TEXT GraphicsD3D11ModelText = {D3D11ModelPack, 0};
// Opened by Graphics_D3D11_ShaderPack_LoadBase over s.FilterArchiveImage, and reached from
// elsewhere through s.FilterArchive, which is set only while the archive is open.
static QNA_ARCHIVE GraphicsD3D11FilterArchive;

// Serialises the decoding of the packs loaded on first use, which a worker may ask for too.
static TRACKED_CRITICAL_SECTION GraphicsD3D11PackLock;

// A doubly linked list of the living constant buffers. New records go in at the head, and the
// links and the count are changed under the lock.
struct D3D11_CONSTBUFFER_LIST {
  GRAPHICS_D3D11_CONSTBUFFER *Head;
  int32_t Count;
  // Zero until ConstBuffer_List has initialised the lock.
  int32_t LockReady;
  TRACKED_CRITICAL_SECTION Lock;
};

// Static storage starts as zeros, which means an empty list whose lock is not yet set up.
static D3D11_CONSTBUFFER_LIST GraphicsD3D11ConstBuffers;

// ---- Internal functions --------------------------------------------------------------------------

// The decoded image of a pack in a new block, or null (with *size unset).
static uint8_t *Shader_DecodeImage(D3D11_PACK_TEXT *pack, int64_t *size) {
  // The address of DecodedSize is passed so that the decode state is written back to the pack
  // record and survives this call.
  return Archive_UnpackBuiltInPack(pack->Text, &pack->DecodedSize, size, 0);
}

// Size table then code objects in table order; every object must lie inside the image.
static int Shader_ParseTable(const uint8_t *image, int64_t imageSize, int slotCount, SHADER_CODE_SLOT *slots) {
  // The table takes two bytes per slot. With 3 slots it fills bytes 0 to 5 and the first code
  // object starts at byte 6.
  const int64_t tableBytes = int64_t(slotCount) * 2;
  if (imageSize < tableBytes) return -1;
  int64_t at = tableBytes;
  for (int i = 0; i < slotCount; ++i) {
    // The size is put together from single bytes, low byte first, so neither the alignment of the
    // image nor the byte order of the machine matters. One object can be at most 65535 bytes.
    const uint32_t size = uint32_t(image[2 * i]) | uint32_t(image[2 * i + 1]) << 8;
    // A size of 0 marks an empty slot, which gets a null Code and takes no room. With 3 slots of
    // sizes 100, 0 and 40, the objects start at 6 and 106 and the image must hold at least 146
    // bytes.
    if (size > 0 && at + int64_t(size) > imageSize) return -1;
    // The slot points into the image and copies nothing, so the slots must be cleared or dropped
    // when the image is freed. Slots before a bad one are already filled when -1 is returned, so
    // the table counts only after a return of 0.
    slots[i].Code = size > 0 ? image + at : nullptr;
    slots[i].Size = size;
    at += size;
  }
  return 0;
}

// Creates the objects that are still null and keeps those that exist, so a call can be repeated
// after a partial failure. It stops at the first slot that fails and reports which one that was.
template <typename OBJECT, typename CREATE>
static int Shader_CreateArray(const SHADER_CODE_SLOT *slots, OBJECT **objects, int count, CREATE create) {
  if (slots == nullptr || objects == nullptr || count < 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (objects[i] != nullptr) continue;
    // An empty slot counts as a failure and is caught before the device is called with a null
    // pointer.
    if (slots[i].Code == nullptr || create(slots[i].Code, slots[i].Size, &objects[i]) != S_OK) {
      objects[i] = nullptr;
      // The complement keeps the index and is still negative: index 0 gives -1 and index 3 gives
      // -4, and the caller gets the index back with ~result. Bad arguments also return -1, the
      // same value as a failure at index 0.
      return ~i;
    }
  }
  return 0;
}

// The release wrappers arrive as plain function pointers, which carry no default arguments, so
// their async argument is passed as 0 here. Setting each entry to null lets Shader_CreateArray
// fill it again.
template <typename OBJECT, typename RELEASE> static void Shader_ReleaseArray(OBJECT **objects, int count, RELEASE release) {
  for (int i = 0; i < count; ++i) {
    release(objects[i], 0);
    objects[i] = nullptr;
  }
}

// The one way to the list for the functions below. The first call initialises the lock, so none of
// them can enter it before it is ready.
static D3D11_CONSTBUFFER_LIST &ConstBuffer_List(void) {
  if (!GraphicsD3D11ConstBuffers.LockReady) {
    CritSec_Initialize(&GraphicsD3D11ConstBuffers.Lock);
    GraphicsD3D11ConstBuffers.LockReady = 1;
  }
  return GraphicsD3D11ConstBuffers;
}

// One buffer can sit in several slots, so the search goes on after a match. Only the cache's
// record changes; nothing is unbound on the device here.
static void ConstBuffer_Forget(ID3D11Buffer **slots, ID3D11Buffer *buffer) {
  for (int i = 0; i < D3D11_CONSTANT_BUFFER_SLOTS; ++i) {
    if (slots[i] == buffer) slots[i] = nullptr;
  }
}

// ---- Packs ---------------------------------------------------------------------------------------

void Graphics_D3D11_BuildCombinationTable(uint16_t *table, int length, int base) {
  // Numbers the sequences in which no value is larger than the one before it, so that equal sets
  // of values share one number once sorted downwards. For length 3 and base 3 the order is 000,
  // 100, 110, 111, 200, 210, 211, 220, 221, 222, numbered 0 to 9. The table needs base to the
  // power of length entries, and length may be at most 8.
  int values[8] = {};
  uint16_t number = 0;
  // Walks the sequences in order: each position counts from 0 up to the value before it.
  for (;;) {
    int index = 0;
    // Reads the sequence as a number in the given base, first value highest. In base 3 the
    // sequence 1, 1, 0 becomes 1*9 + 1*3 + 0 = 12, so table[12] gets number 2.
    for (int i = 0; i < length; ++i) index = index * base + values[i];
    table[index] = number++;
    // Looks from the right for a position that can still grow; the limit is base - 1 for the first
    // and the value before it for the others. From 1, 1, 1 in base 3 the last two are at their
    // limit, so the first becomes 2 and the next sequence is 2, 0, 0.
    int position = length - 1;
    while (position >= 0 && values[position] == (position == 0 ? base - 1 : values[position - 1])) --position;
    // Every position is at its limit, as with 2, 2, 2 in base 3, so that was the last sequence.
    if (position < 0) return;
    ++values[position];
    // The positions after the raised one start over at 0, which keeps the order without gaps or
    // repeats.
    for (int i = position + 1; i < length; ++i) values[i] = 0;
  }
}

// Decodes a pack whose text and decode flag belong to the caller. On success the caller owns
// *image and must keep it as long as the slots are in use, since they point into it. On failure
// *image is null, or untouched if an argument was bad.
int Graphics_D3D11_ShaderPack_Decode(char *text, int32_t *textDecoded, int slotCount, SHADER_CODE_SLOT *slots,
                                     uint8_t **image) {
  if (text == nullptr || textDecoded == nullptr || slots == nullptr || image == nullptr || slotCount <= 0) return -1;
  // The flag is copied into a local record and written back after decoding even if that failed,
  // because the text may have been changed in place by then.
  D3D11_PACK_TEXT pack = {text, *textDecoded};
  int64_t size = 0;
  *image = Shader_DecodeImage(&pack, &size);
  *textDecoded = int32_t(pack.DecodedSize);
  if (*image == nullptr) return -1;
  if (Shader_ParseTable(*image, size, slotCount, slots) < 0) {
    // The image decoded but its table does not fit, so it is freed here and the caller has nothing
    // to clean up.
    Memory_Free(*image);
    *image = nullptr;
    return -1;
  }
  return 0;
}

// Returns 1 on success and 0 on failure, unlike the functions here that return 0 and -1. It loads
// all three base packs or none, and a second call does nothing while they are loaded.
int Graphics_D3D11_ShaderPack_LoadBase(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.BasePackLoaded) return 1;
  // The builder writes only the entries of descending sequences, so the others must be zeroed
  // beforehand.
  std::memset(s.LightCombination6, 0, sizeof(s.LightCombination6));
  std::memset(s.LightCombination3, 0, sizeof(s.LightCombination3));
  std::memset(s.LightClass3, 0, sizeof(s.LightClass3));
  // The three tables number 84, 20 and 10 sequences. Their sizes are 4096, 64 and 27 entries, from
  // 4 to the 6th, 4 to the 3rd and 3 to the 3rd.
  Graphics_D3D11_BuildCombinationTable(s.LightCombination6, 6, 4);
  Graphics_D3D11_BuildCombinationTable(s.LightCombination3, 3, 4);
  Graphics_D3D11_BuildCombinationTable(s.LightClass3, 3, 3);
  // The cleanup below frees all three pointers no matter how far loading got, so none may hold an
  // old value.
  s.BasePackImage = s.RgbaMixPackImage = s.FilterArchiveImage = nullptr;
  int64_t size = 0;
  // Becomes true only after the last of the nested steps, so one cleanup path serves every
  // failure.
  bool ok = false;
  s.BasePackImage = Shader_DecodeImage(&GraphicsD3D11BaseText, &size);
  if (s.BasePackImage != nullptr && Shader_ParseTable(s.BasePackImage, size, D3D11_BASE_SLOTS, s.BaseSlots) == 0) {
    s.RgbaMixPackImage = Shader_DecodeImage(&GraphicsD3D11RgbaMixText, &size);
    if (s.RgbaMixPackImage != nullptr &&
        Shader_ParseTable(s.RgbaMixPackImage, size, D3D11_RGBA_MIX_SLOTS, s.RgbaMixSlots) == 0) {
      s.FilterArchiveImage = Archive_OpenBuiltInPack(&GraphicsD3D11FilterArchive, GraphicsD3D11ArchiveText.Text,
                                                     &GraphicsD3D11ArchiveText.DecodedSize);
      ok = s.FilterArchiveImage != nullptr;
    }
  }
  if (!ok) {
    Memory_Free(s.BasePackImage);
    Memory_Free(s.FilterArchiveImage);
    Memory_Free(s.RgbaMixPackImage);
    s.BasePackImage = s.RgbaMixPackImage = s.FilterArchiveImage = nullptr;
    return 0;
  }
  // The archive pointer and the loaded flag are set last, so neither announces a set that is only
  // partly loaded.
  s.FilterArchive = &GraphicsD3D11FilterArchive;
  s.BasePackLoaded = 1;
  return 1;
}

// Returns 1 whether or not there was anything to release. The decode flags of the texts stay as
// they are, so the packs can be loaded again.
int Graphics_D3D11_ShaderPack_ReleaseBase(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (!s.BasePackLoaded) return 1;
  Memory_Free(s.BasePackImage);
  // The archive is closed before the image it was opened from is freed.
  Archive_Terminate(&GraphicsD3D11FilterArchive);
  Memory_Free(s.RgbaMixPackImage);
  Memory_Free(s.FilterArchiveImage);
  s.BasePackImage = s.RgbaMixPackImage = s.FilterArchiveImage = nullptr;
  s.FilterArchive = nullptr;
  // The slots point into the images just freed; clearing them makes a later use find a null Code.
  std::memset(s.BaseSlots, 0, sizeof(s.BaseSlots));
  std::memset(s.RgbaMixSlots, 0, sizeof(s.RgbaMixSlots));
  s.BasePackLoaded = 0;
  return 1;
}

// Loads a pack on first use and returns 1 on success or 0 on failure. The flag is tested before
// the lock, so calls after the first load do not take it.
int Graphics_D3D11_ShaderPack_LoadLazyTable(D3D11_PACK_TEXT *text, int slotCount, SHADER_CODE_SLOT *slots,
                                            uint8_t **image, int32_t *loaded) {
  if (*loaded) return 1;
  // Set up once even when two threads ask for their first table together.
  static const bool lockReady = (CritSec_Initialize(&GraphicsD3D11PackLock), true);
  (void)lockReady;
  CRITSEC_LOCK(&GraphicsD3D11PackLock);
  int result = 1;
  // Tested again under the lock, because another thread may have finished the same pack while this
  // one waited. Without it the pack would be decoded twice and the first image lost.
  if (!*loaded) {
    int64_t size = 0;
    uint8_t *decoded = Shader_DecodeImage(text, &size);
    // The image stays in a local until its table has been read. A failure therefore leaves *image
    // and *loaded as they were, and a later call tries again.
    if (decoded == nullptr || Shader_ParseTable(decoded, size, slotCount, slots) < 0) {
      Memory_Free(decoded);
      result = 0;
    } else {
      *image = decoded;
      *loaded = 1;
    }
  }
  CritSec_Unlock(&GraphicsD3D11PackLock);
  return result;
}

int Graphics_D3D11_ShaderPack_LoadNormal3D(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  return Graphics_D3D11_ShaderPack_LoadLazyTable(&GraphicsD3D11Normal3DText, D3D11_NORMAL3D_SLOTS, s.Normal3DSlots,
                                                 &s.Normal3DPackImage, &s.Normal3DPackLoaded);
}

int Graphics_D3D11_ShaderPack_LoadModel(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  return Graphics_D3D11_ShaderPack_LoadLazyTable(&GraphicsD3D11ModelText, D3D11_MODEL_SLOTS, s.ModelSlots,
                                                 &s.ModelPackImage, &s.ModelPackLoaded);
}

// Turns the loader's 1 and 0 into the 0 and -1 that the callers of this entry expect.
int Graphics_D3D11_PF_ShaderPack_LoadModel(void) { return Graphics_D3D11_ShaderPack_LoadModel() ? 0 : -1; }

// Needs no test of the loaded flags, as freeing and clearing give the same end state either way.
// It does not take the pack lock, so it must not run while another thread loads these packs or
// reads their slots.
int Graphics_D3D11_ShaderPack_ReleaseLazy(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Memory_Free(s.ModelPackImage);
  s.ModelPackImage = nullptr;
  std::memset(s.ModelSlots, 0, sizeof(s.ModelSlots));
  s.ModelPackLoaded = 0;
  Memory_Free(s.Normal3DPackImage);
  s.Normal3DPackImage = nullptr;
  std::memset(s.Normal3DSlots, 0, sizeof(s.Normal3DSlots));
  s.Normal3DPackLoaded = 0;
  return 1;
}

// ---- Built-in shaders ----------------------------------------------------------------------------

int Graphics_D3D11_CreatePixelShaderArray(const SHADER_CODE_SLOT *slots, ID3D11PixelShader **objects, int count) {
  // The lambda fits the wrapper to the three arguments that Shader_CreateArray passes and leaves
  // its async argument at the default.
  return Shader_CreateArray(slots, objects, count, [](const void *code, SIZE_T size, ID3D11PixelShader **out) {
    return Wrap_ID3D11Device_CreatePixelShader(code, size, out);
  });
}

int Graphics_D3D11_CreateVertexShaderArray(const SHADER_CODE_SLOT *slots, ID3D11VertexShader **objects, int count) {
  return Shader_CreateArray(slots, objects, count, [](const void *code, SIZE_T size, ID3D11VertexShader **out) {
    return Wrap_ID3D11Device_CreateVertexShader(code, size, out);
  });
}

// Does nothing and returns -1 without a device context, because unbinding goes through it.
// Otherwise every array is emptied, including the ones filled later from the lazy packs.
int Graphics_D3D11_Shader_ReleaseBuiltins(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Both stages are unbound first, so that the state cache does not go on naming an object that is
  // released below.
  Graphics_D3D11_StateCache_ClearVertexShader(0);
  Graphics_D3D11_StateCache_SetPixelShader(nullptr, 0);
  Shader_ReleaseArray(s.BaseVS, D3D11_BASE_VERTEX_TYPES, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.UntexturedPS, D3D11_BASE_UNTEXTURED_PS, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.TexturedPS, D3D11_BASE_TEXTURED_PS, Wrap_ID3D11PixelShader_Release);
  // A single object is handled as an array of one, which also sets its pointer to null.
  Shader_ReleaseArray(&s.MaskPS, 1, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(&s.MaskReversePS, 1, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.MaskGroup1PS, 4, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.MaskGroup2PS, 4, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(&s.TransferVS, 1, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(&s.TransferVS8, 1, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(&s.TransferPS, 1, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DVSPerPixel, D3D11_N3D_VS_PERPIXEL_COUNT, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DPSPerPixel, D3D11_N3D_PS_PERPIXEL_COUNT, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DVSShadowDraw, D3D11_N3D_VS_SHADOWDRAW_COUNT, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DVSUnlit, D3D11_N3D_VS_UNLIT_COUNT, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DVSPerVertex, D3D11_N3D_VS_PERVERTEX_COUNT, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DPSShadowDraw, D3D11_N3D_PS_SHADOWDRAW_COUNT, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DPSUnlit, D3D11_N3D_PS_UNLIT_COUNT, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DPSPerVertex, D3D11_N3D_PS_PERVERTEX_COUNT, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DPSPerVertexUntextured, D3D11_N3D_PS_PERVERTEX_UNTEXTURED_COUNT,
                      Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DPSUnlitUntextured, D3D11_N3D_PS_UNLIT_UNTEXTURED_COUNT, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DVSPerVertexNoSpecular, D3D11_N3D_VS_PERVERTEX_NOSPECULAR_COUNT,
                      Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DVSUnlitNoSpecular, D3D11_N3D_VS_UNLIT_NOSPECULAR_COUNT, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DPSPlain, D3D11_N3D_PS_PLAIN_COUNT, Wrap_ID3D11PixelShader_Release);
  Shader_ReleaseArray(s.Normal3DVSPerVertexPlain, D3D11_N3D_VS_PERVERTEX_PLAIN_COUNT, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.Normal3DVSUnlitPlain, D3D11_N3D_VS_UNLIT_PLAIN_COUNT, Wrap_ID3D11VertexShader_Release);
  // The model pack mixes vertex and pixel shaders, and both arrays are indexed by the pack's slot
  // number. Each therefore has room for all slots.
  Shader_ReleaseArray(s.ModelVS, D3D11_MODEL_SLOTS, Wrap_ID3D11VertexShader_Release);
  Shader_ReleaseArray(s.ModelPS, D3D11_MODEL_SLOTS, Wrap_ID3D11PixelShader_Release);
  return 0;
}

// Loads the base packs and creates the shaders that live in them; the 3D and model shaders are not
// made here. It can be called again, since it first releases what an earlier call made.
int Graphics_D3D11_Shader_CreateBuiltins(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Device != nullptr && g_DirectXAPI.Context != nullptr) Graphics_D3D11_Shader_ReleaseBuiltins();
  Log_AddUtf16(u"シェーダーコード関係の初期化.... ");
  // Set before the work and taken back on each failure path, so it stays 1 only if every group was
  // created.
  g_GraphicsSystem.ShadersAvailable = 1;
  if (Graphics_D3D11_ShaderPack_LoadBase() == 0) {
    Log_AddUtf16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
    g_GraphicsSystem.ShadersAvailable = 0;
    return -1;
  }
  const SHADER_CODE_SLOT *slots = s.BaseSlots;
  // A run of neighbouring slots in the base pack and the array that receives its objects.
  struct GROUP {
    int Slot;
    int Count;
    int Vertex;
    // Untyped because the groups hold two kinds of shader. Vertex decides which type it is cast
    // back to, so the two fields must agree.
    void *Objects;
    // Its %d receives the index within the group, not the slot in the pack.
    const char16_t *Failure;
  };
  const GROUP groups[] = {
      {0, D3D11_BASE_VERTEX_TYPES, 1, s.BaseVS,
       u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_UNTEXTURED, D3D11_BASE_UNTEXTURED_PS, 0, s.UntexturedPS,
       u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_TEXTURED, D3D11_BASE_TEXTURED_PS, 0, s.TexturedPS,
       u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_MASK, 1, 0, &s.MaskPS, u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_MASK_REVERSE, 1, 0, &s.MaskReversePS,
       u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_MASK_GROUP1, 4, 0, s.MaskGroup1PS, u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_MASK_GROUP2, 4, 0, s.MaskGroup2PS,
       u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_TRANSFER_VS, 1, 1, &s.TransferVS, u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_TRANSFER_VS8, 1, 1, &s.TransferVS8,
       u"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {D3D11_BASE_SLOT_TRANSFER_PS, 1, 0, &s.TransferPS, u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
  };
  // The first failure ends the loop. Objects of earlier groups stay in place until the next
  // release.
  for (const GROUP &g : groups) {
    const int result = g.Vertex ? Graphics_D3D11_CreateVertexShaderArray(slots + g.Slot, static_cast<ID3D11VertexShader **>(g.Objects), g.Count)
                                : Graphics_D3D11_CreatePixelShaderArray(slots + g.Slot, static_cast<ID3D11PixelShader **>(g.Objects), g.Count);
    if (result < 0) {
      // Undoes the complement from Shader_CreateArray: a result of -3 is logged as No. 2.
      Log_PrintfUtf16(g.Failure, ~result);
      g_GraphicsSystem.ShadersAvailable = 0;
      return -1;
    }
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

// ---- Input layouts and the batch buffer ----------------------------------------------------------

int Graphics_D3D11_BaseVertexSize(int type) {
  // A type outside the table gives -1, which callers must not take for a stride.
  return type >= 0 && type < D3D11_BASE_VERTEX_TYPES ? GraphicsD3D11BaseVertexTypes[type].Size : -1;
}

// Also called at the start of Graphics_D3D11_InputLayout_CreateBaseSet, so it must cope with
// layouts that were not made yet.
int Graphics_D3D11_InputLayout_ReleaseBaseSet(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Context == nullptr) return -1;
  for (ID3D11InputLayout *&layout : s.BaseInputLayout) {
    // The cache must forget the layout first. A new layout could be given the same address, and
    // the cache would then take it for the one already bound.
    if (g_GraphicsD3D11StateCache.InputLayout == layout) g_GraphicsD3D11StateCache.InputLayout = nullptr;
    Wrap_ID3D11InputLayout_Release(layout);
    layout = nullptr;
  }
  for (ID3D11InputLayout **layout : {&s.TransferInputLayout, &s.TransferInputLayout8}) {
    Wrap_ID3D11InputLayout_Release(*layout);
    *layout = nullptr;
  }
  return 0;
}

int Graphics_D3D11_InputLayout_ReleaseModelSet(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Covers the six layouts filled by Graphics_D3D11_InputLayout_Model_Create, two tangent settings
  // times three kinds.
  for (ID3D11InputLayout *&layout : g_GraphicsD3D11.ModelInputLayout) {
    if (g_GraphicsD3D11StateCache.InputLayout == layout) g_GraphicsD3D11StateCache.InputLayout = nullptr;
    Wrap_ID3D11InputLayout_Release(layout);
    layout = nullptr;
  }
  return 0;
}

// Creates one model layout on demand and returns 0 at once if it exists. The model pack must be
// loaded first, because the byte code is read from its slots.
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int kind) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (tangent < 0 || tangent > 1 || kind < 0 || kind > 2) return -1;
  // Three kinds for each tangent setting: tangent 1 with kind 2 gives index 5, the last one.
  ID3D11InputLayout *&layout = s.ModelInputLayout[tangent * 3 + kind];
  if (layout != nullptr) return 0;
  // Exactly large enough for the fullest case: six common elements, two for the tangent space and
  // two for each of two blend sets. One more element needs a larger array.
  D3D11_INPUT_ELEMENT_DESC elements[12];
  UINT count = 0;
  auto add = [&](const char *name, UINT index, DXGI_FORMAT format, UINT offset) {
    elements[count++] = D3D11_INPUT_ELEMENT_DESC{name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
  };
  add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0);
  add("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
  add("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 24);
  add("COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 28);
  add("TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 32);
  add("TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 48);
  // Where the next optional element starts. The common part ends at 48 + 16 = 64, and the tangent
  // and binormal add 24 to make 88.
  UINT size = 64;
  if (tangent) {
    add("TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 64);
    add("BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 76);
    size = 88;
  }
  // A blend set is four byte indices and four float weights, 4 + 16 = 20 bytes.
  if (kind >= 1) {
    add("BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, size);
    add("BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, size + 4);
  }
  // The second set follows the first, so its offsets are 20 higher. With tangents it starts at 88
  // + 20 = 108 and the vertex ends at 128.
  if (kind == 2) {
    add("BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, size + 20);
    add("BLENDWEIGHT", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, size + 24);
  }
  // Validated against the vertex-lit shader of the same layout.
  const int slot = D3D11_MODEL_SLOT_VERTEX_LIT_VS + tangent * 80 + kind * 160;
  // The shader object is created here if it is missing and is kept in ModelVS for later draws. An
  // empty slot, as when the pack is not loaded, ends in the same error.
  if (s.ModelVS[slot] == nullptr &&
      (s.ModelSlots[slot].Code == nullptr || Graphics_D3D11_CreateVertexShaderArray(&s.ModelSlots[slot], &s.ModelVS[slot], 1) < 0)) {
    Log_AddUtf16(u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
    return -1;
  }
  const SHADER_CODE_SLOT &code = s.ModelSlots[slot];
  // Direct3D matches the elements against the input signature in the byte code, which is why the
  // code is passed and not the shader object.
  if (Wrap_ID3D11Device_CreateInputLayout(elements, count, code.Code, code.Size, &layout) != S_OK) {
    layout = nullptr;
    return -1;
  }
  return 0;
}

// Makes the layouts for all base vertex types and the two transfer shaders. The base pack must be
// loaded, as each layout is validated against code in its slots.
int Graphics_D3D11_InputLayout_CreateBaseSet(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Graphics_D3D11_InputLayout_ReleaseBaseSet();
  Log_AddUtf16(u"各種 ID3D11InputLayout の作成.... ");
  // The formats are changed in the static table itself, so the change lasts and the flag keeps it
  // from being repeated. Both COLOR 0 and COLOR 1 are changed, since only the name is compared.
  if (g_GraphicsSystem.Caps.VertexColorBGRA && !s.LayoutColorsPatched) {
    for (D3D11_BASE_VERTEX_TYPE &type : GraphicsD3D11BaseVertexTypes) {
      for (D3D11_INPUT_ELEMENT_DESC &e : type.Elements) {
        if (e.SemanticName != nullptr && std::strcmp(e.SemanticName, "COLOR") == 0) e.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      }
    }
    s.LayoutColorsPatched = 1;
  }
  for (int type = 0; type < D3D11_BASE_VERTEX_TYPES; ++type) {
    const D3D11_BASE_VERTEX_TYPE &t = GraphicsD3D11BaseVertexTypes[type];
    // Counts up to the end mark, which is not passed to the device.
    UINT count = 0;
    while (t.Elements[count].SemanticName != nullptr) ++count;
    // Vertex type and slot number are the same here, because the base vertex shaders fill the
    // first slots of the pack.
    const SHADER_CODE_SLOT &code = s.BaseSlots[type];
    if (Wrap_ID3D11Device_CreateInputLayout(t.Elements, count, code.Code, code.Size, &s.BaseInputLayout[type]) != S_OK) {
      s.BaseInputLayout[type] = nullptr;
      Log_AddUtf16(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
      return -1;
    }
  }
  // The transfer layouts need their own slot and element count, since they follow neither the
  // numbering nor the end mark of the base types.
  struct TRANSFER_LAYOUT {
    const D3D11_INPUT_ELEMENT_DESC *Elements;
    UINT Count;
    int Slot;
    ID3D11InputLayout **Layout;
    const char16_t *Failure;
  };
  const TRANSFER_LAYOUT transfers[2] = {
      {GraphicsD3D11TransferElements, 3, D3D11_BASE_SLOT_TRANSFER_VS, &s.TransferInputLayout,
       u"単純転送用の ID3D11InputLayout の作成に失敗\n"},
      {GraphicsD3D11Transfer8Elements, 9, D3D11_BASE_SLOT_TRANSFER_VS8, &s.TransferInputLayout8,
       u"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n"},
  };
  for (const TRANSFER_LAYOUT &t : transfers) {
    const SHADER_CODE_SLOT &code = s.BaseSlots[t.Slot];
    if (Wrap_ID3D11Device_CreateInputLayout(t.Elements, t.Count, code.Code, code.Size, t.Layout) != S_OK) {
      *t.Layout = nullptr;
      Log_AddUtf16(t.Failure);
      return -1;
    }
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D11_CreateBatchVertexBuffer(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Log_AddUtf16(u"標準描画用の頂点バッファの作成.... ");
  // Frees an older buffer first, so a repeated call does not leak it.
  Graphics_D3D11_ReleaseBatchVertexBuffer();
  // Dynamic with CPU write access, because the vertices are written into it through a mapping.
  const D3D11_BUFFER_DESC desc = {D3D11_BATCH_BUFFER_BYTES, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                  D3D11_CPU_ACCESS_WRITE, 0, 0};
  if (Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &s.BatchBuffer) != S_OK) {
    s.BatchBuffer = nullptr;
    Log_AddUtf16(u"失敗\n");
    return -1;
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

// Vertices still waiting in the batch are dropped, not drawn, so a caller that wants them on
// screen must flush before this.
int Graphics_D3D11_ReleaseBatchVertexBuffer(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.BatchBuffer == nullptr) return 0;
  GRAPHICS_D3D11_VERTEX_BATCH &batch = g_GraphicsD3D11Batch;
  // A non-null MappedBase means that the buffer is still mapped, and it must be unmapped before it
  // is released.
  if (batch.MappedBase != nullptr && g_DirectXAPI.Context != nullptr) Wrap_ID3D11DeviceContext_Unmap(s.BatchBuffer, 0);
  // These pointers lead into the mapping that has just ended, so they are cleared together with
  // the count.
  batch.MappedBase = nullptr;
  batch.WritePointer = nullptr;
  batch.VertexCount = 0;
  // Unbinds the buffer only if it is the one in the cache, leaving any other bound vertex buffer
  // alone.
  if (g_GraphicsD3D11StateCache.VertexBuffer == s.BatchBuffer) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
  Wrap_ID3D11Buffer_Release(s.BatchBuffer);
  s.BatchBuffer = nullptr;
  return 0;
}

// ---- Constant buffers ----------------------------------------------------------------------------

GRAPHICS_D3D11_CONSTBUFFER *Graphics_D3D11_ConstBuffer_Create(int size, int async) {
  D3D11_CONSTBUFFER_LIST &list = ConstBuffer_List();
  // Direct3D 11 requires the size of a constant buffer to be a multiple of 16: 80 is accepted and
  // 72 is refused.
  if (size <= 0 || size % 16 != 0) {
    Log_AddUtf16(u"定数バッファのサイズは１６の倍数である必要があります\n");
    return nullptr;
  }
  CRITSEC_LOCK(&list.Lock);
  // The record and its CPU copy share one block, so a single Memory_Free releases both.
  GRAPHICS_D3D11_CONSTBUFFER *record =
      static_cast<GRAPHICS_D3D11_CONSTBUFFER *>(MEMORY_ALLOC(sizeof(GRAPHICS_D3D11_CONSTBUFFER) + size_t(size)));
  if (record == nullptr) {
    CritSec_Unlock(&list.Lock);
    Log_AddUtf16(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  // The copy starts as zeros, and so do the two list links, which the insertion below relies on.
  std::memset(record, 0, sizeof(GRAPHICS_D3D11_CONSTBUFFER) + size_t(size));
  record->Size = size;
  // The copy begins directly behind the record.
  record->Data = reinterpret_cast<uint8_t *>(record + 1);
  record->Dirty = 1;  // a dynamic buffer holds nothing defined until its first map
  // Dynamic, and filled by discarding maps: Wine's Direct3D makes UpdateSubresource on a buffer that
  // queued draws still read wait for its command thread, once per upload.
  const D3D11_BUFFER_DESC desc = {UINT(size), D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  // The record is linked only after the buffer exists, so a failure here needs no unlinking.
  if (Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &record->Buffer, async) != S_OK) {
    CritSec_Unlock(&list.Lock);
    Log_AddUtf16(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
    Memory_Free(record);
    return nullptr;
  }
  // Inserted at the head. Previous is already null, which is how Graphics_D3D11_ConstBuffer_Delete
  // recognises the first record.
  record->Next = list.Head;
  if (list.Head != nullptr) list.Head->Previous = record;
  list.Head = record;
  ++list.Count;
  CritSec_Unlock(&list.Lock);
  return record;
}

// Takes the record out of the cache and the list before its memory goes. The caller's pointer is
// dead afterwards and has to be cleared by the caller.
int Graphics_D3D11_ConstBuffer_Delete(GRAPHICS_D3D11_CONSTBUFFER *buffer) {
  if (buffer == nullptr) return -1;
  D3D11_CONSTBUFFER_LIST &list = ConstBuffer_List();
  CRITSEC_LOCK(&list.Lock);
  // The cache never compares against a buffer that no longer exists.
  ConstBuffer_Forget(g_GraphicsD3D11StateCache.VSConstantBuffers, buffer->Buffer);
  ConstBuffer_Forget(g_GraphicsD3D11StateCache.PSConstantBuffers, buffer->Buffer);
  Wrap_ID3D11Buffer_Release(buffer->Buffer);
  // A record without a previous one is the head, so the list start moves on to the next record.
  if (buffer->Previous != nullptr) buffer->Previous->Next = buffer->Next;
  else list.Head = buffer->Next;
  if (buffer->Next != nullptr) buffer->Next->Previous = buffer->Previous;
  --list.Count;
  CritSec_Unlock(&list.Lock);
  Memory_Free(buffer);
  return 0;
}

// Sends the CPU copy to the device if it has changed since the last upload. A null or unchanged
// buffer is a success with nothing to do.
int Graphics_D3D11_ConstBuffer_Upload(GRAPHICS_D3D11_CONSTBUFFER *buffer) {
  if (buffer == nullptr || !buffer->Dirty) return 0;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // If the map fails, Dirty stays set and the next call tries again.
  if (Wrap_ID3D11DeviceContext_Map(buffer->Buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return -1;
  // A discarding map returns memory with undefined contents, so the whole copy is written and not
  // just the bytes that changed.
  std::memcpy(mapped.pData, buffer->Data, size_t(buffer->Size));
  Wrap_ID3D11DeviceContext_Unmap(buffer->Buffer, 0);
  buffer->Dirty = 0;
  return 0;
}

// Shared by both stages. It only binds; changed contents still need
// Graphics_D3D11_ConstBuffer_Upload.
static int ConstBuffer_Bind(int first, int count, GRAPHICS_D3D11_CONSTBUFFER *const *buffers, int pixel) {
  // The range must end within the slots, which also keeps the local array below from overflowing.
  if (first < 0 || count <= 0 || first + count > D3D11_CONSTANT_BUFFER_SLOTS || buffers == nullptr) return -1;
  ID3D11Buffer *objects[D3D11_CONSTANT_BUFFER_SLOTS];
  // A null record is allowed and leaves its slot empty.
  for (int i = 0; i < count; ++i) objects[i] = buffers[i] != nullptr ? buffers[i]->Buffer : nullptr;
  return pixel ? Graphics_D3D11_StateCache_SetPSConstantBuffers(first, count, objects)
               : Graphics_D3D11_StateCache_SetVSConstantBuffers(first, count, objects);
}

int Graphics_D3D11_ConstBuffer_BindVS(int first, int count, GRAPHICS_D3D11_CONSTBUFFER *const *buffers) {
  return ConstBuffer_Bind(first, count, buffers, 0);
}

int Graphics_D3D11_ConstBuffer_BindPS(int first, int count, GRAPHICS_D3D11_CONSTBUFFER *const *buffers) {
  return ConstBuffer_Bind(first, count, buffers, 1);
}

int Graphics_D3D11_ConstBuffer_DeleteEngine(void) {
  // Taken by reference, so that setting it to null clears the entry in the global array. A second
  // call then finds nothing to delete.
  for (GRAPHICS_D3D11_CONSTBUFFER *&buffer : g_GraphicsD3D11.EngineBuffers) {
    if (buffer != nullptr) Graphics_D3D11_ConstBuffer_Delete(buffer);
    buffer = nullptr;
  }
  return 0;
}

int Graphics_D3D11_ConstBuffer_CreateEngine(void) {
  Log_AddUtf16(u"各種シェーダー用定数バッファの作成.... ");
  for (int i = 0; i < D3D11_CB_COUNT; ++i) {
    // The entry is overwritten without a look at its old value, so earlier engine buffers must be
    // deleted before this is called. All sizes in the table are multiples of 16, as the creation
    // demands.
    g_GraphicsD3D11.EngineBuffers[i] = Graphics_D3D11_ConstBuffer_Create(GraphicsD3D11EngineBufferSizes[i], 0);
    if (g_GraphicsD3D11.EngineBuffers[i] == nullptr) {
      Log_AddUtf16(u"失敗\n");
      // Removes the buffers made before the failure, so the set is either complete or empty.
      Graphics_D3D11_ConstBuffer_DeleteEngine();
      return -1;
    }
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

// Goes through ConstBuffer_List, so it also sets up the lock if it is the first to ask.
int Graphics_D3D11_ConstBuffer_Count(void) { return ConstBuffer_List().Count; }

// Changes only the CPU copy; the device sees it at the next upload. A write that does not fit is
// ignored without a message.
void Graphics_D3D11_ConstBuffer_Write(int buffer, int offset, const void *data, int bytes) {
  if (buffer < 0 || buffer >= D3D11_CB_COUNT) return;
  GRAPHICS_D3D11_CONSTBUFFER *record = g_GraphicsD3D11.EngineBuffers[buffer];
  // The whole range must lie inside the buffer. In one of 80 bytes, 32 bytes at offset 64 would
  // end at 96, so nothing is written, not even the part that fits.
  if (record == nullptr || offset < 0 || bytes < 0 || offset + bytes > record->Size) return;
  // Bytes that did not change cost no upload.
  if (std::memcmp(record->Data + offset, data, size_t(bytes)) == 0) return;
  std::memcpy(record->Data + offset, data, size_t(bytes));
  // Set only for a real change. A new record starts dirty, so a first write of zeros, which
  // changes nothing, still reaches the device.
  record->Dirty = 1;
}

// Writes the first count columns of the matrix, each as one group of four floats. A count of 3
// writes 48 bytes and leaves out the last column.
void Graphics_D3D11_ConstBuffer_WriteColumns(int buffer, int offset, const MAT4F &m, int count) {
  float rows[16];
  if (count < 0 || count > 4) return;
  for (int c = 0; c < count; ++c) {
    // This transposes the matrix: rows[4] to rows[7] receive m[0][1], m[1][1], m[2][1] and
    // m[3][1].
    for (int r = 0; r < 4; ++r) rows[c * 4 + r] = m.m[r][c];
  }
  Graphics_D3D11_ConstBuffer_Write(buffer, offset, rows, count * 4 * int(sizeof(float)));
}

// ---- User shaders and constant-buffer handles -----------------------------------------------------

// Compiled code comes from callers: the container and its program chunk are checked before the
// device sees them. The code's own size (at most the caller's size) is what goes on, or -1.
int Graphics_D3D11_Shader_CheckCode(const void *code, int64_t size, int kind) {
  // This comes first because the fixed header fields are read below without further tests.
  if (code == nullptr || size < D3D11_SHADER_CODE_HEADER_BYTES) return -1;
  const uint8_t *bytes = static_cast<const uint8_t *>(code);
  // Reads the bytes one by one, low byte first, so the caller's pointer needs no alignment. It
  // checks no bounds itself; each offset must be proved to lie inside the code before it is used.
  auto u32 = [bytes](int64_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
  };
  if (std::memcmp(bytes, "DXBC", 4) != 0) return -1;
  // Held in 64 bits so that the sums and products below cannot wrap, even for a field of
  // 0xFFFFFFFF.
  const int64_t total = u32(24), chunkCount = u32(28);
  // From here on the container's own size is the limit. Bytes that the caller has after it are
  // ignored.
  if (total < D3D11_SHADER_CODE_HEADER_BYTES || total > size) return -1;
  // The header is followed by one 4-byte offset per chunk, and no chunk may start inside that
  // table.
  const int64_t tableEnd = D3D11_SHADER_CODE_HEADER_BYTES + 4 * chunkCount;
  if (tableEnd > total) return -1;
  // The program chunk's version token: program type in the high 16 bits (0 pixel, 1 vertex, 2 geometry).
  static const uint32_t ProgramTypes[3] = {1, 0, 2};
  int programs = 0;
  for (int64_t i = 0; i < chunkCount; ++i) {
    const int64_t at = u32(D3D11_SHADER_CODE_HEADER_BYTES + 4 * i);
    // The 8 bytes are the chunk's tag and its length, which must be inside before the length is
    // read.
    if (at < tableEnd || at % 4 != 0 || at + 8 > total) return -1;
    const int64_t chunkBytes = u32(at + 4);
    if (at + 8 + chunkBytes > total) return -1;
    // Chunks of other kinds only have to lie inside the container; their contents are not looked
    // at.
    if (std::memcmp(bytes + at, "SHDR", 4) != 0 && std::memcmp(bytes + at, "SHEX", 4) != 0) continue;
    // The chunk must hold at least its version and length tokens. A version token of 0x00010050
    // gives type 1 after the shift, which matches kind 0, a vertex shader. The kind indexes the
    // table, so callers must keep it within 0 to 2.
    if (chunkBytes < 8 || u32(at + 8) >> 16 != ProgramTypes[kind]) return -1;
    ++programs;
  }
  // Code without a program, or with more than one, is refused.
  return programs == 1 ? int(total) : -1;
}

// Checks the code, creates the object and hands both to the Shader handle. Returns 0 only if all
// three steps succeed, and otherwise leaves no object behind.
int Graphics_D3D11_Shader_CreateFromCode(SHADER_HANDLE_DATA *shader, int kind, const void *code, int size, int flags,
                                         int async) {
  static const char16_t *const Failures[3] = {u"頂点シェーダーの作成に失敗しました\n", u"ピクセルシェーダーの作成に失敗しました\n",
                                              u"ジオメトリシェーダーの作成に失敗しました\n"};
  int result = -1;
  void *object = nullptr;
  // The kind is tested before the check, which uses it as an index. A null handle or a bad kind
  // takes the same path as bad code.
  const int codeBytes =
      shader != nullptr && kind >= 0 && kind <= 2 ? Graphics_D3D11_Shader_CheckCode(code, size, kind) : -1;
  if (codeBytes < 0) {
    Log_AddUtf16(u"シェーダーのバイトコードが不正です\n");
  } else {
    HRESULT hr = E_FAIL;
    switch (kind) {
      // The device is given the size from the container, not the one the caller named.
      case 0: hr = Wrap_ID3D11Device_CreateVertexShader(code, SIZE_T(codeBytes), reinterpret_cast<ID3D11VertexShader **>(&object), async); break;
      case 1: hr = Wrap_ID3D11Device_CreatePixelShader(code, SIZE_T(codeBytes), reinterpret_cast<ID3D11PixelShader **>(&object), async); break;
      default: hr = Wrap_ID3D11Device_CreateGeometryShader(code, SIZE_T(codeBytes), reinterpret_cast<ID3D11GeometryShader **>(&object), async); break;
    }
    if (hr != S_OK || object == nullptr) {
      Log_AddUtf16(Failures[kind]);
      object = nullptr;
    } else if (Graphics_Shader_KeepCode(shader, kind, code, codeBytes, object) == 0) {
      result = 0;
    }
  }
  // Runs on every path, failures included, so a caller who sets this flag must not touch the code
  // again whatever the result. It has to come after Graphics_Shader_KeepCode, which is still given
  // the pointer.
  if (flags & GRAPHICS_SHADER_FREE_CODE) Memory_Free(const_cast<void *>(code));
  // The object exists but the handle did not take it over, so it would have no owner. It was not
  // bound yet, and the state cache needs no change.
  if (result != 0 && object != nullptr) {
    if (kind == 0) Wrap_ID3D11VertexShader_Release(static_cast<ID3D11VertexShader *>(object), async);
    else if (kind == 1) Wrap_ID3D11PixelShader_Release(static_cast<ID3D11PixelShader *>(object), async);
    else Wrap_ID3D11GeometryShader_Release(static_cast<ID3D11GeometryShader *>(object));
  }
  return result;
}

// A bound shader is unbound first, so that the cache never holds a released object.
int Graphics_D3D11_PF_Shader_Release(SHADER_HANDLE_DATA *shader) {
  // A handle without an object counts as released, so repeated calls do no harm.
  if (shader == nullptr || shader->PF == nullptr || shader->PF->Object == nullptr) return 0;
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  void *object = shader->PF->Object;
  switch (shader->Kind) {
    case 0:
      if (c.VertexShader == object) Graphics_D3D11_StateCache_ClearVertexShader(0);
      Wrap_ID3D11VertexShader_Release(static_cast<ID3D11VertexShader *>(object));
      break;
    case 1:
      if (c.PixelShader == object) Graphics_D3D11_StateCache_SetPixelShader(nullptr, 0);
      Wrap_ID3D11PixelShader_Release(static_cast<ID3D11PixelShader *>(object));
      break;
    case 2:
      if (c.GeometryShader == object) Graphics_D3D11_StateCache_ClearGeometryShader();
      Wrap_ID3D11GeometryShader_Release(static_cast<ID3D11GeometryShader *>(object));
      break;
    // For an unknown kind the object stays where it is, since its type and so its release function
    // are not known.
    default: return 0;
  }
  // The null pointer is what Graphics_D3D11_Shader_Recreate requires. The kept code is left in
  // place for it.
  shader->PF->Object = nullptr;
  return 0;
}

// Makes the device object of a Shader handle again from the code it keeps (device re-creation).
int Graphics_D3D11_Shader_Recreate(SHADER_HANDLE_DATA *shader) {
  // The old object must have been released first, or it would be lost. PF is used without a test,
  // so the handle must already have it.
  if (shader == nullptr || shader->Code == nullptr || shader->PF->Object != nullptr) return -1;
  HRESULT hr = E_FAIL;
  void *object = nullptr;
  // Graphics_D3D11_Shader_CreateFromCode passed on the checked size together with the code, so the
  // container is not checked again.
  const SIZE_T size = SIZE_T(shader->CodeSize);
  switch (shader->Kind) {
    case 0: hr = Wrap_ID3D11Device_CreateVertexShader(shader->Code, size, reinterpret_cast<ID3D11VertexShader **>(&object)); break;
    case 1: hr = Wrap_ID3D11Device_CreatePixelShader(shader->Code, size, reinterpret_cast<ID3D11PixelShader **>(&object)); break;
    case 2: hr = Wrap_ID3D11Device_CreateGeometryShader(shader->Code, size, reinterpret_cast<ID3D11GeometryShader **>(&object)); break;
    default: return -1;
  }
  if (hr != S_OK) return -1;
  // Stored only on success; after a failure the handle still has its code and the call can be
  // repeated.
  shader->PF->Object = object;
  return 0;
}

// The handle holds the whole constant buffer record, not the bare device buffer, so the deletion
// also takes it out of the list and frees its CPU copy.
int Graphics_D3D11_PF_ConstantBuffer_Release(SHADER_CONSTANT_BUFFER_HANDLE_DATA *buffer) {
  if (buffer == nullptr || buffer->PF == nullptr || buffer->PF->Buffer == nullptr) return 0;
  Graphics_D3D11_ConstBuffer_Delete(static_cast<GRAPHICS_D3D11_CONSTBUFFER *>(buffer->PF->Buffer));
  // Clears the dead pointer, so that a second release returns at the first test.
  buffer->PF->Buffer = nullptr;
  return 0;
}
