// Image loading: the loader table with its dispatch, the load settings, the whole-file load into base
// images or device-independent bitmaps, and the loaders of every format (BMP, TGA, DDS, raw BGRA, the
// library's QBIM dump, the library's own PNG reader, and JPEG, PNG and TIFF through the C libraries).
// Every loader treats its input as hostile: sizes and offsets are checked in 64-bit arithmetic against
// the bytes present before anything is allocated or copied.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnFile.h"

struct tagBITMAPINFO;

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int IMAGE_LOAD_CALLER_LOADER_MAX = 10;
// Pixel data sizes, pitches and dimensions are 32-bit signed values throughout the library.
static constexpr int64_t IMAGE_LOAD_SIZE_MAX = INT32_MAX;
static constexpr int IMAGE_LOAD_ALPHA_NAME_BYTES = 3072;
// Narrow paths up to this many units convert on the stack, longer ones in a heap block.
static constexpr int IMAGE_LOAD_PATH_STACK_UNITS = 512;
// The eight bytes every PNG file starts with (the library's reader and libpng both test them).
static constexpr int IMAGE_PNG_SIGNATURE_BYTES = 8;
static constexpr uint8_t IMAGE_PNG_SIGNATURE[IMAGE_PNG_SIGNATURE_BYTES] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// ---- Records -------------------------------------------------------------------------------------

// A format loader: 0 when it recognised and read the stream, -1 otherwise (nothing left allocated).
typedef int (*BASEIMAGE_LOADER)(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);

// The settings of one load, a snapshot of the module's settings when it was filled.
struct IMAGE_LOAD_PARAM {
  BASEIMAGE_CALLER_LOADER callerLoaders[IMAGE_LOAD_CALLER_LOADER_MAX];
  int32_t callerLoaderCount;
  int32_t headerOnly;
  FILE_ACCESS_FUNCTIONS fileAccess;
  STREAM_FUNCTIONS fileStream;
  STREAM_FUNCTIONS memStream;
  int32_t premultiplyAlpha;
  int32_t alwaysDecompress;
  int32_t useTransColor;
  uint32_t transColor;  // 0x00RRGGBB
};

// A bounded reader over a loader's stream: the size is measured once, every read is whole or fails.
struct IMAGE_READER {
  DATA_STREAM *stream;
  int64_t size;
};

extern const BASEIMAGE_LOADER DefaultImageLoaderTable[];

// ---- Reader helpers (shared by the loaders) ------------------------------------------------------

// Measures the stream (Tell, Seek to the end, Tell, Seek back); -1 when the stream cannot seek.
int ImageReader_Open(IMAGE_READER *reader, DATA_STREAM *stream);
int64_t ImageReader_Tell(const IMAGE_READER *reader);
int64_t ImageReader_Remaining(const IMAGE_READER *reader);
// Refuses positions outside 0..size; origin 0, 1 or 2.
int ImageReader_Seek(IMAGE_READER *reader, int64_t offset, int origin);
// 0 when exactly bytes were read, -1 for a short read. A loader refuses a damaged file of its own format
// with -1 and no log line: the load's caller reports the failure.
int ImageReader_Read(IMAGE_READER *reader, void *buffer, int64_t bytes);

inline uint16_t Image_U16LE(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Image_U32LE(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t Image_U32BE(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ---- The load ------------------------------------------------------------------------------------

void InitImageLoadParam(IMAGE_LOAD_PARAM *param, int headerOnly);
int DispatchImageLoaders(const IMAGE_LOAD_PARAM *param, DATA_STREAM *stream, BASEIMAGE *image);
// path: wide; memory image and size when fromMemory is non-zero. makeDIB: the result goes to *dibInfo
// (a block with room for 256 colours) and *dibBits, both freed by the caller with Memory_Free.
int CreateBaseImageOrDIBWithParam(const IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memory,
                                  int memorySize, int fromMemory, int makeDIB, int mirror, int noTransColor,
                                  BASEIMAGE *image, tagBITMAPINFO **dibInfo, void **dibBits);
int CreateBaseImageOrDIBW(const wchar_t *path, const void *memory, int memorySize, int fromMemory, int makeDIB,
                          int mirror, int noTransColor, BASEIMAGE *image, tagBITMAPINFO **dibInfo, void **dibBits);
// A narrow path in the wide encoding: in buffer (IMAGE_LOAD_PATH_STACK_UNITS units) when it fits, else
// in a heap block returned through *allocated for the caller to free. Null when it cannot be converted.
const wchar_t *BaseImageLoad_WidenPath(const char *path, wchar_t *buffer, wchar_t **allocated);
// path in the narrow encoding.
int CreateBaseImageOrDIB(const char *path, const void *memory, int memorySize, int fromMemory, int makeDIB,
                         int mirror, BASEIMAGE *image, tagBITMAPINFO **dibInfo, void **dibBits);
int CreateBaseImageFromFileOrMemory(const char *path, const void *memory, int memorySize, int fromMemory,
                                    BASEIMAGE *image, int mirror);
// -1 main image failed; 0 both loaded; 1 main image loaded, no alpha image asked for or it failed.
// alphaSource: 0 derive the alpha file's name from path, 1 read the alpha memory image.
int CreateBaseImagePlusAlphaWithParam(const IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memory,
                                      int memorySize, int fromMemory, const void *alphaMemory, int alphaMemorySize,
                                      int alphaSource, BASEIMAGE *image, BASEIMAGE *alphaImage, int mirror,
                                      int noTransColor);
// "dir/name.ext" gives "dir/name_a.ext"; the buffer size is in bytes.
int MakeAlphaImageFileName(const wchar_t *path, wchar_t *buffer, int bufferBytes);

// ---- Format loaders (the table's entries) --------------------------------------------------------

int BaseImage_LoadBMP(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadJPEG(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_DecodeJPEG(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadPNGFromMemory(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadPNG(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadTGA(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadDDS(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadTIFF(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadBGRA(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);
int BaseImage_LoadQBIM(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly);

// ---- Device-independent bitmaps (Windows part, QnBaseImageWin) -----------------------------------

// 1: the image owns a copy; the copy flag's value when it adopted the caller's bits; -1 on failure.
int CreateBaseImageFromDIB(const tagBITMAPINFO *info, const void *bits, BASEIMAGE *image, int copy);
// info has room for 256 colours. 1: *bits is a new block; the copy flag's value (0): *bits is the
// image's own pixel block; -1 when memory runs out.
int CreateDIBFromBaseImage(const BASEIMAGE *image, tagBITMAPINFO *info, void **bits, int copy, int force24);
// A DIB section (HBITMAP) drawn from the DIB, or null.
void *CreateDIBGraph(const tagBITMAPINFO *info, const void *bits, int mirror, PIXELFORMAT *targetFormat);
void *CreateDIBGraphFromImage(const wchar_t *path, const void *memory, int memorySize, int fromMemory, int mirror,
                              PIXELFORMAT *targetFormat);
void *CreateDIBGraphFromFile(const wchar_t *path, int mirror, PIXELFORMAT *targetFormat);
// A DIB section (HBITMAP) described as a top-down base image of format over the section's own bits (a
// view: never freed). GDI reports no orientation for a section, and the library makes its sections
// top-down. -1 when it is no DIB section or its depth is not the format's.
int BaseImage_Platform_DescribeBitmapSection(void *dib, const PIXELFORMAT *format, BASEIMAGE *image);
// The BMP loader's fallback: GDI draws the DIB (info with its palette or masks after a 40-byte
// header, bits of |height| rows) into a 24-bit top-down section whose rows become the image.
int BaseImage_Platform_DrawBitmapAs24Bit(const tagBITMAPINFO *info, const void *bits, int width, int height,
                                         BASEIMAGE *image);
