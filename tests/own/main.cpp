// The own-interpreter suite's main: the fixtures and the extension modules on
// the search path (given to every own interpreter), then threaded mode.
#include <gtest/gtest.h>

#include "qkembed.h"

#include "../sanitizer/default-options.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no interpreter
    if (QK_Add_Search_Path(QK_TEST_FIXTURES) != 0 || QK_Add_Search_Path(QK_TEST_MODULES) != 0 ||
        QK_Add_Search_Path(QK_TEST_EXTENSIONS) != 0 || QK_Enable_Threads() != 0) {
        fprintf(stderr, "own-interpreter suite: no threaded interpreter\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
