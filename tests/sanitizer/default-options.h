// The sanitizer settings of the test binaries, as the runtimes' defaults
// (gtest_discover_tests splits list-valued environments):
// the interpreter's own blocks and reports are suppressed by library name.
#ifndef QK_SANITIZER_DEFAULT_OPTIONS_H
#define QK_SANITIZER_DEFAULT_OPTIONS_H

#ifdef QK_LSAN_SUPPRESSIONS
extern "C" const char *__lsan_default_options() { return "suppressions=" QK_LSAN_SUPPRESSIONS; }
#endif
#ifdef QK_TSAN_SUPPRESSIONS
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" QK_TSAN_SUPPRESSIONS ":halt_on_error=1:second_deadlock_stack=1";
}
#endif

#endif
