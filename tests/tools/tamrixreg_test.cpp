// The registry tool writes the values the server reads (the run script turns
// FastIndex on with it) and reads them back; bad usage is refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/osregistry.h"
#include "testutil.h"

namespace {

int run(const std::string &arguments, std::string *out = nullptr) {
  return testRunCommand(std::string("'") + TAMRIXREG_PROGRAM + "' " + arguments + " 2>&1", out);
}

}  // namespace

TEST(TamrixReg, SetsAndGetsDwordValues) {
  ASSERT_EQ(run("set HKCU 'SOFTWARE\\tamrix' FastIndex 1"), 0);
  uint32_t value = 0;
  ASSERT_EQ(osRegGetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", &value), 0u);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "software\\TAMRIX", "FastIndex", 0), 0u);
  std::string out;
  EXPECT_EQ(run("get hkcu 'SOFTWARE\\tamrix' FastIndex", &out), 0);
  EXPECT_EQ(out, "0\n");
  EXPECT_NE(run("get HKCU 'SOFTWARE\\tamrix' NoSuchValue", &out), 0);
  for (const char *bad : {"", "set HKCU k n", "set HKXX k n 1", "set HKCU k n one", "set HKCU k n 4294967296",
                          "set HKCU k n -1", "frob HKCU k n"})
    EXPECT_NE(run(bad), 0) << bad;
  EXPECT_EQ(osRegGetDword(OS_REG_HKCU, "k", "n", &value), 2u);
}
