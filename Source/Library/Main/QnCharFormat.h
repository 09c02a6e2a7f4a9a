// The library's printf engine: one engine for every TEXT_ENCODING (QnChar.h). The format is in the
// output encoding; c and s arguments are in the variant's own encoding (the wide encoding when
// wideFlag is set, else the narrow one), C and S in the other, converted as they are written.
// Floating point is turned into digits by the engine itself (its own rounding: a remainder of
// exactly half does not round; NaN and infinity print as "1.#QNAN" and "1.#INF").
//
// count is the destination size in code units of the output encoding. The result is the number of
// units written without the terminator; 0 when the destination cannot hold the terminator or the
// output encoding is unsupported; -1 when the format's work buffer cannot be allocated. Output that
// does not fit is cut at the last piece that fits (a string argument is cut at a code unit).
//
// Callers pass (narrow, 0, narrow, wide) for narrow text and (wide, 1, narrow, wide) for wide text.
#pragma once

#include <cstdarg>
#include <cstdint>

int Char_FormatV(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding, void *destination,
                 int count, const void *format, va_list arguments);
int Char_FormatBuf(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding, void *destination,
                   int count, const void *format, ...);
// No practical limit (count 2^31 - 1): the caller guarantees the room.
int Char_Format(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding, void *destination,
                const void *format, ...);
int Char_FormatUnbounded(int outputEncoding, int wideFlag, int narrowEncoding, int wideEncoding,
                         void *destination, const void *format, va_list arguments);

// Reads up to 1024 decimal digit codes into *value (saturating at INT32_MAX); returns the codes read.
int Char_ParseDecimalCodes(const uint32_t *codes, int *value);
