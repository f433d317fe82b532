// configsave: rendering a ConfigFile in its text form, saving it, and
// removing a section from a file on disk. Saving never leaves a truncated
// file: the text is written to a temporary file beside the target, flushed
// to disk and renamed over it, so a reader (or a crash) sees the old or the
// new file whole. File names take both '\' and '/' as separators, as when the
// file is read. Strings returned are malloc'd (free to release).
#pragma once

#include <cstddef>
#include <string>

#include "service/config.h"

// The whole object in the text form: for each section its comments ("//"
// lines), "[name]", each key's comments and "name=value", a blank line; then
// the trailing comments. CR LF line ends. Sets the text size to the rendered
// length. NULL for no object or no memory (also when a value cannot be
// encoded: the text is never written with a value left raw).
char *configToText(ConfigFile *cfg);

// Renders only the first section whose name matches (ASCII case-insensitive),
// or everything for a NULL name (an unknown name renders nothing).
char *configToTextSection(ConfigFile *cfg, const char *section);

// Appends one section in the text form to out; values are entity-encoded
// when the object stores them encoded. False when a value cannot be encoded
// (no memory): out then holds a partial section.
bool configRenderSection(const ConfigFile *cfg, const ConfigSection *section, std::string &out);

// Writes the object to its file: 0, -1 (no object, or the write failed), -4
// (read-only object, or nothing to write). The object is not changed by
// saving (values are encoded only in the written text).
int configSave(ConfigFile *cfg);

// configSave after making newName the object's file name.
int configSaveAs(ConfigFile *cfg, const char *newName);

// Removes the section (from its "[name]" line, matched case-insensitively at
// the start of a line, up to the next line that begins with "[") from the
// file itself; all other lines stay byte for byte. 1 when removed; 0 when
// the section was not found (the file is left untouched) or the file cannot
// be read or written.
int configRemoveSectionFromFile(const char *fileName, const char *section);

// Writes length bytes as the whole new content of the file at path: through a
// temporary file beside it (created exclusively under an unpredictable name,
// flushed to the disk, then renamed over it), so the file is only ever the old
// or the new one; a symbolic link is followed. An existing file that the
// process cannot open for writing is refused; otherwise it keeps its
// permission bits and its owner (a file of another user that the process
// may write is rewritten in place, under its lock, since a new file cannot be
// given to that owner). 0, or -1 when the write fails or is refused (the old
// file is then unchanged).
int configWriteReplace(const char *path, const char *data, size_t length);
