// Image loading: reads a file whole (or takes a caller's memory image), offers it as a memory stream to
// the caller's loaders and then to the format loaders in table order, applies the post-processing that
// the settings ask for (mirror, decompression, transparent colour or premultiplied alpha) and hands the
// result out as a base image or as a device-independent bitmap. Also the bounded stream reader that
// every loader reads through.
// Calls: QnFile (file access and memory streams), QnBaseImage*, QnChar, QnMemory. State: none of its
// own; InitImageLoadParam snapshots the settings of g_BaseImageState.

#include "QnBaseImageLoad.h"

#include <cstring>
#include <initializer_list>

#include "QnBase.h"
#include "QnChar.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

// BITMAPINFO with a 40-byte header and room for a 256-entry colour table.
static constexpr int LOAD_DIB_INFO_BYTES = 40 + 256 * 4;

// ---- The loader table -----------------------------------------------------------------------------

const BASEIMAGE_LOADER DefaultImageLoaderTable[] = {
    BaseImage_LoadBMP,  BaseImage_LoadJPEG, BaseImage_LoadPNGFromMemory, BaseImage_LoadPNG, BaseImage_LoadTGA,
    BaseImage_LoadDDS,  BaseImage_LoadTIFF, BaseImage_LoadBGRA,          BaseImage_LoadQBIM, nullptr,
};

// ---- Reader helpers -------------------------------------------------------------------------------

int ImageReader_Open(IMAGE_READER *reader, DATA_STREAM *stream) {
  // Measures the stream by seeking to its end and then returns to where it was, so a loader can
  // read on from its position. The size is the end position of the whole stream, not the bytes
  // left after the start.
  reader->stream = stream;
  reader->size = 0;
  const STREAM_FUNCTIONS &f = stream->functions;
  const int64_t start = f.Tell(stream->stream);
  if (start < 0 || f.Seek(stream->stream, 0, FILE_SEEK_END) != 0) return -1;
  const int64_t end = f.Tell(stream->stream);
  if (end < start || f.Seek(stream->stream, start, FILE_SEEK_SET) != 0) return -1;
  reader->size = end;
  return 0;
}

int64_t ImageReader_Tell(const IMAGE_READER *reader) {
  return reader->stream->functions.Tell(reader->stream->stream);
}

int64_t ImageReader_Remaining(const IMAGE_READER *reader) {
  const int64_t position = ImageReader_Tell(reader);
  // A failed Tell or a position past the end counts as nothing left, so each read of one or more
  // bytes is then refused.
  return position < 0 || position > reader->size ? 0 : reader->size - position;
}

int ImageReader_Seek(IMAGE_READER *reader, int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == FILE_SEEK_CUR) base = ImageReader_Tell(reader);
  // Any origin other than the current position or the end counts from 0.
  if (origin == FILE_SEEK_END) base = reader->size;
  if (base < 0) return -1;
  // Offsets come from files: keep the sum inside 64 bits before comparing.
  if (offset < -base || offset > reader->size - base) return -1;
  // The checked target is passed on as an absolute position. With a size of 150 and a position of
  // 100, a relative offset of 60 is refused, since only 50 are left; -100 is accepted and leads to
  // 0.
  return reader->stream->functions.Seek(reader->stream->stream, base + offset, FILE_SEEK_SET) == 0 ? 0 : -1;
}

int ImageReader_Read(IMAGE_READER *reader, void *buffer, int64_t bytes) {
  // All or nothing: a request larger than the rest of the stream fails without reading, so loaders
  // need not deal with partial data. Loaders pass sizes computed from file fields, hence the test
  // for negative values.
  if (bytes < 0 || bytes > ImageReader_Remaining(reader)) return -1;
  if (bytes == 0) return 0;
  // Item size 1: a memory stream hands out a short last item as a whole one.
  const uint64_t got = reader->stream->functions.Read(buffer, 1, uint64_t(bytes), reader->stream->stream);
  return got == uint64_t(bytes) ? 0 : -1;
}

// ---- Internal functions ---------------------------------------------------------------------------

// Reads the whole file through the param's file access into a new block.
static uint8_t *Load_ReadFile(const IMAGE_LOAD_PARAM *param, const wchar_t *path, int64_t *size) {
  // Returns a block that the caller must free, or null. The size is not set when the path is null
  // or the file does not open, so the caller has to test the pointer first.
  if (path == nullptr) return nullptr;
  const FILE_ACCESS_FUNCTIONS &fa = param->fileAccess;
  const uintptr_t file = fa.Open(path, 0, 1, 0);
  if (file == 0) return nullptr;
  uint8_t *buffer = nullptr;
  // Stays -1 if the seek to the end fails, which makes the range test below fail as well.
  int64_t bytes = -1;
  if (fa.Seek(file, 0, FILE_SEEK_END) == 0) bytes = fa.Tell(file);
  if (bytes >= 0 && bytes <= IMAGE_LOAD_SIZE_MAX && fa.Seek(file, 0, FILE_SEEK_SET) == 0) {
    buffer = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    // A short read is treated as failure. The block is dropped, and control still reaches the
    // Close below.
    if (buffer != nullptr && bytes > 0 && fa.Read(buffer, 1, uint64_t(bytes), file) != uint64_t(bytes)) {
      Memory_Free(buffer);
      buffer = nullptr;
    }
  }
  fa.Close(file);
  *size = bytes;
  return buffer;
}

// Turns an image without alpha into A8R8G8B8 with the transparent colour fully transparent.
static int Load_TransColorToAlpha(BASEIMAGE *image, uint32_t transColor) {
  // Does nothing for a plain image. It must come before the format test, since a compressed image
  // has no single pixels to compare.
  if (DecompressBaseImage(image, 1) != 0) return -1;
  if (!BaseImage_IsARGB8(&image->format)) {
    BASEIMAGE converted{};
    if (CreateARGB8BaseImage(image->width, image->height, &converted) != 0) {
      Memory_Free(converted.pixels);
      return -1;
    }
    CopyBaseImageRect(0, 0, image->width, image->height, 0, 0, image, &converted);
    FreeBaseImage(image);
    *image = converted;
  }
  // The key carries full alpha, so only opaque pixels of exactly this colour match: 0x00FF00FF
  // becomes 0xFFFF00FF. The top byte of the setting is ignored. Matches are set to 0 in colour as
  // well as alpha, which is the right form for a premultiplied image.
  const uint32_t key = 0xFF000000u | (transColor & 0xFFFFFFu);
  for (int y = 0; y < image->height; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image->pixels) + int64_t(y) * image->pitch);
    for (int x = 0; x < image->width; ++x)
      if (row[x] == key) row[x] = 0;
  }
  return 0;
}

// Steps 5 to 8 of the load on a decoded image; -1 leaves the image to the caller to free.
static int Load_PostProcess(const IMAGE_LOAD_PARAM *param, BASEIMAGE *image, int mirror, int noTransColor) {
  // Mirroring moves single pixels, so the blocks are decoded first. Only the value 1 asks for it.
  // A BC7 image cannot be decoded by DecompressBaseImage, so mirroring one fails the load.
  if (mirror == 1 && (DecompressBaseImage(image, 1) != 0 || MirrorBaseImage(image) != 0)) return -1;
  if (param->alwaysDecompress != 0 && DecompressBaseImage(image, 1) != 0) return -1;
  // The transparent colour depends on this setting too: with premultiplyAlpha at 0 it is not
  // applied, even if useTransColor is 1.
  if (param->premultiplyAlpha == 0) return 0;
  // An image with its own alpha keeps it and goes to premultiplication instead; the colour key is
  // for images without alpha only.
  if (image->format.alphaWidth == 0 && param->useTransColor == 1 && noTransColor == 0)
    return Load_TransColorToAlpha(image, param->transColor);
  return PremultiplyBaseImageAlpha(image) < 0 ? -1 : 0;
}

// ---- Public functions -----------------------------------------------------------------------------

void InitImageLoadParam(IMAGE_LOAD_PARAM *param, int headerOnly) {
  if (param == nullptr) return;
  // Clears the unused loader slots to null, and DispatchImageLoaders skips null entries.
  std::memset(param, 0, sizeof(*param));
  const BASEIMAGE_MODULE_STATE &s = g_BaseImageState;
  int count = s.callerLoaderCount;
  if (count < 0) count = 0;
  // The count is held between 0 and the array size, so the copy below stays within callerLoaders.
  if (count > IMAGE_LOAD_CALLER_LOADER_MAX) count = IMAGE_LOAD_CALLER_LOADER_MAX;
  for (int i = 0; i < count; ++i) param->callerLoaders[i] = s.callerLoaders[i];
  param->callerLoaderCount = count;
  param->headerOnly = headerOnly;
  // The function tables are copied by value, so a later change of the global settings does not
  // affect a load that already has its param.
  param->fileAccess = *GetFileAccessFunctions();
  param->fileStream = *GetFileStreamFunctions();
  param->memStream = *GetMemStreamFunctions();
  param->premultiplyAlpha = s.premultiplyAlpha;
  param->alwaysDecompress = s.alwaysDecompress;
  param->useTransColor = s.useTransColor;
  param->transColor = s.transColor;
}

// The first loader that returns 0 wins, and the caller's loaders come before the built-in ones. On
// -1 the content of image is of no use.
int DispatchImageLoaders(const IMAGE_LOAD_PARAM *param, DATA_STREAM *stream, BASEIMAGE *image) {
  if (param == nullptr || stream == nullptr || image == nullptr) return -1;
  std::memset(image, 0, sizeof(*image));
  for (int i = 0; i < param->callerLoaderCount && i < IMAGE_LOAD_CALLER_LOADER_MAX; ++i) {
    if (param->callerLoaders[i] == nullptr) continue;
    stream->functions.Seek(stream->stream, 0, FILE_SEEK_SET);
    // Each loader gets the stream at its start and a cleared image, whatever the one before it
    // did. A loader that refuses must free its own block, because this wipe drops the pointer.
    std::memset(image, 0, sizeof(*image));
    // Caller loaders are not told about headerOnly, so with that setting they may still return an
    // image with pixels.
    if (param->callerLoaders[i](stream, image) == 0) return 0;
  }
  // The table has no count; the null entry at its end stops the loop and must stay last.
  for (const BASEIMAGE_LOADER *loader = DefaultImageLoaderTable; *loader != nullptr; ++loader) {
    stream->functions.Seek(stream->stream, 0, FILE_SEEK_SET);
    std::memset(image, 0, sizeof(*image));
    if ((*loader)(stream, image, param->headerOnly) == 0) return 0;
  }
  return -1;
}

int CreateBaseImageOrDIBWithParam(const IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memory,
                                  int memorySize, int fromMemory, int makeDIB, int mirror, int noTransColor,
                                  BASEIMAGE *image, tagBITMAPINFO **dibInfo, void **dibBits) {
  // The outputs are checked before any work: an image is needed for a base image, both DIB
  // pointers for a bitmap. The results are written only on success.
  if (param == nullptr || (makeDIB == 0 && image == nullptr) ||
      (makeDIB != 0 && (dibInfo == nullptr || dibBits == nullptr)))
    return -1;
  uint8_t *fileBuffer = nullptr;
  const void *data = memory;
  int64_t size = memorySize;
  if (fromMemory != 0) {
    if (memory == nullptr || memorySize < 0) return -1;
  } else {
    fileBuffer = Load_ReadFile(param, path, &size);
    if (fileBuffer == nullptr) return -1;
    data = fileBuffer;
  }
  // The loaders read from memory in both cases. The file buffer is kept until the stream over it
  // has been closed.
  DATA_STREAM stream{param->memStream, MemStream_Open(data, uint64_t(size))};
  if (stream.stream == 0) {
    Memory_Free(fileBuffer);
    return -1;
  }
  BASEIMAGE local{};
  const int found = DispatchImageLoaders(param, &stream, &local);
  stream.functions.Close(stream.stream);
  if (found != 0) {
    Memory_Free(fileBuffer);
    return -1;
  }
  // Header-only loads leave before post-processing, which needs pixels. If a bitmap was asked for,
  // success is returned and the DIB outputs stay untouched.
  if (param->headerOnly != 0) {
    if (makeDIB == 0) *image = local;
    Memory_Free(fileBuffer);
    return 0;
  }
  if (Load_PostProcess(param, &local, mirror, noTransColor) != 0) {
    FreeBaseImage(&local);
    Memory_Free(fileBuffer);
    return -1;
  }
  if (makeDIB != 0) {
    tagBITMAPINFO *info = nullptr;
    // A bitmap cannot hold DXT blocks, so decompression is forced here even when alwaysDecompress
    // is 0.
    int result = DecompressBaseImage(&local, 1);
    if (result == 0) {
      info = static_cast<tagBITMAPINFO *>(MEMORY_CALLOC(LOAD_DIB_INFO_BYTES));
      // The sign and value both matter: below 0 is failure, 0 means that local's block was handed
      // over as the bits, and 1 means that local still owns its block and has to be freed.
      result = info == nullptr ? -1 : CreateDIBFromBaseImage(&local, info, dibBits, 0, 0);
    }
    if (result < 0) {
      // On failure the image, the info block and the file buffer are all still owned here, so all
      // three are released.
      FreeBaseImage(&local);
      Memory_Free(info);
      Memory_Free(fileBuffer);
      return -1;
    }
    // Result 0: the image's pixel block has become the bits.
    if (result == 1) FreeBaseImage(&local);
    *dibInfo = info;
  } else {
    *image = local;
  }
  Memory_Free(fileBuffer);
  return 0;
}

int CreateBaseImageOrDIBW(const wchar_t *path, const void *memory, int memorySize, int fromMemory, int makeDIB,
                          int mirror, int noTransColor, BASEIMAGE *image, tagBITMAPINFO **dibInfo, void **dibBits) {
  IMAGE_LOAD_PARAM param;
  // The settings are taken once per call; the second argument asks for the full image, not just
  // the header.
  InitImageLoadParam(&param, 0);
  return CreateBaseImageOrDIBWithParam(&param, path, memory, memorySize, fromMemory, makeDIB, mirror, noTransColor,
                                       image, dibInfo, dibBits);
}

// Returns the path to use, or null on failure. The result may be the input itself, the caller's
// buffer or a new block; in the last case allocated is set, and the caller frees it after the path
// was used. The buffer must have at least IMAGE_LOAD_PATH_STACK_UNITS units.
const wchar_t *BaseImageLoad_WidenPath(const char *path, wchar_t *buffer, wchar_t **allocated) {
  *allocated = nullptr;
  if (path == nullptr) return nullptr;
  Char_SetupDefaultFormats();
  const int narrow = Char_GetNarrowFormat(), wide = Char_GetWideFormat();
  // When both settings name the same encoding, the bytes are already in the form the wide
  // functions read, and only the pointer type changes.
  if (narrow == wide) return reinterpret_cast<const wchar_t *>(path);
  // One unit per narrow byte plus 16 spare: a path of 20 bytes asks for 36 units. Only long paths
  // go beyond the caller's buffer.
  const int64_t units = int64_t(std::strlen(path)) + 16;
  wchar_t *widePath = buffer;
  if (units > IMAGE_LOAD_PATH_STACK_UNITS) {
    widePath = *allocated = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(units) * sizeof(wchar_t)));
    if (widePath == nullptr) return nullptr;
  }
  // The capacity is passed in bytes, not units. A result of 0 or less counts as failure, and a
  // block made above is released before returning.
  if (Char_ConvertString(path, -1, narrow, widePath, units * int64_t(sizeof(wchar_t)), wide) <= 0) {
    Memory_Free(*allocated);
    *allocated = nullptr;
    return nullptr;
  }
  return widePath;
}

int CreateBaseImageOrDIB(const char *path, const void *memory, int memorySize, int fromMemory, int makeDIB,
                         int mirror, BASEIMAGE *image, tagBITMAPINFO **dibInfo, void **dibBits) {
  // A missing path is passed on directly, because BaseImageLoad_WidenPath returns null for it as
  // well as for a failed conversion, and a load from memory needs no path.
  if (path == nullptr)
    return CreateBaseImageOrDIBW(nullptr, memory, memorySize, fromMemory, makeDIB, mirror, 0, image, dibInfo, dibBits);
  wchar_t buffer[IMAGE_LOAD_PATH_STACK_UNITS];
  wchar_t *allocated = nullptr;
  const wchar_t *widePath = BaseImageLoad_WidenPath(path, buffer, &allocated);
  const int result = widePath != nullptr ? CreateBaseImageOrDIBW(widePath, memory, memorySize, fromMemory, makeDIB,
                                                                 mirror, 0, image, dibInfo, dibBits)
                                         : -1;
  // Freed only after the load, since widePath may point into this block.
  Memory_Free(allocated);
  return result;
}

int CreateBaseImageFromFileOrMemory(const char *path, const void *memory, int memorySize, int fromMemory,
                                    BASEIMAGE *image, int mirror) {
  return CreateBaseImageOrDIB(path, memory, memorySize, fromMemory, 0, mirror, image, nullptr, nullptr);
}

int CreateBaseImagePlusAlphaWithParam(const IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memory,
                                      int memorySize, int fromMemory, const void *alphaMemory, int alphaMemorySize,
                                      int alphaSource, BASEIMAGE *image, BASEIMAGE *alphaImage, int mirror,
                                      int noTransColor) {
  // Returns -1 when the colour image fails, 1 when only the colour image was loaded, and 0 when
  // both were. A missing alpha image is therefore no error, and the colour image stays valid.
  if (CreateBaseImageOrDIBWithParam(param, path, memory, memorySize, fromMemory, 0, mirror, noTransColor, image,
                                    nullptr, nullptr) != 0)
    return -1;
  if (alphaImage == nullptr) return 1;
  int result = -1;
  if (alphaSource == 0) {
    wchar_t alphaPath[IMAGE_LOAD_ALPHA_NAME_BYTES / sizeof(wchar_t)];
    // With alphaSource 0 the alpha file's name is derived from the path. A colour image loaded
    // from memory may have no path, and then the result is 1.
    if (path == nullptr) return 1;
    MakeAlphaImageFileName(path, alphaPath, int(sizeof(alphaPath)));
    // The alpha image gets the same mirror setting, so the two stay aligned.
    result = CreateBaseImageOrDIBWithParam(param, alphaPath, nullptr, 0, 0, 0, mirror, 0, alphaImage, nullptr,
                                           nullptr);
  } else if (alphaSource == 1) {
    result = CreateBaseImageOrDIBWithParam(param, nullptr, alphaMemory, alphaMemorySize, 1, 0, mirror, 0, alphaImage,
                                           nullptr, nullptr);
  }
  return result == 0 ? 0 : 1;
}

// Puts "_a" before the extension: "pic.png" becomes "pic_a.png", and "pic" becomes "pic_a". A name
// that does not fit is cut short, and 0 is still returned.
int MakeAlphaImageFileName(const wchar_t *path, wchar_t *buffer, int bufferBytes) {
  if (path == nullptr || buffer == nullptr || bufferBytes < int(sizeof(wchar_t))) return -1;
  Char_SetupDefaultFormats();
  const int encoding = Char_GetWideFormat();
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(path);
  // The last point of the file name itself: a point in a folder name is no extension.
  int64_t dot = -1, position = 0;
  for (;;) {
    int width = 0;
    // The path is stepped through by character in the current wide encoding, so dot and position
    // are byte offsets, not wchar_t indices.
    const uint32_t code = Char_GetCode(bytes + position, encoding, &width);
    if (code == 0 || width <= 0) break;
    if (code == '.') dot = position;
    // A separator discards any point found so far: "v1.2/pic" has no extension and becomes
    // "v1.2/pic_a".
    if (code == '\\' || code == '/') dot = -1;
    position += width;
  }
  const int64_t stem = dot >= 0 ? dot : position;
  uint8_t *out = reinterpret_cast<uint8_t *>(buffer);
  int64_t left = bufferBytes - int64_t(sizeof(wchar_t));  // room for the terminator
  // A stem that is too long is cut to whole wchar_t units. With 2-byte units, 7 bytes of room take
  // 6 bytes.
  int64_t written = stem <= left ? stem : left / int64_t(sizeof(wchar_t)) * int64_t(sizeof(wchar_t));
  std::memcpy(out, bytes, size_t(written));
  for (uint32_t code : {uint32_t('_'), uint32_t('a')}) {
    const int n = Char_PutCode(code, encoding, out + written, left - written);
    if (n <= 0) break;
    written += n;
  }
  // Ends the string before the extension is added, so the name is complete when there is none.
  // Written never exceeds left, which keeps this terminator inside the buffer.
  std::memset(out + written, 0, sizeof(wchar_t));
  if (dot >= 0)
    Base_WStrCopyBuf(reinterpret_cast<wchar_t *>(out + written), bufferBytes - written,
                     reinterpret_cast<const wchar_t *>(bytes + dot));
  return 0;
}
