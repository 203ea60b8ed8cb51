// A shared library that exports none of the TLS library's names.
extern "C" int brennick_empty_library_marker() { return 0; }
