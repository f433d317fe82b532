// filepathext: the extension of a file name, as the client library and the
// engine's document readers take it. Pure function: any thread.
#pragma once

// Pointer to the extension of the name (the text after its last '.'); the
// end of the string when there is none or when the last '.' stands before
// the last '/' or backslash; when the name ends with '/' or a backslash, that
// last character. NULL for NULL.
const char *filePathExtension(const char *fileName);
