/*
 * Checks how library names are resolved, loaded and reported on, using real copies of one small
 * plug-in. layout() puts copies under chosen names into a directory, and the tests then ask for
 * other spellings of those names and compare the path found or call the loaded function. Strings
 * that dllResolveName and dllLoad hand back belong to the caller, so the tests free them, and the
 * error pointer is set to null again before it is reused.
 */
#include "foundation/dll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

std::string plugin() { return testBinPath("dll_test_plugin.so"); }

// A directory holding copies of the test plug-in under the given names.
std::string layout(const std::vector<std::string> &names) {
  std::string dir = testMakeDir("dll");
  for (const std::string &n : names) {
    std::filesystem::path target = std::filesystem::path(dir) / n;
    // Names such as "sub/other.so" need their parent directory first, because copy_file creates
    // none.
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(plugin(), target);
  }
  return dir;
}

std::string resolved(const std::string &name) {
  char *r = dllResolveName(name.c_str());
  std::string out = r ? r : "<none>";
  free(r);
  return out;
}

typedef int (*AnswerFunction)();

}  // namespace

TEST(Dll, ResolveNameTable) {
  struct {
    std::vector<std::string> present;
    std::string asked;
    std::string found;  // below the directory, or "<none>"
  } cases[] = {
      {{"plugin.dll"}, "plugin", "plugin.dll"},
      {{"libplugin.dll"}, "plugin", "libplugin.dll"},
      {{"plugin.so", "plugin.dll"}, "plugin.dll", "plugin.so"},
      {{"plugin.dll"}, "plugin.DLL", "plugin.dll"},
      {{"libplugin.so"}, "plugin.dll", "libplugin.so"},
      {{"plugin.so"}, "plugin", "plugin.so"},
      {{"plugin.cfg"}, "plugin.cfg", "plugin.cfg"},
      {{"plugin.so"}, "plugin.txt", "plugin.so"},
      {{"sub/libx.so"}, "sub/x.dll", "sub/libx.so"},
      {{}, "plugin", "<none>"},
  };
  for (const auto &c : cases) {
    std::string dir = layout(c.present);
    SCOPED_TRACE(c.asked);
    std::string r = resolved(dir + "/" + c.asked);
    // Found names are compared with the full path. With plugin.so and plugin.dll both present,
    // asking for "plugin.dll" must give plugin.so: the .so spelling goes before the name as asked.
    EXPECT_EQ(r, c.found == "<none>" ? c.found : dir + "/" + c.found);
  }
  EXPECT_EQ(dllResolveName(nullptr), nullptr);
  EXPECT_EQ(dllResolveName(""), nullptr);
}

TEST(Dll, LoadsFromTheWorkingDirectoryWithoutChangingTheCurrentOne) {
  std::string dir = layout({"plugin.dll", "sub/other.so"});
  std::filesystem::path before = std::filesystem::current_path();
  char *error = nullptr;
  DllModule *m = dllLoad("plugin", dir.c_str(), &error);
  ASSERT_NE(m, nullptr) << (error ? error : "");
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(std::filesystem::current_path(), before);
  // The cast has to match the plug-in's signature, no arguments and an int result, because calling
  // through a wrong function type is undefined behaviour.
  auto answer = reinterpret_cast<AnswerFunction>(dllGetSymbol(m, "dllTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(dllGetSymbol(m, "noSuchSymbol"), nullptr);
  EXPECT_EQ(dllGetSymbol(m, nullptr), nullptr);
  dllFree(m);

  // Windows separators and the ".dll" spelling of a ".so".
  m = dllLoad("sub\\other.dll", dir.c_str(), nullptr);
  ASSERT_NE(m, nullptr);
  dllFree(m);
  // An absolute name ignores the working directory.
  m = dllLoadQuiet((dir + "/plugin.dll").c_str());
  ASSERT_NE(m, nullptr);
  dllFree(m);
  dllFree(nullptr);
  EXPECT_EQ(dllGetSymbol(nullptr, "dllTestAnswer"), nullptr);
}

TEST(Dll, FailuresGiveTheirErrorTexts) {
  std::string dir = layout({});
  char *error = nullptr;
  EXPECT_EQ(dllLoad(nullptr, dir.c_str(), &error), nullptr);
  EXPECT_STREQ(error, "Unable to load library. No filename specified.");
  free(error);
  error = nullptr;
  EXPECT_EQ(dllLoad("", nullptr, &error), nullptr);
  EXPECT_STREQ(error, "Unable to load library. No filename specified.");
  free(error);
  error = nullptr;
  EXPECT_EQ(dllLoad("missing", dir.c_str(), &error), nullptr);
  EXPECT_STREQ(error, "Unable to load library. File does not exist.");
  free(error);
  error = nullptr;
  // A file that is there but is no library: the loader's own message.
  ASSERT_TRUE(testWriteFile(dir + "/bad.so", "not a library"));
  EXPECT_EQ(dllLoad("bad.dll", dir.c_str(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  // bad.dll was asked for, so finding bad.so in the text shows that the name was resolved before
  // the loader saw it.
  EXPECT_NE(std::string(error).find("bad.so"), std::string::npos) << error;
  free(error);
  EXPECT_EQ(dllLoadQuiet("missing-everywhere"), nullptr);
}
