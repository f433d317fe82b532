// iconvtool: converts a test text with the iconv program, so that fixtures in
// other encodings are made by a converter nobody here wrote.
#pragma once

#include <string>

#include "testutil.h"

// The text converted from one encoding to another by iconv(1); an empty
// string when iconv fails.
inline std::string iconvTool(const std::string &text, const char *from, const char *to) {
  static int counter = 0;
  std::string path = testTempDir() + "/iconv-input-" + std::to_string(++counter);
  if (!testWriteFile(path, text)) return std::string();
  std::string out;
  int rc = testRunCommand(std::string("iconv -f ") + from + " -t " + to + " '" + path + "'", &out);
  return rc == 0 ? out : std::string();
}
