/*
 * Turns a library name into an existing file path, opens it and hands out symbols. A load takes
 * the current directory, joins the working directory to it, tries the candidate file names below
 * that base and passes the first regular file to the platform loader. A caller keeps the returned
 * module for symbol lookups and finally frees it. No state is shared between calls.
 */
#include "foundation/dll.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/str.h"
#include "platform/osdir.h"
#include "platform/osdl.h"
#include "platform/oserror.h"
#include "platform/osfile.h"

namespace {

// The names to try for a library, in order (see dllResolveName).
std::vector<std::string> dllCandidates(const std::string &name) {
  // For "plug/foo.dll" this gives plug/foo.so, plug/foo.dll, plug/libfoo.so and plug/libfoo.dll;
  // repeats are dropped later, keeping the first position.
  std::vector<std::string> out;
  size_t slash = name.find_last_of('/');
  size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "v1.2/foo" has no extension to cut.
  std::string stem = (dot == std::string::npos || dot < fileStart) ? name : name.substr(0, dot);
  if (strEndsWithNoCase(name.c_str(), ".dll")) out.push_back(stem + ".so");
  out.push_back(name);
  out.push_back(stem + ".so");
  out.push_back(stem + ".dll");
  std::string libStem = stem.substr(0, fileStart) + "lib" + stem.substr(fileStart);
  out.push_back(libStem + ".so");
  out.push_back(libStem + ".dll");
  std::vector<std::string> unique;
  for (const std::string &c : out) {
    bool seen = false;
    for (const std::string &u : unique) seen = seen || u == c;
    if (!seen) unique.push_back(c);
  }
  return unique;
}

std::string dllJoin(const std::string &dir, const std::string &name) {
  // An absolute name ignores dir, which also lets dllLoad accept an absolute workDir.
  if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool dllIsFile(const std::string &path) {
  OsFileInfo info = {};
  return osFileStat(path.c_str(), &info) == OS_OK && !info.isDir;
}

// Finds the library below base (empty: relative to the current directory);
// returns the candidate as formed, or an empty string.
std::string dllResolveIn(const char *name, const std::string &base) {
  std::string n = name;
  for (char &c : n) {
    if (c == '\\') c = '/';
  }
  for (const std::string &candidate : dllCandidates(n)) {
    // The candidate is returned without base, so the caller must join it to the same base again.
    if (dllIsFile(dllJoin(base, candidate))) return candidate;
  }
  return std::string();
}

std::string dllCurrentDirectory() {
  char *cwd = nullptr;
  std::string out;
  if (osDirGetCurrent(&cwd) == OS_OK && cwd) out = cwd;
  free(cwd);
  return out;
}

void dllSetError(char **error, const char *text) {
  if (error) *error = strDup(text);
}

}  // namespace

char *dllResolveName(const char *name) {
  if (!name || !*name) return nullptr;
  std::string found = dllResolveIn(name, std::string());
  return found.empty() ? nullptr : strDup(found.c_str());
}

// *error is written only on failure, so a caller that tests it should set it to NULL first.
DllModule *dllLoad(const char *name, const char *workDir, char **error) {
  if (!name || !*name) {
    dllSetError(error, "Unable to load library. No filename specified.");
    return nullptr;
  }
  std::string base = dllCurrentDirectory();
  if (workDir && *workDir) {
    std::string dir = workDir;
    for (char &c : dir) {
      if (c == '\\') c = '/';
    }
    base = dllJoin(base, dir);
  }
  std::string found = dllResolveIn(name, base);
  if (found.empty()) {
    dllSetError(error, "Unable to load library. File does not exist.");
    return nullptr;
  }
  std::string path = dllJoin(base, found);
  // A name without a slash would make the system loader search its library paths instead of
  // opening the file just found. This happens when the current directory could not be read.
  if (path.find('/') == std::string::npos) path = "./" + path;
  OsLibrary *lib = nullptr;
  if (osDlOpen(&lib, path.c_str()) != OS_OK) {
    const char *text = osDlGetError();
    dllSetError(error, text && *text ? text : "Unable to load library.");
    return nullptr;
  }
  return lib;
}

DllModule *dllLoadQuiet(const char *name) { return dllLoad(name, nullptr, nullptr); }

void *dllGetSymbol(DllModule *module, const char *symbol) {
  if (!module || !symbol) return nullptr;
  return osDlGetSymbol(module, symbol);
}

void dllFree(DllModule *module) {
  // The close call gets the address of the local copy, so the caller's pointer keeps its old value
  // and must not be used again.
  if (module) osDlClose(&module);
}
