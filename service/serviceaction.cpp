/*
 * Answers remote control requests for the service by turning each into calls on the service shell
 * and a state word in the response. Registration binds every action name to its handler and the
 * permission a client needs. The handlers keep no state of their own: they ask the shell whether
 * the service runs or is paused, and choose the word and the call from that. Stop and restart add
 * their word first and hand the real work to a callback meant to run after the reply.
 */
#include "service/serviceaction.h"

#include "oxa/oxaaction.h"
#include "oxa/oxapipe.h"
#include "oxa/oxaresponse.h"
#include "service/serviceport.h"
#include "service/serviceutils.h"
#include "service/servicewin.h"

namespace {

// The null second argument leaves the status element without the "StatusInfo" group that the
// detailed answer uses.
void addStatus(OxaResponse *response, const char *word) { oxaResponseAddString(response, 0, nullptr, "status", word); }

// Leaves the element out when the value is null or empty, so a client must expect it to be
// missing, not blank.
void addIfSet(OxaResponse *response, const char *name, const char *value) {
  if (value && *value) oxaResponseAddString(response, 0, "StatusInfo", name, value);
}

// Adapts the shell call to the callback form of oxaPipeRunAfterReply; the argument is unused,
// hence the null passed with it.
void stopService(void *) { serviceStop(); }

void restartService(void *) { serviceRequestManagerRestart(); }

}  // namespace

void servicePortRegisterActions(OxaServer *server) {
  // State changes are the control clients' (admin); the status actions are
  // the status clients' too (an admin client is a query client as well).
  static const struct {
    const char *name;
    OxaActionHandler handler;
    int32_t permission;
  } kActions[] = {
      {"START", serviceActionStart, OXA_PERMISSION_ADMIN},
      {"STOP", serviceActionStop, OXA_PERMISSION_ADMIN},
      {"PAUSE", serviceActionPause, OXA_PERMISSION_ADMIN},
      {"CONTINUE", serviceActionContinue, OXA_PERMISSION_ADMIN},
      {"RESTART", serviceActionRestart, OXA_PERMISSION_ADMIN},
      {"GETSTATUS", serviceActionGetStatus, OXA_PERMISSION_QUERY},
      {"GETSTATUSINFO", serviceActionGetStatusInfo, OXA_PERMISSION_QUERY},
  };
  for (const auto &a : kActions) {
    OxaAction *action = nullptr;
    // A failed creation skips this entry only; the actions after it are still registered.
    if (oxaActionCreate(a.name, a.handler, 0, nullptr, 0, a.permission, 0, &action) != 0) continue;
    // An action the server did not take still belongs to this loop and is destroyed here.
    if (oxaServerRegisterAction(&server, &action, 0) != 0) oxaActionDestroy(&action);
  }
}

int serviceActionStart(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  // Resumes a paused service and starts no process. The running test comes first, so a service
  // that no longer runs answers "Stopping" even if it is also paused.
  if (!serviceIsRunning()) {
    addStatus(response, SERVICE_STATUS_STOPPING);
  } else if (serviceIsPaused()) {
    serviceContinue();
    addStatus(response, SERVICE_STATUS_STARTING);
  } else {
    addStatus(response, SERVICE_STATUS_RUNNING);
  }
  return 0;
}

int serviceActionStop(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  addStatus(response, SERVICE_STATUS_STOPPING);
  // A repeated STOP gets the same word but schedules no second stop.
  if (!serviceIsRunning()) return 0;
  // The client has the whole reply before the stop begins: the stop ends the
  // process, which would otherwise cut the reply off.
  if (!oxaPipeRunAfterReply(stopService, nullptr)) stopService(nullptr);
  return 0;
}

int serviceActionPause(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  // A second PAUSE changes nothing and answers "Paused"; the first answers "Pausing".
  if (serviceIsPaused()) {
    addStatus(response, SERVICE_STATUS_PAUSED);
  } else {
    servicePause();
    addStatus(response, SERVICE_STATUS_PAUSING);
  }
  return 0;
}

int serviceActionContinue(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  if (serviceIsPaused()) {
    serviceContinue();
    addStatus(response, SERVICE_STATUS_STARTING);
  } else {
    addStatus(response, SERVICE_STATUS_RUNNING);
  }
  return 0;
}

int serviceActionRestart(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  if (!serviceIsWindowsService()) {
    addStatus(response, SERVICE_STATUS_NOT_SERVICE);
    return 0;
  }
  // "Restarting" is said only when the manager is asked to restart, after
  // the reply (the restart stops this process).
  addStatus(response, SERVICE_STATUS_RESTARTING);
  // A zero result means the restart was not queued, so it is done at once.
  if (!oxaPipeRunAfterReply(restartService, nullptr)) restartService(nullptr);
  return 0;
}

int serviceActionGetStatus(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  // Paused is tested before running, so a service that is both reports "Paused".
  if (serviceIsPaused())
    addStatus(response, SERVICE_STATUS_PAUSED);
  else if (serviceIsRunning())
    addStatus(response, SERVICE_STATUS_RUNNING);
  else
    addStatus(response, SERVICE_STATUS_STOPPING);
  return 0;
}

int serviceActionGetStatusInfo(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  oxaResponseAddLong(response, 0, "StatusInfo", "ServiceStartTime", static_cast<long>(serviceGetStartTime()));
  oxaResponseAddString(response, 0, "StatusInfo", "ServiceUtilsVersion", SERVICE_UTILS_VERSION);
  addIfSet(response, "ServiceName", serviceGetName());
  addIfSet(response, "ProductName", serviceGetProductName());
  addIfSet(response, "ProductVersion", serviceGetVersion());
  addIfSet(response, "ProductBuild", serviceGetBuild());
  oxaResponseAddString(response, 0, "StatusInfo", "ServiceStatus",
                       serviceIsPaused() ? SERVICE_STATUS_PAUSED : SERVICE_STATUS_RUNNING);
  if (!serviceIsRunning()) oxaResponseAddString(response, 0, "StatusInfo", "ServiceStatus", SERVICE_STATUS_STOPPING);
  return 0;
}
