// The threads suite's main: threaded mode from the start, with the fixture
// modules on the search path; the main thread holds no lock between calls.
#include <gtest/gtest.h>

#include "qkembed.h"

#ifdef QK_LSAN_SUPPRESSIONS
// Sanitized builds: the interpreter's own blocks are suppressed by library name.
extern "C" const char *__lsan_default_options() { return "suppressions=" QK_LSAN_SUPPRESSIONS; }
#endif
#ifdef QK_TSAN_SUPPRESSIONS
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" QK_TSAN_SUPPRESSIONS ":halt_on_error=1:second_deadlock_stack=1";
}
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no interpreter
    if (QK_Enable_Threads() != 0 ||
        QK_Run_Codestr(QK_STATEMENT, "import sys\nsys.path[0:0] = '" QK_TEST_FIXTURES "'.split(':')\n", nullptr,
                       "", nullptr) != 0) {
        fprintf(stderr, "threads suite: no threaded interpreter\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
