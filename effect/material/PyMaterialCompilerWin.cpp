// The system's HLSL compile step: D3DCompile of d3dcompiler_47.dll, loaded on first use and kept for
// the process (the library stays mapped; loading it per material would cost more than compiling).
// Loaded from the system folder only, as the graphics library loads every system DLL: a file of that
// name beside the program or in the current folder is never taken.

#include <windows.h>
#include <d3dcompiler.h>

#include <mutex>

#include "PyMaterialCompiler.h"

namespace Pyrelith {

// Optimisation level 3 and column-major matrices.
constexpr UINT MATERIAL_COMPILE_FLAGS = D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR;

static void *SystemCompiler_Load() {
  static std::once_flag once;
  static void *entry = nullptr;
  std::call_once(once, [] {
    if (HMODULE module = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) entry = reinterpret_cast<void *>(GetProcAddress(module, "D3DCompile"));
  });
  return entry;
}

class SystemHlslCompiler : public HlslCompiler {
 public:
  explicit SystemHlslCompiler(SystemCompilerLoader loader) : loader_(loader) {}

  bool IsAvailable() override { return Entry() != nullptr; }

  int32_t Compile(const std::string &source, const char *sourceName, const char *profile, std::vector<uint8_t> &code,
                  std::string &messages) override {
    const pD3DCompile compile = Entry();
    if (compile == nullptr) {
      messages += "D3DCompile is missing\n";
      return PY_COMPILE_FAILED;
    }
    ID3DBlob *blob = nullptr, *errors = nullptr;
    const HRESULT hr = compile(source.c_str(), source.size(), sourceName, nullptr, nullptr, "main", profile,
                               MATERIAL_COMPILE_FLAGS, 0, &blob, &errors);
    if (errors != nullptr) {
      messages.append(static_cast<const char *>(errors->GetBufferPointer()), errors->GetBufferSize());
      errors->Release();
    }
    if (FAILED(hr) || blob == nullptr) {
      if (blob != nullptr) blob->Release();
      return hr == E_OUTOFMEMORY ? PY_COMPILE_OUT_OF_MEMORY : PY_COMPILE_FAILED;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(blob->GetBufferPointer());
    code.assign(bytes, bytes + blob->GetBufferSize());
    blob->Release();
    return PY_COMPILE_OK;
  }

 private:
  // The default loader looks once per process.
  pD3DCompile Entry() const { return reinterpret_cast<pD3DCompile>(loader_()); }

  SystemCompilerLoader loader_;
};

CountedPtr<HlslCompiler> CreateSystemHlslCompiler(SystemCompilerLoader loader) {
  return CountedPtr<HlslCompiler>(new SystemHlslCompiler(loader != nullptr ? loader : SystemCompiler_Load));
}

}  // namespace Pyrelith
