// osdl: loading shared libraries (plug-ins, optional libraries) at run time.
// Libraries are loaded by path only (it must contain a '/', so the dynamic
// linker's search path never decides which file is loaded), with all symbols
// bound at once and kept local to the library. Failures leave the loader's
// message in a thread-local text (osDlGetError). Thread-safe.
#pragma once

struct OsLibrary;

// Loads the library at path into *ppLib (which must hold NULL; stays NULL on
// failure). 0, OS_ERR_ARG for a path without '/', OS_ERR_SYSTEM when it cannot
// be loaded (Win32 ERROR_MOD_NOT_FOUND).
int osDlOpen(OsLibrary **ppLib, const char *path);

// Address of an exported symbol, NULL when missing (Win32 ERROR_PROC_NOT_FOUND).
void *osDlGetSymbol(OsLibrary *lib, const char *name);

// Unloads (the library goes when its last user closes it); clears the holder,
// accepts NULL.
void osDlClose(OsLibrary **ppLib);

// The loader's text of this thread's last failure ("" when none); valid until
// the next osDl call on the thread.
const char *osDlGetError();
