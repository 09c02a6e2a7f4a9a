// The build's compile step (tools/shaderc/HlslCompile.h): shader-model-4 code reads constant-buffer
// arrays at a computed index from the buffer (Sm4Indexing.h) instead of from the compiler's copy of
// the whole array. Checked on vkd3d's own disassembly of the code before and after (a reference done
// on the text: the reads name the buffer at the array's register, the element copies and the
// indexable temporary are gone, every other line stays), on programs the pass must leave as they
// are, and by drawing with the compiled programs on a Direct3D 11 device: the pixels the cbuffer
// values put there, worked out here, with the compiler's own code and with the rewritten code.

#include <d3d11.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/shaderc/HlslCompile.h"

namespace {

// A model-renderer-like vertex program: a matrix and a colour per instance, read by the instance id,
// beside values read at fixed places (the camera before the arrays, a scale after them).
constexpr const char *kInstanced =
    "static const int UQ_ARRAYS_IN_PLACE = 1;\n"
    "cbuffer VS : register(b0) {\n"
    "  row_major float4x4 camera;\n"
    "  row_major float4x4 models[8];\n"
    "  float4 colours[8];\n"
    "  float4 scale;\n"
    "};\n"
    "struct OUT { float4 position : SV_Position; float4 colour : COLOR0; };\n"
    "OUT VSMain(float2 p : POSITION0, uint instance : SV_InstanceID) {\n"
    "  OUT o;\n"
    "  o.position = mul(mul(float4(p * scale.xy, 0.0, 1.0), models[instance]), camera);\n"
    "  o.colour = colours[instance];\n"
    "  return o;\n"
    "}\n"
    "float4 PSMain(OUT i) : SV_Target { return i.colour; }\n";

// A pixel program reading a table at an index of its own, once outside and once inside a branch.
constexpr const char *kTable =
    "static const int UQ_ARRAYS_IN_PLACE = 1;\n"
    "cbuffer PS : register(b0) { float4 bias; float4 table[16]; };\n"
    "float4 VSMain(float2 p : POSITION0) : SV_Position { return float4(p, 0.0, 1.0); }\n"
    "float4 PSMain(float4 at : SV_Position) : SV_Target {\n"
    "  uint x = uint(at.x), y = uint(at.y);\n"
    "  float4 c = table[x % 16] + bias;\n"
    "  if (y >= 8) c = table[(x + y) % 16];\n"
    "  return c;\n"
    "}\n";

std::vector<uint8_t> CompileRaw(const char *text, const char *entry, const char *profile) {
  std::vector<uint8_t> code;
  std::string messages;
  EXPECT_TRUE(hlslc::CompileOnce(text, entry, profile, "test.hlsl", code, messages)) << messages;
  return code;
}

std::string Disassembly(const std::vector<uint8_t> &code) {
  vkd3d_shader_compile_info info = {};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.source = {code.data(), code.size()};
  info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
  info.target_type = VKD3D_SHADER_TARGET_D3D_ASM;
  info.log_level = VKD3D_SHADER_LOG_WARNING;
  vkd3d_shader_code out = {};
  char *messages = nullptr;
  std::string text;
  if (vkd3d_shader_compile(&info, &out, &messages) >= 0) {
    text.assign(static_cast<const char *>(out.code), out.size);
    vkd3d_shader_free_shader_code(&out);
  }
  vkd3d_shader_free_messages(messages);
  return text;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Names(const std::string &line, const std::string &temp) { return std::regex_search(line, std::regex("\\b" + temp + "\\b")); }

// The reference: the compiler's disassembly with each indexable temporary that is filled from a
// constant buffer (mov xK[i], rJ after mov rJ, cbB[base + i]) read from the buffer instead.
std::string ExpectedRewrite(const std::string &compiled, int &arrays) {
  std::vector<std::string> lines = Lines(compiled);
  std::vector<bool> drop(lines.size(), false);
  const std::regex fill(R"(^mov (x\d+)\[(\d+)\]\.xyzw, (r\d+)\.xyzw$)");
  const std::regex copy(R"(^mov (r\d+)\.xyzw, (cb\d+)\[(\d+)\]\.xyzw$)");
  struct Source {
    std::string buffer;
    long base = 0;
    std::vector<size_t> copies;
  };
  std::map<std::string, Source> sources;
  // Lines without their indentation (code inside a branch is indented).
  std::vector<std::string> bare;
  for (const std::string &line : lines) bare.push_back(line.substr(std::min(line.size(), line.find_first_not_of(' '))));
  for (size_t n = 0; n < lines.size(); ++n) {
    std::smatch f, c;
    if (!std::regex_match(bare[n], f, fill)) continue;
    // The line that loaded the temporary: the last naming it that is not itself a fill.
    size_t k = n;
    while (k-- > 0 && (!Names(bare[k], f[3].str()) || std::regex_match(bare[k], fill))) {
    }
    if (k >= lines.size() || !std::regex_match(bare[k], c, copy) || c[1] != f[3]) continue;
    Source &s = sources[f[1].str()];
    s.buffer = c[2].str();
    s.base = std::stol(c[3].str()) - std::stol(f[2].str());
    s.copies.push_back(k);
    drop[n] = true;
  }
  arrays = int(sources.size());
  for (size_t n = 0; n < lines.size(); ++n) {
    for (const auto &[x, s] : sources) {
      if (bare[n].rfind("dcl_indexableTemp " + x + "[", 0) == 0) drop[n] = true;
      std::smatch m;
      const std::regex read(x + R"(\[(r\d+\.[xyzw]) \+ (\d+)\])");
      while (std::regex_search(lines[n], m, read)) {
        lines[n] = m.prefix().str() + s.buffer + "[" + m[1].str() + " + " + std::to_string(std::stol(m[2].str()) + s.base) + "]" +
                   m.suffix().str();
      }
      if (bare[n].rfind("dcl_constantBuffer " + s.buffer + "[", 0) == 0) {
        lines[n] = std::regex_replace(lines[n], std::regex("immediateIndexed"), "dynamicIndexed");
      }
    }
  }
  for (const auto &[x, s] : sources) {
    for (size_t k : s.copies) {
      const std::string temp = bare[k].substr(4, bare[k].find('.') - 4);
      bool named = false;
      for (size_t n = k + 1; n < lines.size() && !named; ++n) named = !drop[n] && Names(lines[n], temp);
      if (!named) drop[k] = true;
    }
  }
  std::string out;
  for (size_t n = 0; n < lines.size(); ++n) {
    if (!drop[n]) out += lines[n] + "\n";
  }
  return out;
}

TEST(Sm4Indexing, ArraysReadAtAComputedIndexAreReadFromTheirBuffer) {
  struct Case {
    const char *what, *text, *entry, *profile;
    int arrays;                            // arrays the compiler copies
    std::vector<std::string> reads;        // reads the rewritten code must make
  } cases[] = {
      // camera c0-c3, models c4-c35 (four registers each), colours c36-c43.
      {"instanced vertex program", kInstanced, "VSMain", "vs_4_0", 2, {"cb0[r", " + 4]", " + 36]"}},
      // bias c0, table c1-c16 (copied twice, once for the read inside the branch).
      {"table in a pixel program", kTable, "PSMain", "ps_4_0", 2, {" + 1]"}},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> compiled = CompileRaw(c.text, c.entry, c.profile);
    const std::string before = Disassembly(compiled);
    ASSERT_NE(before.find("dcl_indexableTemp"), std::string::npos) << c.what << ": the compiler no longer copies arrays\n" << before;
    int arrays = 0;
    const std::string expected = ExpectedRewrite(before, arrays);
    EXPECT_EQ(arrays, c.arrays) << c.what;
    std::vector<uint8_t> code = compiled;
    EXPECT_EQ(sm4::ReadArraysInPlace(code), c.arrays) << c.what;
    const std::string after = Disassembly(code);
    EXPECT_EQ(after, expected) << c.what;
    EXPECT_EQ(after.find("dcl_indexableTemp"), std::string::npos) << c.what;
    for (const std::string &read : c.reads) EXPECT_NE(after.find(read), std::string::npos) << c.what << ": " << read;
    EXPECT_LT(code.size(), compiled.size()) << c.what;
    // The whole step does the same.
    std::vector<uint8_t> stepped;
    std::string messages;
    ASSERT_TRUE(hlslc::Compile(c.text, c.entry, c.profile, "test.hlsl", 0, stepped, messages)) << messages;
    EXPECT_EQ(stepped, code) << c.what;
  }
}

TEST(Sm4Indexing, ProgramsWithoutCopiedArraysAreLeftAsCompiled) {
  const char *const texts[] = {
      // An array the program fills itself (one element a buffer's value as it is).
      "cbuffer C : register(b0) { float4 k; float4 rows[4]; };\n"
      "float4 main(uint i : SV_VertexID, float4 p : POSITION0) : SV_Position {\n"
      "  float4 a[4] = {k, k * 2.0, p, rows[1]};\n"
      "  return a[i % 4];\n"
      "}\n",
      // Arrays read at literal indices only.
      "cbuffer C : register(b0) { float4 rows[4]; };\n"
      "float4 main(float4 p : POSITION0) : SV_Position { return rows[0] * p.x + rows[3]; }\n",
  };
  for (const char *text : texts) {
    const std::vector<uint8_t> compiled = CompileRaw(text, "main", "vs_4_0");
    std::vector<uint8_t> code = compiled;
    EXPECT_EQ(sm4::ReadArraysInPlace(code), 0) << text;
    EXPECT_EQ(code, compiled) << text;
  }
  // Code that does not ask for it is left as the compiler made it by the whole step.
  const std::string unasked = std::regex_replace(std::string(kInstanced), std::regex("UQ_ARRAYS_IN_PLACE"), "UQ_ARRAYS_IN_PLACE_NOT");
  std::vector<uint8_t> stepped;
  std::string messages;
  ASSERT_TRUE(hlslc::Compile(unasked, "VSMain", "vs_4_0", "test.hlsl", 0, stepped, messages)) << messages;
  EXPECT_EQ(stepped, CompileRaw(unasked.c_str(), "VSMain", "vs_4_0"));
  // Not a container at all, and one cut short: left alone.
  std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(sm4::ReadArraysInPlace(junk), 0);
  EXPECT_EQ(junk, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::vector<uint8_t> cut = CompileRaw(kInstanced, "VSMain", "vs_4_0");
  cut.resize(cut.size() / 2);
  const std::vector<uint8_t> kept = cut;
  EXPECT_EQ(sm4::ReadArraysInPlace(cut), 0);
  EXPECT_EQ(cut, kept);
}

// ---- On a device ----------------------------------------------------------------------------------

constexpr UINT kWidth = 64, kHeight = 32;

struct Device {
  ID3D11Device *device = nullptr;
  ID3D11DeviceContext *context = nullptr;
  ID3D11Texture2D *target = nullptr, *staging = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  Device() {
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr,
                                 &context))) {
      return;
    }
    D3D11_TEXTURE2D_DESC desc = {kWidth, kHeight, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    device->CreateTexture2D(&desc, nullptr, &target);
    desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    device->CreateTexture2D(&desc, nullptr, &staging);
    if (target != nullptr) device->CreateRenderTargetView(target, nullptr, &view);
  }
  ~Device() {
    for (IUnknown *o : {static_cast<IUnknown *>(view), static_cast<IUnknown *>(staging), static_cast<IUnknown *>(target),
                        static_cast<IUnknown *>(context), static_cast<IUnknown *>(device)}) {
      if (o != nullptr) o->Release();
    }
  }
  bool Ready() const { return view != nullptr && staging != nullptr; }

  // Draws instances copies of a quad over the whole target with the programs and the constants (bound
  // to the stage of the program that reads them); the target's RGBA bytes.
  std::vector<uint8_t> Draw(const std::vector<uint8_t> &vs, const std::vector<uint8_t> &ps, const std::vector<float> &constants,
                            bool pixelConstants, UINT instances) {
    ID3D11VertexShader *v = nullptr;
    ID3D11PixelShader *p = nullptr;
    ID3D11InputLayout *layout = nullptr;
    ID3D11Buffer *quad = nullptr, *buffer = nullptr;
    std::vector<uint8_t> pixels;
    const float corners[] = {-1, -1, -1, 1, 1, -1, 1, 1};
    const D3D11_INPUT_ELEMENT_DESC element = {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    const D3D11_BUFFER_DESC quadDesc = {sizeof(corners), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA quadData = {corners, 0, 0};
    const D3D11_BUFFER_DESC constantDesc = {UINT((constants.size() * 4 + 15) / 16 * 16), D3D11_USAGE_IMMUTABLE,
                                            D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    std::vector<float> padded(constantDesc.ByteWidth / 4, 0.0f);
    std::copy(constants.begin(), constants.end(), padded.begin());
    const D3D11_SUBRESOURCE_DATA constantData = {padded.data(), 0, 0};
    if (SUCCEEDED(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &v)) &&
        SUCCEEDED(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &p)) &&
        SUCCEEDED(device->CreateInputLayout(&element, 1, vs.data(), vs.size(), &layout)) &&
        SUCCEEDED(device->CreateBuffer(&quadDesc, &quadData, &quad)) &&
        SUCCEEDED(device->CreateBuffer(&constantDesc, &constantData, &buffer))) {
      const float clear[4] = {0, 0, 0, 0};
      const D3D11_VIEWPORT viewport = {0, 0, float(kWidth), float(kHeight), 0, 1};
      const UINT stride = 8, offset = 0;
      context->ClearRenderTargetView(view, clear);
      context->OMSetRenderTargets(1, &view, nullptr);
      context->RSSetViewports(1, &viewport);
      context->IASetInputLayout(layout);
      context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
      context->IASetVertexBuffers(0, 1, &quad, &stride, &offset);
      context->VSSetShader(v, nullptr, 0);
      context->PSSetShader(p, nullptr, 0);
      if (pixelConstants) {
        context->PSSetConstantBuffers(0, 1, &buffer);
      } else {
        context->VSSetConstantBuffers(0, 1, &buffer);
      }
      context->DrawInstanced(4, instances, 0, 0);
      context->CopyResource(staging, target);
      D3D11_MAPPED_SUBRESOURCE m = {};
      if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
        for (UINT y = 0; y < kHeight; ++y) {
          const uint8_t *row = static_cast<const uint8_t *>(m.pData) + y * m.RowPitch;
          pixels.insert(pixels.end(), row, row + kWidth * 4);
        }
        context->Unmap(staging, 0);
      }
      context->ClearState();
    }
    for (IUnknown *o : {static_cast<IUnknown *>(v), static_cast<IUnknown *>(p), static_cast<IUnknown *>(layout),
                        static_cast<IUnknown *>(quad), static_cast<IUnknown *>(buffer)}) {
      if (o != nullptr) o->Release();
    }
    return pixels;
  }
};

std::vector<uint8_t> Stepped(const char *text, const char *entry, const char *profile) {
  std::vector<uint8_t> code;
  std::string messages;
  EXPECT_TRUE(hlslc::Compile(text, entry, profile, "test.hlsl", 0, code, messages)) << messages;
  return code;
}

uint8_t Byte(float v) { return uint8_t(v * 255.0f + 0.5f); }

TEST(Sm4Indexing, RewrittenProgramsDrawWhatTheirConstantsSay) {
  Device d;
  ASSERT_TRUE(d.Ready()) << "no Direct3D 11 device";

  // Eight instances, each its model matrix scaling the quad to one cell of a 8 x 1 grid (scale
  // halves the quad to one unit) and its colour; the camera is the identity.
  std::vector<float> vertex;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  vertex.insert(vertex.end(), identity, identity + 16);
  for (int i = 0; i < 8; ++i) {
    const float cellWidth = 2.0f / 8.0f, centre = -1.0f + cellWidth * (float(i) + 0.5f);
    const float m[16] = {cellWidth, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, centre, 0, 0, 1};
    vertex.insert(vertex.end(), m, m + 16);
  }
  float colours[8][4];
  for (int i = 0; i < 8; ++i) {
    colours[i][0] = float(i + 1) / 8.0f, colours[i][1] = float(7 - i) / 8.0f, colours[i][2] = float(i % 3) / 2.0f, colours[i][3] = 1;
    vertex.insert(vertex.end(), colours[i], colours[i] + 4);
  }
  vertex.insert(vertex.end(), {0.5f, 0.5f, 0, 0});
  const std::vector<uint8_t> ps = Stepped(kInstanced, "PSMain", "ps_4_0");
  const std::vector<uint8_t> raw = CompileRaw(kInstanced, "VSMain", "vs_4_0"), rewritten = Stepped(kInstanced, "VSMain", "vs_4_0");
  ASSERT_NE(raw, rewritten);
  const std::vector<uint8_t> before = d.Draw(raw, ps, vertex, false, 8), after = d.Draw(rewritten, ps, vertex, false, 8);
  ASSERT_EQ(after.size(), size_t(kWidth * kHeight * 4));
  EXPECT_EQ(after, before);
  for (int i = 0; i < 8; ++i) {
    const size_t at = (size_t(kHeight / 2) * kWidth + size_t(i * 8 + 4)) * 4;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(after[at + size_t(c)], Byte(colours[i][c])) << "instance " << i << " channel " << c;
  }

  // The table: row y < 8 takes table[x % 16] + bias, the rows below table[(x + y) % 16].
  std::vector<float> pixel = {0.0f, 0.0f, 0.0f, 0.5f};
  for (int i = 0; i < 16; ++i) pixel.insert(pixel.end(), {float(i) / 15.0f, float(15 - i) / 15.0f, float(i % 4) / 3.0f, 0.25f});
  const std::vector<uint8_t> vs = Stepped(kTable, "VSMain", "vs_4_0");
  const std::vector<uint8_t> rawTable = CompileRaw(kTable, "PSMain", "ps_4_0"), table = Stepped(kTable, "PSMain", "ps_4_0");
  ASSERT_NE(rawTable, table);
  const std::vector<uint8_t> tableBefore = d.Draw(vs, rawTable, pixel, true, 1), tableAfter = d.Draw(vs, table, pixel, true, 1);
  ASSERT_EQ(tableAfter.size(), size_t(kWidth * kHeight * 4));
  EXPECT_EQ(tableAfter, tableBefore);
  for (UINT y = 0; y < kHeight; y += 5) {
    for (UINT x = 0; x < kWidth; x += 3) {
      const size_t entry = y >= 8 ? (x + y) % 16 : x % 16;
      const float *t = &pixel[4 + 4 * entry];
      const float want[4] = {t[0], t[1], t[2], t[3] + (y >= 8 ? 0.0f : 0.5f)};
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(tableAfter[(size_t(y) * kWidth + x) * 4 + size_t(c)], Byte(want[c])) << x << "," << y << " channel " << c;
      }
    }
  }
}

}  // namespace
