// Single-threaded mode (the default): no thread of the library's own, the
// threads calls refused or inert, and calls back into the library from Python
// code on the main thread and on a Python thread.
#include <dirent.h>

#include <thread>

#include "testing.h"

namespace {

class SingleThread : public PyTest {};

int thread_count()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

TEST_F(SingleThread, TheLibraryRunsNoThreadOfItsOwnAndLockDoesNothing)
{
    int value = 0;
    QK_Lock();
    QK_Lock();
    EXPECT_EQ(QK_Run_Codestr(QK_EXPRESSION, "6 * 7", nullptr, "i", &value), 0);
    QK_Unlock();
    QK_Unlock();
    QK_Unlock(); // one too many: nothing to give back
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(QKGILState_Check()) << "the main thread keeps the interpreter";
    int threads = thread_count();
    if (threads > 0) { // 0: no /proc to count them (a bare chroot)
        EXPECT_EQ(threads, 1);
    }
}

TEST_F(SingleThread, EnableThreadsIsRefusedWhereTheThreadDoesNotHoldTheInterpreter)
{
    int other = 0;
    std::thread([&other] { other = QK_Enable_Threads(); }).join();
    EXPECT_EQ(other, -1) << "a thread that does not hold the interpreter";
    int nested = 0;
    ASSERT_EQ(QK_Run_Function("reentry", "through_host", "i", &nested, "(ii)", -1, 1), 0);
    EXPECT_EQ(nested, -1 + 1) << "inside a library call";
    EXPECT_TRUE(QKGILState_Check()) << "still single-threaded";
}

// Python code calls the host, which calls the library again; the foreign
// call keeps the interpreter's lock, as single-threaded mode needs.
TEST_F(SingleThread, CallsBackIntoTheLibraryFromPythonCode)
{
    for (const char *function : {"through_host", "on_python_thread"}) {
        int result = 0;
        ASSERT_EQ(QK_Run_Function("reentry", function, "i", &result, "(ii)", 20, 1), 0) << function;
        EXPECT_EQ(result, 41) << function;
    }
}

} // namespace
