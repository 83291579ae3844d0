// The threads suite's main: threaded mode from the start, with the fixture
// modules on the search path; the main thread holds no lock between calls.
#include <gtest/gtest.h>

#include "qkembed.h"

#include "../sanitizer/default-options.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no interpreter
    if (QK_Add_Search_Path(QK_TEST_FIXTURES) != 0 || QK_Add_Search_Path(QK_TEST_LIBRARY_FIXTURES) != 0 ||
        QK_Enable_Threads() != 0) {
        fprintf(stderr, "threads suite: no threaded interpreter\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
