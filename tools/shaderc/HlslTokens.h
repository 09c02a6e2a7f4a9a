// Tokens of HLSL text for the compile passes that rewrite it: identifiers, numbers and punctuation
// with their places in the text (comments, whitespace and directive lines skipped), and the few
// shapes those passes look for (a declaration's register, a function's parameters, a struct's
// members with their semantics).

#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace hlsl {

struct Token {
  size_t at = 0, size = 0;
  char kind = 0;  // 'i' identifier, 'n' number, 'p' punctuation (one character)
};

class Tokens {
 public:
  explicit Tokens(const std::string &text) : text_(text) {
    size_t i = 0;
    bool lineStart = true;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        lineStart = true;
        ++i;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (c == '#' && lineStart) {
        while (i < text.size() && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        const size_t end = text.find("*/", i + 2);
        i = end == std::string::npos ? text.size() : end + 2;
      } else {
        lineStart = false;
        Token t;
        t.at = i;
        if (IsIdentifierStart(c)) {
          while (i < text.size() && (IsIdentifierStart(text[i]) || IsDigit(text[i]))) ++i;
          t.kind = 'i';
        } else if (IsDigit(c) || (c == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
          // Digits, a point, an exponent with its sign, suffix letters.
          while (i < text.size()) {
            const char d = text[i];
            if (IsDigit(d) || d == '.' || IsIdentifierStart(d)) {
              ++i;
            } else if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E')) {
              ++i;
            } else {
              break;
            }
          }
          t.kind = 'n';
        } else {
          ++i;
          t.kind = 'p';
        }
        t.size = i - t.at;
        list_.push_back(t);
      }
    }
  }

  size_t Count() const { return list_.size(); }
  const Token &operator[](size_t i) const { return list_[i]; }
  std::string Text(size_t i) const { return i < list_.size() ? text_.substr(list_[i].at, list_[i].size) : std::string(); }
  bool Is(size_t i, const char *word) const { return i < list_.size() && text_.compare(list_[i].at, list_[i].size, word) == 0; }
  bool IsIdentifier(size_t i) const { return i < list_.size() && list_[i].kind == 'i'; }
  // The text from token first to token last, both included.
  std::string Span(size_t first, size_t last) const {
    return text_.substr(list_[first].at, list_[last].at + list_[last].size - list_[first].at);
  }

  // The token closing the bracket opened at token open ('(' '[' '{'); Count() when it is not closed.
  size_t Closing(size_t open) const {
    const char o = text_[list_[open].at];
    const char c = o == '(' ? ')' : (o == '[' ? ']' : '}');
    int depth = 0;
    for (size_t i = open; i < list_.size(); ++i) {
      if (list_[i].kind != 'p') continue;
      const char p = text_[list_[i].at];
      if (p == o) ++depth;
      if (p == c && --depth == 0) return i;
    }
    return list_.size();
  }

  // ": register ( cN )" at token i: the register number, or -1.
  long ConstantRegisterAt(size_t i) const {
    if (!Is(i, ":") || !Is(i + 1, "register") || !Is(i + 2, "(") || !IsIdentifier(i + 3) || !Is(i + 4, ")")) return -1;
    const std::string r = Text(i + 3);
    if (r.size() < 2 || (r[0] != 'c' && r[0] != 'C')) return -1;
    for (size_t k = 1; k < r.size(); ++k) {
      if (!IsDigit(r[k])) return -1;
    }
    return std::strtol(r.c_str() + 1, nullptr, 10);
  }

  // Declarations "[modifiers] type name [: semantic]" separated by sep (',' for parameters, ';' for
  // members) between tokens first and last, both excluded; names with their type and semantic.
  struct Declared {
    std::string type, name, semantic;
  };
  std::vector<Declared> Declarations(size_t first, size_t last, const char *sep) const {
    std::vector<Declared> out;
    size_t start = first + 1;
    int depth = 0;
    for (size_t i = first + 1; i <= last && i < list_.size(); ++i) {
      if (Is(i, "(") || Is(i, "[") || Is(i, "{")) ++depth;
      if (Is(i, ")") || Is(i, "]") || Is(i, "}")) --depth;
      if (!(i == last || (depth == 0 && Is(i, sep)))) continue;
      // name: the last identifier before ':' '=' '[' or the end; type: the identifier before it.
      size_t end = i;
      for (size_t k = start; k < i; ++k) {
        if (Is(k, ":") || Is(k, "=") || Is(k, "[")) {
          end = k;
          break;
        }
      }
      if (end >= start + 2 && IsIdentifier(end - 1) && IsIdentifier(end - 2)) {
        Declared d;
        d.type = Text(end - 2);
        d.name = Text(end - 1);
        for (size_t k = end; k + 1 < i; ++k) {
          if (Is(k, ":") && IsIdentifier(k + 1) && !Is(k + 1, "register")) d.semantic = Text(k + 1);
        }
        out.push_back(d);
      }
      start = i + 1;
    }
    return out;
  }

  // The definition of function name at file level: the tokens of its parameter list's brackets and of
  // its body's braces; false when there is none.
  bool FunctionDefinition(const std::string &name, size_t &open, size_t &close, size_t &bodyOpen, size_t &bodyClose) const {
    int depth = 0;
    for (size_t i = 0; i + 1 < list_.size(); ++i) {
      if (Is(i, "{")) ++depth;
      if (Is(i, "}")) --depth;
      if (depth != 0 || !IsIdentifier(i) || !Is(i + 1, "(") || Text(i) != name || i == 0 || !IsIdentifier(i - 1)) continue;
      const size_t c = Closing(i + 1);
      size_t b = c + 1;
      while (b < list_.size() && !Is(b, "{") && !Is(b, ";")) ++b;  // a return semantic
      if (b >= list_.size() || !Is(b, "{")) continue;
      open = i + 1, close = c, bodyOpen = b, bodyClose = Closing(b);
      return bodyClose < list_.size();
    }
    return false;
  }

  // The members of struct name at file level.
  std::vector<Declared> StructMembers(const std::string &name) const {
    for (size_t i = 0; i + 2 < list_.size(); ++i) {
      if (Is(i, "struct") && Text(i + 1) == name && Is(i + 2, "{")) return Declarations(i + 2, Closing(i + 2), ";");
    }
    return {};
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

 private:
  const std::string &text_;
  std::vector<Token> list_;
};

}  // namespace hlsl
