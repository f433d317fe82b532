/*
 * Loads a small plug-in by path, calls its function and checks how failures are reported. Each
 * failure shows in the result, in the Win32 code and in the text from osDlGetError.
 */
#include "platform/osdl.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/oserror.h"
#include "support/testutil.h"

TEST(OsDl, LoadsByPathFindsSymbolsAndUnloads) {
  std::string path = testBinPath("osdl_plugin.so");
  OsLibrary *lib = nullptr;
  ASSERT_EQ(osDlOpen(&lib, path.c_str()), OS_OK) << osDlGetError();
  auto fn = reinterpret_cast<int (*)(int)>(osDlGetSymbol(lib, "osdlPluginAnswer"));
  ASSERT_NE(fn, nullptr);
  // The plug-in doubles its argument and adds one: 20 * 2 + 1 = 41.
  EXPECT_EQ(fn(20), 41);
  EXPECT_EQ(osDlGetSymbol(lib, "noSuchSymbol"), nullptr);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_PROC_NOT_FOUND);
  EXPECT_NE(std::string(osDlGetError()).find("noSuchSymbol"), std::string::npos);
  osDlClose(&lib);
  EXPECT_EQ(lib, nullptr);
  // Closing cleared the handle, so a second close gets a null library and must do nothing.
  osDlClose(&lib);
}

TEST(OsDl, MissingLibraryAndBareNamesFail) {
  OsLibrary *lib = nullptr;
  EXPECT_EQ(osDlOpen(&lib, (testTempDir() + "/missing.so").c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_MOD_NOT_FOUND);
  EXPECT_NE(std::string(osDlGetError()).find("missing.so"), std::string::npos);
  // A bare name would be searched for by the dynamic linker: refused.
  EXPECT_EQ(osDlOpen(&lib, "libc.so.6"), OS_ERR_ARG);
  EXPECT_EQ(lib, nullptr);
  // A file that is not a library.
  std::string junk = testTempDir() + "/junk.so";
  // The file exists but has no ELF header, so the failure comes from the loader and not from a
  // missing path.
  ASSERT_TRUE(testWriteFile(junk, "not an ELF file"));
  EXPECT_EQ(osDlOpen(&lib, junk.c_str()), OS_ERR_SYSTEM);
  EXPECT_STRNE(osDlGetError(), "");
}
