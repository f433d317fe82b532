// A plug-in for the dll tests: one exported function.
extern "C" __attribute__((visibility("default"))) int dllTestAnswer() { return 42; }
