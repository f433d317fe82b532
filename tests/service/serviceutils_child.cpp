// A small service built on the service shell, started by the serviceutils
// tests as a child process. Its run callback reports what the shell gave it
// in "report.txt" and then serves commands written to the file "cmd" in its
// working directory until a stop is requested: "pause", "continue", "stop"
// (serviceStop on a thread of its own), "exit N" (serviceExit (N)), "error
// TEXT" (onto the error queue), "logerror TEXT" (an error-level line of an
// application log) and "drain" (the queue into "queue.txt"); after the state
// commands it writes "state.txt". With SVCTEST_EXIT_ON_STOP set, a requested
// stop ends the run with serviceExit (0) instead of a return; with
// SVCTEST_STOPS_TO_END=N only the N-th stop request ends the run.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/bqueue.h"
#include "service/logstream.h"
#include "service/serviceutils.h"
#include "service/settings.h"

namespace {

std::mutex lock;
std::condition_variable changed;
bool stopRequested = false;
bool runEnded = false;
std::atomic<int> pauses{0};
std::atomic<int> continues{0};
std::atomic<int> stops{0};
std::atomic<int> polls{0};
int pollsToStop = 0;  // SVCTEST_POLLS: the stopped poll answers 1 only at this call
int stopDelayMs = 0;  // SVCTEST_STOP_DELAY_MS: the stop callback returns this much after the run has ended
int stopsToEnd = 1;  // SVCTEST_STOPS_TO_END: only this stop request ends the run
bool exitOnStop = false;  // SVCTEST_EXIT_ON_STOP: the run ends the process with serviceExit (0), as the engine does

void writeFile(const char *name, const std::string &text) {
  std::string tmp = std::string(name) + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) return;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), name);
}

std::string readFile(const char *name) {
  std::ifstream in(name);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeState() {
  char line[256];
  std::snprintf(line, sizeof line, "running=%d paused=%d pauses=%d continues=%d stops=%d\n", serviceIsRunning(),
                serviceIsPaused(), pauses.load(), continues.load(), stops.load());
  writeFile("state.txt", line);
}

void writeReport(int argc, char **argv) {
  std::ostringstream r;
  char *config = nullptr;
  serviceConfigFileName(serviceGetName(), &config);
  char cwd[4096] = {0};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  ServiceCallbacks *t = serviceGetCallbacks();
  r << "config=" << (config ? config : "(null)") << "\n";
  r << "oxaport=" << serviceGetOxaPortOverride() << "\n";
  r << "port=" << serviceGetPort() << "\n";
  r << "flags=" << (t ? t->flags : -1) << "\n";
  r << "queuesize=" << (t ? t->errorQueueSize : -1) << "\n";
  r << "queue=" << (serviceErrorQueuePresent() ? 1 : 0) << "\n";
  r << "component=" << serviceIsComponent() << "\n";
  r << "cwd=" << cwd << "\n";
  r << "argc=" << argc << "\n";
  r << "argv1=" << (argc > 1 ? argv[1] : "") << "\n";
  r << "name=" << (serviceGetName() ? serviceGetName() : "") << "\n";
  r << "version=" << (serviceGetVersion() ? serviceGetVersion() : "") << "\n";
  r << "build=" << (serviceGetBuild() ? serviceGetBuild() : "") << "\n";
  r << "running=" << serviceIsRunning() << "\n";
  r << "starttime=" << serviceGetStartTime() << "\n";
  std::free(config);
  writeFile("report.txt", r.str());
}

// Lists the queued error messages oldest first, taking them out.
std::string drainQueue() {
  std::string out;
  BoundedQueue *q = serviceGetErrorQueue();
  void *item = nullptr;
  while (q && bqueueGet(q, &item) == BQUEUE_OK) {
    out += static_cast<char *>(item);
    out += "\n";
    std::free(item);
    item = nullptr;
  }
  return out;
}

// An application log at every level, as the engine's would be.
void logError(const char *format, ...) {
  static LogStreamSet *set = nullptr;
  if (!set) {
    if (logCreateSet(&set) != 0) return;
    logAddStream(set, "app.log", 1, 4, 0xffffffffu, 0, 1, 1, 0, 0);
  }
  va_list args;
  va_start(args, format);
  logWriteV(set, 4, 1, -1, format, args);
  va_end(args);
}

void runCommand(const std::string &cmd) {
  if (cmd == "pause") {
    servicePause();
  } else if (cmd == "continue") {
    serviceContinue();
  } else if (cmd == "stop") {
    std::thread([] { serviceStop(); }).detach();
  } else if (cmd.rfind("exit ", 0) == 0) {
    serviceExit(std::atoi(cmd.c_str() + 5));
  } else if (cmd.rfind("error ", 0) == 0) {
    char *message = strdup(cmd.c_str() + 6);
    int taken = serviceErrorQueuePut(&message);
    std::free(message);
    writeFile("queue.txt", std::to_string(taken) + "\n" + (message ? "kept\n" : "cleared\n"));
    return;
  } else if (cmd.rfind("logerror ", 0) == 0) {
    logError("%s\n", cmd.c_str() + 9);
    writeFile("queue.txt", "logged\n");
    return;
  } else if (cmd == "readport") {
    writeFile("queue.txt", std::to_string(serviceReadServicePort()) + "\n");
    return;
  } else if (cmd == "subtype") {
    char buffer[64];
    int ok = serviceReadProductSubtype(buffer, sizeof buffer);
    writeFile("queue.txt", std::to_string(ok) + ":" + buffer + "\n");
    return;
  } else if (cmd == "drain") {
    writeFile("queue.txt", drainQueue());
    return;
  }
  writeState();
}

int32_t childRun(int argc, char **argv) {
  servicePrintf("child running");
  writeReport(argc, argv);
  writeState();
  std::unique_lock<std::mutex> guard(lock);
  while (!stopRequested) {
    guard.unlock();
    std::string cmd = readFile("cmd");
    if (!cmd.empty()) {
      std::remove("cmd");
      while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
      runCommand(cmd);
    }
    guard.lock();
    changed.wait_for(guard, std::chrono::milliseconds(10));
  }
  runEnded = true;
  changed.notify_all();
  if (exitOnStop) {
    guard.unlock();
    serviceExit(0);
  }
  if (pollsToStop > 0) {
    // Like an application that waits for the shell to finish the stop.
    guard.unlock();
    for (int i = 0; i < 1000 && serviceIsRunning(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    writeFile("polls.txt", "polls=" + std::to_string(polls.load()) + " running=" +
                               std::to_string(serviceIsRunning()) + "\n");
  }
  return 0;
}

int32_t childPause() {
  pauses++;
  return 0;
}

int32_t childContinue() {
  continues++;
  return 0;
}

// Asks the run loop to end and gives it a moment to do so, so that the
// stopped poll answers at its first call.
int32_t childStop() {
  int n = ++stops;
  if (n < stopsToEnd) return 0;  // this stop does not end the run
  std::unique_lock<std::mutex> guard(lock);
  stopRequested = true;
  changed.notify_all();
  changed.wait_for(guard, std::chrono::seconds(2), [] { return runEnded; });
  guard.unlock();
  // A slow application: the stop is still under way when the run has ended.
  if (stopDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs));
  return 0;
}

int32_t childStopped() {
  int n = ++polls;
  if (stopsToEnd > 1) return 1;  // stopped as far as the shell can tell, whether the run ended or not
  if (pollsToStop > 0) return n >= pollsToStop ? 1 : 0;
  std::lock_guard<std::mutex> guard(lock);
  return runEnded ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *name = std::getenv("SVCTEST_NAME");
  if (const char *p = std::getenv("SVCTEST_POLLS")) pollsToStop = std::atoi(p);
  exitOnStop = std::getenv("SVCTEST_EXIT_ON_STOP") != nullptr;
  if (const char *p = std::getenv("SVCTEST_STOPS_TO_END")) stopsToEnd = std::atoi(p);
  if (const char *p = std::getenv("SVCTEST_STOP_DELAY_MS")) stopDelayMs = std::atoi(p);
  if (std::getenv("SVCTEST_HELP")) {
    SettingDescriptor d = {};
    d.keyName = "ServiceQueueSize";
    d.module = "Service";
    d.allowedSections = "Service";
    d.typeName = "configLong";
    d.defaultValue = "2000";
    d.description[0] = "Capacity of the error queue.";
    settingRegisterDescriptors(1, &d);
  }
  ServiceCallbacks *table = nullptr;
  if (serviceCreateCallbacks(&table) != 0) return 99;
  if (!std::getenv("SVCTEST_NO_RUN")) table->run = childRun;
  table->pause = childPause;
  table->resume = childContinue;
  table->stop = childStop;
  table->stoppedPoll = childStopped;
  int rc = serviceMain(name ? name : "svctest", "svctest.cfg", "ZELTest", "1.2.3", "$Id: //depot/svc.cpp#42 $",
                       table, argc, argv, 1, "", 0);
  std::free(table);
  return rc;
}
