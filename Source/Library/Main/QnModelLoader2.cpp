// The Metasequoia importer: a text document (.mqo, code page 932) or a zip archive holding one (.mqoz,
// UTF-8) becomes a read model: the Material chunk's materials with their textures, alpha and bump maps,
// and one frame with one mesh per Object chunk, its vertices made local to the object's transform and
// its mirrored copies added. The zip's entries are found through its central directory when it has one
// (sizes of data-descriptor entries live only there), else by walking the local headers; every size
// is checked against the file, and the entry is inflated raw through zlib to exactly its stated size.
// Calls: QnModelRead (read model), QnChar, QnBase (number parsing), QnMath, QnMemory, QnLog, zlib.
// State: none between loads.

#include "QnModelLoader.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QnBase.h"
#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MQO_TOKEN_BYTES = 1024;
// Upper limit for the Material count and, exclusively, for the object depth. Arrays indexed by
// material get one slot more, so the "NoMaterial" entry still fits behind 1024 file materials.
static constexpr int MQO_TABLE_MAX = 1024;  // materials and object depths
// Deflate cannot expand by more than about 1032 to 1; a stated size beyond that (or beyond 256 MB)
// is a lie of the archive, not a document.
static constexpr uint64_t MQO_INFLATE_RATIO = 1032;
// Shifting 256 by 20 gives 268435456 bytes. The suffix ull makes the arithmetic 64-bit, the type
// of the stated sizes it is compared with.
static constexpr uint64_t MQO_INFLATE_MAX = 256ull << 20;
static constexpr float MQO_DEG_TO_RAD = 3.1415927f / 180.0f;

// ---- Records -------------------------------------------------------------------------------------

struct MQO_TOKENIZER {
  // Decides only how many bytes a character takes in MQO_CharBytes. It comes from the container,
  // Shift-JIS for a bare document and UTF-8 for a zip entry, and not from a CodePage line in the
  // text.
  int32_t CodePage;
  // Borrowed, never freed through this record. A bare document points straight into the caller's
  // file image, which has no terminating zero, so each read has to be bounded by Size.
  const char *Text;
  uint64_t Size;
  // Byte offset of the next unread character. It never passes Size, which the subtractions from
  // Size rely on. Saving and restoring it is how the readers look ahead or read a chunk twice.
  uint64_t Pos;
};

// Everything one load shares between its steps. MQO_BuildReadModel allocates it zeroed, and the
// zeros count: no file materials, no frame at any depth, no inflated text.
struct MQO_LOAD {
  MQO_TOKENIZER T;
  MV1_READ_MODEL *Model;
  // Number of materials read from the file, and at the same time the index of "NoMaterial" in
  // Materials, Used and MaterialToMesh. It stays 0 for a document without a Material chunk, which
  // puts "NoMaterial" at index 0.
  int32_t FileMaterialCount;
  MV1_READ_MATERIAL *Materials[MQO_TABLE_MAX + 1];  // file materials, then "NoMaterial"
  // Set when a stored face refers to the material. After the last object MQO_Build takes the
  // diffuse layers from file materials that were never marked.
  uint8_t Used[MQO_TABLE_MAX + 1];
  // The latest frame read at each depth, which is the parent of a following object one level
  // deeper. With depths 0 A, 1 B, 1 C, 2 D, the slot for depth 1 holds C when D arrives, so D
  // hangs under C.
  MV1_READ_FRAME *DepthFrames[MQO_TABLE_MAX];
  // World matrix of the frame in the same slot of DepthFrames. The two are read as a pair, so an
  // object must fill both before the next object is read.
  MAT4F DepthWorlds[MQO_TABLE_MAX];
  // Owned buffer of the unpacked document, null for a bare .mqo. The tokenizer points into it, so
  // it has to live until MQO_Build has returned.
  char *Inflated;
};

// ---- Internal functions: tokens ------------------------------------------------------------------

static bool MQO_IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static void MQO_SkipSpaces(MQO_TOKENIZER *t) {
  while (t->Pos < t->Size && MQO_IsSpace(t->Text[t->Pos])) ++t->Pos;
}

// Bytes of the character at pos in the document's code page (a lead byte never splits from its trail).
static uint64_t MQO_CharBytes(const MQO_TOKENIZER *t, uint64_t pos) {
  // Reads the byte at pos without a check, so pos must be below Size.
  const uint8_t c = uint8_t(t->Text[pos]);
  uint64_t n = 1;
  // In Shift-JIS 0x83 starts a two-byte character, while 0xB1, a half-width katakana, stands
  // alone. In UTF-8 the lead byte gives the length, for example 3 for 0xE3.
  if (t->CodePage == TEXT_ENCODING_SHIFTJIS) n = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
  else n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the text counts only the bytes that are left, so a caller
  // adding the result to its position lands on Size at the latest.
  return pos + n <= t->Size ? n : t->Size - pos;
}

// 0 a token, 1 the end of the text, -1 no token starts here (not stepped over).
static int MQO_GetToken(MQO_TOKENIZER *t, char *out) {
  // White space, line ends included, is consumed even when no token follows. Loops that must stop
  // at a line end therefore ask MQO_PeekOnLine before they call this.
  MQO_SkipSpaces(t);
  out[0] = 0;
  if (t->Pos >= t->Size) return 1;
  // The first byte alone picks the kind of token. A word then runs over bytes above '8', so the
  // underscore keeps mirror_axis in one piece, while a space, a quote or a parenthesis ends it:
  // "tex(" gives "tex" and then "(".
  const char c = t->Text[t->Pos];
  uint64_t start = t->Pos, end = t->Pos;
  if (c == '"') {
    end = start + 1;
    while (end < t->Size && t->Text[end] != '"') end += MQO_CharBytes(t, end);
    // An unclosed quote is not a token. Pos stays on the opening quote, so the caller can tell
    // this from the end of the text.
    if (end >= t->Size) return -1;
    // Both quotes stay in the token. MQO_ReadString recognises a string by the leading one and
    // strips the pair.
    ++end;
  } else if (c == '(' || c == ')' || c == '{' || c == '}') {
    end = start + 1;
  } else if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    // Digits, '-', '.' and 'e' are gathered without checking their order; the conversion decides
    // how much of the run forms a number.
    while (end < t->Size && (t->Text[end] == '-' || t->Text[end] == '.' || t->Text[end] == 'e' ||
                             (t->Text[end] >= '0' && t->Text[end] <= '9'))) {
      ++end;
    }
  } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    while (end < t->Size && uint8_t(t->Text[end]) > uint8_t('8') && uint8_t(t->Text[end]) < 0x80) ++end;
  } else {
    return -1;
  }
  // A token longer than the buffer is cut (on a character boundary).
  uint64_t copy = 0;
  for (uint64_t p = start; p < end;) {
    const uint64_t n = MQO_CharBytes(t, p);
    // Stops while one byte is still free for the terminator. With 1022 bytes copied, a two-byte
    // character would reach 1024 and is left out whole, so the token ends at 1022 bytes.
    if (copy + n >= MQO_TOKEN_BYTES) break;
    std::memcpy(out + copy, t->Text + p, n);
    copy += n;
    p += n;
  }
  out[copy] = 0;
  // Moves past the whole token even when the copy was cut, so the rest of a long token is never
  // read as a new one.
  t->Pos = end;
  return 0;
}

// Consumes the token it tests, also when it does not match. The callers treat a mismatch as the
// end of the load, so nothing is put back.
static bool MQO_Expect(MQO_TOKENIZER *t, const char *what) {
  char token[MQO_TOKEN_BYTES];
  return MQO_GetToken(t, token) == 0 && std::strcmp(token, what) == 0;
}

static bool MQO_IsNumber(const char *token) {
  return token[0] == '-' || token[0] == '.' || (token[0] >= '0' && token[0] <= '9');
}

// Any token converts (a word reads as the library's parser reads it); false only when none can be read.
static bool MQO_ReadInt(MQO_TOKENIZER *t, int64_t *out) {
  char token[MQO_TOKEN_BYTES];
  if (MQO_GetToken(t, token) != 0) return false;
  *out = Base_Atoi(token);
  return true;
}

// For packed colours, which use all 32 bits: 4294967295 has to arrive as 0xFFFFFFFF. Unlike the
// signed reader it refuses a word.
static bool MQO_ReadUnsigned(MQO_TOKENIZER *t, uint32_t *out) {
  char token[MQO_TOKEN_BYTES];
  if (MQO_GetToken(t, token) != 0 || !MQO_IsNumber(token)) return false;
  *out = uint32_t(std::strtoull(token, nullptr, 10));
  return true;
}

static bool MQO_ReadFloat(MQO_TOKENIZER *t, float *out) {
  char token[MQO_TOKEN_BYTES];
  if (MQO_GetToken(t, token) != 0) return false;
  *out = float(Base_Atof(token));
  // An infinite or undefined coordinate would poison the converter's bounds and normals.
  if (!std::isfinite(*out)) *out = 0;
  return true;
}

// A quoted string without its quotes.
static bool MQO_ReadString(MQO_TOKENIZER *t, char *out) {
  char token[MQO_TOKEN_BYTES];
  if (MQO_GetToken(t, token) != 0 || token[0] != '"') return false;
  const size_t n = std::strlen(token);
  // Keeps n - 2 from wrapping around. The shortest string is a pair of quotes, where n is 2 and
  // the result is empty.
  if (n < 2) return false;
  std::memcpy(out, token + 1, n - 2);
  out[n - 2] = 0;
  return true;
}

// Skips raw text up to the next "{" and past its matching "}" (quoted text passed over); -1 at the end.
static int MQO_SkipChunk(MQO_TOKENIZER *t) {
  // Counts the braces that are open. For "{ { } }" it goes 1, 2, 1, 0 and the call returns after
  // the last brace. A "}" met before the first "{" is ignored, since the count must be above 0 to
  // fall.
  int depth = 0;
  while (t->Pos < t->Size) {
    const char c = t->Text[t->Pos];
    if (c == '"') {
      // Braces inside a quoted name are text. Counting them would end the chunk too early or too
      // late.
      ++t->Pos;
      while (t->Pos < t->Size && t->Text[t->Pos] != '"') t->Pos += MQO_CharBytes(t, t->Pos);
      if (t->Pos < t->Size) ++t->Pos;
      continue;
    }
    // Advances by whole characters because a Shift-JIS trail byte may have the value of "{" or "}"
    // (0x7B, 0x7D). Only the first byte, kept in c, is compared.
    t->Pos += MQO_CharBytes(t, t->Pos);
    if (c == '{') ++depth;
    else if (c == '}' && depth > 0 && --depth == 0) return 0;
  }
  return -1;
}

// The next character on the line after spaces and tabs (0 at a line end or the end of the text).
static char MQO_PeekOnLine(MQO_TOKENIZER *t) {
  while (t->Pos < t->Size && (t->Text[t->Pos] == ' ' || t->Text[t->Pos] == '\t')) ++t->Pos;
  if (t->Pos >= t->Size) return 0;
  const char c = t->Text[t->Pos];
  // The line end is left unread. That ends the attribute loops of materials and faces, which take
  // one line per entry, and the next MQO_GetToken skips it as white space.
  return c == '\r' || c == '\n' ? 0 : c;
}

// ---- Internal functions: materials ---------------------------------------------------------------

static int MQO_Fail(const char16_t *message) {
  Log_AddUtf16(message);
  return -1;
}

// A line naming a material number and an attribute keyword (ASCII).
static void MQO_LogKeyword(const char16_t *format, int material, const char *keyword) {
  char16_t wide[64];
  size_t n = 0;
  // Widening byte by byte is correct for ASCII alone. At most 63 characters are copied, leaving
  // room for the terminator.
  for (; keyword[n] != 0 && n + 1 < 64; ++n) wide[n] = char16_t(uint8_t(keyword[n]));
  wide[n] = 0;
  Log_PrintfUtf16(format, material, wide);
}

static int MQO_ReadMaterials(MQO_LOAD *l) {
  MQO_TOKENIZER *t = &l->T;
  int64_t count = -1;  // a count that cannot be read is named as -1
  // The limit of 1024 leaves the last slot of Materials for "NoMaterial", which MQO_Build stores
  // right behind the file's own entries.
  if (!MQO_ReadInt(t, &count) || count < 0 || count > MQO_TABLE_MAX) {
    Log_PrintfUtf16(u"MQO Load Error : マテリアルの数( %d )が不正です", int(count));
    return -1;
  }
  if (!MQO_Expect(t, "{")) return MQO_Fail(u"MQO Load Error : Material 数の後に { がありません\n");
  char token[MQO_TOKEN_BYTES], text[MQO_TOKEN_BYTES];
  for (int i = 0; i < int(count); ++i) {
    if (!MQO_ReadString(t, text)) {
      Log_PrintfUtf16(u"MQO Load Error : No.%d の Material 名の取得に失敗しました", i);
      return -1;
    }
    MV1_READ_MATERIAL *m = MV1Read_AddMaterial(l->Model, text);
    if (m == nullptr) {
      Log_PrintfUtf16(u"MQO Load Error : No.%d の Material オブジェクトの追加に失敗しました", i);
      return -1;
    }
    l->Materials[i] = m;
    // White and opaque until the line gives a "col". "dif" and "emi" multiply by the colour read
    // so far, so they depend on "col" standing before them on the line.
    float col[4] = {1, 1, 1, 1};
    // One material takes one line: the loop reads attributes until the line end, and the next name
    // is then expected as a quoted string.
    while (MQO_PeekOnLine(t) != 0) {
      const int r = MQO_GetToken(t, token);
      if (r != 0) {
        if (r < 0 && t->Pos < t->Size) {
          Log_PrintfUtf16(u"MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", i);
          return -1;
        }
        break;
      }
      // The position in these tables is the attribute's kind: 0 to 6 for numeric, 7 to 9 for
      // named. The switch and the messages below use the same numbers, so a new keyword has to be
      // added in all of them.
      static const char *const numeric[] = {"dbls", "col", "dif", "amb", "emi", "spc", "power"};
      static const char *const named[] = {"tex", "aplane", "bump"};
      int kind = -1;
      for (int k = 0; k < 7; ++k)
        if (std::strcmp(token, numeric[k]) == 0) kind = k;
      for (int k = 0; k < 3; ++k)
        if (std::strcmp(token, named[k]) == 0) kind = 7 + k;
      // Parentheses and values of an unlisted attribute pass through here too, one token at a
      // time. Keywords are compared whole, so "vcol" is not taken for "col".
      if (kind < 0) continue;  // any other token on the line is passed over
      const uint64_t after = t->Pos;
      if (!MQO_Expect(t, "(")) {
        MQO_LogKeyword(u"MQO Load Error : No.%d の Material の %s の後に ( がありませんでした", i, token);
        return -1;
      }
      (void)after;
      if (kind < 7) {
        float v[4] = {0, 0, 0, 0};
        // "col" carries red, green, blue and alpha; the other numeric attributes carry a single
        // value.
        const int values = kind == 1 ? 4 : 1;
        for (int k = 0; k < values; ++k) {
          if (!MQO_ReadFloat(t, &v[k])) {
            Log_PrintfUtf16(u"MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", i);
            return -1;
          }
        }
        // "dif" and "emi" scale the base colour, "amb" and "spc" become greys. For col(1 0.5 0
        // 0.8) dif(0.8) the diffuse colour is 0.8, 0.4, 0. The alpha is kept as it is here and set
        // after the line. A power of 5 is stored as 20.
        switch (kind) {
          case 0: m->TwoSided = v[0] != 0; break;
          case 1: std::memcpy(col, v, sizeof(col)); break;
          case 2: m->Diffuse = COLOR_RGBAF{v[0] * col[0], v[0] * col[1], v[0] * col[2], m->Diffuse.a}; break;
          case 3: m->Ambient = COLOR_RGBAF{v[0], v[0], v[0], 0}; break;
          case 4: m->Emissive = COLOR_RGBAF{v[0] * col[0], v[0] * col[1], v[0] * col[2], 0}; break;
          case 5: m->Specular = COLOR_RGBAF{v[0], v[0], v[0], 0}; break;
          default: m->Power = v[0] * 4.0f; break;
        }
      } else {
        if (!MQO_ReadString(t, text)) {
          const char16_t *messages[3] = {u"MQO Load Error : No.%d の tex の文字列読み込みに失敗しました",
                                         u"MQO Load Error : No.%d の aplane の文字列読み込みに失敗しました",
                                         u"MQO Load Error : No.%d の bump の文字列読み込みに失敗しました"};
          Log_PrintfUtf16(messages[kind - 7], i);
          return -1;
        }
        if (kind == 7) {
          MV1_READ_TEXTURE *tex = MV1Read_AddTexture(l->Model, text, text, nullptr, 0, 0.1f, 1, 0, 1, 0);
          if (tex == nullptr) {
            Log_PrintfUtf16(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", i);
            return -1;
          }
          m->DiffuseTextures[0] = tex;
          m->DiffuseLayerCount = 1;
        } else if (kind == 8) {
          // An alpha map hangs on a diffuse texture. Without one so far, the alpha image itself is
          // entered as the diffuse layer, so that there is a texture to carry the path.
          if (m->DiffuseLayerCount == 0) {
            MV1_READ_TEXTURE *tex = MV1Read_AddTexture(l->Model, text, nullptr, nullptr, 0, 0.1f, 1, 0, 1, 0);
            if (tex == nullptr) {
              Log_PrintfUtf16(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", i);
              return -1;
            }
            m->DiffuseTextures[0] = tex;
            m->DiffuseLayerCount = 1;
          }
          MV1_READ_TEXTURE *tex = m->DiffuseTextures[0];
          tex->AlphaFilePath = MV1Read_AddString(l->Model, text);
          tex->AlphaFilePathW = MV1Read_AddStringAToW(l->Model, text);
          if (tex->AlphaFilePath == nullptr || tex->AlphaFilePathW == nullptr) {
            Log_PrintfUtf16(u"MQO Load Error : No.%d の aplane の文字列の保存に失敗しました", i);
            return -1;
          }
        } else {
          wchar_t path[MQO_TOKEN_BYTES];
          // Converted to wide characters before the path is split, because in Shift-JIS the
          // backslash value 0x5C can also be the second byte of a character. A failed conversion
          // leaves an empty path.
          if (Char_ConvertString(text, -1, t->CodePage, path, sizeof(path), Char_GetWideFormat()) <= 0) path[0] = 0;
          // Ends up behind the last separator of either kind: for "maps\stone\b.bmp" the texture
          // is named "b.bmp" while the full path is kept beside it.
          const wchar_t *name = path;
          for (const wchar_t *p = path; *p != 0; ++p)
            if (*p == L'\\' || *p == L'/') name = p + 1;
          MV1_READ_TEXTURE *tex = MV1Read_AddTextureW(l->Model, name, path, nullptr, 1, 0.1f, 1, 0, 1, 0);
          if (tex == nullptr) {
            Log_PrintfUtf16(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", i);
            return -1;
          }
          m->NormalTextures[0] = tex;
          m->NormalLayerCount = 1;
        }
      }
      if (!MQO_Expect(t, ")")) {
        MQO_LogKeyword(u"MQO Load Error : No.%d の Material の %s の数値の後に ) がありませんでした", i,
                       kind < 7 ? numeric[kind] : named[kind - 7]);
        return -1;
      }
    }
    // The opacity comes from the fourth "col" value, wherever "col" stood on the line, and is 1
    // without a "col". MQO_ReadObject later compares it with 0 to find invisible meshes.
    m->Diffuse.a = col[3];
  }
  if (!MQO_Expect(t, "}")) return MQO_Fail(u"MQO Load Error : Material チャンクの終端に } がありません\n");
  // Set only after the whole chunk was read. From here on it bounds the material numbers that
  // faces may name.
  l->FileMaterialCount = int32_t(count);
  return 0;
}

// ---- Internal functions: objects -----------------------------------------------------------------

struct MQO_OBJECT {
  // Used for messages only. It is an empty string until the frame exists and then points at the
  // frame's own name, so it is not freed with the object.
  const wchar_t *Name;
  MV1_READ_FRAME *Frame;
  MV1_READ_MESH *Mesh;
  int32_t Depth;
  // Held in the model's axes, with z negated against the file; Rotate is in radians.
  VEC3F Scale, Rotate, Translate;
  // Only a Mirror value of 1 makes copies. MirrorAxis is a bit set: 1 flips x, 2 flips y, 4 flips
  // z, so 5 mirrors in x and z.
  int32_t Mirror, MirrorAxis;
  int32_t Shading;  // -1 not given
  // From a file material number to its index in this mesh's own material list, -1 while no stored
  // face has used it. The last slot in use belongs to "NoMaterial".
  int32_t MaterialToMesh[MQO_TABLE_MAX + 1];
};

// The format must hold exactly one %s, for the object's name. The constant -1 lets callers report
// and return in a single statement.
static int MQO_ObjectFail(const MQO_OBJECT *o, const char16_t *format) {
  Log_PrintfUtf16(format, reinterpret_cast<const char16_t *>(o->Name));
  return -1;
}

// One face: the corner count, "V(...)" and the optional parts. fill: store into the mesh at face f.
static int MQO_ReadFace(MQO_LOAD *l, MQO_OBJECT *o, bool fill, uint32_t face, uint32_t *corners, uint32_t *maxCorners,
                        uint32_t *colorUsed) {
  // Runs twice over the same text. Without fill it checks the syntax and measures corners, leaving
  // the mesh alone; with fill it stores through buffers sized from that first pass. Both runs must
  // consume the same tokens, or the measured sizes no longer hold.
  MQO_TOKENIZER *t = &l->T;
  char token[MQO_TOKEN_BYTES];
  int64_t n = 0;
  if (!MQO_ReadInt(t, &n) || n < 0 || n > 65536) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の数の取得に失敗しました");
  }
  if (MQO_GetToken(t, token) != 0 || token[0] != 'V') {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の頂点数の数の後に V がありません");
  }
  if (!MQO_Expect(t, "(")) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の V の ( がありません");
  MV1_READ_MESH *mesh = o->Mesh;
  MV1_READ_FACE *rf = fill ? &mesh->Faces[face] : nullptr;
  for (int64_t k = 0; k < n; ++k) {
    int64_t index = -1;
    // Checked against the count set by MQO_ReadVertices, so the vertex chunk has to be read before
    // the faces that use it.
    if (!MQO_ReadInt(t, &index) || index < 0 || index >= mesh->PositionCount) {
      Log_PrintfUtf16(u"MQO Load Error : Object %s チャンクの face の %d番目の V の頂点インデックスが不正です",
                      reinterpret_cast<const char16_t *>(o->Name), int(k));
      return -1;
    }
    if (rf != nullptr) rf->VertexIndex[k] = uint32_t(index);
  }
  if (!MQO_Expect(t, ")")) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の V の ) がありません");
  *corners = uint32_t(n);
  // The largest corner count over all faces becomes the common width of the index arrays.
  if (*maxCorners < uint32_t(n)) *maxCorners = uint32_t(n);
  int32_t material = -1;
  bool hasUV = false, hasColor = false;
  // Also stops at a "}" on the same line and leaves it unread, because MQO_ReadFaces expects it as
  // the end of the chunk. The peek has already moved Pos to a real character, so reading Text[Pos]
  // stays in bounds.
  while (MQO_PeekOnLine(t) != 0 && t->Text[t->Pos] != '}') {
    if (MQO_GetToken(t, token) != 0) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました");
    const bool isM = std::strcmp(token, "M") == 0, isUV = std::strcmp(token, "UV") == 0, isCOL = std::strcmp(token, "COL") == 0;
    if (!MQO_Expect(t, "(")) {
      return MQO_ObjectFail(o, isM ? u"MQO Load Error : Object %s チャンクの face の M の ( がありません"
                               : isUV ? u"MQO Load Error : Object %s チャンクの face の UV の ( がありません"
                                      : u"MQO Load Error : Object %s チャンクの face の COL の ( がありません");
    }
    if (isM) {
      int64_t m = -1;
      // A file cannot name "NoMaterial" by its number, since that number equals FileMaterialCount.
      // Leaving out M is the way to get it.
      if (!MQO_ReadInt(t, &m) || m < 0 || m >= l->FileMaterialCount) {
        return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face のマテリアル番号が不正です");
      }
      material = int32_t(m);
    } else if (isUV) {
      for (int64_t k = 0; k < 2 * n; ++k) {
        float v = 0;
        if (!MQO_ReadFloat(t, &v)) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の UV の ) がありません");
        // An entry has four floats, of which the first two are filled. In the fourth kept face of
        // a mesh with 4 corners per face, corner 2 has UV index 3 * 4 + 2 = 14, so its second
        // coordinate (k = 5) goes to float 14 * 4 + 1 = 57.
        if (rf != nullptr) mesh->UVs[0][(uint64_t(rf->UVIndex[0][k / 2]) * 4) + uint64_t(k % 2)] = v;
      }
      hasUV = true;
    } else if (isCOL) {
      for (int64_t k = 0; k < n; ++k) {
        uint32_t c = 0;
        // Red sits in the lowest byte and alpha in the highest: 4278190335 is 0xFF0000FF, opaque
        // red.
        if (!MQO_ReadUnsigned(t, &c)) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の COL の ) がありません");
        // Held in the corner's own entry until the face's material is known.
        if (rf != nullptr) {
          // COL may come before M on the line, so the product with the diffuse colour cannot be
          // formed yet. The entries from colorUsed on belong to this face until the loop at the
          // end advances the counter.
          mesh->VertexColors[*colorUsed + uint64_t(k)] =
              COLOR_RGBAF{float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
                          float(c >> 24) / 255.0f};
        }
      }
      hasColor = true;
    } else {
      // An attribute of a newer version: its values are passed over.
      while (t->Pos < t->Size && t->Text[t->Pos] != ')' && t->Text[t->Pos] != '\n') ++t->Pos;
    }
    if (!MQO_Expect(t, ")")) {
      return MQO_ObjectFail(o, isM ? u"MQO Load Error : Object %s チャンクの face の M の ) がありません"
                               : isUV ? u"MQO Load Error : Object %s チャンクの face の UV の ) がありません"
                                      : u"MQO Load Error : Object %s チャンクの face の COL の ) がありません");
    }
  }
  (void)hasUV;
  // The measuring pass ends here. Materials are registered and colour entries consumed in the
  // storing pass alone, so neither happens twice.
  if (rf == nullptr) return 0;
  rf->IndexCount = uint32_t(n);
  const int32_t fileMaterial = material >= 0 ? material : l->FileMaterialCount;  // "NoMaterial"
  // The mesh lists a material once, at the first face that uses it; later faces reuse the index.
  if (o->MaterialToMesh[fileMaterial] < 0) {
    o->MaterialToMesh[fileMaterial] = MV1Read_AddMeshMaterial(mesh, l->Materials[fileMaterial]);
    if (o->MaterialToMesh[fileMaterial] < 0) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクのマテリアルの数が多すぎます");
    l->Used[fileMaterial] = 1;
  }
  rf->MaterialIndex = uint32_t(o->MaterialToMesh[fileMaterial]);
  // Every corner has a colour entry of its own: the COL value times the material's diffuse, else
  // the material's diffuse, else white (a face without both never borrows another face's entry).
  const COLOR_RGBAF diffuse = material >= 0 ? l->Materials[material]->Diffuse : COLOR_RGBAF{1, 1, 1, 1};
  // Each turn reads the held COL value and overwrites the same entry with the final colour before
  // moving on. A triangle followed by a quad takes entries 0 to 2 and then 3 to 6.
  for (int64_t k = 0; k < n; ++k) {
    COLOR_RGBAF c = diffuse;
    if (hasColor) {
      const COLOR_RGBAF v = mesh->VertexColors[*colorUsed];
      c = COLOR_RGBAF{v.r * diffuse.r, v.g * diffuse.g, v.b * diffuse.b, v.a * diffuse.a};
    }
    mesh->VertexColors[*colorUsed] = c;
    rf->VertexColorIndex[k] = (*colorUsed)++;
  }
  return 0;
}

// Two passes over the same text: the first finds the widest face, then the buffers are allocated
// at that width, and the second stores the faces.
static int MQO_ReadFaces(MQO_LOAD *l, MQO_OBJECT *o) {
  MQO_TOKENIZER *t = &l->T;
  MV1_READ_MODEL *model = l->Model;
  int64_t count = 0;
  if (!MQO_ReadInt(t, &count) || count < 0 || count > (int64_t(1) << 26)) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の数の取得に失敗しました");
  }
  if (!MQO_Expect(t, "{")) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face 後に { がありません");
  // Just behind the opening brace, the point to which the second pass returns.
  const uint64_t start = t->Pos;
  uint32_t maxCorners = 0, corners = 0, unused = 0;
  for (int64_t f = 0; f < count; ++f) {
    if (MQO_ReadFace(l, o, false, 0, &corners, &maxCorners, &unused) < 0) return -1;
  }
  t->Pos = start;
  MV1_READ_MESH *mesh = o->Mesh;
  // Room for the widest face in every slot: faces of 4, 2 and 3 corners give 3 * 4 = 12 entries.
  // The product is formed in 64 bits, where the limits of 2^26 faces and 65536 corners cannot
  // overflow it.
  const uint64_t entries = uint64_t(count) * maxCorners;
  if (MV1Read_SetupMeshFaceBuffer(model, mesh, int(count), int(maxCorners)) < 0) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました");
  }
  // 16 bytes per entry are four floats. The extra 16 keep the request above zero bytes when the
  // face list is empty.
  mesh->UVs[0] = static_cast<float *>(MemChain_Alloc(entries * 16 + 16, &model->MemChain, __FILE__, __LINE__));
  if (mesh->UVs[0] == nullptr) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました");
  mesh->VertexColors = static_cast<COLOR_RGBAF *>(MemChain_Alloc(entries * 16 + 16, &model->MemChain, __FILE__, __LINE__));
  if (mesh->VertexColors == nullptr) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの 頂点カラーを保存するメモリ領域の確保に失敗しました");
  }
  mesh->UVCount[0] = int32_t(entries);
  for (uint64_t i = 0; i < entries; ++i) mesh->VertexColors[i] = COLOR_RGBAF{1, 1, 1, 1};
  uint32_t colorUsed = 0, kept = 0;
  for (int64_t f = 0; f < count; ++f) {
    // kept never exceeds f, so the slot exists. After a dropped face it does not advance, and the
    // next face overwrites the same slot.
    MV1_READ_FACE &face = mesh->Faces[kept];
    // Has to be set before the face is read, because its UV values are stored through these
    // indices.
    for (uint32_t k = 0; k < maxCorners; ++k) face.UVIndex[0][k] = uint32_t(uint64_t(kept) * maxCorners + k);
    if (MQO_ReadFace(l, o, true, kept, &corners, &maxCorners, &colorUsed) < 0) return -1;
    if (corners >= 3) ++kept;  // a face of fewer than three corners is dropped
  }
  // Replaces the count from the file by the faces really kept. For corner counts 4, 2 and 3 that
  // is 2 faces with 9 colour entries: the dropped face still used up its two.
  mesh->FaceCount = int32_t(kept);
  mesh->VertexColorCount = int32_t(colorUsed);
  if (!MQO_Expect(t, "}")) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの face の終端に } がありません");
  return 0;
}

static int MQO_ReadVertices(MQO_LOAD *l, MQO_OBJECT *o) {
  MQO_TOKENIZER *t = &l->T;
  int64_t count = 0;
  // Every vertex takes at least six bytes of text: the count may not promise more.
  if (!MQO_ReadInt(t, &count) || count < 0 || uint64_t(count) > t->Size / 6 + 1) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの vertex の数の取得に失敗しました");
  }
  MV1_READ_MESH *mesh = o->Mesh;
  // 12 bytes are the three floats of a position; one spare element keeps the request above zero
  // for an object without vertices.
  mesh->Positions = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(count) * 12 + 12, &l->Model->MemChain, __FILE__, __LINE__));
  if (mesh->Positions == nullptr) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました");
  }
  if (!MQO_Expect(t, "{")) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの vertex 後に { がありません");
  for (int64_t i = 0; i < count; ++i) {
    VEC3F &p = mesh->Positions[i];
    if (!MQO_ReadFloat(t, &p.x) || !MQO_ReadFloat(t, &p.y) || !MQO_ReadFloat(t, &p.z)) {
      return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました");
    }
    // Negating z changes the handedness of the coordinate system. The translation and the rotation
    // angles in MQO_ReadObject are adapted to it and have to change together with this line.
    p.z = -p.z;
  }
  mesh->PositionCount = int32_t(count);
  if (!MQO_Expect(t, "}")) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの vertex の終端に } がありません");
  return 0;
}

// Works on positions already local to the frame, so the mirror planes pass through the frame's
// origin. The enlarged array holds one block per copy, with the original as block 0.
static int MQO_Mirror(MQO_LOAD *l, MQO_OBJECT *o) {
  MV1_READ_MESH *mesh = o->Mesh;
  MV1_READ_MODEL *model = l->Model;
  // Bits beyond the three axes are ignored. With none of the three set there is one copy, the
  // original, and the mesh stays as it is.
  const int axes = o->MirrorAxis & 7;
  int bits = 0;
  for (int a = 0; a < 3; ++a) bits += (axes >> a) & 1;
  // Each axis doubles the count: x and y together (axes 3) make 4 copies, namely the original,
  // flipped in x, flipped in y and flipped in both.
  const int copies = 1 << bits;
  if (copies == 1) return 0;
  const int64_t positions = mesh->PositionCount, faces = mesh->FaceCount;
  // Keeps the enlarged counts well inside the 32-bit fields that receive them.
  if (positions * copies > INT32_MAX / 2 || faces * copies > INT32_MAX / 2) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました");
  }
  VEC3F *p = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(positions) * copies * 12 + 12, &model->MemChain, __FILE__, __LINE__));
  if (p == nullptr) return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました");
  // Every block starts as a plain copy of the original positions; the signs are flipped block by
  // block further down.
  for (int c = 0; c < copies; ++c) std::memcpy(p + int64_t(c) * positions, mesh->Positions, size_t(positions) * 12);
  MV1_READ_FACE *original = mesh->Faces;
  const int unit = mesh->FaceIndexUnit;
  // Keep the unmirrored faces' contents while the buffer grows.
  if (MV1Read_SetupMeshFaceBuffer(model, mesh, int(faces * copies), unit) < 0) {
    return MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクのミラーリング面データ格納用メモリの確保に失敗しました");
  }
  (void)original;
  int copy = 0;
  for (int combo = 1; combo <= 7; ++combo) {
    // Only combinations made up of requested axes are used. For axes 5 these are 1, 4 and 5, which
    // become copies 1, 2 and 3.
    if ((combo & axes) != combo) continue;
    ++copy;
    VEC3F *cp = p + int64_t(copy) * positions;
    int comboBits = 0;
    for (int a = 0; a < 3; ++a) comboBits += (combo >> a) & 1;
    for (int64_t f = 0; f < faces; ++f) {
      const MV1_READ_FACE &src = mesh->Faces[f];
      MV1_READ_FACE &dst = mesh->Faces[int64_t(copy) * faces + f];
      const uint32_t n = src.IndexCount;
      // An odd number of mirrors turns the face over: its corners run backwards, long faces too, or
      // the copy would face inward.
      const bool reverse = (comboBits & 1) != 0;
      dst.IndexCount = n;
      dst.MaterialIndex = src.MaterialIndex;
      for (uint32_t k = 0; k < n; ++k) {
        // The order of the corners for an odd number of flips: a triangle keeps its first corner
        // and takes 0, 2, 1, a quad takes 3, 2, 1, 0. Normal, colour and UV indices follow the
        // same order, so each corner keeps its own attributes.
        const uint32_t from = !reverse ? k : n == 3 ? (3 - k) % 3 : n - 1 - k;
        const uint32_t v = src.VertexIndex[from];
        bool onMirror = true;
        // Read from block 0, which is never flipped. A vertex at exactly 0 on every axis of this
        // combination would coincide with its mirror image, so the copy shares the original index
        // and the surface stays joined along the plane.
        const VEC3F &q = p[v];
        if ((combo & 1) && q.x != 0) onMirror = false;
        if ((combo & 2) && q.y != 0) onMirror = false;
        if ((combo & 4) && q.z != 0) onMirror = false;
        dst.VertexIndex[k] = onMirror ? v : uint32_t(int64_t(copy) * positions + v);
        dst.NormalIndex[k] = src.NormalIndex[from];
        dst.VertexColorIndex[k] = src.VertexColorIndex[from];
        dst.UVIndex[0][k] = src.UVIndex[0][from];
      }
    }
    for (int64_t v = 0; v < positions; ++v) {
      if (combo & 1) cp[v].x = -cp[v].x;
      if (combo & 2) cp[v].y = -cp[v].y;
      if (combo & 4) cp[v].z = -cp[v].z;
    }
  }
  // Installed after all faces were written, as their new indices refer to this enlarged array.
  mesh->Positions = p;
  mesh->PositionCount = int32_t(positions * copies);
  return 0;
}

static int MQO_ReadObject(MQO_LOAD *l) {
  MQO_TOKENIZER *t = &l->T;
  MV1_READ_MODEL *model = l->Model;
  char name[MQO_TOKEN_BYTES], token[MQO_TOKEN_BYTES];
  if (!MQO_ReadString(t, name)) return MQO_Fail(u"MQO Load Error : Object チャンクの名前の取得に失敗しました\n");
  if (!MQO_Expect(t, "{")) return MQO_Fail(u"MQO Load Error : Object チャンク名の後に { がありません\n");
  MQO_OBJECT *o = static_cast<MQO_OBJECT *>(MEMORY_ALLOC(sizeof(MQO_OBJECT)));
  if (o == nullptr) return MQO_Fail(u"MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
  std::memset(o, 0, sizeof(*o));
  for (int i = 0; i <= MQO_TABLE_MAX; ++i) o->MaterialToMesh[i] = -1;
  o->Scale = VEC3F{1, 1, 1};
  o->Shading = -1;
  o->Name = L"";
  // Every break below leaves this at -1 and still reaches the Memory_Free behind the loop, so a
  // new failure path should break and not return.
  int result = -1;
  do {
    // "depth" is optional. If the first token is something else, the position is put back and the
    // loop below reads that token as an ordinary keyword, with the object at depth 0.
    const uint64_t mark = t->Pos;
    if (MQO_GetToken(t, token) != 0) {
      MQO_Fail(u"MQO Load Error : Object チャンクの depth 取得に失敗しました\n");
      break;
    }
    int64_t depth = 0;
    if (std::strcmp(token, "depth") == 0) {
      if (!MQO_ReadInt(t, &depth) || depth < 0 || depth >= MQO_TABLE_MAX) {
        MQO_Fail(u"MQO Load Error : Object チャンクの depth 取得に失敗しました\n");
        break;
      }
    } else {
      t->Pos = mark;
    }
    // With no object yet at the level above, the frame is a top-level one that keeps its depth, so a
    // deeper object after it still finds it as its parent.
    MV1_READ_FRAME *parent = depth > 0 ? l->DepthFrames[depth - 1] : nullptr;
    o->Depth = int32_t(depth);
    o->Frame = MV1Read_AddFrame(model, name, parent);
    if (o->Frame == nullptr) {
      MQO_Fail(u"MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
      break;
    }
    // From here on messages can name the object.
    o->Name = o->Frame->NameW;
    l->DepthFrames[depth] = o->Frame;
    o->Mesh = MV1Read_AddMesh(model, o->Frame);
    if (o->Mesh == nullptr) {
      MQO_Fail(u"MQO Load Error : メッシュオブジェクトの追加に失敗しました\n");
      break;
    }
    bool failed = false, closed = false, faces = false;
    while (!failed && !closed) {
      // Tokens without a branch below, such as an unlisted keyword and its numbers, are passed
      // over one by one. Running out of text here is a failure, since an object must be closed by
      // its own "}".
      if (MQO_GetToken(t, token) != 0) {
        MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました");
        failed = true;
        break;
      }
      if (std::strcmp(token, "}") == 0) {
        closed = true;
      } else if (std::strcmp(token, "{") == 0) {
        // A block of a later version, with the blocks nested in it: its inner "}" must not end the object.
        t->Pos -= 1;
        // The brace was already consumed as a token, so Pos was moved back by its one byte;
        // otherwise MQO_SkipChunk would look for the next "{" and miss this block's level.
        failed = MQO_SkipChunk(t) < 0;
      } else if (std::strcmp(token, "vertex") == 0) {
        failed = MQO_ReadVertices(l, o) < 0;
      } else if (std::strcmp(token, "face") == 0) {
        failed = MQO_ReadFaces(l, o) < 0;
        faces = true;
      } else if (std::strcmp(token, "visible") == 0) {
        int64_t v = 0;
        failed = !MQO_ReadInt(t, &v);
        o->Frame->Visible = v == 15;
      } else if (std::strcmp(token, "shading") == 0) {
        int64_t v = 0;
        failed = !MQO_ReadInt(t, &v);
        o->Shading = int32_t(v);
        if (v == 0) o->Frame->SmoothingAngle = 0;
      } else if (std::strcmp(token, "facet") == 0) {
        // Only with shading 1, or none given before it, does the angle count, so 59.5 degrees
        // become about 1.038 radians. In the other case the number is not read here and passes
        // through the loop as an unlisted token.
        if (o->Shading >= 0 && o->Shading != 1) {
          o->Frame->SmoothingAngle = 0;
        } else {
          float v = 0;
          failed = !MQO_ReadFloat(t, &v);
          o->Frame->SmoothingAngle = v * MQO_DEG_TO_RAD;
        }
      } else if (std::strcmp(token, "scale") == 0) {
        failed = !MQO_ReadFloat(t, &o->Scale.x) || !MQO_ReadFloat(t, &o->Scale.y) || !MQO_ReadFloat(t, &o->Scale.z);
      } else if (std::strcmp(token, "rotation") == 0) {
        float h = 0, pp = 0, b = 0;
        failed = !MQO_ReadFloat(t, &h) || !MQO_ReadFloat(t, &pp) || !MQO_ReadFloat(t, &b);
        // The file's first angle turns about y, the second about x, the third about z. Flipping z
        // reverses turns about x and y but not those about z, hence the two minus signs.
        o->Rotate = VEC3F{-pp * MQO_DEG_TO_RAD, -h * MQO_DEG_TO_RAD, b * MQO_DEG_TO_RAD};
      } else if (std::strcmp(token, "translation") == 0) {
        failed = !MQO_ReadFloat(t, &o->Translate.x) || !MQO_ReadFloat(t, &o->Translate.y) || !MQO_ReadFloat(t, &o->Translate.z);
        o->Translate.z = -o->Translate.z;
      } else if (std::strcmp(token, "mirror") == 0) {
        int64_t v = 0;
        failed = !MQO_ReadInt(t, &v);
        o->Mirror = int32_t(v);
      } else if (std::strcmp(token, "mirror_axis") == 0) {
        int64_t v = 0;
        failed = !MQO_ReadInt(t, &v);
        o->MirrorAxis = int32_t(v);
      }
      // The vertex and face readers have already logged what went wrong; a second, general line
      // would add nothing.
      const bool ownMessage = std::strcmp(token, "vertex") == 0 || std::strcmp(token, "face") == 0;
      if (failed && !ownMessage) MQO_ObjectFail(o, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました");
    }
    if (failed) break;
    // The transform: positions, given in model space, become local to the frame.
    MAT4F local = Mat4F_Scaling(o->Scale);
    // The left factor acts first, as the translation in row 3 shows: scale, then the turns about
    // x, y and z, then the move. Changing the order of the products changes the pose.
    if (o->Rotate.x != 0) local = Mat4F_Product(local, Mat4F_RotationX(o->Rotate.x));
    if (o->Rotate.y != 0) local = Mat4F_Product(local, Mat4F_RotationY(o->Rotate.y));
    if (o->Rotate.z != 0) local = Mat4F_Product(local, Mat4F_RotationZ(o->Rotate.z));
    local.m[3][0] = o->Translate.x;
    local.m[3][1] = o->Translate.y;
    local.m[3][2] = o->Translate.z;
    o->Frame->Matrix = local;
    // A child's matrix is relative to its parent, so its world matrix is its own times the
    // parent's. An object whose parent level is empty uses its local matrix as world matrix.
    const MAT4F world = parent != nullptr ? Mat4F_Product(local, l->DepthWorlds[depth - 1]) : local;
    // Stored for the children that follow; the value in the slot below stays valid for further
    // objects at this depth.
    l->DepthWorlds[depth] = world;
    const MAT4F inverse = Mat4F_Inverse(world);
    MV1_READ_MESH *mesh = o->Mesh;
    // For a frame that only moves by 10 along x, a vertex at x = 12 becomes 2, and the frame's
    // matrix brings it back to 12.
    for (int32_t i = 0; i < mesh->PositionCount; ++i) Vec3F_SetTransformed(&mesh->Positions[i], &mesh->Positions[i], &inverse);
    // Matrix already holds the complete transform, so the separate parts are set to neutral
    // values.
    o->Frame->Rotate = VEC3F{0, 0, 0};
    o->Frame->Scale = VEC3F{1, 1, 1};
    o->Frame->Translate = VEC3F{0, 0, 0};
    // A face list that left no face, or whose only material is fully transparent, takes the mesh out
    // of the model; an object without a face list keeps its mesh of vertices alone.
    const bool invisible = mesh->MaterialCount == 1 && mesh->Materials[0]->Diffuse.a == 0.0f;
    // Decided before mirroring, so no copies are made for a mesh that is taken out. The frame
    // itself stays, because deeper objects may have it as parent.
    if (faces && (mesh->FaceCount == 0 || invisible)) {
      MV1Read_SubMesh(model, o->Frame, mesh);
      o->Mesh = nullptr;
    } else if (o->Mirror == 1 && MQO_Mirror(l, o) < 0) {
      break;
    }
    result = 0;
  } while (false);
  Memory_Free(o);
  return result;
}

// ---- Internal functions: documents ---------------------------------------------------------------

static uint32_t MQO_U16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Little-endian, put together byte by byte, so p needs no alignment: the bytes 01 02 03 04 give
// 0x04030201.
static uint32_t MQO_U32(const uint8_t *p) { return MQO_U16(p) | MQO_U16(p + 2) << 16; }

// Only the last four bytes are compared, with case, so a folder in front of the name does not
// matter. The length test keeps the pointer inside the name.
static bool MQO_NameIsMqo(const uint8_t *name, uint32_t length) {
  return length >= 4 && std::memcmp(name + length - 4, ".mqo", 4) == 0;
}

// The .mqo entry of a zip archive: its data, sizes and method. 0 found, -2 no such entry (declined),
// -1 an entry the archive misstates (logged).
static int MQO_FindZipEntry(const uint8_t *file, uint64_t size, const uint8_t **data, uint64_t *packed, uint64_t *unpacked,
                            uint32_t *method) {
  // Central directory first: the only place that holds the sizes of data-descriptor entries.
  if (size >= 22) {
    // The end record is 22 bytes plus a comment of at most 65535, so its signature can start no
    // further from the end than that.
    const uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    // Searches backwards from the last possible place. The decrement happens inside the test, so
    // for a file of 100 bytes the first position is 78 and the last is 0.
    for (uint64_t at = size - 22 + 1; at-- > lowest;) {
      if (std::memcmp(file + at, "PK\x05\x06", 4) != 0) continue;
      const uint64_t entries = MQO_U16(file + at + 10), dirSize = MQO_U32(file + at + 12), dirAt = MQO_U32(file + at + 16);
      // A directory has to lie in front of its end record. If the fields say otherwise they are
      // not used, and the search falls through to the local headers.
      if (dirAt + dirSize > at) break;
      uint64_t p = dirAt;
      for (uint64_t e = 0; e < entries; ++e) {
        if (p + 46 > dirAt + dirSize || std::memcmp(file + p, "PK\x01\x02", 4) != 0) return -2;
        const uint32_t nameLength = MQO_U16(file + p + 28);
        // 46 fixed bytes, then the name, the extra field and the comment of this entry.
        const uint64_t next = p + 46 + nameLength + MQO_U16(file + p + 30) + MQO_U16(file + p + 32);
        if (next > dirAt + dirSize) return -2;
        if (MQO_NameIsMqo(file + p + 46, nameLength)) {
          const uint64_t local = MQO_U32(file + p + 42);
          if (local + 30 > size || std::memcmp(file + local, "PK\x03\x04", 4) != 0) return -2;
          // The local header has its own name and extra lengths, and the extra field may differ
          // from the directory's, so the start of the data is computed from the local ones.
          const uint64_t start = local + 30 + MQO_U16(file + local + 26) + MQO_U16(file + local + 28);
          *method = MQO_U16(file + p + 10);
          *packed = MQO_U32(file + p + 20);
          *unpacked = MQO_U32(file + p + 24);
          // start is compared first so that size - start cannot wrap around.
          if (start > size || *packed > size - start) {
            Log_AddUtf16(u"MQO Load Error : ZIP エントリの大きさがファイルの大きさを超えています\n");
            return -1;
          }
          *data = file + start;
          return 0;
        }
        p = next;
      }
      // A directory that was walked to its end without a match is final; the local headers are not
      // tried after it.
      return -2;
    }
  }
  // No directory: the local headers in file order, as far as they state their sizes.
  for (uint64_t at = 0; at + 30 <= size && std::memcmp(file + at, "PK\x03\x04", 4) == 0;) {
    const uint32_t flags = MQO_U16(file + at + 6), nameLength = MQO_U16(file + at + 26);
    const uint64_t start = at + 30 + nameLength + MQO_U16(file + at + 28);
    const uint64_t compressed = MQO_U32(file + at + 18);
    // Flag bit 3 means the sizes follow the data, so neither this entry's end nor the next header
    // can be found from here.
    if (start > size || compressed > size - start || (flags & 8) != 0) return -2;
    if (MQO_NameIsMqo(file + at + 30, nameLength)) {
      *method = MQO_U16(file + at + 8);
      *packed = compressed;
      *unpacked = MQO_U32(file + at + 22);
      *data = file + start;
      return 0;
    }
    at = start + compressed;
  }
  return -2;
}

// Leaves the tokenizer set up at position 0 of the text. Returns 0 when opened, -1 after a logged
// failure, and -2 without a message when the file is not accepted as this format.
static int MQO_OpenDocument(MQO_LOAD *l, const MV1_LOAD_SOURCE *source) {
  const uint8_t *file = source->FileImage;
  const uint64_t size = source->FileSize > 0 ? uint64_t(source->FileSize) : 0;
  static const char crlf[] = "Metasequoia Document\r\n";
  // The F is the first letter of the Format line. It brings this form to 22 bytes as well, so one
  // size check covers both comparisons.
  static const char lf[] = "Metasequoia Document\nF";
  if (size >= 22 && (std::memcmp(file, crlf, 22) == 0 || std::memcmp(file, lf, 22) == 0)) {
    l->T = MQO_TOKENIZER{TEXT_ENCODING_SHIFTJIS, reinterpret_cast<const char *>(file), size, 0};
    return 0;
  }
  if (size < 4 || std::memcmp(file, "PK\x03\x04", 4) != 0) return -2;
  const uint8_t *data = nullptr;
  uint64_t packed = 0, unpacked = 0;
  uint32_t method = 0;
  const int found = MQO_FindZipEntry(file, size, &data, &packed, &unpacked, &method);
  if (found < 0) return found;
  // The sizes come from the archive's headers, so they are tested before memory is reserved by
  // them. For 1000 packed bytes at most 1000 * 1032 + 64 = 1032064 are accepted; the 64 leave room
  // for very small entries. Method 0 is stored data and must have equal sizes, 8 is deflate.
  if ((method != 0 && method != 8) || unpacked > MQO_INFLATE_MAX || (method == 8 && unpacked > packed * MQO_INFLATE_RATIO + 64) ||
      (method == 0 && unpacked != packed)) {
    Log_AddUtf16(u"MQO Load Error : 対応していない ZIP エントリです\n");
    return -1;
  }
  // One byte more than the text, for the terminating zero. Later failures do not free it here:
  // MQO_BuildReadModel does so on every path.
  l->Inflated = static_cast<char *>(MEMORY_ALLOC(unpacked + 1));
  if (l->Inflated == nullptr) return MQO_Fail(u"MQO Load Error : 解凍した MQO ファイルを格納するメモリの確保に失敗しました\n");
  if (method == 0) std::memcpy(l->Inflated, data, unpacked);
  else if (unpacked > 0 && MQO_InflateZipEntry(l->Inflated, unpacked, data, packed) != unpacked) {
    return MQO_Fail(u"MQO Load Error : MQO ファイルの解凍に失敗しました\n");
  }
  l->Inflated[unpacked] = 0;
  l->T = MQO_TOKENIZER{TEXT_ENCODING_UTF8, l->Inflated, unpacked, 0};
  return 0;
}

// Past the header lines ("Metasequoia Document", "Format ...", and "CodePage ..." when present),
// wherever their line ends put them.
static uint64_t MQO_BodyStart(const MQO_TOKENIZER *t) {
  // Left in place, these words would be taken for a chunk name, and MQO_SkipChunk would then
  // swallow the first real chunk. The order is fixed and the first header that does not match ends
  // the loop; the CodePage value itself is not used.
  static const char *const headers[3] = {"Metasequoia", "Format", "CodePage"};
  uint64_t p = 0;
  for (const char *header : headers) {
    const size_t n = std::strlen(header);
    // p never exceeds Size, so the subtraction cannot wrap, and the length test keeps the
    // comparison inside the text.
    if (t->Size - p < n || std::memcmp(t->Text + p, header, n) != 0) break;
    while (p < t->Size && t->Text[p] != '\n') ++p;
    if (p < t->Size) ++p;
  }
  return p;
}

static int MQO_Build(MQO_LOAD *l, const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  const int opened = MQO_OpenDocument(l, source);
  if (opened < 0) return opened;
  l->Model = model;
  model->CharCodeFormat = l->T.CodePage;
  model->AutoNormalFlag = 1;
  if (MLoad_CopyPaths(model, source) < 0) return MQO_Fail(u"MQO Load Error : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  MQO_TOKENIZER *t = &l->T;
  const uint64_t body = MQO_BodyStart(t);
  char token[MQO_TOKEN_BYTES];
  t->Pos = body;
  // The first pass looks for the Material chunk alone. Faces check their material numbers and copy
  // diffuse colours, so all materials must be known before any object is read, wherever the chunk
  // stands in the file.
  for (;;) {
    const int r = MQO_GetToken(t, token);
    if (r == 1) break;
    if (r < 0) return MQO_Fail(u"MQO Load Error : 予期せぬ EOF です\n");
    if (std::strcmp(token, "Material") == 0) {
      if (MQO_ReadMaterials(l) < 0) return -1;
      break;
    }
    if (std::strcmp(token, "Eof") == 0) break;
    if (MQO_SkipChunk(t) < 0) break;
  }
  MV1_READ_MATERIAL *none = MV1Read_AddMaterial(model, "NoMaterial");
  if (none == nullptr) return MQO_Fail(u"MQO Load Error : マテリアルオブジェクトの追加に失敗しました\n");
  // Goes directly behind the file's materials, the index that MQO_ReadFace uses for a face without
  // M.
  l->Materials[l->FileMaterialCount] = none;
  // Second pass from the same place, now for the objects; the Material chunk is skipped like any
  // other.
  t->Pos = body;
  for (;;) {
    const int r = MQO_GetToken(t, token);
    if (r == 1 || (r == 0 && std::strcmp(token, "Eof") == 0)) break;
    if (r < 0) return MQO_Fail(u"MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n");
    if (std::strcmp(token, "Object") == 0) {
      if (MQO_ReadObject(l) < 0) return -1;
    } else if (MQO_SkipChunk(t) < 0) {
      // An unfinished chunk of another kind at the end of the text is no failure: the objects read
      // so far are kept.
      break;
    }
  }
  // Has to follow the last object, since Used is filled while faces are stored. "NoMaterial" lies
  // outside the range.
  for (int i = 0; i < l->FileMaterialCount; ++i) {
    if (!l->Used[i]) l->Materials[i]->DiffuseLayerCount = 0;
  }
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

uint64_t MQO_InflateZipEntry(void *out, uint64_t outSize, const void *in, uint64_t inSize) {
  // zlib counts the available bytes in 32-bit fields, so larger sizes would be cut by the casts
  // below.
  if (outSize > 0xFFFFFFFFu || inSize > 0xFFFFFFFFu) return 0;
  z_stream z = {};
  z.next_in = static_cast<Bytef *>(const_cast<void *>(in));
  z.avail_in = uInt(inSize);
  z.next_out = static_cast<Bytef *>(out);
  z.avail_out = uInt(outSize);
  // The negative window size selects raw deflate data without a zlib header or checksum, which is
  // how zip stores it; 15 stands for the full 32 KB window.
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  // Input and output are both complete in memory, so a single call with Z_FINISH does the whole
  // job.
  const int status = inflate(&z, Z_FINISH);
  const uint64_t produced = outSize - z.avail_out;
  inflateEnd(&z);
  // Output counts only if the stream reached its end. One that needs more than outSize gives 0,
  // and one that ends early gives a smaller number, which MQO_OpenDocument refuses. An empty
  // result is also 0, so that caller does not come here for empty entries.
  return status == Z_STREAM_END ? produced : 0;
}

// Returns 0 with the model filled, -1 after a logged failure, or -2 when the file was declined.
// The model must be initialised beforehand and stays the caller's to release, also after a failure
// that left it half built.
int MQO_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model) {
  // On the heap because the tables for 1024 depths and 1025 materials are large for a stack that
  // already carries the token buffers.
  MQO_LOAD *load = static_cast<MQO_LOAD *>(MEMORY_ALLOC(sizeof(MQO_LOAD)));
  if (load == nullptr) return MQO_Fail(u"MQO Load Error : 読み込み処理用のメモリ領域の確保に失敗しました\n");
  std::memset(load, 0, sizeof(*load));
  const int result = MQO_Build(load, source, model);
  Memory_Free(load->Inflated);
  Memory_Free(load);
  return result;
}

// A declined file and a failed one both become -1 here, and the partly built model is released. On
// success the model goes on to MLoad_Finish, whose result is returned.
int MV1LoadMQO(const MV1_LOAD_SOURCE *source, int async) {
  MV1_READ_MODEL model;
  MV1Read_InitModel(&model);
  if (MQO_BuildReadModel(source, &model) < 0) {
    MV1Read_TermModel(&model);
    return -1;
  }
  return MLoad_Finish(source, &model, async);
}
