// testutil: helpers shared by the test programs. Every test process gets its
// own temporary directory (removed at exit) with TAMRIX_RUNTIME_DIR and
// TAMRIX_REGISTRY_DIR pointing inside it, so tests never touch the user's own
// runtime or registry directories and can run side by side.
#pragma once

#include <string>

// The temporary directory of this test process (no trailing '/').
const std::string &testTempDir();

// A new empty directory below testTempDir(), named after the given stem.
std::string testMakeDir(const std::string &stem);

// Full path of a fixture below tests/data.
std::string testDataPath(const std::string &name);

// Full path of a program or library built into the tests build directory.
std::string testBinPath(const std::string &name);

// Reads a whole file; an empty string when it cannot be read.
std::string testReadFile(const std::string &path);

// Writes a whole file (binary); false when it cannot be written.
bool testWriteFile(const std::string &path, const std::string &data);

// Runs a shell command line (a test's own fixed command, never outside
// input) and returns its exit status (-1 when it could not run); its standard
// output is stored in *out when out is given.
int testRunCommand(const std::string &command, std::string *out = nullptr);
