// A WMI service made for the input tests, reached through the library's function table: COM start
// and end, the locator's creation, the proxy blanket and the strings and variants are the table's
// entries, replaced here. The service lists the "Win32_PNPEntity" instances a test gives and notes
// what it was asked; every object and string it hands out is counted until released.
#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <optional>
#include <string>
#include <vector>

#include "QnWinAPI.h"

namespace fakewmi {

// What the service answers. A device ID of nullopt is a property that is not a string.
struct Answer {
  // Listed in this order. With none, the first step of the enumeration returns no objects and
  // WBEM_S_FALSE.
  std::vector<std::optional<std::wstring>> deviceIds;
  // The results below are read when the matching call arrives, so a test may change them after
  // Install.
  HRESULT coInitialize = S_OK;
  HRESULT create = S_OK;
  HRESULT connect = S_OK;
  HRESULT blanket = S_OK;
  HRESULT enumerate = S_OK;
  HRESULT next = S_OK;  // a failure here ends the first step with no objects
};

// What the service saw.
struct Seen {
  // Starts are counted when they succeed and ends whenever they are called, so the two match when
  // COM was closed as often as it was opened. Creations asked for with the right IDs count even if
  // told to fail.
  int coInitializes = 0, coUninitializes = 0, creates = 0;
  // Each holds the name given in the latest call, noted before any failure is returned.
  std::wstring space, className, property;
  DWORD authentication = 0, authorisation = 0, level = 0, impersonation = 0;
  // One entry for each call of Next, including those that fail; timeouts runs parallel to it.
  std::vector<ULONG> stepCounts;
  std::vector<LONG> timeouts;
  // Both are back at 0 once the code under test has released what it was given and made.
  int liveObjects = 0, liveStrings = 0;
};

inline Answer &TheAnswer() {
  static Answer answer;
  return answer;
}
inline Seen &TheSeen() {
  static Seen seen;
  return seen;
}

// Takes the parameter types as variable arguments because the lists differ in length and contain
// commas. Methods made this way leave their out parameters untouched. The macro is undefined after
// the last class.
#define FAKEWMI_NOT_MADE(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Shared by the table's string entry and the DeviceID property, so both kinds count alike. The
// string is a real BSTR and can be freed by the system's functions; a failed allocation is not
// counted.
inline BSTR CountedString(const wchar_t *text) {
  BSTR string = SysAllocString(text);
  if (string != nullptr) ++TheSeen().liveStrings;
  return string;
}

template <class INTERFACE> class Counted : public INTERFACE {
 public:
  Counted() { ++TheSeen().liveObjects; }
  // Virtual because Release deletes through this base: the derived class's members, such as an
  // entity's ID, must be destroyed too.
  virtual ~Counted() { --TheSeen().liveObjects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first, since refs_ may not be read after the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // The first reference belongs to whoever receives the object, so the methods that hand one out
  // do not call AddRef.
  ULONG refs_ = 1;
};

class Entity : public Counted<IWbemClassObject> {
 public:
  explicit Entity(std::optional<std::wstring> id) : id_(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT *value, CIMTYPE *, LONG *) override {
    TheSeen().property = name;
    // Sets the variant to VT_EMPTY without freeing what it held, so a caller that reuses one must
    // clear it first or the old string stays in the live count. An unknown property leaves it
    // empty.
    VariantInit(value);
    if (std::wstring(name) != L"DeviceID") return WBEM_E_NOT_FOUND;
    if (!id_) {
      // The call succeeds although there is no string, so the caller has to look at vt before
      // using bstrVal.
      value->vt = VT_NULL;
      return S_OK;
    }
    value->vt = VT_BSTR;
    // The string now belongs to the caller. It leaves the live count when the variant is cleared
    // through the table's VariantClear.
    value->bstrVal = CountedString(id_->c_str());
    return S_OK;
  }
  FAKEWMI_NOT_MADE(GetQualifierSet, IWbemQualifierSet **)
  FAKEWMI_NOT_MADE(Put, LPCWSTR, LONG, VARIANT *, CIMTYPE)
  FAKEWMI_NOT_MADE(Delete, LPCWSTR)
  FAKEWMI_NOT_MADE(GetNames, LPCWSTR, LONG, VARIANT *, SAFEARRAY **)
  FAKEWMI_NOT_MADE(BeginEnumeration, LONG)
  FAKEWMI_NOT_MADE(Next, LONG, BSTR *, VARIANT *, CIMTYPE *, LONG *)
  FAKEWMI_NOT_MADE(EndEnumeration)
  FAKEWMI_NOT_MADE(GetPropertyQualifierSet, LPCWSTR, IWbemQualifierSet **)
  FAKEWMI_NOT_MADE(Clone, IWbemClassObject **)
  FAKEWMI_NOT_MADE(GetObjectText, LONG, BSTR *)
  FAKEWMI_NOT_MADE(SpawnDerivedClass, LONG, IWbemClassObject **)
  FAKEWMI_NOT_MADE(SpawnInstance, LONG, IWbemClassObject **)
  FAKEWMI_NOT_MADE(CompareTo, LONG, IWbemClassObject *)
  FAKEWMI_NOT_MADE(GetPropertyOrigin, LPCWSTR, BSTR *)
  FAKEWMI_NOT_MADE(InheritsFrom, LPCWSTR)
  FAKEWMI_NOT_MADE(GetMethod, LPCWSTR, LONG, IWbemClassObject **, IWbemClassObject **)
  FAKEWMI_NOT_MADE(PutMethod, LPCWSTR, LONG, IWbemClassObject *, IWbemClassObject *)
  FAKEWMI_NOT_MADE(DeleteMethod, LPCWSTR)
  FAKEWMI_NOT_MADE(BeginMethodEnumeration, LONG)
  FAKEWMI_NOT_MADE(NextMethod, LONG, BSTR *, IWbemClassObject **, IWbemClassObject **)
  FAKEWMI_NOT_MADE(EndMethodEnumeration)
  FAKEWMI_NOT_MADE(GetMethodQualifierSet, LPCWSTR, IWbemQualifierSet **)
  FAKEWMI_NOT_MADE(GetMethodOrigin, LPCWSTR, BSTR *)

 private:
  std::optional<std::wstring> id_;
};

class Entities : public Counted<IEnumWbemClassObject> {
 public:
  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject **objects, ULONG *returned) override {
    TheSeen().stepCounts.push_back(count);
    TheSeen().timeouts.push_back(timeout);
    *returned = 0;
    // Returned with no objects and without moving at_. The call itself has already been noted.
    if (FAILED(TheAnswer().next)) return TheAnswer().next;
    const std::vector<std::optional<std::wstring>> &ids = TheAnswer().deviceIds;
    while (*returned < count && at_ < ids.size()) objects[(*returned)++] = new Entity(ids[at_++]);
    // A step that is not filled returns WBEM_S_FALSE, which is a success code, so the caller must
    // go by the returned count. With three IDs and steps of two, the first call gives 2 and
    // WBEM_S_NO_ERROR, the second 1 and WBEM_S_FALSE.
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }
  FAKEWMI_NOT_MADE(Reset)
  FAKEWMI_NOT_MADE(NextAsync, ULONG, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(Clone, IEnumWbemClassObject **)
  FAKEWMI_NOT_MADE(Skip, LONG, ULONG)

 private:
  // Kept per enumerator, so a new enumeration starts again at the first ID.
  size_t at_ = 0;
};

class Services : public Counted<IWbemServices> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG, IWbemContext *, IEnumWbemClassObject **out) override {
    // The class name is noted and not checked: any name lists the same entities, and the test
    // compares the name itself.
    TheSeen().className = className;
    *out = nullptr;
    if (FAILED(TheAnswer().enumerate)) return TheAnswer().enumerate;
    *out = new Entities;
    return S_OK;
  }
  FAKEWMI_NOT_MADE(OpenNamespace, const BSTR, LONG, IWbemContext *, IWbemServices **, IWbemCallResult **)
  FAKEWMI_NOT_MADE(CancelAsyncCall, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(QueryObjectSink, LONG, IWbemObjectSink **)
  FAKEWMI_NOT_MADE(GetObject, const BSTR, LONG, IWbemContext *, IWbemClassObject **, IWbemCallResult **)
  FAKEWMI_NOT_MADE(GetObjectAsync, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(PutClass, IWbemClassObject *, LONG, IWbemContext *, IWbemCallResult **)
  FAKEWMI_NOT_MADE(PutClassAsync, IWbemClassObject *, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(DeleteClass, const BSTR, LONG, IWbemContext *, IWbemCallResult **)
  FAKEWMI_NOT_MADE(DeleteClassAsync, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(CreateClassEnum, const BSTR, LONG, IWbemContext *, IEnumWbemClassObject **)
  FAKEWMI_NOT_MADE(CreateClassEnumAsync, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(PutInstance, IWbemClassObject *, LONG, IWbemContext *, IWbemCallResult **)
  FAKEWMI_NOT_MADE(PutInstanceAsync, IWbemClassObject *, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(DeleteInstance, const BSTR, LONG, IWbemContext *, IWbemCallResult **)
  FAKEWMI_NOT_MADE(DeleteInstanceAsync, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(CreateInstanceEnumAsync, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(ExecQuery, const BSTR, const BSTR, LONG, IWbemContext *, IEnumWbemClassObject **)
  FAKEWMI_NOT_MADE(ExecQueryAsync, const BSTR, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(ExecNotificationQuery, const BSTR, const BSTR, LONG, IWbemContext *, IEnumWbemClassObject **)
  FAKEWMI_NOT_MADE(ExecNotificationQueryAsync, const BSTR, const BSTR, LONG, IWbemContext *, IWbemObjectSink *)
  FAKEWMI_NOT_MADE(ExecMethod, const BSTR, const BSTR, LONG, IWbemContext *, IWbemClassObject *, IWbemClassObject **,
                   IWbemCallResult **)
  FAKEWMI_NOT_MADE(ExecMethodAsync, const BSTR, const BSTR, LONG, IWbemContext *, IWbemClassObject *, IWbemObjectSink *)
};

class Locator : public Counted<IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR space, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                                          IWbemContext *, IWbemServices **out) override {
    // Of the arguments only the namespace is kept; user, password, locale and the rest are
    // ignored.
    TheSeen().space = space;
    *out = nullptr;
    if (FAILED(TheAnswer().connect)) return TheAnswer().connect;
    *out = new Services;
    return S_OK;
  }
};

#undef FAKEWMI_NOT_MADE

// ---- The table's entries -------------------------------------------------------------------------

inline HRESULT WINAPI FakeCoInitializeEx(LPVOID, DWORD) {
  // S_FALSE, COM's answer when the thread is already initialised, counts too, as it also has to be
  // matched by CoUninitialize. A failure must not be matched, so it is left out.
  if (SUCCEEDED(TheAnswer().coInitialize)) ++TheSeen().coInitializes;
  return TheAnswer().coInitialize;
}
inline void WINAPI FakeCoUninitialize() { ++TheSeen().coUninitializes; }
inline HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN, DWORD, REFIID interfaceId, LPVOID *object) {
  *object = nullptr;
  // Both the class and the interface must be the locator's. Any other request fails as
  // unregistered and is not counted.
  if (!IsEqualCLSID(classId, CLSID_WbemLocator) || !IsEqualIID(interfaceId, IID_IWbemLocator)) return REGDB_E_CLASSNOTREG;
  ++TheSeen().creates;
  if (FAILED(TheAnswer().create)) return TheAnswer().create;
  *object = static_cast<IWbemLocator *>(new Locator);
  return S_OK;
}
inline HRESULT WINAPI FakeCoSetProxyBlanket(IUnknown *, DWORD authentication, DWORD authorisation, OLECHAR *, DWORD level,
                                            DWORD impersonation, RPC_AUTH_IDENTITY_HANDLE, DWORD) {
  // Holds the values of the latest call; the proxy itself is not looked at.
  Seen &seen = TheSeen();
  seen.authentication = authentication;
  seen.authorisation = authorisation;
  seen.level = level;
  seen.impersonation = impersonation;
  return TheAnswer().blanket;
}
inline BSTR WINAPI FakeSysAllocString(const OLECHAR *text) { return CountedString(text); }
inline void WINAPI FakeSysFreeString(BSTR string) {
  // Freeing null is allowed and does nothing, so it must not lower the count.
  if (string != nullptr) --TheSeen().liveStrings;
  SysFreeString(string);
}
inline HRESULT WINAPI FakeVariantClear(VARIANTARG *value) {
  // Looked at before the variant is cleared, because clearing frees the string and resets vt to
  // VT_EMPTY.
  if (value->vt == VT_BSTR && value->bstrVal != nullptr) --TheSeen().liveStrings;
  return VariantClear(value);
}

// Puts the service in the table with an answer that lists nothing.
inline void Install(WINAPI_TABLE &api) {
  // Answer and record start afresh, so objects and strings of an earlier test must be released
  // before this: a later release would take the new counts below 0. Set the answers after this
  // call, as it overwrites them.
  TheAnswer() = Answer();
  TheSeen() = Seen();
  api.CoInitializeEx = FakeCoInitializeEx;
  api.CoUninitialize = FakeCoUninitialize;
  api.CoCreateInstance = FakeCoCreateInstance;
  api.CoSetProxyBlanket = FakeCoSetProxyBlanket;
  api.SysAllocString = FakeSysAllocString;
  api.SysFreeString = FakeSysFreeString;
  api.VariantClear = FakeVariantClear;
}

}  // namespace fakewmi
