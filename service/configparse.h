// configparse: the readers of the configuration text form. A text is cut
// into lines at every CR and LF (CR LF, LF and CR alone all work; blank lines
// vanish; a UTF-8 byte-order mark at the very start is skipped); each line is
// trimmed of blanks, tabs, CR and LF. "[name]" opens a section (text after
// the first "]" ignored), "name = value" inside a section is a key, "//..."
// is a comment kept for the next section or key; every other line (a key
// before any section, a line without "=", ";" or "#" lines, "[" without "]")
// is dropped. Lines may be of any length. The parsers never fail on content:
// they answer 0, or -2 when memory runs out (the object then holds what was
// parsed so far and is freed by its owner as usual).
#pragma once

#include "service/config.h"

// Parses text into cfg in place: terminators are written into the text,
// names upper-cased there, and upper-cased names and values point into it;
// the object becomes read-only. An empty value is "". The text must be the
// object's own (cfg->text, or a position in it); an object without text
// takes text over as its own (it must then be a malloc'd block, freed with
// the object, even when the result is not 0). -1 for any other text.
int configParseInPlace(ConfigFile *cfg, char *text);

// Parses a copy of text into cfg: everything is copied, the object stays
// writable. A value that is empty after trimming is no value (NULL).
int configParseCopy(ConfigFile *cfg, const char *text);

// True for the bytes a key name may start with: an ASCII letter or digit, or
// one of "$%.-&,'_".
bool configIsKeyStartChar(char c);
