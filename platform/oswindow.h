// oswindow: the stand-in for a hidden window that carries stop requests
// between processes. A window titled TITLE is an endpoint socket
// <runtime dir>/window-TITLE that its owning process listens on, plus an
// in-process message queue that a message loop reads. Finding a window is
// asking whether a live endpoint answers; posting to it sends one small
// fixed-size message. Only one live window per title exists: the owner holds
// an OFD lock on <runtime dir>/window-TITLE.lock for the window's life, so a
// second instance is refused and a file left by a crashed owner is replaced.
// Only peers of the same user (or root) are heard.
// Functions return OS_OK or a negative OS_ERR_* code (platform/oserror.h).
#pragma once

#include <cstdint>

// The window messages the program uses (their Win32 numbers).
constexpr uint32_t OS_WM_DESTROY = 0x0002;
constexpr uint32_t OS_WM_CLOSE = 0x0010;
constexpr uint32_t OS_WM_QUERYENDSESSION = 0x0011;
constexpr uint32_t OS_WM_QUIT = 0x0012;
constexpr uint32_t OS_WM_ENDSESSION = 0x0016;
constexpr uint32_t OS_WM_USER = 0x0400;

struct OsWindowMessage {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// The message as it travels between processes: little-endian fields.
struct OsWindowWireMessage {
  uint32_t magic;    // OS_WINDOW_WIRE_MAGIC
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(OsWindowWireMessage) == 24, "window message is 24 bytes on the wire");
constexpr uint32_t OS_WINDOW_WIRE_MAGIC = 0x574D5854;  // "TXMW"

struct OsWindow;

// Creates the window of this process: takes the title's lock and starts
// listening. OS_ERR_BUSY when another live process owns the title.
int osWindowCreate(const char *title, OsWindow **ppWindow);

// Stops listening, removes the endpoint and releases the title. Accepts NULL.
void osWindowDestroy(OsWindow **ppWindow);

// Takes the next message of the window's queue, waiting up to timeoutMs
// (< 0: without limit). OS_OK, or OS_ERR_TIMEOUT.
int osWindowGetMessage(OsWindow *window, OsWindowMessage *msg, int32_t timeoutMs);

// Puts a message into the window's own queue (PostMessage from inside the
// owning process).
int osWindowPostMessage(OsWindow *window, uint32_t message, uint64_t wParam, int64_t lParam);

// 1 when a live window with this title exists (in any process of the user).
// Never waits: an owner too busy to take the connection still counts.
int osWindowFind(const char *title);

// Posts a message to the window with this title in whichever process owns
// it. OS_ERR_SYSTEM when none answers (an owner whose queue stays full for
// 5 s, or that does not acknowledge within 5 s, counts as none).
int osWindowPostTo(const char *title, uint32_t message, uint64_t wParam, int64_t lParam);
