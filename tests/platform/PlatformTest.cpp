// Harness self-test: a real window, a Direct3D 11 device on the display, the build's compiled shader
// pack drawing with discard and a variable-indexed constant array, pixels read back; XAudio2 playing
// a short buffer into the sound server.

#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>
#include <xaudio2.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "QnArchive_.h"

// Two independent tests check that graphics and sound work on this machine from end to end. The
// first opens a window, unpacks two shaders from the embedded text, draws one triangle, copies the
// result to memory the CPU can read and compares each pixel with a computed colour. The second
// plays a tone of a tenth of a second and polls the voice until its queue is empty, then checks
// the sample count and the elapsed time. Fatal assertions guard the handles and objects that later
// steps use.
extern char PlatformShaderPack[];

namespace {

// Holds one reference and releases it on scope exit. There is no AddRef, so pass it on as a raw
// pointer: a copy would release the same reference twice.
template <class T>
struct ComPtr {
  T *p = nullptr;
  ~ComPtr() { if (p) p->Release(); }
  // Hands the raw slot to a creating call. It doesn't release an earlier pointer, so use it on an
  // empty holder.
  T **operator&() { return &p; }
  T *operator->() const { return p; }
  operator T *() const { return p; }
};

struct PackedShaders {
  std::vector<uint8_t> image;
  // Pointers into image with their sizes. Moving the struct keeps them valid, but resizing image
  // or copying the struct would not carry them along.
  std::vector<std::pair<const uint8_t *, size_t>> slots;
};

// Base64 text -> LZ stream -> size table and code objects, as the library reads its packs.
PackedShaders DecodePack(char *text, size_t slotCount) {
  PackedShaders pack;
  const size_t textLength = std::strlen(text);
  // With no destination the decoder returns the size needed; the second call must then return the
  // same number.
  const int64_t lzSize = Archive_DecodeBase64(text, textLength, nullptr, 0);
  EXPECT_GT(lzSize, 0);
  std::vector<uint8_t> lz(static_cast<size_t>(lzSize));
  EXPECT_EQ(Archive_DecodeBase64(text, textLength, lz.data(), lz.size()), lzSize);
  const int64_t imageSize = Archive_DecodeLZ(lz.data(), lz.size(), nullptr, 0);
  EXPECT_GT(imageSize, int64_t(slotCount * 2));
  pack.image.resize(static_cast<size_t>(imageSize));
  EXPECT_EQ(Archive_DecodeLZ(lz.data(), lz.size(), pack.image.data(), pack.image.size()), imageSize);
  // Code starts after the table of two bytes per slot. With 2 slots the first object is at offset
  // 4 and the second at 4 plus the first size.
  size_t at = slotCount * 2;
  for (size_t i = 0; i < slotCount; ++i) {
    // Sizes are 16-bit, low byte first: bytes 0x34, 0x12 give 0x1234, or 4660. A slot can't exceed
    // 65535 bytes.
    const size_t size = pack.image[2 * i] | (size_t(pack.image[2 * i + 1]) << 8);
    // An empty slot keeps its index but gets a null pointer, which the caller checks for.
    pack.slots.emplace_back(size ? pack.image.data() + at : nullptr, size);
    at += size;
  }
  // The table and the code objects must fill the image exactly, with no bytes left over.
  EXPECT_EQ(at, pack.image.size());
  return pack;
}

HWND CreateTestWindow(int width, int height) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"UmbraquillPlatformTest";
  RegisterClassW(&wc);
  RECT r = {0, 0, width, height};
  // Grows the rectangle by the frame and title bar so that the client area keeps the requested
  // size. Left and top can turn negative, hence the subtractions below.
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hwnd = CreateWindowW(wc.lpszClassName, L"platform test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  return hwnd;
}

// Member order matches the bytes of the R8G8B8A8 back buffer, so a pixel can be copied in whole.
struct Rgba { uint8_t r, g, b, a; };

TEST(Platform, Direct3D11DrawsPackedShadersInAWindow) {
  constexpr int kSize = 64;
  HWND hwnd = CreateTestWindow(kSize, kSize);
  ASSERT_NE(hwnd, nullptr);

  DXGI_SWAP_CHAIN_DESC sd = {};
  sd.BufferCount = 1;
  sd.BufferDesc.Width = kSize;
  sd.BufferDesc.Height = kSize;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.OutputWindow = hwnd;
  sd.SampleDesc.Count = 1;
  sd.Windowed = TRUE;
  ComPtr<IDXGISwapChain> swap;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  const D3D_FEATURE_LEVEL wanted = D3D_FEATURE_LEVEL_11_0;
  // Starts at a lower level so that the later check proves the call wrote it.
  D3D_FEATURE_LEVEL got = D3D_FEATURE_LEVEL_9_1;
  ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &wanted, 1,
                                          D3D11_SDK_VERSION, &sd, &swap, &device, &got, &context),
            S_OK);
  EXPECT_EQ(got, D3D_FEATURE_LEVEL_11_0);

  PackedShaders pack = DecodePack(PlatformShaderPack, 2);
  ASSERT_EQ(pack.slots.size(), 2u);
  ASSERT_TRUE(pack.slots[0].first && pack.slots[1].first);
  ASSERT_EQ(std::memcmp(pack.slots[0].first, "DXBC", 4), 0);
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ASSERT_EQ(device->CreateVertexShader(pack.slots[0].first, pack.slots[0].second, nullptr, &vs), S_OK);
  ASSERT_EQ(device->CreatePixelShader(pack.slots[1].first, pack.slots[1].second, nullptr, &ps), S_OK);

  const float bands[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  // Four 16-byte colours put discardLeftOf at offset 64. The padding brings the total to 80, as
  // constant buffer sizes must be multiples of 16.
  struct { float colour[4][4]; float discardLeftOf; float pad[3]; } constants = {};
  std::memcpy(constants.colour, bands, sizeof bands);
  constants.discardLeftOf = kSize / 2;
  D3D11_BUFFER_DESC cbd = {sizeof constants, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init = {&constants, 0, 0};
  ComPtr<ID3D11Buffer> cb;
  ASSERT_EQ(device->CreateBuffer(&cbd, &init, &cb), S_OK);

  ComPtr<ID3D11Texture2D> back;
  ASSERT_EQ(swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back)), S_OK);
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(back, nullptr, &rtv), S_OK);

  const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  ID3D11RenderTargetView *targets[] = {rtv};
  context->OMSetRenderTargets(1, targets, nullptr);
  D3D11_VIEWPORT vp = {0, 0, kSize, kSize, 0, 1};
  context->RSSetViewports(1, &vp);
  context->ClearRenderTargetView(rtv, clear);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vs, nullptr, 0);
  context->PSSetShader(ps, nullptr, 0);
  ID3D11Buffer *cbs[] = {cb};
  context->PSSetConstantBuffers(0, 1, cbs);
  // No vertex buffer or input layout is bound, so the vertex shader must produce the three corners
  // by itself.
  context->Draw(3, 0);

  D3D11_TEXTURE2D_DESC td;
  back->GetDesc(&td);
  // The CPU can't map the back buffer directly. A staging copy can be read, but it must have no
  // bind flags.
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  td.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&td, nullptr, &staging), S_OK);
  context->CopyResource(staging, back);
  D3D11_MAPPED_SUBRESOURCE mapped;
  ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  auto at = [&](int x, int y) {
    Rgba c;
    // Rows are RowPitch bytes apart, which may be more than the 256 bytes of 64 pixels.
    std::memcpy(&c, static_cast<const uint8_t *>(mapped.pData) + y * mapped.RowPitch + x * 4, 4);
    return c;
  };
  // The clear colour in bytes: 0.2 * 255 = 51, 0.4 gives 102 and 0.6 gives 153.
  const Rgba background = {51, 102, 153, 255};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Rgba c = at(x, y);
      Rgba want = background;
      if (x >= kSize / 2) {
        // Each band is 16 rows high: y = 40 gives index 2, blue. Columns 0 to 31 keep the
        // background.
        const float *b = bands[y / 16];
        want = {uint8_t(b[0] * 255), uint8_t(b[1] * 255), uint8_t(b[2] * 255), 255};
      }
      ASSERT_TRUE(std::abs(c.r - want.r) <= 1 && std::abs(c.g - want.g) <= 1 && std::abs(c.b - want.b) <= 1 &&
                  c.a == want.a)
          << "pixel " << x << "," << y << " is " << int(c.r) << "," << int(c.g) << "," << int(c.b) << ","
          << int(c.a) << " not " << int(want.r) << "," << int(want.g) << "," << int(want.b);
    }
  }
  context->Unmap(staging, 0);
  // Presented only after the readback, because the zeroed swap effect means discard and leaves the
  // buffer's contents undefined afterwards.
  EXPECT_EQ(swap->Present(0, 0), S_OK);
  DestroyWindow(hwnd);
}

TEST(Platform, XAudio2PlaysABufferIntoTheSoundServer) {
  // SUCCEEDED also accepts S_FALSE, returned when COM is already initialised on this thread.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // Loaded from the system directory by name, as the library does.
  HMODULE dll = LoadLibraryExW(L"xaudio2_8.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(dll, nullptr);
  using CreateFn = HRESULT(WINAPI *)(IXAudio2 **, UINT32, XAUDIO2_PROCESSOR);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void *>(GetProcAddress(dll, "XAudio2Create")));
  ASSERT_NE(create, nullptr);
  IXAudio2 *xaudio = nullptr;
  ASSERT_EQ(create(&xaudio, 0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
  IXAudio2MasteringVoice *master = nullptr;
  ASSERT_EQ(xaudio->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, XAUDIO2_DEFAULT_SAMPLERATE, 0, nullptr,
                                         nullptr, AudioCategory_GameEffects),
            S_OK);

  constexpr int kRate = 44100;
  constexpr int kFrames = kRate / 10;
  // Mono 16-bit: 2 bytes a frame, 88200 bytes a second.
  WAVEFORMATEX fmt = {WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  IXAudio2SourceVoice *voice = nullptr;
  ASSERT_EQ(xaudio->CreateSourceVoice(&voice, &fmt), S_OK);
  // XAudio2 reads this memory while playing and makes no copy, so it must outlive the voice.
  std::vector<int16_t> samples(kFrames);
  for (int i = 0; i < kFrames; ++i) samples[i] = int16_t(8000 * std::sin(2 * 3.14159265 * 440 * i / kRate));
  // No end-of-stream flag: it would reset the played-sample count that shows the buffer went out.
  XAUDIO2_BUFFER buffer = {};
  buffer.AudioBytes = kFrames * 2;
  buffer.pAudioData = reinterpret_cast<const BYTE *>(samples.data());
  ASSERT_EQ(voice->SubmitSourceBuffer(&buffer), S_OK);
  ASSERT_EQ(voice->Start(0), S_OK);
  const DWORD started = GetTickCount();

  XAUDIO2_VOICE_STATE state = {};
  // Gives up after about 5 seconds, so a stalled device fails the checks below instead of hanging
  // the test.
  for (int waited = 0; waited < 5000; waited += 10) {
    voice->GetState(&state);
    if (state.BuffersQueued == 0) break;
    Sleep(10);
  }
  EXPECT_EQ(state.BuffersQueued, 0u) << "the buffer did not finish playing";
  // All 4410 frames must have been played; an empty queue alone wouldn't show that.
  EXPECT_GE(state.SamplesPlayed, UINT64(kFrames));
  // Played at the device's pace, not dropped: 0.1 s of sound takes about 0.1 s.
  EXPECT_GE(GetTickCount() - started, 80u);

  // The source voice goes first, since a mastering voice can't be destroyed while another voice
  // sends to it. The engine and then COM follow.
  voice->DestroyVoice();
  master->DestroyVoice();
  xaudio->Release();
  CoUninitialize();
}

}  // namespace
