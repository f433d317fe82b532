/*
 * Sets SIGPIPE to SIG_IGN for the whole process, a setting that programs it executes inherit
 * unless reset.
 */
#include "platform/ossignal.h"

#include <signal.h>

#include <cerrno>

#include "platform/oserror.h"

int osSignalIgnorePipe() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}
