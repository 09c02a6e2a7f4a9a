// The read model: the common, loosely linked form in which the importers of other model formats
// describe a model before the converter turns it into a model base. Its memory chain owns every
// record and string; the Add operations make and link records; and three services: a whole file read
// into memory, a local matrix from transform values, and the face buffer of a read mesh. Also the
// bit lists the converter keeps bone sets in.
// Calls: QnFile (streams, paths), QnChar (name conversion), QnBaseImage (bump test), QnMemory, QnLog.
// State: none of its own; everything lives in the caller's MV1_READ_MODEL.

#include "QnModel.h"

#include "QnBase.h"
#include "QnBaseImageLoad.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1READ_NAME_BYTES = 512;
// Sizes are in bytes, because the conversion and path functions take byte counts. Wide buffers
// divide by sizeof(wchar_t), so these 2048 bytes hold 1024 characters where wchar_t takes two
// bytes, terminator included.
static constexpr int MV1READ_PATH_BYTES = 2048;
static constexpr int MV1READ_TEXT_WIDE_BYTES = 1024;

// ---- Internal functions --------------------------------------------------------------------------

template <typename RECORD> static RECORD *MV1Read_NewRecord(MV1_READ_MODEL *model) {
  // The chain hands out zero-filled memory, so links, counts and pointers of a new record start at
  // null or 0 and the Add functions set just the fields that differ. The record is freed with the
  // chain, not singly.
  return static_cast<RECORD *>(MemChain_Alloc(sizeof(RECORD), &model->MemChain, nullptr, 0));
}

// Appends a record to a list of (first, last, count) through its Prev/Next fields.
template <typename RECORD> static void MV1Read_Append(RECORD *record, RECORD **first, RECORD **last, int32_t *count) {
  // Works for record types that have Prev, Next and Index fields. The caller's first, last and
  // count must belong to the same list, and the record must not be linked in it yet.
  record->Prev = *last;
  record->Next = nullptr;
  if (*last != nullptr) (*last)->Next = record;
  else *first = record;
  *last = record;
  // The count before the increment is the record's position: the first one gets 0, the second 1.
  record->Index = *count;
  *count += 1;
}

// CharCodeFormat 0 means the importer named no code for its texts, and the library's own narrow
// code applies.
static int MV1Read_NarrowFormat(const MV1_READ_MODEL *model) {
  return model->CharCodeFormat != 0 ? model->CharCodeFormat : Char_GetNarrowFormat();
}

// Stores both forms of a name (either may be missing): the narrow one in the library's narrow code.
static int MV1Read_StoreNames(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW, const char **outName,
                              const wchar_t **outNameW) {
  // Both forms are built in fixed buffers on the stack and copied to the chain at the end, so a
  // converted name is limited to MV1READ_NAME_BYTES, terminator included.
  char narrow[MV1READ_NAME_BYTES];
  wchar_t wide[MV1READ_NAME_BYTES / sizeof(wchar_t)];
  const int defaultNarrow = Char_GetNarrowFormat();
  const int wideFormat = Char_GetWideFormat();
  // With neither form given the name becomes the empty string, so a record that was stored
  // successfully has two readable names and no null ones.
  if (name == nullptr && nameW == nullptr) name = "";
  if (name != nullptr) {
    // The narrow name comes in the model's code and must be brought to the library's code first,
    // because the wide form below is derived from the converted text with defaultNarrow as its
    // source code.
    if (MV1Read_NarrowFormat(model) != defaultNarrow) {
      if (Char_ConvertString(name, -1, MV1Read_NarrowFormat(model), narrow, sizeof(narrow), defaultNarrow) <= 0) return -1;
      name = narrow;
    }
    // A wide name passed in along with the narrow one is kept as it is; it is derived only when
    // missing.
    if (nameW == nullptr) {
      if (Char_ConvertString(name, -1, defaultNarrow, wide, sizeof(wide), wideFormat) <= 0) return -1;
      nameW = wide;
    }
  } else {
    // A wide source goes straight to the library's narrow code; the model's own code plays no part
    // here.
    if (Char_ConvertString(nameW, -1, wideFormat, narrow, sizeof(narrow), defaultNarrow) <= 0) return -1;
    name = narrow;
  }
  *outName = MV1Read_AddString(model, name);
  *outNameW = MV1Read_AddStringW(model, nameW);
  // If one copy succeeds and the other fails, the successful one stays in the chain until the
  // model is terminated.
  return *outName != nullptr && *outNameW != nullptr ? 0 : -1;
}

// A narrow text of the model's code as a wide text in buffer (bufferBytes); null when it does not convert.
static const wchar_t *MV1Read_Widen(const MV1_READ_MODEL *model, const char *text, wchar_t *buffer, int bufferBytes) {
  // Null comes back both for a missing text and for a failed conversion, so a caller that allows
  // missing texts has to test its own input pointer to tell the two apart.
  if (text == nullptr) return nullptr;
  return Char_ConvertString(text, -1, MV1Read_NarrowFormat(model), buffer, bufferBytes, Char_GetWideFormat()) > 0 ? buffer
                                                                                                                 : nullptr;
}

// Existence is tested by opening the file and closing it at once, through the same stream layer
// that later reads it.
static int MV1Read_FileOpens(const wchar_t *path) {
  const uintptr_t stream = Stream_Open(path, 0, 1, 0);
  if (stream == 0) return 0;
  Stream_Close(stream);
  return 1;
}

// A path that names its own root (a drive as in "C:", or a leading separator): it means the same file
// from every folder.
static bool MV1Read_IsRooted(const wchar_t *path) {
  if (path[0] == L'\\' || path[0] == L'/') return true;
  // Letters and digits in front of a colon count as a drive, so "C:\a.png" and "disk1:a.png" are
  // rooted. At least one such character is needed: ":a.png" is not.
  int i = 0;
  while ((path[i] >= L'A' && path[i] <= L'Z') || (path[i] >= L'a' && path[i] <= L'z') || (path[i] >= L'0' && path[i] <= L'9')) ++i;
  return i > 0 && path[i] == L':';
}

// The path made relative to the current directory, or its bare file name when only that opens; with
// mustExist, -1 when neither opens. Wherever the path leads it is kept: opening it is the texture
// loader's business, as for any path a program names. A rooted path stays as it is, since the
// conversion reads a relative one from the model's folder, which need not be the current one.
static int MV1Read_FindTexturePath(const wchar_t *path, const wchar_t *currentDir, wchar_t *out, int outBytes,
                                   int mustExist) {
  wchar_t relative[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  // The rooted test comes first so that such a path skips the conversion. Where no relative form
  // can be built, the path is used as given.
  if (MV1Read_IsRooted(path) || BuildRelativePath(path, currentDir, relative, sizeof(relative)) < 0) {
    Base_WStrCopyBuf(relative, sizeof(relative), path);
  }
  wchar_t name[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  // The bare name, opened from the current directory, catches paths that point into folders of
  // another machine while the file itself lies next to the model.
  SplitPathDirAndName(path, name, sizeof(name), nullptr, 0);
  const wchar_t *found = MV1Read_FileOpens(relative) ? relative : MV1Read_FileOpens(name) ? name : nullptr;
  if (found == nullptr && mustExist) return -1;
  // With mustExist 0 a path that opens nowhere is still stored in its relative form, so the
  // reference to the texture survives although the file is absent.
  Base_WStrCopyBuf(out, outBytes, found != nullptr ? found : relative);
  return 0;
}

// 1 when the colour file decodes to an image with colour channels and a pixel that is not grey.
static int MV1Read_HasColouredPixel(const wchar_t *path) {
  // A file that cannot be loaded or decoded gives 0, the same answer as a grey image, so the
  // caller's bump flag then stays set.
  void *file = nullptr;
  int size = 0;
  if (MV1Read_LoadFileImage(path, &file, &size) < 0) return 0;
  BASEIMAGE image = {};
  int coloured = 0;
  if (CreateBaseImageFromFileOrMemory(nullptr, file, size, 1, &image, 0) >= 0) {
    const PIXELFORMAT &f = image.format;
    // Float images need more than two channels; integer ones need more than 8 bits a pixel and
    // both a green and a blue part. Images that fail this are reported as not coloured without
    // reading a pixel.
    const bool colourChannels =
        f.channelFloat ? f.channelCount > 2 : (f.bitDepth > 8 && f.greenWidth != 0 && f.blueWidth != 0);
    for (int y = 0; colourChannels && !coloured && y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        int r = 0, g = 0, b = 0;
        ReadBaseImagePixel(&image, x, y, &r, &g, &b, nullptr);
        // A pixel is grey when its three components are equal: 90, 90, 90 passes, while 90, 90, 91
        // ends both loops with the answer 1.
        if (r != g || g != b) {
          coloured = 1;
          break;
        }
      }
    }
    // The image is freed only in the branch where its creation succeeded, whereas the file bytes
    // are freed on both paths.
    FreeBaseImage(&image);
  }
  Memory_Free(file);
  return coloured;
}

static void MV1Read_MultiplyAxis(MAT4F *out, int axis, float angle) {
  MAT4F r;
  if (axis == 0) Mat4F_SetRotationX(&r, angle);
  else if (axis == 1) Mat4F_SetRotationY(&r, angle);
  else Mat4F_SetRotationZ(&r, angle);
  // The new rotation is the right-hand factor. With row vectors it therefore acts after whatever
  // out already holds, so the order of calls is the order of rotation.
  Mat4F_SetProduct(out, out, &r);
}

// ---- Public functions: memory chain --------------------------------------------------------------

void *MemChain_AllocUncleared(uint64_t size, MEMCHAIN_BLOCK **head, const char *file, int line) {
  // The header and the data share one allocation, with the header directly in front. Null file
  // means the caller gave no source position, and this function's own is recorded instead.
  MEMCHAIN_BLOCK *block = static_cast<MEMCHAIN_BLOCK *>(
      Memory_Alloc(size + sizeof(MEMCHAIN_BLOCK), file != nullptr ? file : __FILE__, file != nullptr ? line : __LINE__));
  if (block == nullptr) {
    Log_AddUtf16(u"メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  block->Data = block + 1;
  block->Prev = nullptr;
  block->Next = *head;
  if (*head != nullptr) (*head)->Prev = block;
  // Each block adds its size to the total of the head it is put in front of: blocks of 100 and
  // then 50 bytes carry 100 and 150. The headers are not counted.
  block->TotalSize = size + (*head != nullptr ? (*head)->TotalSize : 0);
  *head = block;
  // Data starts one header after the block's address; MemChain_Free relies on this when it steps
  // back from the data to the header.
  return block->Data;
}

void *MemChain_Alloc(uint64_t size, MEMCHAIN_BLOCK **head, const char *file, int line) {
  void *data = MemChain_AllocUncleared(size, head, file, line);
  // Clearing covers the requested size only, since the header in front of it is already filled in
  // and linked.
  if (data != nullptr) std::memset(data, 0, size);
  return data;
}

void MemChain_FreeAll(MEMCHAIN_BLOCK **head) {
  MEMCHAIN_BLOCK *block = *head;
  while (block != nullptr) {
    // The link has to be read before the block is freed, because it lives inside that block.
    MEMCHAIN_BLOCK *next = block->Next;
    Memory_Free(block);
    block = next;
  }
  *head = nullptr;
}

// Removes one block ahead of the rest. The pointer must be one the chain functions returned for
// this model, as the header is found by stepping back from it; null is accepted and does nothing.
int MemChain_Free(MV1_READ_MODEL *model, void *data) {
  if (data == nullptr) return 0;
  MEMCHAIN_BLOCK *block = static_cast<MEMCHAIN_BLOCK *>(data) - 1;
  if (block->Prev != nullptr) block->Prev->Next = block->Next;
  if (block->Next != nullptr) block->Next->Prev = block->Prev;
  // When the newest block goes, the chain must start at its successor, or the model would keep
  // pointing at freed memory.
  if (model->MemChain == block) model->MemChain = block->Next;
  Memory_Free(block);
  return 0;
}

// ---- Public functions: bit lists ------------------------------------------------------------------

int BitList_Init(MV1_BIT_LIST *list, int bitCount, int rowCount, MEMCHAIN_BLOCK **chain) {
  *list = MV1_BIT_LIST{};
  // The list was cleared just before, so after a failure it has null Rows and zero counts.
  if (bitCount < 0 || rowCount < 0) return -1;
  // A row is its bits rounded up to whole bytes plus one last byte that marks the row as used. For
  // 10 bits that is 17 / 8 = 2 data bytes and the mark, 3 in all.
  const int64_t rowBytes = (int64_t(bitCount) + 7) / 8 + 1;
  // Four more bytes a row make room for one RowWork integer each, behind the rows in the same
  // block. Five rows of 3 bytes take 5 * 7 = 35 bytes.
  list->Rows = static_cast<uint8_t *>(MemChain_Alloc(uint64_t(rowCount) * uint64_t(rowBytes + 4), chain, nullptr, 0));
  if (list->Rows == nullptr) {
    Log_AddUtf16(u"ビットデータを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  list->RowCount = rowCount;
  list->BitCount = bitCount;
  list->RowBytes = int32_t(rowBytes);
  list->RowWork = reinterpret_cast<int32_t *>(list->Rows + int64_t(rowCount) * rowBytes);
  return 0;
}

int BitList_SetBit(MV1_BIT_LIST *list, int row, int bit) {
  uint8_t *r = list->Rows + int64_t(row) * list->RowBytes;
  // The mark makes sure that a row enters UsedRowCount once, at its first bit, however many bits
  // follow.
  if (r[list->RowBytes - 1] == 0) {
    r[list->RowBytes - 1] = 1;
    ++list->UsedRowCount;
  }
  // Bit 10 lands in byte 1 with mask 4. Neither row nor bit is checked, so they must lie below
  // RowCount and BitCount; a larger bit could fall on the mark or in the next row.
  r[bit / 8] |= uint8_t(1u << (bit % 8));
  return 0;
}

// The source must be a full RowBytes long: its last byte is copied too and replaces the row's used
// mark.
int BitList_CopyRow(MV1_BIT_LIST *list, int row, const uint8_t *source) {
  uint8_t *r = list->Rows + int64_t(row) * list->RowBytes;
  if ((r[list->RowBytes - 1] & 1) == 0) ++list->UsedRowCount;
  std::memcpy(r, source, size_t(list->RowBytes));
  return 0;
}

// The destination needs RowBytes bytes. Its last byte is set to 0 instead of receiving the used
// mark, so what the caller gets holds nothing but bits.
int BitList_GetRow(const MV1_BIT_LIST *list, int row, uint8_t *destination) {
  std::memcpy(destination, list->Rows + int64_t(row) * list->RowBytes, size_t(list->RowBytes - 1));
  destination[list->RowBytes - 1] = 0;
  return 0;
}

int BitList_OrRow(const MV1_BIT_LIST *list, int row, uint8_t *destination) {
  const uint8_t *r = list->Rows + int64_t(row) * list->RowBytes;
  // The loop leaves out the last byte, so the used mark of the list does not leak into the
  // caller's set. The destination must already hold valid bits, as they are merged and not
  // replaced.
  for (int i = 0; i < list->RowBytes - 1; ++i) destination[i] |= r[i];
  return 0;
}

// Here rowBytes is the full row size with the mark, as in RowBytes. Passing just the data size
// would leave the last eight bits uncounted.
int BitList_CountBits(const uint8_t *bytes, int rowBytes) {
  int n = 0;
  for (int i = 0; i < rowBytes - 1; ++i) n += __builtin_popcount(bytes[i]);
  return n;
}

int BitList_GetSetBits(const MV1_BIT_LIST *list, int row, uint16_t *output) {
  const uint8_t *r = list->Rows + int64_t(row) * list->RowBytes;
  int n = 0;
  for (int i = 0; i < list->RowBytes - 1; ++i) {
    // The expression byte & (byte - 1) drops the lowest set bit, so the numbers come out in
    // ascending order. A value of 0x0A in byte 1 gives 9 and then 11. The output needs room for as
    // many entries as the row has bits set, and bit numbers must fit 16 bits.
    for (unsigned byte = r[i]; byte != 0; byte &= byte - 1) output[n++] = uint16_t(i * 8 + __builtin_ctz(byte));
  }
  return n;
}

// ---- Public functions: the read model ------------------------------------------------------------

int MV1Read_InitModel(MV1_READ_MODEL *model) {
  // This overwrites the chain head without freeing anything, so it is for a new model or one that
  // MV1Read_TermModel has emptied.
  std::memset(model, 0, sizeof(*model));
  return 0;
}

int MV1Read_TermModel(MV1_READ_MODEL *model) {
  // Records, strings and face buffers go with the chain, while the two file names are separate
  // allocations. The list heads and counts are left as they were and point to freed records, so
  // the model needs MV1Read_InitModel before it is used again.
  MemChain_FreeAll(&model->MemChain);
  Memory_Free(model->FilePath);
  Memory_Free(model->FileTitle);
  model->FilePath = nullptr;
  model->FileTitle = nullptr;
  return 0;
}

const char *MV1Read_AddString(MV1_READ_MODEL *model, const char *text) {
  const uint64_t length = std::strlen(text);
  char *copy = static_cast<char *>(MemChain_AllocUncleared(length + 1, &model->MemChain, nullptr, 0));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  // StringSize adds up the lengths with terminator, rounded up to four bytes: "abcde" counts (5 +
  // 4) & ~3 = 8. The copy itself is allocated without that padding.
  model->StringSize += int32_t((length + 4) & ~uint64_t(3));
  return copy;
}

const wchar_t *MV1Read_AddStringW(MV1_READ_MODEL *model, const wchar_t *text) {
  uint64_t chars = 0;
  while (text[chars] != 0) ++chars;
  wchar_t *copy =
      static_cast<wchar_t *>(MemChain_AllocUncleared((chars + 1) * sizeof(wchar_t), &model->MemChain, nullptr, 0));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, (chars + 1) * sizeof(wchar_t));
  // The wide total counts two bytes a character whatever the size of wchar_t here, again rounded
  // up to four: 4 characters and the terminator are 10 bytes and count as 12.
  model->StringSizeW += int32_t((chars * 2 + 5) & ~uint64_t(3));
  return copy;
}

const wchar_t *MV1Read_AddStringAToW(MV1_READ_MODEL *model, const char *text) {
  // The text passes through this fixed buffer, which limits its length. A null text and one that
  // does not convert both give null.
  wchar_t wide[MV1READ_TEXT_WIDE_BYTES / sizeof(wchar_t)];
  if (MV1Read_Widen(model, text, wide, sizeof(wide)) == nullptr) return nullptr;
  return MV1Read_AddStringW(model, wide);
}

static MV1_READ_FRAME *MV1Read_AddFrameCommon(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW,
                                              MV1_READ_FRAME *parent) {
  MV1_READ_FRAME *frame = MV1Read_NewRecord<MV1_READ_FRAME>(model);
  if (frame == nullptr) return nullptr;
  // The frame list is kept in depth-first order. A root goes to the end; a child goes behind the
  // last descendant of its parent, found by following LastChild down. With A, its child B and a
  // second root C, a new child D of A gives A, B, D, C.
  MV1_READ_FRAME *after = model->FrameLast;
  if (parent != nullptr) {
    after = parent;
    while (after->LastChild != nullptr) after = after->LastChild;
  }
  // With an empty list there is no frame to insert after, so the new one becomes both ends.
  if (model->FrameFirst == nullptr) {
    model->FrameFirst = model->FrameLast = frame;
  } else {
    frame->Prev = after;
    frame->Next = after->Next;
    if (after->Next != nullptr) after->Next->Prev = frame;
    after->Next = frame;
    if (model->FrameLast == after) model->FrameLast = frame;
  }
  if (parent != nullptr) {
    // The tree links are separate from the list above. They must be set after the search for the
    // last descendant, which would otherwise run into the new frame itself.
    frame->PrevSibling = parent->LastChild;
    if (parent->LastChild != nullptr) parent->LastChild->NextSibling = frame;
    else parent->FirstChild = frame;
    parent->LastChild = frame;
    frame->Parent = parent;
  }
  int index = 0;
  // An insertion in the middle shifts the frames behind it, so the whole list is renumbered. An
  // Index read earlier may thus change with a later Add; the pointers stay valid.
  for (MV1_READ_FRAME *f = model->FrameFirst; f != nullptr; f = f->Next) f->Index = index++;
  model->FrameCount += 1;
  // Zero-filled memory is no neutral transform: the matrix needs its diagonal, the scale its ones,
  // and the quaternion w = 1 beside x, y and z of 0.
  Mat4F_SetIdentity(&frame->Matrix);
  frame->Scale = VEC3F{1.0f, 1.0f, 1.0f};
  frame->Quaternion[3] = 1.0f;
  frame->RotateOrder = 0;
  frame->Visible = 1;
  frame->SmoothingAngle = MV1_READ_FRAME_SMOOTHING_ANGLE;
  // A frame whose name cannot be stored stays linked, as the callers expect of a failed Add.
  if (MV1Read_StoreNames(model, name, nameW, &frame->Name, &frame->NameW) < 0) return nullptr;
  return frame;
}

MV1_READ_FRAME *MV1Read_AddFrame(MV1_READ_MODEL *model, const char *name, MV1_READ_FRAME *parent) {
  return MV1Read_AddFrameCommon(model, name, nullptr, parent);
}

MV1_READ_FRAME *MV1Read_AddFrameW(MV1_READ_MODEL *model, const wchar_t *name, MV1_READ_FRAME *parent) {
  return MV1Read_AddFrameCommon(model, nullptr, name, parent);
}

static MV1_READ_MATERIAL *MV1Read_AddMaterialCommon(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW) {
  MV1_READ_MATERIAL *material = MV1Read_NewRecord<MV1_READ_MATERIAL>(model);
  if (material == nullptr) return nullptr;
  // The material is linked and counted before its names are stored, so a null return for a failed
  // name still leaves it in the model's list.
  MV1Read_Append(material, &model->MaterialFirst, &model->MaterialLast, &model->MaterialCount);
  material->Diffuse = COLOR_RGBAF{1.0f, 1.0f, 1.0f, 1.0f};
  // From here on the fields whose default is not 0 are filled; the rest keep the zeros of the
  // chain's memory.
  material->DiffuseGradTextureDefault = -1;
  material->SpecularGradTextureDefault = -1;
  material->DiffuseGradBlendType = 2;
  material->SpecularGradBlendType = 1;
  material->SphereMapBlendType = 2;
  material->DrawBlendMode = 1;
  material->DrawBlendParam = 255;
  if (MV1Read_StoreNames(model, name, nameW, &material->Name, &material->NameW) < 0) return nullptr;
  return material;
}

MV1_READ_MATERIAL *MV1Read_AddMaterial(MV1_READ_MODEL *model, const char *name) {
  return MV1Read_AddMaterialCommon(model, name, nullptr);
}

MV1_READ_MATERIAL *MV1Read_AddMaterialW(MV1_READ_MODEL *model, const wchar_t *name) {
  return MV1Read_AddMaterialCommon(model, nullptr, name);
}

// The number is the position in the list, from 0 to MaterialCount - 1; outside that the result is
// null. The list is walked from the start, so repeated calls in a loop over a long list add up.
MV1_READ_MATERIAL *MV1Read_GetMaterial(MV1_READ_MODEL *model, int number) {
  if (number < 0 || number >= model->MaterialCount) return nullptr;
  MV1_READ_MATERIAL *material = model->MaterialFirst;
  for (int i = 0; i < number && material != nullptr; ++i) material = material->Next;
  return material;
}

MV1_READ_TEXTURE *MV1Read_AddTextureW(MV1_READ_MODEL *model, const wchar_t *name, const wchar_t *colorPath,
                                      const wchar_t *alphaPath, int bumpFlag, float bumpScale, int reuse,
                                      int reverse, int zeroAlphaAsOpaque, int mustExist) {
  wchar_t currentDir[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  Stream_GetCurrentDir(currentDir, sizeof(currentDir));
  wchar_t colorFound[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  wchar_t alphaFound[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  const wchar_t *color = nullptr;
  const wchar_t *alpha = nullptr;
  if (colorPath != nullptr) {
    // The caller's mustExist applies to the colour file alone; the alpha path below is looked up
    // with 0, so a missing alpha file does not reject the texture.
    if (MV1Read_FindTexturePath(colorPath, currentDir, colorFound, sizeof(colorFound), mustExist) < 0) {
      return nullptr;
    }
    color = colorFound;
  }
  // Height data is grey, so an image with a coloured pixel is taken as an ordinary texture and
  // loses the bump flag. This decodes the file, and is done only when the flag was asked for.
  if (bumpFlag && color != nullptr && MV1Read_HasColouredPixel(color)) bumpFlag = 0;
  if (alphaPath != nullptr) {
    if (MV1Read_FindTexturePath(alphaPath, currentDir, alphaFound, sizeof(alphaFound), 0) < 0) return nullptr;
    alpha = alphaFound;
  }
  // Textures are compared by their resolved paths, after the lookup, so two spellings that lead to
  // the same relative path match. The name and flags are not compared: a reused texture keeps
  // those of its first call, for instance its bumpScale.
  if (reuse) {
    auto same = [](const wchar_t *a, const wchar_t *b) {
      return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && Base_WStrCompare(a, b) == 0);
    };
    for (MV1_READ_TEXTURE *t = model->TextureFirst; t != nullptr; t = t->Next) {
      if (same(t->ColorFilePathW, color) && same(t->AlphaFilePathW, alpha)) return t;
    }
  }
  MV1_READ_TEXTURE *texture = MV1Read_NewRecord<MV1_READ_TEXTURE>(model);
  if (texture == nullptr) return nullptr;
  // From this point a failure returns null but leaves the record in the list and counted.
  MV1Read_Append(texture, &model->TextureFirst, &model->TextureLast, &model->TextureCount);
  if (MV1Read_StoreNames(model, nullptr, name != nullptr ? name : L"", &texture->Name, &texture->NameW) < 0) return nullptr;
  texture->BumpImageNextPixelLength = bumpScale;
  texture->AddressModeU = texture->AddressModeV = 1;
  texture->ScaleU = texture->ScaleV = 1.0f;
  texture->FilterMode = 2;
  texture->BumpImageFlag = bumpFlag;
  texture->ReverseFlag = reverse != 0;
  texture->Bmp32AllZeroAlphaToXRGB8 = zeroAlphaAsOpaque != 0;
  // The narrow paths are stored in the model's own code, unlike the names, which
  // MV1Read_StoreNames converts to the library's.
  const int narrowFormat = MV1Read_NarrowFormat(model);
  auto storePath = [&](const wchar_t *path, const char **narrowOut, const wchar_t **wideOut) -> int {
    // A missing path succeeds and leaves both fields null, which the reuse search above matches
    // against another missing path.
    if (path == nullptr) return 0;
    *wideOut = MV1Read_AddStringW(model, path);
    char narrow[MV1READ_PATH_BYTES];
    if (*wideOut == nullptr || Char_ConvertString(path, -1, Char_GetWideFormat(), narrow, sizeof(narrow), narrowFormat) <= 0) {
      return -1;
    }
    *narrowOut = MV1Read_AddString(model, narrow);
    return *narrowOut != nullptr ? 0 : -1;
  };
  if (storePath(color, &texture->ColorFilePath, &texture->ColorFilePathW) < 0) return nullptr;
  if (storePath(alpha, &texture->AlphaFilePath, &texture->AlphaFilePathW) < 0) return nullptr;
  return texture;
}

MV1_READ_TEXTURE *MV1Read_AddTexture(MV1_READ_MODEL *model, const char *name, const char *colorPath,
                                     const char *alphaPath, int bumpFlag, float bumpScale, int reuse, int reverse,
                                     int zeroAlphaAsOpaque, int mustExist) {
  wchar_t nameW[MV1READ_NAME_BYTES / sizeof(wchar_t)];
  wchar_t colorW[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  wchar_t alphaW[MV1READ_PATH_BYTES / sizeof(wchar_t)];
  const wchar_t *n = MV1Read_Widen(model, name != nullptr ? name : "", nameW, sizeof(nameW));
  const wchar_t *c = MV1Read_Widen(model, colorPath, colorW, sizeof(colorW));
  const wchar_t *a = MV1Read_Widen(model, alphaPath, alphaW, sizeof(alphaW));
  // A null result counts as an error only where a path was given. The name has no such test,
  // because a missing one was replaced by the empty string before the conversion.
  if (n == nullptr || (colorPath != nullptr && c == nullptr) || (alphaPath != nullptr && a == nullptr)) return nullptr;
  return MV1Read_AddTextureW(model, n, c, a, bumpFlag, bumpScale, reuse, reverse, zeroAlphaAsOpaque, mustExist);
}

MV1_READ_MESH *MV1Read_AddMesh(MV1_READ_MODEL *model, MV1_READ_FRAME *frame) {
  MV1_READ_MESH *mesh = MV1Read_NewRecord<MV1_READ_MESH>(model);
  if (mesh == nullptr) return nullptr;
  // A mesh stands in two lists, that of the whole model and that of its frame. Without a frame it
  // is in the model's alone and its Container stays null.
  MV1Read_Append(mesh, &model->MeshFirst, &model->MeshLast, &model->MeshCount);
  if (frame != nullptr) {
    mesh->Container = frame;
    mesh->PrevInFrame = frame->MeshLast;
    if (frame->MeshLast != nullptr) frame->MeshLast->NextInFrame = mesh;
    else frame->MeshFirst = mesh;
    frame->MeshLast = mesh;
    frame->MeshCount += 1;
  }
  return mesh;
}

// Takes the mesh out of both lists but does not free it; its memory stays in the chain until the
// model is terminated. The frame must be the one the mesh was added to, or null for a mesh added
// without one.
int MV1Read_SubMesh(MV1_READ_MODEL *model, MV1_READ_FRAME *frame, MV1_READ_MESH *mesh) {
  if (mesh->Prev != nullptr) mesh->Prev->Next = mesh->Next;
  else model->MeshFirst = mesh->Next;
  if (mesh->Next != nullptr) mesh->Next->Prev = mesh->Prev;
  else model->MeshLast = mesh->Prev;
  mesh->Prev = mesh->Next = nullptr;
  model->MeshCount -= 1;
  if (frame != nullptr) {
    if (mesh->PrevInFrame != nullptr) mesh->PrevInFrame->NextInFrame = mesh->NextInFrame;
    else frame->MeshFirst = mesh->NextInFrame;
    if (mesh->NextInFrame != nullptr) mesh->NextInFrame->PrevInFrame = mesh->PrevInFrame;
    else frame->MeshLast = mesh->PrevInFrame;
    mesh->PrevInFrame = mesh->NextInFrame = nullptr;
    frame->MeshCount -= 1;
  }
  return 0;
}

// Both forms of the face buffer; clearIndices 0 leaves the index entries as the allocator gives them.
static int MV1Read_SetupFaceBuffer(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, int faceCount, int maxCorners,
                                   bool clearIndices) {
  if (faceCount < 0 || maxCorners < 0) return -1;
  // A buffer that is large enough in both directions is kept untouched, FaceCount included: with
  // 100 faces of 4 corners, a request for 80 of 3 leaves 100 and 4 in the mesh.
  if (mesh->Faces != nullptr && mesh->FaceIndexBuffer != nullptr && mesh->FaceIndexUnit >= maxCorners &&
      mesh->FaceCount >= faceCount) {
    return 0;
  }
  const uint64_t faceBytes = uint64_t(faceCount) * sizeof(MV1_READ_FACE);
  // Each face has one array for vertices, normals, colours and every UV set, and each of these is
  // maxCorners long whatever the corner count of the face.
  const uint64_t indexEntries = uint64_t(faceCount) * MV1_READ_FACE_INDEX_ARRAYS * uint64_t(maxCorners);
  // Face records and index entries share one block, records first, so freeing the Faces pointer
  // releases both.
  uint8_t *block = static_cast<uint8_t *>(
      MemChain_AllocUncleared(faceBytes + indexEntries * sizeof(uint32_t), &model->MemChain, nullptr, 0));
  if (block == nullptr) return -1;
  MV1_READ_FACE *faces = reinterpret_cast<MV1_READ_FACE *>(block);
  uint32_t *storage = reinterpret_cast<uint32_t *>(block + faceBytes);
  if (clearIndices) std::memset(storage, 0, size_t(indexEntries * sizeof(uint32_t)));
  for (int i = 0; i < faceCount; ++i) {
    // Every field written once: the record as a zero-filled one with its arrays.
    MV1_READ_FACE face = {};
    // With maxCorners 4, face 0 has its vertices in entries 0 to 3, normals in 4 to 7, colours in
    // 8 to 11 and its first UV set from 12.
    uint32_t *arrays = storage + uint64_t(i) * MV1_READ_FACE_INDEX_ARRAYS * uint64_t(maxCorners);
    face.VertexIndex = arrays;
    face.NormalIndex = arrays + maxCorners;
    face.VertexColorIndex = arrays + 2 * maxCorners;
    for (int k = 0; k < MV1_READ_UVSET_MAX; ++k) face.UVIndex[k] = arrays + (3 + k) * maxCorners;
    faces[i] = face;
  }
  MV1_READ_FACE *oldFaces = mesh->Faces;
  // The old contents are kept as far as both sizes reach. Going from 100 faces of 3 corners to 50
  // of 4 builds a new buffer, because the corners grew, and carries over the first 50 faces.
  const int oldCount = mesh->FaceCount < faceCount ? mesh->FaceCount : faceCount;
  const int oldUnit = mesh->FaceIndexUnit < maxCorners ? mesh->FaceIndexUnit : maxCorners;
  if (oldFaces != nullptr) {
    for (int i = 0; i < oldCount; ++i) {
      MV1_READ_FACE &to = faces[i];
      const MV1_READ_FACE &from = oldFaces[i];
      // The fields are copied one by one, since assigning the whole record would bring along index
      // pointers into the block that is freed below.
      to.IndexCount = from.IndexCount;
      to.Reserved = from.Reserved;
      uint32_t *toArrays[MV1_READ_FACE_INDEX_ARRAYS] = {to.VertexIndex, to.NormalIndex, to.VertexColorIndex};
      uint32_t *fromArrays[MV1_READ_FACE_INDEX_ARRAYS] = {from.VertexIndex, from.NormalIndex, from.VertexColorIndex};
      for (int k = 0; k < MV1_READ_UVSET_MAX; ++k) {
        toArrays[3 + k] = to.UVIndex[k];
        fromArrays[3 + k] = from.UVIndex[k];
      }
      for (int k = 0; k < MV1_READ_FACE_INDEX_ARRAYS; ++k) {
        // When corners are added, the entries past oldUnit keep what the new block holds: 0 in the
        // cleared form, undefined values in the other.
        if (fromArrays[k] != nullptr) std::memcpy(toArrays[k], fromArrays[k], size_t(oldUnit) * sizeof(uint32_t));
      }
      to.MaterialIndex = from.MaterialIndex;
      std::memcpy(to.ConverterValue, from.ConverterValue, sizeof(to.ConverterValue));
    }
    // Growing the buffer moves it, so pointers to faces or index arrays taken before the call must
    // be fetched again afterwards.
    MemChain_Free(model, oldFaces);
  }
  mesh->Faces = faces;
  mesh->FaceIndexBuffer = storage;
  mesh->FaceCount = faceCount;
  mesh->FaceIndexUnit = maxCorners;
  return 0;
}

int MV1Read_SetupMeshFaceBuffer(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, int faceCount, int maxCorners) {
  return MV1Read_SetupFaceBuffer(model, mesh, faceCount, maxCorners, true);
}

// For callers that fill the arrays themselves: an index entry has to be written before it is read,
// while the face records are initialised as in the cleared form.
int MV1Read_SetupMeshFaceBufferUncleared(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, int faceCount, int maxCorners) {
  return MV1Read_SetupFaceBuffer(model, mesh, faceCount, maxCorners, false);
}

MV1_READ_SKINWEIGHT *MV1Read_AddSkinWeight(MV1_READ_MODEL *model) {
  MV1_READ_SKINWEIGHT *weight = MV1Read_NewRecord<MV1_READ_SKINWEIGHT>(model);
  // Skin weights are counted but put in no list. The returned pointer is the way to reach one,
  // until MV1Read_AddMeshSkinWeight enters it in a mesh.
  if (weight != nullptr) model->SkinWeightCount += 1;
  return weight;
}

int MV1Read_AddMeshMaterial(MV1_READ_MESH *mesh, MV1_READ_MATERIAL *material) {
  // The table has a fixed size; a full one gives -1. Otherwise the result is the slot used, which
  // starts at 0. The same material added twice takes two slots.
  if (mesh->MaterialCount < 0 || mesh->MaterialCount >= MV1_READ_MESH_MATERIAL_MAX) return -1;
  mesh->Materials[mesh->MaterialCount] = material;
  return mesh->MaterialCount++;
}

int MV1Read_AddMeshSkinWeight(MV1_READ_MESH *mesh, MV1_READ_SKINWEIGHT *weight) {
  if (mesh->SkinWeightCount < 0 || mesh->SkinWeightCount >= MV1_READ_MESH_SKINWEIGHT_MAX) return -1;
  mesh->SkinWeights[mesh->SkinWeightCount] = weight;
  return mesh->SkinWeightCount++;
}

// layerKind: 0 diffuse, 1 specular, 2 normal.
int MV1Read_AddMaterialTexture(MV1_READ_MATERIAL *material, int layerKind, MV1_READ_TEXTURE *texture) {
  int32_t *count = layerKind == 0 ? &material->DiffuseLayerCount
                   : layerKind == 1 ? &material->SpecularLayerCount
                   : layerKind == 2 ? &material->NormalLayerCount
                                    : nullptr;
  // An unknown kind selects the normal table here, but its count is null and the next test returns
  // before the table is touched.
  MV1_READ_TEXTURE **table = layerKind == 0 ? material->DiffuseTextures
                             : layerKind == 1 ? material->SpecularTextures
                                              : material->NormalTextures;
  if (count == nullptr || *count < 0 || *count >= MV1_READ_MATERIAL_TEXTURE_MAX) return -1;
  table[*count] = texture;
  return (*count)++;
}

static MV1_READ_SHAPE *MV1Read_AddShapeCommon(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW,
                                              MV1_READ_FRAME *frame) {
  MV1_READ_SHAPE *shape = MV1Read_NewRecord<MV1_READ_SHAPE>(model);
  if (shape == nullptr) return nullptr;
  // As with meshes, a shape is in the model's list and, if a frame is given, in that frame's list
  // as well.
  MV1Read_Append(shape, &model->ShapeFirst, &model->ShapeLast, &model->ShapeCount);
  if (frame != nullptr) {
    shape->Container = frame;
    shape->PrevInFrame = frame->ShapeLast;
    if (frame->ShapeLast != nullptr) frame->ShapeLast->NextInFrame = shape;
    else frame->ShapeFirst = shape;
    frame->ShapeLast = shape;
    frame->ShapeCount += 1;
  }
  if (MV1Read_StoreNames(model, name, nameW, &shape->Name, &shape->NameW) < 0) return nullptr;
  return shape;
}

MV1_READ_SHAPE *MV1Read_AddShape(MV1_READ_MODEL *model, const char *name, MV1_READ_FRAME *frame) {
  return MV1Read_AddShapeCommon(model, name, nullptr, frame);
}

MV1_READ_SHAPE *MV1Read_AddShapeW(MV1_READ_MODEL *model, const wchar_t *name, MV1_READ_FRAME *frame) {
  return MV1Read_AddShapeCommon(model, nullptr, name, frame);
}

static MV1_READ_RIGIDBODY *MV1Read_AddRigidBodyCommon(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW,
                                                      MV1_READ_FRAME *target) {
  MV1_READ_RIGIDBODY *body = MV1Read_NewRecord<MV1_READ_RIGIDBODY>(model);
  if (body == nullptr) return nullptr;
  MV1Read_Append(body, &model->RigidBodyFirst, &model->RigidBodyLast, &model->RigidBodyCount);
  // The frame is just noted in the body; the frame itself gets no link back, and null is stored as
  // it is.
  body->TargetFrame = target;
  if (MV1Read_StoreNames(model, name, nameW, &body->Name, &body->NameW) < 0) return nullptr;
  return body;
}

MV1_READ_RIGIDBODY *MV1Read_AddRigidBody(MV1_READ_MODEL *model, const char *name, MV1_READ_FRAME *target) {
  return MV1Read_AddRigidBodyCommon(model, name, nullptr, target);
}

MV1_READ_RIGIDBODY *MV1Read_AddRigidBodyW(MV1_READ_MODEL *model, const wchar_t *name, MV1_READ_FRAME *target) {
  return MV1Read_AddRigidBodyCommon(model, nullptr, name, target);
}

static MV1_READ_JOINT *MV1Read_AddJointCommon(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW) {
  MV1_READ_JOINT *joint = MV1Read_NewRecord<MV1_READ_JOINT>(model);
  if (joint == nullptr) return nullptr;
  // Only the links, the Index and the names are set here. The bodies, limits and springs are zero
  // until the importer fills them in.
  MV1Read_Append(joint, &model->JointFirst, &model->JointLast, &model->JointCount);
  if (MV1Read_StoreNames(model, name, nameW, &joint->Name, &joint->NameW) < 0) return nullptr;
  return joint;
}

MV1_READ_JOINT *MV1Read_AddJoint(MV1_READ_MODEL *model, const char *name) {
  return MV1Read_AddJointCommon(model, name, nullptr);
}

MV1_READ_JOINT *MV1Read_AddJointW(MV1_READ_MODEL *model, const wchar_t *name) {
  return MV1Read_AddJointCommon(model, nullptr, name);
}

static MV1_READ_ANIMSET *MV1Read_AddAnimSetCommon(MV1_READ_MODEL *model, const char *name, const wchar_t *nameW) {
  MV1_READ_ANIMSET *set = MV1Read_NewRecord<MV1_READ_ANIMSET>(model);
  if (set == nullptr) return nullptr;
  MV1Read_Append(set, &model->AnimSetFirst, &model->AnimSetLast, &model->AnimSetCount);
  if (MV1Read_StoreNames(model, name, nameW, &set->Name, &set->NameW) < 0) return nullptr;
  return set;
}

MV1_READ_ANIMSET *MV1Read_AddAnimSet(MV1_READ_MODEL *model, const char *name) {
  return MV1Read_AddAnimSetCommon(model, name, nullptr);
}

MV1_READ_ANIMSET *MV1Read_AddAnimSetW(MV1_READ_MODEL *model, const wchar_t *name) {
  return MV1Read_AddAnimSetCommon(model, nullptr, name);
}

// Unlike the frame of a mesh, the set is required: it is read without a test for null. The
// animation joins both the model's list and that of the set.
MV1_READ_ANIM *MV1Read_AddAnim(MV1_READ_MODEL *model, MV1_READ_ANIMSET *set) {
  MV1_READ_ANIM *anim = MV1Read_NewRecord<MV1_READ_ANIM>(model);
  if (anim == nullptr) return nullptr;
  MV1Read_Append(anim, &model->AnimFirst, &model->AnimLast, &model->AnimCount);
  anim->Container = set;
  anim->PrevInSet = set->AnimLast;
  if (set->AnimLast != nullptr) set->AnimLast->NextInSet = anim;
  else set->AnimFirst = anim;
  set->AnimLast = anim;
  set->AnimCount += 1;
  return anim;
}

MV1_READ_KEYSET *MV1Read_AddAnimKeySet(MV1_READ_MODEL *model, MV1_READ_ANIM *anim) {
  MV1_READ_KEYSET *keySet = MV1Read_NewRecord<MV1_READ_KEYSET>(model);
  if (keySet == nullptr) return nullptr;
  MV1Read_Append(keySet, &model->AnimKeySetFirst, &model->AnimKeySetLast, &model->AnimKeySetCount);
  keySet->PrevInAnim = anim->KeySetLast;
  if (anim->KeySetLast != nullptr) anim->KeySetLast->NextInAnim = keySet;
  else anim->KeySetFirst = keySet;
  anim->KeySetLast = keySet;
  anim->KeySetCount += 1;
  // Explicit key times are the default; an importer whose keys are spaced otherwise sets another
  // type after this call.
  keySet->TimeType = MV1_KEY_TIME_EXPLICIT;
  return keySet;
}

// ---- Public functions: services ------------------------------------------------------------------

int MV1Read_LoadFileImage(const wchar_t *path, void **buffer, int *size) {
  uintptr_t stream = Stream_Open(path, 0, 1, 0);
  if (stream == 0) {
    wchar_t name[MV1READ_PATH_BYTES / sizeof(wchar_t)];
    // If the path does not open, its bare file name is tried from the current directory, matching
    // the fallback of MV1Read_FindTexturePath.
    if (SplitPathDirAndName(path, name, sizeof(name), nullptr, 0) < 0) return -1;
    stream = Stream_Open(name, 0, 1, 0);
    if (stream == 0) return -1;
  }
  Stream_Seek(stream, 0, FILE_SEEK_END);
  const int64_t bytes = Stream_Tell(stream);
  Stream_Seek(stream, 0, FILE_SEEK_SET);
  // The size is returned as an int, so a file of INT32_MAX bytes or more is refused, as is a
  // negative position from a failed query.
  void *data = bytes >= 0 && bytes < INT32_MAX ? MEMORY_ALLOC(uint64_t(bytes)) : nullptr;
  if (data == nullptr) {
    Stream_Close(stream);
    return -1;
  }
  // The file is read as one element of its full size, so a partial read does not return 1 and
  // fails. An empty file has nothing to read and skips the call.
  const bool read = bytes == 0 || Stream_Read(data, uint64_t(bytes), 1, stream) == 1;
  Stream_Close(stream);
  if (!read) {
    Memory_Free(data);
    return -1;
  }
  // The buffer passes to the caller, who frees it with Memory_Free. With a null buffer the call
  // serves to learn the size, and the data is dropped here.
  if (buffer != nullptr) *buffer = data;
  else Memory_Free(data);
  if (size != nullptr) *size = int(bytes);
  return 0;
}

void MV1Read_ApplyRotationOrder(MAT4F *out, const VEC3F *angles, int rotateOrder, int inverse) {
  // Each row lists the axes in the order they are applied, 0 for X, 1 for Y and 2 for Z;
  // rotateOrder 3, for example, turns about Y, then X, then Z.
  static constexpr int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  // An unknown order leaves out as it came in, so the rotation is simply left out of the caller's
  // matrix.
  if (rotateOrder < 0 || rotateOrder > 5) return;
  const float values[3] = {angles->x, angles->y, angles->z};
  for (int i = 0; i < 3; ++i) {
    // The inverse of a chain of rotations is the reversed chain with negated angles: order 0 turns
    // by x, y, z, and its inverse by -z, -y, -x.
    const int axis = axes[rotateOrder][inverse ? 2 - i : i];
    MV1Read_MultiplyAxis(out, axis, inverse ? -values[axis] : values[axis]);
  }
}

int MV1Read_MakeMatrix(const VEC3F *preRotate, const VEC3F *rotate, const VEC3F *postRotate, const VEC3F *scale,
                       const VEC3F *translate, const VEC3F *extraRotate, MAT4F *out, int rotateOrder) {
  // The factors are multiplied on from the left: scale, pre-rotation, rotation, inverse
  // post-rotation, extra rotation, translation. Scale, rotate and translate are required; the
  // other three may be null.
  Mat4F_SetScaling(out, scale->x, scale->y, scale->z);
  if (preRotate != nullptr) MV1Read_ApplyRotationOrder(out, preRotate, rotateOrder, 0);
  MV1Read_ApplyRotationOrder(out, rotate, rotateOrder, 0);
  // The post-rotation enters as its inverse, hence the 1 in place of the 0 used for the two
  // rotations before it.
  if (postRotate != nullptr) MV1Read_ApplyRotationOrder(out, postRotate, rotateOrder, 1);
  // The extra rotation runs X, Y, Z whatever rotateOrder says.
  if (extraRotate != nullptr) {
    MV1Read_MultiplyAxis(out, 0, extraRotate->x);
    MV1Read_MultiplyAxis(out, 1, extraRotate->y);
    MV1Read_MultiplyAxis(out, 2, extraRotate->z);
  }
  MAT4F t;
  Mat4F_SetTranslation(&t, translate->x, translate->y, translate->z);
  // Coming last, the translation is neither scaled nor turned, and its values end up unchanged in
  // row 3.
  Mat4F_SetProduct(out, out, &t);
  return 0;
}
