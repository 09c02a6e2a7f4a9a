// Constant arrays indexed by a vertex input in shader-model-2/3 vertex code. The HLSL compiler has no
// relative addressing there: it turns a read of a[i] into a choice over every element, code that runs
// past the device's registers for arrays of any size. So the text is rewritten before compiling and
// the code after it:
//   - PlanIndexedReads: in the entry function, each read of a register-bound array by a vertex input
//     (an input parameter or a member of one) reads marker registers above every declared constant
//     instead, one per register of an element, and adds the input times a marker made zero (which keeps
//     the input declared);
//   - AddressIndexedReads: each marker read becomes a read of the array's register relative to the
//     address register, whose component for that input and element size is loaded with the input
//     times the element's register count at the start of the program; literal constants the compiler
//     placed inside the arrays (their registers are free in the text) move out of them.
// Reads by anything else (a literal, a loop counter) are left to the compiler.

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HlslTokens.h"
#include "Sm3Registers.h"

namespace sm3 {

constexpr uint32_t kVertexConstants = 256;

// One marker register and the array register it stands for (the element's first register plus the
// row), read relative to address component `component`.
struct IndexedMarker {
  uint32_t marker = 0, target = 0, component = 0;
};
// What loads one address component: an input register's declaration and its element size.
struct IndexSource {
  uint32_t usage = 0, usageIndex = 0, stride = 1;
};
struct IndexPlan {
  std::vector<IndexedMarker> markers;
  std::vector<IndexSource> sources;                       // address components x, y, z, w in order
  std::vector<std::pair<uint32_t, uint32_t>> ranges;      // registers [first, end) of the addressed arrays
  uint32_t zero = 0;                                      // the marker made zero
  bool Empty() const { return markers.empty(); }
};

// Declaration usage of a semantic name ("TEXCOORD6", "BLENDINDICES"), -1 when it is not an input's.
inline int SemanticUsage(const std::string &semantic, uint32_t &index) {
  static const char *const names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD", "TANGENT",
                                      "BINORMAL", "TESSFACTOR", "POSITIONT", "COLOR",        "FOG",    "DEPTH", "SAMPLE"};
  size_t digits = semantic.size();
  while (digits > 0 && hlsl::Tokens::IsDigit(semantic[digits - 1])) --digits;
  std::string name = semantic.substr(0, digits);
  for (char &c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  index = digits < semantic.size() ? uint32_t(std::strtoul(semantic.c_str() + digits, nullptr, 10)) : 0;
  for (int u = 0; u < int(sizeof(names) / sizeof(names[0])); ++u) {
    if (name == names[u]) return u;
  }
  return -1;
}

// Registers one element of a declared type takes: rows (row_major) or columns of a matrix, one for
// scalars and vectors; 0 for a type this does not know.
inline uint32_t ElementRegisters(const std::string &type, bool rowMajor, uint32_t &rows, uint32_t &columns) {
  static const char *const bases[] = {"float", "half", "int", "uint", "bool", "double", "min16float", "min10float"};
  for (const char *base : bases) {
    const size_t n = std::strlen(base);
    if (type.compare(0, n, base) != 0) continue;
    const std::string shape = type.substr(n);
    rows = 1, columns = 1;
    if (shape.empty()) return 1;
    if (shape.size() == 1 && shape[0] >= '1' && shape[0] <= '4') {
      columns = uint32_t(shape[0] - '0');
      return 1;
    }
    if (shape.size() == 3 && shape[1] == 'x' && shape[0] >= '1' && shape[0] <= '4' && shape[2] >= '1' && shape[2] <= '4') {
      rows = uint32_t(shape[0] - '0'), columns = uint32_t(shape[2] - '0');
      return rowMajor ? rows : columns;
    }
    return 0;
  }
  return 0;
}

inline bool PlanFails(IndexPlan &plan, std::string &error, const std::string &why) {
  plan = IndexPlan();
  error = why;
  return false;
}

// Rewrites the vertex text for entry; true with the text unchanged and an empty plan when it reads no
// array that way, false with a reason when it does and the markers cannot be placed.
inline bool PlanIndexedReads(const std::string &text, const std::string &entry, std::string &rewritten, IndexPlan &plan,
                             std::string &error) {
  rewritten = text;
  plan = IndexPlan();
  if (text.find("pack_matrix") != std::string::npos) return true;  // matrix order not known here
  const hlsl::Tokens t(text);

  // Every register-bound declaration: the first register past all of them, and the arrays.
  struct Array {
    std::string type;
    bool rowMajor = false;
    uint32_t first = 0, count = 0, perElement = 0, rows = 0, columns = 0;
  };
  std::map<std::string, Array> arrays;
  uint32_t top = 0;
  for (size_t i = 2; i < t.Count(); ++i) {
    const long reg = t.ConstantRegisterAt(i);
    if (reg < 0) continue;
    size_t nameAt = i - 1;
    uint32_t count = 1;
    bool isArray = false;
    if (t.Is(i - 1, "]") && i >= 4 && t[i - 2].kind == 'n' && t.Is(i - 3, "[")) {
      count = uint32_t(std::strtoul(t.Text(i - 2).c_str(), nullptr, 0));
      nameAt = i - 4;
      isArray = true;
    }
    if (nameAt < 1 || !t.IsIdentifier(nameAt) || !t.IsIdentifier(nameAt - 1)) return true;  // a shape not known here
    Array a;
    a.type = t.Text(nameAt - 1);
    for (size_t k = nameAt - 1; k-- > 0 && t.IsIdentifier(k);) {
      if (t.Is(k, "row_major")) a.rowMajor = true;
    }
    a.perElement = ElementRegisters(a.type, a.rowMajor, a.rows, a.columns);
    if (a.perElement == 0) return true;  // a structure or a type not known: its size is not known either
    a.first = uint32_t(reg), a.count = count;
    top = std::max(top, a.first + a.count * a.perElement);
    if (isArray) arrays[t.Text(nameAt)] = a;
  }
  if (arrays.empty()) return true;

  size_t open = 0, close = 0, bodyOpen = 0, bodyClose = 0;
  if (!t.FunctionDefinition(entry, open, close, bodyOpen, bodyClose)) return true;
  const std::vector<hlsl::Tokens::Declared> parameters = t.Declarations(open, close, ",");
  // The semantic of an index expression "p" or "p.m"; empty when it is not a vertex input.
  auto semanticOf = [&](size_t first, size_t last) -> std::string {
    for (const auto &p : parameters) {
      if (first == last && t.Text(first) == p.name) return p.semantic;
      if (last == first + 2 && t.Text(first) == p.name && t.Is(first + 1, ".") && t.IsIdentifier(last)) {
        for (const auto &m : t.StructMembers(p.type)) {
          if (m.name == t.Text(last)) return m.semantic;
        }
      }
    }
    return std::string();
  };

  struct Edit {
    size_t at, size;
    std::string with;
  };
  std::vector<Edit> edits;
  std::map<std::string, uint32_t> groups;  // array name + index expression -> its first marker
  std::string declarations;
  uint32_t next = top + 1;  // top itself is the zero marker
  for (size_t i = bodyOpen + 1; i + 1 < bodyClose; ++i) {
    if (!t.IsIdentifier(i) || !t.Is(i + 1, "[") || (i > 0 && t.Is(i - 1, "."))) continue;
    const auto found = arrays.find(t.Text(i));
    if (found == arrays.end()) continue;
    const Array &a = found->second;
    const size_t end = t.Closing(i + 1);
    if (end >= bodyClose || end == i + 2) continue;
    const std::string semantic = semanticOf(i + 2, end - 1);
    uint32_t usageIndex = 0;
    const int usage = semantic.empty() ? -1 : SemanticUsage(semantic, usageIndex);
    // Vectors and square four-by-four matrices (which the rewritten text rebuilds from their registers).
    const bool matrix = a.rows > 1;
    if (usage < 0 || (matrix && (a.rows != 4 || a.columns != 4))) continue;
    size_t component = 0;
    while (component < plan.sources.size() &&
           !(plan.sources[component].usage == uint32_t(usage) && plan.sources[component].usageIndex == usageIndex &&
             plan.sources[component].stride == a.perElement))
      ++component;
    if (component == plan.sources.size()) {
      if (component == 4) return PlanFails(plan, error, "more than four index and element-size pairs for the address register");
      plan.sources.push_back({uint32_t(usage), usageIndex, a.perElement});
    }
    const std::string expression = t.Span(i + 2, end - 1);
    const std::string key = t.Text(i) + "[" + expression + "]";
    auto [group, added] = groups.emplace(key, next);
    if (added) {
      for (uint32_t r = 0; r < a.perElement; ++r) {
        const uint32_t marker = next++;
        plan.markers.push_back({marker, a.first + r, uint32_t(component)});
        declarations += "float4 sm3_indexed_" + std::to_string(marker) + " : register(c" + std::to_string(marker) + "); ";
      }
      plan.ranges.push_back({a.first, a.first + a.count * a.perElement});
    }
    auto marker = [&](uint32_t r) { return "sm3_indexed_" + std::to_string(group->second + r); };
    const std::string keep = "(" + expression + ") * sm3_indexed_zero";
    std::string with;
    if (!matrix) {
      static const char *const swizzles[] = {".x", ".xy", ".xyz", ".xyzw"};
      const char *s = swizzles[a.columns - 1];
      with = "(" + marker(0) + s + " + " + keep + s + ")";
    } else {
      with = "float4x4(" + marker(0) + " + " + keep + ", " + marker(1) + ", " + marker(2) + ", " + marker(3) + ")";
      // Column-major registers hold the columns: the rows built from them are the transpose.
      if (!a.rowMajor) with = "transpose(" + with + ")";
    }
    edits.push_back({t[i].at, t[end].at + 1 - t[i].at, "(" + with + ")"});
    i = end;
  }
  if (edits.empty()) return true;
  if (next > kVertexConstants) return PlanFails(plan, error, "no room for the index markers past c" + std::to_string(top));
  plan.zero = top;
  std::sort(plan.ranges.begin(), plan.ranges.end());
  plan.ranges.erase(std::unique(plan.ranges.begin(), plan.ranges.end()), plan.ranges.end());
  // The markers are declared on the line of the entry function's first token, so the lines stay.
  size_t start = open - 1;
  while (start > 0 && t.IsIdentifier(start - 1)) --start;
  declarations = "float4 sm3_indexed_zero : register(c" + std::to_string(top) + "); " + declarations;
  edits.push_back({t[start].at, 0, declarations});
  std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.at > b.at; });
  for (const Edit &e : edits) rewritten.replace(e.at, e.size, e.with);
  return true;
}

// ---- The code after the compiler --------------------------------------------------------------------

inline bool IndexFails(std::string &error, const std::string &why) {
  error = why;
  return false;
}

// Instructions without a destination: every parameter is a source.
inline bool HasNoDestination(uint32_t opcode) {
  switch (opcode) {
    case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x26: case 0x27: case 0x28: case 0x29:
    case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x41: case 0x60:
      return true;
    default:
      return false;
  }
}

// Rewrites the code of a planned text in place; false with a reason when it cannot be served.
inline bool AddressIndexedReads(std::vector<uint8_t> &bytes, const IndexPlan &plan, std::string &error) {
  if (plan.Empty()) return true;
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return IndexFails(error, "code too short");
  std::vector<uint32_t> t(bytes.size() / 4);
  std::memcpy(t.data(), bytes.data(), bytes.size());
  if ((t[0] >> 16) != 0xFFFE || ((t[0] >> 8) & 0xFF) < 2) return IndexFails(error, "not model 2/3 vertex code");

  std::vector<int> markerOf(kVertexConstants, -1);
  for (size_t m = 0; m < plan.markers.size(); ++m) {
    if (plan.markers[m].marker >= kVertexConstants) return IndexFails(error, "marker past the constants");
    markerOf[plan.markers[m].marker] = int(m);
  }
  auto inRange = [&](uint32_t n) {
    for (const auto &r : plan.ranges) {
      if (n >= r.first && n < r.second) return true;
    }
    return false;
  };

  // Walk: inputs declared, literal constants, constants read.
  std::vector<int> inputOf(plan.sources.size(), -1);
  std::vector<bool> defined(kVertexConstants, false), readDirectly(kVertexConstants, false);
  bool readsMarker = false, readsZero = false;
  std::string refused;
  const size_t end = ForEachInstruction(t, [&](size_t i, uint32_t opcode, size_t length) {
    if (opcode == kComment) return;
    if (opcode == 0x1F && length == 2 && RegisterType(t[i + 2]) == 1) {
      for (size_t s = 0; s < plan.sources.size(); ++s) {
        if ((t[i + 1] & 0x1F) == plan.sources[s].usage && ((t[i + 1] >> 16) & 0xF) == plan.sources[s].usageIndex)
          inputOf[s] = int(t[i + 2] & 0x7FF);
      }
    } else if (opcode == 0x51) {
      const uint32_t n = t[i + 1] & 0x7FF;
      if (n < kVertexConstants) defined[n] = true;
    } else if (!IsDeclaration(opcode)) {
      size_t grown = length;
      for (size_t k = HasNoDestination(opcode) ? 1 : 2; k <= length; ++k) {
        const uint32_t p = t[i + k];
        if (p & (1u << 13)) refused = "code already addresses registers relatively";
        if (RegisterType(p) != kConst) continue;
        const uint32_t n = p & 0x7FF;
        if (n >= kVertexConstants) {
          refused = "reads c" + std::to_string(n) + ", past the constants";
        } else if (markerOf[n] >= 0) {
          readsMarker = true;
          // A relative read takes one more token; an instruction holds 15.
          if (++grown > 15) refused = "instruction too long";
        } else if (n == plan.zero) {
          readsZero = true;
        } else {
          readDirectly[n] = true;
        }
      }
    }
  });
  if (end == 0) return IndexFails(error, "no end token");
  if (!refused.empty()) return IndexFails(error, refused);
  if (!readsMarker && !readsZero) return true;
  for (size_t s = 0; s < plan.sources.size(); ++s) {
    if (inputOf[s] < 0) return IndexFails(error, "the index input is not declared");
  }

  // Literal constants inside the arrays move to registers nothing reads; so does the address scale.
  std::vector<bool> taken(kVertexConstants, false);
  for (uint32_t n = 0; n < kVertexConstants; ++n) {
    taken[n] = readDirectly[n] || defined[n] || inRange(n) || n == plan.zero;
  }
  auto freeRegister = [&]() -> int {
    for (uint32_t n = 0; n < kVertexConstants; ++n) {
      if (!taken[n]) {
        taken[n] = true;
        return int(n);
      }
    }
    return -1;
  };
  std::vector<uint32_t> moved(kVertexConstants);
  for (uint32_t n = 0; n < kVertexConstants; ++n) moved[n] = n;
  for (uint32_t n = 0; n < kVertexConstants; ++n) {
    if (!defined[n] || !inRange(n)) continue;
    const int to = freeRegister();
    if (to < 0) return IndexFails(error, "no free register for the literal constant in c" + std::to_string(n));
    moved[n] = uint32_t(to);
  }
  const int scale = freeRegister();
  if (scale < 0) return IndexFails(error, "no free register for the address scale");
  const int highest = HighestTemporary(t);
  if (highest < -1) return IndexFails(error, "cannot walk the code");
  const uint32_t scratch = uint32_t(highest + 1);
  if (scratch >= 32) return IndexFails(error, "no temporary left for the address");

  auto float1 = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  std::vector<uint32_t> out = {t[0]};
  float strides[4] = {0, 0, 0, 0};
  for (size_t s = 0; s < plan.sources.size(); ++s) strides[s] = float(plan.sources[s].stride);
  out.insert(out.end(), {0x51u | (5u << 24), 0xA00F0000u | uint32_t(scale), float1(strides[0]), float1(strides[1]),
                         float1(strides[2]), float1(strides[3])});
  if (!defined[plan.zero]) out.insert(out.end(), {0x51u | (5u << 24), 0xA00F0000u | plan.zero, 0, 0, 0, 0});
  const uint32_t mask = (1u << plan.sources.size()) - 1;
  bool started = false;
  ForEachInstruction(t, [&](size_t i, uint32_t opcode, size_t length) {
    if (opcode == kComment || opcode == 0x51) {
      out.insert(out.end(), t.begin() + long(i), t.begin() + long(i + 1 + length));
      if (opcode == 0x51) out[out.size() - length] = WithRegister(t[i + 1], kConst, moved[t[i + 1] & 0x7FF]);
      return;
    }
    const bool declaration = IsDeclaration(opcode);
    if (!declaration && !started) {
      // scratch.s = input s . x times its element size; a0 = scratch.
      for (size_t s = 0; s < plan.sources.size(); ++s) {
        out.insert(out.end(), {0x05u | (3u << 24), 0x80000000u | (1u << (16 + s)) | scratch,
                               0x90000000u | uint32_t(inputOf[s]), 0xA0E40000u | uint32_t(scale)});
      }
      out.insert(out.end(), {0x2Eu | (2u << 24), 0xB0000000u | (mask << 16), 0x80E40000u | scratch});
      started = true;
    }
    const size_t head = out.size();
    out.push_back(t[i]);
    size_t added = 0;
    const size_t firstSource = HasNoDestination(opcode) ? 1 : 2;
    for (size_t k = 1; k <= length; ++k) {
      const uint32_t p = t[i + k];
      if (declaration || k < firstSource || RegisterType(p) != kConst) {
        out.push_back(p);
        continue;
      }
      const uint32_t n = p & 0x7FF;
      if (markerOf[n] >= 0) {
        const IndexedMarker &m = plan.markers[size_t(markerOf[n])];
        const uint32_t c = m.component;
        out.push_back(WithRegister(p, kConst, m.target) | (1u << 13));
        out.push_back(0xB0000000u | ((c | c << 2 | c << 4 | c << 6) << 16));
        ++added;
      } else {
        out.push_back(WithRegister(p, kConst, moved[n]));
      }
    }
    out[head] = (out[head] & ~(0xFu << 24)) | uint32_t((length + added) << 24);
  });
  out.push_back(kEnd);
  bytes.resize(out.size() * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return true;
}

}  // namespace sm3
