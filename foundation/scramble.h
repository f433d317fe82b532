// scramble: the two light scramblers of the system. Neither protects a
// secret; they keep text from being read or edited by accident.
//  - The request-path scrambler: the client library hides the path of an
//    index command as "/VORN" + Base64("%06d" checksum + path bytes XOR the
//    path byte); the index listener restores it and checks the checksum.
//  - The value scrambler: every byte XOR the value byte (scrambled
//    configuration files, stored values, template ENCRYPT).
// Every program that reads what another wrote must use the same two bytes.
// They start at their built-in defaults and may be changed once at start-up,
// before anything is scrambled, with scrambleSetPathByte and
// scrambleSetValueByte (the markers by which configuration files are known
// as scrambled follow the value byte, since they are computed through
// scrambleBytes). All functions are re-entrant; texts handed out are new
// strings allocated with malloc (release with free).
#pragma once

#include <cstddef>
#include <cstdint>

// Built-in default of the byte XORed into scrambled request paths.
constexpr uint8_t SCRAMBLE_PATH_BYTE_DEFAULT = 0x6B;
// Built-in default of the byte XORed into scrambled stored values.
constexpr uint8_t SCRAMBLE_VALUE_BYTE_DEFAULT = 0xA5;
// Modulus of the request-path checksum. The checksum is a running sum of the
// path's bytes taken as signed, reduced after each byte with the sign kept;
// below 100000 so that "%06d" of a negative sum still takes six characters.
constexpr int32_t SCRAMBLE_PATH_CHECKSUM_MODULUS = 99991;

// Decoding modes of request paths (the client's scramble setting).
constexpr int SCRAMBLE_MODE_REQUIRED = 1;  // paths must be scrambled
constexpr int SCRAMBLE_MODE_OPTIONAL = 2;  // scrambled paths are decoded, plain ones kept

// The bytes in use, and setters for start-up (the defaults above until set).
uint8_t scrambleGetPathByte();
void scrambleSetPathByte(uint8_t value);
uint8_t scrambleGetValueByte();
void scrambleSetValueByte(uint8_t value);

// The request-path checksum of length bytes.
int32_t scrambleChecksum(const char *path, size_t length);

// New string "/VORN" + the Base64 (no line breaks) of the checksum written
// with "%06d" and the path's bytes XOR the path byte; NULL for NULL.
char *scrambleEncodePath(const char *path);

// New string: a copy of the request, with mode 1 (*mode == 1) its path
// replaced by scrambleEncodePath of it. The path runs from the first '/'
// after the command word (the first word of the first line; after the "//"
// of an absolute URL such as "http://host:80/..." that follows it; the start
// of the text when there is no '/') to the first blank, tab, CR or LF or the
// end. A "//" inside the path is part of the path. NULL for a NULL or empty
// request.
char *scrambleRequestPath(const int *mode, const char *request);

// Restores a scrambled request path in place. No mode or a mode other than
// 1 and 2: nothing changes, result 1. No "/VORN": mode 2 keeps the text
// (result 1), mode 1 empties it (result 0). Otherwise the text is cut at the
// first blank, tab, CR or LF after "/VORN" and the decoded path written just
// after "/VORN" (result 1); when the checksum does not match, "/ERR" is
// written there instead (result 0). A text too short to take "/ERR" is
// emptied (result 0). The text never grows.
int scrambleDecodeRequestPath(const int *mode, char *request);

// XORs every byte with the value byte; the same call scrambles and
// unscrambles. Returns 1.
int scrambleBytes(void *buffer, size_t length);

// In place: when the text looks like a scrambled stored value (Base64 of
// '[' value ']' with every byte XOR the value byte, pad characters possibly
// missing), replaces it by the value and returns 1; else leaves it and
// returns 0 (also for NULL).
int scrambleDecodeConfigValue(char *text);
