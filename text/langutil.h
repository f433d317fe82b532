// langutil: small shared functions of the language library: arrays of
// fixed-size strings, a line reader over a text in memory, and the release of
// the library's holder records (objects whose first field is an owned block:
// a hash with its slot table, an error text record). Nothing here logs or
// keeps state; every function is thread-safe on distinct arguments. Results
// are the text library's codes below.
#pragma once

constexpr int LANGUTIL_OK = 0;
constexpr int LANGUTIL_BAD_ARGUMENT = -2; // holder NULL or already set
constexpr int LANGUTIL_NO_MEMORY = -3;
constexpr int LANGUTIL_BAD_SIZE = -8;     // count or size below 1, or too large together

// New array of count pointers into one zeroed block of count * size bytes
// (pointer i at offset i * size) into *ppArray (must be NULL; stays NULL on
// failure). Pointers and block are one allocation: free(*ppArray) releases
// both.
int langAllocStringArray(char ***ppArray, int count, int size);

// Copies the characters from *position up to and including the next line
// feed, at most size - 1 of them, into buffer, terminates it and moves
// *position past them. Returns buffer, or NULL when nothing was read (the
// position at the terminator) and for NULL arguments or a size below 2 (a
// reader that can take no character would never get past a line).
char *langReadLine(char *buffer, int size, const char **position);

// Frees the first field of the object held by *holder (an owned block, may
// be NULL), then the object, and clears the holder: 0, or LANGUTIL_BAD_ARGUMENT
// for a NULL holder or a NULL object. holder is the address of a pointer to
// such an object (a LangHash **, for example).
int langFreeHolder(void *holder);
