// Image loaders over the C libraries: JPEG through libjpeg (a source manager over the loader's stream
// and an error manager that jumps back), PNG through libpng (images the library's own reader refuses,
// interlaced ones in particular) and TIFF through libtiff (RGBA strips over client callbacks).
// The recovery points live in each call's frame, so loads run on several threads at once; nothing with
// a destructor lives between a setjmp and its longjmp. The libraries' warnings and errors are their
// own (each writes them where it writes them by itself); the adapters log nothing.
// Calls: libjpeg, libpng, libtiff, QnBaseImageLoad, QnBaseImage, QnMemory.
// State: none (all of it per call).

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

#include "QnBaseImageLoad.h"
#include "QnMemory.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int JPEG_INPUT_BUFFER_BYTES = 4096;

// ---- Records --------------------------------------------------------------------------------------

struct JPEG_SOURCE {
  // Must stay the first member: libjpeg hands back a pointer to this field, and the callbacks cast
  // it to the whole record.
  jpeg_source_mgr pub;
  JOCTET *buffer;
  // Tells an empty stream, which is an error, from one that ends early, which is given an
  // artificial end marker.
  boolean startOfFile;
  DATA_STREAM *stream;
  int64_t size;
};

// The library's error manager with a jump target behind it. Jpeg_ErrorExit casts from pub to the
// whole record, so pub has to come first.
struct JPEG_ERROR {
  jpeg_error_mgr pub;
  // Filled by setjmp in BaseImage_DecodeJPEG and valid only while that call's frame is live.
  jmp_buf recovery;
};

// The read state of libpng and the client record of libtiff.
struct CLIB_STREAM {
  DATA_STREAM *stream;
  int64_t size;
};

// ---- Internal functions: streams ------------------------------------------------------------------

static int64_t CLib_Tell(const CLIB_STREAM *s) { return s->stream->functions.Tell(s->stream->stream); }

// Counts the bytes from the current position to the end, then puts the position back. CLib_Read
// compares the result with an absolute Tell, so the two agree when the measuring started at
// position 0.
static int64_t CLib_MeasureSize(DATA_STREAM *stream) {
  const STREAM_FUNCTIONS &f = stream->functions;
  const int64_t start = f.Tell(stream->stream);
  f.Seek(stream->stream, 0, FILE_SEEK_END);
  const int64_t end = f.Tell(stream->stream);
  f.Seek(stream->stream, start, FILE_SEEK_SET);
  return end > start ? end - start : 0;
}

// Reads up to bytes from the stream, never past the measured size; the bytes read.
static int64_t CLib_Read(CLIB_STREAM *s, void *buffer, int64_t bytes) {
  // With a size of 10000 and the position at 8192, a request for 4096 bytes is cut to 1808.
  const int64_t left = s->size - CLib_Tell(s);
  if (bytes > left) bytes = left;
  if (bytes <= 0) return 0;
  return int64_t(s->stream->functions.Read(buffer, 1, uint64_t(bytes), s->stream->stream));
}

// ---- Internal functions: JPEG ---------------------------------------------------------------------

static void Jpeg_InitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<JPEG_SOURCE *>(cinfo->src)->startOfFile = TRUE;
}

// Called by libjpeg when its buffer runs dry, and by Jpeg_SkipInputData. It returns TRUE even at
// the end of the data, so the decoder is not suspended waiting for more input.
static boolean Jpeg_FillInputBuffer(j_decompress_ptr cinfo) {
  JPEG_SOURCE *src = reinterpret_cast<JPEG_SOURCE *>(cinfo->src);
  CLIB_STREAM s{src->stream, src->size};
  const int64_t got = CLib_Read(&s, src->buffer, JPEG_INPUT_BUFFER_BYTES);
  size_t bytes = size_t(got > 0 ? got : 0);
  if (bytes == 0) {
    // ERREXIT ends in Jpeg_ErrorExit and does not return, so the lines below run for a stream that
    // has already delivered something.
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A stream that ends early reads on as an end-of-image marker.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    bytes = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = bytes;
  src->startOfFile = FALSE;
  return TRUE;
}

// Skips by using up whole buffers and refilling. With 1000 bytes buffered and a count of 5000,
// 4000 remain after the first round; a refill of 4096 covers them and leaves 96. Past the end of
// the stream each refill yields the two marker bytes, so the loop still finishes.
static void Jpeg_SkipInputData(j_decompress_ptr cinfo, long count) {
  // A negative count would turn into a huge unsigned number in the comparison below.
  if (count <= 0) return;
  jpeg_source_mgr *src = cinfo->src;
  while (size_t(count) > src->bytes_in_buffer) {
    count -= long(src->bytes_in_buffer);
    Jpeg_FillInputBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

// Nothing to release: the buffer belongs to libjpeg's pool and the stream to the caller.
static void Jpeg_TermSource(j_decompress_ptr) {}

// libjpeg's own message output, then back to the decoder's recovery point instead of leaving.
static void Jpeg_ErrorExit(j_common_ptr cinfo) {
  JPEG_ERROR *error = reinterpret_cast<JPEG_ERROR *>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  // libjpeg requires that error_exit does not return. The value 1 makes the setjmp in
  // BaseImage_DecodeJPEG take its cleanup branch.
  std::longjmp(error->recovery, 1);
}

static void Jpeg_SetSource(j_decompress_ptr cinfo, DATA_STREAM *stream) {
  // A newly created decompressor has no source, so the record and its buffer are allocated here.
  // The permanent pool keeps them until jpeg_destroy_decompress, which is why no path frees them
  // by hand.
  if (cinfo->src == nullptr) {
    JPEG_SOURCE *src = static_cast<JPEG_SOURCE *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JPEG_SOURCE)));
    src->buffer = static_cast<JOCTET *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, JPEG_INPUT_BUFFER_BYTES));
    cinfo->src = &src->pub;
  }
  JPEG_SOURCE *src = reinterpret_cast<JPEG_SOURCE *>(cinfo->src);
  src->pub.init_source = Jpeg_InitSource;
  src->pub.fill_input_buffer = Jpeg_FillInputBuffer;
  src->pub.skip_input_data = Jpeg_SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = Jpeg_TermSource;
  src->stream = stream;
  src->size = CLib_MeasureSize(stream);
  // An empty buffer makes libjpeg call Jpeg_FillInputBuffer for its first byte.
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
}

// ---- Internal functions: PNG ----------------------------------------------------------------------

static void Png_ReadData(png_structp png, png_bytep data, png_size_t length) {
  CLIB_STREAM *s = static_cast<CLIB_STREAM *>(png_get_io_ptr(png));
  // libpng expects exactly the length it asked for, so a short read is an error. png_error does
  // not return; it jumps to the recovery point in BaseImage_LoadPNG.
  if (s->size - CLib_Tell(s) < int64_t(length) || CLib_Read(s, data, int64_t(length)) != int64_t(length))
    png_error(png, "Read Error");
}

// A w x 4 block from rows of grey (optionally with alpha) or blue-green-red samples.
static uint8_t *Png_ToARGB(const uint8_t *rows, int64_t rowBytes, int width, int height, int colorType, int depth,
                           bool hasKey, const png_color_16 &key) {
  uint8_t *out = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(width) * 4 * uint64_t(height)));
  if (out == nullptr) return nullptr;
  // Spreads low-depth grey over 0 to 255: the factor is 255 for 1 bit, 85 for 2 bits and 17 for 4
  // bits, so a 4-bit sample of 10 becomes 170.
  const int scale = depth < 8 ? 255 / ((1 << depth) - 1) : 1;
  // Samples arrive stripped to 8 bits: a 16-bit key is compared by its high byte.
  const int keyShift = depth == 16 ? 8 : 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = rows + y * rowBytes;
    uint8_t *d = out + int64_t(y) * width * 4;
    for (int x = 0; x < width; ++x, d += 4) {
      if (colorType == PNG_COLOR_TYPE_RGB) {
        d[0] = s[3 * x], d[1] = s[3 * x + 1], d[2] = s[3 * x + 2];
        // The samples are already in blue-green-red order, so d[0] is compared with the key's
        // blue. A pixel equal to the key in all three becomes fully transparent.
        d[3] = hasKey && d[0] == (key.blue >> keyShift) && d[1] == (key.green >> keyShift) &&
                       d[2] == (key.red >> keyShift)
                   ? 0
                   : 255;
      } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        d[0] = d[1] = d[2] = s[2 * x];
        d[3] = s[2 * x + 1];
      } else {
        // The colour is scaled, but the key is compared with the unscaled sample, because the file
        // gives the key at the image's own depth.
        d[0] = d[1] = d[2] = uint8_t(s[x] * scale);
        d[3] = hasKey && s[x] == (key.gray >> keyShift) ? 0 : 255;
      }
    }
  }
  return out;
}

// ---- Internal functions: TIFF ---------------------------------------------------------------------

static tmsize_t Tiff_Read(thandle_t handle, void *buffer, tmsize_t bytes) {
  return tmsize_t(CLib_Read(static_cast<CLIB_STREAM *>(handle), buffer, int64_t(bytes)));
}
// Claims success without writing, so nothing can reach the caller's stream through libtiff.
static tmsize_t Tiff_Write(thandle_t, void *, tmsize_t bytes) { return bytes; }
// Turns the request into an absolute target and refuses one outside 0 to size with -1. With a size
// of 100 and the position at 40, a relative 70 gives 110 and is refused. A negative offset arrives
// as a large unsigned number and the cast restores its sign: -8 from the end gives 92.
static toff_t Tiff_Seek(thandle_t handle, toff_t offset, int whence) {
  CLIB_STREAM *s = static_cast<CLIB_STREAM *>(handle);
  const int origin = whence == SEEK_CUR ? FILE_SEEK_CUR : whence == SEEK_END ? FILE_SEEK_END : FILE_SEEK_SET;
  const int64_t base = origin == FILE_SEEK_CUR ? CLib_Tell(s) : origin == FILE_SEEK_END ? s->size : 0;
  const int64_t target = base + int64_t(offset);
  if (int64_t(offset) > s->size || target < 0 || target > s->size) return toff_t(-1);
  s->stream->functions.Seek(s->stream->stream, target, FILE_SEEK_SET);
  return toff_t(CLib_Tell(s));
}
// The stream belongs to the caller and stays open after TIFFClose.
static int Tiff_Close(thandle_t) { return 0; }

static toff_t Tiff_Size(thandle_t handle) { return toff_t(static_cast<CLIB_STREAM *>(handle)->size); }
// Zero tells libtiff that the file cannot be mapped, so it reads through Tiff_Read instead.
static int Tiff_Map(thandle_t, void **, toff_t *) { return 0; }
static void Tiff_Unmap(thandle_t, void *, toff_t) {}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_LoadJPEG(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  return BaseImage_DecodeJPEG(stream, image, headerOnly);
}

// Decodes to 8-bit grey or blue-green-red rows without padding. It returns 0, or -1 with nothing
// left allocated. With headerOnly it sets width, height and a pitch of 0 and leaves the format and
// pixels of the image as they were.
int BaseImage_DecodeJPEG(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  uint8_t first = 0;
  if (stream->functions.Read(&first, 1, 1, stream->stream) != 1) return -1;
  stream->functions.Seek(stream->stream, 0, FILE_SEEK_SET);
  // A JPEG starts with the byte 0xFF. Testing it here turns other formats away before libjpeg can
  // print an error about them.
  if (first != 0xFF) return -1;
  jpeg_decompress_struct cinfo;
  JPEG_ERROR error;
  // Assigned after setjmp and read after a longjmp; without volatile its value there would be
  // indeterminate.
  uint8_t *volatile pixels = nullptr;
  cinfo.err = jpeg_std_error(&error.pub);
  // Has to follow jpeg_std_error, which fills in the default handler, and to precede
  // jpeg_CreateDecompress, which can already raise an error.
  error.pub.error_exit = Jpeg_ErrorExit;
  if (setjmp(error.recovery) != 0) {
    jpeg_destroy_decompress(&cinfo);
    Memory_Free(pixels);
    return -1;
  }
  jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
  Jpeg_SetSource(&cinfo, stream);
  // TRUE makes a file that holds tables but no image an error.
  jpeg_read_header(&cinfo, TRUE);
  if (headerOnly != 0) {
    image->width = int32_t(cinfo.image_width);
    image->height = int32_t(cinfo.image_height);
    image->pitch = 0;
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Sizes are checked before decompression starts: a progressive decoder allocates the whole image.
  jpeg_calc_output_dimensions(&cinfo);
  const int components = cinfo.output_components;
  // Two components (grey and alpha) have no layout here: refused rather than left unconverted.
  const int bytesPerPixel = components == 4 ? 3 : components;
  // Computed in 64 bits: the largest JPEG, 65535 by 65535 with 3 bytes per pixel, needs about 12.9
  // billion bytes, which would overflow 32 bits before the limit is tested.
  const int64_t width = cinfo.output_width, height = cinfo.output_height, pitch = width * bytesPerPixel;
  if ((components != 1 && components != 3 && components != 4) || width == 0 || height == 0 ||
      pitch * height > IMAGE_LOAD_SIZE_MAX) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_start_decompress(&cinfo);
  pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * height)));
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  // A separate row is needed because four-component input is wider than the three bytes per pixel
  // stored. It lives in libjpeg's image pool and is released with it.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              JDIMENSION(width * components), 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    uint8_t *d = pixels + int64_t(cinfo.output_scanline) * pitch;
    jpeg_read_scanlines(&cinfo, row, 1);
    const JSAMPLE *s = row[0];
    if (components == 1) {
      std::memcpy(d, s, size_t(width));
    } else if (components == 3) {
      for (int64_t x = 0; x < width; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
    } else {
      // Each colour is multiplied by the fourth component over 255: 255 leaves it as it is and 0
      // gives black. Samples 200, 100, 50 with 128 become 25, 50, 100 in blue, green, red order.
      for (int64_t x = 0; x < width; ++x, s += 4, d += 3) {
        d[0] = uint8_t(s[3] * s[2] / 255), d[1] = uint8_t(s[3] * s[1] / 255), d[2] = uint8_t(s[3] * s[0] / 255);
      }
    }
  }
  // Can still raise an error, so the image is filled in only afterwards; a failure up to here
  // frees the pixels and leaves the image untouched.
  jpeg_finish_decompress(&cinfo);
  if (bytesPerPixel == 1) SetupPixelFormatGray8(&image->format);
  if (bytesPerPixel == 3) SetupPixelFormatRGB8(&image->format);
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->pitch = int32_t(pitch);
  image->pixels = pixels;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// Lets libpng unpack and reorder the samples, then builds palette, grey, blue-green-red or ARGB
// pixels. The result is gathered in a local record and copied to the image on success, so a failed
// load leaves the image unchanged.
int BaseImage_LoadPNG(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  uint8_t signature[IMAGE_PNG_SIGNATURE_BYTES];
  if (stream->functions.Read(signature, 1, sizeof(signature), stream->stream) != sizeof(signature)) return -1;
  stream->functions.Seek(stream->stream, 0, FILE_SEEK_SET);
  if (std::memcmp(signature, IMAGE_PNG_SIGNATURE, sizeof(signature)) != 0) return -1;
  // With null handlers libpng uses its own, which print the message and jump to png_jmpbuf.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return -1;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  CLIB_STREAM state{stream, CLib_MeasureSize(stream)};
  // These three are set after setjmp and freed in the recovery branch, hence volatile. Null means
  // not allocated yet or already released.
  png_bytepp volatile rows = nullptr;
  png_bytep volatile block = nullptr;
  uint8_t *volatile pixels = nullptr;
  if (setjmp(png_jmpbuf(png)) != 0) {
    // The block came from png_malloc, so it has to go back while the png structure still exists.
    if (block != nullptr) png_free(png, block);
    Memory_Free(rows);
    Memory_Free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, &state, Png_ReadData);
  // The stream was rewound, so libpng reads and checks the signature itself.
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  png_set_strip_16(png);
  // Gives samples of 1, 2 or 4 bits a byte each without scaling their values; grey is scaled
  // further down and palette indices must stay as they are.
  png_set_packing(png);
  png_set_packswap(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Has to follow the transformations above, so that the row size below describes converted rows:
  // a 4-bit grey row of 100 pixels counts 100 bytes, not 50.
  png_read_update_info(png, info);
  const int64_t rowBytes = int64_t(png_get_rowbytes(png, info));
  png_bytep trans = nullptr;
  int transCount = 0;
  png_color_16p transKey = nullptr;
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0 &&
                       png_get_tRNS(png, info, &trans, &transCount, &transKey) != 0;
  // Grey and RGB images mark one colour as transparent; palette images carry an alpha per entry
  // instead, handled with the palette below.
  const bool keyed = hasTrns && transKey != nullptr &&
                     (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB);
  const bool toARGB = keyed || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  BASEIMAGE out{};
  out.width = int32_t(width);
  out.height = int32_t(height);
  out.pitch = int32_t(toARGB ? int64_t(width) * 4 : rowBytes);
  // Limits both the decoded block and a possible four-byte copy of it, whichever format comes out.
  if (width == 0 || height == 0 || rowBytes * height > IMAGE_LOAD_SIZE_MAX || int64_t(width) * 4 * height > IMAGE_LOAD_SIZE_MAX) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    SetupPixelFormatPalette(&out.format);
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) == 0) count = 0;
    // The format's palette is filled up to index 255, so a larger count must not drive the loop.
    if (count > 256) count = 256;
    for (int i = 0; i < count; ++i) out.format.palette[i] = COLOR_RGBA8{palette[i].blue, palette[i].green, palette[i].red, 0};
    if (hasTrns) {
      out.format.alphaMask = 0xFF000000u, out.format.alphaShift = 24, out.format.alphaWidth = 8;
      out.format.unusedMask = 0;
      // Entries beyond the file's list are opaque: with 3 alpha values, entries 3 to 255 get 255.
      for (int i = 0; i < 256; ++i) out.format.palette[i].a = i < transCount ? trans[i] : 255;
    }
  } else if (toARGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
    SetupPixelFormatARGB8(&out.format);
  } else if (colorType == PNG_COLOR_TYPE_GRAY) {
    SetupPixelFormatGray8(&out.format);
  } else {
    SetupPixelFormatRGB8(&out.format);
  }
  if (headerOnly != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    *image = out;
    return 0;
  }
  rows = static_cast<png_bytepp>(MEMORY_ALLOC(uint64_t(height) * sizeof(png_bytep)));
  // Jumps to the recovery branch above, which releases whatever has been allocated so far.
  if (rows == nullptr) png_error(png, "Out of memory");
  // Needs no null test, because png_malloc raises a libpng error when it fails.
  block = static_cast<png_bytep>(png_malloc(png, png_alloc_size_t(rowBytes * height)));
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = block + int64_t(y) * rowBytes;
  // Runs all interlace passes, which return to the same rows, so the whole image has to be in
  // memory at once.
  png_read_image(png, rows);
  if (toARGB) {
    pixels = Png_ToARGB(block, rowBytes, int(width), int(height), colorType, depth, keyed,
                        keyed ? *transKey : png_color_16{});
  } else {
    pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(rowBytes * height)));
    if (pixels != nullptr) std::memcpy(pixels, block, size_t(rowBytes * height));
    // The same scaling as in Png_ToARGB, for grey without a key. Palette images are left out
    // because their bytes are indices.
    if (pixels != nullptr && colorType == PNG_COLOR_TYPE_GRAY && depth < 8) {
      const int scale = 255 / ((1 << depth) - 1);
      for (int64_t i = 0; i < rowBytes * height; ++i) pixels[i] = uint8_t(pixels[i] * scale);
    }
  }
  if (pixels == nullptr) png_error(png, "Out of memory");
  png_free(png, block);
  // png_read_end can still jump to the recovery branch, which would free the block a second time
  // if this were not cleared; the same goes for the rows.
  block = nullptr;
  Memory_Free(rows);
  rows = nullptr;
  png_read_end(png, nullptr);
  out.pixels = pixels;
  png_destroy_read_struct(&png, &info, nullptr);
  *image = out;
  return 0;
}

// Has libtiff convert each strip to RGBA, whatever the file's own sample layout, and stores it as
// ARGB pixels. The image is written only on success.
int BaseImage_LoadTIFF(DATA_STREAM *stream, BASEIMAGE *image, int headerOnly) {
  if (stream == nullptr || image == nullptr) return -1;
  CLIB_STREAM client{stream, CLib_MeasureSize(stream)};
  uint8_t order[2];
  if (stream->functions.Read(order, 1, 2, stream->stream) != 2) return -1;
  stream->functions.Seek(stream->stream, -2, FILE_SEEK_CUR);
  // II marks little-endian and MM big-endian files; anything else is refused before libtiff is
  // opened.
  if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return -1;
  TIFF *tiff = TIFFClientOpen("Read", "r", &client, Tiff_Read, Tiff_Write, Tiff_Seek, Tiff_Close, Tiff_Size, Tiff_Map,
                              Tiff_Unmap);
  if (tiff == nullptr) return -1;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  // A missing tag leaves the zero in place, which the size check below refuses.
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  // Without the tag a whole image is one strip (the default is 2^32 - 1 rows).
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // Keeps the strip buffer no taller than the image. A zero would also stop the strip loop from
  // advancing.
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const int64_t pitch = int64_t(width) * 4;
  if (width == 0 || height == 0 || pitch * height > IMAGE_LOAD_SIZE_MAX) {
    TIFFClose(tiff);
    return -1;
  }
  BASEIMAGE out{};
  SetupPixelFormatARGB8(&out.format);
  out.width = int32_t(width);
  out.height = int32_t(height);
  out.pitch = int32_t(pitch);
  if (headerOnly != 0) {
    TIFFClose(tiff);
    *image = out;
    return 0;
  }
  uint32_t *strip = static_cast<uint32_t *>(MEMORY_ALLOC(uint64_t(rowsPerStrip) * uint64_t(pitch)));
  uint8_t *pixels = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch) * height));
  // Either allocation may have failed; the loop is then skipped and the common cleanup below runs.
  int result = strip != nullptr && pixels != nullptr ? 0 : -1;
  for (uint32_t row = 0; result == 0 && row < height; row += rowsPerStrip) {
    // libtiff accepts only the first row of a strip here, which is why the loop advances by
    // rowsPerStrip.
    if (TIFFReadRGBAStrip(tiff, row, strip) == 0) {
      result = -1;
      break;
    }
    // The last strip may be shorter: 100 rows in strips of 30 give 30, 30, 30 and 10.
    const uint32_t rows = height - row < rowsPerStrip ? height - row : rowsPerStrip;
    for (uint32_t i = 0; i < rows; ++i) {
      const uint32_t *s = strip + int64_t(i) * width;
      // libtiff delivers a strip bottom row first, so it is turned over here. For the strip at row
      // 90 with 10 rows, i = 0 goes to row 99 and i = 9 to row 90.
      uint8_t *d = pixels + int64_t(row + rows - 1 - i) * pitch;
      for (uint32_t x = 0; x < width; ++x, d += 4) {
        // libtiff packs red in the lowest byte and alpha in the highest: 0xFF3366CC is stored as
        // 33, 66, CC, FF, that is blue, green, red, alpha.
        const uint32_t v = s[x];
        d[0] = uint8_t(v >> 16), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v), d[3] = uint8_t(v >> 24);
      }
    }
  }
  TIFFClose(tiff);
  Memory_Free(strip);
  if (result != 0) {
    Memory_Free(pixels);
    return -1;
  }
  // From here the pixel block belongs to the image.
  out.pixels = pixels;
  *image = out;
  return 0;
}
