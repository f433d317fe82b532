// dll: loading shared libraries (sentence-break plug-ins, action modules)
// and finding their symbols. Library names may be written in the Windows
// form: '\' separators are read as '/', and a name with ".dll" is looked for
// as ".so" first. The name is resolved to a full path before it is loaded
// (relative to the given working directory, else to the current one); the
// process's working directory is never changed. Thread-safe. Error texts and
// resolved names are new strings (free to release).
#pragma once

struct OsLibrary;
using DllModule = OsLibrary;

// Resolves, loads and returns the library; NULL on failure, with a new error
// text in *error when error is given: "Unable to load library. No filename
// specified.", "Unable to load library. File does not exist.", or the
// loader's message when the file cannot be loaded. workDir (or NULL) is the
// directory a relative name is taken from.
DllModule *dllLoad(const char *name, const char *workDir, char **error);

// dllLoad without a working directory, discarding the error text.
DllModule *dllLoadQuiet(const char *name);

// The first of these files that exists, as a new string (NULL when none
// does): for a name ending in ".dll" the same name with ".so"; the name
// itself; the name with its extension replaced by ".so", then by ".dll"
// (added when it has none); the same two with "lib" put before the file
// name part.
char *dllResolveName(const char *name);

// The address of an exported symbol, NULL when absent or for NULL arguments.
void *dllGetSymbol(DllModule *module, const char *symbol);

// Unloads the library; nothing for NULL.
void dllFree(DllModule *module);
