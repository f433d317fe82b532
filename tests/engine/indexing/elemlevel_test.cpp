// ElementLevel: a fresh level, names cut to the buffer, reuse of the value
// buffer, and release.
#include <gtest/gtest.h>

#include <string>

#include "engine/indexing/elemlevel.h"
#include "foundation/strbuf.h"

// Takes one stack-held level through init, two sets and repeated frees, each step checking what
// the one before left.
TEST(ElementLevel, InitSetAndFree) {
  ElementLevel level;
  ASSERT_EQ(elemlevelInit(&level), ELEMLEVEL_OK);
  EXPECT_EQ(level.nodeId, -1);
  EXPECT_STREQ(level.name, "");
  ASSERT_NE(level.value, nullptr);
  EXPECT_EQ(level.value->length, 0);

  // Dirties value and fieldId first, so the zeros checked after the set prove a reset.
  strbufAppend(level.value, "text");
  level.fieldId = 7;
  std::string longName(5000, 'n');
  elemlevelSet(&level, longName.c_str(), 12);
  EXPECT_EQ(std::string(level.name), longName.substr(0, ELEMLEVEL_NAME_SIZE - 1));
  EXPECT_EQ(level.nodeId, 12);
  EXPECT_EQ(level.fieldId, 0);
  EXPECT_EQ(level.value->length, 0);
  elemlevelSet(&level, nullptr, -1);
  EXPECT_STREQ(level.name, "");

  elemlevelFree(&level);
  EXPECT_EQ(level.value, nullptr);
  // Freeing again, with value already null, must be harmless, as must a null level.
  elemlevelFree(&level);
  elemlevelFree(nullptr);
}
