// osruntime: where the program keeps its per-user runtime objects (local
// sockets, named events, the window endpoint) and its registry store.
// - The runtime directory is $TAMRIX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tamrix,
//   else /tmp/tamrix-<uid>. It is created with mode 0700 when missing (with
//   missing parents); an existing one is refused (EPERM) when it is owned by
//   another user, or (ENOTDIR) when it is not a directory or is a symbolic link.
// - The registry root is $TAMRIX_REGISTRY_DIR, else
//   $XDG_CONFIG_HOME/tamrix/registry, else ~/.config/tamrix/registry; it is
//   only resolved here (the registry store creates it).
// Environment values that are empty or not absolute paths are ignored.
// Paths are malloc'd (free to release). Thread-safe; results are 0 or
// negative OS_ERR_* codes (oserror.h).
#pragma once

// The runtime directory (checked, created when missing) into *pPath (which
// must hold NULL).
int osRuntimeGetDir(char **pPath);

// <runtime directory>/name into *pPath (which must hold NULL); name must be
// a plain file name (no '/', not "." or "..").
int osRuntimeGetPath(const char *name, char **pPath);

// The registry store root into *pPath (which must hold NULL).
int osRuntimeGetRegistryDir(char **pPath);
