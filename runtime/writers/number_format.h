// Locale-independent number formatting for the result files.
//
// formatG(v, p, out) writes exactly the characters that
// printf("%.<p>g", v) writes in the C locale (round half to even on the
// exact binary value, shortest of fixed and exponent notation, trailing
// zeros removed, "inf", "-inf", "nan", "-nan", "-0"), whatever locale the
// process has set. It does not write a terminating zero byte.
#ifndef KVC_NUMBER_FORMAT_H
#define KVC_NUMBER_FORMAT_H

namespace kvc {

// Room that any call of formatG needs at out (precision up to 17). The text
// itself takes at most 24 characters ("-1.2345678901234567e-308"); the
// formatter writes fixed-size blocks and may change any of the 32 bytes.
constexpr int kFormatGMaxChars = 32;

// Writes v as "%.<precision>g" would, returns one past the last character.
// precision is limited to 1..17 (smaller values act as 1, larger as 17).
char* formatG(double v, int precision, char* out);

// The result files' format "%.16g": formatG(v, 16, out), with the
// precision fixed at compile time.
char* formatG16(double v, char* out);

// Decimal text of an integer (no grouping, no locale).
char* formatInt(long long v, char* out);

}  // namespace kvc

#endif
