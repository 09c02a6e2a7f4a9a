// The Live2D wrapper, portable part: the "Live2DModel" handle type, start-up and shut-down around the
// core library that the platform part loads, the check of its entry points with one log line for the
// first one missing, the shader packs (Base64 text of an LZ-packed archive, built from
// Shaders/Live2D) opened as the wrapper's archive, and the framework string class.
// Calls: QnHandle, QnLog, QnChar, QnMemory, QnArchive_ (Base64, LZ, archive in memory), the framework
// classes in QnUseCLibLive2DCubism4; the platform part in Windows/QnLive2DCubism4Win.
// State: g_Live2DWrapper (one per process).

#include "QnLive2DCubism4.h"

#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int LIVE2D_MAX_MODELS = 32768;
// InlineText holds 64 bytes, so 62 bytes of text and the terminator fit with one byte to spare; a
// text of 63 bytes already goes to the heap.
static constexpr int LIVE2D_INLINE_BYTES = 62;

// ---- Records -------------------------------------------------------------------------------------

extern char Live2DShaderPackD3D9[];   // Shaders/Live2D/Live2D.packs
extern char Live2DShaderPackD3D11[];

// Everything but the two Text pointers starts at zero, so Ready is 0 and the pointers are null;
// Live2DWrapper_Terminate relies on that when it unwinds a start that stopped halfway.
LIVE2D_WRAPPER_STATE g_Live2DWrapper = [] {
  LIVE2D_WRAPPER_STATE state = {};
  state.ShaderPackD3D9.Text = Live2DShaderPackD3D9;
  state.ShaderPackD3D11.Text = Live2DShaderPackD3D11;
  return state;
}();

// Row i names slot i of the table handed to Live2DWrapper_CheckApi, so rows and slots must be
// reordered together. The order also decides which of several missing functions gets logged.
const LIVE2D_API_NAME Live2DApiNames[LIVE2D_API_COUNT] = {
    {"csmGetVersion", u"", "_csmGetVersion@0", u"\t\t\t\t\t"},
    {"csmGetLatestMocVersion", u"\t\t\t", "_csmGetLatestMocVersion@0", u"\t\t\t"},
    {"csmGetMocVersion", u"\t\t\t\t", "_csmGetMocVersion@8", u"\t\t\t\t"},
    {"csmGetLogFunction", u"\t\t\t\t", "_csmGetLogFunction@0", u"\t\t\t\t"},
    {"csmSetLogFunction", u"\t\t\t\t", "_csmSetLogFunction@4", u"\t\t\t\t"},
    {"csmReviveMocInPlace", u"\t\t\t", "_csmReviveMocInPlace@8", u"\t\t\t\t"},
    {"csmGetSizeofModel", u"\t\t\t\t", "_csmGetSizeofModel@4", u"\t\t\t\t"},
    {"csmInitializeModelInPlace", u"\t\t", "_csmInitializeModelInPlace@12", u"\t\t"},
    {"csmUpdateModel", u"\t\t\t\t\t", "_csmUpdateModel@4", u"\t\t\t\t\t"},
    {"csmReadCanvasInfo", u"\t\t\t\t", "_csmReadCanvasInfo@16", u"\t\t\t\t"},
    {"csmGetParameterCount", u"\t\t\t", "_csmGetParameterCount@4", u"\t\t\t"},
    {"csmGetParameterIds", u" \t\t\t", "_csmGetParameterIds@4", u"\t\t\t\t"},
    {"csmGetParameterMinimumValues", u"\t", "_csmGetParameterMinimumValues@4", u"\t"},
    {"csmGetParameterMaximumValues", u"\t", "_csmGetParameterMaximumValues@4", u"\t"},
    {"csmGetParameterDefaultValues", u"\t", "_csmGetParameterDefaultValues@4", u"\t"},
    {"csmGetParameterValues", u"\t\t\t", "_csmGetParameterValues@4", u"\t\t\t"},
    {"csmGetPartCount", u"\t\t\t\t", "_csmGetPartCount@4", u"\t\t\t\t\t"},
    {"csmGetPartIds", u"\t\t\t\t\t", "_csmGetPartIds@4", u"\t\t\t\t\t"},
    {"csmGetPartOpacities", u"\t\t\t", "_csmGetPartOpacities@4", u"\t\t\t\t"},
    {"csmGetPartParentPartIndices", u" \t", "_csmGetPartParentPartIndices@4", u"\t\t"},
    {"csmGetDrawableCount", u"\t\t\t", "_csmGetDrawableCount@4", u"\t\t\t\t"},
    {"csmGetDrawableIds", u"\t\t\t\t", "_csmGetDrawableIds@4", u"\t\t\t\t"},
    {"csmGetDrawableConstantFlags", u" \t", "_csmGetDrawableConstantFlags@4", u"\t\t"},
    {"csmGetDrawableDynamicFlags", u"\t\t", "_csmGetDrawableDynamicFlags@4", u"\t\t"},
    {"csmGetDrawableTextureIndices", u"\t", "_csmGetDrawableTextureIndices@4", u"\t"},
    {"csmGetDrawableDrawOrders", u"\t\t", "_csmGetDrawableDrawOrders@4", u"\t\t"},
    {"csmGetDrawableRenderOrders", u"\t\t", "_csmGetDrawableRenderOrders@4", u"\t\t"},
    {"csmGetDrawableOpacities", u"\t\t", "_csmGetDrawableOpacities@4", u"\t\t\t"},
    {"csmGetDrawableMaskCounts", u" \t\t", "_csmGetDrawableMaskCounts@4", u"\t\t"},
    {"csmGetDrawableMasks", u"\t\t\t", "_csmGetDrawableMasks@4", u"\t\t\t\t"},
    {"csmGetDrawableVertexCounts", u"\t\t", "_csmGetDrawableVertexCounts@4", u"\t\t"},
    {"csmGetDrawableVertexPositions", u"\t", "_csmGetDrawableVertexPositions@4", u"\t"},
    {"csmGetDrawableVertexUvs", u"\t\t", "_csmGetDrawableVertexUvs@4", u"\t\t\t"},
    {"csmGetDrawableIndexCounts", u"\t\t", "_csmGetDrawableIndexCounts@4", u"\t\t"},
    {"csmGetDrawableIndices", u" \t\t\t", "_csmGetDrawableIndices@4", u"\t\t\t"},
    {"csmResetDrawableDynamicFlags", u"\t", "_csmResetDrawableDynamicFlags@4", u"\t"},
};

// ---- Public functions: start and stop ------------------------------------------------------------

int Live2DWrapper_InitModelRecord(HANDLE_HEADER *record) {
  // The cast works because HANDLE_HEADER is the first member of the record; the header itself is
  // left as the caller filled it.
  LIVE2DMODEL_HANDLE_DATA *data = reinterpret_cast<LIVE2DMODEL_HANDLE_DATA *>(record);
  data->Reserved = nullptr;
  data->ScaleX = data->ScaleY = 1.0f;
  data->Value = 0;
  data->Index = -1;
  // A record deleted before it received a model still passes through
  // Live2DWrapper_TerminateModelRecord, where deleting null does nothing.
  data->Model = nullptr;
  return 0;
}

int Live2DWrapper_TerminateModelRecord(HANDLE_HEADER *record) {
  LIVE2DMODEL_HANDLE_DATA *data = reinterpret_cast<LIVE2DMODEL_HANDLE_DATA *>(record);
  delete data->Model;
  data->Model = nullptr;
  return 0;
}

// Entries below first are skipped, and first at or above 36 gives 0 without looking at the table.
int Live2DWrapper_CheckApi(void *const *table, bool decorated, int first) {
  for (int i = first; i < LIVE2D_API_COUNT; ++i) {
    if (table[i] != nullptr) continue;
    const LIVE2D_API_NAME &n = Live2DApiNames[i];
    char16_t line[160];
    int at = 0;
    // Stops at 159 units so that line[159] stays free for the terminator. The longest decorated
    // name, _csmGetDrawableVertexPositions@4, gives 19 + 32 + 1 + 12 = 64 units, well inside the
    // buffer.
    auto put = [&](const char16_t *text) {
      while (*text != 0 && at < 159) line[at++] = *text++;
    };
    put(u"Error : Live2D API ");
    // The names are plain ASCII, so widening each byte gives the right UTF-16 unit without a
    // conversion.
    for (const char *c = decorated ? n.Decorated : n.Plain; *c != 0 && at < 159; ++c) line[at++] = char16_t(*c);
    put(decorated ? n.DecoratedPadding : n.PlainPadding);
    put(u"を取得できませんでした\n");
    line[at] = 0;
    Log_AddUtf16(line);
    return -1;
  }
  return 0;
}

// Removes the models but keeps the handle type registered, unlike Live2DWrapper_Terminate. The
// test covers a call made before the type was ever registered.
void Live2DWrapper_DestroyAllModels(void) {
  if (HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Initialized) Handle_DeleteAll(HANDLE_TYPE_LIVE2D_MODEL, nullptr);
}

int Live2DWrapper_Initialize(void) {
  if (g_Live2DWrapper.Ready) return 0;
  // The type can already be registered while Ready is 0, and is then not registered a second time.
  if (!HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Initialized &&
      Handle_InitializeType(HANDLE_TYPE_LIVE2D_MODEL, int(sizeof(LIVE2DMODEL_HANDLE_DATA)), LIVE2D_MAX_MODELS,
                            Live2DWrapper_InitModelRecord, Live2DWrapper_TerminateModelRecord, L"Live2DModel") < 0) {
    // Nothing else has been acquired yet, so this exit needs no unwinding.
    return -1;
  }
  // The steps run left to right and stop at the first failure. The id table is stored in the
  // global inside the condition, so the clean-up below finds it even when the platform step fails.
  if (D_JsonValue::CreateStaticValues() < 0 || (g_Live2DWrapper.IdTable = Live2DWrapper_CreateIdTable()) == nullptr ||
      Live2DWrapper_InitializePlatform() < 0) {
    Live2DWrapper_Terminate();
    return -1;
  }
  g_Live2DWrapper.Ready = 1;
  return 0;
}

int Live2DWrapper_SetupShaderPack(LIVE2D_SHADER_PACK *pack) {
  // Decoded in place once per process: a later start of the wrapper reuses the bytes.
  uint8_t *image = Archive_OpenBuiltInPack(&g_Live2DWrapper.ShaderArchive, pack->Text, &pack->StreamSize);
  // Recorded before the null test, so a decode that worked is remembered even if opening the
  // archive then failed. Live2DWrapper_Terminate leaves the pack's fields alone, which lets a
  // later start know the text is no longer Base64.
  pack->Decoded = pack->StreamSize > 0 ? 1 : 0;
  if (image == nullptr) return -1;
  g_Live2DWrapper.ShaderImage = image;
  g_Live2DWrapper.ShaderArchiveOpen = 1;
  return 0;
}

// Does not test Ready, because a failed Live2DWrapper_Initialize calls it too. Models go first, so
// their destructors run while the platform part, the shared JSON values and the id table still
// exist.
int Live2DWrapper_Terminate(void) {
  if (HandleManagerTable[HANDLE_TYPE_LIVE2D_MODEL].Initialized) {
    Handle_DeleteAll(HANDLE_TYPE_LIVE2D_MODEL, nullptr);
    Handle_TerminateType(HANDLE_TYPE_LIVE2D_MODEL);
  }
  Live2DWrapper_TerminatePlatform();
  D_JsonValue::ReleaseStaticValues();
  Live2DWrapper_DeleteIdTable(g_Live2DWrapper.IdTable);
  g_Live2DWrapper.IdTable = nullptr;
  // The archive reads from ShaderImage, so it must be closed before that block is freed.
  if (g_Live2DWrapper.ShaderArchiveOpen) Archive_Terminate(&g_Live2DWrapper.ShaderArchive);
  g_Live2DWrapper.ShaderArchiveOpen = 0;
  Memory_Free(g_Live2DWrapper.ShaderImage);
  g_Live2DWrapper.ShaderImage = nullptr;
  g_Live2DWrapper.Ready = 0;
  return 0;
}

// ---- Public functions: the string class ----------------------------------------------------------

D_csmString::D_csmString() = default;

D_csmString::D_csmString(const char *utf8) {
  const int length = utf8 != nullptr ? int(std::strlen(utf8)) : 0;
  if (length > 0) Assign(utf8, length);
}

// The member initialisers have already set the pointers to null, so the Clear inside the
// assignment has no stray block to free.
D_csmString::D_csmString(const D_csmString &other) { *this = other; }

D_csmString &D_csmString::operator=(const D_csmString &other) {
  // Without this test Clear would wipe the very text about to be copied.
  if (this == &other) return *this;
  Clear();
  // Only the text is copied; the hash is computed again and the narrow and wide forms are
  // converted when first asked for.
  if (other.Size > 0) Assign(other.GetRawString(), other.Size);
  return *this;
}

D_csmString &D_csmString::operator=(const char *utf8) {
  Clear();
  const int length = utf8 != nullptr ? int(std::strlen(utf8)) : 0;
  if (length > 0) Assign(utf8, length);
  return *this;
}

D_csmString::~D_csmString() { Clear(); }

// Must follow every change of the text. Heap pointers handed out by GetNativeCStr and GetWideCStr
// end here; the inline buffers keep old characters, but the cleared flags force a new conversion.
void D_csmString::DropCaches() {
  Memory_Free(NativeHeap);
  Memory_Free(WideHeap);
  NativeHeap = nullptr;
  WideHeap = nullptr;
  NativeValid = WideValid = 0;
  NativeLength = WideLength = 0;
}

// h = h x 31 + byte, from the terminator back to the first byte; -1 is kept apart as -2.
void D_csmString::Rehash() {
  const char *text = GetRawString();
  uint32_t h = 0;
  // The terminator adds 0, so "ab" gives 98, then 98 x 31 + 97 = 3135. Bytes from 0x80 up count as
  // negative: 0xE3 adds -29. The unsigned type makes the wrap-around well defined.
  for (int i = Size; i >= 0; --i) h = h * 31u + uint32_t(int32_t(static_cast<signed char>(text[i])));
  HashValue = int32_t(h) == -1 ? -2 : int32_t(h);
}

int D_csmString::Assign(const char *bytes, int length) {
  // An empty or negative length changes nothing, so callers that want an empty string call Clear
  // first.
  if (length <= 0) return 0;
  // The new block is taken before the old text goes: a failed allocation leaves the value whole.
  char *heap = nullptr;
  if (length > LIVE2D_INLINE_BYTES) {
    heap = static_cast<char *>(MEMORY_ALLOC(uint64_t(length) + 1));
    if (heap == nullptr) return -1;
    std::memcpy(heap, bytes, size_t(length));
    heap[length] = 0;
  } else {
    // memmove, because the source may lie inside InlineText itself.
    std::memmove(InlineText, bytes, size_t(length));
    InlineText[length] = 0;
  }
  // Freed only after the copy, so the source may also be part of the old heap text. For a short
  // text heap is null, which switches GetRawString back to InlineText.
  Memory_Free(HeapText);
  HeapText = heap;
  Size = length;
  DropCaches();
  // Reads the text and Size through the members, so both must already be set.
  Rehash();
  return 0;
}

void D_csmString::Clear() {
  Memory_Free(HeapText);
  HeapText = nullptr;
  Size = 0;
  HashValue = 0;
  // GetRawString falls back to InlineText once HeapText is null, and would otherwise return an
  // older short text. The hash of 0 matches what Rehash gives for an empty string.
  InlineText[0] = 0;
  DropCaches();
}

bool D_csmString::operator==(const char *utf8) const {
  const size_t length = utf8 != nullptr ? std::strlen(utf8) : 0;
  // Null compares equal to an empty string; the lengths are compared first, so memcmp never reads
  // past either text.
  return length == size_t(Size) && std::memcmp(GetRawString(), utf8 != nullptr ? utf8 : "", length) == 0;
}

// Converts on first use and keeps the result, which belongs to this object and lasts until the
// text changes. The first conversion call only measures; the second one writes.
const char *D_csmString::GetNativeCStr() {
  if (!NativeValid) {
    const int format = Char_GetNarrowFormat();
    const int need = Char_ConvertString(GetRawString(), -1, TEXT_ENCODING_UTF8, nullptr, 0, format);
    char *out = NativeInline;
    if (need >= int(sizeof(NativeInline))) {
      NativeHeap = static_cast<char *>(MEMORY_ALLOC(uint64_t(need)));
      // NativeValid stays 0 here, so the next call tries again.
      if (NativeHeap == nullptr) return "";
      out = NativeHeap;
    }
    const int written = need > 0 ? Char_ConvertString(GetRawString(), -1, TEXT_ENCODING_UTF8, out, need, format) : 0;
    if (written <= 0) out[0] = 0;
    // The count includes the terminator: 6 bytes written mean a length of 5. A failed conversion
    // is cached as an empty string.
    NativeLength = written > 0 ? written - 1 : 0;
    NativeValid = 1;
  }
  return NativeHeap != nullptr ? NativeHeap : NativeInline;
}

const wchar_t *D_csmString::GetWideCStr() {
  if (!WideValid) {
    const int format = Char_GetWideFormat();
    const int need = Char_ConvertString(GetRawString(), -1, TEXT_ENCODING_UTF8, nullptr, 0, format);
    wchar_t *out = WideInline;
    // Both sides are bytes, not characters: with a 2-byte wchar_t the inline buffer is 256 bytes,
    // and a need of 256 or more goes to the heap.
    if (need >= int(sizeof(WideInline))) {
      WideHeap = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(need)));
      if (WideHeap == nullptr) return L"";
      out = WideHeap;
    }
    const int written = need > 0 ? Char_ConvertString(GetRawString(), -1, TEXT_ENCODING_UTF8, out, need, format) : 0;
    if (written <= 0) out[0] = 0;
    // With a 2-byte wchar_t, 12 bytes written give 12 / 2 - 1 = 5 characters.
    WideLength = written > 0 ? written / int(sizeof(wchar_t)) - 1 : 0;
    WideValid = 1;
  }
  return WideHeap != nullptr ? WideHeap : WideInline;
}
