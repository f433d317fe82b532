/*
 * Wraps the dynamic loader and keeps the text of the last failure for each thread, because dlerror
 * gives up its text once read. Failures of opening and lookup also set the platform layer's last
 * error.
 */
#include "platform/osdl.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <string>

#include "platform/oserror.h"

namespace {

thread_local std::string t_dlError;

void keepError(const char *fallback) {
  const char *text = dlerror();
  t_dlError = text ? text : fallback;
}

}  // namespace

// A path without a slash is refused, as dlopen would search the library directories for it.
int osDlOpen(OsLibrary **pp, const char *path) {
  if (!pp || *pp || !path || !strchr(path, '/')) {
    t_dlError = "a library is loaded by its path";
    osErrorSet(EINVAL);
    return OS_ERR_ARG;
  }
  dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    keepError("cannot load library");
    osErrorSetWin32(ENOENT, OS_ERROR_MOD_NOT_FOUND);
    return OS_ERR_SYSTEM;
  }
  t_dlError.clear();
  *pp = static_cast<OsLibrary *>(h);
  return OS_OK;
}

void *osDlGetSymbol(OsLibrary *lib, const char *name) {
  if (!lib || !name) {
    t_dlError = "no library or no name";
    osErrorSet(EINVAL);
    return nullptr;
  }
  dlerror();
  void *p = dlsym(static_cast<void *>(lib), name);
  if (!p) {
    keepError("symbol not found");
    osErrorSetWin32(ENOENT, OS_ERROR_PROC_NOT_FOUND);
  }
  return p;
}

void osDlClose(OsLibrary **pp) {
  if (!pp || !*pp) return;
  dlclose(static_cast<void *>(*pp));
  *pp = nullptr;
}

// The pointer holds until this thread's text next changes.
const char *osDlGetError() { return t_dlError.c_str(); }
