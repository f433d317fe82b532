/*
 * Provides process start-up, threads, program naming, version answers and system figures on top of
 * the platform layer's os functions. Process-wide state is the started flag, the configuration
 * lock and the probe word; the context pointer exists once per thread. A new thread enters through
 * platThreadMain, which unpacks a heap record before calling the caller's routine. A version
 * request builds its line from platProgramName and platRevisionFromKeyword, then either ends the
 * process or logs the line.
 */
#include "foundation/plat.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <string>

#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "platform/oserror.h"
#include "platform/osprocess.h"
#include "platform/ossignal.h"
#include "platform/ossys.h"
#include "platform/osthread.h"
#include "service/config.h"
#include "service/globallog.h"

namespace {

std::atomic<bool> g_started{false};
thread_local void *g_threadContext = nullptr;

// The local static is constructed on first use, so the lock works even before morvendaInit. Being
// recursive, it needs one unlock for each lock taken by its owner.
std::recursive_mutex &platConfigMutex() {
  static std::recursive_mutex lock;
  return lock;
}

volatile uint32_t g_probeWord = 1;

// What a new thread needs before it runs the caller's routine.
struct ThreadStart {
  ThreadStartRoutine routine;
  void *arg;
  std::promise<uint32_t> *id;  // mode 1: the new thread reports its id here
};

// Owns the record passed to it: the fields are copied and the record deleted first, so nothing
// leaks however long the routine runs. The id is reported before the routine starts because the
// creator is blocked waiting for it.
uint32_t platThreadMain(void *p) {
  ThreadStart start = *static_cast<ThreadStart *>(p);
  delete static_cast<ThreadStart *>(p);
  if (start.id) start.id->set_value(static_cast<uint32_t>(osThreadGetCurrentId()));
  return start.routine(start.arg);
}

// True when text ends with ".exe" at position i (any case).
bool platIsExeAt(const char *text) {
  // Setting bit 0x20 folds ASCII capitals to lower case, so ".EXE" and ".Exe" match too. The
  // caller must guarantee four readable characters.
  return text[0] == '.' && (text[1] | 0x20) == 'e' && (text[2] | 0x20) == 'x' && (text[3] | 0x20) == 'e';
}

}  // namespace

extern "C" int morvendaInit(void) {
  // The atomic exchange lets exactly one caller continue, even when several threads call at once.
  // The context reset below affects that caller's thread only.
  if (g_started.exchange(true)) return 0;
  platConfigMutex();
  g_threadContext = nullptr;
  osSignalIgnorePipe();
  return 0;
}

extern "C" int morvendaShutDown(void) { return 0; }

void platConfigLock() { platConfigMutex().lock(); }

void platConfigUnlock() { platConfigMutex().unlock(); }

void *threadSetContext(void *context) {
  g_threadContext = context;
  return context;
}

void *threadGetContext() { return g_threadContext; }

int threadAttrInit(ThreadAttr *attr, uint32_t stackSize, int32_t mode) {
  if (attr) {
    attr->stackSize = stackSize;
    attr->mode = mode;
  }
  return 1;
}

int threadAttrDestroy(ThreadAttr *) { return 1; }

int threadCreate(const ThreadAttr *attr, ThreadStartRoutine routine, void *arg, ThreadHandle **handle,
                 uint32_t *threadId) {
  if (!routine || !handle) return 0;
  bool wantId = attr && attr->mode == 1;
  std::promise<uint32_t> id;
  ThreadStart *start = new (std::nothrow) ThreadStart{routine, arg, wantId ? &id : nullptr};
  if (!start) return 0;
  OsThread *thread = nullptr;
  if (osThreadCreate(&thread, platThreadMain, start, attr ? attr->stackSize : 0) != OS_OK) {
    // No thread took over the record, so it is still owned here.
    delete start;
    return 0;
  }
  if (wantId) {
    // Blocks until platThreadMain has delivered the id. The promise lives in this stack frame, so
    // returning earlier would leave the new thread with a dangling pointer. The wait happens even
    // when threadId is NULL.
    uint32_t value = id.get_future().get();
    if (threadId) *threadId = value;
  }
  *handle = thread;
  return 1;
}

int threadWait(ThreadHandle *handle, void *, uint32_t ms) {
  if (!handle) return 0;
  // The platform timeout is signed, so larger values are clamped to 0x7fffffff instead of turning
  // negative; 0 is mapped to an unlimited wait.
  int32_t timeout = ms == 0 ? OS_INFINITE : static_cast<int32_t>(ms > 0x7fffffffu ? 0x7fffffffu : ms);
  int rc = osThreadWait(handle, timeout);
  return (rc == OS_OK || rc == OS_ERR_TIMEOUT) ? 1 : 0;
}

int threadCloseHandle(ThreadHandle *handle) {
  // Only the local copy of the handle is passed by address, so the caller's variable keeps its old
  // value and must not be used again.
  osThreadDestroy(&handle);
  return 1;
}

void platSleep(uint32_t ms) { osThreadSleep(ms); }

int platFindArg(int argc, char *const *argv, const char *switchText) {
  if (!switchText) return 0;
  if (argc == 0 || !argv) {
    char *line = nullptr;
    if (osProcessGetCommandLine(&line) != OS_OK || !line) return 0;
    bool found = strstr(line, switchText) != nullptr;
    free(line);
    // There is no argument index here, so -1 reports the match; callers must test for non-zero,
    // not for a positive result.
    return found ? -1 : 0;
  }
  if (argc < 2) return 0;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && strstr(argv[i], switchText)) return i;
  }
  return 0;
}

int platProgramName(char *out, const char *path) {
  if (!out) return 0;
  std::string source;
  if (path) {
    source = path;
  } else {
    int argc = 0;
    char **argv = nullptr;
    if (osProcessGetArgs(&argc, &argv) == OS_OK && argv) {
      if (argc > 0 && argv[0]) source = argv[0];
      osProcessFreeArgs(&argv);
    }
  }
  if (source.empty()) return 0;
  size_t cut = source.find_last_of("\\/");
  std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
  // The bound keeps all four compared characters inside the name. "C:\bin\Tool.EXE" becomes
  // "Tool", and "a.exe.bak" becomes "a" because the first match ends the loop.
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if (platIsExeAt(name.c_str() + i)) {
      name.resize(i);
      break;
    }
  }
  snprintf(out, PLAT_NAME_SIZE, "%s", name.c_str());
  return 1;
}

char *platRevisionFromKeyword(const char *revision) {
  if (!revision || !*revision) return nullptr;
  size_t n = strlen(revision);
  // Both dollar signs and one of the two words are required before the digits after the first '#'
  // are taken: "$Id: //x/y.c#42 $" gives "42". Other texts fall through to the plain number test.
  if (revision[0] == '$' && revision[n - 1] == '$' && (strstr(revision, "Header") || strstr(revision, "Id"))) {
    const char *hash = strchr(revision, '#');
    if (!hash) return nullptr;
    const char *p = hash + 1;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') ++digits;
    return strDupN(p, static_cast<int32_t>(digits));
  }
  if (revision[0] >= '0' && revision[0] <= '9') {
    // strtol stops at the first non-digit, so "17b" gives "17"; "0" is rejected by the test below.
    long number = strtol(revision, nullptr, 10);
    if (number > 0) return strFormatAlloc("%ld", number);
  }
  return nullptr;
}

int platVersionLine(int, char *const *argv, const char *version, const char *revision, char *out) {
  if (!out) return 0;
  // Zeroed so that the line simply starts with an empty name if platProgramName finds none.
  char name[PLAT_NAME_SIZE] = {0};
  platProgramName(name, argv ? argv[0] : nullptr);
  char *number = platRevisionFromKeyword(revision);
  snprintf(out, PLAT_VERSION_LINE_SIZE, "%s v%s.%s\n", name, version ? version : "x", number ? number : "x");
  free(number);
  return 1;
}

int platVersionRequest(int argc, char *const *argv, char **pairs, const char *version, const char *revision,
                       const char *logPath) {
  char line[PLAT_VERSION_LINE_SIZE] = {0};
  platVersionLine(argc, argv, version, revision, line);
  if (pairs) {
    char *asked = configPairLookup(pairs, "version");
    if (asked) {
      free(asked);
      printf("Content-Type: text/html\n\n<html><head><title>Morvenda Product Version Request</title><head>"
             "<body>%s</body></html>",
             line);
      fflush(stdout);
      configFreeStringArray(pairs);
      exit(0);
    }
  }
  // An argc of 0 makes platFindArg search the process's own command line, and its -1 counts as a
  // request here too.
  if (platFindArg(argc, argv, "-version")) {
    fputs(line, stdout);
    fflush(stdout);
    exit(0);
  }
  if (logPath) {
    // The path must be set before printing so that the line lands in that file. The "%s" keeps a
    // percent sign in the program name from being read as a format.
    logSetGlobalPath(logPath, 1);
    logPrintf("%s", line);
    return 1;
  }
  return 0;
}

int platSpawnProcess(char *const *args, char *const *env) {
  if (!args || !args[0] || !args[0][0]) return 0;
  int rc = osProcessSpawn(args[0], const_cast<const char *const *>(args), const_cast<const char *const *>(env), 0,
                          nullptr);
  return rc == OS_OK ? 1 : 0;
}

int platGetMemoryStatus(MemoryStatus **holder) {
  if (!holder) return 0;
  // An existing record is kept as it is, not refreshed; to get new figures, free it and set the
  // holder to NULL first.
  if (*holder) return 1;
  OsMemoryStatus os = {};
  if (osSysGetMemoryStatus(&os) != OS_OK) return 0;
  MemoryStatus *m = static_cast<MemoryStatus *>(calloc(1, sizeof(MemoryStatus)));
  if (!m) return 0;
  auto kb = [](uint64_t bytes) { return static_cast<uint32_t>(bytes / 1024); };
  auto mb = [](uint64_t bytes) { return static_cast<uint32_t>(bytes / 1024 / 1024); };
  m->totalPhys = os.totalPhys;
  m->totalPhysKb = kb(os.totalPhys);
  m->totalPhysMb = mb(os.totalPhys);
  m->availPhys = os.availPhys;
  m->availPhysKb = kb(os.availPhys);
  m->availPhysMb = mb(os.availPhys);
  // Page file and virtual totals are physical memory plus swap: 8 GiB and 2 GiB give 10 GiB.
  m->totalPageFile = os.totalPhys + os.totalSwap;
  m->availPageFile = os.availPhys + os.availSwap;
  m->totalVirtual = m->totalPageFile;
  m->availVirtual = m->availPageFile;
  m->availVirtualKb = kb(m->availVirtual);
  m->availVirtualMb = mb(m->availVirtual);
  m->availVirtualSpace = m->availVirtual;
  m->memoryLoad = os.memoryLoad;
  m->availExtendedVirtual = -1;
  *holder = m;
  return 1;
}

int platOsVersion() { return 0; }

int platIsLittleEndian() {
  // The byte at the lowest address is 1 when the word is stored as 01 00 00 00 and 0 when stored
  // as 00 00 00 01.
  const volatile uint32_t *word = &g_probeWord;
  return *reinterpret_cast<const volatile unsigned char *>(word) == 1 ? 1 : 0;
}

int platSetProbeWord() {
  g_probeWord = 1;
  return 1;
}
