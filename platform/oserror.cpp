/*
 * Keeps one last-error record per thread: an errno value, a Win32 code and an optional note. The
 * setters write all three together, so a note never outlives the error it belongs to, and the fail
 * helpers pair a setter with the result code to return. Switch tables translate errno and
 * getaddrinfo values into Win32 or WinSock numbers; they leave the record alone and pass their
 * result back to the caller.
 */
#include "platform/oserror.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

thread_local int t_errno = 0;
// Stored rather than derived from t_errno, because one errno can stand for several Win32 codes and
// the failing call may pick one.
thread_local uint32_t t_win32 = 0;
// The note of the last error, fixed-size so that setting it cannot fail.
thread_local char t_note[256] = "";

}  // namespace

int osErrorGet() { return t_errno; }

uint32_t osErrorGetWin32() { return t_win32; }

// Derived on demand from the errno alone, so an explicit Win32 code has no effect here: after
// osErrorFailTimeout this gives 10060 while osErrorGetWin32 gives 258.
int osErrorGetWinSock() { return osErrorToWinSock(t_errno); }

void osErrorSet(int errnoValue) {
  t_errno = errnoValue;
  t_win32 = osErrorToWin32(errnoValue);
  t_note[0] = '\0';
}

void osErrorSetWin32(int errnoValue, uint32_t win32Code) {
  t_errno = errnoValue;
  t_win32 = win32Code;
  t_note[0] = '\0';
}

// The setter empties t_note before the copy, so note must not be the pointer osErrorGetNote
// returned. NULL counts as no note, and longer text is cut to 255 bytes.
void osErrorSetNote(int errnoValue, uint32_t win32Code, const char *note) {
  osErrorSetWin32(errnoValue, win32Code);
  snprintf(t_note, sizeof t_note, "%s", note ? note : "");
}

const char *osErrorGetNote() { return t_note; }

// Describes the errno value only; an explicit Win32 code doesn't show in the text. Output that
// doesn't fit is cut to size - 1 characters.
const char *osErrorGetLastText(char *buf, size_t size) {
  if (!buf || size == 0) return buf;
  char text[128];
  osErrorGetText(t_errno, text, sizeof text);
  if (t_note[0])
    snprintf(buf, size, "%s (%s)", text, t_note);
  else
    snprintf(buf, size, "%s", text);
  return buf;
}

// The record is filled before stat runs, so a failing stat, which overwrites errno, cannot change
// the stored errno value.
void osErrorSetForPath(int errnoValue, const char *path) {
  osErrorSet(errnoValue);
  if (errnoValue != ENOENT || !path) return;
  std::string dir(path);
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return;  // relative name in the working directory
  // Keeps the root's own slash: "/x" gives "/", not an empty string, while "/a/b.txt" gives "/a".
  dir.resize(slash == 0 ? 1 : slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) t_win32 = OS_ERROR_PATH_NOT_FOUND;
}

void osErrorClear() {
  t_errno = 0;
  t_win32 = 0;
  t_note[0] = '\0';
}

int osErrorFailArg() {
  osErrorSet(EINVAL);
  return OS_ERR_ARG;
}

int osErrorFailErrno(int errnoValue) {
  osErrorSet(errnoValue);
  return errnoValue == ENOMEM ? OS_ERR_MEMORY : OS_ERR_SYSTEM;
}

int osErrorFailTimeout() {
  // The default mapping of ETIMEDOUT would give 1460; a wait that ran out reports 258 instead.
  osErrorSetWin32(ETIMEDOUT, OS_WAIT_TIMEOUT);
  return OS_ERR_TIMEOUT;
}

// Several errno values share one code, so the result can't be turned back into an errno.
uint32_t osErrorToWin32(int e) {
  switch (e) {
    case 0: return OS_ERROR_SUCCESS;
    case ENOENT: return OS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return OS_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return OS_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return OS_ERROR_ACCESS_DENIED;
    case EBADF: return OS_ERROR_INVALID_HANDLE;
    case ENOMEM: return OS_ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return OS_ERROR_NOT_SAME_DEVICE;
    case EROFS: return OS_ERROR_WRITE_PROTECT;
    case ETXTBSY:
    case EBUSY: return OS_ERROR_SHARING_VIOLATION;
    case EAGAIN: return OS_ERROR_LOCK_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return OS_ERROR_NOT_SUPPORTED;
    // The default is 183; a call that needs 80 sets it through osErrorSetWin32, as osFileOpen
    // does.
    case EEXIST: return OS_ERROR_ALREADY_EXISTS;
    case EINVAL: return OS_ERROR_INVALID_PARAMETER;
    case EPIPE: return OS_ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return OS_ERROR_DISK_FULL;
    case ENOTEMPTY: return OS_ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return OS_ERROR_FILENAME_EXCED_RANGE;
    case EFBIG:
    case EOVERFLOW: return OS_ERROR_FILE_TOO_LARGE;
    case ETIMEDOUT: return OS_ERROR_TIMEOUT;
    case EINTR:
    case ECANCELED: return OS_ERROR_OPERATION_ABORTED;
    case EIO: return OS_ERROR_IO_DEVICE;
    case ELOOP: return OS_ERROR_CANT_RESOLVE_FILENAME;
    default: return OS_ERROR_GEN_FAILURE;
  }
}

int osErrorToWinSock(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return OS_WSAEINTR;
    case EBADF: return OS_WSAEBADF;
    case EACCES:
    case EPERM: return OS_WSAEACCES;
    case EFAULT: return OS_WSAEFAULT;
    case EINVAL: return OS_WSAEINVAL;
    case EMFILE:
    case ENFILE: return OS_WSAEMFILE;
    case EAGAIN: return OS_WSAEWOULDBLOCK;
    case EINPROGRESS: return OS_WSAEINPROGRESS;
    case EALREADY: return OS_WSAEALREADY;
    case ENOTSOCK: return OS_WSAENOTSOCK;
    case EDESTADDRREQ: return OS_WSAEDESTADDRREQ;
    case EMSGSIZE: return OS_WSAEMSGSIZE;
    case EPROTOTYPE: return OS_WSAEPROTOTYPE;
    case ENOPROTOOPT: return OS_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return OS_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return OS_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return OS_WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return OS_WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return OS_WSAEAFNOSUPPORT;
    case EADDRINUSE: return OS_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return OS_WSAEADDRNOTAVAIL;
    case ENETDOWN: return OS_WSAENETDOWN;
    case ENETUNREACH: return OS_WSAENETUNREACH;
    case ENETRESET: return OS_WSAENETRESET;
    case ECONNABORTED: return OS_WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return OS_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return OS_WSAENOBUFS;
    case EISCONN: return OS_WSAEISCONN;
    case ENOTCONN: return OS_WSAENOTCONN;
    case ESHUTDOWN: return OS_WSAESHUTDOWN;
    case ETOOMANYREFS: return OS_WSAETOOMANYREFS;
    case ETIMEDOUT: return OS_WSAETIMEDOUT;
    case ECONNREFUSED: return OS_WSAECONNREFUSED;
    case ELOOP: return OS_WSAELOOP;
    case ENAMETOOLONG: return OS_WSAENAMETOOLONG;
    case EHOSTDOWN: return OS_WSAEHOSTDOWN;
    case EHOSTUNREACH: return OS_WSAEHOSTUNREACH;
    // Unmapped values stay recognisable, since the WinSock codes start at 10004: ENOENT comes back
    // as 2.
    default: return e;
  }
}

// Does not touch the thread's last error. For EAI_SYSTEM it reads errno, so call it straight after
// getaddrinfo, before another call can change errno.
int osErrorFromAddrInfo(int eai) {
  switch (eai) {
    case 0: return 0;
#ifdef EAI_NODATA
    case EAI_NODATA: return OS_WSANO_DATA;
#endif
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return OS_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return OS_WSATRY_AGAIN;
    case EAI_FAIL: return OS_WSANO_RECOVERY;
    case EAI_MEMORY: return OS_WSAENOBUFS;
    case EAI_FAMILY: return OS_WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return OS_WSAESOCKTNOSUPPORT;
    case EAI_SERVICE: return OS_WSANO_DATA;
    case EAI_SYSTEM: return osErrorToWinSock(errno);
    default: return OS_WSANO_RECOVERY;
  }
}

const char *osErrorGetText(int errnoValue, char *buf, size_t size) {
  if (!buf || size == 0) return buf;
  // GNU strerror_r may return a static string instead of filling buf.
  const char *text = strerror_r(errnoValue, buf, size);
  // When the text is already in buf the copy is skipped, as snprintf must not read from the buffer
  // it writes.
  if (text != buf) snprintf(buf, size, "%s", text ? text : "unknown error");
  return buf;
}
