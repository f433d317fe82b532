// serviceaction: the service control actions of the SERVICEPORT action
// server: START, STOP, PAUSE, CONTINUE, RESTART (admin clients:
// ServiceControlClients) and GETSTATUS, GETSTATUSINFO (query clients:
// ServiceStatusClients; an admin client is a query client too). Each answers
// one "status" element with a state word (GETSTATUSINFO: the "StatusInfo"
// elements), never errors; state tests and changes go through the service
// shell, which takes the service state lock. A STOP, and a RESTART of a
// service the manager started in the dispatcher form (`systemctl restart`),
// are carried out after the reply has been sent and the connection closed.
// Handlers run on any worker.
#pragma once

struct OxaRequest;
struct OxaResponse;
struct OxaServer;
struct StringBuffer;

// State words of the answers.
constexpr const char *SERVICE_STATUS_RUNNING = "Running";
constexpr const char *SERVICE_STATUS_PAUSED = "Paused";
constexpr const char *SERVICE_STATUS_STOPPING = "Stopping";
constexpr const char *SERVICE_STATUS_STARTING = "Starting";
constexpr const char *SERVICE_STATUS_PAUSING = "Pausing";
constexpr const char *SERVICE_STATUS_RESTARTING = "Restarting";
constexpr const char *SERVICE_STATUS_NOT_SERVICE = "Not implemented: Not a Windows Service";

// Registers the seven actions in the order START, STOP, PAUSE, CONTINUE,
// RESTART, GETSTATUS, GETSTATUSINFO; an action that cannot be made is skipped.
void servicePortRegisterActions(OxaServer *server);

// The handlers (OxaActionHandler): 0 always.
int serviceActionStart(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                       char **ppExtra);
int serviceActionStop(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                      char **ppExtra);
int serviceActionPause(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                       char **ppExtra);
int serviceActionContinue(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                          char **ppExtra);
int serviceActionRestart(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                         char **ppExtra);
int serviceActionGetStatus(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                           char **ppExtra);
int serviceActionGetStatusInfo(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                               char **ppExtra);
