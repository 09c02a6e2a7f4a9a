// The library's scanf engine: reads values out of a string under a format, input and format in one
// TEXT_ENCODING (QnChar.h). c and s deliver their text in the variant's own encoding (the wide one
// when wideFlag is set, else the narrow one), C and S in the other; a scanset delivers it in the
// input's encoding. Whitespace is exactly tab, line feed, carriage return and space. A literal of
// the format that does not match the input does not stop the scan.
//
// Returns the number of conversions stored (suppressed ones not counted); 0 when the input or the
// format cannot be decoded into a work buffer.
#pragma once

#include <cstdarg>

int Char_ScanV(int encoding, int wideFlag, int narrowEncoding, int wideEncoding, const void *input,
               const void *format, va_list arguments);
int Char_Scan(int encoding, int wideFlag, int narrowEncoding, int wideEncoding, const void *input,
              const void *format, ...);
