// strlist: StringList, a growable array of owned strings with an optional
// parallel array of their lengths. The list owns its strings (strlistFree
// frees them); an entry is NULL for a NULL or empty string. The capacity
// rules are part of the interface. Not thread-safe; nothing here logs.
#pragma once

#include <cstdint>

struct StringList {
  char **strings;    // capacity entries; NULL for a NULL or empty string
  int32_t *lengths;  // parallel lengths, present after strlistEnableLengths
  int32_t capacity;
  int32_t count;
};

// New empty list with a zero-filled array of n entries (none for n = 0); NULL
// for n < 0 or exhausted memory.
StringList *strlistCreate(int32_t n);
// Gives the list a new zero-filled lengths array of its capacity (at least
// one entry; lengths of the entries already held are filled in); nothing for
// NULL.
void strlistEnableLengths(StringList *list);
// Adds count strings, as new copies when copy is set, else taking the
// pointers over. When the count exceeds the capacity, the capacity doubles
// until it is large enough (a capacity of 0 becomes exactly the needed count)
// and the new entries are zero-filled; when that fails the list is left with
// count and capacity 0. A NULL or empty string is stored as NULL (length 0);
// an empty string handed over (copy 0) is freed, as the list keeps nothing of
// it. When a copy cannot be made, nothing is added (the list is unchanged,
// and strings handed over stay with the caller). The list's own array may be
// given: its strings are then always copied. Nothing for a NULL list or
// strings or count < 1.
void strlistAddArray(StringList *list, int32_t count, char **strings, int copy);
// strlistAddArray of the one string, copied.
void strlistAdd(StringList *list, const char *string);
// Frees every string, the arrays and the list; nothing for NULL.
void strlistFree(StringList *list);
// Frees the list object (and its lengths) and returns its string array with
// the strings, which the caller now owns; NULL for NULL.
char **strlistDetach(StringList *list);
