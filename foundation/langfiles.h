// langfiles: the character conversion tables carried inside the program as
// the zip archive "langfiles.zip" (built from foundation/tables/ and linked
// into the library), and their unpacking into the current directory when
// they are missing there.
//
// langfilesUnpack never overwrites an existing file; calls are serialised
// within the process. It logs nothing; it always answers 0.
#pragma once

#include <cstddef>

// Unpacks the carried archive into the current directory when
// "TB_chsimplified_ucs2.txt" cannot be read there: writes "langfiles.zip",
// extracts every entry that does not exist yet under its own name, and
// deletes the archive again. 0.
int langfilesUnpack(void);

// The bytes of the carried archive and their count.
const unsigned char *langfilesArchive(size_t *length);
