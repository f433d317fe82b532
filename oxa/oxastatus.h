// oxastatus: the built-in status and help actions every action server
// answers: GETVERSION (versions, server time, query rate, uptime),
// GETREQUESTLOG and GRL (recent requests as an HTML page or XML),
// THREADSTATUS (what each worker does), HELP, CONFIGHELP and GETCONFIGDAT
// (help pages; this system holds no action help or key descriptions), and
// ENCRYPTED (the answer to an encrypted request that could not be decrypted).
//
// Each handler has the OxaActionHandler form and returns 1. The handlers that
// read every worker's slot take the request-log or thread-status lock for
// writing; the query-rate period start has a lock of its own.
#pragma once

#include <cstdint>

#include "oxa/oxatypes.h"

// Time format of the status pages.
constexpr const char *OXA_STATUS_TIME_FORMAT = "DD SHORTMONTH YY HH:NN:SS";

int oxaServerActionGetVersion(OxaServer *server, OxaRequest *request, StringBuffer *body,
                              OxaResponse *response, char **ppExtra);
int oxaServerActionHelp(OxaServer *server, OxaRequest *request, StringBuffer *body,
                        OxaResponse *response, char **ppExtra);
int oxaServerActionGetRequestLog(OxaServer *server, OxaRequest *request, StringBuffer *body,
                                 OxaResponse *response, char **ppExtra);
int oxaServerActionConfigHelp(OxaServer *server, OxaRequest *request, StringBuffer *body,
                              OxaResponse *response, char **ppExtra);
int oxaServerActionGetConfigDat(OxaServer *server, OxaRequest *request, StringBuffer *body,
                                OxaResponse *response, char **ppExtra);
int oxaServerActionThreadStatus(OxaServer *server, OxaRequest *request, StringBuffer *body,
                                OxaResponse *response, char **ppExtra);
int oxaServerActionEncrypted(OxaServer *server, OxaRequest *request, StringBuffer *body,
                             OxaResponse *response, char **ppExtra);

// Sets the start of the query-rate period (seconds since 1970); the run sets
// it to the service's start time.
void oxaStatusSetPeriodStart(int64_t seconds);
// The duration text of a request-log entry: "----" while in progress, else
// seconds ("2.00" + sep + "s") from 1 s on, milliseconds below. New string.
char *oxaStatusDurationText(int32_t status, double seconds, const char *separator);
