// enginemain: the engine program's process entry and the frame it lives in.
// The entry refuses a second instance (the window "tamrixPZEL4" is owned by
// one process at a time), writes the registry start values, creates the
// hidden main window whose messages carry stop requests, starts the main
// worker thread and runs the window's message loop. The worker creates the
// idle event "tamrix_idle", starts the settings watcher and hands control
// to the service shell (engineServerStart), which calls back into
// engineMain: the start-up in its fixed order, then the run until a stop.
//
// Start-up order (engineMain): client handle; configuration name; global
// log; open-file limit; locks; date flag; stop signals; thread slots;
// settings (with the engine log); the database checks (an empty index when
// none exists, read-only when it cannot be opened for update); text context
// and concept parsers; the engine information record; the database; under
// the engine write lock the status files and the index queue; "PZEL Startup
// Successful."; the index listener; the action pipe; then the indexer loop
// until a stop. The stores join the database steps as they are built
// (engine/indexing/indexerdb.h).
//
// Stop: SIGTERM, SIGINT, the window messages WM_CLOSE, WM_DESTROY,
// WM_QUERYENDSESSION and WM_ENDSESSION, the stop file and the shell's STOP
// all set the stop flag (ZELSHUTDOWN too). The indexer loop ends its pass and
// forces the delayed commit; the run then stops the action pipe (its workers end
// after the request they serve), logs "Finished .", sets the threads-stopped
// flag (which ends engineStop's wait and is what the shell's stopped poll
// answers, so that a STOP the shell carries out completes) and ends the
// process through serviceExit (0; 1 when the action pipe could not be made or
// served), which removes the pid file. The window loop, when
// it ends first, waits for the worker to get there: long work ends at a
// point where it checks the stop flag, never in the middle of a write.
#pragma once

#include <cstdint>

struct ConfigFile;
struct OsWindow;
struct OsWindowMessage;

// Title of the main window, version and build keyword of the program.
constexpr const char *ENGINE_WINDOW_TITLE = "tamrixPZEL4";
constexpr const char *ENGINE_VERSION = "4.5.1";
constexpr const char *ENGINE_BUILD_KEYWORD = "$Id: //depot/v4/defs#62322 $";
constexpr const char *ENGINE_PRODUCT = "PZEL";
// HKLM key of the start values.
constexpr const char *ENGINE_SERVER_KEY = "SOFTWARE\\tamrix\\Server";
// HKCU key of the FastIndex value.
constexpr const char *ENGINE_USER_KEY = "SOFTWARE\\tamrix";
// The stop file in the working directory.
constexpr const char *ENGINE_STOP_FILE = "zel.stop";

// The process entry (the program's main): 0 at once when another instance
// runs; 1 after a message on standard error when the window or the worker
// cannot be made; otherwise the process ends through the run's serviceExit.
int engineWinMain(int argc, char **argv);

// The window procedure: stop messages set the stop flags; WM_CLOSE destroys
// the window (WM_DESTROY follows), WM_DESTROY and the session messages end
// the loop (WM_QUIT).
void mainwndProc(OsWindow *window, const OsWindowMessage *message);

// The main worker (thread slot 0): never returns while the process lives.
uint32_t engineWorkerThread(void *unused);
// The settings watcher: waits on "tamrix_settings" (or the event named by
// the argument, for tests) and reads FastIndex.
uint32_t engineSettingsWatchThread(void *eventName);
// Fills the shell's callback table and runs the shell: its result.
int engineServerStart(int argc, char **argv);
// The shell's run callback: start-up, then the run until a stop.
int32_t engineMain(int argc, char **argv);

int32_t engineCallbackNoop(int argc, char **argv, int32_t *result);
int32_t enginePauseOn();
int32_t enginePauseOff();
// Sets the stop flag and waits (logging once a second) until the run has
// finished its work (the threads-stopped flag): the threads-stopped value.
int32_t engineStop();
// Fills [StatusInfo]: ProductVersion, ProductBuild, ProcessID, Directory,
// QueryPort, IndexPort. 0.
int engineStatusInfo(void *unused, ConfigFile *cfg);

// The embedded configuration, used when no configuration file exists.
const char *engineDefaultConfig();

// The engine's configuration file name: the program name + ".cfg" until the
// settings are read, then the file they were read from.
const char *engineGetConfigFileName();

// Posts a message to the main window (nothing without one).
void enginePostToMainWindow(uint32_t message);
