// url: URL coding of request parameters. urlDecode works in place ('+' to a
// blank, then %XX escapes to their byte); urlEncode writes every byte other
// than A-Z, a-z and 0-9 as '%' and two upper-case hexadecimal digits into a
// new string (free to release). Thread-safe; nothing here logs.
#pragma once

// The byte given by two hexadecimal characters: a character below 'A' counts
// as its value minus '0', any other as (character with bit 0x20 cleared) - 55.
// No validation: callers check the characters first.
unsigned char urlHexPairValue(const char *pair);

// In place: every '+' becomes a blank, then every '%' followed by two
// hexadecimal digits is replaced, with them, by the byte they give; a '%' not
// followed by two hexadecimal digits stays as it is. Returns the text; NULL
// for NULL.
char *urlDecode(char *text);

// New string of 3 * length + 1 zero bytes: A-Z, a-z and 0-9 copied, every
// other byte written as '%' and two upper-case hexadecimal digits. The text
// must not be NULL; NULL when memory is exhausted.
char *urlEncodeAlnum(const char *text);

// NULL for NULL, else urlEncodeAlnum.
char *urlEncode(const char *text);
