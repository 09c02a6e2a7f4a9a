// Loading images into Graphs: load requests from image files, image files in memory, DIBs and base
// images, run at once or packed into asynchronous-load jobs while the caller already holds the
// handles; pictures divided into cells derived from one shared picture; the transparent colour turned
// into alpha; restore sources, from which the default reloader refills every Graph after the device
// was re-created; and the Graphs that go with a lost device instead.
// Calls: QnGraphicsCreate (parameters, creation, transfers), QnGraphicsGraph (records, derived
// Graphs), QnBaseImageLoad (the image load, DIBs), QnBaseImage (copies, pixel reads, mirroring),
// QnASyncLoad (jobs), QnHandle, QnFile (full paths), QnWindow (the wait while inactive), the movie
// Graphs (files that no image loader takes), QnMemory, QnLog.
// State: none of its own; a restore source is one reference-counted block shared by the Graphs that
// show its picture.

#include "QnGraphicsLoad.h"

#include <cstring>
#include <cwchar>

#include "QnASyncLoad.h"
#include "QnFile.h"
#include "QnGraphics.h"
#include "QnGraphicsMovie.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int GRAPHLOAD_FULL_PATH_UNITS = 2048;  // the longest absolute name a job or restore keeps
// A restore source places its record, file name, memory images and pixel data one after another in
// a single allocation, and each of these parts starts at a multiple of this value.
static constexpr size_t GRAPHLOAD_BLOCK_ALIGN = 16;
// Texture-format indexes of the block-compressed special formats (codes 1 to 7).
static constexpr int GRAPHLOAD_FIRST_BLOCK_FORMAT = 12;
// Both bounds are inclusive. The special formats with codes 1 to 7 map to indexes 12 to 18, so
// code 1 is index 12 and code 7 is index 18; Graphics_Graph_RestoreAll tests the range to choose
// how a picture is refilled.
static constexpr int GRAPHLOAD_LAST_BLOCK_FORMAT = 18;
// Logged by a division whose cells reach past its picture, new or reused Graphs alike.
static const char16_t GRAPHLOAD_DIV_TOO_LARGE[] =
    u"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。"
    u" in CreateDivGraphFromGraphImage\n";

// ---- Records ------------------------------------------------------------------------------------

// The pictures of one load: loaded ones are freed afterwards, a caller's are mirrored back.
struct GRAPHLOAD_PICTURES {
  BASEIMAGE Image, Alpha;             // loaded or decompressed pictures
  // After a load from a file, memory or a DIB these point at Image and Alpha of this same record,
  // so a filled record must not be copied or moved: the copy would still point into the old one.
  const BASEIMAGE *Used, *UsedAlpha;  // what the load uses; null when absent
  // Set once Image or Alpha holds pixels that belong to this load. GraphLoad_ReleasePictures frees
  // by these flags alone, so a flag must stay 0 while the record merely aliases a caller's pixels.
  int32_t OwnImage, OwnAlpha;
  // For one picture this excludes the matching Own flag: a picture is either mirrored in place and
  // turned back afterwards, or owned and freed.
  int32_t MirrorBack, MirrorBackAlpha;  // a caller's picture was mirrored in place
};

// What a job unpacks: the request with its file name and base-image records re-pointed here.
struct GRAPHLOAD_JOB_DATA {
  // After unpacking, its pointers lead to the members below, so the job data has to stay where it
  // is, in the job function's frame, until the load has finished.
  GRAPH_LOAD_REQUEST Request;
  BASEIMAGE Image, AlphaImage;
  wchar_t FileName[GRAPHLOAD_FULL_PATH_UNITS];
  int32_t *Handles;  // a division's copy of the handle array, freed by the job
  // Points into the job's own argument block and is not aligned for int32_t, so entries are copied
  // out with memcpy. It lets a division's job finish its cells even when allocating Handles
  // failed.
  const uint8_t *PackedHandles;  // the array as packed, read when the copy could not be made
  int32_t PackedCount;
};

// The picture the restore loaded last, reused while the next Graphs come from the same source.
struct GRAPHLOAD_RESTORE_CACHE {
  // A borrowed pointer that takes no reference. It serves for comparison with the next Graph's
  // source while Graphics_Graph_RestoreAll walks the table.
  const GRAPH_RESTORE_SOURCE *Source;
  BASEIMAGE Image, Alpha;
  int32_t Loaded, HasAlpha;
};

// ---- Internal functions -------------------------------------------------------------------------

static size_t GraphLoad_Align(size_t bytes) {
  // Rounds up to the next multiple of 16: 0 stays 0, 16 stays 16 and 17 becomes 32. A part that is
  // not present therefore takes no room in the block.
  return (bytes + GRAPHLOAD_BLOCK_ALIGN - 1) / GRAPHLOAD_BLOCK_ALIGN * GRAPHLOAD_BLOCK_ALIGN;
}

// Gives the log a printable string when a request has no file name, as with memory images. The
// cast relies on wchar_t having the 16-bit units of char16_t.
static const char16_t *GraphLoad_Name(const wchar_t *name) {
  return reinterpret_cast<const char16_t *>(name != nullptr ? name : L"");
}

// The setting is negative and the transfer functions take a positive flag, so 0 (use the
// transparent colour) becomes 1 and any other value becomes 0.
static int GraphLoad_TransFlag(const GRAPH_LOAD_PARAM *param) { return param->NotUseTransColor == 0 ? 1 : 0; }

// Mirrors one picture of a load. A loaded picture is decompressed in place first; a caller's picture
// is mirrored in place (and back after the load), or, when block-compressed, replaced by a mirrored
// decompressed copy that the load owns.
static int GraphLoad_MirrorPicture(BASEIMAGE *own, const BASEIMAGE **used, int32_t *owned, int32_t *mirrorBack) {
  // A picture that is not there counts as mirrored, so the caller can pass the alpha picture
  // without testing it first.
  if (*used == nullptr) return 0;
  if (*owned) return DecompressBaseImage(own, 1) == 0 && MirrorBaseImage(own) == 0 ? 0 : -1;
  if ((*used)->format.blockFormat == 0) {
    // The const is cast away because the caller's own pixels are reversed here. Until
    // GraphLoad_ReleasePictures reverses them again, the caller's picture is back to front, so
    // each path after a successful acquire has to end in that release.
    if (MirrorBaseImage(const_cast<BASEIMAGE *>(*used)) != 0) return -1;
    *mirrorBack = 1;
    return 0;
  }
  *own = **used;
  // At this point own is a shallow copy that still shares the caller's pixels. The owned flag is
  // set only after the decompression has succeeded, otherwise a failure would make the release
  // free pixels of the caller.
  if (DecompressBaseImage(own, 0) != 0) return -1;
  *owned = 1;
  *used = own;
  // Ownership has already passed to the load, so if the mirroring fails here the release still
  // frees the decompressed copy.
  return MirrorBaseImage(own);
}

// Undoes what GraphLoad_AcquireImages did: callers' pictures are mirrored back and owned ones
// freed. The record is cleared at the end, so a second call finds no flag set and does nothing.
// Whatever copies the mirrored pixels, such as a restore source, has to run before this.
static void GraphLoad_ReleasePictures(GRAPHLOAD_PICTURES *p) {
  if (p->MirrorBack) MirrorBaseImage(const_cast<BASEIMAGE *>(p->Used));
  if (p->MirrorBackAlpha) MirrorBaseImage(const_cast<BASEIMAGE *>(p->UsedAlpha));
  if (p->OwnImage) FreeBaseImage(&p->Image);
  if (p->OwnAlpha) FreeBaseImage(&p->Alpha);
  *p = GRAPHLOAD_PICTURES{};
}

// The pictures of a request: loaded from its file or memory image, read from its DIBs, or its base
// images as they are; mirrored when the request asks for it. 0, or -1 when there is no picture.
static int GraphLoad_AcquireImages(const GRAPH_LOAD_REQUEST *request, GRAPHLOAD_PICTURES *p) {
  *p = GRAPHLOAD_PICTURES{};
  const GRAPH_LOAD_PARAM &param = request->Param;
  // The sources have a fixed precedence: file name, memory image, DIB, base image. The first one
  // present decides and the others are ignored.
  if (request->FileName != nullptr || request->Memory != nullptr) {
    const int fromMemory = request->FileName == nullptr ? 1 : 0;
    // The mirror argument is 0 because the mirroring is done at the end of this function, the same
    // way for every kind of source. The restore path has no such step and hands its stored mirror
    // flag to the loader instead.
    const int loaded = CreateBaseImagePlusAlphaWithParam(
        &param.Image, request->FileName, request->Memory, request->MemorySize, fromMemory, request->AlphaMemory,
        request->AlphaMemorySize, fromMemory, &p->Image, param.Create.NoSeparateAlpha != 0 ? nullptr : &p->Alpha, 0,
        param.NotUseTransColor);
    if (loaded < 0) return -1;
    // A negative result is a failure. Of the others, 0 means that a separate alpha picture was
    // loaded too, and any other value means the colour picture came alone.
    p->OwnImage = 1;
    p->OwnAlpha = loaded == 0 ? 1 : 0;
  } else if (request->DIBInfo != nullptr) {
    if (CreateBaseImageFromDIB(request->DIBInfo, request->DIBBits, &p->Image, 1) < 0) return -1;
    p->OwnImage = 1;
    // A failing alpha DIB is not an error: OwnAlpha stays 0, UsedAlpha stays null and the picture
    // is loaded without separate alpha.
    if (request->AlphaDIBInfo != nullptr &&
        CreateBaseImageFromDIB(request->AlphaDIBInfo, request->AlphaDIBBits, &p->Alpha, 1) >= 0) {
      p->OwnAlpha = 1;
    }
  } else if (request->Image != nullptr) {
    // The caller's records are used directly, without copying pixels and with both Own flags left
    // at 0, so the release does not free them.
    p->Used = request->Image;
    p->UsedAlpha = request->AlphaImage;
  } else {
    return -1;
  }
  if (p->OwnImage) p->Used = &p->Image;
  if (p->OwnAlpha) p->UsedAlpha = &p->Alpha;
  // Only the value 1 mirrors. Colour and alpha have to be reversed together or the alpha would lie
  // over the wrong pixels; when either fails, the release turns back or frees what was already
  // done and the whole acquire fails.
  if (request->Mirror == 1 &&
      (GraphLoad_MirrorPicture(&p->Image, &p->Used, &p->OwnImage, &p->MirrorBack) != 0 ||
       GraphLoad_MirrorPicture(&p->Alpha, &p->UsedAlpha, &p->OwnAlpha, &p->MirrorBackAlpha) != 0)) {
    Log_AddUtf16(u"画像の左右反転に失敗しました\n");
    GraphLoad_ReleasePictures(p);
    return -1;
  }
  return 0;
}

// The colour (0xRRGGBB) of a picture's top-left pixel; a block-compressed picture is read through a
// decompressed copy so that the caller's picture stays as it is.
static int GraphLoad_TopLeftColour(const BASEIMAGE *picture, uint32_t *colour) {
  // A shallow copy of the record: without compression it reads the caller's pixels directly, and
  // with compression the decompression gives it pixels of its own, which is why only that case
  // frees it.
  BASEIMAGE view = *picture;
  const int block = view.format.blockFormat != 0;
  if (block && DecompressBaseImage(&view, 0) != 0) return -1;
  int r = 0, g = 0, b = 0, a = 0;
  // The channels are packed as 0xRRGGBB and the alpha is dropped: r 255, g 128, b 0 gives
  // 0xFF8000. On failure the caller's colour is left as it was.
  const int result = ReadBaseImagePixel(&view, 0, 0, &r, &g, &b, &a);
  if (block) FreeBaseImage(&view);
  if (result != 0) return -1;
  *colour = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  return 0;
}

// An A8R8G8B8 copy of the picture in which the transparent colour has alpha 0. Then, in row order and
// in place, every pixel that is not the transparent colour gives its colour (alpha 0) to the
// neighbours that still are: a key pixel takes its first opaque neighbour's colour and passes it on,
// so that filtering at the edge of a shape does not blend in the transparent colour.
static int GraphLoad_TransColorToAlpha(const BASEIMAGE *picture, uint32_t transColor, BASEIMAGE *out) {
  BASEIMAGE source = *picture;
  const int block = source.format.blockFormat != 0;
  if (block && DecompressBaseImage(&source, 0) != 0) return -1;
  const int width = source.width, height = source.height;
  // From here on out owns an allocation that the caller has to free. The early returns above and
  // inside this block hand back no picture, so there is nothing to free after a failure.
  if (CreateARGB8BaseImage(width, height, out) != 0) {
    Log_AddUtf16(u"透過色をアルファに変換するためのメモリの確保に失敗しました\n");
    if (block) FreeBaseImage(&source);
    return -1;
  }
  CopyBaseImageRect(0, 0, width, height, 0, 0, &source, out);
  if (block) FreeBaseImage(&source);
  // The pitch counts bytes, so the row is found on a byte pointer before the cast to 32-bit
  // pixels. The row offset is computed in 64 bits so that a large picture cannot overflow int.
  auto pixel = [out](int x, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(out->pixels) + int64_t(y) * out->pitch) + x;
  };
  const uint32_t key = transColor & 0xFFFFFF;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t *p = pixel(x, y);
      // Clearing the top byte makes the pixel transparent and keeps its colour, which the second
      // pass still needs to recognise it as a key pixel. Key pixels are compared without their
      // alpha.
      if ((*p & 0xFFFFFF) == key) *p &= 0xFFFFFF;
    }
  static constexpr int offsets[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  // Working in place makes the spread uneven. In a row K R K K with key K, the pixel R colours its
  // left and right neighbours; the right one is visited next and colours the last, giving R R R R.
  // To the right and downwards a colour runs on through the pass, while to the left and upwards it
  // moves one pixel per visited neighbour.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t colour = *pixel(x, y) & 0xFFFFFF;
      if (colour == key) continue;
      for (const auto &o : offsets) {
        const int nx = x + o[0], ny = y + o[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        uint32_t *neighbour = pixel(nx, ny);
        // The colour was masked to 24 bits, so the neighbour gets it with alpha 0 and stays
        // invisible. Pixels with a colour of their own are not written, which keeps their alpha
        // intact.
        if ((*neighbour & 0xFFFFFF) == key) *neighbour = colour;
      }
    }
  return 0;
}

// Opens and closes the file through the load parameters' own file access, so the answer matches
// what the image loader itself could open. It serves to tell a file that cannot be opened from one
// that is simply not an image.
static int GraphLoad_FileExists(const IMAGE_LOAD_PARAM *param, const wchar_t *name) {
  const uintptr_t file = param->fileAccess.Open(name, 0, 1, 0);
  if (file == 0) return 0;
  param->fileAccess.Close(file);
  return 1;
}

// Bytes of a picture's pixel data, all levels and faces; 0 without a picture.
static int64_t GraphLoad_PictureBytes(const BASEIMAGE *image) {
  if (image == nullptr || image->pixels == nullptr) return 0;
  return GetBaseImagePixelDataSize(image);
}

// The record is copied whole and its pixel pointer is then moved to the given area. That area is
// part of a restore source's block, so the copy must not be passed to FreeBaseImage; it goes when
// the block is freed.
static void GraphLoad_CopyPicture(const BASEIMAGE *image, uint8_t *pixels, int64_t bytes, BASEIMAGE *copy) {
  *copy = *image;
  copy->pixels = pixels;
  std::memcpy(pixels, image->pixels, size_t(bytes));
}

// A new restore source holding a copy of whichever source is given; null (logged) on failure.
static GRAPH_RESTORE_SOURCE *GraphLoad_NewRestoreSource(const wchar_t *fileName, const void *memory, int memorySize,
                                                        const void *alphaMemory, int alphaMemorySize,
                                                        const BASEIMAGE *image, const BASEIMAGE *alphaImage) {
  wchar_t fullPath[GRAPHLOAD_FULL_PATH_UNITS];
  size_t nameBytes = 0, memoryBytes = 0, alphaMemoryBytes = 0;
  int64_t imageBytes = 0, alphaBytes = 0;
  const char16_t *failure = nullptr;
  if (fileName != nullptr) {
    // The absolute name keeps a later reload independent of the current directory, which may have
    // changed by then. The size passed is in bytes, not in units.
    if (BuildFullPath(fileName, fullPath, sizeof(fullPath), nullptr) < 0) {
      Log_PrintfUtf16(u"画像ファイル %s のパスが長すぎて復元用に保存できません", GraphLoad_Name(fileName));
      return nullptr;
    }
    nameBytes = (std::wcslen(fullPath) + 1) * sizeof(wchar_t);
    // The message is chosen here, together with the kind of source, because the single allocation
    // further down serves all three kinds.
    failure = u"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n";
  } else if (memory != nullptr) {
    memoryBytes = memorySize > 0 ? size_t(memorySize) : 0;
    alphaMemoryBytes = alphaMemory != nullptr && alphaMemorySize > 0 ? size_t(alphaMemorySize) : 0;
    failure = u"転送する画像データを保存するメモリ領域の確保に失敗しました\n";
  } else {
    imageBytes = GraphLoad_PictureBytes(image);
    alphaBytes = GraphLoad_PictureBytes(alphaImage);
    failure = u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n";
    // A base-image source has to have pixels, while its alpha picture may be absent (0 bytes). A
    // negative size is refused for either, before it could be turned into a huge unsigned length.
    if (imageBytes <= 0 || alphaBytes < 0) {
      Log_AddUtf16(failure);
      return nullptr;
    }
  }
  // Each offset is the previous one plus that part's rounded size. With a two-byte wchar_t, a path
  // of 10 units needs 22 bytes and takes 32; parts that are not used take 0, so their offsets
  // coincide with the next one.
  const size_t nameOffset = GraphLoad_Align(sizeof(GRAPH_RESTORE_SOURCE));
  const size_t memoryOffset = nameOffset + GraphLoad_Align(nameBytes);
  const size_t alphaMemoryOffset = memoryOffset + GraphLoad_Align(memoryBytes);
  const size_t imageOffset = alphaMemoryOffset + GraphLoad_Align(alphaMemoryBytes);
  const size_t alphaOffset = imageOffset + GraphLoad_Align(size_t(imageBytes));
  // One zeroed allocation holds everything, so a single Memory_Free releases it and the pointers
  // of unused parts stay null. GraphLoad_RestorePicture relies on those nulls to tell the kinds of
  // source apart.
  uint8_t *block = static_cast<uint8_t *>(MEMORY_CALLOC(alphaOffset + size_t(alphaBytes)));
  if (block == nullptr) {
    Log_AddUtf16(failure);
    return nullptr;
  }
  GRAPH_RESTORE_SOURCE *source = reinterpret_cast<GRAPH_RESTORE_SOURCE *>(block);
  // A file name has at least its terminator, so nameBytes is nonzero exactly when a file name was
  // given.
  if (nameBytes != 0) {
    source->FileName = reinterpret_cast<wchar_t *>(block + nameOffset);
    std::memcpy(source->FileName, fullPath, nameBytes);
  } else if (memory != nullptr) {
    source->Memory = block + memoryOffset;
    source->MemorySize = int32_t(memoryBytes);
    if (memoryBytes != 0) std::memcpy(source->Memory, memory, memoryBytes);
    if (alphaMemoryBytes != 0) {
      source->AlphaMemory = block + alphaMemoryOffset;
      source->AlphaMemorySize = int32_t(alphaMemoryBytes);
      std::memcpy(source->AlphaMemory, alphaMemory, alphaMemoryBytes);
    }
  } else {
    GraphLoad_CopyPicture(image, block + imageOffset, imageBytes, &source->Image);
    if (alphaBytes != 0) GraphLoad_CopyPicture(alphaImage, block + alphaOffset, alphaBytes, &source->AlphaImage);
  }
  return source;
}

static void GraphLoad_FreeRestoreCache(GRAPHLOAD_RESTORE_CACHE *cache) {
  if (cache->Loaded) FreeBaseImage(&cache->Image);
  if (cache->HasAlpha) FreeBaseImage(&cache->Alpha);
  *cache = GRAPHLOAD_RESTORE_CACHE{};
}

// The previous Graph's picture serves when it came from the same file or memory image with the same
// options (cells cut from one picture share their restore source).
static int GraphLoad_SameSource(const GRAPH_RESTORE_SOURCE *a, const GRAPH_RESTORE_SOURCE *b) {
  if (a == b) return 1;
  // The options are compared as raw bytes. A difference that does not matter to the load costs one
  // more reload, while a picture loaded with other options is not reused.
  if (a == nullptr || b == nullptr || a->Mirror != b->Mirror || a->NoTransColor != b->NoTransColor ||
      a->SeparateAlpha != b->SeparateAlpha || std::memcmp(&a->LoadOption, &b->LoadOption, sizeof(a->LoadOption)) != 0)
    return 0;
  if (a->FileName != nullptr && b->FileName != nullptr) return std::wcscmp(a->FileName, b->FileName) == 0;
  // The sizes are compared before the contents, so memcmp stays inside both blocks. Equal bytes
  // are enough: two Graphs created separately from the same memory image share one reload.
  return a->FileName == nullptr && b->FileName == nullptr && a->MemorySize == b->MemorySize &&
         a->AlphaMemorySize == b->AlphaMemorySize && a->Memory != nullptr && b->Memory != nullptr &&
         std::memcmp(a->Memory, b->Memory, size_t(a->MemorySize)) == 0 &&
         (a->AlphaMemorySize == 0 || std::memcmp(a->AlphaMemory, b->AlphaMemory, size_t(a->AlphaMemorySize)) == 0);
}

// The picture of one restore source: its base-image copy, or the file or memory image loaded again
// (kept in the cache for the Graphs that follow). -1 (logged) when it cannot be read.
static int GraphLoad_RestorePicture(const GRAPH_RESTORE_SOURCE *source, GRAPHLOAD_RESTORE_CACHE *cache,
                                    const BASEIMAGE **image, const BASEIMAGE **alpha) {
  // A base-image source is handed out from its own block without touching the cache, so a picture
  // cached earlier survives it. Its pixels were copied after any mirroring, so nothing has to be
  // mirrored here.
  if (source->FileName == nullptr && source->Memory == nullptr) {
    *image = &source->Image;
    *alpha = source->AlphaImage.pixels != nullptr ? &source->AlphaImage : nullptr;
    return 0;
  }
  // The pointers given out for a cached picture lead into the cache, so they are valid only until
  // the next call that has to load another source.
  if (!cache->Loaded || !GraphLoad_SameSource(cache->Source, source)) {
    // The cache is emptied before the load, so after a failure it is marked as not loaded and the
    // next Graph with this source tries again instead of using an old picture.
    GraphLoad_FreeRestoreCache(cache);
    const int fromMemory = source->FileName == nullptr ? 1 : 0;
    // For a memory image the stored alpha block decides. For a file it is SeparateAlpha, which the
    // first load set to whether an alpha picture was really found, so a restore does not pick up
    // one that the Graph was created without.
    const int wantAlpha = fromMemory ? source->AlphaMemory != nullptr : source->SeparateAlpha != 0;
    const int loaded = CreateBaseImagePlusAlphaWithParam(
        &source->LoadOption, source->FileName, source->Memory, source->MemorySize, fromMemory, source->AlphaMemory,
        source->AlphaMemorySize, fromMemory, &cache->Image, wantAlpha ? &cache->Alpha : nullptr, source->Mirror,
        source->NoTransColor);
    if (loaded < 0) {
      if (fromMemory) {
        Log_AddUtf16(u"メモリからの画像データのローができませんでした");
      } else {
        Log_PrintfUtf16(u"Image File Load Error : %s", GraphLoad_Name(source->FileName));
      }
      return -1;
    }
    cache->Loaded = 1;
    cache->HasAlpha = loaded == 0 ? 1 : 0;
    cache->Source = source;
  }
  *image = &cache->Image;
  *alpha = cache->HasAlpha ? &cache->Alpha : nullptr;
  return 0;
}

// ---- Requests and jobs --------------------------------------------------------------------------

// Loads the request's picture into its Graph (request->Graph holds the handle).
static int GraphLoad_LoadNow(const GRAPH_LOAD_REQUEST *request, int onWorker) {
  // Flow: acquire the pictures, create or refill the Graph, record the restore source, release the
  // pictures. When no image loader takes the data, a new Graph may become a movie Graph instead.
  GRAPHLOAD_PICTURES pictures;
  if (GraphLoad_AcquireImages(request, &pictures) != 0) {
    // The movie attempt is for new Graphs from a file or memory only. A reused Graph must keep its
    // kind, and a failed DIB or base image has no data that a movie could be opened from.
    if (request->Reuse || (request->FileName == nullptr && request->Memory == nullptr)) return -1;
    if (request->FileName != nullptr && !GraphLoad_FileExists(&request->Param.Image, request->FileName)) {
      Log_PrintfUtf16(u"画像ファイル %s がありません", GraphLoad_Name(request->FileName));
      return -1;
    }
    if (Graphics_Graph_OpenMovie(request, request->Graph, request->FileName, request->Memory, request->MemorySize,
                                 request->TextureFlag, request->MovieSurfaceMode, onWorker) != 0) {
      return -1;
    }
    Graphics_Graph_Fill(request->Graph, 0, 0, 0, 0, onWorker);
    return 0;
  }
  // onWorker is passed down as the do-not-wait argument of Graphics_Graph_GetData. On a worker
  // this Graph's load is still counted as pending, so waiting for it would mean waiting for
  // itself.
  int result = Graphics_Graph_SetupFromBaseImage(&request->Param, request->Reuse, request->Graph, pictures.Used,
                                                 pictures.UsedAlpha, request->TextureFlag, onWorker);
  if (result == 0) {
    const int fromImage = request->FileName == nullptr && request->Memory == nullptr;
    // Runs while the pictures are still acquired and mirrored, so a base-image copy keeps the
    // mirrored pixels. DIBs are kept as the base image made from them. A failure here fails the
    // whole load, and a newly created Graph is then deleted by the caller.
    result = Graphics_Graph_SetRestoreSource(
        request->Param.NoRestoreSource, request->Graph, request->FileName, nullptr, nullptr, nullptr, request->Memory,
        request->MemorySize, request->AlphaMemory, request->AlphaMemorySize, fromImage ? pictures.Used : nullptr,
        fromImage ? pictures.UsedAlpha : nullptr, request->Mirror, &request->Param.Image,
        request->Param.NotUseTransColor, -1, onWorker);
    // Graphics_Graph_SetRestoreSource starts with SeparateAlpha at 1. For files it is corrected
    // here to what this load found.
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(request->Graph, onWorker);
    if (record != nullptr && record->RestoreSource != nullptr && request->FileName != nullptr)
      record->RestoreSource->SeparateAlpha = pictures.OwnAlpha;
  }
  GraphLoad_ReleasePictures(&pictures);
  return result;
}

// Cuts the request's picture into its cells (request->Handles and request->SourceGraph set).
static int GraphLoad_DivLoadNow(const GRAPH_LOAD_REQUEST *request, int onWorker) {
  GRAPHLOAD_PICTURES pictures;
  if (GraphLoad_AcquireImages(request, &pictures) != 0) {
    Log_PrintfUtf16(u"画像ファイル %s のロードに失敗しました", GraphLoad_Name(request->FileName));
    return -1;
  }
  // The mirror flag goes in as rightToLeft: the picture itself is already mirrored, so the columns
  // have to be counted from the right for each handle to get the same cell as without mirroring.
  int result = CreateDivGraphFromGraphImage(
      &request->Param, request->Reuse, request->SourceGraph, pictures.Used, pictures.UsedAlpha, request->CellCount,
      request->Columns, request->Rows, request->FloatPositions, request->CellWidth, request->CellWidthF,
      request->CellHeight, request->CellHeightF, request->StepX, request->StepXF, request->StepY, request->StepYF,
      request->Handles, request->TextureFlag, request->Mirror, onWorker);
  if (result != 0) {
    Log_PrintfUtf16(u"画像ファイル %s の分割読み込みに失敗しました", GraphLoad_Name(request->FileName));
  } else {
    const int fromImage = request->FileName == nullptr && request->Memory == nullptr;
    // The source is built once, on the first cell, and the other cells take references to it. A
    // division into 100 cells thus keeps one file name or one copy of the data, and the shared
    // pointer is the quickest match for the restore's cache.
    const int first = request->Handles[0];
    result = Graphics_Graph_SetRestoreSource(request->Param.NoRestoreSource, first, request->FileName, nullptr, nullptr,
                                             nullptr, request->Memory, request->MemorySize, request->AlphaMemory,
                                             request->AlphaMemorySize, fromImage ? pictures.Used : nullptr,
                                             fromImage ? pictures.UsedAlpha : nullptr, request->Mirror,
                                             &request->Param.Image, request->Param.NotUseTransColor, -1, onWorker);
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(first, onWorker);
    if (record != nullptr && record->RestoreSource != nullptr && request->FileName != nullptr)
      record->RestoreSource->SeparateAlpha = pictures.OwnAlpha;
    // The loop stops at the first failure, which makes the whole division fail. Cells that already
    // took a reference give it up when they are released.
    for (int i = 1; i < request->CellCount && result == 0; ++i)
      result = Graphics_Graph_CopyRestoreSource(request->Handles[i], first, onWorker);
  }
  GraphLoad_ReleasePictures(&pictures);
  return result;
}

// Packs a request into a job: the record, the file name made absolute, the base-image records and a
// division's handle array. Null when the job cannot be made.
static ASYNC_LOAD_JOB *GraphLoad_MakeJob(const GRAPH_LOAD_REQUEST *request, const int32_t *handles, int handleCount,
                                         ASYNC_LOAD_CALLBACK callback) {
  wchar_t fullPath[GRAPHLOAD_FULL_PATH_UNITS];
  const wchar_t *name = nullptr;
  if (request->FileName != nullptr) {
    // The job may run after the current directory has changed, so the name is made absolute now. A
    // name too long for the buffer gives no job at all.
    if (BuildFullPath(request->FileName, fullPath, sizeof(fullPath), nullptr) < 0) return nullptr;
    name = fullPath;
  }
  const int imageBytes = request->Image != nullptr ? int(sizeof(BASEIMAGE)) : 0;
  const int alphaBytes = request->AlphaImage != nullptr ? int(sizeof(BASEIMAGE)) : 0;
  const int handleBytes = handles != nullptr ? int(sizeof(int32_t)) * handleCount : 0;
  return ASyncLoad_MakeJob(callback, [&](uint8_t *args, int *offset) {
    // The packing order is a contract with GraphLoad_UnpackJob: request, name, picture record,
    // alpha record, handles. Items that are absent are packed with length 0 so that the order
    // stays the same.
    ASyncLoad_PackBytes(args, offset, request, int(sizeof(*request)));
    ASyncLoad_PackString(args, offset, name);
    // Only the BASEIMAGE record is copied, not its pixels, and memory images and DIBs travel as
    // the plain pointers in the request. The caller has to keep that data alive and unchanged
    // until the job has run.
    ASyncLoad_PackBytes(args, offset, request->Image, imageBytes);
    ASyncLoad_PackBytes(args, offset, request->AlphaImage, alphaBytes);
    ASyncLoad_PackBytes(args, offset, handles, handleBytes);
  });
}

// Unpacks a job's request into data; -1 when the job's data is not what GraphLoad_QueueJob packed.
static int GraphLoad_UnpackJob(ASYNC_LOAD_JOB *job, GRAPHLOAD_JOB_DATA *data) {
  // These defaults are set before anything can fail, because both job functions read Graph,
  // SourceGraph, Reuse, Handles and PackedCount even after an unpacking error.
  data->Request.Graph = data->Request.SourceGraph = -1;
  data->Request.Reuse = 1;  // nothing to delete when the record cannot be read
  data->Handles = nullptr;
  data->PackedHandles = nullptr;
  data->PackedCount = 0;
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0, bytes = 0;
  if (!ASyncLoad_UnpackRecord(args, &offset, &data->Request)) return -1;
  GRAPH_LOAD_REQUEST &r = data->Request;
  const wchar_t *name = ASyncLoad_UnpackString(args, &offset);
  // The pointers inside the unpacked request are those of the thread that queued it and may be
  // stale, so the name, both picture records and the handle array are each replaced by the job's
  // own copy or by null.
  r.FileName = nullptr;
  if (name != nullptr) {
    // The packed text need not be aligned for wchar_t.
    const uint8_t *text = reinterpret_cast<const uint8_t *>(name);
    size_t units = 0;
    // Stops at the terminator or after 2047 units, so index 2047 at most is written with the
    // closing zero and the buffer cannot be overrun.
    while (units + 1 < GRAPHLOAD_FULL_PATH_UNITS) {
      std::memcpy(&data->FileName[units], text + units * sizeof(wchar_t), sizeof(wchar_t));
      if (data->FileName[units] == 0) break;
      ++units;
    }
    data->FileName[units] = 0;
    r.FileName = data->FileName;
  }
  r.Image = ASyncLoad_UnpackRecord(args, &offset, &data->Image) ? &data->Image : nullptr;
  r.AlphaImage = ASyncLoad_UnpackRecord(args, &offset, &data->AlphaImage) ? &data->AlphaImage : nullptr;
  const void *handles = ASyncLoad_UnpackBytes(args, &offset, &bytes);
  r.Handles = nullptr;
  if (bytes > 0) {
    // The packed length has to match the cell count exactly, since the division later indexes the
    // array by CellCount. With four-byte handles and 6 cells that is 24 bytes.
    if (bytes != int(sizeof(int32_t)) * r.CellCount) return -1;
    data->PackedHandles = static_cast<const uint8_t *>(handles);
    data->PackedCount = r.CellCount;
    data->Handles = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (data->Handles == nullptr) return -1;
    std::memcpy(data->Handles, handles, size_t(bytes));
    r.Handles = data->Handles;
  }
  return 0;
}

// Worker side of Graphics_Graph_RunLoadRequest. When unpacking fails the load is skipped, but the
// handle job is still finished, so that the Graph does not stay pending. A reused Graph is kept on
// failure, a new one is not.
static int GraphLoad_Job(ASYNC_LOAD_JOB *job) {
  GRAPHLOAD_JOB_DATA data;
  const int unpacked = GraphLoad_UnpackJob(job, &data);
  const GRAPH_LOAD_REQUEST &request = data.Request;
  const int result = unpacked == 0 ? GraphLoad_LoadNow(&request, 1) : -1;
  Memory_Free(data.Handles);
  return ASyncLoad_FinishHandleJob(request.Graph, result, !request.Reuse);
}

// A division's job. Failed cells are deleted; the caller's handle array is not written from here
// (it may be gone by the time the job runs), so its entries become invalid handles instead of -1.
static int GraphLoad_DivJob(ASYNC_LOAD_JOB *job) {
  GRAPHLOAD_JOB_DATA data;
  const int unpacked = GraphLoad_UnpackJob(job, &data);
  const GRAPH_LOAD_REQUEST &request = data.Request;
  const int result = unpacked == 0 && data.Handles != nullptr ? GraphLoad_DivLoadNow(&request, 1) : -1;
  // The source Graph exists only for new cells. It is finished and deleted whatever the result,
  // because the cells hold the shared picture themselves and it lives until its last Graph goes.
  if (!request.Reuse) {
    ASyncLoad_FinishHandleJob(request.SourceGraph, result, 0);
    Handle_Delete(request.SourceGraph);
  }
  for (int i = 0; i < data.PackedCount; ++i) {
    int32_t cell;
    // Read from the packed array and not from data.Handles, which is null when its allocation
    // failed; the cells still have to be finished then.
    std::memcpy(&cell, data.PackedHandles + sizeof(cell) * size_t(i), sizeof(cell));
    ASyncLoad_FinishHandleJob(cell, result, !request.Reuse);
  }
  Memory_Free(data.Handles);
  return result;
}

// Deletes the handles a failed division created, writing -1 into their entries.
static void GraphLoad_DeleteCells(int32_t *handles, int count, int32_t *source, int pending) {
  for (int i = 0; i < count; ++i) {
    // Entries below 0 were not created. The caller sets every entry to -1 before creating, so a
    // creation that stops half way can be undone by the same function.
    if (handles[i] < 0) continue;
    // These handles were created with one pending load. No job will finish it any more, so it is
    // taken back before the handle is deleted.
    if (pending) Handle_DecASyncLoadCount(handles[i]);
    Handle_Delete(handles[i]);
    handles[i] = -1;
  }
  if (*source >= 0) {
    if (pending) Handle_DecASyncLoadCount(*source);
    Handle_Delete(*source);
    *source = -1;
  }
}

// A request for graph (or a new handle when not reused) with param, or the current settings when null.
static void GraphLoad_InitRequest(GRAPH_LOAD_REQUEST *request, const GRAPH_LOAD_PARAM *param, int reuse, int graph,
                                  int textureFlag, int mirror) {
  *request = GRAPH_LOAD_REQUEST{};
  if (param != nullptr) {
    request->Param = *param;
  } else {
    InitGraphLoadParam(&request->Param);
  }
  // Everything not set here stays zero from the reset above: no source of any kind, no cells, and
  // steps of 0, which a division reads as the cell size.
  request->Reuse = reuse;
  request->Graph = graph;
  request->SourceGraph = -1;
  request->TextureFlag = textureFlag;
  request->Mirror = mirror;
}

static void GraphLoad_SetMemory(GRAPH_LOAD_REQUEST *request, const void *memory, int size, const void *alphaMemory,
                                int alphaSize) {
  request->Memory = memory;
  request->MemorySize = size;
  request->AlphaMemory = alphaMemory;
  // Without alpha memory the size is forced to 0, so a stray size from the caller cannot reach the
  // loader.
  request->AlphaMemorySize = alphaMemory != nullptr ? alphaSize : 0;
}

// ---- Loading ------------------------------------------------------------------------------------

int Graphics_Graph_RunLoadRequest(const GRAPH_LOAD_REQUEST *request, int asyncFlag, int onWorker) {
  // Returns the new handle for a fresh Graph and 0 for a reused one, or -1. With a queued load the
  // handle is returned before the picture is there; the pending count on it makes later calls
  // wait. The request is copied first, so the caller's record is not altered.
  if (request == nullptr) return -1;
  if (!onWorker) WaitWhileInactive();
  const int queued = ASyncLoad_ShouldQueue(asyncFlag, onWorker);
  GRAPH_LOAD_REQUEST r = *request;
  if (r.Reuse) {
    // A Graph that is still loading is refused instead of being filled by two loads at once.
    if (Handle_IsASyncLoading(r.Graph) != 0) return -1;
    if (queued || onWorker) Handle_IncASyncLoadCount(r.Graph, -1);
  } else {
    // The pending count starts at 1 when a job or a worker does the load, so that other users of
    // the handle wait. The direct worker path lowers it again after the load.
    r.Graph = Handle_Create(HANDLE_TYPE_GRAPH, queued || onWorker ? 1 : 0, -1);
    if (r.Graph < 0) return -1;
  }
  int result;
  if (queued) {
    result = ASyncLoad_QueueHandleJob(r.Graph, GraphLoad_MakeJob(&r, nullptr, 0, GraphLoad_Job));
  } else {
    result = GraphLoad_LoadNow(&r, onWorker);
    if (onWorker) Handle_DecASyncLoadCount(r.Graph);
  }
  if (result == 0) return r.Reuse ? 0 : r.Graph;
  // Reached after a failed load or a failed queueing. Only a handle made by this call is deleted;
  // a reused Graph stays with its owner.
  if (!r.Reuse) Handle_Delete(r.Graph);
  return -1;
}

// Unlike the single load this returns 0 or -1, and the handles go into the caller's array. New
// cells are cut from a temporary source Graph that holds the whole picture and is deleted
// afterwards.
int Graphics_Graph_RunDivLoadRequest(const GRAPH_LOAD_REQUEST *request, int asyncFlag, int onWorker) {
  if (request == nullptr || request->Handles == nullptr || request->CellCount <= 0) return -1;
  if (!onWorker) WaitWhileInactive();
  const int queued = ASyncLoad_ShouldQueue(asyncFlag, onWorker);
  const int pending = queued || onWorker;
  GRAPH_LOAD_REQUEST r = *request;
  int32_t *handles = r.Handles;
  r.SourceGraph = -1;
  if (r.Reuse) {
    // The whole array is checked before any count is raised, so a refusal half way leaves nothing
    // to undo.
    for (int i = 0; i < r.CellCount; ++i) {
      if (Handle_IsASyncLoading(handles[i]) != 0) return -1;
    }
    for (int i = 0; pending && i < r.CellCount; ++i) Handle_IncASyncLoadCount(handles[i], -1);
  } else {
    for (int i = 0; i < r.CellCount; ++i) handles[i] = -1;
    // One pass more than there are cells: the last creates the source Graph. With 4 cells, passes
    // 0 to 3 fill handles and pass 4 fills SourceGraph. A failure at any point deletes what exists
    // and leaves -1 in the array.
    for (int i = 0; i <= r.CellCount; ++i) {
      int32_t &slot = i < r.CellCount ? handles[i] : r.SourceGraph;
      slot = Handle_Create(HANDLE_TYPE_GRAPH, pending, -1);
      if (slot < 0) {
        GraphLoad_DeleteCells(handles, r.CellCount, &r.SourceGraph, pending);
        return -1;
      }
    }
  }
  if (queued) {
    // One job for every cell and the source: each handle is held until the job is recorded on it.
    const int job = ASyncLoad_QueueJob(GraphLoad_MakeJob(&r, handles, r.CellCount, GraphLoad_DivJob));
    if (job >= 0) {
      // The job number is recorded on each handle it will finish, the temporary source included.
      // From here on the job owns the pending counts and the cleanup, so this function returns
      // without touching the handles again.
      for (int i = 0; i < r.CellCount; ++i) ASyncLoad_RecordHandleJob(handles[i], job);
      if (!r.Reuse) ASyncLoad_RecordHandleJob(r.SourceGraph, job);
      return 0;
    }
  } else if (GraphLoad_DivLoadNow(&r, onWorker) == 0) {
    // The load has run here, so each count raised or created above is taken back once. The source
    // can go at once because each cell keeps its own hold on the shared picture.
    for (int i = 0; pending && i < r.CellCount; ++i) Handle_DecASyncLoadCount(handles[i]);
    if (!r.Reuse) {
      if (pending) Handle_DecASyncLoadCount(r.SourceGraph);
      Handle_Delete(r.SourceGraph);
    }
    return 0;
  }
  // Common failure path of queueing and direct loading. Reused Graphs only lose the pending count
  // raised above; new cells and the source are deleted.
  if (r.Reuse) {
    for (int i = 0; pending && i < r.CellCount; ++i) Handle_DecASyncLoadCount(handles[i]);
  } else {
    GraphLoad_DeleteCells(handles, r.CellCount, &r.SourceGraph, pending);
  }
  return -1;
}

int Graphics_Graph_SetupFromBaseImage(const GRAPH_LOAD_PARAM *param, int reuse, int graph, const BASEIMAGE *image,
                                      const BASEIMAGE *alpha, int textureFlag, int onWorker) {
  (void)textureFlag;
  if (param == nullptr || image == nullptr) return -1;
  // The parameters and picture records are copied because they are changed below: the transparent
  // colour may be replaced and the pixel formats are completed. The pixels themselves stay shared
  // with the caller.
  GRAPH_LOAD_PARAM p = *param;
  BASEIMAGE picture = *image, pictureAlpha = alpha != nullptr ? *alpha : BASEIMAGE{};
  BASEIMAGE keyed{};
  // Turning the colour into alpha needs a picture with an alpha channel, which determines the
  // Graph's format, so it is done only when the Graph is being created and the transparent colour
  // is in use.
  const int toAlpha = !reuse && p.TransColorToAlpha != 0 && p.NotUseTransColor == 0;
  if (toAlpha) {
    if (GraphLoad_TransColorToAlpha(image, p.Create.TransColor, &keyed) != 0) return -1;
    picture = keyed;
  }
  UpdatePixelFormatUnusedMask(&picture.format);
  if (alpha != nullptr) UpdatePixelFormatUnusedMask(&pictureAlpha.format);
  const BASEIMAGE *alphaUsed = alpha != nullptr ? &pictureAlpha : nullptr;
  // The colour read goes straight into the local parameters, so the creation below uses it. If the
  // pixel cannot be read, the colour from the parameters stays in force.
  const int topLeft = p.TransColorFromTopLeft == 1 && GraphLoad_TopLeftColour(&picture, &p.Create.TransColor) == 0;
  int result = -1;
  if (reuse) {
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
    // A Graph filled again must have the picture's size, and so must its alpha picture.
    if (record != nullptr && record->Orig != nullptr && record->Width == picture.width &&
        record->Height == picture.height &&
        (alpha == nullptr || (alpha->width == picture.width && alpha->height == picture.height))) {
      // The colour is stored in the shared picture, so it also applies to other Graphs cut from
      // the same one.
      if (topLeft) record->Orig->TransColor = p.Create.TransColor;
      result = Graphics_Graph_FillFromImageAt(&picture, alphaUsed, 0, 0, graph, GraphLoad_TransFlag(&p), onWorker);
    }
  } else if (Graphics_Graph_CreateFromBaseImageFormat(&p.Create, graph, &picture, alphaUsed, onWorker) == 0) {
    result = Graphics_Graph_FillFromImageAt(&picture, alphaUsed, 0, 0, graph, GraphLoad_TransFlag(&p), onWorker);
  }
  // The keyed copy is only needed until the transfer above is over, and it is freed on success and
  // on failure alike.
  if (toAlpha) FreeBaseImage(&keyed);
  return result;
}

int Graphics_Graph_LoadFileW(const wchar_t *path, int textureFlag, int mirror, int surfaceMode) {
  if (path == nullptr) return -1;
  GRAPH_LOAD_REQUEST request;
  GraphLoad_InitRequest(&request, nullptr, 0, -1, textureFlag, mirror);
  request.FileName = path;
  request.MovieSurfaceMode = surfaceMode;
  // The path is only borrowed: a queued job packs its own absolute copy, so the caller may release
  // it as soon as this returns.
  return Graphics_Graph_RunLoadRequest(&request, IsASyncLoadEnabled(), 0);
}

int Graphics_Graph_LoadFile(const char *path, int textureFlag, int mirror, int surfaceMode) {
  if (path == nullptr) return -1;
  wchar_t buffer[IMAGE_LOAD_PATH_STACK_UNITS];
  wchar_t *allocated = nullptr;
  // The wide path lies in the stack buffer or, when that is too small, in the allocated one.
  // Freeing it after the call is fine for queued loads too, since the job carries a copy of the
  // name.
  const wchar_t *wide = BaseImageLoad_WidenPath(path, buffer, &allocated);
  const int result = wide != nullptr ? Graphics_Graph_LoadFileW(wide, textureFlag, mirror, surfaceMode) : -1;
  Memory_Free(allocated);
  return result;
}

// The public flag is the inverse of the internal one: flag 0 passes a texture flag of 1, and any
// other value passes 0.
int LoadGraphFile(const char *path, int flag) { return Graphics_Graph_LoadFile(path, flag == 0 ? 1 : 0, 0, 0); }

int Graphics_Graph_CreateFromBaseImageParam(const GRAPH_LOAD_PARAM *param, int reuse, int graph, const BASEIMAGE *image,
                                            const BASEIMAGE *alpha, int textureFlag, int mirror, int asyncFlag,
                                            int onWorker) {
  if (param == nullptr || image == nullptr) return -1;
  GRAPH_LOAD_REQUEST request;
  GraphLoad_InitRequest(&request, param, reuse, graph, textureFlag, mirror);
  // Only the pointers are stored. With an asynchronous load the pixels of both pictures have to
  // stay valid until the job has finished.
  request.Image = image;
  request.AlphaImage = alpha;
  return Graphics_Graph_RunLoadRequest(&request, asyncFlag, onWorker);
}

int Graphics_Graph_CreateFromMemoryImageParam(const GRAPH_LOAD_PARAM *param, int reuse, int graph, const void *memory,
                                              int size, const void *alphaMemory, int alphaSize, int textureFlag,
                                              int mirror, int asyncFlag) {
  if (param == nullptr || memory == nullptr || size <= 0) return -1;
  GRAPH_LOAD_REQUEST request;
  GraphLoad_InitRequest(&request, param, reuse, graph, textureFlag, mirror);
  // The memory is not copied here. A queued load reads it later on a worker, so it has to outlive
  // the job; the restore source then keeps a copy of its own.
  GraphLoad_SetMemory(&request, memory, size, alphaMemory, alphaSize);
  return Graphics_Graph_RunLoadRequest(&request, asyncFlag, 0);
}

int CreateGraphFromBaseImages(const BASEIMAGE *image, const BASEIMAGE *alpha, int textureFlag, int asyncFlag) {
  if (image == nullptr) return -1;
  // Runs the setup directly instead of going through a request, so nothing is queued here and no
  // restore source is recorded. A nonzero asyncFlag means that the call counts as worker code: the
  // handle is pending during the setup and released right after it.
  const int graph = Handle_Create(HANDLE_TYPE_GRAPH, asyncFlag != 0 ? 1 : 0, -1);
  if (graph < 0) return -1;
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int result = Graphics_Graph_SetupFromBaseImage(&param, 0, graph, image, alpha, textureFlag, asyncFlag);
  if (asyncFlag) Handle_DecASyncLoadCount(graph);
  if (result != 0) {
    Handle_Delete(graph);
    return -1;
  }
  return graph;
}

// ---- Division -----------------------------------------------------------------------------------

int CreateDivGraphFromGraphImage(const GRAPH_LOAD_PARAM *param, int reuse, int source, const BASEIMAGE *image,
                                 const BASEIMAGE *alpha, int count, int columns, int rows, int floatPositions,
                                 int cellWidth, float cellWidthF, int cellHeight, float cellHeightF, int stepX,
                                 float stepXF, int stepY, float stepYF, int32_t *handles, int textureFlag,
                                 int rightToLeft, int onWorker) {
  // The cell product is taken in 64 bits so that large column and row counts cannot overflow. Zero
  // steps pass the check because they have a meaning of their own; the float sizes are tested only
  // when they are used, in a form that also refuses NaN.
  if (param == nullptr || image == nullptr || handles == nullptr || count <= 0 || columns <= 0 || rows <= 0 ||
      int64_t(count) > int64_t(columns) * rows || cellWidth <= 0 || cellHeight <= 0 || stepX < 0 || stepY < 0 ||
      (floatPositions && !(cellWidthF > 0.0f && cellHeightF > 0.0f && stepXF >= 0.0f && stepYF >= 0.0f))) {
    return -1;
  }
  // A step is the distance between the left or top edges of neighbouring cells. A step of 0 means
  // that the cells touch: with a cell width of 32, column 3 starts at 96.
  if (stepX == 0) stepX = cellWidth;
  if (stepY == 0) stepY = cellHeight;
  if (stepXF == 0.0f) stepXF = cellWidthF;
  if (stepYF == 0.0f) stepYF = cellHeightF;

  if (reuse) {
    BASEIMAGE picture = *image, pictureAlpha = alpha != nullptr ? *alpha : BASEIMAGE{};
    UpdatePixelFormatUnusedMask(&picture.format);
    if (alpha != nullptr) UpdatePixelFormatUnusedMask(&pictureAlpha.format);
    // Refilling needs room for the complete grid, whatever the count: 4 columns with a step of 32
    // need a width of 128, even if only 3 cells are asked for. New cells are checked one at a time
    // further down.
    if (picture.width < int64_t(columns) * stepX || picture.height < int64_t(rows) * stepY) {
      Log_AddUtf16(GRAPHLOAD_DIV_TOO_LARGE);
      return -1;
    }
    if (alpha != nullptr && (alpha->width != picture.width || alpha->height != picture.height)) return -1;
    uint32_t transColor = 0;
    if (param->TransColorFromTopLeft == 1 && GraphLoad_TopLeftColour(&picture, &transColor) == 0) {
      for (int i = 0; i < count; ++i) {
        GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(handles[i], onWorker);
        // The handles need not share one picture, so the colour is written through each of them. A
        // handle without a record or a shared picture is passed over.
        if (record != nullptr && record->Orig != nullptr) record->Orig->TransColor = transColor;
      }
    }
    return Graphics_Graph_BltImageToDivGraphs(&picture, alpha != nullptr ? &pictureAlpha : nullptr, count, columns,
                                              rows, stepX, stepXF, stepY, stepYF, handles, rightToLeft,
                                              GraphLoad_TransFlag(param), onWorker);
  }

  // The whole picture goes into the source Graph first, and the cells are then derived as
  // rectangles of it, so no pixels are copied per cell.
  if (Graphics_Graph_SetupFromBaseImage(param, 0, source, image, alpha, textureFlag, onWorker) != 0) return -1;
  const GRAPH_HANDLE_DATA *from = Graphics_Graph_GetData(source, onWorker);
  if (from == nullptr) return -1;
  const int64_t width = from->Width, height = from->Height;
  int cell = 0;
  for (int j = 0; j < rows && cell < count; ++j) {
    for (int k = 0; k < columns && cell < count; ++k, ++cell) {
      // From right to left, 4 columns give k = 0 column 3, k = 1 column 2 and so on. With a step
      // of 32, the first handle then starts at x = 96. Rows keep their order.
      const int column = rightToLeft ? columns - 1 - k : k;
      const int64_t x = int64_t(column) * stepX, y = int64_t(j) * stepY;
      // The test uses the step, not the cell width. In a picture 100 wide with a step of 32,
      // columns 0 to 2 end at 96 and pass, while column 3 would end at 128 and fails. Cells
      // derived before a failure are left to the caller to delete.
      if (x + stepX > width || int64_t(j + 1) * stepY > height) {
        Log_AddUtf16(GRAPHLOAD_DIV_TOO_LARGE);
        return -1;
      }
      if (Graphics_Graph_Derive(handles[cell], floatPositions, int(x), float(column) * stepXF, int(y),
                                float(j) * stepYF, cellWidth, cellWidthF, cellHeight, cellHeightF, source,
                                onWorker) != 0) {
        Log_AddUtf16(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
        return -1;
      }
    }
  }
  return 0;
}

int CreateDivGraphFromMemoryImage(const void *memory, int size, int count, int columns, int rows, int cellWidth,
                                  int cellHeight, int32_t *handles, int textureFlag, int mirror,
                                  const void *alphaMemory, int alphaSize) {
  if (memory == nullptr || size <= 0 || handles == nullptr) return -1;
  GRAPH_LOAD_REQUEST request;
  GraphLoad_InitRequest(&request, nullptr, 0, -1, textureFlag, mirror);
  GraphLoad_SetMemory(&request, memory, size, alphaMemory, alphaSize);
  // The steps are left at 0, so the cells lie edge to edge. Counts that do not fit together are
  // refused later, by the request and by the division itself.
  request.CellCount = count;
  request.Columns = columns;
  request.Rows = rows;
  request.CellWidth = cellWidth;
  request.CellWidthF = float(cellWidth);
  request.CellHeight = cellHeight;
  request.CellHeightF = float(cellHeight);
  request.Handles = handles;
  return Graphics_Graph_RunDivLoadRequest(&request, IsASyncLoadEnabled(), 0);
}

// ---- Restore sources ----------------------------------------------------------------------------

int Graphics_Graph_SetRestoreSource(int noRestoreSource, int graph, const wchar_t *fileName,
                                    const PIXELFORMAT *dibFormat, void *dib, void *alphaDib, const void *memory,
                                    int memorySize, const void *alphaMemory, int alphaMemorySize,
                                    const BASEIMAGE *image, const BASEIMAGE *alphaImage, int mirror,
                                    const IMAGE_LOAD_PARAM *loadOption, int noTransColor, int source, int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  // A source of -1 means that none is given. When there is one, its reference is shared and the
  // other source arguments are not stored.
  const GRAPH_HANDLE_DATA *from = source >= 0 ? Graphics_Graph_GetData(source, onWorker) : nullptr;
  if (record == nullptr || (source >= 0 && from == nullptr)) return -1;
  // The old source goes first, so the Graph has none if a later step fails or if noRestoreSource
  // is set. A Graph refilled with a new picture cannot be restored to the previous one.
  Graphics_Graph_ReleaseRestoreSource(record);
  BASEIMAGE dibImage, dibAlpha;
  if (dib != nullptr) {
    if (BaseImage_Platform_DescribeBitmapSection(dib, dibFormat, &dibImage) != 0 ||
        (alphaDib != nullptr && BaseImage_Platform_DescribeBitmapSection(alphaDib, dibFormat, &dibAlpha) != 0)) {
      return -1;
    }
    // A bitmap section is only described as a base image here; its pixels are copied when the
    // restore source is built, so the two local records do not outlive their use.
    image = &dibImage;
    alphaImage = alphaDib != nullptr ? &dibAlpha : nullptr;
  }
  if (noRestoreSource) return 0;
  if (from == nullptr && (fileName != nullptr || memory != nullptr || image != nullptr)) {
    GRAPH_RESTORE_SOURCE *restore =
        GraphLoad_NewRestoreSource(fileName, memory, memorySize, alphaMemory, alphaMemorySize, image, alphaImage);
    if (restore == nullptr) return -1;
    if (loadOption != nullptr) {
      restore->LoadOption = *loadOption;
    } else {
      InitImageLoadParam(&restore->LoadOption, 0);
    }
    restore->Mirror = mirror;
    restore->NoTransColor = noTransColor;
    restore->SeparateAlpha = 1;
    // The one reference belongs to this Graph; each further Graph adds its own through
    // Graphics_Graph_CopyRestoreSource.
    restore->RefCount = 1;
    record->RestoreSource = restore;
  } else if (from != nullptr && from->RestoreSource != nullptr) {
    // The count is atomic because worker jobs and the calling thread may take and drop references
    // to the same block at the same time. The reference is taken before the pointer is stored.
    __atomic_add_fetch(&from->RestoreSource->RefCount, 1, __ATOMIC_ACQ_REL);
    record->RestoreSource = from->RestoreSource;
  }
  return 0;
}

int Graphics_Graph_CopyRestoreSource(int graph, int source, int onWorker) {
  // With source given and everything else empty, the call drops the old source of graph and takes
  // a reference to that of source. If source has none, graph ends up without one and the result is
  // still 0.
  return Graphics_Graph_SetRestoreSource(0, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                         nullptr, 0, nullptr, 0, source, onWorker);
}

void Graphics_Graph_ReleaseRestoreSource(GRAPH_HANDLE_DATA *record) {
  if (record == nullptr || record->RestoreSource == nullptr) return;
  GRAPH_RESTORE_SOURCE *restore = record->RestoreSource;
  // The pointer is cleared before the reference is dropped, so the record does not point to a
  // freed block and a second call does nothing. The last holder frees the block, which contains
  // the name and all pixel copies.
  record->RestoreSource = nullptr;
  if (__atomic_sub_fetch(&restore->RefCount, 1, __ATOMIC_ACQ_REL) == 0) Memory_Free(restore);
}

// ---- Device loss --------------------------------------------------------------------------------

int Graphics_Graph_RestoreAll(void) {
  Log_AddUtf16(u"グラフィックを復帰します\n");
  HANDLE_TYPE_MANAGER &graphs = HandleManagerTable[HANDLE_TYPE_GRAPH];
  if (graphs.Initialized && graphs.Num > 0) {
    // The marks of all shared pictures are cleared in a pass of their own. Clearing them in the
    // restoring loop would reset a picture already refilled through an earlier Graph. Unused
    // indexes hold null and are skipped.
    for (int i = graphs.LowestIndex; i <= graphs.HighestIndex; ++i) {
      const GRAPH_HANDLE_DATA *record = reinterpret_cast<const GRAPH_HANDLE_DATA *>(graphs.Records[i]);
      if (record != nullptr && record->Orig != nullptr) record->Orig->Restored = 0;
    }
    const int transFlag = g_GraphicsSystem.CreateSettings.NotUseTransColor == 0 ? 1 : 0;
    // The cache holds one picture, so it helps Graphs that follow each other in the table. 16
    // cells of one file read it once, while Graphs in the order A, B, A load three times.
    GRAPHLOAD_RESTORE_CACHE cache{};
    for (int i = graphs.LowestIndex; i <= graphs.HighestIndex; ++i) {
      GRAPH_HANDLE_DATA *record = reinterpret_cast<GRAPH_HANDLE_DATA *>(graphs.Records[i]);
      if (record == nullptr || record->Orig == nullptr || record->RestoreSource == nullptr || record->Orig->Restored)
        continue;
      const int graph = record->Header.Handle;
      const BASEIMAGE *image = nullptr, *alpha = nullptr;
      // A source that cannot be read leaves its Graph as it is, and the restore goes on with the
      // next one.
      if (GraphLoad_RestorePicture(record->RestoreSource, &cache, &image, &alpha) != 0) continue;
      GRAPH_ORIG_DATA *orig = record->Orig;
      // Block-compressed pictures are sent whole, from (0, 0) and at full size, and then marked as
      // restored, so the other Graphs cut from them are skipped. In other formats each Graph
      // refills its own rectangle, starting at the source point it remembers.
      if (orig->FormatIndex >= GRAPHLOAD_FIRST_BLOCK_FORMAT && orig->FormatIndex <= GRAPHLOAD_LAST_BLOCK_FORMAT) {
        Graphics_BltBmpOrBaseImageToGraph3(0, 0, image->width, image->height, 0, 0, graph, image, alpha,
                                           orig->Desc.BlendImage, transFlag, 1, 0);
        orig->Restored = 1;
      } else {
        Graphics_Graph_FillFromImageAt(image, alpha, record->SourceX, record->SourceY, graph, transFlag, 0);
      }
    }
    GraphLoad_FreeRestoreCache(&cache);
  }
  return Log_AddUtf16(u"グラフィックの復帰が完了しました\n");
}

// Keeps every Graph but those that go with a lost device.
static int GraphLoad_KeepOnDeviceLoss(HANDLE_HEADER *header) {
  const GRAPH_HANDLE_DATA *record = reinterpret_cast<const GRAPH_HANDLE_DATA *>(header);
  // Nonzero keeps the Graph. One without a shared picture, such as a handle whose load has not got
  // that far, is kept whatever its flag says.
  return record->Orig == nullptr || record->DeleteOnDeviceLost == 0;
}

int Graphics_Graph_DeleteDeviceLostGraphs(void) {
  Handle_DeleteAll(HANDLE_TYPE_GRAPH, GraphLoad_KeepOnDeviceLoss);
  return 0;
}

int SetGraphDeleteOnDeviceLost(int graph, int flag) {
  // Does not wait for a pending load: the flag is a plain field of the record, so it can be set
  // while the picture is still on its way.
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 1);
  if (record == nullptr) return -1;
  record->DeleteOnDeviceLost = flag != 0 ? 1 : 0;
  return 0;
}

int SetGraphLostFlagPointer(int graph, int32_t *flag) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr) return -1;
  // Only the address is kept, and it is written when the Graph is deleted, so the integer has to
  // live as long as the Graph or be detached first by passing null. It is set to 0 here so that a
  // later 1 is unambiguous.
  record->LostFlag = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

int HasGraphRestoreCallback(void) { return g_GraphicsSystem.GraphRestoreFunction != nullptr ? 1 : 0; }
