/*
 * Carries Windows-style service control over to systemd: it writes and edits a unit file, asks the
 * manager for work by running systemctl, and reports the process's own state through notification
 * messages. The svcctl functions work on a ServiceController, which svcctlOpen fills with a
 * checked name and a unit directory and svcctlClose releases; the shell's operations open one, use
 * it and close it again. A start under the manager goes from serviceDispatchStart to
 * serviceDispatchMain, which reports its progress, moves to the unit's working directory and then
 * hands over to serviceStartApplication. The status record is shared between threads, so it is
 * read and written under g_statusLock, which must be free again before serviceReportStatus is
 * called.
 */
#include "service/servicewin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/str.h"
#include "platform/oscrash.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osnotify.h"
#include "platform/osprocess.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/serviceutils.h"

namespace {

constexpr int32_t kSystemctlWaitMs = 30000;  // a manager that does not answer does not hold a start
constexpr const char *kMarker = "norespawn.dat";
constexpr const char *kCrashLine = "SERVICE: Service Control Stop.\n";

// Guards g_status and g_checkPoint. It is not recursive, so a caller that still holds it when it
// calls serviceReportStatus or serviceGetStatusRecord would block itself.
std::mutex g_statusLock;
ServiceStatusRecord g_status = {0x30, SERVICE_STATE_STOPPED, 3, 0, 0, 0, 0};
// The next checkpoint number. It keeps counting when serviceDispatchMain resets g_status, so a
// number is not handed out again by a second start.
uint32_t g_checkPoint = 1;

// A unit name systemd accepts: letters, digits and ":-_.\".
bool validUnitName(const char *name) {
  // The accepted set has no '/', so the name plus ".service" stays a single file name inside the
  // unit directory.
  if (!name || !*name || std::strlen(name) > 200) return false;
  for (const char *p = name; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
              c == '-' || c == '_' || c == '.' || c == '\\';
    if (!ok) return false;
  }
  return true;
}

// Finds the directory in a fixed order: the environment variable, then ServiceUnitDirectory of the
// [Service] section, then the built-in default. An empty value counts as absent at both steps, and
// a configuration file that cannot be opened simply leaves the default.
std::string unitDirectory() {
  const char *env = std::getenv("TAMRIX_SYSTEMD_UNIT_DIR");
  if (env && *env) return env;
  std::string dir = SERVICE_UNIT_DIRECTORY_DEFAULT;
  ConfigFile *cfg = nullptr;
  char *fileName = nullptr;
  bool opened = serviceConfigFileName(serviceGetName(), &fileName) == SERVICE_OK &&
                configOpenReadOnly(&cfg, fileName) == 0 && cfg;
  std::free(fileName);
  if (opened) {
    char *value = nullptr;
    configGetString(cfg, "Service", "ServiceUnitDirectory", &value, nullptr);
    if (value && *value) dir = value;
    std::free(value);
  }
  configFree(&cfg);
  return dir;
}

std::string unitPath(const ServiceController *c) {
  return std::string(c->unitDirectory) + "/" + c->name + ".service";
}

// Runs systemctl with the arguments and waits (bounded): its exit status,
// or -1 when it cannot be run or does not end in time.
int runSystemctl(const std::vector<std::string> &args) {
  const char *env = std::getenv("TAMRIX_SYSTEMCTL");
  std::string program = env && *env ? env : "systemctl";
  // The vector holds bare pointers into program and args, so both must stay alive and unchanged
  // until the spawn call has taken them.
  std::vector<const char *> argv{program.c_str()};
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int64_t pid = 0;
  if (osProcessSpawn(program.c_str(), argv.data(), nullptr, OS_SPAWN_WAITABLE | OS_SPAWN_SEARCH_PATH, &pid) != 0)
    return -1;
  int code = -1;
  // A timeout gives the same -1 as a failed spawn, so callers can't tell them apart. A plain
  // "start" waits for the unit to come up, so a service that needs more than 30 seconds also ends
  // here.
  if (osProcessWait(pid, kSystemctlWaitMs, &code) != 0) return -1;
  return code;
}

// systemd keeps unit files in memory; without a reload it would go on using what it read before a
// unit was written or removed. The result is ignored because the file change itself already
// stands.
void reloadManager() { runSystemctl({"daemon-reload"}); }

// Access denied, as the manager would say it.
int accessOrFailed(int err, int other) { return (err == EACCES || err == EPERM || err == EROFS) ? SVCCTL_ERR_ACCESS : other; }

bool hasControlCharacter(const std::string &text) {
  // The bytes are taken as unsigned so that UTF-8 text passes: 0xC3 is 195 here, while as a signed
  // char it would be -61 and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A value written unquoted at the end of a line that cannot stand there: a
// control character (a line end would start a line), or a backslash at its
// end (the manager joins such a line with the next one).
bool breaksUnitLine(const std::string &text) {
  return hasControlCharacter(text) || (!text.empty() && text.back() == '\\');
}

// A value with the manager's specifiers ('%') kept literal.
std::string escapeSpecifiers(const std::string &text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Undoes escapeSpecifiers: "50%%" becomes "50%". A single '%' stays as it is, so a specifier
// somebody wrote into the unit by hand comes through unexpanded.
std::string unescapeSpecifiers(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') i++;
  }
  return out;
}

// One word of ExecStart=: in double quotes, with '\' and '"' escaped, and
// '%' and '$' doubled, so that neither specifiers nor variables are expanded.
std::string quoteWord(const std::string &word) {
  // For example, the word a"b$c becomes "a\"b$$c" with its outer quotes. The quotes also keep a
  // word with spaces, or an empty word, as one argument.
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

// Reads the unit file: 0, or a controller result with the reason.
int readUnit(const ServiceController *c, std::string *text) {
  char *data = nullptr;
  int64_t n = fileReadAll(unitPath(c).c_str(), &data);
  if (n < 0 || !data) {
    // The error is fetched before the buffer is freed, so that the clean-up can't disturb it.
    int err = fileLastErrno();
    std::free(data);
    return accessOrFailed(err, SVCCTL_ERR_FAILED);
  }
  text->assign(data, static_cast<size_t>(n));
  std::free(data);
  return SVCCTL_OK;
}

// Writes text as a new file beside path and renames it over path.
int replaceUnit(const std::string &path, const std::string &text) {
  // The process id keeps two processes from sharing a temporary file, and the ending, as in
  // "demo.service.new-4242", keeps systemd from taking the file for a unit. It lies in the same
  // directory because a rename can't cross file systems.
  std::string temp = path + ".new-" + std::to_string(osProcessGetId());
  int fd = -1;
  if (osFileOpen(temp.c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_EXCLUSIVE, 0644, &fd) != OS_OK)
    return accessOrFailed(osErrorGet(), SVCCTL_ERR_FAILED);
  // The data is synced before the rename; otherwise a power loss could leave the unit's name
  // pointing at an empty or partial file.
  bool ok = osFileWrite(fd, text.data(), text.size()) == static_cast<int64_t>(text.size()) && osFileSync(fd) == OS_OK;
  // The close stands first in the expression so that it runs even when the write failed; in the
  // other order the descriptor would leak.
  ok = osFileClose(fd) == OS_OK && ok;
  // The new file keeps the permissions the unit had.
  OsFileInfo old{};
  // When the old unit can't be examined, ok stays true and the new file keeps the mode it was
  // created with. Only a failed mode change stops the replacement.
  if (ok && osFileStat(path.c_str(), &old) == OS_OK) ok = osFileSetMode(temp.c_str(), old.mode & 07777) == OS_OK;
  if (!ok || osFileReplace(temp.c_str(), path.c_str()) != OS_OK) {
    // Saved before the temporary file is removed, since the removal may set an error of its own.
    int err = osErrorGet();
    osFileRemove(temp.c_str());
    return accessOrFailed(err, SVCCTL_ERR_FAILED);
  }
  return SVCCTL_OK;
}

// The unit's text for this process: the working directory and arguments of
// the install (the first argument, when it names a directory, is the
// working directory), less every argument holding "-install".
int buildUnit(const ServiceController *c, std::string *unit) {
  char *exe = nullptr;
  if (osProcessGetExePath(&exe) != OS_OK || !exe) return SVCCTL_ERR_FAILED;
  std::string program = exe;
  std::free(exe);
  int argc = 0;
  char **argv = serviceGetArgv(&argc);
  std::vector<std::string> args;
  // Starts at 1 because the resolved path of the executable takes the place of argv[0].
  for (int i = 1; argv && i < argc; i++)
    if (!std::strstr(argv[i], "-install")) args.emplace_back(argv[i]);
  std::string workDir;
  char *real = nullptr;
  OsFileInfo info{};
  // The real path is taken because systemd wants an absolute WorkingDirectory, while the install
  // may have been given a relative one. If it can't be resolved, the current directory is used and
  // the argument stays in the list.
  if (!args.empty() && osFileStat(args[0].c_str(), &info) == OS_OK && info.isDir &&
      osFileGetRealPath(args[0].c_str(), &real) == OS_OK && real) {
    workDir = real;
    args.erase(args.begin());
  } else {
    char *cwd = nullptr;
    if (osDirGetCurrent(&cwd) != OS_OK || !cwd) {
      std::free(real);
      return SVCCTL_ERR_FAILED;
    }
    workDir = cwd;
    std::free(cwd);
  }
  std::free(real);
  // A value that would break its line of the unit is refused (the words of
  // ExecStart= are quoted: only a line end breaks them).
  bool bad = hasControlCharacter(program) || breaksUnitLine(workDir) || breaksUnitLine(c->name);
  for (const std::string &a : args) bad = bad || hasControlCharacter(a);
  if (bad) return SVCCTL_ERR_FAILED;

  // The working directory is written as the first argument too. An install run as "srv data -x
  // -install" in /opt, where data is a directory, gives the words srv's full path, "/opt/data" and
  // "-x", so the started process sees its directory in the same place as the install did.
  std::string exec = quoteWord(program) + " " + quoteWord(workDir);
  for (const std::string &a : args) exec += " " + quoteWord(a);
  *unit = "# Written by \"" + escapeSpecifiers(program) + " -install\"; \"-uninstall\" removes it.\n"
          "[Unit]\n"
          "Description=" + escapeSpecifiers(c->name) + "\n"
          "Wants=network-online.target\n"
          "After=network-online.target\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "NotifyAccess=main\n"
          "WorkingDirectory=" + escapeSpecifiers(workDir) + "\n"
          "ExecStart=" + exec + "\n"
          "Restart=on-failure\n"
          "\n"
          "[Install]\n"
          "WantedBy=multi-user.target\n";
  return SVCCTL_OK;
}

// The value of the first "key=" line of the unit text; false when none.
bool unitValue(const std::string &text, const std::string &key, std::string *value, size_t *lineStart = nullptr,
               size_t *lineEnd = nullptr) {
  size_t pos = 0;
  // The bound includes text.size() so that a text ending in a line end is still handled: compare
  // at that position sees an empty string and fails, and the next pos lies beyond the size and
  // ends the loop.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // Matching at the line start together with the '=' keeps longer keys and commented lines out.
    // The section is not looked at, so the first such line of the whole file wins.
    if (text.compare(pos, key.size() + 1, key + "=") == 0) {
      *value = text.substr(pos + key.size() + 1, eol - pos - key.size() - 1);
      if (lineStart) *lineStart = pos;
      // The end excludes the line end, so a caller that replaces the range from start to end keeps
      // the line break.
      if (lineEnd) *lineEnd = eol;
      return true;
    }
    pos = eol + 1;
  }
  return false;
}

const char *stateText(uint32_t state) {
  switch (state) {
    case SERVICE_STATE_STOPPED: return "Stopped";
    case SERVICE_STATE_START_PENDING: return "Starting";
    case SERVICE_STATE_STOP_PENDING: return "Stopping";
    case SERVICE_STATE_RUNNING: return "Running";
    case SERVICE_STATE_CONTINUE_PENDING: return "Continuing";
    case SERVICE_STATE_PAUSE_PENDING: return "Pausing";
    case SERVICE_STATE_PAUSED: return "Paused";
    default: return "Unknown";
  }
}

}  // namespace

// ---- the controller ----

int svcctlOpen(ServiceController **ppController, const char *serviceName) {
  // The caller's pointer must be NULL on entry; a controller that is already open is refused
  // rather than overwritten and leaked.
  if (!ppController || *ppController || !validUnitName(serviceName)) return SVCCTL_ERR_MANAGER;
  std::string dir = unitDirectory();
  OsFileInfo info{};
  // Only the directory is checked. The unit itself may be absent, which an install needs.
  if (osFileStat(dir.c_str(), &info) != OS_OK || !info.isDir) return SVCCTL_ERR_MANAGER;
  auto *c = static_cast<ServiceController *>(memAllocZero(sizeof(ServiceController)));
  if (!c) return SVCCTL_ERR_MANAGER;
  c->valid = 1;
  c->unitDirectory = strDup(dir.c_str());
  c->name = strDup(serviceName);
  if (!c->unitDirectory || !c->name) {
    // The structure was allocated zeroed, so svcctlClose can free a half-filled controller: a name
    // that was not copied is NULL.
    svcctlClose(&c);
    return SVCCTL_ERR_MANAGER;
  }
  *ppController = c;
  return SVCCTL_OK;
}

// Clears the caller's pointer, so closing twice is harmless, and so is closing one that was never
// opened.
int svcctlClose(ServiceController **ppController) {
  if (!ppController || !*ppController) return SVCCTL_OK;
  std::free((*ppController)->unitDirectory);
  std::free((*ppController)->name);
  std::free(*ppController);
  *ppController = nullptr;
  return SVCCTL_OK;
}

int svcctlInstall(ServiceController *controller) {
  if (!controller || !controller->valid) return SVCCTL_ERR_MANAGER;
  std::string unit;
  int rc = buildUnit(controller, &unit);
  if (rc != SVCCTL_OK) return rc;
  // Created exclusively: an existing unit (a second install) is not replaced.
  std::string path = unitPath(controller);
  int fd = -1;
  if (osFileOpen(path.c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_EXCLUSIVE, 0644, &fd) != OS_OK)
    return accessOrFailed(osErrorGet(), SVCCTL_ERR_FAILED);
  bool ok = osFileWrite(fd, unit.data(), unit.size()) == static_cast<int64_t>(unit.size()) && osFileSync(fd) == OS_OK;
  ok = osFileClose(fd) == OS_OK && ok;
  if (!ok) {
    osFileRemove(path.c_str());  // a full disk leaves no half unit behind
    return SVCCTL_ERR_FAILED;
  }
  return SVCCTL_OK;
}

int svcctlUninstall(ServiceController *controller) {
  if (!controller || !controller->valid) return SVCCTL_ERR_MANAGER;
  // A unit that does not exist gives SVCCTL_ERR_MANAGER, while an access error gives
  // SVCCTL_ERR_ACCESS.
  if (osFileRemove(unitPath(controller).c_str()) != OS_OK) return accessOrFailed(osErrorGet(), SVCCTL_ERR_MANAGER);
  return SVCCTL_OK;
}

int svcctlGetDescription(ServiceController *controller, char **description) {
  if (!controller || !controller->valid || !description) return SVCCTL_ERR_MANAGER;
  *description = nullptr;
  std::string text, value;
  int rc = readUnit(controller, &text);
  if (rc != SVCCTL_OK) return rc;
  // A unit without a Description line is not an error: the result is SVCCTL_OK with *description
  // left NULL. A string that is returned belongs to the caller, who frees it.
  if (!unitValue(text, "Description", &value)) return SVCCTL_OK;
  *description = strDup(unescapeSpecifiers(value).c_str());
  return *description ? SVCCTL_OK : SVCCTL_ERR_FAILED;
}

int svcctlSetDescription(ServiceController *controller, const char *description) {
  if (!controller || !controller->valid) return SVCCTL_ERR_MANAGER;
  std::string wanted = description ? description : "";
  // Checked before the unit is read, so a refused text leaves the file untouched. A NULL
  // description has become an empty one by now and writes a bare "Description=".
  if (breaksUnitLine(wanted)) return SVCCTL_ERR_FAILED;
  std::string text, value;
  int rc = readUnit(controller, &text);
  if (rc != SVCCTL_OK) return rc;
  std::string line = "Description=" + escapeSpecifiers(wanted);
  size_t start = 0, end = 0;
  if (unitValue(text, "Description", &value, &start, &end)) {
    text.replace(start, end - start, line);
  } else {
    size_t unitSection = text.find("[Unit]\n");
    if (unitSection == std::string::npos) return SVCCTL_ERR_FAILED;
    // 7 is the length of "[Unit]" plus its line end, so the new line becomes the first one of that
    // section.
    text.insert(unitSection + 7, line + "\n");
  }
  return replaceUnit(unitPath(controller), text);
}

int svcctlStart(ServiceController *controller) {
  if (!controller || !controller->valid) return SVCCTL_ERR_MANAGER;
  int code = runSystemctl({"start", std::string(controller->name) + ".service"});
  if (code == 0) return SVCCTL_OK;
  // A negative code means that systemctl could not be run or did not end in time, not that the
  // unit failed.
  if (code < 0) return SVCCTL_ERR_MANAGER;
  if (code == 5) return SVCCTL_ERR_NOT_STARTABLE;  // systemctl: no such unit
  if (code == 4) return SVCCTL_ERR_ACCESS;         // systemctl: not allowed
  return SVCCTL_ERR_FAILED;
}

int svcctlStop(ServiceController *controller) {
  ServiceStatusRecord status{};
  return svcctlControl(controller, SERVICE_CONTROL_STOP, &status);
}

// Stores the state constant less one, and only on success; after a failure *mapped keeps what the
// caller had in it.
int svcctlGetStatus(ServiceController *controller, int32_t *mapped) {
  ServiceStatusRecord status{};
  int rc = svcctlControl(controller, SERVICE_CONTROL_INTERROGATE, &status);
  if (rc == SVCCTL_OK && mapped) *mapped = static_cast<int32_t>(status.currentState) - 1;
  return rc;
}

int svcctlControl(ServiceController *controller, uint32_t control, ServiceStatusRecord *status) {
  if (!controller || !controller->valid) return SVCCTL_ERR_MANAGER;
  std::string unit = std::string(controller->name) + ".service";
  int code = -1;
  // With --no-block systemctl returns once the stop is queued. Without it, a service stopping
  // itself would wait for its own end.
  if (control == SERVICE_CONTROL_STOP) code = runSystemctl({"stop", "--no-block", unit});
  else if (control == SERVICE_CONTROL_INTERROGATE) code = runSystemctl({"is-active", "--quiet", unit});
  // Controls other than stop and interrogate run nothing and leave code at -1, so they end here as
  // failed, with the state set to stopped.
  if (code < 0) {
    if (status) status->currentState = SERVICE_STATE_STOPPED;
    return SVCCTL_ERR_FAILED;
  }
  // From here on the exit code shapes only the state, not the result: "is-active" answers nonzero
  // for an inactive unit, which is a valid reply. A stop that was accepted leaves the state alone,
  // because the service may still be running.
  if (status) {
    if (control == SERVICE_CONTROL_INTERROGATE)
      status->currentState = code == 0 ? SERVICE_STATE_RUNNING : SERVICE_STATE_STOPPED;
    else if (code != 0)
      status->currentState = SERVICE_STATE_STOPPED;
  }
  return SVCCTL_OK;
}

// ---- the shell's service operations ----

int serviceInstall(const char *description) {
  if (!serviceGetCallbacks()) return SVCCTL_ERR_MANAGER;
  ServiceController *c = nullptr;
  int rc = svcctlOpen(&c, serviceGetName());
  if (rc != SVCCTL_OK) return rc;
  rc = svcctlInstall(c);
  if (rc == SVCCTL_OK) {
    if (description && *description) rc = svcctlSetDescription(c, description);
    // The reload runs even when setting the description failed, because the unit file exists by
    // then. It comes after the description so that the manager reads both changes at once.
    reloadManager();
  }
  svcctlClose(&c);
  return rc;
}

int serviceUninstall() {
  if (!serviceGetCallbacks()) return SVCCTL_ERR_MANAGER;
  ServiceController *c = nullptr;
  int rc = svcctlOpen(&c, serviceGetName());
  if (rc != SVCCTL_OK) return rc;
  rc = svcctlUninstall(c);
  svcctlClose(&c);
  if (rc == SVCCTL_OK) reloadManager();
  return rc;
}

int serviceUpdateDescription(const char *banner) {
  if (!serviceGetCallbacks()) return SVCCTL_ERR_MANAGER;
  if (!banner || !*banner) return SVCCTL_ERR_MANAGER;
  ServiceController *c = nullptr;
  if (svcctlOpen(&c, serviceGetName()) != SVCCTL_OK) return SVCCTL_ERR_MANAGER;
  char *current = nullptr;
  // This value is also the result when the description needs no change, so a caller can't read it
  // as a sure sign of an error.
  int rc = SVCCTL_ERR_MANAGER;
  if (svcctlGetDescription(c, &current) == SVCCTL_OK) {
    bool empty = !current || !*current;
    // Only a text that starts with the fixed eight-letter prefix and differs from the banner is
    // replaced, such as one with an older version number. A description an administrator worded
    // differently is kept.
    bool olderBanner = current && strncasecmp(current, "Morvenda", 8) == 0 && strcasecmp(current, banner) != 0;
    if (empty || olderBanner) rc = svcctlSetDescription(c, banner);
  }
  std::free(current);
  svcctlClose(&c);
  return rc;
}

// Returns only when the first argument is not exactly this switch. Otherwise the process ends here
// with code 0, whatever the manager answered.
void serviceStartServiceSwitch(int argc, char **argv) {
  if (argc < 2 || !argv || !argv[1] || std::strcmp(argv[1], "-STARTSERVICE") != 0) return;
  ServiceController *c = nullptr;
  if (svcctlOpen(&c, serviceGetName()) == SVCCTL_OK) {
    // The manager answers running or stopped, never "continue pending": the
    // start is asked for at once.
    svcctlStart(c);
    svcctlClose(&c);
  }
  std::fflush(stdout);
  std::exit(0);
}

int serviceInstallCrashFilter() { return osCrashFilterInstall("./service.log", kCrashLine, kMarker); }

// Under the manager the unit's Restart=on-failure brings a crashed process back; respawning itself
// as well would make two attempts to start the same service.
void serviceSetCrashRespawn(int autoRestart) { osCrashSetRespawn(autoRestart && !osNotifyIsManaged()); }

void serviceSetCrashReleaseFd(int fd) { osCrashSetReleaseFd(fd); }

// Only announces that the process is stopping; no systemctl command is run, and the caller still
// has to end the process. Without a manager it does nothing and still returns SVCCTL_OK.
int serviceRequestManagerStop(const char *) {
  if (osNotifyIsManaged()) serviceReportStatus(SERVICE_STATE_STOP_PENDING, 0, 0);
  return SVCCTL_OK;
}

int serviceRequestManagerRestart() {
  ServiceController *c = nullptr;
  int rc = svcctlOpen(&c, serviceGetName());
  if (rc != SVCCTL_OK) return rc;
  // Must not block: when this process is the unit's own, systemctl would wait for it to end while
  // it waits for systemctl.
  int code = runSystemctl({"restart", "--no-block", std::string(c->name) + ".service"});
  svcctlClose(&c);
  if (code == 0) return SVCCTL_OK;
  if (code < 0) return SVCCTL_ERR_MANAGER;
  return code == 5 ? SVCCTL_ERR_NOT_STARTABLE : SVCCTL_ERR_FAILED;
}

int serviceDispatchStart(const char *) {
  if (!osNotifyIsManaged()) return SERVICE_NOT_MANAGED;
  int argc = 0;
  char **argv = serviceGetArgv(&argc);
  // Runs in the calling thread, so control comes back here only after the application's run has
  // ended or the start was given up.
  serviceDispatchMain(argc, argv);
  return SVCCTL_OK;
}

void serviceDispatchMain(int argc, char **argv) {
  {
    std::lock_guard<std::mutex> guard(g_statusLock);
    g_status = {0x30, SERVICE_STATE_START_PENDING, 3, 0, 0, 0, 0};
  }
  ServiceCallbacks *table = serviceGetCallbacks();
  if (!table) return;
  // Set before the first report and before the hook, so the table is complete by the time the
  // application's own code runs.
  table->controlHandler = serviceControlHandler;
  serviceReportStatus(SERVICE_STATE_START_PENDING, 0, 3000);
  int32_t hookResult = 0;
  // Only the hook's return value decides; hookResult is passed because the slot's signature asks
  // for it. A nonzero return reports the stopped state and the application is not started.
  if (table->startHook && table->startHook(argc, argv, &hookResult) != 0) {
    serviceReportStatus(SERVICE_STATE_STOPPED, 0, 0);
    return;
  }
  serviceReportStatus(SERVICE_STATE_RUNNING, 0, 0);
  serviceSetWindowsService(1);
  // The move comes before the start because the shell opens files such as "./service.log" relative
  // to the current directory. If the unit can't be read or the directory can't be entered, the
  // application is not started.
  if (!serviceChdirToImage(serviceGetName())) return;
  serviceStartApplication(table);
}

void serviceControlHandler(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      serviceReportStatus(SERVICE_STATE_STOP_PENDING, 0, 0);
      // Blocks until the application has stopped, so the pending state is reported before it and
      // the stopped state after it.
      serviceStop();
      serviceReportStatus(SERVICE_STATE_STOPPED, 0, 0);
      break;
    case SERVICE_CONTROL_PAUSE:
      servicePause();  // reports the paused state
      break;
    case SERVICE_CONTROL_CONTINUE:
      serviceContinue();  // reports the running state
      break;
    // Any other control repeats the current state. The inner block ends the lock before the
    // report, which takes the same lock.
    default: {
      uint32_t state;
      {
        std::lock_guard<std::mutex> guard(g_statusLock);
        state = g_status.currentState;
      }
      serviceReportStatus(state, 0, 0);
    }
  }
}

// Updates the record in every case and sends a message only when a manager started the process.
// Returns 1 when the message was sent, and 0 without a manager or when sending failed.
int serviceReportStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  {
    std::lock_guard<std::mutex> guard(g_statusLock);
    g_status.currentState = state;
    g_status.win32ExitCode = exitCode;
    g_status.waitHint = waitHint;
    g_status.controlsAccepted = state == SERVICE_STATE_START_PENDING ? 0 : 3;
    if (state == SERVICE_STATE_RUNNING || state == SERVICE_STATE_STOPPED) {
      g_status.checkPoint = 0;
    } else {
      // Every state except running and stopped takes a new number, the paused state included, so a
      // reader of the record can see that a report was made.
      g_status.checkPoint = g_checkPoint++;
    }
  }
  if (!osNotifyIsManaged()) return 0;
  std::string message;
  // The unit is written with Type=notify, so a plain "systemctl start" stays waiting until this
  // line arrives.
  if (state == SERVICE_STATE_RUNNING) message = "READY=1\n";
  if (state == SERVICE_STATE_STOP_PENDING) message = "STOPPING=1\n";
  message += std::string("STATUS=") + stateText(state);
  // Milliseconds become microseconds: a hint of 3000 sends 3000000. The value is widened first
  // because in 32 bits the product would overflow for hints above 4294967.
  if (state == SERVICE_STATE_START_PENDING && waitHint > 0)
    message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(waitHint) * 1000);
  if (state == SERVICE_STATE_RUNNING) message += "\nMAINPID=" + std::to_string(osProcessGetId());
  if (state == SERVICE_STATE_STOPPED && exitCode != 0) message += "\nERRNO=" + std::to_string(exitCode);
  return osNotifySend(message.c_str()) == OS_OK ? 1 : 0;
}

// Despite its name it moves to the WorkingDirectory of the unit, not to the place of the
// executable. Returns 1 only when the directory was changed; a bad name, an unreadable unit or a
// missing value gives 0.
int serviceChdirToImage(const char *serviceName) {
  ServiceController *c = nullptr;
  if (svcctlOpen(&c, serviceName) != SVCCTL_OK) return 0;
  std::string text, dir;
  int changed = 0;
  // The unit holds every '%' doubled, so "/data/50%%" must be turned back into "/data/50%" before
  // it is used as a path.
  if (readUnit(c, &text) == SVCCTL_OK && unitValue(text, "WorkingDirectory", &dir) && !dir.empty())
    changed = osDirSetCurrent(unescapeSpecifiers(dir).c_str()) == OS_OK ? 1 : 0;
  svcctlClose(&c);
  return changed;
}

// Returns a copy made under the lock, so the fields belong together even while another thread
// reports a new state.
ServiceStatusRecord serviceGetStatusRecord() {
  std::lock_guard<std::mutex> guard(g_statusLock);
  return g_status;
}
