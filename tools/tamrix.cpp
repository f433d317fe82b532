// tamrix: the engine program. Everything happens in the engine's process
// entry (engine/core/enginemain.h): a single instance with its main window,
// the service shell, the start-up and the run until a stop.
#include "engine/core/enginemain.h"

int main(int argc, char **argv) { return engineWinMain(argc, argv); }
