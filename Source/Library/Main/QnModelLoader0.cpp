// The DirectX .x importer: the parser reads a text or uncompressed binary file (32- or 64-bit floats)
// into a document of the known templates with their by-name references, and the builder turns the
// document into a read model (frames with their matrices, meshes with normals, coordinates, vertex
// colours, material lists and skin weights, materials with their texture, animation sets).
// Values are read as streams: in text one token each, in binary from INTEGER/FLOAT tokens or their
// lists, so a count may stand alone or open the list it counts. Every count is checked against the
// data left before anything is allocated for it; references resolve through a sorted name table.
// Calls: QnModelRead (read model), QnCharString (the library's number parsers), QnChar, QnMemory, QnLog.
// State: none between loads.

#include "QnModelLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QnChar.h"
#include "QnCharString.h"
#include "QnLog.h"
#include "QnMemory.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int XFILE_NAME_CHARS = 128;
static constexpr int XFILE_TOKEN_CHARS = 256;
static constexpr int XFILE_STACK_MAX = 64;
static constexpr uint32_t XFILE_FACE_ROOM = 4;  // index room per face at first: quads and triangles fit

enum : int {
  XT_NONE = 0,
  XT_COORDS2D = 2,
  XT_MATRIX4X4,
  XT_COLORRGBA,
  XT_COLORRGB,
  XT_MATERIAL,
  XT_TEXTUREFILENAME,
  XT_MESHFACE,
  XT_MESHTEXTURECOORDS,
  XT_MESHNORMALS,
  XT_MESHMATERIALLIST,
  XT_INDEXEDCOLOR,
  XT_MESHVERTEXCOLORS,
  XT_MESH,
  XT_FRAMETRANSFORMMATRIX,
  XT_FRAME,
  XT_FLOATKEYS,
  XT_TIMEDFLOATKEYS,
  XT_ANIMATIONKEY,
  XT_ANIMATIONOPTION,
  XT_ANIMATION,
  XT_ANIMATIONSET,
  XT_XSKINMESHHEADER,
  XT_SKINWEIGHTS,
  XT_COUNT
};

static const char *const XFILE_TEMPLATE_NAMES[XT_COUNT] = {
    "", "", "Coords2d", "Matrix4x4", "ColorRGBA", "ColorRGB", "Material", "TextureFilename", "MeshFace",
    "MeshTextureCoords", "MeshNormals", "MeshMaterialList", "IndexedColor", "MeshVertexColors", "Mesh",
    "FrameTransformMatrix", "Frame", "FloatKeys", "TimedFloatKeys", "AnimationKey", "AnimationOption", "Animation",
    "AnimationSet", "XSkinMeshHeader", "SkinWeights"};

enum : int { XB_NAME = 1, XB_STRING = 2, XB_INTEGER = 3, XB_GUID = 5, XB_INTEGER_LIST = 6, XB_FLOAT_LIST = 7, XB_OPEN = 10, XB_CLOSE = 11 };

// ---- Records -------------------------------------------------------------------------------------

struct XFILE_OBJECT;

// A face's indices are the Count entries of its object's FaceIndices from First on.
struct XFILE_FACE {
  uint32_t Count;
  uint32_t First;
};

struct XFILE_TIMED_KEY {
  int32_t Time;
  uint32_t Count;
  float *Values;
};

struct XFILE_REFERENCE {
  const char *Name;  // empty for a back-reference
  uint32_t Count, Capacity;
  XFILE_OBJECT **Objects;
};

struct XFILE_OBJECT {
  int32_t Type;
  char Name[XFILE_NAME_CHARS];
  XFILE_OBJECT *Parent, *FirstChild, *LastChild, *NextSibling, *NextInDocument;
  uint32_t RefCount, RefCapacity;
  XFILE_REFERENCE *Refs;
  // Template data.
  float Floats[16];  // Material (11 values), FrameTransformMatrix (16), IndexedColor (4)
  const char *Text;  // TextureFilename, SkinWeights node name
  uint32_t Count;    // vertices, coordinates, normals, keys, weights ...
  float *Values;     // positions, coordinates, normals, weights
  uint32_t FaceCount;
  XFILE_FACE *Faces;
  uint32_t *FaceIndices;
  uint32_t *Indices;  // material list indices, skin vertex indices, colour vertex indices
  uint32_t IndexCount;
  int32_t Ints[3];  // material count, key type, header values
  XFILE_TIMED_KEY *Keys;
  // Build fields.
  XFILE_OBJECT *Texture;
  XFILE_OBJECT **Links;  // materials of a list, meshes of a frame, keys of an animation ...
  uint32_t LinkCount;
  XFILE_OBJECT *VertexColors, *Coords, *Normals, *MaterialList, *Matrix, *Target;
  XFILE_OBJECT **SkinWeights;
  uint32_t SkinWeightCount;
  MV1_READ_MATERIAL *ReadMaterial;
  MV1_READ_FRAME *ReadFrame, *OwnFrame;
  int32_t EndTime;
  int32_t Built;  // a mesh reached from several frames is built once
};

struct XFILE_DOCUMENT {
  MEMCHAIN_BLOCK *Chain;
  // The read model's chain: positions and normals are read there, where the built mesh keeps them.
  MEMCHAIN_BLOCK **ModelChain;
  XFILE_OBJECT *First, *Last;
  uint32_t ObjectCount;
};

struct XFILE_PARSER {
  const uint8_t *Data;
  uint64_t Size, Pos;
  bool Binary, Double;
  XFILE_DOCUMENT *Doc;
  XFILE_OBJECT *Stack[XFILE_STACK_MAX];
  int Depth;
  bool AtEnd;          // a value was wanted where the data ended
  bool SkippedToEnd;   // the last block skipped had no end
  int SkippedBlocks;   // blocks of no known template passed over
  char Skipped[XFILE_NAME_CHARS];  // the last of them
};

// A list token of the binary form: its values in place and their count.
struct XFILE_BIN_LIST {
  const uint8_t *Values;
  uint32_t Count;
};

// ---- Internal functions: document ----------------------------------------------------------------

static void *XFile_Alloc(XFILE_DOCUMENT *doc, uint64_t bytes) { return MemChain_Alloc(bytes, &doc->Chain, __FILE__, __LINE__); }

static XFILE_OBJECT *XFile_AddObject(int type, const char *name, XFILE_OBJECT *parent, XFILE_DOCUMENT *doc) {
  XFILE_OBJECT *o = static_cast<XFILE_OBJECT *>(XFile_Alloc(doc, sizeof(XFILE_OBJECT)));
  if (o == nullptr) {
    Log_AddUtf16(u"Load XFile : オブジェクトのメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  o->Type = type;
  std::snprintf(o->Name, sizeof(o->Name), "%s", name != nullptr ? name : "");
  o->Parent = parent;
  if (parent != nullptr) {
    if (parent->LastChild != nullptr) parent->LastChild->NextSibling = o;
    else parent->FirstChild = o;
    parent->LastChild = o;
  }
  if (doc->Last != nullptr) doc->Last->NextInDocument = o;
  else doc->First = o;
  doc->Last = o;
  doc->ObjectCount += 1;
  return o;
}

static int XFile_AddReference(XFILE_DOCUMENT *doc, XFILE_OBJECT *o, const char *name, XFILE_REFERENCE **out) {
  if (o->RefCount == o->RefCapacity) {
    XFILE_REFERENCE *grown = static_cast<XFILE_REFERENCE *>(XFile_Alloc(doc, sizeof(XFILE_REFERENCE) * (o->RefCapacity + 32)));
    if (grown == nullptr) {
      Log_AddUtf16(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (o->RefCount > 0) std::memcpy(grown, o->Refs, sizeof(XFILE_REFERENCE) * o->RefCount);
    o->Refs = grown;
    o->RefCapacity += 32;
  }
  XFILE_REFERENCE &r = o->Refs[o->RefCount++];
  const size_t n = std::strlen(name);
  char *copy = static_cast<char *>(XFile_Alloc(doc, n + 1));
  if (copy == nullptr) {
    Log_AddUtf16(u"Load XFile : 間接参照のオブジェクト名を保存するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  std::memcpy(copy, name, n + 1);
  r.Name = copy;
  *out = &r;
  return 0;
}

static int XFile_AddReferred(XFILE_DOCUMENT *doc, XFILE_REFERENCE *r, XFILE_OBJECT *target) {
  if (r->Count == r->Capacity) {
    XFILE_OBJECT **grown = static_cast<XFILE_OBJECT **>(XFile_Alloc(doc, sizeof(void *) * (r->Capacity + 32)));
    if (grown == nullptr) {
      Log_AddUtf16(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (r->Count > 0) std::memcpy(grown, r->Objects, sizeof(void *) * r->Count);
    r->Objects = grown;
    r->Capacity += 32;
  }
  r->Objects[r->Count++] = target;
  return 0;
}

// Children of a type, then objects of that type reached through the references.
static uint32_t XFile_CollectChildren(int type, const XFILE_OBJECT *o, XFILE_OBJECT **out) {
  uint32_t n = 0;
  for (XFILE_OBJECT *c = o->FirstChild; c != nullptr; c = c->NextSibling) {
    if (c->Type != type) continue;
    if (out != nullptr) out[n] = c;
    ++n;
  }
  for (uint32_t r = 0; r < o->RefCount; ++r) {
    for (uint32_t k = 0; k < o->Refs[r].Count; ++k) {
      XFILE_OBJECT *c = o->Refs[r].Objects[k];
      if (c->Type != type || o->Refs[r].Name[0] == 0) continue;  // back-references lead upwards
      if (out != nullptr) out[n] = c;
      ++n;
    }
  }
  return n;
}

static XFILE_OBJECT *XFile_FindChild(int type, const XFILE_OBJECT *o) {
  for (XFILE_OBJECT *c = o->FirstChild; c != nullptr; c = c->NextSibling)
    if (c->Type == type) return c;
  for (uint32_t r = 0; r < o->RefCount; ++r) {
    if (o->Refs[r].Name[0] == 0) continue;
    for (uint32_t k = 0; k < o->Refs[r].Count; ++k)
      if (o->Refs[r].Objects[k]->Type == type) return o->Refs[r].Objects[k];
  }
  return nullptr;
}

// ---- Internal functions: text tokens -------------------------------------------------------------

static bool XFile_IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Character classes of the text form, one table lookup per byte: the separators " \r\n\t,;", the two
// braces a caller may add to them, the bytes that may open a comment, the Shift-JIS lead bytes.
enum : uint8_t { XC_SEPARATOR = 1, XC_OPEN = 2, XC_CLOSE = 4, XC_COMMENT = 8, XC_LEAD = 16 };

struct XFILE_CLASS_TABLE {
  uint8_t Class[256];
  constexpr XFILE_CLASS_TABLE() : Class() {
    for (unsigned char c : {' ', '\r', '\n', '\t', ',', ';'}) Class[c] = XC_SEPARATOR;
    Class[uint8_t('{')] = XC_OPEN;
    Class[uint8_t('}')] = XC_CLOSE;
    Class[uint8_t('#')] = XC_COMMENT;
    Class[uint8_t('/')] = XC_COMMENT;
    for (int c = 0x81; c <= 0xFC; ++c)
      if (c <= 0x9F || c >= 0xE0) Class[c] = XC_LEAD;
  }
};
static constexpr XFILE_CLASS_TABLE XFILE_CLASSES;

// Skips separators (and the classes in stops) and comments; false at the end of the data.
static bool XFile_TextSkip(XFILE_PARSER *p, uint8_t stops) {
  const uint8_t *data = p->Data;
  uint64_t pos = p->Pos;
  const uint64_t size = p->Size;
  while (pos < size) {
    const uint8_t c = data[pos];
    const uint8_t cls = XFILE_CLASSES.Class[c];
    if ((cls & XC_COMMENT) && (c == '#' || (pos + 1 < size && data[pos + 1] == '/'))) {
      while (pos < size && data[pos] != '\n') ++pos;
      continue;
    }
    if (!(cls & stops)) break;
    ++pos;
  }
  p->Pos = pos;
  return pos < size;
}

// The next token in place: [*begin, *end) within the data, the position moved past it. A lead byte
// takes the byte after it along. false at the end of the data (the position then unchanged).
static bool XFile_TextSpan(XFILE_PARSER *p, uint8_t stops, const char **begin, const char **end) {
  const uint64_t saved = p->Pos;
  if (!XFile_TextSkip(p, stops)) {
    p->Pos = saved;
    return false;
  }
  const uint8_t *data = p->Data;
  uint64_t pos = p->Pos;
  const uint64_t size = p->Size;
  *begin = reinterpret_cast<const char *>(data + pos);
  while (pos < size) {
    const uint8_t cls = XFILE_CLASSES.Class[data[pos]];
    if (cls & stops) break;
    pos += (cls & XC_LEAD) && pos + 1 < size ? 2 : 1;
  }
  *end = reinterpret_cast<const char *>(data + pos);
  p->Pos = pos;
  return true;
}

// A token into out (cut to its size on a character boundary); peek leaves the position. -1 at the end.
static int XFile_TextGetToken(XFILE_PARSER *p, char *out, int outSize, uint8_t stops, bool peek) {
  const uint64_t saved = p->Pos;
  const char *begin = nullptr, *end = nullptr;
  if (!XFile_TextSpan(p, stops, &begin, &end)) {
    out[0] = 0;
    return -1;
  }
  int n = 0;
  for (const char *c = begin; c < end;) {
    const int bytes = XFile_IsLead(uint8_t(*c)) && c + 1 < end ? 2 : 1;
    if (n + bytes >= outSize) break;
    std::memcpy(out + n, c, size_t(bytes));
    n += bytes;
    c += bytes;
  }
  out[n] = 0;
  if (peek) p->Pos = saved;
  return 0;
}

// Moves past the next character of the set (outside "//" comments); false when there is none.
static bool XFile_TextSkipPast(XFILE_PARSER *p, const char *set) {
  while (p->Pos < p->Size) {
    const uint8_t c = p->Data[p->Pos];
    if (c == '/' && p->Pos + 1 < p->Size && p->Data[p->Pos + 1] == '/') {
      while (p->Pos < p->Size && p->Data[p->Pos] != '\n') ++p->Pos;
      continue;
    }
    p->Pos += XFile_IsLead(c) && p->Pos + 1 < p->Size ? 2 : 1;
    if (c != 0 && std::strchr(set, char(c)) != nullptr) return true;
  }
  return false;
}

static bool XFile_TextSkipBlock(XFILE_PARSER *p) {
  if (!XFile_TextSkipPast(p, "{")) return false;
  int depth = 1;
  while (p->Pos < p->Size && depth > 0) {
    const uint8_t c = p->Data[p->Pos];
    if (c == '/' && p->Pos + 1 < p->Size && p->Data[p->Pos + 1] == '/') {
      while (p->Pos < p->Size && p->Data[p->Pos] != '\n') ++p->Pos;
      continue;
    }
    p->Pos += XFile_IsLead(c) && p->Pos + 1 < p->Size ? 2 : 1;
    if (c == '{') ++depth;
    else if (c == '}') --depth;
  }
  return depth == 0;
}

// The next brace from the position ('{', '}', or 0 at the end of the data) and where it stands.
static uint8_t XFile_TextNextBrace(const XFILE_PARSER *p, uint64_t *at) {
  uint64_t pos = p->Pos;
  while (pos < p->Size) {
    const uint8_t c = p->Data[pos];
    if (c == '/' && pos + 1 < p->Size && p->Data[pos + 1] == '/') {
      while (pos < p->Size && p->Data[pos] != '\n') ++pos;
      continue;
    }
    if (c == '{' || c == '}') {
      *at = pos;
      return c;
    }
    pos += XFile_IsLead(c) && pos + 1 < p->Size ? 2 : 1;
  }
  *at = p->Size;
  return 0;
}

// ---- Internal functions: binary tokens -----------------------------------------------------------

// Bytes of the token at pos; 0 when it runs past the data.
static uint64_t XFile_BinTokenSize(const XFILE_PARSER *p, uint64_t pos) {
  if (pos + 2 > p->Size) return 0;
  const uint32_t code = uint32_t(p->Data[pos]) | uint32_t(p->Data[pos + 1]) << 8;
  uint64_t size = 2;
  auto u32 = [&](uint64_t at) -> uint64_t {
    if (at + 4 > p->Size) return ~uint64_t(0) >> 8;
    return uint64_t(p->Data[at]) | uint64_t(p->Data[at + 1]) << 8 | uint64_t(p->Data[at + 2]) << 16 | uint64_t(p->Data[at + 3]) << 24;
  };
  switch (code) {
    case XB_NAME: size = 6 + u32(pos + 2); break;
    case XB_STRING: size = 8 + u32(pos + 2); break;
    case XB_INTEGER: size = 6; break;
    case XB_GUID: size = 18; break;
    case XB_INTEGER_LIST: size = 6 + 4 * u32(pos + 2); break;
    case XB_FLOAT_LIST: size = 6 + (p->Double ? 8 : 4) * u32(pos + 2); break;
    default: break;
  }
  return size <= p->Size - pos ? size : 0;
}

static int XFile_BinCode(const XFILE_PARSER *p) {
  return p->Pos + 2 <= p->Size ? int(uint32_t(p->Data[p->Pos]) | uint32_t(p->Data[p->Pos + 1]) << 8) : -1;
}

static uint32_t XFile_U32(const uint8_t *at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

static bool XFile_BinSkipToken(XFILE_PARSER *p) {
  const uint64_t size = XFile_BinTokenSize(p, p->Pos);
  if (size == 0) return false;
  p->Pos += size;
  return true;
}

static bool XFile_BinMoveToToken(XFILE_PARSER *p, int code) {
  while (p->Pos < p->Size) {
    if (XFile_BinCode(p) == code) return true;
    if (!XFile_BinSkipToken(p)) return false;
  }
  return false;
}

static bool XFile_BinSkipBlock(XFILE_PARSER *p) {
  if (!XFile_BinMoveToToken(p, XB_OPEN)) return false;
  int depth = 0;
  while (p->Pos < p->Size) {
    const int code = XFile_BinCode(p);
    if (!XFile_BinSkipToken(p)) return false;
    if (code == XB_OPEN) ++depth;
    else if (code == XB_CLOSE && --depth == 0) return true;
  }
  return false;
}

// The next brace token from the position (XB_OPEN, XB_CLOSE, or 0 when the tokens run out) and where
// it stands.
static int XFile_BinNextBrace(const XFILE_PARSER *p, uint64_t *at) {
  uint64_t pos = p->Pos;
  while (pos + 2 <= p->Size) {
    const int code = int(uint32_t(p->Data[pos]) | uint32_t(p->Data[pos + 1]) << 8);
    if (code == XB_OPEN || code == XB_CLOSE) {
      *at = pos;
      return code;
    }
    const uint64_t size = XFile_BinTokenSize(p, pos);
    if (size == 0) break;
    pos += size;
  }
  *at = pos;
  return 0;
}

static void XFile_BinName(const XFILE_PARSER *p, char *out, int outSize) {
  const uint32_t n = XFile_U32(p->Data + p->Pos + 2);
  const uint32_t copy = n < uint32_t(outSize - 1) ? n : uint32_t(outSize - 1);
  std::memcpy(out, p->Data + p->Pos + 6, copy);
  out[copy] = 0;
}

// ---- Internal functions: text values ------------------------------------------------------------

// After a value its reader looks for the separator that ends it, and there "#" opens no comment: a
// "#" before the separator is passed over with everything up to and including the next ";" or ",".
static void XFile_TextEndValue(XFILE_PARSER *p) {
  uint64_t pos = p->Pos;
  while (pos < p->Size && (p->Data[pos] == ' ' || p->Data[pos] == '\t' || p->Data[pos] == '\r' || p->Data[pos] == '\n')) ++pos;
  if (pos >= p->Size || p->Data[pos] != '#') return;
  p->Pos = pos;
  XFile_TextSkipPast(p, ";,");
}

// The codes of a token in place, as the library's number parsers read a string: 0 past its end.
// Bytes from 0x80 up are no part of a number in any narrow code page, as whole or partial characters.
struct XFILE_TOKEN_CODES {
  const uint8_t *Begin;
  int64_t Length;
  uint32_t operator()(int64_t i) const { return i < Length ? Begin[i] : 0; }
};

// A value token in place; false at the end of the data (AtEnd set) or where a brace stands instead:
// a list never runs on into the next object or out of its own.
static bool XFile_NextToken(XFILE_PARSER *p, XFILE_TOKEN_CODES *token) {
  if (!XFile_TextSkip(p, XC_SEPARATOR)) {
    p->AtEnd = true;
    return false;
  }
  if (XFILE_CLASSES.Class[p->Data[p->Pos]] & (XC_OPEN | XC_CLOSE)) return false;
  const char *begin, *end;
  if (!XFile_TextSpan(p, XC_SEPARATOR | XC_OPEN | XC_CLOSE, &begin, &end) || begin == end) return false;
  token->Begin = reinterpret_cast<const uint8_t *>(begin);
  token->Length = end - begin;
  XFile_TextEndValue(p);
  return true;
}

// An integer token, as the library's integer parser reads it (no digits: 0; clamped to the int range).
static bool XFile_NextInt(XFILE_PARSER *p, int32_t *out) {
  XFILE_TOKEN_CODES token;
  if (!XFile_NextToken(p, &token)) return false;
  *out = Char_ParseInt(token);
  return true;
}

// A number token, as the library's number parser reads it (no digits: 0), stored as a float.
static bool XFile_NextFloat(XFILE_PARSER *p, float *out) {
  XFILE_TOKEN_CODES token;
  if (!XFile_NextToken(p, &token)) return false;
  *out = float(Char_ParseDouble(token));
  return true;
}

// The opening quote is looked for up to the next brace only: a string never comes from another object.
static bool XFile_NextString(XFILE_PARSER *p, char *out, int outSize) {
  out[0] = 0;
  for (;;) {
    if (!XFile_TextSkip(p, XC_SEPARATOR)) {
      p->AtEnd = true;
      return false;
    }
    const uint8_t c = p->Data[p->Pos];
    if (XFILE_CLASSES.Class[c] & (XC_OPEN | XC_CLOSE)) return false;
    p->Pos += XFile_IsLead(c) && p->Pos + 1 < p->Size ? 2 : 1;
    if (c == '"') break;
  }
  int n = 0;
  while (p->Pos < p->Size && p->Data[p->Pos] != '"') {
    const uint8_t c = p->Data[p->Pos];
    const int bytes = XFile_IsLead(c) && p->Pos + 1 < p->Size ? 2 : 1;
    if (n + bytes < outSize) {
      std::memcpy(out + n, p->Data + p->Pos, size_t(bytes));
      n += bytes;
    }
    p->Pos += uint64_t(bytes);
  }
  out[n] = 0;
  if (p->Pos >= p->Size) {
    p->AtEnd = true;
    return false;
  }
  ++p->Pos;
  XFile_TextEndValue(p);
  return true;
}

// A count that the data left could hold at minBytes per element.
static bool XFile_NextCount(XFILE_PARSER *p, uint32_t minBytes, uint32_t *out) {
  int32_t v = 0;
  if (!XFile_NextInt(p, &v) || v < 0) return false;
  if (uint64_t(v) * minBytes > (p->Size - p->Pos) + 16) return false;
  *out = uint32_t(v);
  return true;
}

static bool XFile_NextFloats(XFILE_PARSER *p, float *out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (!XFile_NextFloat(p, &out[i])) return false;
  return true;
}

// ---- Internal functions: binary values ----------------------------------------------------------

static const char16_t XFILE_TRUNCATED[] = u"Load XFile : データがファイルの終端を越えています\n";

// The list token of this code at the current position, stepped over; false (nothing logged) when the
// token there is another, or runs past the data (logged).
static bool XFile_BinTakeList(XFILE_PARSER *p, int code, XFILE_BIN_LIST *out) {
  if (XFile_BinCode(p) != code) return false;
  const uint64_t size = XFile_BinTokenSize(p, p->Pos);
  if (size == 0) {
    Log_AddUtf16(XFILE_TRUNCATED);
    return false;
  }
  out->Count = XFile_U32(p->Data + p->Pos + 2);
  out->Values = p->Data + p->Pos + 6;
  p->Pos += size;
  return true;
}

static uint32_t XFile_BinInt(const XFILE_BIN_LIST &list, uint32_t k) { return XFile_U32(list.Values + uint64_t(k) * 4); }

static float XFile_BinFloat(const XFILE_PARSER *p, const XFILE_BIN_LIST &list, uint32_t k) {
  if (p->Double) {
    const uint64_t bits = uint64_t(XFile_U32(list.Values + uint64_t(k) * 8)) | uint64_t(XFile_U32(list.Values + uint64_t(k) * 8 + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    return float(d);
  }
  const uint32_t bits = XFile_U32(list.Values + uint64_t(k) * 4);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

static void XFile_BinFloats(const XFILE_PARSER *p, const XFILE_BIN_LIST &list, uint32_t first, float *out, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) out[k] = XFile_BinFloat(p, list, first + k);
}

// One integer: an INTEGER token, or an INTEGER_LIST of exactly one value (any other count: false).
static bool XFile_BinReadInt(XFILE_PARSER *p, uint32_t *out) {
  if (XFile_BinCode(p) == XB_INTEGER) {
    if (XFile_BinTokenSize(p, p->Pos) == 0) {
      Log_AddUtf16(XFILE_TRUNCATED);
      return false;
    }
    *out = XFile_U32(p->Data + p->Pos + 2);
    p->Pos += 6;
    return true;
  }
  XFILE_BIN_LIST list;
  if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list) || list.Count != 1) return false;
  *out = XFile_BinInt(list, 0);
  return true;
}

// The next STRING token, cut to out's size, stepped over.
static bool XFile_BinReadString(XFILE_PARSER *p, char *out, int outSize) {
  out[0] = 0;
  if (!XFile_BinMoveToToken(p, XB_STRING)) return false;
  XFile_BinName(p, out, outSize);
  return XFile_BinSkipToken(p);
}

// A FLOAT_LIST of exactly `count` values: the template's two lines when the token is another or the
// count differs (a format of the expected and the found count; the log ends the line).
static bool XFile_BinFloatList(XFILE_PARSER *p, XFILE_BIN_LIST *list, uint64_t count, const char16_t *notList,
                               const char16_t *notCount) {
  if (!XFile_BinTakeList(p, XB_FLOAT_LIST, list)) {
    if (XFile_BinCode(p) != XB_FLOAT_LIST) Log_AddUtf16(notList);
    return false;
  }
  if (list->Count != count) {
    Log_PrintfUtf16(notCount, int(count), int(list->Count));
    return false;
  }
  return true;
}

// ---- Internal functions: content readers ---------------------------------------------------------

// The faces of a Mesh or MeshNormals, after its vectors: every index names one of those vectors.
static int XFile_ReadFaces(XFILE_PARSER *p, XFILE_OBJECT *o) {
  if (!XFile_NextCount(p, 2, &o->FaceCount)) return -1;
  uint64_t room = uint64_t(o->FaceCount) * XFILE_FACE_ROOM + 4, used = 0;
  o->Faces = static_cast<XFILE_FACE *>(XFile_Alloc(p->Doc, uint64_t(o->FaceCount) * sizeof(XFILE_FACE) + 8));
  o->FaceIndices = o->Faces != nullptr ? static_cast<uint32_t *>(XFile_Alloc(p->Doc, room * 4)) : nullptr;
  if (o->FaceIndices == nullptr) {
    Log_AddUtf16(u"Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  for (uint32_t f = 0; f < o->FaceCount; ++f) {
    XFILE_FACE &face = o->Faces[f];
    if (!XFile_NextCount(p, 1, &face.Count)) return -1;
    if (face.Count > room - used) {
      // A longer face: the indices so far move to a block twice as large (or large enough).
      const uint64_t grown = std::max(room * 2, used + face.Count + 4);
      uint32_t *indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, grown * 4));
      if (indices == nullptr) {
        Log_PrintfUtf16(u"Load XFile : フェイスを構成する頂点のインデックスを保存するメモリ領域の確保に失敗しました( %d 個の頂点 )", int(face.Count));
        return -1;
      }
      std::memcpy(indices, o->FaceIndices, used * 4);
      o->FaceIndices = indices;
      room = grown;
    }
    face.First = uint32_t(used);
    uint32_t *out = o->FaceIndices + used;
    for (uint32_t k = 0; k < face.Count; ++k) {
      int32_t v = 0;
      if (!XFile_NextInt(p, &v) || uint32_t(v) >= o->Count) return -1;
      out[k] = uint32_t(v);
    }
    used += face.Count;
  }
  return 0;
}

// Points (three components) go to the read model's chain, as the built mesh keeps them.
static float *XFile_AllocVectors(XFILE_DOCUMENT *doc, uint64_t count, uint32_t components) {
  if (components == 3 && doc->ModelChain != nullptr) {
    return static_cast<float *>(MemChain_Alloc(count * 12 + 12, doc->ModelChain, __FILE__, __LINE__));
  }
  return static_cast<float *>(XFile_Alloc(doc, count * components * 4 + 4));
}

static int XFile_ReadVectors(XFILE_PARSER *p, XFILE_OBJECT *o, int components, const char16_t *allocFail) {
  if (!XFile_NextCount(p, uint32_t(components) * 2, &o->Count)) return -1;
  o->Values = XFile_AllocVectors(p->Doc, o->Count, uint32_t(components));
  if (o->Values == nullptr) {
    Log_AddUtf16(allocFail);
    return -1;
  }
  return XFile_NextFloats(p, o->Values, uint64_t(o->Count) * uint64_t(components)) ? 0 : -1;
}

// A material list needs at least one material and a material for every index.
static int XFile_CheckMaterialIndices(uint32_t materials, uint32_t indices, uint32_t largest) {
  if (materials < 1 || (indices > 0 && largest >= materials)) {
    Log_AddUtf16(u"Load XFile : nMaterials より大きいマテリアルインデックスがありました\n");
    return -1;
  }
  return 0;
}

// An IndexedColor in the binary form: the vertex index, then one FLOAT_LIST of the four channels.
static bool XFile_BinReadIndexedColor(XFILE_PARSER *p, uint32_t *index, float rgba[4]) {
  XFILE_BIN_LIST list;
  if (!XFile_BinReadInt(p, index)) return false;
  if (!XFile_BinTakeList(p, XB_FLOAT_LIST, &list) || list.Count != 4) {
    Log_AddUtf16(u"Load XFile : IndexedColor FloadList\n");
    return false;
  }
  XFile_BinFloats(p, list, 0, rgba, 4);
  return true;
}

// A line of one narrow text of the file (in its code page), as UTF-16.
static void XFile_LogText(const char16_t *format, const char *text) {
  wchar_t wide[XFILE_TOKEN_CHARS * 2];
  if (Char_ConvertString(text, -1, Char_GetNarrowFormat(), wide, sizeof(wide), Char_GetWideFormat()) <= 0) wide[0] = 0;
  Log_PrintfUtf16(format, reinterpret_cast<const char16_t *>(wide));
}

// A string of the file kept in the document; the line names it when there is no room.
static bool XFile_StoreText(XFILE_PARSER *p, const char *text, const char **out) {
  const size_t n = std::strlen(text);
  char *copy = static_cast<char *>(XFile_Alloc(p->Doc, n + 1));
  if (copy == nullptr) {
    XFile_LogText(u"Load XFile : 文字列 %s を格納するメモリ領域の確保に失敗しました", text);
    return false;
  }
  std::memcpy(copy, text, n + 1);
  *out = copy;
  return true;
}

// The faces of a Mesh or MeshNormals in the binary form: the face count as an INTEGER followed by an
// INTEGER_LIST of the faces, or as the first value of that list; each face its index count and indices,
// each index naming one of the object's vectors. Values after the last face are passed over with the list.
static int XFile_BinReadFaces(XFILE_PARSER *p, XFILE_OBJECT *o, const char16_t *allocFail) {
  uint32_t count = 0, at = 0;
  bool counted = false;
  if (XFile_BinCode(p) == XB_INTEGER) {
    if (!XFile_BinReadInt(p, &count)) return -1;
    counted = true;
  }
  XFILE_BIN_LIST list;
  if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list)) return -1;
  if (!counted) {
    if (list.Count < 1) return -1;
    count = XFile_BinInt(list, at++);
  }
  if (count > list.Count) return -1;  // every face takes at least one value
  o->FaceCount = count;
  o->Faces = static_cast<XFILE_FACE *>(XFile_Alloc(p->Doc, uint64_t(count) * sizeof(XFILE_FACE) + 8));
  // Every index is a value of the list after the counts, so the rest of the list bounds them all.
  o->FaceIndices = o->Faces != nullptr ? static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(list.Count - at) * 4 + 4)) : nullptr;
  if (o->FaceIndices == nullptr) {
    Log_AddUtf16(allocFail);
    return -1;
  }
  uint32_t used = 0;
  for (uint32_t f = 0; f < count; ++f) {
    XFILE_FACE &face = o->Faces[f];
    if (at >= list.Count) return -1;
    face.Count = XFile_BinInt(list, at++);
    if (face.Count > list.Count - at) return -1;
    face.First = used;
    for (uint32_t k = 0; k < face.Count; ++k) {
      const uint32_t index = XFile_BinInt(list, at++);
      if (index >= o->Count) return -1;
      o->FaceIndices[used++] = index;
    }
  }
  return 0;
}

// The first n values of a FLOAT_LIST into a new array of the document (allocFail logged without one).
static float *XFile_BinCopyFloats(XFILE_PARSER *p, const XFILE_BIN_LIST &list, uint64_t n, const char16_t *allocFail) {
  float *values = static_cast<float *>(XFile_Alloc(p->Doc, n * 4 + 4));
  if (values == nullptr) {
    Log_AddUtf16(allocFail);
    return nullptr;
  }
  XFile_BinFloats(p, list, 0, values, uint32_t(n));
  return values;
}

// Count and vectors of a Mesh, MeshNormals or MeshTextureCoords: the count, then one FLOAT_LIST of
// exactly count x components values.
static int XFile_BinReadVectors(XFILE_PARSER *p, XFILE_OBJECT *o, uint32_t components, const char16_t *notList,
                                const char16_t *notCount, const char16_t *allocFail) {
  XFILE_BIN_LIST list;
  if (!XFile_BinReadInt(p, &o->Count) || !XFile_BinFloatList(p, &list, uint64_t(o->Count) * components, notList, notCount)) {
    return -1;
  }
  o->Values = XFile_AllocVectors(p->Doc, o->Count, components);
  if (o->Values == nullptr) {
    Log_AddUtf16(allocFail);
    return -1;
  }
  XFile_BinFloats(p, list, 0, o->Values, uint32_t(uint64_t(o->Count) * components));
  return 0;
}

// The binary form of each template: every list is read whole, with the counts its template asks for.
static int XFile_ReadContentBinary(XFILE_PARSER *p, XFILE_OBJECT *o) {
  char text[XFILE_TOKEN_CHARS];
  XFILE_BIN_LIST list;
  uint32_t value = 0;
  switch (o->Type) {
    case XT_MATERIAL:
      if (!XFile_BinFloatList(p, &list, 11, u"Load XFile : Material FloadList\n", u"Load XFile : Material Not 11")) return -1;
      XFile_BinFloats(p, list, 0, o->Floats, 11);
      return 0;
    case XT_TEXTUREFILENAME:
    case XT_SKINWEIGHTS: {
      if (!XFile_BinReadString(p, text, sizeof(text)) || !XFile_StoreText(p, text, &o->Text)) return -1;
      if (o->Type == XT_TEXTUREFILENAME) return 0;
      if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list)) {
        if (XFile_BinCode(p) != XB_INTEGER_LIST) Log_AddUtf16(u"Load XFile : SkinWeights TargetVertex IntegerList\n");
        return -1;
      }
      const uint32_t n = list.Count > 0 ? XFile_BinInt(list, 0) : 0;
      if (list.Count == 0 || uint64_t(n) + 1 != list.Count) {
        Log_PrintfUtf16(u"Load XFile : SkinWeights TargetVertex Not %d ( %d )", int(uint64_t(n) + 1), int(list.Count));
        return -1;
      }
      XFILE_BIN_LIST weights;
      if (!XFile_BinFloatList(p, &weights, uint64_t(n) + 16, u"Load XFile : SkinWeights WeightValue FloatList\n",
                              u"Load XFile : SkinWeights WeightValue Not %d ( %d )")) {
        return -1;
      }
      o->IndexCount = n;
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(n) * 4 + 4));
      if (o->Indices == nullptr) {
        Log_AddUtf16(u"Load XFile : スキンメッシュのウエイト値情報のターゲット頂点インデックスを格納するためのメモリ領域の確保に失敗しました\n");
        return -1;
      }
      o->Values = static_cast<float *>(XFile_Alloc(p->Doc, uint64_t(n) * 4 + 4));
      if (o->Values == nullptr) {
        Log_AddUtf16(u"Load XFile : スキンメッシュのウエイト値情報のウエイト値を格納するためのメモリ領域の確保に失敗しました\n");
        return -1;
      }
      for (uint32_t k = 0; k < n; ++k) o->Indices[k] = XFile_BinInt(list, k + 1);
      XFile_BinFloats(p, weights, 0, o->Values, n);
      XFile_BinFloats(p, weights, n, o->Floats, 16);
      return 0;
    }
    case XT_MESHFACE: {
      if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list) || list.Count < 1) return -1;
      o->IndexCount = XFile_BinInt(list, 0);
      if (o->IndexCount > list.Count - 1) return -1;
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->IndexCount) * 4 + 4));
      if (o->Indices == nullptr) {
        Log_PrintfUtf16(u"Load XFile : フェイスを構成する頂点のインデックスを保存するメモリ領域の確保に失敗しました( %d 個の頂点 )", int(o->IndexCount));
        return -1;
      }
      for (uint32_t k = 0; k < o->IndexCount; ++k) o->Indices[k] = XFile_BinInt(list, k + 1);
      return 0;
    }
    case XT_MESHTEXTURECOORDS:
      return XFile_BinReadVectors(p, o, 2, u"Load XFile : MeshTextureCorrds FloadList\n", u"Load XFile : MeshTextureCorrds Not %d ( %d )",
                                  u"Load XFile : UV座標を格納するメモリ領域の確保に失敗しました\n");
    case XT_MESH:
      if (XFile_BinReadVectors(p, o, 3, u"Load XFile : Mesh FloadList\n", u"Load XFile : Mesh Not %d ( %d )",
                               u"Load XFile : 頂点座標を格納するメモリ領域の確保に失敗しました\n") < 0) {
        return -1;
      }
      return XFile_BinReadFaces(p, o, u"Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
    case XT_MESHNORMALS:
      if (XFile_BinReadVectors(p, o, 3, u"Load XFile : MeshNormals FloadList\n", u"Load XFile : MeshNormals Not %d ( %d )",
                               u"Load XFile : 法線を格納するメモリ領域の確保に失敗しました\n") < 0) {
        return -1;
      }
      return XFile_BinReadFaces(p, o, u"Load XFile : 法線面情報を格納するメモリ領域の確保に失敗しました\n");
    case XT_MESHMATERIALLIST: {
      // Material count, face-index count and that many indices; values past them are stepped over
      // with the list.
      const bool isList = XFile_BinCode(p) == XB_INTEGER_LIST;
      if (isList && !XFile_BinTakeList(p, XB_INTEGER_LIST, &list)) return -1;
      if (!isList) {
        Log_AddUtf16(u"Load XFile : MeshMaterialList IntergerList\n");
        return -1;
      }
      const uint64_t wanted = list.Count >= 2 ? uint64_t(XFile_BinInt(list, 1)) + 2 : 2;
      if (list.Count < wanted) {
        Log_PrintfUtf16(u"Load XFile : MeshMaterialList Not %d ( %d )", int(wanted), int(list.Count));
        return -1;
      }
      const uint32_t materials = XFile_BinInt(list, 0);
      o->Ints[0] = int32_t(materials);
      o->IndexCount = XFile_BinInt(list, 1);
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->IndexCount) * 4 + 4));
      if (o->Indices == nullptr) {
        Log_AddUtf16(u"Load XFile : マテリアルと面の関係情報を格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      uint32_t largest = 0;
      for (uint32_t k = 0; k < o->IndexCount; ++k) {
        o->Indices[k] = XFile_BinInt(list, k + 2);
        largest = std::max(largest, o->Indices[k]);
      }
      return XFile_CheckMaterialIndices(materials, o->IndexCount, largest);
    }
    case XT_INDEXEDCOLOR:
      if (!XFile_BinReadIndexedColor(p, &value, o->Floats)) return -1;
      o->Ints[0] = int32_t(value);
      return 0;
    case XT_MESHVERTEXCOLORS: {
      // Each entry takes at least an INTEGER and a list of four floats.
      if (!XFile_BinReadInt(p, &o->Count) || uint64_t(o->Count) * 28 > p->Size - p->Pos) return -1;
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->Count) * 4 + 4));
      o->Values = static_cast<float *>(XFile_Alloc(p->Doc, uint64_t(o->Count) * 16 + 4));
      if (o->Indices == nullptr || o->Values == nullptr) {
        Log_AddUtf16(u"Load XFile : 頂点カラーを格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      for (uint32_t k = 0; k < o->Count; ++k)
        if (!XFile_BinReadIndexedColor(p, &o->Indices[k], o->Values + uint64_t(k) * 4)) return -1;
      return 0;
    }
    case XT_FRAMETRANSFORMMATRIX:
      if (!XFile_BinTakeList(p, XB_FLOAT_LIST, &list)) {
        if (XFile_BinCode(p) != XB_FLOAT_LIST) Log_AddUtf16(u"Load XFile : FrameTransformMatrix FloadList\n");
        return -1;
      }
      if (list.Count == 16) {
        XFile_BinFloats(p, list, 0, o->Floats, 16);
        return 0;
      }
      if (list.Count != 4) {
        Log_PrintfSjis("Load XFile : FrameTransformMatrix Not 16 ( %d )\n", int(list.Count));
        return -1;
      }
      // One list per row.
      for (int row = 0; row < 4; ++row) {
        if (row > 0 && !XFile_BinTakeList(p, XB_FLOAT_LIST, &list)) {
          if (XFile_BinCode(p) != XB_FLOAT_LIST) Log_PrintfUtf16(u"Load XFile : FrameTransformMatrix MatrixLine No.%d FloadList", row);
          return -1;
        }
        if (list.Count != 4) {
          Log_PrintfUtf16(u"Load XFile : FrameTransformMatrix MatrixLine No.%d Not 4 ( %d )", row, int(list.Count));
          return -1;
        }
        XFile_BinFloats(p, list, 0, o->Floats + row * 4, 4);
      }
      return 0;
    case XT_FLOATKEYS:
      if (!XFile_BinReadInt(p, &o->Count) || !XFile_BinTakeList(p, XB_FLOAT_LIST, &list) || list.Count < o->Count) return -1;
      o->Values = XFile_BinCopyFloats(p, list, o->Count, u"Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n");
      return o->Values != nullptr ? 0 : -1;
    case XT_TIMEDFLOATKEYS: {
      XFILE_BIN_LIST values;
      if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list) || list.Count < 2 || !XFile_BinTakeList(p, XB_FLOAT_LIST, &values) ||
          values.Count < XFile_BinInt(list, 1)) {
        return -1;
      }
      o->Ints[0] = int32_t(XFile_BinInt(list, 0));
      o->Count = XFile_BinInt(list, 1);
      o->Values = XFile_BinCopyFloats(p, values, o->Count, u"Load XFile : 浮動小数点キーデータを格納するメモリ領域の確保に失敗しました\n");
      return o->Values != nullptr ? 0 : -1;
    }
    case XT_ANIMATIONKEY: {
      // Key type and key count, then the first key's time and value count, in one list; each further
      // key is a list of (time, value count); every key's values follow as a FLOAT_LIST.
      if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list) || list.Count < 2) return -1;
      o->Ints[0] = int32_t(XFile_BinInt(list, 0));
      o->Count = XFile_BinInt(list, 1);
      if (o->Count > 0 && list.Count < 4) return -1;
      if (uint64_t(o->Count) * 20 > p->Size - p->Pos + 20) return -1;  // a key takes two tokens of 20 bytes or more
      o->Keys = static_cast<XFILE_TIMED_KEY *>(XFile_Alloc(p->Doc, uint64_t(o->Count) * sizeof(XFILE_TIMED_KEY) + 8));
      if (o->Keys == nullptr) {
        Log_AddUtf16(u"Load XFile : アニメーションキーリストを格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      uint32_t at = 2;
      for (uint32_t k = 0; k < o->Count; ++k) {
        if (k > 0) {
          if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list) || list.Count < 2) return -1;
          at = 0;
        }
        XFILE_TIMED_KEY &key = o->Keys[k];
        key.Time = int32_t(XFile_BinInt(list, at));
        key.Count = XFile_BinInt(list, at + 1);
        XFILE_BIN_LIST values;
        if (!XFile_BinTakeList(p, XB_FLOAT_LIST, &values) || values.Count < key.Count) return -1;
        key.Values = XFile_BinCopyFloats(p, values, key.Count, u"Load XFile : アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました\n");
        if (key.Values == nullptr) return -1;
      }
      return 0;
    }
    case XT_ANIMATIONOPTION:
      if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list) || list.Count < 2) return -1;
      o->Ints[0] = int32_t(XFile_BinInt(list, 0));
      o->Ints[1] = int32_t(XFile_BinInt(list, 1));
      return 0;
    case XT_XSKINMESHHEADER:
      if (!XFile_BinTakeList(p, XB_INTEGER_LIST, &list)) {
        if (XFile_BinCode(p) != XB_INTEGER_LIST) Log_AddUtf16(u"Load XFile : XSkinMeshHeader IntergerList\n");
        return -1;
      }
      if (list.Count != 3) {
        Log_PrintfSjis("Load XFile : XSkinMeshHeader Not 3 ( %d )\n", int(list.Count));
        return -1;
      }
      for (uint32_t k = 0; k < 3; ++k) o->Ints[k] = int32_t(int16_t(XFile_BinInt(list, k)));
      return 0;
    default: return 0;
  }
}

static int XFile_ReadContent(XFILE_PARSER *p, XFILE_OBJECT *o) {
  if (p->Binary) return XFile_ReadContentBinary(p, o);
  char text[XFILE_TOKEN_CHARS];
  int32_t v = 0;
  switch (o->Type) {
    case XT_MATERIAL: return XFile_NextFloats(p, o->Floats, 11) ? 0 : -1;
    case XT_TEXTUREFILENAME: {
      return XFile_NextString(p, text, sizeof(text)) && XFile_StoreText(p, text, &o->Text) ? 0 : -1;
    }
    case XT_MESHFACE: {
      if (!XFile_NextCount(p, 1, &o->IndexCount)) return -1;
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->IndexCount) * 4 + 4));
      if (o->Indices == nullptr) return -1;
      for (uint32_t k = 0; k < o->IndexCount; ++k) {
        if (!XFile_NextInt(p, &v)) return -1;
        o->Indices[k] = uint32_t(v);
      }
      return 0;
    }
    case XT_MESHTEXTURECOORDS: return XFile_ReadVectors(p, o, 2, u"Load XFile : UV座標を格納するメモリ領域の確保に失敗しました\n");
    case XT_MESH:
      if (XFile_ReadVectors(p, o, 3, u"Load XFile : 頂点座標を格納するメモリ領域の確保に失敗しました\n") < 0) return -1;
      return XFile_ReadFaces(p, o);
    case XT_MESHNORMALS:
      if (XFile_ReadVectors(p, o, 3, u"Load XFile : 法線を格納するメモリ領域の確保に失敗しました\n") < 0) return -1;
      return XFile_ReadFaces(p, o);
    case XT_MESHMATERIALLIST: {
      uint32_t materials = 0;
      if (!XFile_NextCount(p, 0, &materials) || !XFile_NextCount(p, 1, &o->IndexCount)) return -1;
      o->Ints[0] = int32_t(materials);
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->IndexCount) * 4 + 4));
      if (o->Indices == nullptr) {
        Log_AddUtf16(u"Load XFile : マテリアルと面の関係情報を格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      uint32_t largest = 0;
      for (uint32_t k = 0; k < o->IndexCount; ++k) {
        if (!XFile_NextInt(p, &v)) return -1;
        o->Indices[k] = uint32_t(v);
        largest = std::max(largest, uint32_t(v));
      }
      return XFile_CheckMaterialIndices(materials, o->IndexCount, largest);
    }
    case XT_INDEXEDCOLOR:
      if (!XFile_NextInt(p, &v)) return -1;
      o->Ints[0] = int32_t(v);
      return XFile_NextFloats(p, o->Floats, 4) ? 0 : -1;
    case XT_MESHVERTEXCOLORS: {
      if (!XFile_NextCount(p, 5, &o->Count)) return -1;
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->Count) * 4 + 4));
      o->Values = static_cast<float *>(XFile_Alloc(p->Doc, uint64_t(o->Count) * 16 + 4));
      if (o->Indices == nullptr || o->Values == nullptr) {
        Log_AddUtf16(u"Load XFile : 頂点カラーを格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      for (uint32_t k = 0; k < o->Count; ++k) {
        if (!XFile_NextInt(p, &v) || !XFile_NextFloats(p, o->Values + uint64_t(k) * 4, 4)) return -1;
        o->Indices[k] = uint32_t(v);
      }
      return 0;
    }
    case XT_FRAMETRANSFORMMATRIX: return XFile_NextFloats(p, o->Floats, 16) ? 0 : -1;
    case XT_FLOATKEYS: return XFile_ReadVectors(p, o, 1, u"Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n");
    case XT_TIMEDFLOATKEYS:
      if (!XFile_NextInt(p, &v)) return -1;
      o->Ints[0] = int32_t(v);
      return XFile_ReadVectors(p, o, 1, u"Load XFile : 浮動小数点キーデータを格納するメモリ領域の確保に失敗しました\n");
    case XT_ANIMATIONKEY: {
      if (!XFile_NextInt(p, &v)) return -1;
      o->Ints[0] = int32_t(v);
      if (!XFile_NextCount(p, 3, &o->Count)) return -1;
      o->Keys = static_cast<XFILE_TIMED_KEY *>(XFile_Alloc(p->Doc, uint64_t(o->Count) * sizeof(XFILE_TIMED_KEY) + 8));
      if (o->Keys == nullptr) {
        Log_AddUtf16(u"Load XFile : アニメーションキーリストを格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      for (uint32_t k = 0; k < o->Count; ++k) {
        XFILE_TIMED_KEY &key = o->Keys[k];
        if (!XFile_NextInt(p, &v)) return -1;
        key.Time = int32_t(v);
        if (!XFile_NextCount(p, 1, &key.Count)) return -1;
        key.Values = static_cast<float *>(XFile_Alloc(p->Doc, uint64_t(key.Count) * 4 + 4));
        if (key.Values == nullptr) {
          Log_AddUtf16(u"Load XFile : アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました\n");
          return -1;
        }
        if (!XFile_NextFloats(p, key.Values, key.Count)) return -1;
      }
      return 0;
    }
    case XT_ANIMATIONOPTION:
      for (int k = 0; k < 2; ++k) {
        if (!XFile_NextInt(p, &v)) return -1;
        o->Ints[k] = int32_t(v);
      }
      return 0;
    case XT_XSKINMESHHEADER:
      for (int k = 0; k < 3; ++k) {
        if (!XFile_NextInt(p, &v)) return -1;
        o->Ints[k] = int32_t(int16_t(v));
      }
      return 0;
    case XT_SKINWEIGHTS: {
      if (!XFile_NextString(p, text, sizeof(text)) || !XFile_StoreText(p, text, &o->Text)) return -1;
      if (!XFile_NextCount(p, 2, &o->IndexCount)) return -1;
      o->Indices = static_cast<uint32_t *>(XFile_Alloc(p->Doc, uint64_t(o->IndexCount) * 4 + 4));
      o->Values = static_cast<float *>(XFile_Alloc(p->Doc, uint64_t(o->IndexCount) * 4 + 4));
      if (o->Indices == nullptr || o->Values == nullptr) {
        Log_AddUtf16(u"Load XFile : スキンメッシュのウエイト値情報のターゲット頂点インデックスを格納するためのメモリ領域の確保に失敗しました\n");
        return -1;
      }
      for (uint32_t k = 0; k < o->IndexCount; ++k) {
        if (!XFile_NextInt(p, &v)) return -1;
        o->Indices[k] = uint32_t(v);
      }
      return XFile_NextFloats(p, o->Values, o->IndexCount) && XFile_NextFloats(p, o->Floats, 16) ? 0 : -1;
    }
    default: return 0;
  }
}

// ---- Internal functions: parsing -----------------------------------------------------------------

// A line about one object: its name (in the file's code page) and its template, as UTF-16.
static void XFile_LogObject(const char16_t *format, const char *name, int type) {
  wchar_t wideName[XFILE_NAME_CHARS * 2], wideTemplate[64];
  if (Char_ConvertString(name, -1, Char_GetNarrowFormat(), wideName, sizeof(wideName), Char_GetWideFormat()) <= 0) wideName[0] = 0;
  if (Char_ConvertString(XFILE_TEMPLATE_NAMES[type], -1, TEXT_ENCODING_ASCII, wideTemplate, sizeof(wideTemplate), Char_GetWideFormat()) <= 0) {
    wideTemplate[0] = 0;
  }
  Log_PrintfUtf16(format, reinterpret_cast<const char16_t *>(wideName), reinterpret_cast<const char16_t *>(wideTemplate));
}

// Notes a block of no known template that was passed over, for the line of an empty model.
static void XFile_NoteSkipped(XFILE_PARSER *p, const char *templateName, bool toEnd) {
  // Template declarations and the header hold no model in any file.
  if (!toEnd && (std::strcmp(templateName, "template") == 0 || std::strcmp(templateName, "Header") == 0)) return;
  p->SkippedBlocks += 1;
  p->SkippedToEnd = toEnd;
  std::snprintf(p->Skipped, sizeof(p->Skipped), "%s", templateName);
}

static int XFile_StartObject(XFILE_PARSER *p, const char *templateName) {
  int type = XT_NONE;
  for (int t = XT_COORDS2D; t < XT_COUNT; ++t)
    if (std::strcmp(templateName, XFILE_TEMPLATE_NAMES[t]) == 0) type = t;
  if (type == XT_NONE) {
    // Words before the close of the current object open no block: they are passed over up to that
    // close, which would otherwise go with the next block.
    uint64_t brace = 0;
    const int next = p->Binary ? XFile_BinNextBrace(p, &brace) : XFile_TextNextBrace(p, &brace);
    if (next == (p->Binary ? int(XB_CLOSE) : int('}'))) {
      p->Pos = brace;
      return 0;
    }
    if (p->Binary ? XFile_BinSkipBlock(p) : XFile_TextSkipBlock(p)) {
      XFile_NoteSkipped(p, templateName, false);
      return 0;
    }
    // An unknown block without its end is skipped to the end of the data: the end step fails the
    // load only when an object is still open around it.
    if (p->Binary && p->Pos < p->Size) {
      Log_AddUtf16(XFILE_TRUNCATED);
      return -1;
    }
    p->Pos = p->Size;
    XFile_NoteSkipped(p, templateName, true);
    return 0;
  }
  char name[XFILE_NAME_CHARS] = "";
  if (p->Binary) {
    if (XFile_BinCode(p) == XB_NAME && XFile_BinTokenSize(p, p->Pos) != 0) XFile_BinName(p, name, sizeof(name));
  } else {
    char token[XFILE_TOKEN_CHARS];
    if (XFile_TextGetToken(p, token, sizeof(token), XC_SEPARATOR, true) == 0 && token[0] != '{') {
      if (std::strchr(token, '{') != nullptr) XFile_TextGetToken(p, token, sizeof(token), XC_SEPARATOR | XC_OPEN, true);
      std::snprintf(name, sizeof(name), "%s", token);
    }
  }
  XFILE_OBJECT *o = XFile_AddObject(type, name, p->Stack[p->Depth], p->Doc);
  if (o == nullptr) {
    XFile_LogObject(u"Load XFile : オブジェクト %s ( %s ) の追加に失敗しました", name, type);
    return -1;
  }
  if (p->Depth + 1 >= XFILE_STACK_MAX) {
    Log_PrintfUtf16(u"階層構造の限界数 %d を超えました", XFILE_STACK_MAX);
    XFile_LogObject(u"Load XFile : オブジェクト %s ( %s ) のネストが深すぎます", name, type);
    return -1;
  }
  p->Stack[++p->Depth] = o;
  // The object's own brace comes before any close: an object that never opens is refused.
  uint64_t brace = 0;
  const int next = p->Binary ? XFile_BinNextBrace(p, &brace) : XFile_TextNextBrace(p, &brace);
  if (next == 0) return 1;
  if (next == (p->Binary ? int(XB_CLOSE) : int('}'))) {
    XFile_LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", name, type);
    return -1;
  }
  p->Pos = brace + (p->Binary ? 2 : 1);
  if (XFile_ReadContent(p, o) < 0) {
    if (p->AtEnd) Log_AddUtf16(u"予期しない EOF です\n");
    XFile_LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", name, type);
    return -1;
  }
  return 0;
}

// A value where an object's content has been read, or where a container holds objects: what its
// list counts did not take. Only the four templates read without content may hold loose values.
static int XFile_LooseValue(XFILE_PARSER *p, bool *stepOver) {
  const XFILE_OBJECT *o = p->Stack[p->Depth];
  *stepOver = o->Type >= XT_COORDS2D && o->Type <= XT_COLORRGB;
  if (*stepOver) return 0;
  XFile_LogObject(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", o->Name, o->Type);
  return -1;
}

static void XFile_CloseObject(XFILE_PARSER *p) {
  if (p->Depth > 0) --p->Depth;  // a stray close below the root is ignored
}

// A document without a frame or a mesh gives an empty model; the log says why, naming the last block
// of no known template that was passed over.
static void XFile_LogEmpty(const XFILE_PARSER *p) {
  for (const XFILE_OBJECT *o = p->Doc->First->NextInDocument; o != nullptr; o = o->NextInDocument)
    if (o->Type == XT_FRAME || o->Type == XT_MESH) return;
  if (p->SkippedBlocks == 0) {
    Log_AddUtf16(u"Load XFile : フレームもメッシュもないファイルです\n");
    return;
  }
  wchar_t wide[XFILE_NAME_CHARS * 2];
  if (Char_ConvertString(p->Skipped, -1, Char_GetNarrowFormat(), wide, sizeof(wide), Char_GetWideFormat()) <= 0) wide[0] = 0;
  if (p->SkippedToEnd) {
    Log_PrintfUtf16(u"Load XFile : 閉じていないブロック %s をファイルの終わりまで読み飛ばしたため、フレームもメッシュもありません",
                    reinterpret_cast<const char16_t *>(wide));
  } else {
    Log_PrintfUtf16(u"Load XFile : 知らないテンプレートのブロック %d 個 ( 最後は %s ) を読み飛ばしたため、フレームもメッシュもありません",
                    p->SkippedBlocks, reinterpret_cast<const char16_t *>(wide));
  }
}

static int XFile_ResolveReferences(XFILE_DOCUMENT *doc) {
  // Objects sorted by name, so each reference finds its objects by binary search, in document order.
  XFILE_OBJECT **sorted = static_cast<XFILE_OBJECT **>(MEMORY_ALLOC(sizeof(void *) * (uint64_t(doc->ObjectCount) + 1)));
  if (sorted == nullptr) {
    Log_AddUtf16(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  uint32_t n = 0;
  for (XFILE_OBJECT *o = doc->First; o != nullptr; o = o->NextInDocument) sorted[n++] = o;
  std::stable_sort(sorted, sorted + n, [](const XFILE_OBJECT *a, const XFILE_OBJECT *b) { return std::strcmp(a->Name, b->Name) < 0; });
  int result = 0;
  for (XFILE_OBJECT *o = doc->First; o != nullptr && result == 0; o = o->NextInDocument) {
    const uint32_t named = o->RefCount;  // back-references added below are not resolved again
    for (uint32_t r = 0; r < named && result == 0; ++r) {
      const char *name = o->Refs[r].Name;
      if (name[0] == 0) continue;
      XFILE_OBJECT **first = std::lower_bound(sorted, sorted + n, name, [](const XFILE_OBJECT *a, const char *key) {
        return std::strcmp(a->Name, key) < 0;
      });
      for (XFILE_OBJECT **it = first; it != sorted + n && std::strcmp((*it)->Name, name) == 0 && result == 0; ++it) {
        XFILE_REFERENCE *back = nullptr;
        if (XFile_AddReferred(doc, &o->Refs[r], *it) < 0 || XFile_AddReference(doc, *it, "", &back) < 0 ||
            XFile_AddReferred(doc, back, o) < 0) {
          result = -1;
        }
      }
    }
  }
  Memory_Free(sorted);
  return result;
}

static int XFile_Parse(const uint8_t *file, uint64_t size, XFILE_DOCUMENT *doc) {
  if (size < 16 || std::memcmp(file, "xof ", 4) != 0) return -2;
  const bool text = std::memcmp(file + 8, "txt ", 4) == 0, binary = std::memcmp(file + 8, "bin ", 4) == 0;
  if (!text && !binary) {
    Log_AddUtf16(u"対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです\n");
    return -1;
  }
  XFILE_PARSER *p = static_cast<XFILE_PARSER *>(MEMORY_ALLOC(sizeof(XFILE_PARSER)));
  if (p == nullptr) return -1;
  std::memset(p, 0, sizeof(*p));
  p->Data = file + 16;
  p->Size = size - 16;
  p->Binary = binary;
  p->Double = std::memcmp(file + 12, "0064", 4) == 0;
  p->Doc = doc;
  p->Stack[0] = doc->First;
  int result = 0;
  char token[XFILE_TOKEN_CHARS];
  for (;;) {
    if (p->Binary) {
      if (p->Pos >= p->Size) break;
      const int code = XFile_BinCode(p);
      // A token that runs past the data: a damaged file, or one whose body is not binary at all.
      if (XFile_BinTokenSize(p, p->Pos) == 0) {
        Log_AddUtf16(XFILE_TRUNCATED);
        result = -1;
        break;
      }
      if (code == XB_OPEN) {
        XFile_BinSkipToken(p);
        char name[XFILE_NAME_CHARS] = "";
        if (XFile_BinCode(p) == XB_NAME && XFile_BinTokenSize(p, p->Pos) != 0) {
          XFile_BinName(p, name, sizeof(name));
          XFile_BinSkipToken(p);
        }
        if (!XFile_BinMoveToToken(p, XB_CLOSE)) {
          Log_AddUtf16(XFILE_TRUNCATED);
          result = -1;
          break;
        }
        XFile_BinSkipToken(p);
        XFILE_REFERENCE *r = nullptr;
        if (XFile_AddReference(doc, p->Stack[p->Depth], name, &r) < 0) {
          result = -1;
          break;
        }
      } else if (code == XB_CLOSE) {
        XFile_BinSkipToken(p);
        XFile_CloseObject(p);
      } else if (code == XB_INTEGER || code == XB_INTEGER_LIST || code == XB_FLOAT_LIST) {
        bool stepOver = false;
        if (XFile_LooseValue(p, &stepOver) < 0) {
          result = -1;
          break;
        }
        XFile_BinSkipToken(p);
      } else {
        char name[XFILE_TOKEN_CHARS] = "";
        if (code == XB_NAME) {
          XFile_BinName(p, name, sizeof(name));
          XFile_BinSkipToken(p);
        }
        const int started = XFile_StartObject(p, name);
        if (started < 0) {
          result = -1;
          break;
        }
        if (started > 0) break;
      }
    } else {
      if (XFile_TextGetToken(p, token, sizeof(token), XC_SEPARATOR, true) < 0) break;
      if (token[0] == '{') {
        XFile_TextSkipPast(p, "{");
        char name[XFILE_TOKEN_CHARS] = "";
        if (XFile_TextGetToken(p, name, sizeof(name), XC_SEPARATOR, true) == 0 && std::strchr(name, '}') != nullptr) {
          XFile_TextGetToken(p, name, sizeof(name), XC_SEPARATOR | XC_CLOSE, true);
        }
        if (!XFile_TextSkipPast(p, "}")) break;
        name[XFILE_NAME_CHARS - 1] = 0;
        XFILE_REFERENCE *r = nullptr;
        if (XFile_AddReference(doc, p->Stack[p->Depth], name, &r) < 0) {
          result = -1;
          break;
        }
      } else if (std::strchr(token, '}') != nullptr) {
        XFile_TextSkipPast(p, "}");
        XFile_CloseObject(p);
      } else if (token[0] != 0 && std::strchr("0123456789+-.", token[0]) != nullptr) {
        bool stepOver = false;
        if (XFile_LooseValue(p, &stepOver) < 0) {
          result = -1;
          break;
        }
        XFile_TextGetToken(p, token, sizeof(token), XC_SEPARATOR | XC_OPEN, false);
      } else {
        if (std::strchr(token, '{') != nullptr) XFile_TextGetToken(p, token, sizeof(token), XC_SEPARATOR | XC_OPEN, false);
        else XFile_TextGetToken(p, token, sizeof(token), XC_SEPARATOR, false);
        const int started = XFile_StartObject(p, token);
        if (started < 0) {
          result = -1;
          break;
        }
        if (started > 0) break;
      }
    }
  }
  if (result == 0 && p->Depth > 0) {
    Log_AddUtf16(u"予期しない EOF です\n");
    result = -1;
  }
  if (result == 0) XFile_LogEmpty(p);
  Memory_Free(p);
  if (result == 0) result = XFile_ResolveReferences(doc);
  return result;
}

// ---- Internal functions: building ----------------------------------------------------------------

static int XFile_Fail(const char16_t *message) {
  Log_AddUtf16(message);
  return -1;
}

static XFILE_OBJECT **XFile_Collect(XFILE_DOCUMENT *doc, int type, const XFILE_OBJECT *o, uint32_t *count) {
  *count = XFile_CollectChildren(type, o, nullptr);
  XFILE_OBJECT **array = static_cast<XFILE_OBJECT **>(XFile_Alloc(doc, sizeof(void *) * (uint64_t(*count) + 1)));
  if (array != nullptr) XFile_CollectChildren(type, o, array);
  return array;
}

static int XFile_BuildMesh(XFILE_DOCUMENT *doc, MV1_READ_MODEL *model, XFILE_OBJECT *mesh, MV1_READ_FRAME *frame) {
  MV1_READ_MESH *rm = MV1Read_AddMesh(model, frame);
  if (rm == nullptr) return XFile_Fail(u"Load XFile : メッシュオブジェクトの追加に失敗しました\n");
  XFILE_OBJECT *list = mesh->MaterialList;
  if (list != nullptr) {
    for (uint32_t i = 0; i < list->LinkCount; ++i) {
      if (MV1Read_AddMeshMaterial(rm, list->Links[i]->ReadMaterial) < 0) return XFile_Fail(u"Load XFile : マテリアルの数が多すぎます\n");
    }
  } else {
    MV1_READ_MATERIAL *normal = MV1Read_AddMaterial(model, "Normal");
    if (normal == nullptr) return XFile_Fail(u"Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
    MV1Read_AddMeshMaterial(rm, normal);
  }
  for (uint32_t s = 0; s < mesh->SkinWeightCount; ++s) {
    const XFILE_OBJECT *sw = mesh->SkinWeights[s];
    if (sw->Target == nullptr || sw->Target->ReadFrame == nullptr) continue;  // a weight set for no frame is dropped
    MV1_READ_SKINWEIGHT *w = MV1Read_AddSkinWeight(model);
    if (w == nullptr || MV1Read_AddMeshSkinWeight(rm, w) < 0) {
      return XFile_Fail(u"Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
    }
    std::memcpy(&w->ModelLocalMatrix, sw->Floats, sizeof(MAT4F));
    w->BoneFrame = sw->Target->ReadFrame->Index;
    w->Data = static_cast<MV1_READ_SKINWEIGHT_DATA *>(
        MemChain_Alloc(uint64_t(sw->IndexCount) * sizeof(MV1_READ_SKINWEIGHT_DATA) + 8, &model->MemChain, __FILE__, __LINE__));
    if (w->Data == nullptr) return XFile_Fail(u"Load XFile : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    for (uint32_t k = 0; k < sw->IndexCount; ++k) {
      if (sw->Indices[k] >= mesh->Count) return XFile_Fail(u"Load XFile : スキンウエイトの頂点インデックスが不正です\n");
      w->Data[w->DataCount].PositionIndex = sw->Indices[k];
      w->Data[w->DataCount].Weight = sw->Values[k];
      w->DataCount += 1;
    }
  }
  // Positions and normals were read into the model's chain (XFile_AllocVectors): the mesh keeps them.
  const uint64_t n = mesh->Count;
  rm->Positions = reinterpret_cast<VEC3F *>(mesh->Values);
  rm->PositionCount = int32_t(n);
  const XFILE_OBJECT *normals = mesh->Normals;
  if (normals != nullptr) {
    rm->Normals = reinterpret_cast<VEC3F *>(normals->Values);
    rm->NormalCount = int32_t(normals->Count);
  }
  if (mesh->Coords != nullptr) {
    rm->UVs[0] = static_cast<float *>(MemChain_Alloc(n * 16 + 16, &model->MemChain, __FILE__, __LINE__));
    if (rm->UVs[0] == nullptr) return XFile_Fail(u"Load XFile : ＵＶ座標を格納するメモリの確保に失敗しました\n");
    for (uint64_t i = 0; i < n; ++i) {
      rm->UVs[0][i * 4] = mesh->Coords->Values[i * 2];
      rm->UVs[0][i * 4 + 1] = mesh->Coords->Values[i * 2 + 1];
    }
    rm->UVCount[0] = int32_t(n);
  }
  // One buffer, with the room of the longest face. Where that room times the faces is out of
  // proportion to the corners the file holds (a few long faces among many short ones), the faces
  // longer than a quad come as the triangles the converter would make of them, so the buffer stays
  // within four corners a face.
  uint64_t corners = 0;
  uint32_t longest = XFILE_FACE_ROOM;
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    corners += mesh->Faces[f].Count;
    longest = std::max(longest, mesh->Faces[f].Count);
  }
  const bool split = uint64_t(mesh->FaceCount) * longest > XFILE_FACE_ROOM * (corners + mesh->FaceCount);
  uint64_t outFaces = mesh->FaceCount;
  if (split) {
    outFaces = 0;
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) outFaces += mesh->Faces[f].Count > XFILE_FACE_ROOM ? mesh->Faces[f].Count - 2 : 1;
  }
  const uint32_t room = split ? XFILE_FACE_ROOM : longest;
  if (outFaces > uint64_t(INT32_MAX) / room || MV1Read_SetupMeshFaceBufferUncleared(model, rm, int(outFaces), int(room)) < 0) {
    return XFile_Fail(u"Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
  }
  const bool perFace = list != nullptr && list->IndexCount == mesh->FaceCount;
  uint64_t out = 0;
  // Corner j of the next read face from corner k of file face f; false for an index out of range.
  const char16_t *failure = nullptr;
  auto corner = [&](MV1_READ_FACE &rf, uint32_t j, uint32_t f, uint32_t k) {
    const uint32_t index = mesh->FaceIndices[mesh->Faces[f].First + k];
    if (index >= n) failure = u"Load XFile : 面の頂点インデックスが頂点の数を超えています\n";
    rf.VertexIndex[j] = rf.UVIndex[0][j] = index;
    if (normals != nullptr) {
      const XFILE_FACE &nf = normals->Faces[f];
      const uint32_t ni = k < nf.Count ? normals->FaceIndices[nf.First + k] : 0;
      if (ni >= normals->Count) failure = u"Load XFile : 面の法線インデックスが法線の数を超えています\n";
      rf.NormalIndex[j] = ni;
    }
  };
  auto triangle = [&](uint32_t f, uint32_t a, uint32_t b, uint32_t c) {
    MV1_READ_FACE &rf = rm->Faces[out++];
    rf.IndexCount = 3;
    rf.MaterialIndex = perFace ? list->Indices[f] : 0;
    corner(rf, 0, f, a);
    corner(rf, 1, f, b);
    corner(rf, 2, f, c);
  };
  for (uint32_t f = 0; f < mesh->FaceCount && failure == nullptr; ++f) {
    const uint32_t count = mesh->Faces[f].Count;
    if (!split || count <= XFILE_FACE_ROOM) {
      MV1_READ_FACE &rf = rm->Faces[out++];
      rf.IndexCount = count;
      rf.MaterialIndex = perFace ? list->Indices[f] : 0;
      for (uint32_t k = 0; k < count; ++k) corner(rf, k, f, k);
      continue;
    }
    // The converter's zig-zag between both ends of the face.
    triangle(f, 0, 1, 2);
    for (uint32_t k = 0, a = 0, b = 3;; k += 2) {
      if (count == k + 3) break;
      const uint32_t p = a == 0 ? count - 1 : a - 1;
      triangle(f, a, b - 1, p);
      if (count == k + 4) break;
      triangle(f, p, b - 1, b);
      a = p;
      b += 1;
    }
  }
  if (failure != nullptr) return XFile_Fail(failure);
  const XFILE_OBJECT *colors = mesh->VertexColors;
  if (colors != nullptr) {
    const uint32_t m = colors->Count;
    rm->VertexColors = static_cast<COLOR_RGBAF *>(MemChain_Alloc(uint64_t(m + 1) * 16, &model->MemChain, __FILE__, __LINE__));
    if (rm->VertexColors == nullptr) return XFile_Fail(u"Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
    rm->VertexColorCount = int32_t(m + 1);
    rm->VertexColors[m] = COLOR_RGBAF{1, 1, 1, 1};
    // The corners of each position, by counting sort: a later entry for one vertex wins.
    const uint64_t faces = out;
    uint64_t used = 0;
    for (uint64_t f = 0; f < faces; ++f) used += rm->Faces[f].IndexCount;
    uint32_t *starts = static_cast<uint32_t *>(MEMORY_ALLOC((n + 2) * 4));
    uint64_t *slots = static_cast<uint64_t *>(MEMORY_ALLOC(used * 8 + 8));
    if (starts == nullptr || slots == nullptr) {
      Memory_Free(starts);
      Memory_Free(slots);
      return XFile_Fail(u"Load XFile : メッシュが使用している頂点のマップを格納するメモリ領域の確保に失敗しました\n");
    }
    std::memset(starts, 0, (n + 2) * 4);
    for (uint64_t f = 0; f < faces; ++f) {
      for (uint32_t k = 0; k < rm->Faces[f].IndexCount; ++k) {
        rm->Faces[f].VertexColorIndex[k] = m;
        starts[rm->Faces[f].VertexIndex[k] + 1] += 1;
      }
    }
    for (uint64_t i = 1; i <= n; ++i) starts[i] += starts[i - 1];
    for (uint64_t f = 0; f < faces; ++f) {
      for (uint32_t k = 0; k < rm->Faces[f].IndexCount; ++k) slots[starts[rm->Faces[f].VertexIndex[k]]++] = f << 32 | k;
    }
    for (uint64_t i = n; i > 0; --i) starts[i] = starts[i - 1];
    starts[0] = 0;
    for (uint32_t j = 0; j < m; ++j) {
      std::memcpy(&rm->VertexColors[j], colors->Values + uint64_t(j) * 4, 16);
      const uint32_t vertex = colors->Indices[j];
      if (vertex >= n) continue;
      for (uint32_t s = starts[vertex]; s < starts[vertex + 1]; ++s) {
        rm->Faces[slots[s] >> 32].VertexColorIndex[slots[s] & 0xFFFFFFFFu] = j;
      }
    }
    Memory_Free(starts);
    Memory_Free(slots);
  }
  (void)doc;
  return 0;
}

static int XFile_BuildReadModel(XFILE_DOCUMENT *doc, MV1_READ_MODEL *model) {
  XFILE_OBJECT *root = doc->First;
  // Frames by name, for the skin weights' node names.
  XFILE_OBJECT **frames = static_cast<XFILE_OBJECT **>(XFile_Alloc(doc, sizeof(void *) * (uint64_t(doc->ObjectCount) + 1)));
  if (frames == nullptr) return XFile_Fail(u"Load XFile : フレームアドレス配列を格納するメモリの確保に失敗しました\n");
  uint32_t frameCount = 0;
  for (XFILE_OBJECT *o = root->NextInDocument; o != nullptr; o = o->NextInDocument)
    if (o->Type == XT_FRAME) frames[frameCount++] = o;
  std::stable_sort(frames, frames + frameCount, [](const XFILE_OBJECT *a, const XFILE_OBJECT *b) { return std::strcmp(a->Name, b->Name) < 0; });
  // Pass 1: links.
  for (XFILE_OBJECT *o = doc->First; o != nullptr; o = o->NextInDocument) {
    switch (o->Type) {
      case XT_MATERIAL: {
        XFILE_OBJECT *t = XFile_FindChild(XT_TEXTUREFILENAME, o);
        o->Texture = t != nullptr && t->Text != nullptr && t->Text[0] != 0 ? t : nullptr;
        break;
      }
      case XT_MESHMATERIALLIST: {
        o->Links = XFile_Collect(doc, XT_MATERIAL, o, &o->LinkCount);
        if (o->Links == nullptr) return XFile_Fail(u"Load XFile : メッシュに関連付けられているマテリアルを格納するメモリ領域の確保に失敗しました\n");
        if (o->LinkCount != uint32_t(o->Ints[0])) {
          Log_PrintfUtf16(u"Load XFile : マテリアルリストのマテリアル数( %d )と実際のマテリアルの数( %d )が違いました", o->Ints[0], int(o->LinkCount));
          return -1;
        }
        break;
      }
      case XT_MESH: {
        o->VertexColors = XFile_FindChild(XT_MESHVERTEXCOLORS, o);
        o->Coords = XFile_FindChild(XT_MESHTEXTURECOORDS, o);
        o->Normals = XFile_FindChild(XT_MESHNORMALS, o);
        o->MaterialList = XFile_FindChild(XT_MESHMATERIALLIST, o);
        if (o->Coords != nullptr && o->Coords->Count != o->Count) {
          Log_PrintfUtf16(u"Load XFile : テクスチャ座標の数( %d )と頂点座標の数( %d )が違いました", int(o->Coords->Count), int(o->Count));
          return -1;
        }
        if (o->Normals != nullptr && o->Normals->FaceCount != o->FaceCount) {
          Log_PrintfUtf16(u"Load XFile : メッシュリストの面の数( %d )と法線の面の数( %d )が違いました", int(o->FaceCount), int(o->Normals->FaceCount));
          return -1;
        }
        o->SkinWeights = XFile_Collect(doc, XT_SKINWEIGHTS, o, &o->SkinWeightCount);
        if (o->SkinWeights == nullptr) return XFile_Fail(u"Load XFile : スキンウエイトデータを格納するメモリの確保に失敗しました\n");
        break;
      }
      case XT_FRAME: {
        o->Matrix = XFile_FindChild(XT_FRAMETRANSFORMMATRIX, o);
        o->Links = XFile_Collect(doc, XT_MESH, o, &o->LinkCount);
        if (o->Links == nullptr) return XFile_Fail(u"Load XFile : メッシュアドレス配列を格納するメモリの確保に失敗しました\n");
        break;
      }
      case XT_ANIMATION: {
        o->Links = XFile_Collect(doc, XT_ANIMATIONKEY, o, &o->LinkCount);
        if (o->Links == nullptr) return XFile_Fail(u"Load XFile : アニメーションキーアドレス配列を格納するメモリの確保に失敗しました\n");
        o->EndTime = 0;
        for (uint32_t k = 0; k < o->LinkCount; ++k) {
          XFILE_OBJECT *key = o->Links[k];
          key->EndTime = key->Count > 0 ? key->Keys[key->Count - 1].Time : 0;
          o->EndTime = std::max(o->EndTime, key->EndTime);
        }
        o->Target = XFile_FindChild(XT_FRAME, o);
        break;
      }
      case XT_SKINWEIGHTS: {
        XFILE_OBJECT **first = std::lower_bound(frames, frames + frameCount, o->Text, [](const XFILE_OBJECT *a, const char *key) {
          return std::strcmp(a->Name, key) < 0;
        });
        o->Target = first != frames + frameCount && std::strcmp((*first)->Name, o->Text) == 0 ? *first : nullptr;
        break;
      }
      default: break;
    }
  }
  // Pass 2: animation sets.
  for (XFILE_OBJECT *o = doc->First; o != nullptr; o = o->NextInDocument) {
    if (o->Type != XT_ANIMATIONSET) continue;
    o->Links = XFile_Collect(doc, XT_ANIMATION, o, &o->LinkCount);
    if (o->Links == nullptr) return XFile_Fail(u"Load XFile : アニメーションアドレス配列を格納するメモリの確保に失敗しました\n");
    o->EndTime = 0;
    for (uint32_t k = 0; k < o->LinkCount; ++k)
      if (o->Links[k]->Target != nullptr) o->EndTime = std::max(o->EndTime, o->Links[k]->EndTime);
  }
  // Pass 3: materials.
  for (XFILE_OBJECT *o = doc->First; o != nullptr; o = o->NextInDocument) {
    if (o->Type != XT_MATERIAL) continue;
    MV1_READ_MATERIAL *m = MV1Read_AddMaterial(model, o->Name);
    if (m == nullptr) return XFile_Fail(u"Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
    o->ReadMaterial = m;
    if (o->Texture != nullptr) {
      MV1_READ_TEXTURE *t = MV1Read_AddTexture(model, o->Texture->Text, o->Texture->Text, nullptr, 0, 0.1f, 1, 0, 1, 0);
      if (t == nullptr) return XFile_Fail(u"Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
      m->DiffuseTextures[0] = t;
      m->DiffuseLayerCount = 1;
    }
    const float *f = o->Floats;
    m->Ambient = COLOR_RGBAF{0, 0, 0, 0};
    m->Diffuse = COLOR_RGBAF{f[0], f[1], f[2], 1.0f};
    m->Power = f[4];
    m->Specular = COLOR_RGBAF{f[5], f[6], f[7], 0};
    m->Emissive = COLOR_RGBAF{f[8], f[9], f[10], 0};
    if (f[3] < 0.99999988f) {
      const float v = f[3] * 255.0f;
      m->DrawBlendParam = v <= 0 ? 0 : v >= 255 ? 255 : int32_t(v);
    }
  }
  // Pass 4: frames, and the frames of named meshes.
  for (XFILE_OBJECT *o = root->NextInDocument; o != nullptr; o = o->NextInDocument) {
    if (o->Type != XT_FRAME || o->Parent == nullptr) continue;
    MV1_READ_FRAME *parent = o->Parent != root && o->Parent->Type == XT_FRAME ? o->Parent->ReadFrame : nullptr;
    o->ReadFrame = MV1Read_AddFrame(model, o->Name, parent);
    if (o->ReadFrame == nullptr) return XFile_Fail(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
    if (o->Matrix != nullptr) std::memcpy(&o->ReadFrame->Matrix, o->Matrix->Floats, sizeof(MAT4F));
    for (uint32_t k = 0; k < o->LinkCount; ++k) {
      XFILE_OBJECT *mesh = o->Links[k];
      if (mesh->OwnFrame != nullptr || (mesh->Name[0] == 0 && mesh->Parent != root)) continue;
      mesh->OwnFrame = MV1Read_AddFrame(model, mesh->Name, o->ReadFrame);
      if (mesh->OwnFrame == nullptr) return XFile_Fail(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
    }
  }
  // Pass 5: meshes, then animation sets.
  for (XFILE_OBJECT *o = doc->First; o != nullptr; o = o->NextInDocument) {
    if (o->Type != XT_FRAME) continue;
    for (uint32_t k = 0; k < o->LinkCount; ++k) {
      XFILE_OBJECT *mesh = o->Links[k];
      if (mesh->Built) continue;
      mesh->Built = 1;
      MV1_READ_FRAME *frame = mesh->OwnFrame != nullptr ? mesh->OwnFrame : o->ReadFrame;
      if (frame == nullptr) {
        mesh->OwnFrame = MV1Read_AddFrame(model, mesh->Name[0] != 0 ? mesh->Name : "Mesh", nullptr);
        if (mesh->OwnFrame == nullptr) return XFile_Fail(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
        frame = mesh->OwnFrame;
      }
      if (XFile_BuildMesh(doc, model, mesh, frame) < 0) return -1;
    }
  }
  for (XFILE_OBJECT *o = doc->First; o != nullptr; o = o->NextInDocument) {
    if (o->Type != XT_ANIMATIONSET) continue;
    MV1_READ_ANIMSET *set = MV1Read_AddAnimSet(model, o->Name);
    if (set == nullptr) return XFile_Fail(u"Load XFile : アニメーションセットオブジェクトの追加に失敗しました\n");
    set->MaxTime = float(o->EndTime);
    for (uint32_t a = 0; a < o->LinkCount; ++a) {
      XFILE_OBJECT *anim = o->Links[a];
      if (anim->Target == nullptr || anim->Target->ReadFrame == nullptr) continue;
      MV1_READ_ANIM *ra = MV1Read_AddAnim(model, set);
      if (ra == nullptr) return XFile_Fail(u"Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
      ra->TargetFrameIndex = anim->Target->ReadFrame->Index;
      ra->MaxTime = float(anim->EndTime);
      for (uint32_t k = 0; k < anim->LinkCount; ++k) {
        XFILE_OBJECT *key = anim->Links[k];
        const int type = key->Ints[0];
        static const int kinds[5] = {0x0000, 0x0501, 0x0A01, 0x0F02, 0x0F02};
        static const int needed[5] = {4, 3, 3, 16, 16};
        static const int stored[5] = {4, 3, 3, 12, 12};
        if (type < 0 || type > 4) continue;  // a key type the format does not define adds nothing
        MV1_READ_KEYSET *ks = MV1Read_AddAnimKeySet(model, ra);
        if (ks == nullptr) return XFile_Fail(u"Load XFile : アニメーションキーセットオブジェクトの追加に失敗しました\n");
        ks->Type = uint8_t(kinds[type] & 0xFF);
        ks->DataType = uint8_t(kinds[type] >> 8);
        ks->Num = int32_t(key->Count);
        ks->UnitTime = float(key->EndTime);
        const uint64_t bytes = uint64_t(key->Count) * uint64_t(stored[type] * 4 + 4);
        float *block = static_cast<float *>(MemChain_Alloc(bytes + 4, &model->MemChain, __FILE__, __LINE__));
        if (block == nullptr) return XFile_Fail(u"Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
        model->KeyDataSize += int32_t(bytes);
        ks->KeyData = block;
        ks->KeyTime = block + uint64_t(key->Count) * uint64_t(stored[type]);
        for (uint32_t i = 0; i < key->Count; ++i) {
          const XFILE_TIMED_KEY &tk = key->Keys[i];
          if (tk.Count < uint32_t(needed[type])) return XFile_Fail(u"Load XFile : アニメーションキーの値の数が足りません\n");
          float *out = block + uint64_t(i) * uint64_t(stored[type]);
          if (type == 0) {
            out[0] = tk.Values[1];
            out[1] = tk.Values[2];
            out[2] = tk.Values[3];
            out[3] = tk.Values[0];
          } else if (type <= 2) {
            std::memcpy(out, tk.Values, 12);
          } else {
            for (int r = 0; r < 4; ++r) std::memcpy(out + r * 3, tk.Values + r * 4, 12);
          }
          ks->KeyTime[i] = float(tk.Time);
        }
      }
    }
  }
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int XFile_BuildFromImage(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  const uint64_t size = source->FileSize > 0 ? uint64_t(source->FileSize) : 0;
  if (size < 16 || std::memcmp(source->FileImage, "xof ", 4) != 0) return -2;
  model->CharCodeFormat = Char_GetNarrowFormat();
  if (MLoad_CopyPaths(model, source) < 0) return XFile_Fail(u"Load XFile : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  XFILE_DOCUMENT doc = {};
  doc.ModelChain = &model->MemChain;
  if (XFile_AddObject(XT_FRAME, "XTopFrame", nullptr, &doc) == nullptr) return -1;
  int result = XFile_Parse(source->FileImage, size, &doc);
  if (result == 0) result = XFile_BuildReadModel(&doc, model);
  MemChain_FreeAll(&doc.Chain);
  return result;
}

int MV1LoadXFile(const MV1_LOAD_SOURCE *source, int async) {
  MV1_READ_MODEL model;
  MV1Read_InitModel(&model);
  if (XFile_BuildFromImage(source, &model) < 0) {
    MV1Read_TermModel(&model);
    return -1;
  }
  return MLoad_Finish(source, &model, async);
}
