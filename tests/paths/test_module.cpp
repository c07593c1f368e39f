// A module with one visible symbol: an address inside it, as the plugin's
// module handle is.
extern "C" __attribute__((visibility("default"))) int PathsTestModuleMarker() { return 42; }
