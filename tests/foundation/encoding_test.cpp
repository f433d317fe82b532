#include "foundation/encoding.h"
#include <gtest/gtest.h>
TEST(Encoding, Names) { EXPECT_EQ(charsetGetEncodingId("utf8"), 1); }
