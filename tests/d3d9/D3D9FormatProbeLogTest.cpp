// The format lines that the Direct3D 9 device start writes name each slot's chosen format as the
// line calls it: by its Direct3D name, except that the render-target colour lines call X1R5G5B5
// "D3DFMT_R5G5B5" and the two-channel 8-bit lines call the A8R8G8B8 they take "D3DFMT_A8B8G8R8".

#include <string>

#include "D3D9TestSupport.h"
#include "LogFile.h"

using namespace d3d9test;

namespace {

struct FORMAT_PROBE_LOG_NAME {
  D3DFORMAT format;
  const char *name;
};

const FORMAT_PROBE_LOG_NAME kFormatProbeLogNames[] = {
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},     {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5"}, {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"}, {D3DFMT_A8L8, "D3DFMT_A8L8"},
};

// The name a line should carry for a slot's format (empty for a format this table does not know).
std::string FormatProbeLogExpected(int slot, D3DFORMAT format) {
  if ((slot == 35 || slot == 36) && format == D3DFMT_X1R5G5B5) return "D3DFMT_R5G5B5";
  if ((slot == 31 || slot == 45) && format == D3DFMT_A8R8G8B8) return "D3DFMT_A8B8G8R8";
  for (const FORMAT_PROBE_LOG_NAME &n : kFormatProbeLogNames)
    if (n.format == format) return n.name;
  return {};
}

class D3D9FormatProbeLog : public frontendtest::FrontEnd {};

TEST_F(D3D9FormatProbeLog, EachLineNamesItsFormatAsTheLineCallsIt) {
  struct CASE {
    int slot;
    const char16_t *line;  // the line's text before the name
  };
  const CASE cases[] = {
      {6, u"16bit カラーフォーマットは "},
      {7, u"32bit カラーフォーマットは "},
      {31, u"２チャンネル整数 8 ビット型カラーフォーマットは "},
      {35, u"描画用 16bit カラーフォーマットは "},
      {36, u"描画用 32bit カラーフォーマットは "},
      {45, u"描画用２チャンネル整数 8 ビット型カラーフォーマットは "},
  };
  // The only candidate of slot 31, which every adapter of this back end has.
  ASSERT_EQ(D3DFMT_A8R8G8B8, g_GraphicsD3D9.TextureFormat[31]);
  const std::string log = testlog::ReadLog();
  int checked = 0;
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.slot);
    const std::string expected = FormatProbeLogExpected(c.slot, g_GraphicsD3D9.TextureFormat[c.slot]);
    if (expected.empty()) continue;
    // Each log line starts with its time and a colon: the line, not another that ends the same way.
    const std::string prefix = ":" + testlog::Utf8(c.line);
    const size_t at = log.rfind(prefix);
    ASSERT_NE(std::string::npos, at);
    const size_t start = at + prefix.size(), end = log.find(testlog::Utf8(u" です"), start);
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(expected, log.substr(start, end - start));
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
