// Test plug-in for the osdl tests: one exported function.
extern "C" __attribute__((visibility("default"))) int osdlPluginAnswer(int x) { return x * 2 + 1; }
