// osregistry: the registry store. Keys live under <registry root>/HKLM/... and
// <registry root>/HKCU/... (platform/osruntime.h gives the root), one
// directory per key part; parts are compared without regard to ASCII case and
// stored as first written. A key's values are one text file, rewritten whole
// (temporary file + rename) under an exclusive OFD lock of the key, and read
// under a shared one, so concurrent processes and threads never see half a
// file. Value names compare without regard to ASCII case as well.
//
// Results are Win32 codes, as the registry functions give them: 0
// (ERROR_SUCCESS), 2 (ERROR_FILE_NOT_FOUND) for a missing key or value, 234
// (ERROR_MORE_DATA) when a buffer is too small, 87 (ERROR_INVALID_PARAMETER)
// for bad arguments, 5 (ERROR_ACCESS_DENIED) or 31 (ERROR_GEN_FAILURE) when
// the store cannot be read or written (a values file that cannot be read is
// never rewritten: setting or removing a value then fails and changes nothing).
#pragma once

#include <cstdint>

// Roots.
constexpr int OS_REG_HKLM = 1;  // HKEY_LOCAL_MACHINE
constexpr int OS_REG_HKCU = 2;  // HKEY_CURRENT_USER

// Value types (the Win32 numbers).
constexpr uint32_t OS_REG_SZ = 1;      // a string, stored with its terminator
constexpr uint32_t OS_REG_BINARY = 3;  // bytes
constexpr uint32_t OS_REG_DWORD = 4;   // a 32-bit number

// Makes the key (and its parents) when missing.
uint32_t osRegCreateKey(int root, const char *key);

// 0 when the key exists, 2 when not.
uint32_t osRegOpenKey(int root, const char *key);

// Sets a value, creating the key when missing. For OS_REG_SZ the data is the
// string and size counts its bytes with or without the terminator.
uint32_t osRegSetValue(int root, const char *key, const char *name, uint32_t type, const void *data,
                       uint32_t size);

// Reads a value as RegQueryValueExA does: *pType (may be NULL) gets the type;
// with data NULL only *pSize is set; with a buffer smaller than the value 234
// and *pSize gives the size needed. Strings come with their terminator.
uint32_t osRegGetValue(int root, const char *key, const char *name, uint32_t *pType, void *data,
                       uint32_t *pSize);

uint32_t osRegSetDword(int root, const char *key, const char *name, uint32_t value);
uint32_t osRegGetDword(int root, const char *key, const char *name, uint32_t *pValue);
uint32_t osRegSetString(int root, const char *key, const char *name, const char *value);
// *pValue gets a new malloc'd string; it must hold NULL on entry.
uint32_t osRegGetString(int root, const char *key, const char *name, char **pValue);

// Removes one value; 2 when it was not there.
uint32_t osRegDeleteValue(int root, const char *key, const char *name);

// Removes a key with its values and sub-keys; 2 when it was not there.
uint32_t osRegDeleteKey(int root, const char *key);
