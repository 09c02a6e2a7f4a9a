// The Live2D wrapper: the "Live2DModel" handle type, the vendor's core library loaded from the
// application's own folder with its 36 entry points resolved and checked, and the framework's string
// class. Nothing in this system makes Live2D models; without the vendor DLL the wrapper stays down
// and every entry answers -1.
#pragma once

#include <cstdint>

#include "QnHandle.h"

static constexpr int LIVE2D_API_COUNT = 36;
static constexpr int LIVE2D_PATH_CHARS = 1024;

struct LIVE2DMODEL_HANDLE_DATA {
  HANDLE_HEADER Header;
  void *Reserved;
  float ScaleX, ScaleY;
  uint32_t Value;
  int32_t Index;
  struct LIVE2D_MODEL_OBJECT *Model;  // polymorphic; deleted through its destructor
};

struct LIVE2D_MODEL_OBJECT {
  virtual ~LIVE2D_MODEL_OBJECT() = default;
};

struct LIVE2D_WRAPPER_STATE {
  int32_t Ready;
  void *CoreLibrary;                      // module handle, null when not loaded
  wchar_t CoreLibraryPath[LIVE2D_PATH_CHARS];  // a full path chosen by the caller; empty: beside the program
  void *Api[LIVE2D_API_COUNT];            // by plain name
  void *ApiDecorated[LIVE2D_API_COUNT];   // by decorated name, when the plain csmGetVersion is missing
};

extern LIVE2D_WRAPPER_STATE Live2DWrapper;

// One entry point: its plain and decorated names with the padding its error message puts after them.
struct LIVE2D_API_NAME {
  const char *Plain;
  const char16_t *PlainPadding;
  const char *Decorated;
  const char16_t *DecoratedPadding;
};
extern const LIVE2D_API_NAME Live2DApiNames[LIVE2D_API_COUNT];

int Live2DWrapper_Initialize(void);
int Live2DWrapper_Terminate(void);
void Live2DWrapper_DestroyAllModels(void);
int Live2DWrapper_InitModelRecord(HANDLE_HEADER *record);
int Live2DWrapper_TerminateModelRecord(HANDLE_HEADER *record);
// Checks a resolved table in order; the first missing entry is logged by name and gives -1.
int Live2DWrapper_CheckApi(void *const *table, bool decorated, int first);

// Platform part (Windows/QnLive2DCubism4Win).
int Live2DWrapper_InitializePlatform(void);
int Live2DWrapper_TerminatePlatform(void);
int Live2DWrapper_LoadCoreLibrary(void);
void Live2DWrapper_UnloadCoreLibrary(void);

// The framework's string: UTF-8 text (inline up to 62 bytes), its hash, and cached narrow and wide
// forms.
class D_csmString {
 public:
  D_csmString();
  explicit D_csmString(const char *utf8);
  D_csmString(const D_csmString &other);
  D_csmString &operator=(const D_csmString &other);
  D_csmString &operator=(const char *utf8);
  virtual ~D_csmString();
  int Assign(const char *bytes, int length);
  void Clear();
  bool operator==(const char *utf8) const;
  const char *GetRawString() const { return HeapText != nullptr ? HeapText : InlineText; }
  const char *GetNativeCStr();
  const wchar_t *GetWideCStr();
  int Length() const { return Size; }
  int Hash() const { return HashValue; }
  bool IsInline() const { return HeapText == nullptr; }

 private:
  void DropCaches();
  void Rehash();
  char *HeapText = nullptr;
  int32_t Size = 0;
  int32_t HashValue = 0;
  char InlineText[64] = {};
  int32_t NativeValid = 0;
  char *NativeHeap = nullptr;
  int32_t NativeLength = 0;
  char NativeInline[64] = {};
  int32_t WideValid = 0;
  wchar_t *WideHeap = nullptr;
  int32_t WideLength = 0;
  wchar_t WideInline[128] = {};
};
