// A small ASIO driver of the tests' own, built from what the library expects of one: an in-process
// COM object registered in the Wine prefix (a "software\asio" key with its class id and name, the
// class id's InprocServer32 naming this test program) and offered to COM through a registered class
// object, so that the library's listing, creation and callbacks run as with a real driver. Its
// thread switches the two halves at the device's pace and records every sample the library wrote,
// decoded from the sample type by the type's own layout, written here.
#pragma once

#include <windows.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QnSoundWinAsio.h"

namespace soundtest {

// {5A0C2F4E-9B1D-4E27-8C3A-6D2E1F0B7C41}
inline const CLSID TEST_ASIO_CLSID = {0x5A0C2F4E, 0x9B1D, 0x4E27, {0x8C, 0x3A, 0x6D, 0x2E, 0x1F, 0x0B, 0x7C, 0x41}};
inline const wchar_t TEST_ASIO_CLSID_TEXT[] = L"{5A0C2F4E-9B1D-4E27-8C3A-6D2E1F0B7C41}";
inline const wchar_t TEST_ASIO_KEY[] = L"Software\\ASIO\\Umbraquill Test Driver";

// What the next driver made does, and where it fails.
struct TestAsioSettings {
  long type = 18;  // Int32LSB
  long minimum = 64, maximum = 2048, preferred = 512, granularity = -1;
  double rate = 44100.0;
  bool rateFixed = false;    // SetSampleRate refuses
  bool failInit = false, failBufferSize = false, failChannelInfo = false, failCreate = false, failStart = false;
};

// Sample layout of a type number, written from the types' definitions: bytes, float, big-endian,
// and the bits that hold the value in an integer word (counted from the top when left-justified).
struct TestAsioLayout {
  int bytes = 0;
  bool isFloat = false, bigEndian = false;
  int validBits = 0;
};

inline TestAsioLayout TestAsioTypeLayout(long type) {
  const bool be = type < 16;
  switch (type >= 16 ? type - 16 : type) {
    case 0: return {2, false, be, 16};
    case 1: return {3, false, be, 24};
    case 2: return {4, false, be, 32};
    case 3: return {4, true, be, 32};
    case 4: return {8, true, be, 64};
    case 8: return {4, false, be, 16};
    case 9: return {4, false, be, 18};
    case 10: return {4, false, be, 20};
    case 11: return {4, false, be, 24};
    default: return {};
  }
}

// One stored sample as a value in full scale 1.0 (integers: the value's own bits over 2^(valid-1)).
inline double TestAsioDecode(const uint8_t *p, const TestAsioLayout &l) {
  uint8_t b[8] = {};
  for (int i = 0; i < l.bytes; ++i) b[i] = l.bigEndian ? p[l.bytes - 1 - i] : p[i];
  if (l.isFloat) {
    if (l.bytes == 8) {
      double d;
      std::memcpy(&d, b, 8);
      return d;
    }
    float f;
    std::memcpy(&f, b, 4);
    return f;
  }
  int64_t v = 0;
  for (int i = l.bytes - 1; i >= 0; --i) v = (v << 8) | b[i];
  const int bits = l.bytes * 8;
  if (l.validBits < bits) {
    // Fewer valid bits than the word: they sit in the low bits, sign-extended over the rest.
    const int64_t top = v >> (l.validBits - 1);
    const int64_t all = (int64_t(1) << (bits - l.validBits + 1)) - 1;
    if (top != 0 && top != all) return 1e9;  // not sign-extended: no valid sample
    v &= (int64_t(1) << l.validBits) - 1;
    if (v >> (l.validBits - 1)) v -= int64_t(1) << l.validBits;
    return double(v) / double(int64_t(1) << (l.validBits - 1));
  }
  if (v >> (bits - 1)) v -= int64_t(1) << bits;
  return double(v) / double(int64_t(1) << (bits - 1));
}

class TestAsioDriver final : public Quenra::D_IASIO {
 public:
  explicit TestAsioDriver(const TestAsioSettings &s) : s_(s) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, TEST_ASIO_CLSID)) {
      *object = static_cast<Quenra::D_IASIO *>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long n = --refs_;
    if (n == 0) {
      StopThread();
      Released().fetch_add(1);
      delete this;
    }
    return ULONG(n);
  }

  long Init(void *) override { return s_.failInit ? 0 : 1; }
  void GetDriverName(char *name) override { std::strcpy(name, "Umbraquill Test"); }
  long GetDriverVersion() override { return 1; }
  void GetErrorMessage(char *text) override { text[0] = 0; }
  long Start() override {
    if (s_.failStart || buffers_[0] == nullptr) return -1000;
    StopThread();
    run_ = true;
    thread_ = std::thread([this] { Run(); });
    return SOUNDWIN_ASIO_OK;
  }
  long Stop() override {
    StopThread();
    return SOUNDWIN_ASIO_OK;
  }
  long GetChannels(long *inputs, long *outputs) override {
    *inputs = 0;
    *outputs = 2;
    return SOUNDWIN_ASIO_OK;
  }
  long GetLatencies(long *input, long *output) override {
    *input = *output = frames_;
    return SOUNDWIN_ASIO_OK;
  }
  long GetBufferSize(long *minimum, long *maximum, long *preferred, long *granularity) override {
    if (s_.failBufferSize) return -1000;
    *minimum = s_.minimum;
    *maximum = s_.maximum;
    *preferred = s_.preferred;
    *granularity = s_.granularity;
    return SOUNDWIN_ASIO_OK;
  }
  long CanSampleRate(double rate) override { return rate == s_.rate || !s_.rateFixed ? SOUNDWIN_ASIO_OK : -995; }
  long GetSampleRate(double *rate) override {
    *rate = s_.rate;
    return SOUNDWIN_ASIO_OK;
  }
  long SetSampleRate(double rate) override {
    if (s_.rateFixed) return -995;
    s_.rate = rate;
    return SOUNDWIN_ASIO_SUCCESS;  // the other success value some drivers give
  }
  long GetClockSources(void *, long *count) override {
    *count = 0;
    return SOUNDWIN_ASIO_OK;
  }
  long SetClockSource(long) override { return SOUNDWIN_ASIO_OK; }
  long GetSamplePosition(int64_t *position, int64_t *stamp) override {
    *position = int64_t(switches_.load()) * frames_;
    *stamp = 0;
    return SOUNDWIN_ASIO_OK;
  }
  long GetChannelInfo(SOUNDWIN_ASIO_CHANNEL_INFO *info) override {
    if (s_.failChannelInfo || info->IsInput || info->Channel < 0 || info->Channel > 1) return -1000;
    info->IsActive = 0;
    info->ChannelGroup = 0;
    info->Type = s_.type;
    std::strcpy(info->Name, info->Channel == 0 ? "Out L" : "Out R");
    return SOUNDWIN_ASIO_OK;
  }
  long CreateBuffers(SOUNDWIN_ASIO_BUFFER_INFO *infos, long channels, long frames, const SOUNDWIN_ASIO_CALLBACKS *callbacks) override {
    if (s_.failCreate || channels != 2 || frames <= 0 || callbacks == nullptr) return -1000;
    const TestAsioLayout l = TestAsioTypeLayout(s_.type);
    frames_ = frames;
    callbacks_ = *callbacks;
    for (int c = 0; c < 2; ++c) {
      if (infos[c].IsInput || infos[c].ChannelNumber != c) return -1000;
      memory_[c].assign(size_t(frames) * size_t(l.bytes) * 2, 0xA5);  // never a value the mixer writes
      buffers_[c] = memory_[c].data();
      infos[c].Buffers[0] = memory_[c].data();
      infos[c].Buffers[1] = memory_[c].data() + size_t(frames) * size_t(l.bytes);
    }
    return SOUNDWIN_ASIO_OK;
  }
  long DisposeBuffers() override {
    StopThread();
    buffers_[0] = buffers_[1] = nullptr;
    return SOUNDWIN_ASIO_OK;
  }
  long ControlPanel() override { return SOUNDWIN_ASIO_OK; }
  long Future(long, void *) override { return -998; }
  long OutputReady() override {
    ++ready_;
    return SOUNDWIN_ASIO_OK;
  }

  // Recording: every switched half, left and right, in full scale.
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    captured_.clear();
    armed_ = true;
  }
  std::vector<double> Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    return captured_;
  }
  size_t CapturedFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_.size() / 2;
  }
  long Frames() const { return frames_; }
  double Rate() const { return s_.rate; }
  long Switches() const { return switches_.load(); }
  long ReadyCalls() const { return ready_.load(); }
  const SOUNDWIN_ASIO_CALLBACKS &Callbacks() const { return callbacks_; }
  static std::atomic<int> &Released() {
    static std::atomic<int> count{0};
    return count;
  }

 private:
  void StopThread() {
    run_ = false;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  // Switches halves at the device's pace, as a sound card's interrupt would.
  void Run() {
    const TestAsioLayout l = TestAsioTypeLayout(s_.type);
    const auto period = std::chrono::duration<double>(double(frames_) / s_.rate);
    auto next = std::chrono::steady_clock::now();
    for (long half = 0; run_; half ^= 1) {
      callbacks_.BufferSwitch(half, 1);
      ++switches_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (armed_) {
          const size_t offset = size_t(half) * size_t(frames_) * size_t(l.bytes);
          for (long f = 0; f < frames_; ++f) {
            for (int c = 0; c < 2; ++c) captured_.push_back(TestAsioDecode(memory_[c].data() + offset + size_t(f) * size_t(l.bytes), l));
          }
        }
      }
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  }

  TestAsioSettings s_;
  std::atomic<long> refs_{1};
  std::atomic<bool> run_{false};
  std::thread thread_;
  long frames_ = 0;
  SOUNDWIN_ASIO_CALLBACKS callbacks_ = {};
  std::vector<uint8_t> memory_[2];
  uint8_t *buffers_[2] = {nullptr, nullptr};
  std::atomic<long> switches_{0}, ready_{0};
  std::mutex mutex_;
  bool armed_ = false;
  std::vector<double> captured_;
};

// The class object COM hands the library; it keeps the last driver made for the test to look at.
class TestAsioFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IClassFactory)) {
      *object = static_cast<IClassFactory *>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID id, void **object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto *driver = new TestAsioDriver(settings);
    const HRESULT hr = driver->QueryInterface(id, object);
    if (SUCCEEDED(hr)) last.store(driver);
    driver->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  TestAsioSettings settings;
  std::atomic<TestAsioDriver *> last{nullptr};
};

inline TestAsioFactory &TestAsioClass() {
  static TestAsioFactory factory;
  return factory;
}

inline std::wstring TestProgramPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

inline void SetRegString(HKEY key, const wchar_t *name, const std::wstring &value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// Lists a driver under "software\asio": its class id, its server's path and, when given, its name.
inline void RegisterTestAsioKey(const std::wstring &key, const wchar_t *clsidText, const std::wstring &serverPath,
                                const wchar_t *description) {
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  SetRegString(k, L"CLSID", clsidText);
  if (description != nullptr) SetRegString(k, L"Description", description);
  RegCloseKey(k);
  HKEY server = nullptr;
  const std::wstring serverKey = std::wstring(L"CLSID\\") + clsidText + L"\\InprocServer32";
  RegCreateKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr);
  SetRegString(server, nullptr, serverPath);
  RegCloseKey(server);
}

inline void UnregisterTestAsioKey(const std::wstring &key, const wchar_t *clsidText) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsidText).c_str());
}

// The test driver registered for the life of the object, in the calling thread's apartment.
class TestAsioRegistration {
 public:
  explicit TestAsioRegistration(const TestAsioSettings &settings = {}) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TestAsioClass().settings = settings;
    TestAsioClass().last.store(nullptr);
    RegisterTestAsioKey(TEST_ASIO_KEY, TEST_ASIO_CLSID_TEXT, TestProgramPath(), L"Umbraquill Test ASIO");
    CoRegisterClassObject(TEST_ASIO_CLSID, &TestAsioClass(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~TestAsioRegistration() {
    CoRevokeClassObject(cookie_);
    UnregisterTestAsioKey(TEST_ASIO_KEY, TEST_ASIO_CLSID_TEXT);
  }
  TestAsioDriver *Driver() const { return TestAsioClass().last.load(); }

 private:
  DWORD cookie_ = 0;
};

}  // namespace soundtest
