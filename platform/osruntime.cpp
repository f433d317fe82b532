#include "platform/osruntime.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/oserror.h"
#include "platform/ossys.h"

namespace {

// An environment value usable as a directory: set, and an absolute path.
bool envPath(const char *name, std::string *out) {
  const char *v = getenv(name);
  if (!v || v[0] != '/') return false;
  *out = v;
  while (out->size() > 1 && out->back() == '/') out->pop_back();
  return true;
}

int handOut(const std::string &s, char **pPath) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (!p) return osErrorFailErrno(ENOMEM);
  memcpy(p, s.c_str(), s.size() + 1);
  *pPath = p;
  return OS_OK;
}

// Creates path (and missing parents) with mode 0700 when missing, then checks
// that it is a real directory owned by this user.
int makeRuntimeDir(const std::string &path) {
  bool created = false;
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) == 0)
      created = pos == std::string::npos;
    else if (errno != EEXIST)
      return osErrorFailErrno(errno);
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return osErrorFailErrno(errno);
  if (!S_ISDIR(st.st_mode)) return osErrorFailErrno(ENOTDIR);
  if (st.st_uid != geteuid()) {
    // Another local user made the directory first (it can, under /tmp).
    std::string note = path + " is owned by another user";
    osErrorSetNote(EPERM, OS_ERROR_ACCESS_DENIED, note.c_str());
    return OS_ERR_SYSTEM;
  }
  // A directory made here is exactly 0700 whatever the umask took away.
  if (created && (st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) return osErrorFailErrno(errno);
  return OS_OK;
}

}  // namespace

int osRuntimeGetDir(char **pPath) {
  if (!pPath || *pPath) return osErrorFailArg();
  std::string dir;
  if (!envPath("TAMRIX_RUNTIME_DIR", &dir)) {
    if (envPath("XDG_RUNTIME_DIR", &dir))
      dir += "/tamrix";
    else
      dir = "/tmp/tamrix-" + std::to_string(geteuid());
  }
  int r = makeRuntimeDir(dir);
  if (r != OS_OK) return r;
  return handOut(dir, pPath);
}

int osRuntimeGetPath(const char *name, char **pPath) {
  if (!name || !pPath || *pPath || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return osErrorFailArg();
  char *dir = nullptr;
  int r = osRuntimeGetDir(&dir);
  if (r != OS_OK) return r;
  std::string path = std::string(dir) + "/" + name;
  free(dir);
  return handOut(path, pPath);
}

int osRuntimeGetRegistryDir(char **pPath) {
  if (!pPath || *pPath) return osErrorFailArg();
  std::string dir;
  if (envPath("TAMRIX_REGISTRY_DIR", &dir)) return handOut(dir, pPath);
  if (envPath("XDG_CONFIG_HOME", &dir)) return handOut(dir + "/tamrix/registry", pPath);
  char *home = nullptr;
  int r = osSysGetHomeDir(&home);
  if (r != OS_OK) return r;
  dir = home;
  free(home);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return handOut(dir + "/.config/tamrix/registry", pPath);
}
