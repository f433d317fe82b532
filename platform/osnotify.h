// osnotify: status reports to the service manager that started this process
// (systemd's notification protocol): one datagram of "KEY=value" lines, sent
// to the AF_UNIX socket named by $NOTIFY_SOCKET (a path, or "@name" for the
// abstract namespace). A process that was not started that way has no such
// variable, and nothing is sent. Thread-safe; nothing is kept open.
#pragma once

// 1 when $NOTIFY_SOCKET names a socket (started by the service manager).
int osNotifyIsManaged();

// Sends state ("READY=1", "STOPPING=1", "STATUS=...", several joined by
// '\n'). OS_OK when sent; OS_ERR_ARG for an empty state or one of more than
// 4096 bytes; OS_ERR_SYSTEM with ENOENT when the process is not managed, else
// with the reason of the failed socket call.
int osNotifySend(const char *state);
