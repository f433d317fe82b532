/*
 * Takes path texts apart and puts them together purely as text, without checking that anything
 * exists or resolving "..". Parts are located with string views or built in std::string, then
 * copied into a C string by pathNewString, usually after pathForwardSlashes has unified the
 * separators. Only fileAbsolutePath asks the system for anything, and only when it has no base.
 * fileStripTrailingSlash is the exception that edits the caller's buffer.
 */
#include "foundation/path.h"

#include "platform/osdir.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool pathIsSeparator(char c) { return c == '/' || c == '\\'; }

// The zero fill supplies the terminator, so only the characters are copied; minSize can enlarge
// the buffer but never cuts the text.
char *pathNewString(std::string_view s, size_t minSize = 0) {
  size_t size = s.size() + 1 > minSize ? s.size() + 1 : minSize;
  char *r = static_cast<char *>(std::calloc(size, 1));
  if (!r) return nullptr;
  std::memcpy(r, s.data(), s.size());
  return r;
}

std::string pathForwardSlashes(std::string s) {
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

char *fileNativePath(const char *path) {
  if (!path) return nullptr;
  return pathNewString(pathForwardSlashes(path));
}

char *filePathJoin(const char *directory, const char *name) {
  if (!directory || !name) return nullptr;
  std::string r(directory);
  if (r.empty() || !pathIsSeparator(r.back())) r += '/';
  // Only one leading separator is dropped, so "a\" with "/b" gives "a/b". An empty directory still
  // receives its slash: "" with "b" gives "/b".
  if (pathIsSeparator(*name)) ++name;
  r += name;
  return pathNewString(pathForwardSlashes(r));
}

int fileAbsolutePath(const char *path, const char *base, char **out) {
  if (!out) return PATH_ERROR_ARGS;
  std::free(*out);
  *out = nullptr;
  if (!path || !*path) return PATH_ERROR_ARGS;
  std::string_view p(path);
  // At least three characters are needed, so "./x" loses its "./" while "../x" counts as plainly
  // relative and keeps its dots: base "/a" gives "/a/../x". A text such as "C:x" is neither and is
  // copied.
  bool dotRelative = p.size() >= 3 && p[0] == '.' && pathIsSeparator(p[1]);
  bool plainRelative = !(p.size() >= 2 && p[1] == ':') && !pathIsSeparator(p[0]);
  std::string result;
  if (dotRelative || plainRelative) {
    std::string b;
    if (base && *base) {
      b = base;
    } else {
      char *cwd = nullptr;
      if (osDirGetCurrent(&cwd) != 0 || !cwd) return PATH_ERROR_CURRENT;
      b = cwd;
      std::free(cwd);
    }
    result = b + "/" + std::string(dotRelative ? p.substr(2) : p);
  } else {
    result = p;
  }
  if (!result.empty() && pathIsSeparator(result.back())) result.pop_back();
  char *r = pathNewString(pathForwardSlashes(result));
  if (!r) return PATH_ERROR_MEMORY;
  *out = r;
  return PATH_OK;
}

int fileSplitPath(const char *path, char **drive, char **dir, char **name, char **ext) {
  char **holders[] = {drive, dir, name, ext};
  for (char **h : holders)
    if (h) *h = nullptr;
  if (!path) return 0;
  std::string_view p(path);
  std::string_view d, directory, n, e;
  if (p.size() >= 2 && p[1] == ':') {
    d = p.substr(0, 2);
    p.remove_prefix(2);
  }
  size_t lastSep = p.find_last_of("/\\");
  if (lastSep != std::string_view::npos) {
    directory = p.substr(0, lastSep + 1);
    p.remove_prefix(lastSep + 1);
  }
  // The directory is already removed, so a dot in a folder name cannot start the extension.
  // "C:\a.b\c.tar.gz" splits into "C:", "/a.b/", "c.tar" and ".gz"; ".profile" has an empty name
  // and is all extension.
  size_t dot = p.find_last_of('.');
  if (dot != std::string_view::npos) {
    n = p.substr(0, dot);
    e = p.substr(dot);
  } else {
    n = p;
  }
  // The split parts keep at least the sizes callers of the C runtime's
  // splitter expect, and grow for longer parts instead of cutting them.
  struct Part {
    char **holder;
    std::string text;
    size_t size;
  } parts[] = {{drive, std::string(d), 3},
               {dir, pathForwardSlashes(std::string(directory)), 256},
               {name, std::string(n), 256},
               {ext, std::string(e), 256}};
  for (Part &part : parts) {
    if (!part.holder) continue;
    *part.holder = pathNewString(part.text, part.size);
    // The result is all or nothing: parts already stored are released and each given holder
    // returns to NULL, so the caller has nothing to free after a 0.
    if (!*part.holder) {
      for (char **h : holders) {
        if (h) {
          std::free(*h);
          *h = nullptr;
        }
      }
      return 0;
    }
  }
  return 1;
}

int fileStripTrailingSlash(char *path) {
  if (!path || !*path) return 0;
  size_t n = std::strlen(path);
  if (!pathIsSeparator(path[n - 1])) return 0;
  path[n - 1] = '\0';
  return 1;
}

char *fileAddTrailingSlash(const char *path) {
  if (!path || !*path) return nullptr;
  std::string r(path);
  if (!pathIsSeparator(r.back())) r += '/';
  return pathNewString(pathForwardSlashes(r));
}

char *fileBaseName(const char *path) {
  if (!path || !*path) return nullptr;
  std::string_view p(path);
  // "a/b/" yields "b". A lone "/" is left for the search below and yields an empty string, not
  // NULL.
  if (p.size() > 1 && pathIsSeparator(p.back())) p.remove_suffix(1);
  size_t sep = p.find_last_of("/\\");
  if (sep != std::string_view::npos) p.remove_prefix(sep + 1);
  return pathNewString(p);
}
