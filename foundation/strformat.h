// strformat: the portable formatter behind every formatted text of the
// system. strVsnprintf works as the C standard's vsnprintf, independent of
// the process locale, with this repertoire:
//   flags '-', '+', ' ', '#', '0' (the apostrophe flag is accepted and ignored);
//   width and precision as digits or '*' (a negative '*' width means left
//   adjustment, a negative '*' precision means none);
//   length modifiers h, l (long) and ll; D, O and U mean ld, lo and lu, i
//   means d; the C99 modifiers hh, z, j, t and L (long double, formatted at
//   double precision) are read as well, so that their argument is consumed;
//   conversions d u o x X c s p %, and the floating-point conversions
//   f F e E g G (double arguments; the decimal point is always '.');
//   a NULL string argument prints nothing; a precision limits the bytes taken
//   from a string (which then need not be terminated).
// Any other conversion character (n and a among them) is written unchanged
// and consumes no argument; a '%' at the end of the format writes nothing; a NULL format is
// an empty one. Thread-safe; never logs.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into target, writing at most size - 1 bytes and a terminator at
// min(needed length, size - 1); nothing is written for size 0 (or a NULL
// target). Returns the length the whole formatted text needs.
int strVsnprintf(char *target, size_t size, const char *format, va_list args);
