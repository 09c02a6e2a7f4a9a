// Quenra's public flat interface for the game: plain values in and out, 0 or a handle on success,
// -1 on failure. Modules declare their public functions here only; their own headers include this one
// beside their internal names.
#pragma once

#include <cstdint>
#include <type_traits>

// Vector and matrix mathematics and the geometric tests are part of the game's interface as they are.
#include "QnGeometry.h"
#include "QnMath.h"

// ---- Colours and images ----------------------------------------------------------------------------

// One colour as four bytes in memory order blue, green, red, alpha (read little-endian: 0xAARRGGBB).
struct COLOR_RGBA8 {
  uint8_t b, g, r, a;
};

// Four float channels, nominally 0 to 1.
struct COLOR_RGBAF {
  float r, g, b, a;
};

// Block-compression codes of PIXELFORMAT::blockFormat.
enum : uint8_t {
  PIXELFORMAT_BLOCK_NONE = 0,
  PIXELFORMAT_BLOCK_DXT1 = 1,
  PIXELFORMAT_BLOCK_DXT2 = 2,
  PIXELFORMAT_BLOCK_DXT3 = 3,
  PIXELFORMAT_BLOCK_DXT4 = 4,
  PIXELFORMAT_BLOCK_DXT5 = 5,
  PIXELFORMAT_BLOCK_BC7 = 6,
  PIXELFORMAT_BLOCK_BC7_SRGB = 7,
};

// A pixel layout: mask formats (channelCount 0, bitDepth 16/24/32), palette formats (bitDepth 8,
// masks describe a palette entry), channel formats (channelCount channels of channelBits each) and
// block formats (channel fields describe the decompressed A8R8G8B8 pixel). Plain record, copied by value.
struct PIXELFORMAT {
  uint8_t blockFormat;
  uint8_t channelCount;
  uint8_t channelBits;
  uint8_t channelFloat;
  uint8_t bytesPerPixel;
  uint8_t bitDepth;
  uint8_t unusedShift;
  uint8_t unusedWidth;
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
  uint8_t redShift, greenShift, blueShift, alphaShift;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t unusedMask;
  int32_t maxPaletteIndex;
  COLOR_RGBA8 palette[256];
};

// An image in memory. Rows run top to bottom, pitch bytes apart; mip levels and cube faces follow
// level 0 as described by the pixel-data size function.
struct BASEIMAGE {
  PIXELFORMAT format;
  int32_t width;
  int32_t height;
  int32_t pitch;
  void *pixels;
  int32_t mipCount;
  int32_t cubeFaceCount;
};

// ---- Start-up, message pump and shut-down ---------------------------------------------------------

// 0 when started (or already running), -1 when the start-up failed (GetLastErrorCode tells why).
int Quenra_Initialize(void);
// Once per frame: the window's messages and the modules' per-frame work. -1 once the window has closed
// and the program is to end.
int Quenra_PumpMessages(void);
int Quenra_Terminate(void);
int IsEndRequested(void);

// ---- Main window -----------------------------------------------------------------------------------
// The settings may be made before start-up; most of them also act on a live window.

int ChangeWindowMode(int windowed);
// title: the library's narrow encoding.
int SetMainWindowTitle(const char *title);
int SetMainWindowTitleWide(const wchar_t *title);
int SetWindowIconResource(int resourceId);
int SetRunInBackground(int flag);
int GetRunInBackground(void);
// Non-zero: the Direct3D 9 device and the DirectDraw object keep the FPU's precision and rounding as
// the program set them (taken at their next creation).
int SetUseFPUPreserveFlag(int flag);
// y of 0 or less: the same as x.
int SetWindowScaleFactor(double x, double y);
int GetWindowScaleFactor(double *x, double *y);
int SetMainWindowPos(int x, int y);
// Sees every window message first; calling SetHookMessageHandled(1) inside it hides the message from
// the library, which then returns the hook's result.
typedef intptr_t (*QUENRA_MESSAGE_HOOK)(void *window, unsigned message, uintptr_t wParam, intptr_t lParam);
int SetWindowMessageHook(QUENRA_MESSAGE_HOOK hook);
int SetHookMessageHandled(int handled);
// The main window (an HWND), null before start-up.
void *GetMainWindowHwnd(void);
void *GetOutputWindowHwnd(void);
int IsWindowActive(void);
int IsWindowClosing(void);
int IsWindowedMode(void);
int GetMainWindowPos(int *x, int *y);
int GetWindowToolbarHeight(void);

// ---- Message boxes ---------------------------------------------------------------------------------

// A modal message box; with UMBRAQUILL_HEADLESS=1 the caption and text go to stderr and the log
// instead and the result is 0 (failure). window may be null. The Sjis form takes code page 932 texts.
int ShowMessageBox(void *window, const wchar_t *text, const wchar_t *caption, unsigned type);
int ShowMessageBoxSjis(void *window, const char *text, const char *caption, unsigned type);

// ---- Clocks and random numbers --------------------------------------------------------------------

// Milliseconds of the multimedia timer, 31 bits, wrapping; -1 when no timer is available.
int GetMillisecondCounter(int unused = 0);
int64_t GetMicrosecondCounter(void);
int64_t GetPerfCounter(void);
uint64_t MillisecondsToPerfCount(uint64_t milliseconds);
uint64_t PerfCountToMicroseconds(uint64_t ticks);
uint64_t PerfCountToNanoseconds(uint64_t ticks);
// A random value from 0 to n, n >= 0 (the library's Mersenne Twister).
int GetRandomInt(int n);

// ---- Clipboard -------------------------------------------------------------------------------------

// UTF-16. Without a buffer: the bytes needed (clipboard block size + 1); with one of bufferBytes: the
// text (cut to fit, terminated), 0. -1 when the clipboard is busy or holds no text.
int Clipboard_GetText(wchar_t *buffer, int bufferBytes);
int Clipboard_SetText(const wchar_t *text);

// ---- Character encodings ---------------------------------------------------------------------------

// The code-page numbers that the string conversion takes.
enum TEXT_ENCODING : int {
  TEXT_ENCODING_SHIFTJIS = 932,
  TEXT_ENCODING_GB2312 = 936,     // GBK
  TEXT_ENCODING_UHC = 949,
  TEXT_ENCODING_BIG5 = 950,
  TEXT_ENCODING_WINDOWS_1252 = 1252,
  TEXT_ENCODING_ISO_IEC_8859_15 = 32764,
  TEXT_ENCODING_ASCII = 32765,
  TEXT_ENCODING_UTF16LE = 1200,
  TEXT_ENCODING_UTF16BE = 1201,
  TEXT_ENCODING_UTF32LE = 32766,
  TEXT_ENCODING_UTF32BE = 32767,
  TEXT_ENCODING_UTF8 = 65001,
};

// A whole string from one encoding into another: sourceCount in code units of the source (negative:
// up to its terminator), destinationBytes in bytes. Returns the bytes of the converted string with its
// terminator (with a null destination, what it would take), 0 when the destination cannot hold the
// terminator or its encoding is unsupported. A character that the destination encoding lacks becomes
// a zero unit: the string ends there for any reader that stops at the terminator.
int Char_ConvertString(const void *source, int64_t sourceCount, int sourceEncoding, void *destination,
                       int64_t destinationBytes, int destinationEncoding);

// ---- Log and errors --------------------------------------------------------------------------------

// 0 switches "Log.txt" off (set before start-up: no file is created at all).
int SetLogOutputEnabled(int enabled);
// One log line; the format and its %s arguments are code page 932 texts.
int Log_PrintfSjis(const char *format, ...);
// text may be null (clears the text).
int SetLastErrorInfo(int code, const wchar_t *text);
int GetLastErrorCode(void);
const wchar_t *GetLastErrorText(void);
// Logs the text, shuts the library down and ends the process with -1.
[[noreturn]] void ExitWithError(const wchar_t *text);

// ---- Asynchronous loading --------------------------------------------------------------------------

int EnableASyncLoad(int flag);
int IsASyncLoadEnabled(void);
// Jobs queued or running.
int GetASyncLoadJobCount(void);
// Loading threads running at once (1 to 32); by default one fewer than the logical processors.
int SetASyncLoadThreadLimit(int count);

// ---- Files -----------------------------------------------------------------------------------------
// Files are looked for inside the library's archives ("<folder>.qna" beside each folder) before the disk.

// path: narrow (the library's narrow encoding). A File handle, or 0 (not -1) when the file is missing
// (the effect library's callbacks rely on 0).
int OpenFileForRead(const char *path, int asyncRead);
// Bytes read into buffer; 0 when queued as a load job; -1 for an invalid handle or a job that cannot be
// queued. Delete the handle with the generic handle delete.
int ReadFileHandle(void *buffer, int size, int handle);
// Size of the file after decoding, -1 when it cannot be opened.
int64_t GetFileSizeByPath(const char *path);
// A data pack built into a program (Base64 text of the archives' LZ stream, ending at its terminator):
// with destination null its decoded size; else decoded into destination (destinationSize bytes) and
// its size again. -1 for a damaged text or a destination too small.
int64_t DecodeBuiltInPackText(const char *text, void *destination, int64_t destinationSize);

// ---- Colour codes ----------------------------------------------------------------------------------

// A colour packed for the current screen (A8R8G8B8 while a Direct3D device draws, else the software
// screen's pixel format). Usable before the library starts: the game builds colour constants statically.
uint32_t MakeColorCode(int red, int green, int blue);
// The channels of a screen colour code, each 0 to 255; null pointers are skipped.
int SplitColorCode(uint32_t code, int *red, int *green, int *blue);
// The four channels as given, unchecked.
COLOR_RGBAF MakeColorRGBAF(float red, float green, float blue, float alpha);

// ---- Graphics: screen -------------------------------------------------------------------------------

// Before the library starts: the screen's size, colour depth (8, 16 or 32; 0 is 16) and refresh rate.
// Afterwards the screen mode changes: 0 when it has the asked values, -2 when it fell back to 640 x
// 480 at 16 bits, else -1 (the mode as before, or a size larger than the display refused).
int SetMainScreenMode(int width, int height, int colorBits, int refreshRate);
// 0: a screen-mode change keeps the graphs and only re-creates the device.
int SetScreenModeChangeResetFlag(int flag);
// The size in effect (640 x 480 while none was set); null pointers are skipped.
int GetEffectiveScreenSize(int *width, int *height);
// The size and colour depth as set.
int GetMainScreenInfo(int *width, int *height, int *colorBits);
// The colour depth in bits (16 while none was set).
int GetScreenColorBits(void);
// Clears the draw target to the background colour; rect null (or with a negative left or top): the
// whole target.
int ClearCurrentDrawScreen(const RECT_I32 *rect);
// Presents the drawn frame; -1 before start-up, after an end request or when the present failed.
int FlipScreen(void);
// A pixel of the draw target as 0xFFRRGGBB (Direct3D) or the software screen's value: 0 and the
// value, or -1 outside the target or when it cannot be read (opaque white is not a failure).
int Graphics_Screen_ReadPixel(int x, int y, uint32_t *value);

// ---- Graphics: interface choice and devices ---------------------------------------------------------

// Before the library starts (-1 afterwards, changing nothing): hardware drawing, Direct3D 11, or the
// interface by code (3 Direct3D 11, 2 Direct3D 9Ex, 1 Direct3D 9, 0 software drawing; -1 for another).
int SetUseHardwareDrawFlag(int use);
int SetUseDirect3D11Flag(int use);
int SelectDirect3DVersion(int code);
int SetUseLegacyDirectDrawFlag(int flag);
// 1 while a Direct3D device draws (before start-up: unless hardware drawing is forbidden).
int IsHardware3DActive(void);
// The interface in use by the same codes, 0 for software drawing.
int GetActiveDirect3DVersion(void);
// The devices for outside renderers; null when that interface is not in use.
void *GetActiveD3D11Device(void);
void *GetActiveD3D11DeviceContext(void);
void *GetActiveD3D9Device(void);
void *GetDirectDraw7Object(void);
int SetAllowGDIDrawFlag(int allow);
int GetAllowGDIDrawFlag(void);
// Run after the device was re-created (null: the library's own reloading of every graph).
int SetGraphRestoreCallback(int (*callback)(void));
// Called with data just before the device is released and just after it was re-created.
int SetGraphicsDeviceLostCallback(void (*callback)(void *data), void *data);
int SetGraphicsDeviceRestoreCallback(void (*callback)(void *data), void *data);
// Draws what the library holds batched, before outside code (a GUI renderer) draws with the device.
int FlushPendingDraws(void);
// Re-applies the library's whole cached device state after outside code (a GUI renderer) drew with
// the device.
int Graphics_Hardware_RefreshDeviceState(void);

// ---- Graphics: draw settings ------------------------------------------------------------------------
// Setters return 0 unless stated; a value outside its table draws as the setting's default. Getters:
// 0 and the values through non-null pointers.

static constexpr int BLEND_MODE_NONE = 0;
static constexpr int BLEND_MODE_ALPHA = 1;
// Blend modes 0 to 32 (another mode draws as 0 and reads back as given), parameter 0 to 255 (clamped).
int SetCurrentBlendMode(int mode, int param);
int GetCurrentBlendMode(int *mode, int *param);
// mode -1 (the blend mode's default) or a compare function 1 to 8 (another mode is -1); reference 0
// to 255.
int SetDrawAlphaTestMode(int mode, int reference);
int SetDrawBrightRGB(int red, int green, int blue);
int SetAddedDrawColor(int red, int green, int blue);
int GetAddedDrawColor(int *red, int *green, int *blue);
// 0 nearest, 1 bilinear, 2 anisotropic; another mode is nearest.
int SetDrawSamplingMode(int mode);
int SetDrawFogEnable(int on);
int SetDrawFogColor(int red, int green, int blue);
int SetDrawFogRange(float start, float end);
int SetDepthTest3D(int on);
int SetDepthWrite3D(int on);
// The colour that new graphs treat as transparent.
int SetTransparentColorRGB(int red, int green, int blue);
// -1 at 8-bit colour depth or for a null pointer.
int GetTransparentColorRGB(int *red, int *green, int *blue);
// The draw area: corners in any order, clamped to the draw target; right and bottom exclusive. -1
// when the draw target is not valid.
int SetDrawClipRect(int x1, int y1, int x2, int y2);
int GetDrawClipRect(int *x1, int *y1, int *x2, int *y2);
// Address modes 1 wrap to 5 mirror once (another mode is 3, clamp); stage 0 to 15, or -1 for all
// (another stage does nothing).
int SetTextureAddressUV(int modeU, int modeV, int stage);
// type 0 (param0 blend parameter), 1 (param0 border, param1 border range) or 2; graph 0 or -1: none.
// -1 for another type or a handle that is not a Graph.
int SetBlendGraphByType(int graph, int type, int param0, int param1);
int SetBlendGraphWithBorder(int graph, int borderParam, int borderRange);
// -4 the front screen, -2 the back screen, or a drawable graph; the draw area becomes the whole target.
// -1 before graphics start-up or for an invalid target.
int SetDrawTargetGraph(int target);
int GetDrawTargetGraph(void);
// Render-target slot 1 to the device's count less one: a drawable graph's surface (cube face) and mip
// level, or -1 to empty it; slot 0 with surface and mip level 0 is SetDrawTargetGraph. Hardware only.
int BindRenderTargetSlot(int slot, int graph, int surface, int mipLevel);
int GetNoHalfPixelShiftFlag(void);
int GetShaderModelLevel(void);

// ---- Graphics: shaders and buffers ------------------------------------------------------------------

// Compiled pixel-shader byte code of the active back end; the code is copied. A Shader handle, or -1.
int CreatePixelShaderFromMemory(const void *code, int size);
// A Shader handle of the matching kind, or 0 or negative for none.
int SelectUserVertexShader(int shader);
int SelectUserPixelShader(int shader);
// slot 0-15; a Graph or ShadowMap handle, or -1 to clear the slot.
int BindShaderTexture(int slot, int texture);
// Elements first to first + count - 1 of the buffer, copied and uploaded.
int WriteVertexBufferData(int first, const void *data, int count, int buffer);
int WriteIndexBufferData(int first, const void *data, int count, int buffer);

// ---- Graphics: lights and material ------------------------------------------------------------------
// Light handles: -1 for an invalid one. The library's default light is a directional light towards
// (1, -1, 1), made again by every graphics start-up.

// direction: normalised by the call; -1 for a direction without a length.
int CreateDirectionalLight(VEC3F direction);
int DestroyLight(int light);
int DestroyAllLightsButDefault(void);
// The colour's alpha is stored as 0.
int SetLightHandleDiffuseColor(int light, COLOR_RGBAF color);
int SetLightHandleAmbientColor(int light, COLOR_RGBAF color);
int SetLightHandleEnable(int light, int on);
int SetDefaultLightEnable(int on);
// Lighting of 3D drawing without a model.
int SetLightingEnable(int on);
// The material of 3D drawing without a model.
struct MATERIAL_PARAM {
  COLOR_RGBAF Diffuse, Ambient, Specular, Emissive;
  float Power;
};
int SetDrawMaterialParam(MATERIAL_PARAM material);

// ---- Graphics: graphs -------------------------------------------------------------------------------

int CreateDrawableGraph(int width, int height, int alpha);
// A graph showing a rectangle of another; -1 when it starts outside it or has no size.
int CreatePartialGraph(int x, int y, int width, int height, int source);
// -1 for an invalid handle; null out-pointers are skipped.
int GetGraphDimensions(int graph, int *width, int *height);
int GetGraphDimensionsF(int graph, float *width, float *height);
int GetGraphTextureDimensions(int graph, int *width, int *height);
int FillRectGraph(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
int CopyDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph);
// Deletes a handle of any type.
int DeleteAnyHandle(int handle);
// path: narrow; flag 0 makes a texture. The Graph handle, or -1. With asynchronous loading on, the
// handle is returned at once and the file read by a loader thread; any use of it waits for the load.
int LoadGraphFile(const char *path, int flag);
// A graph of a base image without a restore source (alpha: an image whose red channel gives the alpha,
// or null). asyncFlag: the call runs inside a load job.
int CreateGraphFromBaseImages(const BASEIMAGE *image, const BASEIMAGE *alpha, int textureFlag, int asyncFlag);
// An image file in memory cut into count cells of cellWidth x cellHeight, columns per row, written to
// handles (count entries); mirror 1 mirrors the picture and takes the cells right to left. 0 or -1.
// With asynchronous loading on, the memory must stay until the handles have loaded.
int CreateDivGraphFromMemoryImage(const void *memory, int size, int count, int columns, int rows, int cellWidth,
                                  int cellHeight, int32_t *handles, int textureFlag, int mirror,
                                  const void *alphaMemory, int alphaSize);
// The graph is deleted, not reloaded, when the graphics device is lost.
int SetGraphDeleteOnDeviceLost(int graph, int flag);
// *flag becomes 0 now and 1 when the graph is deleted; null unregisters.
int SetGraphLostFlagPointer(int graph, int32_t *flag);
// 1 once a graph-restore function is installed (always after start-up).
int HasGraphRestoreCallback(void);

// ---- Graphics: filters and blends --------------------------------------------------------------
// A filter rewrites the pixels of a rectangle of a Graph (or ShadowMap, or -2 for the draw screen)
// into a destination; a blend mixes a second Graph over the source first. Kind parameters follow the
// kind, in the order of its row below; "real" parameters are doubles, all others ints (a real where
// an int is expected, a wrong count, an unknown kind or an invalid handle is refused with -1, and
// nothing is drawn). 0 when done or when nothing is left after clipping.

enum : int32_t {
  FILTER_KIND_MONO = 0,                  // Cb, Cr tint (-255..255)
  FILTER_KIND_GAUSS = 1,                 // pixel width (8, 16, 32), strength (100 = 1.0)
  FILTER_KIND_DOWN_SCALE = 2,            // divisor (2, 4, 8)
  FILTER_KIND_BRIGHT_CLIP = 3,           // comparison (2 less, 5 greater), threshold, fill flag, fill colour, fill alpha
  FILTER_KIND_BRIGHTNESS_SCALE = 4,      // minimum, maximum (0..255)
  FILTER_KIND_HSB = 5,                   // type (0 shift hue, 1 set hue), hue (degrees), saturation, bright (-255..255)
  FILTER_KIND_INVERT = 6,                // none
  FILTER_KIND_LEVEL = 7,                 // input minimum, input maximum, gamma (100 = 1.0), output minimum, maximum
  FILTER_KIND_TWO_COLOR = 8,             // threshold, under colour, under alpha, over colour, over alpha
  FILTER_KIND_GRADIENT_MAP = 9,          // gradient Graph, reverse flag
  FILTER_KIND_REPLACEMENT = 10,          // red, green, blue, alpha to find, then to put (low bytes)
  FILTER_KIND_PREMULTIPLIED_ALPHA = 11,  // none
  FILTER_KIND_INTERPOLATED_ALPHA = 12,   // none
  FILTER_KIND_Y2UV2_TO_RGB = 13,         // none (source pixels carry Y, U and V; hardware only)
  FILTER_KIND_Y2UV1_TO_RGB = 14,         // UV Graph
  FILTER_KIND_Y2UV2_TO_RGB_RRA = 15,     // none (hardware only)
  FILTER_KIND_Y2UV1_TO_RGB_RRA = 16,     // UV Graph; the source's right half holds the alpha picture
  FILTER_KIND_BICUBIC_SCALE = 17,        // destination width, height (hardware only)
  FILTER_KIND_LANCZOS3_SCALE = 18,       // destination width, height (hardware only)
  FILTER_KIND_SSAO = 19,                 // Graph, real x4, colour, real (Direct3D 11 only)
  FILTER_KIND_FLOAT_COLOR_SCALE = 20,    // real x8: colour x first four + last four (Direct3D 11 only)
  FILTER_KIND_BRIGHT_CLIP_PMA = 21,      // 21 to 28: premultiplied-alpha twins of 3 to 10
  FILTER_KIND_BRIGHTNESS_SCALE_PMA = 22,
  FILTER_KIND_HSB_PMA = 23,
  FILTER_KIND_INVERT_PMA = 24,
  FILTER_KIND_LEVEL_PMA = 25,
  FILTER_KIND_TWO_COLOR_PMA = 26,
  FILTER_KIND_GRADIENT_MAP_PMA = 27,
  FILTER_KIND_REPLACEMENT_PMA = 28,
};

// Blend kinds; 1 and 18 take four channel selectors (0-3 source red, green, blue, alpha, 4-7 the
// blend Graph's, 8-15 zero), all others nothing. 17 to 33 are the premultiplied twins of 0 to 16.
enum : int32_t {
  BLEND_KIND_NORMAL = 0,
  BLEND_KIND_RGBA_MIX = 1,
  BLEND_KIND_MULTIPLE = 2,
  BLEND_KIND_DIFFERENCE = 3,
  BLEND_KIND_ADD = 4,
  BLEND_KIND_SCREEN = 5,
  BLEND_KIND_OVERLAY = 6,
  BLEND_KIND_DODGE = 7,
  BLEND_KIND_BURN = 8,
  BLEND_KIND_DARKEN = 9,
  BLEND_KIND_LIGHTEN = 10,
  BLEND_KIND_SOFT_LIGHT = 11,
  BLEND_KIND_HARD_LIGHT = 12,
  BLEND_KIND_EXCLUSION = 13,
  BLEND_KIND_NORMAL_ALPHA_CH = 14,
  BLEND_KIND_ADD_ALPHA_CH = 15,
  BLEND_KIND_MULTIPLE_A_ONLY = 16,
  BLEND_KIND_NORMAL_PMA = 17,
  BLEND_KIND_RGBA_MIX_PMA = 18,
  BLEND_KIND_MULTIPLE_A_ONLY_PMA = 33,
};

// One kind parameter as the call received it.
struct FILTER_ARG {
  int32_t IsReal;
  int32_t Int;
  double Real;
};

template <typename T> constexpr FILTER_ARG FilterArg(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return FILTER_ARG{1, 0, double(value)};
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "filter parameters are ints or reals");
    return FILTER_ARG{0, int32_t(value), double(int32_t(value))};
  }
}

// The calls with their parameters as a list (count of them).
int FilterGraphArgs(int graph, int kind, const FILTER_ARG *args, int count);
int FilterGraphToGraphArgs(int source, int dest, int kind, const FILTER_ARG *args, int count);
// Right and bottom exclusive.
int FilterGraphRectToGraphArgs(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                               const FILTER_ARG *args, int count);
// The blend Graph's rectangle of the source rectangle's size starts at (blendX, blendY); ratio 0..255.
int BlendGraphRectToGraphArgs(int source, int x1, int y1, int x2, int y2, int blend, int blendX, int blendY,
                              int dest, int destX, int destY, int ratio, int kind, const FILTER_ARG *args,
                              int count);

// The whole graph in place, the whole source into dest at (0, 0), a rectangle into dest at a point.
template <typename... A> int FilterGraph(int graph, int kind, A... args) {
  const FILTER_ARG list[sizeof...(A) + 1] = {FilterArg(args)..., FILTER_ARG{}};
  return FilterGraphArgs(graph, kind, list, int(sizeof...(A)));
}
template <typename... A> int FilterGraphToGraph(int source, int dest, int kind, A... args) {
  const FILTER_ARG list[sizeof...(A) + 1] = {FilterArg(args)..., FILTER_ARG{}};
  return FilterGraphToGraphArgs(source, dest, kind, list, int(sizeof...(A)));
}
template <typename... A>
int FilterGraphRectToGraph(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                           A... args) {
  const FILTER_ARG list[sizeof...(A) + 1] = {FilterArg(args)..., FILTER_ARG{}};
  return FilterGraphRectToGraphArgs(source, dest, x1, y1, x2, y2, destX, destY, kind, list, int(sizeof...(A)));
}
// The whole source blended with blend (from its top-left) into dest at (0, 0).
template <typename... A> int BlendGraphToGraph(int source, int blend, int dest, int ratio, int kind, A... args) {
  const FILTER_ARG list[sizeof...(A) + 1] = {FilterArg(args)..., FILTER_ARG{}};
  int width = 0, height = 0;
  if (GetGraphDimensions(source, &width, &height) != 0) return -1;
  return BlendGraphRectToGraphArgs(source, 0, 0, width, height, blend, 0, 0, dest, 0, 0, ratio, kind, list,
                                   int(sizeof...(A)));
}
template <typename... A>
int BlendGraphRectToGraph(int source, int x1, int y1, int x2, int y2, int blend, int blendX, int blendY, int dest,
                          int destX, int destY, int ratio, int kind, A... args) {
  const FILTER_ARG list[sizeof...(A) + 1] = {FilterArg(args)..., FILTER_ARG{}};
  return BlendGraphRectToGraphArgs(source, x1, y1, x2, y2, blend, blendX, blendY, dest, destX, destY, ratio, kind,
                                   list, int(sizeof...(A)));
}

// ---- Graphics: 2D drawing ---------------------------------------------------------------------------
// Graphs drawn at a point, stretched, on four corners, rotated, in part, mirrored and as quad lists:
// integer forms and float forms (names ending in F).

// One corner of a listed quad: screen pixels, then coordinates normalised to the texture that holds
// the Graph's one tile.
struct QUAD_LIST_VERTEX {
  float x, y, u, v;
};

// Quads over one Graph, four corners each: top-left, top-right, bottom-left, bottom-right.
struct GRAPH_QUAD_LIST {
  int32_t QuadCount;
  const QUAD_LIST_VERTEX *Vertices;
  int32_t Graph;
  int32_t TransFlag;
};

// All return 0, or -1 for an invalid Graph or before the graphics module has started. transFlag draws
// with the Graph's transparency; turnX and turnY mirror; angles are radians.
int DrawGraphAt(int x, int y, int graph, int transFlag);
int DrawGraphAtF(float x, float y, int graph, int transFlag);
int DrawGraphScaled(int x1, int y1, int x2, int y2, int graph, int transFlag);
int DrawGraphScaledF(float x1, float y1, float x2, float y2, int graph, int transFlag);
// Corners clockwise from the top-left: 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int transFlag);
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transFlag, int turnX, int turnY);
int DrawGraphRotatedF(float x, float y, double scale, double angle, int graph, int transFlag, int turnX, int turnY);
int DrawGraphQuadList(const GRAPH_QUAD_LIST *list);

int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int graph, int transFlag, int turnX,
                  int turnY);
int DrawGraphPartF(float x, float y, int srcX, int srcY, int width, int height, int graph, int transFlag, int turnX,
                   int turnY);
int DrawGraphPartScaled(int x1, int y1, int x2, int y2, int srcX, int srcY, int srcWidth, int srcHeight, int graph,
                        int transFlag);
int DrawGraphPartScaledF(float x1, float y1, float x2, float y2, int srcX, int srcY, int srcWidth, int srcHeight,
                         int graph, int transFlag);
int DrawGraphPartRotated(int x, int y, int srcX, int srcY, int width, int height, double scale, double angle,
                         int graph, int transFlag, int turnX, int turnY);
int DrawGraphPartRotatedF(float x, float y, int srcX, int srcY, int width, int height, double scale, double angle,
                          int graph, int transFlag, int turnX, int turnY);
int DrawGraphFlipped(int x, int y, int graph, int transFlag, int turnX, int turnY);
int DrawGraphFlippedF(float x, float y, int graph, int transFlag, int turnX, int turnY);

// ---- Graphics: 2D primitives ------------------------------------------------------------------------

// A pre-transformed 2D vertex (28 bytes): pixel position, depth, 1 / w, colour, texture coordinates.
struct SCREEN_VERTEX_2D {
  float x, y, z, rhw;
  uint32_t Color;  // bytes blue, green, red, alpha (0xAARRGGBB read as a little-endian value)
  float u, v;
};
static_assert(sizeof(SCREEN_VERTEX_2D) == 28);

// Primitive types of DrawVertices2D (the back ends' numbering).
enum : int32_t {
  PRIMITIVE_POINTLIST = 1,
  PRIMITIVE_LINELIST = 2,
  PRIMITIVE_LINESTRIP = 3,
  PRIMITIVE_TRIANGLELIST = 4,
  PRIMITIVE_TRIANGLESTRIP = 5,
};

// The Graph handle of DrawVertices2D that means "no texture".
static constexpr int DRAW_VERTICES_NO_GRAPH = -5;

// Corners in pixels of the draw target, right and bottom exclusive; colours are MakeColorCode values.
int Draw2DRect(int x1, int y1, int x2, int y2, uint32_t color, int fillFlag);
int Draw2DRectFilled(int x1, int y1, int x2, int y2, uint32_t color);
int Draw2DRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
int Draw2DLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int Draw2DThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
// thickness 1: outline or disc by fillFlag; any other thickness: a ring of that many pixels.
int Draw2DCircle(int x, int y, int radius, uint32_t color, int fillFlag, int thickness);
// graph: a Graph handle, or DRAW_VERTICES_NO_GRAPH.
int DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType, int graph, int transFlag);
int DrawBaseImageAt(int x, int y, const BASEIMAGE *image);

// ---- Graphics: camera and 3D transforms ---------------------------------------------------------
// Row vectors, translation in the fourth row, left-handed. The D forms hold the master matrices; the
// others convert. The setters return 0, or -1 for a null pointer or a value that is not a number.

int SetWorldTransformD(const MAT4D *matrix);
int SetWorldTransform(const MAT4F *matrix);
int SetViewTransformD(const MAT4D *matrix);
int SetViewTransform(const MAT4F *matrix);
// Normalised device coordinates to screen pixels.
int SetViewportTransformD(const MAT4D *matrix);
// The matrix becomes the projection until a perspective is applied again.
int SetCameraProjectionMatrixD(const MAT4D *matrix);
// -1, keeping the previous camera, when the eye is the target or the view runs along the up vector.
int SetCameraLookAtD(const VEC3D *eye, const VEC3D *target, const VEC3D *up);
int SetCameraLookAtYUpD(const VEC3D *eye, const VEC3D *target);
int SetCameraLookAtYUp(const VEC3F *eye, const VEC3F *target);
// Puts the projection centre at (x, y) in pixels.
int SetCameraViewCenterD(double x, double y);
// Screen x, y in pixels and depth (0 near plane, 1 far plane); (-1, -1, -1) for a null pointer or a
// point on the eye's plane, which has no screen position.
VEC3F ProjectWorldPos(const VEC3F *point);
VEC3D ProjectWorldPosD(const VEC3D *point);
// The world point at screen x, y and depth; (-1, -1, -1) when the world-to-screen matrix cannot be
// inverted.
VEC3F UnprojectScreenPos(const VEC3F *screen);
VEC3D UnprojectScreenPosD(const VEC3D *screen);
// 1 when the point lies outside a frustum plane, else 0; -1 for a null pointer.
int CheckPointOutsideViewFrustum(const VEC3F *point);
// points: eight. 1 when all of them lie outside one and the same plane, else 0.
int CheckPointsOutsideViewFrustum(const VEC3F *points);
// The axis-aligned box of two opposite corners, tested by its eight corners.
int CheckBoxOutsideViewFrustum(const VEC3F *corner1, const VEC3F *corner2);

// ---- Graphics: 3D primitives ---------------------------------------------------------------------
// In world space through the camera; hardware drawing only (without it they draw nothing and give 0).
// Colours are MakeColorCode values; fill 0 draws a wire frame. divisions: 0 or more, clamped to what
// one list of 16-bit indices can address. The solids return 0 (a cone without an axis draws nothing).

// The lit 3D vertex (48 bytes); colours as in SCREEN_VERTEX_2D.
struct VERTEX3D {
  VEC3F Position;
  VEC3F Normal;
  uint32_t Diffuse, Specular;
  float u, v;
  float su, sv;
};
static_assert(sizeof(VERTEX3D) == 48);

int Draw3DLine(VEC3F p1, VEC3F p2, uint32_t color);
int Draw3DSphere(VEC3F centre, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
int Draw3DSphereD(VEC3D centre, double radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
// p1, p2: the centres of the two hemispheres.
int Draw3DCapsule(VEC3F p1, VEC3F p2, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
int Draw3DCapsuleD(VEC3D p1, VEC3D p2, double radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
int Draw3DCone(VEC3F apex, VEC3F base, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
int Draw3DConeD(VEC3D apex, VEC3D base, double radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
// Lit vertices (colours blue, green, red, alpha) by 16-bit indices; primitiveType as DrawVertices2D;
// graph: a Graph as texture or DRAW_VERTICES_NO_GRAPH. The caller's array is never written.
int DrawIndexedVertices3D(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices, int indexCount,
                          int primitiveType, int graph, int transFlag);
// A Graph on a camera-facing quad: (cx, cy) the fractions of its width and height that sit on the
// position, size the world width, angle a turn in the view plane (radians).
int DrawGraphBillboard(VEC3F position, float cx, float cy, float size, float angle, int graph, int transFlag,
                       int turnX, int turnY);

// ---- Graphics: shadow maps ----------------------------------------------------------------------
// Depth maps seen from a directional light: draw the casters between BeginShadowMapDraw and
// EndShadowMapDraw (the draw state is saved and restored around them), then put the map into one of
// the three slots that 3D drawing samples. Hardware drawing only.

// A ShadowMap handle, or -1 (no device, or a size the device cannot make).
int CreateShadowMap(int width, int height);
// -1 for a direction without length.
int SetShadowMapLightVector(int shadowMap, VEC3F direction);
// The world box the map covers (else the camera's view volume); -1 for a box without extent.
int SetShadowMapCoverArea(int shadowMap, VEC3F cornerA, VEC3F cornerB);
// Above 0: the map is blurred with this strength when its drawing ends (needs the image filters).
int SetShadowMapBlurParam(int shadowMap, int param);
int BeginShadowMapDraw(int shadowMap);
// -1 without a map being drawn; 0 also when its blur failed (the failure is logged, the map keeps
// what was drawn).
int EndShadowMapDraw(void);
// slot 0-2; a negative handle empties the slot.
int SelectShadowMapSlot(int slot, int shadowMap);

// ---- Graphics: mask screen ------------------------------------------------------------------------
// An 8-bit mask over the draw target: where its byte is 0 drawing leaves the target unchanged.

// Makes the mask screen at the draw target's size (all bytes 0) and uses it.
int CreateMaskScreen(void);
int DeleteMaskScreen(void);
int SetUseMaskScreenFlag(int useFlag);
// Copies width x height bytes (rows pitch bytes apart) to (x, y) of the mask; parts outside it are
// left out.
int WriteMaskScreenData(int x, int y, int width, int height, const uint8_t *data, int pitch);

// ---- Fonts -----------------------------------------------------------------------------------------
// Font handles; -2 names the default font. Colours are screen colour codes (0xRRGGBB at 32 bits).

int GetDefaultFontSize(void);
// -1: the default size, 16.
int SetDefaultFontSize(int size);
// The width in pixels of length bytes of text in the default font.
int GetDefaultFontStringWidth(const char *text, int length, int flag);
// The width and height in pixels of length bytes of text (negative: up to the terminator) as the
// default font draws it: the widest line, and the lines' pitch over every line feed plus the last
// line's height (the pitch is the font's own, often above its size). 0, or -1 with both 0.
int GetDefaultFontStringSize(const char *text, int length, int *width, int *height);
// Formatted text in the default font; color 0xRRGGBB. The format comes from the program, never from data.
int DrawFormattedString(int x, int y, uint32_t color, const char *format, ...);
// Text in the default font's encoding, drawn as it is.
int DrawDefaultFontText(int x, int y, const char *text, uint32_t color, uint32_t edgeColor);
// face: wide, null or empty for the default face. type: 0 plain, 1 edged, 2 anti-aliased, 3 both,
// 18/34/50 (+1) supersampled. charset: 0 default, 1 Shift-JIS ... A Font handle, or -1.
int CreateFontHandle(const wchar_t *face, int size, int thickness, int type, int charset, int edgeSize, int italic);
int DeleteFontHandle(int font);
int IsFontHandleValid(int font);
int GetFontSize(int font);
int GetFontSpacing(int font);
int SetFontSpacing(int spacing, int font);

// ---- Keyboard and mouse ----------------------------------------------------------------------------
// Key codes are the DirectInput scan codes 0 to 255 (1 Escape, 0x1C Return, 0x39 Space, 0xC8 Up,
// 0xCB Left, 0xCD Right, 0xD0 Down).

// 1 while the key is down. The keyboard is refreshed at most once per millisecond tick.
int IsKeyDown(int keyCode);
// Bits: 1 left, 2 right, 4 middle, 8 X1, 16 X2.
int GetMouseButtons(void);
// The cursor in screen coordinates of the library's screen (the client area, divided by the window's
// scale factors).
int GetMousePosition(int *x, int *y);
int SetMousePosition(int x, int y);
// Whole notches of 120 turned since the sum was last reduced; keepRemainder 1 leaves only the rest of
// the sum, 0 leaves it unchanged.
int GetMouseWheelNotches(int keepRemainder);

// ---- Key-input strings -----------------------------------------------------------------------------
// An edited line of text typed through the keyboard and the input method; handles of their own.

// maxLength: the longest text, 1 to 2^24 units; the flags 0 or 1. A handle, or -1 when every slot is
// taken.
int CreateKeyInput(int maxLength, int escapeCancels, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                   int newLines);
int DestroyKeyInput(int handle);
// The input that typing reaches; one at a time.
int ActivateKeyInput(int handle);
// 0 while being typed, 1 ended by Return, 2 cancelled by Escape; -1 for an invalid handle.
int GetKeyInputState(int handle);
// Copies the text in the library's narrow encoding into destination (destinationBytes, terminator
// included, cut at a whole character); -1 for an invalid handle or no room.
int CopyKeyInputString(char *destination, int destinationBytes, int handle);
int ReplaceKeyInputString(const char *text, int handle);
int ReplaceKeyInputStringW(const wchar_t *text, int handle);
int DeleteAllKeyInputs(void);
// The text with its cursor (and, with drawCandidates 1, the input method's candidates) at (x, y).
int DrawKeyInputString(int x, int y, int handle, int drawCandidates);

// ---- Joypads ---------------------------------------------------------------------------------------

// pad 1 is the first joypad. Bits: 1 down, 2 left, 4 right, 8 up, the buttons from 16 upward.
int GetJoypadButtonState(int pad);
// Each axis -1000 to 1000.
int GetJoypadStick(int *x, int *y, int pad);
int GetJoypadRightStick(int *x, int *y, int pad);

// ---- Sound -----------------------------------------------------------------------------------------

// Before the library starts: XAudio2 as the output (else WASAPI is tried, then DirectSound).
int SetSoundUseXAudio2(int flag);
// Whether the sounds loaded from now on are 3D sounds.
int SetLoad3DSoundFlag(int flag);
// path: the library's narrow encoding. bufferCount: how many copies may sound at once (at most 10);
// unionHandle: -1, or a stream sound whose buffer a stream sound of the same format may share. The
// Sound handle (queued as a load job while asynchronous loading is on), or -1.
int LoadSoundFromFile(const char *path, int bufferCount, int unionHandle);
int LoadSoundFromFileWide(const wchar_t *path, int bufferCount, int unionHandle);
// playType: 0 plays and waits for the end, 1 plays in the background, 3 loops; fromTop 0 goes on
// where the sound stopped. Delete a Sound handle with DeleteAnyHandle.
int PlaySoundHandle(int handle, int playType, int fromTop);
// atEnd 1 lets the sound end after its current pass.
int StopSoundHandle(int handle, int atEnd = 0);
// 1 playing, 0 stopped, -1 error.
int IsSoundPlaying(int handle);
// volume 0 to 255 (5000 x log10(volume / 255) hundredths of a decibel).
int SetSoundHandleVolume(int volume, int handle);
// value: hundredths of a decibel + 10000 (0 silent, 10000 full).
int SetSoundHandleVolumeDb(int value, int handle);
// -10000 left only to 10000 right only.
int SetSoundHandlePan(int pan, int handle);
// Hz; 0 or -1: the sound's own rate.
int SetSoundHandleFrequency(int hz, int handle);
int SetSoundHandlePosition(int64_t bytes, int handle);
int SetSoundHandleTime(int64_t milliseconds, int handle);
int64_t GetSoundHandlePosition(int handle);
int64_t GetSoundHandleTotalSamples(int handle, int noWait = 0);
int64_t GetSoundHandleTotalTime(int handle);
// Hundredths of a decibel + 10000 of one channel (0 to 7).
int GetSoundHandleChannelVolume(int channel, int handle);
int GetSoundHandleFrequency(int handle);
int GetSoundHandlePan(int handle);
// Loop areas in samples or milliseconds (-1: the start or the end of the sound); a plain sound becomes
// a stream sound with the same handle value.
int SetSoundHandleLoopSamples(int64_t start, int64_t end, int handle, int noWait = 0);
int SetSoundHandleLoopTimes(int64_t startMs, int64_t endMs, int handle, int noWait = 0);
int SetSoundHandleLoopStartSample(int64_t sample, int handle, int noWait = 0);
int SetSoundHandleLoopEndSample(int64_t sample, int handle, int noWait = 0);
int SetSoundHandleLoopStartTime(int64_t milliseconds, int handle, int noWait = 0);
int SetSoundHandleLoopEndTime(int64_t milliseconds, int handle, int noWait = 0);
// 3D sounds: the emitter's position and audible radius (-1 for a sound loaded without the 3D flag),
// and the listener's position, a point it faces and its up vector.
int SetSoundHandle3DPosition(VEC3F position, int handle);
int SetSoundHandle3DRadius(float radius, int handle);
int SetSoundListenerPose(VEC3F position, VEC3F frontPoint, VEC3F up);
int SetSoundListenerPoseYUp(VEC3F position, VEC3F frontPoint);

// ---- Models ----------------------------------------------------------------------------------------

// Model handles come from MV1LoadModelFile and MV1CloneModel; every call on a handle whose load is
// still running lets the load finish first. Failures give -1 (a point getter (-1, -1, -1) unless said
// otherwise, a list or hit getter a zero-filled record).

// One triangle of a polygon list, its vertices indices into the list's vertices.
struct MV1_POLY_LIST_POLYGON {
  uint16_t FrameIndex;
  uint16_t MeshIndex;
  uint16_t MaterialIndex;
  uint16_t ListKind;  // 0 in a model-level list, 1 in a frame or mesh list
  int32_t VertexIndex[3];
  VEC3F MinPosition, MaxPosition;
};
struct MV1_POLY_LIST_VERTEX {
  VEC3F Position;
  VEC3F Normal;
  float UV[2][2];
  uint8_t DiffuseColor[4];  // blue, green, red, alpha
  uint8_t SpecularColor[4];
  int32_t FrameIndex;  // world-space lists: the frame that moves the vertex most
};
// The arrays stay owned by the model and are valid until it is destroyed.
struct MV1_POLY_LIST {
  int32_t PolygonCount;
  int32_t VertexCount;
  VEC3F MinPosition, MaxPosition;  // both -1e13 without polygons
  MV1_POLY_LIST_POLYGON *Polygons;
  MV1_POLY_LIST_VERTEX *Vertices;
};
// All zero when nothing was hit.
struct MV1_HIT_RESULT {
  int32_t HitFlag;
  VEC3F HitPosition;
  int32_t FrameIndex, MeshIndex, PolygonIndex, MaterialIndex;
  VEC3F Position[3];
  VEC3F Normal;
  float Weights[3];
  int32_t VertexFrameIndex[3];
};

// path: narrow. The Model handle, or -1. With asynchronous loading on, the handle comes back at once
// and becomes invalid if the load then fails.
int MV1LoadModelFile(const char *path);
// A new Model handle on the same model data, or -1.
int MV1CloneModel(int model);
int MV1DestroyModel(int model);
// Draws the instance with its world matrix, materials, lights and fog (queued when pack-drawn).
int MV1RenderModel(int model);
int MV1GetMeshCount(int model);
VEC3F MV1GetMeshBoundsMax(int model, int mesh);
VEC3F MV1GetMeshBoundsMin(int model, int mesh);
// The first frame of that name, -2 when none has it. name: narrow.
int MV1FindFrameByName(int model, const char *name);
int MV1FindFrameByNameW(int model, const wchar_t *name);
int MV1SetMaterialEmissiveColor(int model, int material, const COLOR_RGBAF *color);
// rate: clamped to 0..1.
int MV1SetModelOpacity(int model, float rate);
// graph -1 removes the replacement.
int MV1SetTextureGraph(int model, int texture, int graph, int semiTransparent);
int MV1SetModelVisible(int model, int visible);
// The identity matrix removes the world matrix set before.
int MV1SetModelWorldMatrix(int model, const MAT4F *matrix);
// The frame's local matrix in place of its animation or default; stays for the model's life.
int MV1SetFrameUserMatrix(int model, int frame, const MAT4F *matrix);
// The identity (a position (0, 0, 0)) for an invalid handle or frame.
MAT4F MV1GetFrameWorldMatrix(int model, int frame);
VEC3F MV1GetFrameWorldPosition(int model, int frame);
MAT4F MV1ComputeFrameLocalMatrix(int model, int frame);
// Attaches animation set setIndex of sourceModel (negative: of model itself, frames matched by
// position; else by position or, with matchByName, by frame name). The slot number, or -1.
int MV1BindAnim(int model, int setIndex, int sourceModel, int matchByName);
int MV1UnbindAnim(int model, int slot);
// time: clamped to 0..the set's length.
int MV1SetBoundAnimTime(int model, int slot, float time);
int MV1SetBoundAnimBlend(int model, int slot, float rate);
// -1.0 for a free slot.
float MV1GetBoundAnimLength(int model, int slot);
// frame -1 and mesh -1: the whole model; a frame with mesh -1: that frame's meshes; a mesh number:
// that mesh of the frame (of the model when frame is -1). worldSpace: at the pose of the first
// request; positionsOnly: one vertex per position record.
MV1_POLY_LIST MV1GetPolyList(int model, int frame, int worldSpace, int positionsOnly, int mesh);
// The nearest triangle the segment crosses, over the same selection as MV1GetPolyList (the triangles
// stay at the pose of the first test).
MV1_HIT_RESULT MV1HitTestLine(int model, int frame, VEC3F start, VEC3F end, int mesh);
// Advances the model's own physics (models loaded with physics kept, whose files have rigid bodies):
// bodies that follow frames take their frames' matrices, simulated bodies move their frames. 0 or -1.
int MV1StepModelPhysics(int model, float seconds);
