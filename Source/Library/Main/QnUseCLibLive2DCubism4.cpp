// The Live2D framework classes the wrapper keeps: the vector template's growth, the JSON values (the
// shared true, false, error and null values and the empty key list made at start-up) and the id
// table with its lock. The string class lives beside the wrapper (QnLive2DCubism4).
// Calls: QnMemory (every block), QnThread (the id table's lock).
// State: the shared JSON values (static members), made and released by the wrapper's start and end.

#include "QnLive2DCubism4.h"

#include "QnMemory.h"

#include <cstring>
#include <initializer_list>
#include <new>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int LIVE2D_ID_SLOTS = 65536;

// ---- Records -------------------------------------------------------------------------------------

D_JsonValue *D_JsonValue::ErrorValue = nullptr;
D_JsonValue *D_JsonValue::TrueValue = nullptr;
D_JsonValue *D_JsonValue::FalseValue = nullptr;
D_JsonValue *D_JsonValue::NullValue = nullptr;
D_csmVector<D_csmString> *D_JsonValue::EmptyKeys = nullptr;

// ---- Internal functions --------------------------------------------------------------------------

// An object of the framework in a block of the library's heap (counted like every other block).
template <typename T, typename... ARGS> static T *Live2DLib_New(ARGS &&...args) {
  void *block = MEMORY_ALLOC(sizeof(T));
  return block != nullptr ? new (block) T(static_cast<ARGS &&>(args)...) : nullptr;
}

template <typename T> static void Live2DLib_Delete(T *object) {
  if (object == nullptr) return;
  object->~T();
  Memory_Free(object);
}

// ---- Public functions: the vector ----------------------------------------------------------------

template <typename T> int D_csmVector<T>::PushBack(const T &value) {
  if (Size == Capacity) {
    const int32_t grown = Capacity < 8 ? 8 : Capacity * 2;
    T *items = static_cast<T *>(MEMORY_ALLOC(uint64_t(grown) * sizeof(T)));
    if (items == nullptr) return -1;
    for (int32_t i = 0; i < Size; ++i) {
      new (&items[i]) T(Items[i]);
      Items[i].~T();
    }
    Memory_Free(Items);
    Items = items;
    Capacity = grown;
  }
  new (&Items[Size++]) T(value);
  return 0;
}

template <typename T> void D_csmVector<T>::Clear() {
  for (int32_t i = 0; i < Size; ++i) Items[i].~T();
  Memory_Free(Items);
  Items = nullptr;
  Size = Capacity = 0;
}

template class D_csmVector<D_csmString>;

// ---- Public functions: JSON values ---------------------------------------------------------------

D_csmString &D_JsonValue::GetString(const D_csmString &, const D_csmString &) {
  StringBuffer.Clear();
  return StringBuffer;
}

const char *D_JsonValue::GetRawString(const D_csmString &defaultValue, const D_csmString &indent) {
  return GetString(defaultValue, indent).GetRawString();
}

const char *D_JsonValue::GetNativeString(const D_csmString &defaultValue, const D_csmString &indent) {
  return GetString(defaultValue, indent).GetNativeCStr();
}

const wchar_t *D_JsonValue::GetWideString(const D_csmString &defaultValue, const D_csmString &indent) {
  return GetString(defaultValue, indent).GetWideCStr();
}

D_csmVector<D_csmString> &D_JsonValue::GetKeys() { return *EmptyKeys; }

// Indexing a value that is no array or map gives the shared error value, its text unchanged.
D_JsonValue &D_JsonValue::operator[](int) { return *NullValue->SetErrorNotForClientCall("D_JsonError:type mismatch"); }

D_JsonValue &D_JsonValue::operator[](const D_csmString &) {
  return *NullValue->SetErrorNotForClientCall("D_JsonError:type mismatch");
}

D_JsonValue &D_JsonValue::ReturnTypeMismatchError() {
  return *ErrorValue->SetErrorNotForClientCall("D_JsonError:type mismatch");
}

D_JsonValue *D_JsonValue::SetErrorNotForClientCall(const char *) { return ErrorValue; }

bool D_JsonString::Equals(const D_csmString &other) {
  return other.Length() == StringBuffer.Length() && other.Hash() == StringBuffer.Hash() &&
         std::memcmp(other.GetRawString(), StringBuffer.GetRawString(), size_t(other.Length())) == 0;
}

int D_JsonValue::CreateStaticValues() {
  TrueValue = Live2DLib_New<D_JsonBoolean>(true);
  FalseValue = Live2DLib_New<D_JsonBoolean>(false);
  ErrorValue = Live2DLib_New<D_JsonError>("ERROR", true);
  NullValue = Live2DLib_New<D_JsonNullValue>();
  EmptyKeys = Live2DLib_New<D_csmVector<D_csmString>>();
  if (TrueValue == nullptr || FalseValue == nullptr || ErrorValue == nullptr || NullValue == nullptr || EmptyKeys == nullptr) {
    ReleaseStaticValues();
    return -1;
  }
  return 0;
}

void D_JsonValue::ReleaseStaticValues() {
  for (D_JsonValue **value : {&TrueValue, &FalseValue, &ErrorValue, &NullValue}) {
    Live2DLib_Delete(*value);
    *value = nullptr;
  }
  Live2DLib_Delete(EmptyKeys);
  EmptyKeys = nullptr;
}

// ---- Public functions: the id table --------------------------------------------------------------

LIVE2D_ID_TABLE *Live2DWrapper_CreateIdTable(void) {
  LIVE2D_ID_TABLE *table = static_cast<LIVE2D_ID_TABLE *>(MEMORY_CALLOC(sizeof(LIVE2D_ID_TABLE)));
  if (table == nullptr) return nullptr;
  CritSec_Initialize(&table->Lock);
  return table;
}

void Live2DWrapper_DeleteIdTable(LIVE2D_ID_TABLE *table) {
  if (table == nullptr) return;
  CritSec_Delete(&table->Lock);
  for (int32_t i = 0; i < table->Count; ++i) Live2DLib_Delete(table->Ids[i]);
  table->Count = 0;
  Memory_Free(table);
}

D_csmString *Live2DWrapper_GetId(LIVE2D_ID_TABLE *table, const char *utf8) {
  if (table == nullptr || utf8 == nullptr) return nullptr;
  CRITSEC_LOCK(&table->Lock);
  D_csmString *found = nullptr;
  for (int32_t i = 0; i < table->Count && found == nullptr; ++i) {
    if (*table->Ids[i] == utf8) found = table->Ids[i];
  }
  if (found == nullptr && table->Count < LIVE2D_ID_SLOTS) {
    found = Live2DLib_New<D_csmString>(utf8);
    if (found != nullptr) table->Ids[table->Count++] = found;
  }
  CritSec_Unlock(&table->Lock);
  return found;
}
