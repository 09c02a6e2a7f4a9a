// Character encodings of the library: the current narrow and wide encodings, reading and writing
// single characters of the twelve TEXT_ENCODING values, the code-page tables (built once per process
// from the system's decoding through QnCharWin) and whole-string conversion.
// Owns the format settings and the static table sets; allocates nothing.
// A character cut short by a terminator or by the end of a counted source reads as the end of the
// string: no routine reads past either.

#include "QnChar.h"

#include <atomic>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int CHAR_TABLE_SET_COUNT = 6;
// The most a surrogate pair can carry: twenty payload bits (0xFFFFF) plus the 0x10000 offset.
// Char_Put refuses larger codes for UTF-16, and Char_MapPair drops them first.
static constexpr uint32_t CHAR_UTF16_MAX = 0x10FFFF;
// The limit of the six-byte UTF-8 form: one bit in the lead and five times six after it, 31 bits
// in all.
static constexpr uint32_t CHAR_UTF8_MAX = 0x7FFFFFFF;

// ISO-8859-15's eight differences from Windows-1252 (position, character).
static const uint16_t CHAR_8859_15_CHANGES[8][2] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                                    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

// ---- State ---------------------------------------------------------------------------------------

struct CHAR_FORMAT_STATE {
  // 0 means not chosen yet; Char_GetNarrowFormat runs the default setup when it finds that value.
  volatile int32_t NarrowEncoding;
  volatile int32_t WideEncoding;
  // Doubles as the mark that the settings exist: Char_SetupDefaultFormats changes nothing once
  // this is nonzero.
  volatile int32_t Charset;
};

// Static storage starts as zero, which is what the "not set up" tests rely on.
static CHAR_FORMAT_STATE g_CharFormat;
// Starts as zero, so an entry the builder skips already reads as "no character". Each set takes a
// little over 256 KB, about 1.5 MB for the six.
static CHAR_CODE_TABLE_SET g_CharTables[CHAR_TABLE_SET_COUNT];

// ---- Internal functions --------------------------------------------------------------------------

static int Char_TableIndex(int encoding) {
  // The order of the slots matters: Char_BuildTables takes 0 to 3 as double-byte sets and 4 and up
  // as single-byte ones. A new slot also needs a larger CHAR_TABLE_SET_COUNT.
  switch (encoding) {
    case TEXT_ENCODING_SHIFTJIS: return 0;
    case TEXT_ENCODING_GB2312: return 1;
    case TEXT_ENCODING_UHC: return 2;
    case TEXT_ENCODING_BIG5: return 3;
    case TEXT_ENCODING_WINDOWS_1252: return 4;
    case TEXT_ENCODING_ISO_IEC_8859_15: return 5;
    // The Unicode encodings and ASCII have no table; callers see this as a null table set.
    default: return -1;
  }
}

// Bytes of one code unit, which is also the size of the terminator. It is constexpr because
// Char_ConvertPair needs the sizes at compile time, and its -1 is how the public functions
// recognise an unsupported encoding.
static constexpr int Char_UnitSize(int encoding) {
  switch (encoding) {
    case TEXT_ENCODING_SHIFTJIS: case TEXT_ENCODING_GB2312: case TEXT_ENCODING_UHC: case TEXT_ENCODING_BIG5:
    case TEXT_ENCODING_WINDOWS_1252: case TEXT_ENCODING_ISO_IEC_8859_15: case TEXT_ENCODING_ASCII:
    case TEXT_ENCODING_UTF8:
      return 1;
    case TEXT_ENCODING_UTF16LE: case TEXT_ENCODING_UTF16BE: return 2;
    case TEXT_ENCODING_UTF32LE: case TEXT_ENCODING_UTF32BE: return 4;
    default: return -1;
  }
}

// The gap between the two ranges matters: 0xA1 to 0xDF are half-width katakana, complete in one
// byte, so 0xB1 must not swallow the byte after it.
static bool Char_IsSjisLead(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// Sequence length told from the lead byte alone, including the five- and six-byte forms; 0 means
// that the byte cannot start a character.
static int Char_Utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

// Builds the unit from single bytes, so the string needs no alignment and the result does not
// depend on the machine's byte order.
template <int ENC> static inline uint32_t Char_Unit16(const uint8_t *p) {
  return ENC == TEXT_ENCODING_UTF16LE ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) : (uint32_t(p[0]) << 8) | uint32_t(p[1]);
}

// Reads one character. unitsLeft: units that may be read (negative: up to the terminator).
// *bytes: the character's bytes; the unit size at the terminator (code 0); 0 for a byte that cannot
// start a character, a character cut short, or an unsupported encoding.
template <int ENC> static inline uint32_t Char_Read(const uint8_t *p, int64_t unitsLeft, int *bytes) {
  if constexpr (ENC == TEXT_ENCODING_SHIFTJIS || ENC == TEXT_ENCODING_GB2312 || ENC == TEXT_ENCODING_UHC ||
                ENC == TEXT_ENCODING_BIG5) {
    uint8_t lead = p[0];
    // Outside Shift-JIS, each byte from 0x80 up is taken as the first of two. Char_BuildTables
    // applies the same rule, so the codes read here match the entries filled there.
    bool twoBytes = ENC == TEXT_ENCODING_SHIFTJIS ? Char_IsSjisLead(lead) : lead >= 0x80;
    if (!twoBytes) {
      *bytes = 1;
      return lead;
    }
    // The count is tested first, so that p[1] is not touched when the source ends after the lead.
    // In a terminated string p[1] may be read, because a nonzero lead means the terminator is
    // still to come.
    if ((unitsLeft >= 0 && unitsLeft < 2) || p[1] == 0) {
      *bytes = 0;
      return 0;
    }
    *bytes = 2;
    // The lead goes into the high byte: 0x82 0xA0 gives 0x82A0, which is directly the index into
    // Forward.
    return (uint32_t(lead) << 8) | p[1];
  } else if constexpr (ENC == TEXT_ENCODING_WINDOWS_1252 || ENC == TEXT_ENCODING_ISO_IEC_8859_15 ||
                       ENC == TEXT_ENCODING_ASCII) {
    *bytes = 1;
    return p[0];
  } else if constexpr (ENC == TEXT_ENCODING_UTF16LE || ENC == TEXT_ENCODING_UTF16BE) {
    uint32_t first = Char_Unit16<ENC>(p);
    // A unit outside 0xD800 to 0xDBFF is a whole character of two bytes; the terminator leaves
    // here too, as code 0 with 2 bytes.
    if (first < 0xD800 || first > 0xDBFF) {
      *bytes = 2;
      return first;
    }
    if (unitsLeft >= 0 && unitsLeft < 2) {
      *bytes = 0;
      return 0;
    }
    uint32_t second = Char_Unit16<ENC>(p + 2);
    if (second == 0) {
      *bytes = 0;
      return 0;
    }
    *bytes = 4;
    // Ten bits from each half plus the offset: 0xD83D 0xDE00 gives 0x3D << 10 | 0x200 = 0xF600,
    // and with 0x10000 added 0x1F600.
    return (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
  } else if constexpr (ENC == TEXT_ENCODING_UTF32LE) {
    *bytes = 4;
    // The casts come before the shifts because a byte promoted to int and shifted by 24 could run
    // into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  } else if constexpr (ENC == TEXT_ENCODING_UTF32BE) {
    *bytes = 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  } else if constexpr (ENC == TEXT_ENCODING_UTF8) {
    int length = Char_Utf8Length(p[0]);
    // Length 0 must be caught here, before it is used as an index and as a byte count; a counted
    // source must hold the whole sequence.
    if (length == 0 || (unitsLeft >= 0 && unitsLeft < length)) {
      *bytes = 0;
      return 0;
    }
    // Indexed by sequence length: the bits of the lead byte that belong to the code.
    static const uint8_t payload[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    uint32_t code = p[0] & payload[length];
    for (int i = 1; i < length; ++i) {
      // Tested byte by byte, so the loop stops at a terminator inside the sequence and does not
      // read the bytes after it.
      if (p[i] == 0) {
        *bytes = 0;
        return 0;
      }
      // Each further byte adds six bits: 0xE2 0x82 0xAC goes 0x2, 0x82, 0x20AC.
      code = (code << 6) | (p[i] & 0x3F);
    }
    *bytes = length;
    return code;
  } else {
    *bytes = 0;
    return 0;
  }
}

// Writes one code (destination may be null); returns its bytes, 0 when the encoding cannot hold it.
template <int ENC> static inline int Char_Put(uint32_t code, uint8_t *d) {
  if constexpr (ENC == TEXT_ENCODING_SHIFTJIS || ENC == TEXT_ENCODING_GB2312 || ENC == TEXT_ENCODING_UHC ||
                ENC == TEXT_ENCODING_BIG5) {
    // The counterpart of Char_Read: codes below 256 are one byte, larger ones are stored lead
    // first.
    if (code < 256) {
      if (d) d[0] = uint8_t(code);
      return 1;
    }
    if (d) {
      d[0] = uint8_t(code >> 8);
      d[1] = uint8_t(code);
    }
    return 2;
  } else if constexpr (ENC == TEXT_ENCODING_WINDOWS_1252 || ENC == TEXT_ENCODING_ISO_IEC_8859_15 ||
                       ENC == TEXT_ENCODING_ASCII) {
    if (d) d[0] = uint8_t(code);
    return 1;
  } else if constexpr (ENC == TEXT_ENCODING_UTF16LE || ENC == TEXT_ENCODING_UTF16BE) {
    // Stores one 16-bit unit in the byte order of ENC, whatever the order of the machine.
    auto unit = [](uint8_t *at, uint32_t value) {
      if (ENC == TEXT_ENCODING_UTF16LE) {
        at[0] = uint8_t(value);
        at[1] = uint8_t(value >> 8);
      } else {
        at[0] = uint8_t(value >> 8);
        at[1] = uint8_t(value);
      }
    };
    if (code < 0x10000) {
      if (d) unit(d, code);
      return 2;
    }
    if (code > CHAR_UTF16_MAX) return 0;
    if (d) {
      // The reverse of the pair in Char_Read: for 0x1F600, 0xF600 >> 10 is 0x3D, giving 0xD83D,
      // and the low ten bits 0x200 give 0xDE00. The second half needs no subtraction because
      // 0x10000 has no bits there.
      unit(d, 0xD800 | ((code - 0x10000) >> 10));
      unit(d + 2, 0xDC00 | (code & 0x3FF));
    }
    return 4;
  } else if constexpr (ENC == TEXT_ENCODING_UTF32LE || ENC == TEXT_ENCODING_UTF32BE) {
    if (d) {
      // Byte i counts from the least significant; big-endian puts it at 3 - i.
      for (int i = 0; i < 4; ++i) d[ENC == TEXT_ENCODING_UTF32LE ? i : 3 - i] = uint8_t(code >> (8 * i));
    }
    return 4;
  } else if constexpr (ENC == TEXT_ENCODING_UTF8) {
    // The forms hold 7, 11, 16, 21, 26 and 31 bits, and the shortest one that fits is taken. A
    // code above 31 bits gives 0.
    int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : code < 0x200000 ? 4 : code < 0x4000000 ? 5
                 : code <= CHAR_UTF8_MAX ? 6 : 0;
    if (length == 0 || d == nullptr) return length;
    if (length == 1) {
      d[0] = uint8_t(code);
      return 1;
    }
    // Indexed by length: the marker bits of the lead byte. Lengths 0 and 1 have returned before
    // this point.
    static const uint8_t leads[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Filled from the back, six bits at a time, so that what remains of code fits the lead. For
    // 0x20AC: 0xAC, then 0x82, and the remaining 2 makes 0xE2.
    for (int i = length - 1; i > 0; --i) {
      d[i] = uint8_t(0x80 | (code & 0x3F));
      code >>= 6;
    }
    d[0] = uint8_t(leads[length] | code);
    return length;
  } else {
    return 0;
  }
}

// Runtime dispatch of the templates over the twelve encodings.
#define CHAR_FOR_EACH_ENCODING(X)                                                                  \
  X(TEXT_ENCODING_SHIFTJIS) X(TEXT_ENCODING_GB2312) X(TEXT_ENCODING_UHC) X(TEXT_ENCODING_BIG5)     \
  X(TEXT_ENCODING_WINDOWS_1252) X(TEXT_ENCODING_ISO_IEC_8859_15) X(TEXT_ENCODING_ASCII)            \
  X(TEXT_ENCODING_UTF16LE) X(TEXT_ENCODING_UTF16BE) X(TEXT_ENCODING_UTF32LE) X(TEXT_ENCODING_UTF32BE) \
  X(TEXT_ENCODING_UTF8)

// Turns the runtime encoding into the template argument. An unknown encoding gives 0 bytes, so the
// scanning loops end on it as they do at the end of a string.
static uint32_t Char_ReadAny(const uint8_t *p, int encoding, int64_t unitsLeft, int *bytes) {
  switch (encoding) {
#define CHAR_READ_CASE(E) case E: return Char_Read<E>(p, unitsLeft, bytes);
    CHAR_FOR_EACH_ENCODING(CHAR_READ_CASE)
#undef CHAR_READ_CASE
    default: *bytes = 0; return 0;
  }
}

// With a null d this measures without writing; the callers use it to check the room first.
static int Char_PutAny(uint32_t code, int encoding, uint8_t *d) {
  switch (encoding) {
#define CHAR_PUT_CASE(E) case E: return Char_Put<E>(code, d);
    CHAR_FOR_EACH_ENCODING(CHAR_PUT_CASE)
#undef CHAR_PUT_CASE
    default: return 0;
  }
}

// The load pairs with the store at the end of Char_BuildTables: a thread that sees the flag set
// also sees the finished entries.
static bool Char_TablesBuilt(int index) { return std::atomic_ref<int32_t>(g_CharTables[index].Built).load() != 0; }

static void Char_BuildTables(int encoding) {
  int index = Char_TableIndex(encoding);
  // Returns at once for an encoding without a table or a set that is already complete, so a
  // repeated call costs one load.
  if (index < 0 || Char_TablesBuilt(index)) return;
  CHAR_CODE_TABLE_SET *set = &g_CharTables[index];
  // ISO-8859-15 is decoded as Windows-1252 and corrected after the loop; the other table encodings
  // have values that serve as code page numbers themselves.
  const int codePage = encoding == TEXT_ENCODING_ISO_IEC_8859_15 ? 1252 : encoding;
  // Slots 4 and 5 are single-byte encodings, so 256 codes cover them.
  uint32_t last = index >= 4 ? 255 : 65535;
  for (uint32_t code = 0; code <= last; ++code) {
    // The third byte stays 0, so a two-byte character is still followed by a terminator.
    char bytes[3] = {0, 0, 0};
    if (code >= 256) {
      uint8_t lead = uint8_t(code >> 8);
      // Skips two-byte codes that Char_Read cannot produce, such as 0x4142, whose first byte is a
      // character of its own. Their entries keep the 0 they started with.
      if (encoding == TEXT_ENCODING_SHIFTJIS ? !Char_IsSjisLead(lead) : lead < 0x80) continue;
      bytes[0] = char(lead);
      bytes[1] = char(code & 0xFF);
    } else {
      bytes[0] = char(code);
    }
    uint16_t unit = 0;
    if (Char_Platform_DecodeCodePageChar(codePage, bytes, &unit) != 0) {
      set->Forward[code] = unit;
      // When several codes decode to the same unit, the highest one stays, since the loop runs
      // upwards and overwrites. Changing the direction would change what text converts to.
      set->Reverse[unit] = uint16_t(code);
    }
  }
  // Has to follow the loop, which would otherwise put the Windows-1252 values back: position 0xA4
  // becomes 0x20AC, and 0x20AC maps back to 0xA4.
  if (encoding == TEXT_ENCODING_ISO_IEC_8859_15) {
    for (const auto &change : CHAR_8859_15_CHANGES) {
      set->Forward[change[0]] = change[1];
      set->Reverse[change[1]] = change[0];
    }
  }
  // The flag goes up only after every entry is written; a second builder writes the same values.
  std::atomic_ref<int32_t>(set->Built).store(1);
}

// Gives the table set, built on first use, or null when the encoding has none. Char_ConvertCode
// reads null as "the code is its own Unicode value". The sets are static, so the pointer stays
// valid.
static const CHAR_CODE_TABLE_SET *Char_Tables(int encoding) {
  int index = Char_TableIndex(encoding);
  if (index < 0) return nullptr;
  if (!Char_TablesBuilt(index)) Char_BuildTables(encoding);
  return &g_CharTables[index];
}

// -- Pair converters: one loop per (source, destination) pair, instantiated from one definition.

template <int S, int D> static inline bool Char_MapPair(uint32_t code, const CHAR_CODE_TABLE_SET *sjis, uint32_t *out) {
  // Shift-JIS is the one table encoding among the pairs, and ASCII is not used as a source there,
  // so the other sources already deliver Unicode codes.
  constexpr bool sourceUnicode = S != TEXT_ENCODING_SHIFTJIS;
  if constexpr (!sourceUnicode) {
    uint32_t unit = sjis->Forward[code & 0xFFFF];
    // The ASCII destination takes the full byte range, 0 to 255; a false return makes the caller
    // drop the character.
    if (D == TEXT_ENCODING_ASCII && unit >= 256) return false;
    *out = unit;
    return true;
  } else if constexpr (D == TEXT_ENCODING_SHIFTJIS) {
    // Reverse has one entry for each 16-bit unit, so a larger code would index past its end.
    if (code > 0xFFFF) return false;
    *out = sjis->Reverse[code];
    return true;
  } else if constexpr (D == TEXT_ENCODING_ASCII) {
    if (code > 255) return false;
    *out = code;
    return true;
  } else {
    // A UTF-32 source can carry values that the destination has no form for; they are dropped
    // here.
    if ((D == TEXT_ENCODING_UTF16LE || D == TEXT_ENCODING_UTF16BE) && code > CHAR_UTF16_MAX) return false;
    if (D == TEXT_ENCODING_UTF8 && code > CHAR_UTF8_MAX) return false;
    *out = code;
    return true;
  }
}

// Converts up to the terminator or count source units and returns the bytes of the result with its
// terminator. A null destination gives the size needed. Characters that cannot be mapped or do not
// fit are left out and the loop goes on, unlike the general path in Char_ConvertString, which
// stops.
template <int S, int D>
static int Char_ConvertPair(const uint8_t *source, int64_t count, uint8_t *destination, int64_t destinationBytes,
                            const CHAR_CODE_TABLE_SET *sjis) {
  constexpr int sourceUnit = Char_UnitSize(S);
  constexpr int terminator = Char_UnitSize(D);
  // Without room for a terminator nothing is written at all; past this test the final write has
  // its place.
  if (destination != nullptr && destinationBytes < terminator) return 0;
  int64_t consumed = 0, written = 0;
  for (;;) {
    if (count >= 0 && consumed >= count) break;
    int bytes;
    uint32_t code = Char_Read<S>(source, count < 0 ? -1 : count - consumed, &bytes);
    // Ends at the terminator and also at a character that cannot be read, where bytes is 0 and the
    // loop could not advance.
    if (bytes == 0 || code == 0) break;
    source += bytes;
    // count is in code units, so bytes are converted: a surrogate pair is 4 bytes and counts 2.
    // The source moves on before the tests below, so that each continue makes progress.
    consumed += bytes / sourceUnit;
    uint32_t out;
    if (!Char_MapPair<S, D>(code, sjis, &out)) continue;
    int size = Char_Put<D>(out, nullptr);
    if (size == 0) continue;
    if (destination != nullptr) {
      // The terminator's bytes are kept free. With 4 bytes of UTF-8 and 2 written, a three-byte
      // character would need 2 + 3 + 1 = 6 and is left out, while a following "a" needs 2 + 1 + 1
      // = 4 and is stored.
      if (written + size + terminator > destinationBytes) continue;  // a later, shorter one may fit
      Char_Put<D>(out, destination + written);
    }
    written += size;
  }
  if (destination != nullptr) Char_Put<D>(0, destination + written);
  return int(written + terminator);
}

typedef int (*CHAR_PAIR_CONVERTER)(const uint8_t *, int64_t, uint8_t *, int64_t, const CHAR_CODE_TABLE_SET *);

// The encodings with a specialised loop. A pair with an encoding outside this list goes through
// Char_ConvertCode one character at a time.
#define CHAR_PAIR_ENCODINGS(X)                                                                        \
  X(TEXT_ENCODING_SHIFTJIS) X(TEXT_ENCODING_UTF16LE) X(TEXT_ENCODING_UTF16BE) X(TEXT_ENCODING_UTF32LE) \
  X(TEXT_ENCODING_UTF32BE) X(TEXT_ENCODING_UTF8) X(TEXT_ENCODING_ASCII)

template <int S> static CHAR_PAIR_CONVERTER Char_PairFrom(int destination) {
  if constexpr (S == TEXT_ENCODING_ASCII) {
    (void)destination;
    return nullptr;  // ASCII sources take the general path
  } else {
    // Equal encodings are copied by Char_ConvertString before a pair is looked for.
    if (destination == S) return nullptr;
    switch (destination) {
#define CHAR_PAIR_CASE(E) case E: return Char_ConvertPair<S, E>;
      CHAR_PAIR_ENCODINGS(CHAR_PAIR_CASE)
#undef CHAR_PAIR_CASE
      default: return nullptr;
    }
  }
}

// Two switches in a row, here for the source and in Char_PairFrom for the destination, turn two
// runtime values into template arguments. Null sends the caller to the general path.
static CHAR_PAIR_CONVERTER Char_FindPair(int source, int destination) {
  switch (source) {
#define CHAR_PAIR_SOURCE_CASE(E) case E: return Char_PairFrom<E>(destination);
    CHAR_PAIR_ENCODINGS(CHAR_PAIR_SOURCE_CASE)
#undef CHAR_PAIR_SOURCE_CASE
    default: return nullptr;
  }
}

// ---- Format settings -----------------------------------------------------------------------------

int Char_Initialize(void) { return 0; }

// Code pages that are not listed, including Shift-JIS itself, give Shift-JIS with its charset.
// charset may be null.
int Char_NarrowFormatForCodePage(int codePage, int *charset) {
  int encoding = TEXT_ENCODING_SHIFTJIS, id = TEXT_CHARSET_SHFTJIS;
  switch (codePage) {
    case TEXT_ENCODING_GB2312: encoding = codePage; id = TEXT_CHARSET_GB2312; break;
    case TEXT_ENCODING_UHC: encoding = codePage; id = TEXT_CHARSET_HANGEUL; break;
    case TEXT_ENCODING_BIG5: encoding = codePage; id = TEXT_CHARSET_BIG5; break;
    case TEXT_ENCODING_WINDOWS_1252: encoding = codePage; id = TEXT_CHARSET_WINDOWS_1252; break;
    case TEXT_ENCODING_ISO_IEC_8859_15: encoding = codePage; id = TEXT_CHARSET_ISO_IEC_8859_15; break;
    default: break;
  }
  if (charset != nullptr) *charset = id;
  return encoding;
}

int Char_SetupDefaultFormats(void) {
  if (g_CharFormat.Charset != 0) return g_CharFormat.Charset;
  g_CharFormat.WideEncoding = TEXT_ENCODING_UTF16LE;
  int charset;
  g_CharFormat.NarrowEncoding = Char_NarrowFormatForCodePage(Char_Platform_GetOEMCodePage(), &charset);
  // Assigned last, since a nonzero Charset makes the test at the top skip the whole setup.
  g_CharFormat.Charset = charset;
  return g_CharFormat.WideEncoding;
}

int Char_SetNarrowFormat(int encoding) {
  g_CharFormat.NarrowEncoding = encoding;
  switch (encoding) {
    case TEXT_ENCODING_GB2312: g_CharFormat.Charset = TEXT_CHARSET_GB2312; break;
    case TEXT_ENCODING_UHC: g_CharFormat.Charset = TEXT_CHARSET_HANGEUL; break;
    case TEXT_ENCODING_BIG5: g_CharFormat.Charset = TEXT_CHARSET_BIG5; break;
    case TEXT_ENCODING_WINDOWS_1252: g_CharFormat.Charset = TEXT_CHARSET_WINDOWS_1252; break;
    case TEXT_ENCODING_ISO_IEC_8859_15: g_CharFormat.Charset = TEXT_CHARSET_ISO_IEC_8859_15; break;
    case TEXT_ENCODING_UTF8: g_CharFormat.Charset = TEXT_CHARSET_UTF8; break;
    case TEXT_ENCODING_SHIFTJIS: g_CharFormat.Charset = TEXT_CHARSET_SHFTJIS; break;
    // An encoding without a charset of its own keeps the present charset; Shift-JIS is filled in
    // when there is none.
    default: if (g_CharFormat.Charset == 0) g_CharFormat.Charset = TEXT_CHARSET_SHFTJIS; break;
  }
  // Needed because Charset is now set: a later Char_GetWideFormat that found 0 here would get no
  // help from Char_SetupDefaultFormats, which would return early.
  if (g_CharFormat.WideEncoding == 0) g_CharFormat.WideEncoding = TEXT_ENCODING_UTF16LE;
  return g_CharFormat.WideEncoding;
}

void Char_SetWideFormat(int encoding) { g_CharFormat.WideEncoding = encoding; }
void Char_SetCharset(int charset) { g_CharFormat.Charset = charset; }
int Char_GetCharset(void) { return g_CharFormat.Charset; }

// The first call without an earlier choice takes the encoding from the system's OEM code page.
int Char_GetNarrowFormat(void) {
  if (g_CharFormat.NarrowEncoding == 0) Char_SetupDefaultFormats();
  return g_CharFormat.NarrowEncoding;
}

int Char_GetWideFormat(void) {
  if (g_CharFormat.WideEncoding == 0) Char_SetupDefaultFormats();
  return g_CharFormat.WideEncoding;
}

// ---- Single characters ---------------------------------------------------------------------------

int Char_GetFormatUnitSize(int encoding) { return Char_UnitSize(encoding); }

// The step from one character to the next, in bytes. It is one unit at the terminator and -1 for a
// null string, an unsupported encoding or a UTF-8 byte that cannot start a character.
int Char_GetCharBytes(const void *string, int encoding) {
  int unit = Char_UnitSize(encoding);
  if (unit < 0 || string == nullptr) return -1;
  const uint8_t *p = static_cast<const uint8_t *>(string);
  int bytes;
  uint32_t code = Char_ReadAny(p, encoding, -1, &bytes);
  if (bytes > 0) return code == 0 ? unit : bytes;
  if (encoding == TEXT_ENCODING_UTF8 && Char_Utf8Length(p[0]) == 0) return -1;
  // Cut short by a terminator: the bytes before it, so that stepping lands on the terminator.
  int available = unit;
  while (p[available] != 0 || (unit == 2 && p[available + 1] != 0)) available += unit;
  // For the UTF-8 bytes 0xE3 0x81 0x00 the read fails at the third byte and the count here is 2,
  // which leads to the terminator. For two-byte units both bytes must be 0 to end the search.
  return available;
}

uint32_t Char_GetCodeCounted(const void *string, int encoding, int64_t unitsLeft, int *bytes, int *units) {
  int n = 0;
  uint32_t code = 0;
  // With unitsLeft 0 not even the first byte is read; the result is code 0 with 0 bytes, the same
  // as for a null string.
  if (string != nullptr && unitsLeft != 0) code = Char_ReadAny(static_cast<const uint8_t *>(string), encoding, unitsLeft, &n);
  if (bytes != nullptr) *bytes = n;
  // A positive n implies a supported encoding, so the divisor is 1, 2 or 4 and not -1.
  if (units != nullptr) *units = n > 0 ? n / Char_UnitSize(encoding) : 0;
  return code;
}

uint32_t Char_GetCode(const void *string, int encoding, int *bytes) {
  return Char_GetCodeCounted(string, encoding, -1, bytes, nullptr);
}

// Measures before writing, so a character is stored whole or not at all, and 0 reports either a
// code that cannot be held or too little room. A null destination gives the size, but
// destinationBytes must still cover it.
int Char_PutCode(uint32_t code, int encoding, void *destination, int64_t destinationBytes) {
  int size = Char_PutAny(code, encoding, nullptr);
  if (size == 0 || size > destinationBytes) return 0;
  if (destination != nullptr) Char_PutAny(code, encoding, static_cast<uint8_t *>(destination));
  return size;
}

// The caller must have made sure of the room, for instance with a null destination, which just
// measures.
int Char_PutCodeUnbounded(uint32_t code, int encoding, void *destination) {
  return Char_PutAny(code, encoding, static_cast<uint8_t *>(destination));
}

const void *Char_GetStringCharAddress(const void *string, int encoding, int index) {
  if (string == nullptr || Char_UnitSize(encoding) < 0 || index < 0) return nullptr;
  const uint8_t *p = static_cast<const uint8_t *>(string);
  for (int i = 0;; ++i) {
    int bytes;
    uint32_t code = Char_ReadAny(p, encoding, -1, &bytes);
    // Tested before the terminator check, so index may equal the character count: for "ab", index
    // 2 gives the address of the terminator and index 3 gives null.
    if (i == index) return bytes == 0 ? nullptr : p;
    if (bytes == 0 || code == 0) return nullptr;
    p += bytes;
  }
}

// Counts characters, not units: a surrogate pair or a multi-byte sequence adds one. Counting ends
// without an error at a character that cannot be read.
int Char_GetStringCharCount(const void *string, int encoding) {
  if (string == nullptr || Char_UnitSize(encoding) < 0) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(string);
  int count = 0;
  for (;;) {
    int bytes;
    uint32_t code = Char_ReadAny(p, encoding, -1, &bytes);
    if (bytes == 0 || code == 0) return count;
    p += bytes;
    ++count;
  }
}

// Call with null codes first to learn the size in bytes, then again with a buffer of that size.
int Char_StringToCodes(const void *string, int encoding, uint32_t *codes) {
  int count = 0;
  if (string != nullptr && Char_UnitSize(encoding) > 0) {
    const uint8_t *p = static_cast<const uint8_t *>(string);
    for (;;) {
      int bytes;
      uint32_t code = Char_ReadAny(p, encoding, -1, &bytes);
      if (bytes == 0 || code == 0) break;
      if (codes != nullptr) codes[count] = code;
      p += bytes;
      ++count;
    }
  }
  // Written for a null string or an unsupported encoding too, so codes needs room for at least one
  // entry.
  if (codes != nullptr) codes[count] = 0;
  // Four bytes per code and four for the closing 0: "ab" gives 12.
  return 4 * (count + 1);
}

// Converts by way of a UTF-16 unit: the source table leads to the unit, the destination table
// leads away from it, and a side without a table uses the code as it is. 0 means no counterpart.
uint32_t Char_ConvertCode(uint32_t code, int sourceEncoding, int destinationEncoding) {
  if (Char_UnitSize(sourceEncoding) < 0 || Char_UnitSize(destinationEncoding) < 0) return 0;
  if (sourceEncoding == destinationEncoding || sourceEncoding == TEXT_ENCODING_ASCII) return code;
  const CHAR_CODE_TABLE_SET *source = Char_Tables(sourceEncoding);
  const CHAR_CODE_TABLE_SET *destination = Char_Tables(destinationEncoding);
  if (destinationEncoding == TEXT_ENCODING_ASCII) return code < 256 ? code : 0;
  if (source != nullptr) {
    // The mask keeps the index inside the table; the next line then discards the entry for a code
    // wider than 16 bits.
    uint32_t unit = source->Forward[code & 0xFFFF];
    if (code > 0xFFFF) unit = 0;
    // Table to table: the Windows-1252 code 0x80 gives the unit 0x20AC, for which the ISO-8859-15
    // table holds 0xA4.
    return destination != nullptr ? destination->Reverse[unit] : unit;
  }
  if (destination != nullptr) return code > 0xFFFF ? 0 : destination->Reverse[code];
  return code;  // between Unicode encodings
}

// ---- Whole strings -------------------------------------------------------------------------------

int Char_ConvertString(const void *source, int64_t sourceCount, int sourceEncoding, void *destination,
                       int64_t destinationBytes, int destinationEncoding) {
  int sourceUnit = Char_UnitSize(sourceEncoding);
  int destinationUnit = Char_UnitSize(destinationEncoding);
  if (sourceEncoding == destinationEncoding && sourceUnit < 0) return -1;
  if (destinationUnit < 0) return 0;
  uint8_t *out = static_cast<uint8_t *>(destination);
  const uint8_t *in = static_cast<const uint8_t *>(source);
  // A null source or an unsupported source encoding counts as an empty string: the result is just
  // a terminator, or its size when there is no destination.
  if (sourceUnit < 0 || in == nullptr) {
    if (out == nullptr) return destinationUnit;
    if (destinationBytes < destinationUnit) return 0;
    std::memset(out, 0, size_t(destinationUnit));
    return destinationUnit;
  }

  const CHAR_CODE_TABLE_SET *sourceTables = Char_Tables(sourceEncoding);
  const CHAR_CODE_TABLE_SET *destinationTables = Char_Tables(destinationEncoding);
  (void)destinationTables;

  if (sourceEncoding == destinationEncoding) {
    // -1 means no limit, which is the case when just the size is asked for.
    int64_t limit = -1;
    if (out != nullptr) {
      if (destinationBytes < sourceUnit) return 0;
      // One unit is set aside for the terminator: 7 bytes of UTF-16 give 7 / 2 - 1 = 2 units of
      // text, 6 bytes with the terminator.
      limit = destinationBytes / sourceUnit - 1;
    }
    int64_t units = 0;
    static const uint8_t zero[4] = {0, 0, 0, 0};
    // The count and the limit are tested before the comparison, so no unit beyond them is read.
    // The comparison covers a whole unit, since a UTF-16 "A" has one zero byte and does not end
    // the string.
    while ((sourceCount < 0 || units < sourceCount) && (limit < 0 || units < limit) &&
           std::memcmp(in + units * sourceUnit, zero, size_t(sourceUnit)) != 0) {
      ++units;
    }
    if (out != nullptr) {
      // The length is settled before a byte moves and memmove allows overlap, so source and
      // destination may share memory.
      std::memmove(out, in, size_t(units * sourceUnit));
      std::memset(out + units * sourceUnit, 0, size_t(sourceUnit));
    }
    return int((units + 1) * sourceUnit);
  }

  CHAR_PAIR_CONVERTER pair = Char_FindPair(sourceEncoding, destinationEncoding);
  if (pair != nullptr) {
    // The Shift-JIS set goes to each pair, so the first conversion through here builds it even
    // between two Unicode encodings, which do not use it.
    return pair(in, sourceCount, out, destinationBytes, Char_Tables(TEXT_ENCODING_SHIFTJIS));
  }
  (void)sourceTables;

  // The general path: stops at the first character that does not fit.
  int terminator = destinationUnit;
  if (out != nullptr) {
    terminator = Char_PutAny(0, destinationEncoding, nullptr);
    if (terminator > destinationBytes) return 0;
    Char_PutAny(0, destinationEncoding, out);
  }
  int64_t consumed = 0, written = 0;
  for (;;) {
    if (sourceCount >= 0 && consumed >= sourceCount) break;
    int bytes;
    uint32_t code = Char_ReadAny(in, sourceEncoding, sourceCount < 0 ? -1 : sourceCount - consumed, &bytes);
    if (bytes == 0 || code == 0) break;
    in += bytes;
    consumed += bytes / sourceUnit;
    uint32_t mapped = Char_ConvertCode(code, sourceEncoding, destinationEncoding);
    int size = Char_PutAny(mapped, destinationEncoding, nullptr);
    // A code the destination cannot hold ends the conversion here, where the pair loops go on to
    // the next character.
    if (size == 0) break;
    if (out != nullptr) {
      int64_t room = destinationBytes - written;
      // A character must leave room for the terminator; the first one that does not ends the text,
      // even if a shorter one follows.
      if (room < size + terminator) break;
      Char_PutAny(mapped, destinationEncoding, out + written);
    }
    written += size;
    // Each character takes at least one unit, the same size as the terminator, so nothing more can
    // fit and reading on would be wasted.
    if (out != nullptr && destinationBytes - written <= terminator) break;
  }
  if (out != nullptr) Char_PutAny(0, destinationEncoding, out + written);
  return int(written + terminator);
}

// Gives null for an encoding without a table. The set is the shared one that the conversions use.
const CHAR_CODE_TABLE_SET *Char_GetCodeTables(int encoding) { return Char_Tables(encoding); }
