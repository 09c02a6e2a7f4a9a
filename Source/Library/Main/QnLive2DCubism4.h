// The Live2D wrapper: the "Live2DModel" handle type, the vendor's core library loaded from the
// application's own folder with its 36 entry points resolved and checked, the shader pack of the
// active Direct3D version opened as an archive, and the framework's string, vector, JSON value and id
// table classes. Nothing in this system makes Live2D models; without the vendor DLL the wrapper stays
// down and every entry answers -1.
#pragma once

#include <cstdint>

#include "QnArchive_.h"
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

// One of the two shader packs: Base64 text decoded in place once per process.
struct LIVE2D_SHADER_PACK {
  char *Text;
  int32_t Decoded;
  int64_t StreamSize;  // the LZ stream's bytes once decoded
};

struct LIVE2D_ID_TABLE;

struct LIVE2D_WRAPPER_STATE {
  int32_t Ready;
  int32_t Direct3D11;                     // the graphics API was Direct3D 11 at start-up
  void *CoreLibrary;                      // module handle, null when not loaded
  wchar_t CoreLibraryPath[LIVE2D_PATH_CHARS];  // a full path chosen by the caller; empty: beside the program
  void *Api[LIVE2D_API_COUNT];            // by plain name
  void *ApiDecorated[LIVE2D_API_COUNT];   // by decorated name, when the plain csmGetVersion is missing
  LIVE2D_SHADER_PACK ShaderPackD3D9, ShaderPackD3D11;
  uint8_t *ShaderImage;                   // the unpacked archive image of the active pack
  QNA_ARCHIVE ShaderArchive;              // open over ShaderImage
  int32_t ShaderArchiveOpen;
  LIVE2D_ID_TABLE *IdTable;
};

extern LIVE2D_WRAPPER_STATE g_Live2DWrapper;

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

// The shader pack of a graphics API opened as the wrapper's archive: 0 or -1.
int Live2DWrapper_SetupShaderPack(LIVE2D_SHADER_PACK *pack);
LIVE2D_ID_TABLE *Live2DWrapper_CreateIdTable(void);
void Live2DWrapper_DeleteIdTable(LIVE2D_ID_TABLE *table);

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

// ---- Framework classes (QnUseCLibLive2DCubism4) ----------------------------------------------------

// A growing array of the framework (the key list of the JSON values).
template <typename T> class D_csmVector {
 public:
  D_csmVector() = default;
  D_csmVector(const D_csmVector &) = delete;
  D_csmVector &operator=(const D_csmVector &) = delete;
  virtual ~D_csmVector() { Clear(); }
  int GetSize() const { return Size; }
  T &operator[](int index) { return Items[index]; }
  int PushBack(const T &value);
  void Clear();

 private:
  T *Items = nullptr;
  int32_t Size = 0;
  int32_t Capacity = 0;
};

// The ids of the framework: one string per distinct name, found by text.
struct LIVE2D_ID_TABLE {
  D_csmString *Ids[65536];
  int32_t Count;
  TRACKED_CRITICAL_SECTION Lock;
};
// The id of a name, made on first use; null when the table is full or out of memory.
D_csmString *Live2DWrapper_GetId(LIVE2D_ID_TABLE *table, const char *utf8);

// JSON values of the framework: one class tree whose 29 virtual slots answer every question with a
// default, each kind overriding what it is. Values made at start-up are shared.
class D_JsonValue {
 public:
  D_JsonValue() = default;
  virtual ~D_JsonValue() = default;                                           // 0
  virtual D_csmString &GetString(const D_csmString &defaultValue = D_csmString(), const D_csmString &indent = D_csmString());  // 1
  virtual const char *GetRawString(const D_csmString &defaultValue = D_csmString(), const D_csmString &indent = D_csmString());  // 2
  virtual const char *GetNativeString(const D_csmString &defaultValue = D_csmString(), const D_csmString &indent = D_csmString());  // 3
  virtual const wchar_t *GetWideString(const D_csmString &defaultValue = D_csmString(), const D_csmString &indent = D_csmString());  // 4
  virtual int ToInt(int defaultValue = 0) { return defaultValue; }            // 5
  virtual float ToFloat(float defaultValue = 0.0f) { return defaultValue; }   // 6
  virtual bool ToBoolean(bool defaultValue = false) { return defaultValue; }  // 7
  virtual int GetSize() { return 0; }                                         // 8
  virtual void *GetArray(void *defaultValue = nullptr) { return defaultValue; }  // 9
  virtual void *GetMap(void *defaultValue = nullptr) { return defaultValue; }    // 10
  virtual D_csmVector<D_csmString> &GetKeys();                                // 11
  virtual D_JsonValue &operator[](int index);                                 // 12
  virtual D_JsonValue &operator[](const D_csmString &key);                    // 13
  virtual D_JsonValue &ReturnTypeMismatchError();                             // 14
  virtual bool IsError() { return false; }                                    // 15
  virtual bool IsNull() { return false; }                                     // 16
  virtual bool IsBool() { return false; }                                     // 17
  virtual bool IsFloat() { return false; }                                    // 18
  virtual bool IsString() { return false; }                                   // 19
  virtual bool IsArray() { return false; }                                    // 20
  virtual bool IsMap() { return false; }                                      // 21
  virtual bool Equals(bool) { return false; }                                 // 22
  virtual bool Equals(int) { return false; }                                  // 23
  virtual bool Equals(float) { return false; }                                // 24
  virtual bool Equals(const char *) { return false; }                         // 25
  virtual bool Equals(const D_csmString &) { return false; }                  // 26
  virtual bool IsStatic() { return false; }                                   // 27
  virtual D_JsonValue *SetErrorNotForClientCall(const char *text);            // 28

  static int CreateStaticValues();
  static void ReleaseStaticValues();
  static D_JsonValue *ErrorValue, *TrueValue, *FalseValue, *NullValue;
  static D_csmVector<D_csmString> *EmptyKeys;

 protected:
  D_csmString StringBuffer;
};

class D_JsonString : public D_JsonValue {
 public:
  explicit D_JsonString(const char *utf8) { StringBuffer = utf8; }
  D_csmString &GetString(const D_csmString &, const D_csmString &) override { return StringBuffer; }
  bool IsString() override { return true; }
  bool Equals(const char *utf8) override { return StringBuffer == utf8; }
  bool Equals(const D_csmString &other) override;
};

class D_JsonError : public D_JsonString {
 public:
  D_JsonError(const char *utf8, bool shared) : D_JsonString(utf8), Shared(shared) {}
  bool IsError() override { return true; }
  bool IsStatic() override { return Shared; }
  D_JsonValue *SetErrorNotForClientCall(const char *text) override {
    StringBuffer = text;
    return this;
  }

 private:
  bool Shared;
};

class D_JsonNullValue : public D_JsonValue {
 public:
  D_JsonNullValue() { StringBuffer = "D_JsonNullValue"; }
  D_csmString &GetString(const D_csmString &, const D_csmString &) override { return StringBuffer; }
  bool IsNull() override { return true; }
  bool IsStatic() override { return true; }
};

class D_JsonBoolean : public D_JsonValue {
 public:
  explicit D_JsonBoolean(bool value) : Value(value) {}
  D_csmString &GetString(const D_csmString &, const D_csmString &) override {
    StringBuffer = Value ? "true" : "false";
    return StringBuffer;
  }
  bool ToBoolean(bool) override { return Value; }
  bool IsBool() override { return true; }
  bool Equals(bool value) override { return value == Value; }
  bool IsStatic() override { return true; }

 private:
  bool Value;
};

