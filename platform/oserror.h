// oserror: result codes and the per-thread last error of the platform layer.
// Every os* function that fails returns a negative OS_ERR_* code and leaves the
// reason in this thread's last error: the errno value (osErrorGet) and its
// Windows equivalent (osErrorGetWin32), which callers written against Win32
// and WinSock result codes compare with the OS_ERROR_* and OS_WSA* constants
// below. Everything here is thread-safe; the last error is thread-local and
// survives until the next failing os* call on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the platform layer.
constexpr int OS_OK = 0;           // success
constexpr int OS_ERR_ARG = -1;     // bad argument (NULL holder, non-NULL *holder, bad range)
constexpr int OS_ERR_MEMORY = -2;  // out of memory
constexpr int OS_ERR_SYSTEM = -3;  // a system call failed; osErrorGet() tells why
constexpr int OS_ERR_TIMEOUT = -4; // a wait ran out of time
constexpr int OS_ERR_BUSY = -5;    // a try-lock or try-wait found the object taken
constexpr int OS_ERR_LIMIT = -6;   // a count would pass its limit (semaphore maximum)

// Time-out value meaning "wait for ever" wherever a time-out in ms is taken.
constexpr int32_t OS_INFINITE = -1;

// Win32 error codes the callers compare against.
constexpr uint32_t OS_ERROR_SUCCESS = 0;
constexpr uint32_t OS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t OS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t OS_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t OS_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t OS_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t OS_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t OS_ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t OS_ERROR_NO_MORE_FILES = 18;
constexpr uint32_t OS_ERROR_WRITE_PROTECT = 19;
constexpr uint32_t OS_ERROR_GEN_FAILURE = 31;
constexpr uint32_t OS_ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t OS_ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t OS_ERROR_HANDLE_EOF = 38;
constexpr uint32_t OS_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t OS_ERROR_FILE_EXISTS = 80;
constexpr uint32_t OS_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t OS_ERROR_BROKEN_PIPE = 109;
constexpr uint32_t OS_ERROR_DISK_FULL = 112;
constexpr uint32_t OS_ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t OS_ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t OS_ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t OS_ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t OS_ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t OS_ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t OS_WAIT_TIMEOUT = 258;
constexpr uint32_t OS_ERROR_NOT_OWNER = 288;
constexpr uint32_t OS_ERROR_TOO_MANY_POSTS = 298;
constexpr uint32_t OS_ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t OS_ERROR_IO_DEVICE = 1117;
constexpr uint32_t OS_ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr uint32_t OS_ERROR_TIMEOUT = 1460;

// WinSock error codes the callers compare against.
constexpr int OS_WSAEINTR = 10004;
constexpr int OS_WSAEBADF = 10009;
constexpr int OS_WSAEACCES = 10013;
constexpr int OS_WSAEFAULT = 10014;
constexpr int OS_WSAEINVAL = 10022;
constexpr int OS_WSAEMFILE = 10024;
constexpr int OS_WSAEWOULDBLOCK = 10035;
constexpr int OS_WSAEINPROGRESS = 10036;
constexpr int OS_WSAEALREADY = 10037;
constexpr int OS_WSAENOTSOCK = 10038;
constexpr int OS_WSAEDESTADDRREQ = 10039;
constexpr int OS_WSAEMSGSIZE = 10040;
constexpr int OS_WSAEPROTOTYPE = 10041;
constexpr int OS_WSAENOPROTOOPT = 10042;
constexpr int OS_WSAEPROTONOSUPPORT = 10043;
constexpr int OS_WSAESOCKTNOSUPPORT = 10044;
constexpr int OS_WSAEOPNOTSUPP = 10045;
constexpr int OS_WSAEPFNOSUPPORT = 10046;
constexpr int OS_WSAEAFNOSUPPORT = 10047;
constexpr int OS_WSAEADDRINUSE = 10048;
constexpr int OS_WSAEADDRNOTAVAIL = 10049;
constexpr int OS_WSAENETDOWN = 10050;
constexpr int OS_WSAENETUNREACH = 10051;
constexpr int OS_WSAENETRESET = 10052;
constexpr int OS_WSAECONNABORTED = 10053;
constexpr int OS_WSAECONNRESET = 10054;
constexpr int OS_WSAENOBUFS = 10055;
constexpr int OS_WSAEISCONN = 10056;
constexpr int OS_WSAENOTCONN = 10057;
constexpr int OS_WSAESHUTDOWN = 10058;
constexpr int OS_WSAETOOMANYREFS = 10059;
constexpr int OS_WSAETIMEDOUT = 10060;
constexpr int OS_WSAECONNREFUSED = 10061;
constexpr int OS_WSAELOOP = 10062;
constexpr int OS_WSAENAMETOOLONG = 10063;
constexpr int OS_WSAEHOSTDOWN = 10064;
constexpr int OS_WSAEHOSTUNREACH = 10065;
constexpr int OS_WSAHOST_NOT_FOUND = 11001;
constexpr int OS_WSATRY_AGAIN = 11002;
constexpr int OS_WSANO_RECOVERY = 11003;
constexpr int OS_WSANO_DATA = 11004;

// This thread's last error as an errno value (0 when none was set).
int osErrorGet();

// This thread's last error as a Win32 error code (0 when none was set). Where
// Win32 would report one errno two ways (ENOENT as file or path not found,
// EEXIST as file exists or already exists) the failing call chose.
uint32_t osErrorGetWin32();

// This thread's last error as a WinSock code (osErrorToWinSock of osErrorGet).
int osErrorGetWinSock();

// Sets this thread's last error to an errno value and its default Win32 code.
void osErrorSet(int errnoValue);

// Sets this thread's last error with an explicit Win32 code.
void osErrorSetWin32(int errnoValue, uint32_t win32Code);

// Sets this thread's last error for a call that failed on a path: ENOENT
// becomes ERROR_PATH_NOT_FOUND when the directory part of the path is missing
// too, ERROR_FILE_NOT_FOUND otherwise.
void osErrorSetForPath(int errnoValue, const char *path);

// Sets this thread's last error with an explicit Win32 code and a note that
// says what the errno text cannot, e.g. "/tmp/tamrix-1000 is owned by another
// user" (kept up to 255 bytes). Every other setter clears the note.
void osErrorSetNote(int errnoValue, uint32_t win32Code, const char *note);

// The note of this thread's last error; "" when it has none.
const char *osErrorGetNote();

// The text of this thread's last error into buf (always terminated when
// size > 0): the errno text, followed by " (note)" when there is a note.
const char *osErrorGetLastText(char *buf, size_t size);

// Clears this thread's last error (and its note).
void osErrorClear();

// The failure returns shared by the os* functions: each sets this thread's
// last error and gives the result code for the caller to return.
// osErrorFailArg: EINVAL and OS_ERR_ARG, for a bad argument.
int osErrorFailArg();

// osErrorFailErrno: the errno value, and OS_ERR_MEMORY for ENOMEM, else
// OS_ERR_SYSTEM, for a failed system call.
int osErrorFailErrno(int errnoValue);

// osErrorFailTimeout: ETIMEDOUT with WAIT_TIMEOUT, and OS_ERR_TIMEOUT, for a
// wait that ran out of time.
int osErrorFailTimeout();

// Default Win32 code of an errno value (ERROR_GEN_FAILURE when there is none).
uint32_t osErrorToWin32(int errnoValue);

// WinSock code of an errno value (the errno value itself when there is none).
// Note: a non-blocking connect reports EINPROGRESS here but WSAEWOULDBLOCK on
// Windows; the socket layer translates that one case itself.
int osErrorToWinSock(int errnoValue);

// WinSock code of a getaddrinfo result (EAI_*): 0 for 0, WSAHOST_NOT_FOUND,
// WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA; EAI_SYSTEM maps errno.
int osErrorFromAddrInfo(int eaiCode);

// Thread-safe text of an errno value, written into buf (always terminated
// when size > 0); returns buf.
const char *osErrorGetText(int errnoValue, char *buf, size_t size);
