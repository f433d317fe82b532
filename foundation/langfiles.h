// langfiles: the character conversion tables carried inside the program as
// the zip archive "langfiles.zip" (built from foundation/tables/ and linked
// into the library), and their unpacking into the current directory when
// they are missing there.
//
// langfilesUnpack never overwrites an existing file; calls are serialised
// within the process. It logs nothing; it always answers 0.
// langfilesLoadTables loads conversion tables straight from the carried
// archive, leaving the current directory alone.
#pragma once

#include <cstddef>

// Unpacks the carried archive into the current directory when
// "TB_chsimplified_ucs2.txt" cannot be read there: writes "langfiles.zip",
// extracts every entry that does not exist yet under its own name, and
// deletes the archive again. 0.
int langfilesUnpack(void);

// Loads the table family that conversions between the encoding id and UTF-8
// need (charsetLoadTables) from the carried archive, unpacked for the load
// into a private directory of its own below the runtime directory (mode
// 0700) that is removed again afterwards. Each family is loaded this way
// once per process; UTF-8 and UCS-2 need none. 0 when the tables are loaded;
// -1 for an id without tables or when the archive cannot be unpacked or
// loaded. Calls are serialised with langfilesUnpack.
int langfilesLoadTables(int encodingId);

// The bytes of the carried archive and their count.
const unsigned char *langfilesArchive(size_t *length);
