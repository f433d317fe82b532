/*
 * Checks which part of a path counts as its extension.
 */
#include "text/filepathext.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"

namespace {

TEST(FilePathExtension, ExtensionEndOrFinalSeparator) {
  struct Case {
    const char *name;
    const char *extension;
    bool atEnd;
  } cases[] = {
      {"archive.tar.gz", "gz", false},
      {"a.b/readme", "", true},
      {"a.b\\readme", "", true},
      {"dir/", "/", false},
      {"dir\\", "\\", false},
      {"noext", "", true},
      {"file.", "", true},
      {"", "", true},
  };
  for (const Case &c : cases) {
    HeapText t(c.name);
    // The result points into the given text. In "a.b/readme" the dot belongs to the directory, so
    // the result is the end of the text, not null.
    const char *ext = filePathExtension(t.p);
    EXPECT_STREQ(ext, c.extension) << c.name;
    EXPECT_EQ(ext == t.end(), c.atEnd) << c.name;
  }
  EXPECT_EQ(filePathExtension(nullptr), nullptr);
}

}  // namespace
