// DirectInput 8 objects made for the input tests: an object that lists the attached controllers and
// hands them out, controllers that note every call in one shared call list and fail the steps a test
// names, and force-feedback effects that note what they are sent and refuse a parameter block that
// is not of their type (as DirectInput does). Events made through the library's function table are
// counted, so a test sees what is left open.
#pragma once

// Lets a test play the part of DirectInput without hardware and check the order of the calls made
// on it. A test builds controllers and lists pointers to them in the enumerating object, which
// reports them and hands one out with an added reference; effects created on a controller stay
// owned by it. Notes from controllers, effects and event resets go into one shared list, so their
// order relative to each other can be compared, and taking the list empties it. The event
// functions must be put in the table before the code under test makes its events, or those are not
// counted.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QnWinAPI.h"

namespace fakedi {

// A static inside an inline function gives one list for the whole program, built on first use. It
// is returned by reference so that callers append to it directly.
inline std::vector<std::string> &Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// The calls noted since the last look, which are forgotten.
inline std::vector<std::string> TakeCalls() {
  std::vector<std::string> calls;
  // Swapping with an empty vector moves the notes out and leaves the shared list empty in one
  // step, so a second call straight after returns nothing.
  calls.swap(Calls());
  return calls;
}

// The words come in a fixed order whatever the flags' order: DISCL_EXCLUSIVE | DISCL_FOREGROUND
// gives "foreground exclusive". Other flags leave no trace in the text.
inline std::string Level(DWORD flags) {
  std::string text;
  if (flags & DISCL_FOREGROUND) text += "foreground ";
  if (flags & DISCL_BACKGROUND) text += "background ";
  if (flags & DISCL_EXCLUSIVE) text += "exclusive";
  if (flags & DISCL_NONEXCLUSIVE) text += "nonexclusive";
  return text;
}

// ---- Events --------------------------------------------------------------------------------------

inline int &OpenEvents() {
  static int open = 0;
  return open;
}
// Handles in order of creation. A closed one is set to null and keeps its slot, so a handle value
// that Windows gives out again is matched to its new entry and not to the old one.
inline std::vector<HANDLE> &Made() {
  static std::vector<HANDLE> made;
  return made;
}
inline HANDLE WINAPI CountedCreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, LPCSTR name) {
  // This is the system's own function, not the table entry, so the event is real and can be waited
  // on. A failed creation is passed back uncounted.
  HANDLE event = CreateEventA(attributes, manual, initial, name);
  if (event != nullptr) {
    ++OpenEvents();
    Made().push_back(event);
  }
  return event;
}
inline BOOL WINAPI CountedCloseHandle(HANDLE handle) {
  // The loop takes references because a match is blanked in place; a second close of the same
  // handle then no longer lowers the count. A handle made elsewhere is closed without touching the
  // count.
  for (HANDLE &made : Made()) {
    if (made == handle) {
      --OpenEvents();
      made = nullptr;
    }
  }
  return CloseHandle(handle);
}
// A reset is noted, and one of an event already closed is noted as such.
inline BOOL WINAPI CountedResetEvent(HANDLE handle) {
  // An event that was made here and then closed is not passed to ResetEvent: its value could by
  // then belong to another object. The caller gets FALSE and the list shows the late reset.
  bool open = false;
  for (HANDLE made : Made()) open = open || made == handle;
  Calls().push_back(open ? "event.Reset" : "event.Reset closed");
  return open ? ResetEvent(handle) : FALSE;
}
inline void CountEvents(WINAPI_TABLE &api) {
  // Starts from zero for each test. The shared call list is not cleared here; TakeCalls does that.
  OpenEvents() = 0;
  Made().clear();
  api.CreateEventA = CountedCreateEvent;
  api.CloseHandle = CountedCloseHandle;
  api.ResetEvent = CountedResetEvent;
}

// ---- Reference counts ----------------------------------------------------------------------------

// Reference counting that notes the release; the test owns the object, which a count of 0 does not
// free.
template <class INTERFACE> class Noted : public INTERFACE {
 public:
  explicit Noted(std::string name) : name_(std::move(name)) {}
  // No other interface can be reached through these objects: the out pointer is cleared and the
  // request refused.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The note is made before the count drops, and nothing is deleted at 0, so a test can still
    // read the object after the code under test has let it go.
    Note("Release");
    return --refs_;
  }
  ULONG Refs() const { return refs_; }
  void Note(const std::string &call) { Calls().push_back(name_ + "." + call); }
  const std::string &Name() const { return name_; }

 private:
  std::string name_;
  // For an effect this first reference is the one CreateEffect gives its caller. For a controller
  // it stays with the test: CreateDevice raises the count to 2, and a matching Release brings it
  // back to 1.
  ULONG refs_ = 1;
};

// ---- Effects -------------------------------------------------------------------------------------

struct Sent {
  DWORD flags;
  DWORD bytes;
  // Signed for a constant force, where the sign gives the direction; for a sine it is the unsigned
  // dwMagnitude converted.
  LONG magnitude;
  // Stays 0 for a constant force, which has no period.
  DWORD period;
};

class Effect : public Noted<IDirectInputEffect> {
 public:
  // Copies what the caller's parameter block points to, since those arrays may be locals that are
  // gone when the test looks. The axis and direction pointers in made_ are turned to the copies;
  // the envelope and the type-specific block are to be read through Envelope() and MadeBlock(), as
  // made_ still holds the caller's pointers for them.
  Effect(std::string name, const GUID &type, const DIEFFECT &made) : Noted(std::move(name)), type_(type), made_(made) {
    made_.rgdwAxes = axes_;
    made_.rglDirection = directions_;
    // At most two axes are kept, though made_.cAxes holds the number the caller gave. With one
    // axis the second entries stay 0.
    for (DWORD i = 0; i < made.cAxes && i < 2; ++i) {
      axes_[i] = made.rgdwAxes[i];
      directions_[i] = made.rglDirection[i];
    }
    hasEnvelope_ = made.lpEnvelope != nullptr;
    if (hasEnvelope_) envelope_ = *made.lpEnvelope;
    // Copies at most the 64 bytes of block_; a shorter block leaves the rest zero.
    std::memcpy(block_, made.lpvTypeSpecificParams, made.cbTypeSpecificParams < sizeof(block_) ? made.cbTypeSpecificParams : sizeof(block_));
  }

  // Decides how the type-specific block is read: the sine GUID means DIPERIODIC, and any other
  // type is taken as DICONSTANTFORCE.
  bool Periodic() const { return IsEqualGUID(type_, GUID_Sine); }
  const DIEFFECT &Made() const { return made_; }
  const DWORD *Axes() const { return axes_; }
  const LONG *Directions() const { return directions_; }
  const DIENVELOPE *Envelope() const { return hasEnvelope_ ? &envelope_ : nullptr; }
  const void *MadeBlock() const { return block_; }

  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetEffectGuid(LPGUID guid) override {
    *guid = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetParameters(LPDIEFFECT, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetParameters(LPCDIEFFECT parameters, DWORD flags) override {
    const DWORD bytes = parameters->cbTypeSpecificParams;
    const DWORD wanted = Periodic() ? sizeof(DIPERIODIC) : sizeof(DICONSTANTFORCE);
    // The size tells the two block types apart: DICONSTANTFORCE is one LONG, 4 bytes, and
    // DIPERIODIC four DWORDs, 16 bytes. A 4-byte block sent to a sine is therefore refused, and it
    // is noted but not added to the sent list.
    if ((flags & DIEP_TYPESPECIFICPARAMS) && bytes != wanted) {
      Note("SetParameters refused");
      return DIERR_INVALIDPARAM;
    }
    Sent sent = {flags, bytes, 0, 0};
    if (Periodic()) {
      const DIPERIODIC *periodic = static_cast<const DIPERIODIC *>(parameters->lpvTypeSpecificParams);
      sent.magnitude = LONG(periodic->dwMagnitude);
      sent.period = periodic->dwPeriod;
    } else {
      sent.magnitude = static_cast<const DICONSTANTFORCE *>(parameters->lpvTypeSpecificParams)->lMagnitude;
    }
    sentList_.push_back(sent);
    // A force of 5000 sent with DIEP_START to an effect named "pad.force" is noted as
    // "pad.force.Set 5000 start".
    Note("Set " + std::to_string(sent.magnitude) + ((flags & DIEP_START) ? " start" : ""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start(DWORD iterations, DWORD flags) override {
    // A start that is not endless, or that carries flags, gets a question mark, so a comparison
    // with the expected call list fails on it.
    Note(iterations == INFINITE && flags == 0 ? "Start" : "Start?");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    Note("Stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEffectStatus(LPDWORD status) override {
    *status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Download() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Unload() override {
    Note("Unload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return E_NOTIMPL; }

  const std::vector<Sent> &SentList() const { return sentList_; }

 private:
  GUID type_;
  DIEFFECT made_;
  // Two slots, matching the limit in the constructor's copy loop.
  DWORD axes_[2] = {};
  LONG directions_[2] = {};
  bool hasEnvelope_ = false;
  DIENVELOPE envelope_ = {};
  unsigned char block_[64] = {};
  std::vector<Sent> sentList_;
};

// ---- Controllers ---------------------------------------------------------------------------------

class Device : public Noted<IDirectInputDevice8W> {
 public:
  // name is the device's name in the call list; instanceName what DirectInput reports.
  Device(std::string name, const wchar_t *instanceName, DWORD productId, DWORD instanceId, DWORD buttons = 12)
      : Noted(std::move(name)), buttons_(buttons) {
    instance_.dwSize = sizeof(instance_);
    // The instance ID fills the first field and the rest is the same for all controllers, so two
    // of them in one test need different IDs; CreateDevice takes the first match.
    instance_.guidInstance = {instanceId, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    instance_.guidProduct = {productId, 0x0000, 0x0000, {0, 0, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};
    instance_.dwDevType = DI8DEVTYPE_GAMEPAD;
    // Copying one character less than the array holds keeps the last one at the zero set by the
    // member's initialiser, so a long name is cut but still terminated.
    std::wcsncpy(instance_.tszInstanceName, instanceName, MAX_PATH - 1);
    std::wcsncpy(instance_.tszProductName, instanceName, MAX_PATH - 1);
  }

  const DIDEVICEINSTANCEW &Instance() const { return instance_; }
  // The next calls of method return these results in turn, then S_OK again.
  void Fail(const std::string &method, std::vector<HRESULT> results) { fail_[method] = std::deque<HRESULT>(results.begin(), results.end()); }
  // Takes the next result queued for the method, or S_OK when none is left. After Fail("Acquire",
  // {DIERR_INPUTLOST}) the first Acquire fails and the second succeeds. The key must be spelt as
  // the calling method passes it, such as "CreateEffect sine"; methods that do not ask here cannot
  // be made to fail.
  HRESULT Result(const std::string &method) {
    std::deque<HRESULT> &queue = fail_[method];
    if (queue.empty()) return S_OK;
    HRESULT result = queue.front();
    queue.pop_front();
    return result;
  }
  // Released effects stay in effects_ with a count of 0, so the live ones are those whose count is
  // above 0.
  int LiveEffects() const {
    int live = 0;
    for (const auto &effect : effects_) live += effect->Refs() > 0;
    return live;
  }
  // Finds the first effect of the type, released or not, or null if none was created. The pointer
  // belongs to this controller and must not outlive it.
  Effect *Made(const GUID &type) const {
    for (const auto &effect : effects_) {
      GUID guid;
      effect->GetEffectGuid(&guid);
      if (IsEqualGUID(guid, type)) return effect.get();
    }
    return nullptr;
  }
  // The key is the object's byte offset in the data format, the value its minimum and maximum.
  const std::map<DWORD, std::pair<LONG, LONG>> &Ranges() const { return ranges_; }
  const std::map<DWORD, DWORD> &DeadZones() const { return deadZones_; }
  const DIDATAFORMAT *Format() const { return format_; }
  HANDLE Event() const { return event_; }
  DIJOYSTATE state = {};

  HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override {
    HRESULT result = Result("GetCapabilities");
    // Writes the button count alone; the caller's other fields keep what they held.
    if (SUCCEEDED(result)) caps->dwButtons = buttons_;
    return result;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(REFGUID, LPDIPROPHEADER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProperty(REFGUID property, LPCDIPROPHEADER header) override {
    // The DIPROP_ names are small integers dressed as GUID references, not GUIDs in memory. They
    // have to be told apart by address; comparing their contents would read an invalid address.
    if (&property == &DIPROP_RANGE && header->dwHow == DIPH_BYOFFSET) {
      const DIPROPRANGE *range = reinterpret_cast<const DIPROPRANGE *>(header);
      ranges_[header->dwObj] = {range->lMin, range->lMax};
    } else if (&property == &DIPROP_DEADZONE && header->dwHow == DIPH_BYOFFSET) {
      deadZones_[header->dwObj] = reinterpret_cast<const DIPROPDWORD *>(header)->dwData;
    }
    // The value has been recorded by now, so it shows in Ranges() or DeadZones() even when the
    // queued result is a failure. Other properties are accepted without a record.
    return Result("SetProperty");
  }
  HRESULT STDMETHODCALLTYPE Acquire() override {
    // The result is fetched first so that the note can tell a failed attempt from a successful
    // one.
    HRESULT result = Result("Acquire");
    Note(SUCCEEDED(result) ? "Acquire" : "Acquire failed");
    return result;
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override {
    Note("Unacquire");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD bytes, LPVOID data) override {
    HRESULT result = Result("GetDeviceState");
    Note(SUCCEEDED(result) ? "GetDeviceState" : "GetDeviceState failed");
    // Copies no more than the smaller of the caller's buffer and state. On failure the buffer is
    // left as it was.
    if (SUCCEEDED(result)) std::memcpy(data, &state, bytes < sizeof(state) ? bytes : sizeof(state));
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
    // Keeps the pointer, not a copy, so the format must still exist when a test reads it through
    // Format().
    format_ = format;
    return Result("SetDataFormat");
  }
  HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) override {
    Note(event != nullptr ? "SetEventNotification" : "SetEventNotification none");
    // Remembered whatever result is returned. A null handle, which ends the notification, clears
    // it and is noted as "none".
    event_ = event;
    return Result("SetEventNotification");
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    HRESULT result = Result("SetCooperativeLevel");
    Note("Level " + Level(flags) + (SUCCEEDED(result) ? "" : " failed"));
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEW info) override {
    HRESULT result = Result("GetDeviceInfo");
    if (SUCCEEDED(result)) {
      // The caller must set dwSize before the call. A queued failure is returned ahead of this
      // check.
      if (info->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
      *info = instance_;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID type, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT *effect,
                                         LPUNKNOWN) override {
    *effect = nullptr;
    const bool sine = IsEqualGUID(type, GUID_Sine);
    // The two kinds have separate queues, so a test can let the force succeed and the sine fail. A
    // failure creates nothing and leaves the out pointer null.
    HRESULT result = Result(sine ? "CreateEffect sine" : "CreateEffect force");
    if (FAILED(result)) return result;
    // Held by unique_ptr so that the address handed out stays valid when the vector grows. No
    // AddRef follows, as the new effect's count starts at 1 for the caller.
    effects_.push_back(std::make_unique<fakedi::Effect>(Name() + (sine ? ".sine" : ".force"), type, *parameters));
    *effect = effects_.back().get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEffectInfo(LPDIEFFECTINFOW, REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Poll() override {
    Note("Poll");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BuildActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW) override { return E_NOTIMPL; }

 private:
  DWORD buttons_;
  DIDEVICEINSTANCEW instance_ = {};
  std::map<std::string, std::deque<HRESULT>> fail_;
  // Nothing is erased from it, so effects live as long as the controller and a test can inspect
  // them after their release.
  std::vector<std::unique_ptr<Effect>> effects_;
  std::map<DWORD, std::pair<LONG, LONG>> ranges_;
  std::map<DWORD, DWORD> deadZones_;
  const DIDATAFORMAT *format_ = nullptr;
  HANDLE event_ = nullptr;
};

// ---- The DirectInput object ----------------------------------------------------------------------

class Object : public IDirectInput8W {
 public:
  // Not owned: the test keeps the controllers alive. Their order here is the order in which they
  // are enumerated.
  std::vector<Device *> attached;
  DWORD enumClass = 0, enumFlags = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers: this object keeps no count, and its releases do not appear in the call list.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8W *device, LPUNKNOWN) override {
    *device = nullptr;
    for (Device *candidate : attached) {
      if (!IsEqualGUID(candidate->Instance().guidInstance, instance)) continue;
      // The failure is queued on the controller, not on this object, so one controller can refuse
      // to open while the others work.
      HRESULT result = candidate->Result("CreateDevice");
      if (FAILED(result)) return result;
      candidate->AddRef();
      *device = candidate;
      return S_OK;
    }
    return DIERR_DEVICENOTREG;
  }
  HRESULT STDMETHODCALLTYPE EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, LPVOID context,
                                        DWORD flags) override {
    // The class and flags are recorded for the test and do not filter: the callback gets the
    // attached controllers in turn until it returns DIENUM_STOP.
    enumClass = deviceClass;
    enumFlags = flags;
    for (Device *device : attached) {
      if (callback(&device->Instance(), context) == DIENUM_STOP) break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCWSTR, LPGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                                   DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD, LPVOID) override {
    return E_NOTIMPL;
  }
};

}  // namespace fakedi
