// kova: the service-registry client. A service can be a child of a KOVA
// service registry, a separate action server that keeps a list of child
// services and their configurations. Driven by the [KOVA] section of the
// service's configuration file, the client fetches the service's
// configuration from the registry at start-up (CHILDGETCONFIG) and stores it
// as the local configuration file, and registers the service as a child
// (CHILDLIST, then CHILDADD). Every exchange goes through the action-protocol
// client (oxa/oxaclient.h, oxa/oxaclientexec.h).
//
// The service shell calls kovaConfigFetch while it starts (before the
// configuration is read for real) and kovaRegister among its start-up tasks.
// Registry failures never stop the service: messages go to the service log
// (servicePrintf), fetch failures also to the event log as errors.
//
// Strings handed out are malloc'd (free to release). The functions may be
// called from any thread; they share no state of their own.
#pragma once

#include <cstdint>

struct ConfigFile;

// Results.
constexpr int KOVA_OK = 0;              // kovaRegister: the configuration was read
constexpr int KOVA_ERR_OPEN = -1;       // kovaRegister: the configuration file cannot be opened
constexpr int KOVA_FETCH_DONE = -3;     // kovaConfigFetch: always (the result carries no meaning)

// [KOVA] defaults.
constexpr int32_t KOVA_DEFAULT_TIMEOUT_MS = 120000;
constexpr int32_t KOVA_DEFAULT_RETRIES = 5;
constexpr int32_t KOVA_DEFAULT_CHILD_TIMEOUT_MS = 120000;

// What a registration sends; strings are owned copies.
struct KovaRegistration {
  char *registryHost;
  int32_t registryPort;
  char *childName;      // ChildPrefix + "_" + service name
  char *thisHost;       // the address the registry uses to reach this service
  char *serviceName;
  char *scm;            // "TRUE" when running as a system service, else "FALSE"
  char *path;           // the executable, absolute
  char *productUid;     // ten digits
  int32_t servicePort;
  int32_t actionPort;   // [SERVER] Port
  int32_t childTimeout;
  int32_t connectionTimeout;
  int32_t connectionRetries;
};

// Fetches the configuration from the registry when [KOVA]
// AutoUpdateConfiguration is true or the file holds nothing but a [KOVA]
// section, and replaces the file by it (stored scrambled). Always -3.
int kovaConfigFetch(const char *configFileName);

// Registers the service with the registry named in the shell's configuration
// file: 0 once the file was read, whatever the registration's outcome; -1
// when the file cannot be opened.
int kovaRegister();

// Reads the [KOVA] settings of cfg (with their defaults; see the table in the
// module's description). Nothing is read unless cfg and every pointer up to
// servicePort are given; the strings are new (NULL when absent and without
// a default).
void kovaReadSettings(const ConfigFile *cfg, char **childPrefix, char **thisHost, char **host, int32_t *port,
                      int32_t *timeout, int32_t *retries, int32_t *childTimeout, int32_t *servicePort,
                      int *autoRegister, int *autoUpdateConfiguration);

// Registers the child unless the registry knows it already: 1 when it is
// registered (now or before), 0 otherwise (nothing is sent unless the texts
// are non-empty and the ports and child time-out are at least 1).
int kovaRegisterChild(const KovaRegistration *registration);

// Frees the record and its strings and clears the holder; accepts NULL.
void kovaFreeRegistration(KovaRegistration **registration);
