/*
 * Connects a service to its KoVA registry: one path pulls the service's configuration and saves it
 * over the local file, the other announces the service as a child. Both take their settings from
 * kovaReadSettings and talk to the registry through Exchange, which owns the handles of one
 * request and its answer. Fetched text is parsed before the local file is saved over, and a child
 * is added only after the registry has said it does not know the name. The work that can throw
 * sits in the Unguarded functions, whose wrappers turn exceptions into ordinary results.
 */
#include "service/kova.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/host.h"
#include "foundation/str.h"
#include "foundation/url.h"
#include "oxa/oxaclient.h"
#include "oxa/oxaclientexec.h"
#include "platform/osdir.h"
#include "platform/osprocess.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configparse.h"
#include "service/configsave.h"
#include "service/eventlog.h"
#include "service/serviceutils.h"

namespace {

constexpr const char *kSection = "KOVA";
// Searched for as part of the raw answer, so it must match the registry's wording exactly;
// otherwise a refusal is logged as a plain communication failure, without the hint about
// AdminClients.
constexpr const char *kForbidden = "The action you attempted is forbidden by your client";
constexpr int kEventError = 2;

// A connection to the registry and a command; both freed by the destructor.
struct Exchange {
  OxaConnection *connection = nullptr;
  OxaCommand *command = nullptr;
  OxaResult *result = nullptr;
  // Starts as an error so that an exchange whose open failed, and which was therefore never run,
  // counts as failed in success() and in the callers' checks of rc.
  int rc = OXA_CLIENT_ERR_ARGUMENT;
  // The handles are raw pointers, so an Exchange must not be copied: both copies would destroy the
  // same objects.
  ~Exchange() {
    oxaClientDestroy(&connection);
    oxaClientDestroy(&command);
    oxaClientDestroy(&result);
  }
  // Must succeed before param or run is used. Handles made before a failure are left to the
  // destructor, so a caller can simply return.
  bool open(const char *host, int32_t port, int32_t retries, int32_t timeout, const char *action) {
    if (oxaClientCreate(&connection, OXA_CLIENT_CONNECTION) != OXA_CLIENT_OK ||
        oxaClientCreate(&command, OXA_CLIENT_COMMAND) != OXA_CLIENT_OK)
      return false;
    oxaClientSetString(connection, "OXAO HOST", host);
    oxaClientSetInt(connection, "OXAO PORT", port);
    // Retries below 1 and a negative time-out are not passed on, which leaves the client library's
    // own values in force; a time-out of 0 is passed on.
    if (retries >= 1) oxaClientSetRetries(connection, retries);
    if (timeout >= 0) oxaClientSetTimeout(connection, timeout);
    return oxaClientSetString(command, "OXAO COMMAND", action) == OXA_CLIENT_OK;
  }
  // A NULL value is sent as an empty text, so optional fields such as PRODUCTUID need no check by
  // the caller.
  void param(const char *name, const char *value) { oxaClientSetString(command, name, value ? value : ""); }
  void param(const char *name, int32_t value) { oxaClientSetInt(command, name, value); }
  // Drops the answer of an earlier run first, so result belongs to the latest call. The code is
  // kept in rc for success() and for callers that ignore the return value.
  int run() {
    oxaClientDestroy(&result);
    rc = oxaClientExecute(connection, command, &result);
    return rc;
  }
  // Two levels must hold: the exchange itself worked, and the registry's answer reports success.
  // With rc OK and this false, the registry did answer but turned the action down.
  bool success() const { return rc == OXA_CLIENT_OK && oxaClientIsSuccess(result); }
  // The raw answer holds the registry's refusal of this client.
  bool forbidden() const {
    const char *data = result ? oxaClientPeekString(result, "OXAO DATA") : nullptr;
    return data && std::strstr(data, kForbidden);
  }
  // Returns "" alike for no answer, a missing node and an empty node; callers cannot tell these
  // apart.
  std::string nodeValue(const char *name) const {
    char *value = nullptr;
    std::string out;
    if (result && oxaClientGetNodeValue(result, name, &value) == OXA_CLIENT_OK && value) out = value;
    std::free(value);
    return out;
  }
};

// A fetch failure: the service log and an error event.
void reportFetchFailure(const char *message) {
  // The message goes through "%s" here and below so that a percent sign in it is not taken as a
  // format directive.
  servicePrintf("%s", message);
  const char *product = serviceGetProductName();
  EventSink *sink = nullptr;
  // The product name serves as the event source. Without one, or when the sink cannot be opened,
  // the failure is found in the service log only.
  if (product && *product && eventsinkOpen(&sink, product) == 0) {
    eventsinkWrite(sink, kEventError, "%s", message);
    eventsinkClose(&sink);
  }
}

int countSections(const ConfigFile *cfg) {
  int n = 0;
  for (const ConfigSection *s = cfg->firstSection; s; s = s->next) n++;
  return n;
}

bool empty(const char *text) { return !text || !*text; }

// The executable's path, made absolute against the working directory.
char *executablePath() {
  // The caller frees the result. NULL means the path is unknown, which later makes
  // kovaRegisterChild refuse the record.
  char *path = nullptr;
  if (osProcessGetExePath(&path) != 0 || !path) return nullptr;
  if (path[0] == '/') return path;
  char *cwd = nullptr;
  // Without a working directory the relative path is still handed out, so the result is absolute
  // only when this call succeeds.
  if (osDirGetCurrent(&cwd) != 0 || !cwd) return path;
  std::string relative = path;
  // rfind with position 0 tests the start only. With the working directory "/opt/app", "./bin/run"
  // becomes "bin/run" and then "/opt/app/bin/run".
  if (relative.rfind("./", 0) == 0) relative = relative.substr(2);
  char *absolute = strDup((std::string(cwd) + "/" + relative).c_str());
  std::free(cwd);
  std::free(path);
  return absolute;
}

}  // namespace

namespace {

void kovaReadSettingsUnguarded(const ConfigFile *cfg, char **childPrefix, char **thisHost, char **host,
                               int32_t *port, int32_t *timeout, int32_t *retries, int32_t *childTimeout,
                               int32_t *servicePort, int *autoRegister, int *autoUpdateConfiguration) {
  if (!cfg || !childPrefix || !thisHost || !host || !port || !timeout || !retries || !childTimeout ||
      !servicePort)
    return;
  // Read before the host because the default child prefix below is built from both; -1 marks a
  // port that is not configured.
  configGetLong(cfg, "Service", "ServicePort", servicePort, -1);
  // The host this service is reached under: ServiceHost, else the first
  // local address.
  char *ownHost = nullptr;
  configGetString(cfg, "Service", "ServiceHost", &ownHost, nullptr);
  // An empty ServiceHost counts as absent, and its string is released before the pointer is
  // reused.
  if (empty(ownHost)) {
    std::free(ownHost);
    ownHost = hostFirstLocalAddress(nullptr);
  }
  // Default child prefix: host "alpha" with port 7000 gives "alpha_7000", and with port -1 just
  // "alpha". With no host at all the default is NULL.
  std::string prefix;
  if (ownHost) {
    prefix = ownHost;
    if (*servicePort >= 0) prefix += "_" + std::to_string(*servicePort);
  }
  configGetString(cfg, kSection, "ChildPrefix", childPrefix, ownHost ? prefix.c_str() : nullptr);
  configGetString(cfg, kSection, "ThisHost", thisHost, ownHost);
  // Released only now because it is the default for ThisHost in the read above.
  std::free(ownHost);
  configGetString(cfg, kSection, "Host", host, nullptr);
  configGetLong(cfg, kSection, "Port", port, 0);
  configGetLong(cfg, kSection, "Timeout", timeout, KOVA_DEFAULT_TIMEOUT_MS);
  configGetLong(cfg, kSection, "Retries", retries, KOVA_DEFAULT_RETRIES);
  configGetLong(cfg, kSection, "ChildTimeOut", childTimeout, KOVA_DEFAULT_CHILD_TIMEOUT_MS);
  // These two holders may be NULL, unlike those checked at the top; a caller that does not need
  // the flag leaves it out.
  if (autoRegister) configGetBool(cfg, kSection, "AutoRegister", autoRegister, 1);
  if (autoUpdateConfiguration) configGetBool(cfg, kSection, "AutoUpdateConfiguration", autoUpdateConfiguration, 0);
}

}  // namespace

// Callers should preset their variables: after a refused argument or an exception, outputs not yet
// reached keep their earlier values.
void kovaReadSettings(const ConfigFile *cfg, char **childPrefix, char **thisHost, char **host, int32_t *port,
                      int32_t *timeout, int32_t *retries, int32_t *childTimeout, int32_t *servicePort,
                      int *autoRegister, int *autoUpdateConfiguration) {
  try {
    kovaReadSettingsUnguarded(cfg, childPrefix, thisHost, host, port, timeout, retries, childTimeout, servicePort,
                              autoRegister, autoUpdateConfiguration);
  } catch (...) {  // no memory: the settings keep what they were given
  }
}

static int kovaConfigFetchUnguarded(const char *configFileName) {
  ConfigFile *cfg = nullptr;
  if (empty(configFileName) || configOpenReadOnly(&cfg, configFileName) != 0 || !cfg) return KOVA_FETCH_DONE;
  char *prefix = nullptr, *thisHost = nullptr, *host = nullptr;
  int32_t port = 0, timeout = 0, retries = 0, childTimeout = 0, servicePort = -1;
  int autoRegister = 1, autoUpdate = 0;
  kovaReadSettings(cfg, &prefix, &thisHost, &host, &port, &timeout, &retries, &childTimeout, &servicePort,
                   &autoRegister, &autoUpdate);
  // The section list belongs to cfg, so everything needed from it is worked out before configFree
  // below; afterwards this pointer must not be used.
  const ConfigSection *first = cfg->firstSection;
  // A file with nothing but [KOVA] is only a pointer to the registry, so it triggers the fetch
  // even when AutoUpdateConfiguration is off. The name comparison is case-sensitive.
  bool onlyKova = countSections(cfg) == 1 && first && first->name && std::strcmp(first->name, "KOVA") == 0;
  bool wanted = (autoUpdate || onlyKova) && !empty(host) && port > 0 && !empty(prefix);
  configFree(&cfg);
  if (wanted) {
    Exchange x;
    char subtype[1024] = "";
    serviceReadProductSubtype(subtype, sizeof subtype);
    if (x.open(host, port, retries, timeout, "ACTION=CHILDGETCONFIG")) {
      x.param("PRODUCTTYPE", serviceGetProductName());
      x.param("PRODUCTSUBTYPE", subtype);
      x.param("ID", prefix);
      x.run();
    }
    const char *head = "Cannot retrieve configuration file from KoVA.";
    std::string data = x.nodeValue("vorn:ConfigurationData");
    // The order of the tests matters: a failed open or run shows in rc, a refusal shows only once
    // rc is OK, and an empty node means something only after a successful answer.
    if (x.rc != OXA_CLIENT_OK) {
      reportFetchFailure((std::string(head) + " Communication failure. Using cached configuration").c_str());
    } else if (!x.success()) {
      reportFetchFailure(
          (std::string(head) + " KoVA does not contain an entry for this child").c_str());
    } else if (data.empty()) {
      reportFetchFailure((std::string(head) + " Empty Tag value").c_str());
    } else {
      // The decoding works in place and can shorten the text: "a%20b" has 5 characters, "a b" has
      // 3. The resize cuts off what remains behind the new terminator.
      std::string text = data;
      urlDecode(text.data());
      text.resize(std::strlen(text.c_str()));
      // The new object carries the local file's name, so saving it replaces that file. The save
      // comes last, after a complete parse, so unreadable text from the registry never reaches the
      // disk.
      ConfigFile *fetched = nullptr;
      if (configCreateEmpty(&fetched, configFileName) == 0 && fetched &&
          configParseCopy(fetched, text.c_str()) == 0) {
        // Must be set before configSave, since it decides the form in which the file is stored.
        fetched->enciphered = 1;
        if (configSave(fetched) == 0)
          servicePrintf("Successfully retrieved configuration file from KoVA");
        else
          reportFetchFailure((std::string(head) + " The file cannot be written. Using cached configuration")
                                 .c_str());
      } else {
        reportFetchFailure((std::string(head) + " The configuration cannot be read. Using cached configuration")
                               .c_str());
      }
      configFree(&fetched);
    }
  }
  std::free(prefix);
  std::free(thisHost);
  std::free(host);
  return KOVA_FETCH_DONE;
}

// Asks with CHILDLIST whether the name is known, then adds it with CHILDADD. A record that fails
// the first check, or an open that fails, gives 0 without a log message; the later outcomes are
// logged here.
static int kovaRegisterChildUnguarded(const KovaRegistration *r) {
  if (!r || empty(r->registryHost) || empty(r->childName) || empty(r->thisHost) || empty(r->serviceName) ||
      empty(r->scm) || empty(r->path) || r->registryPort < 1 || r->servicePort < 1 || r->actionPort < 1 ||
      r->childTimeout < 1)
    return 0;
  const char *host = r->registryHost;
  // Widened to long to match the %ld in the messages below.
  long port = r->registryPort;
  Exchange list;
  if (!list.open(host, r->registryPort, r->connectionRetries, r->connectionTimeout, "ACTION=CHILDLIST")) return 0;
  list.param("TARGETCSVS", r->childName);
  list.run();
  if (list.rc != OXA_CLIENT_OK) {
    if (list.forbidden())
      servicePrintf("Failed to communicate with KoVA running on %s:%ld. Forbidden Action, check the value of "
                    "the KoVA AdminClients setting",
                    host, port);
    else
      servicePrintf("Failed to communicate with the KoVA running on %s:%ld", host, port);
    return 0;
  }
  // The list was filtered by the child's name, so success means an entry already exists. This
  // makes repeated starts harmless: the service is not added twice.
  if (list.success()) {
    servicePrintf("Child %s already exists in the KoVA running on %s:%ld, suppressing registration",
                  r->childName, host, port);
    return 1;
  }
  // The one failed answer that leads on to CHILDADD is "no target matched". With a different error
  // it is unknown whether the child exists, so nothing is added.
  if (list.nodeValue("errorcode") != "ERRORNOTARGETMATCHED") {
    if (list.forbidden())
      servicePrintf("Failed to communicate with KoVA running on %s:%ld. Forbidden Action, check the value of "
                    "the KoVA AdminClients setting",
                    host, port);
    else
      servicePrintf("Failed to communicate with KoVA running on %s:%ld", host, port);
    return 0;
  }
  // A fresh exchange, so that TARGETCSVS and the answer of the list request are not carried into
  // the add request.
  Exchange add;
  if (!add.open(host, r->registryPort, r->connectionRetries, r->connectionTimeout, "ACTION=CHILDADD")) return 0;
  add.param("NAME", r->childName);
  add.param("HOST", r->thisHost);
  add.param("SERVICENAME", r->serviceName);
  add.param("SCM", r->scm);
  add.param("PATH", r->path);
  add.param("SERVICEPORT", r->servicePort);
  add.param("OXAPORT", r->actionPort);
  add.param("TIMEOUT", r->childTimeout);
  add.param("AUDITINTERVAL", "12 hours");
  // Set on the command directly because param has no boolean form; a 0 or 1 given to param would
  // be sent as an integer.
  oxaClientSetBool(add.command, "AUDITENABLED", 0);
  add.param("PRODUCTUID", r->productUid);
  add.run();
  // Only an argument error is singled out here. Other failures of the exchange make success()
  // false and end in one of the last two messages.
  if (add.rc == OXA_CLIENT_ERR_ARGUMENT) {
    servicePrintf("Failed to add child %s to the KoVA running on %s:%ld", r->childName, host, port);
    return 0;
  }
  if (add.success()) {
    servicePrintf("Successfully registered with KoVA running on %s:%ld", host, port);
    return 1;
  }
  if (add.forbidden())
    servicePrintf("Failed to register with KoVA running on %s:%ld. Forbidden Action, check the value of the KoVA "
                  "AdminClients setting",
                  host, port);
  else
    servicePrintf("Failed to register with KoVA running on %s:%ld", host, port);
  return 0;
}

void kovaFreeRegistration(KovaRegistration **registration) {
  if (!registration || !*registration) return;
  KovaRegistration *r = *registration;
  std::free(r->registryHost);
  std::free(r->childName);
  std::free(r->thisHost);
  std::free(r->serviceName);
  std::free(r->scm);
  std::free(r->path);
  std::free(r->productUid);
  std::free(r);
  *registration = nullptr;
}

// A missing registry host, port or own address skips registration silently, as for a service that
// uses no registry; the result is still KOVA_OK.
static int kovaRegisterUnguarded() {
  char *fileName = nullptr;
  if (serviceConfigFileName(serviceGetName(), &fileName) != SERVICE_OK || !fileName) return KOVA_ERR_OPEN;
  ConfigFile *cfg = nullptr;
  int rc = serviceOpenConfig(&cfg, fileName, CONFIG_OPEN_WRITABLE);
  std::free(fileName);
  if (rc != 0 || !cfg) return KOVA_ERR_OPEN;
  char *prefix = nullptr, *thisHost = nullptr, *host = nullptr;
  int32_t port = 0, timeout = 0, retries = 0, childTimeout = 0, servicePort = -1;
  int autoRegister = 1, autoUpdate = 0;
  kovaReadSettings(cfg, &prefix, &thisHost, &host, &port, &timeout, &retries, &childTimeout, &servicePort,
                   &autoRegister, &autoUpdate);
  if (!empty(host) && port > 0 && !empty(thisHost)) {
    if (!autoRegister) {
      servicePrintf("KoVA AutoRegister is disabled. If you wish to configure this product to automatically "
                    "register with a KoVA see the manual for the necessary configuration settings");
    } else {
      // Zeroed memory lets kovaFreeRegistration release the record whichever strings were filled
      // in, since free accepts NULL.
      auto *r = static_cast<KovaRegistration *>(std::calloc(1, sizeof(KovaRegistration)));
      if (r) {
        const char *name = serviceGetName() ? serviceGetName() : "";
        r->registryHost = strDup(host);
        r->registryPort = port;
        // With prefix "alpha_7000" and service name "search" the child is called
        // "alpha_7000_search". The registry is asked for this name, so changing its form makes
        // known services register anew.
        r->childName = strDup((std::string(prefix ? prefix : "") + "_" + name).c_str());
        r->thisHost = strDup(thisHost);
        r->serviceName = strDup(name);
        r->scm = strDup(serviceIsWindowsService() ? "TRUE" : "FALSE");
        r->path = executablePath();
        r->productUid = hostProductUidText();
        r->servicePort = servicePort;
        // A missing port becomes 0 here, and a missing ServicePort stays -1; kovaRegisterChild
        // rejects both, so such a service is not registered.
        configGetLong(cfg, "SERVER", "Port", &r->actionPort, 0);
        r->childTimeout = childTimeout;
        r->connectionTimeout = timeout;
        r->connectionRetries = retries;
        // The outcome is not passed on; an operator learns of it from the service log.
        kovaRegisterChild(r);
        kovaFreeRegistration(&r);
      }
    }
  }
  std::free(prefix);
  std::free(thisHost);
  std::free(host);
  configFree(&cfg);
  return KOVA_OK;
}

int kovaConfigFetch(const char *configFileName) {
  try {
    return kovaConfigFetchUnguarded(configFileName);
  } catch (...) {  // no memory: the file stays as it is
    return KOVA_FETCH_DONE;
  }
}

int kovaRegisterChild(const KovaRegistration *registration) {
  try {
    return kovaRegisterChildUnguarded(registration);
  } catch (...) {
    return 0;
  }
}

// An exception also gives KOVA_OK, so a caller sees an error only when the configuration could not
// be opened.
int kovaRegister() {
  try {
    return kovaRegisterUnguarded();
  } catch (...) {
    return KOVA_OK;
  }
}
