// Data errors in the game's own tables (a cell that is not a number, a row that cannot be placed, a
// list without its terminator): each is reported as one log line that names the file, line and
// column, and the caller goes on with its fallback. Nothing here throws.
// Only bad data goes through here. The game has two other paths for faults, neither of which is data:
// no graphics device its interface can run on (the GUI finds no Direct3D interface) throws, and the
// terminate handler (FatalError.h) shows the text and stops the program; a scene that cannot be made
// (a name the scene factory does not know) is shown in a message box and the loop goes on without a
// current scene, the scene menu still reachable.
#pragma once

#include <string>

// "path: line L, column C" with the 1-based file line and column, the form the CSV reader uses.
std::string DataErrorWhere(const std::string &path, int line, int column);
// One log line (code page 932 text); also handed to the observer when one is set.
void ReportDataError(const std::string &text);
// Tests watch the reports through it; null removes it.
using DataErrorObserver = void (*)(const std::string &text);
void SetDataErrorObserver(DataErrorObserver observer);

// The standard decimal conversions (leading white space skipped, trailing text ignored) without
// exceptions: false when the text does not begin with a number or the value is out of range for the
// type. Floats are decimal only: digits with an optional point and exponent, so "0x10" reads 0 and
// "nan" or "inf" is no number. value is left unchanged on failure.
bool ParseIntText(const std::string &text, int *value);
bool ParseFloatText(const std::string &text, float *value);
// The length of the decimal number that text begins with (white space before it included): an
// optional sign and digits, for a float also a point with digits and an exponent; 0 when there is none.
size_t DecimalNumberLength(const std::string &text, bool fraction);
// A float in the C "%f" form (six decimals), any magnitude.
std::string FormatFloatText(float value);
