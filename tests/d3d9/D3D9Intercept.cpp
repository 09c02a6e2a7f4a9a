// The swapped method tables (see D3D9Intercept.h): each object's table is replaced by a copy whose
// chosen entries note the call and then call the driver's own entry, or answer in its place. Built
// with the C form of the interfaces, which names every table entry; a 9Ex object's longer table is
// copied whole.

#define CINTERFACE
#define COBJMACROS
#include <d3d9.h>
#include <ddraw.h>
#include <windows.h>

#include <algorithm>

#include "D3D9Intercept.h"

#include <cstring>
#include <utility>

namespace d3d9test {

namespace {

// g_driver keeps the device's entries as they were when the log went in, and g_logging is the copy
// the device runs on. Both have the longer 9Ex type. The 9Ex interface extends the plain one, so a
// plain device's entries sit at the same offsets. There is one pair of tables, so one device can
// be logged at a time.
IDirect3DDevice9ExVtbl g_driver;
IDirect3DDevice9ExVtbl g_logging;
const IDirect3DDevice9Vtbl *g_original = nullptr;
std::vector<CALL> g_calls;
// While this is set, LogDrawPrimitiveUP also copies what each draw used into g_snapshots.
bool g_snapshotting = false;
std::vector<DRAW_SNAPSHOT> g_snapshots;

// The meaning of a to d depends on the call; each Log function below fixes its own order, and the
// Count functions rely on it. p is kept as a bare address with no reference taken, so compare it
// but do not follow it later.
void Note(DeviceCall what, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, const void *p = nullptr) {
  g_calls.push_back(CALL{what, a, b, c, d, p});
}

// Notes the call first, then forwards it through g_driver. Going through self's own table would
// land in this function again. The cast only satisfies the 9Ex type of the saved table. The other
// Log functions work the same way, so a call the driver refuses is in the log too.
HRESULT STDMETHODCALLTYPE LogSetRenderState(IDirect3DDevice9 *self, D3DRENDERSTATETYPE state, DWORD value) {
  Note(kSetRenderState, state, value);
  return g_driver.SetRenderState(reinterpret_cast<IDirect3DDevice9Ex *>(self), state, value);
}

// The state goes in b, after the sampler index, where CountStateCalls looks for it.
HRESULT STDMETHODCALLTYPE LogSetSamplerState(IDirect3DDevice9 *self, DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value) {
  Note(kSetSamplerState, sampler, state, value);
  return g_driver.SetSamplerState(reinterpret_cast<IDirect3DDevice9Ex *>(self), sampler, state, value);
}

HRESULT STDMETHODCALLTYPE LogSetTextureStageState(IDirect3DDevice9 *self, DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                                  DWORD value) {
  Note(kSetTextureStageState, stage, state, value);
  return g_driver.SetTextureStageState(reinterpret_cast<IDirect3DDevice9Ex *>(self), stage, state, value);
}

// The texture goes in p, so a null p marks a stage being emptied.
HRESULT STDMETHODCALLTYPE LogSetTexture(IDirect3DDevice9 *self, DWORD stage, IDirect3DBaseTexture9 *texture) {
  Note(kSetTexture, stage, 0, 0, 0, texture);
  return g_driver.SetTexture(reinterpret_cast<IDirect3DDevice9Ex *>(self), stage, texture);
}

// Records the primitive count in b and the stride in c. With snapshots on, it also reads the
// device's state before forwarding, so a snapshot shows what this very draw used.
HRESULT STDMETHODCALLTYPE LogDrawPrimitiveUP(IDirect3DDevice9 *self, D3DPRIMITIVETYPE type, UINT count, const void *data,
                                             UINT stride) {
  Note(kDrawPrimitiveUP, type, count, stride, 0, data);
  if (g_snapshotting) {
    auto *device = reinterpret_cast<IDirect3DDevice9Ex *>(self);
    DRAW_SNAPSHOT shot{};
    DWORD value = 0;
    // The reads go straight to the driver's entries and so add nothing to the call log.
    g_driver.GetFVF(device, &value);
    shot.fvf = value;
    shot.stride = stride;
    // The count is in primitives, so it is turned into vertices first: 2 triangles of a strip are
    // 2 + 2 = 4 vertices, and 2 of a list are 2 * 3 = 6.
    const UINT vertices = type == D3DPT_TRIANGLELIST ? count * 3 : type == D3DPT_LINELIST ? count * 2 : count + 2;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // The bytes are copied because the caller's memory need only stay valid until the draw
    // returns. Four vertices with a stride of 40 give 160 bytes.
    shot.vertices.assign(bytes, bytes + size_t(vertices) * stride);
    // Reads 32 registers of four floats, starting at c0.
    g_driver.GetPixelShaderConstantF(device, 0, &shot.pixelConstants[0][0], 32);
    g_driver.GetSamplerState(device, 0, D3DSAMP_MAGFILTER, &value);
    shot.magFilter0 = value;
    g_snapshots.push_back(std::move(shot));
  }
  return g_driver.DrawPrimitiveUP(reinterpret_cast<IDirect3DDevice9Ex *>(self), type, count, data, stride);
}

// Here c holds the vertex count and d the stride, unlike LogDrawPrimitiveUP, which has the stride
// in c. No snapshot is taken of an indexed draw.
HRESULT STDMETHODCALLTYPE LogDrawIndexedPrimitiveUP(IDirect3DDevice9 *self, D3DPRIMITIVETYPE type, UINT minIndex,
                                                    UINT vertices, UINT count, const void *indices, D3DFORMAT format,
                                                    const void *data, UINT stride) {
  Note(kDrawIndexedPrimitiveUP, type, count, vertices, stride, data);
  return g_driver.DrawIndexedPrimitiveUP(reinterpret_cast<IDirect3DDevice9Ex *>(self), type, minIndex, vertices, count,
                                         indices, format, data, stride);
}

HRESULT STDMETHODCALLTYPE LogSetPixelShader(IDirect3DDevice9 *self, IDirect3DPixelShader9 *shader) {
  Note(kSetPixelShader, 0, 0, 0, 0, shader);
  return g_driver.SetPixelShader(reinterpret_cast<IDirect3DDevice9Ex *>(self), shader);
}

HRESULT STDMETHODCALLTYPE LogSetVertexShader(IDirect3DDevice9 *self, IDirect3DVertexShader9 *shader) {
  Note(kSetVertexShader, 0, 0, 0, 0, shader);
  return g_driver.SetVertexShader(reinterpret_cast<IDirect3DDevice9Ex *>(self), shader);
}

// The fields are read before the driver sees the pointer, so v must not be null. The depth range
// is not recorded.
HRESULT STDMETHODCALLTYPE LogSetViewport(IDirect3DDevice9 *self, const D3DVIEWPORT9 *v) {
  Note(kSetViewport, v->X, v->Y, v->Width, v->Height);
  return g_driver.SetViewport(reinterpret_cast<IDirect3DDevice9Ex *>(self), v);
}

// The edges are signed and stored as unsigned, so a left edge of -1 reads back as 0xFFFFFFFF. r
// must not be null.
HRESULT STDMETHODCALLTYPE LogSetScissorRect(IDirect3DDevice9 *self, const RECT *r) {
  Note(kSetScissorRect, uint32_t(r->left), uint32_t(r->top), uint32_t(r->right), uint32_t(r->bottom));
  return g_driver.SetScissorRect(reinterpret_cast<IDirect3DDevice9Ex *>(self), r);
}

HRESULT STDMETHODCALLTYPE LogSetRenderTarget(IDirect3DDevice9 *self, DWORD index, IDirect3DSurface9 *surface) {
  Note(kSetRenderTarget, index, 0, 0, 0, surface);
  return g_driver.SetRenderTarget(reinterpret_cast<IDirect3DDevice9Ex *>(self), index, surface);
}

HRESULT STDMETHODCALLTYPE LogSetFVF(IDirect3DDevice9 *self, DWORD fvf) {
  Note(kSetFVF, fvf);
  return g_driver.SetFVF(reinterpret_cast<IDirect3DDevice9Ex *>(self), fvf);
}

HRESULT STDMETHODCALLTYPE LogLightEnable(IDirect3DDevice9 *self, DWORD index, BOOL enable) {
  Note(kLightEnable, index, uint32_t(enable));
  return g_driver.LightEnable(reinterpret_cast<IDirect3DDevice9Ex *>(self), index, enable);
}

// Only the light's index is recorded, not its contents; LogSetMaterial likewise records only that
// the call was made.
HRESULT STDMETHODCALLTYPE LogSetLight(IDirect3DDevice9 *self, DWORD index, const D3DLIGHT9 *light) {
  Note(kSetLight, index);
  return g_driver.SetLight(reinterpret_cast<IDirect3DDevice9Ex *>(self), index, light);
}

HRESULT STDMETHODCALLTYPE LogSetMaterial(IDirect3DDevice9 *self, const D3DMATERIAL9 *material) {
  Note(kSetMaterial);
  return g_driver.SetMaterial(reinterpret_cast<IDirect3DDevice9Ex *>(self), material);
}

// The flags come first, in a, so a test can pick out depth clears with a & D3DCLEAR_ZBUFFER. The
// rectangle count follows in b; colour, depth and stencil values are not kept.
HRESULT STDMETHODCALLTYPE LogClear(IDirect3DDevice9 *self, DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour,
                                   float z, DWORD stencil) {
  Note(kClear, flags, count);
  return g_driver.Clear(reinterpret_cast<IDirect3DDevice9Ex *>(self), count, rects, flags, colour, z, stencil);
}

HRESULT STDMETHODCALLTYPE LogBeginScene(IDirect3DDevice9 *self) {
  Note(kBeginScene);
  return g_driver.BeginScene(reinterpret_cast<IDirect3DDevice9Ex *>(self));
}

HRESULT STDMETHODCALLTYPE LogEndScene(IDirect3DDevice9 *self) {
  Note(kEndScene);
  return g_driver.EndScene(reinterpret_cast<IDirect3DDevice9Ex *>(self));
}

}  // namespace

// Puts the logging table on the device and starts an empty log. A null device, or one that is
// already logged, is left as it is, and the calls noted so far stay. ex must be true only for a
// 9Ex device, since it decides how many bytes are read from the device's table.
void InstallCallLog(IDirect3DDevice9 *device, bool ex) {
  if (device == nullptr || device->lpVtbl == reinterpret_cast<IDirect3DDevice9Vtbl *>(&g_logging)) return;
  g_original = device->lpVtbl;
  // Cleared first so that, for a plain device, the entries past its shorter table are null and not
  // left over from an earlier 9Ex device.
  g_driver = IDirect3DDevice9ExVtbl{};
  // A plain device's table is the shorter one: only its part is copied.
  std::memcpy(&g_driver, device->lpVtbl, ex ? sizeof(IDirect3DDevice9ExVtbl) : sizeof(IDirect3DDevice9Vtbl));
  // Starting from a full copy lets calls without a Log function go directly to the driver's entry.
  g_logging = g_driver;
  auto *table = reinterpret_cast<IDirect3DDevice9Vtbl *>(&g_logging);
  table->SetRenderState = LogSetRenderState;
  table->SetSamplerState = LogSetSamplerState;
  table->SetTextureStageState = LogSetTextureStageState;
  table->SetTexture = LogSetTexture;
  table->DrawPrimitiveUP = LogDrawPrimitiveUP;
  table->DrawIndexedPrimitiveUP = LogDrawIndexedPrimitiveUP;
  table->Clear = LogClear;
  table->SetPixelShader = LogSetPixelShader;
  table->SetVertexShader = LogSetVertexShader;
  table->SetViewport = LogSetViewport;
  table->SetScissorRect = LogSetScissorRect;
  table->SetRenderTarget = LogSetRenderTarget;
  table->SetFVF = LogSetFVF;
  table->LightEnable = LogLightEnable;
  table->SetLight = LogSetLight;
  table->SetMaterial = LogSetMaterial;
  table->BeginScene = LogBeginScene;
  table->EndScene = LogEndScene;
  // The object's table pointer is swapped; the driver finds its object the same way as before.
  device->lpVtbl = table;
  g_calls.clear();
}

// Gives the table back only while the logging table is the one on the device. If another swap was
// put on top of it, that one has to be ended first, or this does nothing. The noted calls stay
// readable until the next install or ClearCallLog.
void RemoveCallLog(IDirect3DDevice9 *device) {
  if (device != nullptr && device->lpVtbl == reinterpret_cast<IDirect3DDevice9Vtbl *>(&g_logging)) {
    device->lpVtbl = const_cast<IDirect3DDevice9Vtbl *>(g_original);
  }
}

void ClearCallLog() { g_calls.clear(); }

// Turning snapshots off empties the list just as turning them on does, so copy what DrawSnapshots
// returns before switching off.
void SnapshotDraws(bool on) {
  g_snapshotting = on;
  g_snapshots.clear();
}

const std::vector<DRAW_SNAPSHOT> &DrawSnapshots() { return g_snapshots; }

// This is the live list: further logged calls make it grow and can move its elements, so do not
// hold iterators or references across device calls.
const std::vector<CALL> &CallLog() { return g_calls; }

int CountCalls(DeviceCall what) {
  int n = 0;
  for (const CALL &c : g_calls) n += c.what == what;
  return n;
}

// A render state is in a, while sampler and texture stage states are in b behind their index.
// SetSamplerState(0, D3DSAMP_MAGFILTER, x) is therefore matched by D3DSAMP_MAGFILTER, whichever
// sampler it was for. Meant for these three kinds of call only.
int CountStateCalls(DeviceCall what, uint32_t state) {
  int n = 0;
  for (const CALL &c : g_calls) {
    if (c.what != what) continue;
    n += (what == kSetRenderState ? c.a : c.b) == state;
  }
  return n;
}

// The result is 64 bits wide so that -1, for a state not set since the log was cleared, differs
// from every DWORD: a logged 0xFFFFFFFF comes back as 4294967295.
int64_t LastRenderState(uint32_t state) {
  int64_t value = -1;
  for (const CALL &c : g_calls) {
    if (c.what == kSetRenderState && c.a == state) value = c.b;
  }
  return value;
}

// Gives a position in the log, so comparing two results tells which kind of call came first; -1
// means there was none.
int FirstCall(DeviceCall what) {
  for (size_t i = 0; i < g_calls.size(); ++i) {
    if (g_calls[i].what == what) return int(i);
  }
  return -1;
}

// ---- DirectDraw ---------------------------------------------------------------------------------

namespace {

IDirectDraw7Vtbl g_ddrawDriver;
IDirectDraw7Vtbl g_ddrawWatching;
// Wider than the DWORD flags so that -1 can mean that no level has been asked for since the watch
// began.
int64_t g_cooperativeLevel = -1;
int g_blankPeriod = 0;

// The flags are kept before the driver answers, so a refused level is remembered as well.
HRESULT STDMETHODCALLTYPE WatchSetCooperativeLevel(IDirectDraw7 *self, HWND window, DWORD flags) {
  g_cooperativeLevel = flags;
  return g_ddrawDriver.SetCooperativeLevel(self, window, flags);
}

// The blank period in performance-counter ticks (0 when the blanks are the driver's).
int64_t BlankPeriodTicks() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // With a counter of 10,000,000 ticks a second and a period of 16 ms this is 160,000 ticks.
  return frequency.QuadPart * g_blankPeriod / 1000;
}

// The next multiple of the period on the performance counter, waited for by spinning with yields.
HRESULT STDMETHODCALLTYPE WatchWaitForVerticalBlank(IDirectDraw7 *self, DWORD flags, HANDLE event) {
  // Without a period the driver does the waiting. With one, the flags and the event are ignored
  // and the blank is simulated.
  if (g_blankPeriod <= 0) return g_ddrawDriver.WaitForVerticalBlank(self, flags, event);
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const int64_t period = BlankPeriodTicks();
  // Rounds up to the next multiple. With a period of 160,000 ticks, a counter at 500,000 waits for
  // 640,000; one exactly at 480,000 also waits for 640,000, so a call made on a blank waits for
  // the one after it.
  const int64_t next = (now.QuadPart / period + 1) * period;
  while (now.QuadPart < next) {
    // Sleeps 1 ms while more than 2 ms (a 500th of a second) remain, then only yields, because a
    // sleep can overrun and miss the tick.
    Sleep(next - now.QuadPart > frequency.QuadPart / 500 ? 1 : 0);
    QueryPerformanceCounter(&now);
  }
  return DD_OK;
}

}  // namespace

void WatchDirectDraw(void *directDraw7, int periodMilliseconds) {
  IDirectDraw7 *object = static_cast<IDirectDraw7 *>(directDraw7);
  // Set before the early return, so a second call on a watched object changes its period, and 0
  // hands the blanks back to the driver. The remembered level is reset only when the watch is
  // first put on.
  g_blankPeriod = periodMilliseconds;
  if (object == nullptr || object->lpVtbl == &g_ddrawWatching) return;
  g_ddrawDriver = *object->lpVtbl;
  g_ddrawWatching = g_ddrawDriver;
  g_ddrawWatching.SetCooperativeLevel = WatchSetCooperativeLevel;
  g_ddrawWatching.WaitForVerticalBlank = WatchWaitForVerticalBlank;
  object->lpVtbl = &g_ddrawWatching;
  g_cooperativeLevel = -1;
}

int64_t LastCooperativeLevel() { return g_cooperativeLevel; }

// Has the signature of QueryPerformanceCounter but returns the time of the latest simulated blank.
// It uses the same multiples as WatchWaitForVerticalBlank, so the two agree on when blanks fall.
BOOL WINAPI CounterAtLastBlank(LARGE_INTEGER *counter) {
  const BOOL read = QueryPerformanceCounter(counter);
  const int64_t period = BlankPeriodTicks();
  // With a period of 160,000 ticks, 500,000 becomes 480,000. Without a period the counter is left
  // as read, which also avoids dividing by zero.
  if (read && period > 0) counter->QuadPart -= counter->QuadPart % period;
  return read;
}

// ---- Direct3D objects ----------------------------------------------------------------------------

namespace {

IDirect3D9ExVtbl g_d3dDriver;
IDirect3D9ExVtbl g_d3dChanged;
int g_refused = 0;
// g_refuse, g_limit and g_refuseConversions are true only during the ChangeDirect3D call that
// their setter makes; they choose which entries that call replaces.
bool g_refuse = false;
std::vector<uint32_t> g_textureFormats, g_targetFormats;
bool g_limit = false;
bool g_refuseConversions = false;
int g_conversionsRefused = 0;

HRESULT STDMETHODCALLTYPE RefuseCheckDeviceFormatConversion(IDirect3D9 *, UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) {
  ++g_conversionsRefused;
  return D3DERR_NOTAVAILABLE;
}

// Shares its counter with RefuseCreateDevice, so RefusedDevices gives the attempts through both.
// The output is nulled so that the caller is not left with a stale pointer.
HRESULT STDMETHODCALLTYPE RefuseCreateDeviceEx(IDirect3D9Ex *, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                               D3DDISPLAYMODEEX *, IDirect3DDevice9Ex **out) {
  ++g_refused;
  if (out != nullptr) *out = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE RefuseCreateDevice(IDirect3D9 *, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                             IDirect3DDevice9 **out) {
  ++g_refused;
  if (out != nullptr) *out = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE LimitedCheckDeviceFormat(IDirect3D9 *self, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                   DWORD usage, D3DRESOURCETYPE resource, D3DFORMAT format) {
  // Only textures asked for with no usage, or with exactly the render-target usage, are answered
  // from the lists, whatever the driver supports. Any other question, such as one about depth
  // surfaces, goes to the driver. An empty list refuses every format of its kind.
  if (resource == D3DRTYPE_TEXTURE && (usage == 0 || usage == D3DUSAGE_RENDERTARGET)) {
    const std::vector<uint32_t> &list = usage == 0 ? g_textureFormats : g_targetFormats;
    return std::find(list.begin(), list.end(), uint32_t(format)) != list.end() ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  return g_d3dDriver.CheckDeviceFormat(reinterpret_cast<IDirect3D9Ex *>(self), adapter, type, adapterFormat, usage,
                                       resource, format);
}

// The object's table becomes the changed copy, with the entries the current settings ask for.
void ChangeDirect3D(void *direct3D, bool ex) {
  IDirect3D9 *object = static_cast<IDirect3D9 *>(direct3D);
  if (object == nullptr) return;
  // An object already on the changed table keeps it, so changes add up: refusing devices and then
  // limiting formats leaves both in force.
  if (object->lpVtbl != reinterpret_cast<IDirect3D9Vtbl *>(&g_d3dChanged)) {
    g_d3dDriver = IDirect3D9ExVtbl{};
    std::memcpy(&g_d3dDriver, object->lpVtbl, ex ? sizeof(IDirect3D9ExVtbl) : sizeof(IDirect3D9Vtbl));
    g_d3dChanged = g_d3dDriver;
  }
  auto *table = reinterpret_cast<IDirect3D9Vtbl *>(&g_d3dChanged);
  if (g_refuse) {
    table->CreateDevice = RefuseCreateDevice;
    // The plain table has no such entry, so it is set for a 9Ex object only.
    if (ex) g_d3dChanged.CreateDeviceEx = RefuseCreateDeviceEx;
  }
  if (g_limit) table->CheckDeviceFormat = LimitedCheckDeviceFormat;
  if (g_refuseConversions) table->CheckDeviceFormatConversion = RefuseCheckDeviceFormatConversion;
  object->lpVtbl = table;
}

}  // namespace

// Raises its flag just for the call, so that a later LimitFormats or RefuseFormatConversions does
// not bring in this refusal by itself. The count starts again each time.
void RefuseDevices(void *direct3D, bool ex) {
  g_refuse = true;
  g_refused = 0;
  ChangeDirect3D(direct3D, ex);
  g_refuse = false;
}

int RefusedDevices() { return g_refused; }

// The lists are copied, and a second call replaces them even when the entry is already in place.
void LimitFormats(void *direct3D, bool ex, const std::vector<uint32_t> &textures, const std::vector<uint32_t> &targets) {
  g_textureFormats = textures;
  g_targetFormats = targets;
  g_limit = true;
  ChangeDirect3D(direct3D, ex);
  g_limit = false;
}

namespace {

// A device's method table swapped for a changed copy of its driver's, and given back.
struct DEVICE_TABLE_SWAP {
  IDirect3DDevice9ExVtbl driver, changed;
  const IDirect3DDevice9Vtbl *original;
};

// Copies the driver's table into both copies; false when the device already has the changed one.
bool DeviceSwap_Begin(DEVICE_TABLE_SWAP &swap, IDirect3DDevice9 *device, bool ex) {
  // Also false for a null device. The callers then return at once, leaving the entries and their
  // count alone.
  if (device == nullptr || device->lpVtbl == reinterpret_cast<IDirect3DDevice9Vtbl *>(&swap.changed)) return false;
  swap.original = device->lpVtbl;
  swap.driver = IDirect3DDevice9ExVtbl{};
  std::memcpy(&swap.driver, device->lpVtbl, ex ? sizeof(IDirect3DDevice9ExVtbl) : sizeof(IDirect3DDevice9Vtbl));
  swap.changed = swap.driver;
  return true;
}

// Kept apart from DeviceSwap_Begin so that the caller can replace entries in between, and the
// device only gets a finished table.
void DeviceSwap_Install(DEVICE_TABLE_SWAP &swap, IDirect3DDevice9 *device) {
  device->lpVtbl = reinterpret_cast<IDirect3DDevice9Vtbl *>(&swap.changed);
}

// Acts only while this swap's table is the one on the device. Swaps stacked on one device, the
// call log included, must therefore be undone in the reverse order of their installing.
void DeviceSwap_End(DEVICE_TABLE_SWAP &swap, IDirect3DDevice9 *device) {
  if (device != nullptr && device->lpVtbl == reinterpret_cast<IDirect3DDevice9Vtbl *>(&swap.changed))
    device->lpVtbl = const_cast<IDirect3DDevice9Vtbl *>(swap.original);
}

// Each refusal has its own pair of tables, so several can be stacked on a device: a later one
// takes the earlier one's table as its driver and forwards to it.
DEVICE_TABLE_SWAP g_stretchSwap, g_targetSwap, g_pixelShaderSwap;
int g_yuvStretchesRefused = 0, g_targetsRefused = 0, g_pixelShadersRefused = 0;

HRESULT STDMETHODCALLTYPE RefuseYUVStretchRect(IDirect3DDevice9 *self, IDirect3DSurface9 *source, const RECT *sourceRect,
                                               IDirect3DSurface9 *dest, const RECT *destRect, D3DTEXTUREFILTERTYPE filter) {
  D3DSURFACE_DESC desc = {};
  // FourCC formats are the ones above 0xFF.
  if (source != nullptr && IDirect3DSurface9_GetDesc(source, &desc) == D3D_OK && uint32_t(desc.Format) > 0xFF) {
    ++g_yuvStretchesRefused;
    return D3DERR_INVALIDCALL;
  }
  return g_stretchSwap.driver.StretchRect(reinterpret_cast<IDirect3DDevice9Ex *>(self), source, sourceRect, dest, destRect,
                                          filter);
}

HRESULT STDMETHODCALLTYPE RefuseTargetTexture(IDirect3DDevice9 *self, UINT width, UINT height, UINT levels, DWORD usage,
                                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **out, HANDLE *shared) {
  // Tests the one bit, so a render target with further usage flags is refused too, while ordinary
  // textures are still made.
  if (usage & D3DUSAGE_RENDERTARGET) {
    ++g_targetsRefused;
    if (out != nullptr) *out = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return g_targetSwap.driver.CreateTexture(reinterpret_cast<IDirect3DDevice9Ex *>(self), width, height, levels, usage,
                                           format, pool, out, shared);
}

HRESULT STDMETHODCALLTYPE RefuseRenderTarget(IDirect3DDevice9 *, UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                             IDirect3DSurface9 **out, HANDLE *) {
  ++g_targetsRefused;
  if (out != nullptr) *out = nullptr;
  return D3DERR_OUTOFVIDEOMEMORY;
}

HRESULT STDMETHODCALLTYPE RefusePixelShader(IDirect3DDevice9 *, const DWORD *, IDirect3DPixelShader9 **out) {
  ++g_pixelShadersRefused;
  if (out != nullptr) *out = nullptr;
  return D3DERR_OUTOFVIDEOMEMORY;
}

}  // namespace

void RefuseYUVStretchRects(IDirect3DDevice9 *device, bool ex) {
  if (!DeviceSwap_Begin(g_stretchSwap, device, ex)) return;
  // The cast is needed because the 9Ex table's entries take an IDirect3DDevice9Ex as self, while
  // the replacement takes the plain interface.
  g_stretchSwap.changed.StretchRect = reinterpret_cast<decltype(g_stretchSwap.changed.StretchRect)>(RefuseYUVStretchRect);
  DeviceSwap_Install(g_stretchSwap, device);
  g_yuvStretchesRefused = 0;
}

int RefusedYUVStretchRects() { return g_yuvStretchesRefused; }

void AllowYUVStretchRects(IDirect3DDevice9 *device) { DeviceSwap_End(g_stretchSwap, device); }

// Covers both ways of making a target replaced here, textures with the render-target usage and
// plain target surfaces; RefusedRenderTargets counts them together.
void RefuseRenderTargets(IDirect3DDevice9 *device, bool ex) {
  if (!DeviceSwap_Begin(g_targetSwap, device, ex)) return;
  g_targetSwap.changed.CreateTexture = reinterpret_cast<decltype(g_targetSwap.changed.CreateTexture)>(RefuseTargetTexture);
  g_targetSwap.changed.CreateRenderTarget =
      reinterpret_cast<decltype(g_targetSwap.changed.CreateRenderTarget)>(RefuseRenderTarget);
  DeviceSwap_Install(g_targetSwap, device);
  g_targetsRefused = 0;
}

int RefusedRenderTargets() { return g_targetsRefused; }

void AllowRenderTargets(IDirect3DDevice9 *device) { DeviceSwap_End(g_targetSwap, device); }

// Only the making of new pixel shaders fails; shaders that already exist can still be set, since
// SetPixelShader is not replaced.
void RefusePixelShaders(IDirect3DDevice9 *device, bool ex) {
  if (!DeviceSwap_Begin(g_pixelShaderSwap, device, ex)) return;
  g_pixelShaderSwap.changed.CreatePixelShader =
      reinterpret_cast<decltype(g_pixelShaderSwap.changed.CreatePixelShader)>(RefusePixelShader);
  DeviceSwap_Install(g_pixelShaderSwap, device);
  g_pixelShadersRefused = 0;
}

int RefusedPixelShaders() { return g_pixelShadersRefused; }

void AllowPixelShaders(IDirect3DDevice9 *device) { DeviceSwap_End(g_pixelShaderSwap, device); }

// Every conversion question is then answered with D3DERR_NOTAVAILABLE, whatever the formats, and
// counted from zero.
void RefuseFormatConversions(void *direct3D, bool ex) {
  g_refuseConversions = true;
  g_conversionsRefused = 0;
  ChangeDirect3D(direct3D, ex);
  g_refuseConversions = false;
}

int RefusedFormatConversions() { return g_conversionsRefused; }

// An object that does not have the changed table is left alone. The refusal counts are not reset
// and can still be read afterwards.
void RestoreDirect3D(void *direct3D) {
  IDirect3D9 *object = static_cast<IDirect3D9 *>(direct3D);
  if (object != nullptr && object->lpVtbl == reinterpret_cast<IDirect3D9Vtbl *>(&g_d3dChanged))
    object->lpVtbl = reinterpret_cast<IDirect3D9Vtbl *>(&g_d3dDriver);
}

}  // namespace d3d9test
