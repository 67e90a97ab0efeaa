// Read by the sanitizer runtimes before main: the leak suppressions of the
// tests (system libraries' own caches), and a stop at the first fault.

extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0";
}
extern "C" const char* __lsan_default_options() {
    return "suppressions=" VELMORA_SOURCE_DIR "/tests/support/lsan.supp:print_suppressions=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
