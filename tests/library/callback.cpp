// The host function that reentry.py calls through ctypes (the test binaries
// export their symbols): calls back into the library, reentry.double(n), and
// returns its result, -1000 on failure; for n == -1 it returns what
// QK_Enable_Threads returns there.
#include "qkembed.h"

extern "C" __attribute__((visibility("default"))) int qk_test_callback(int n)
{
    if (n == -1)
        return QK_Enable_Threads();
    int result = 0;
    return QK_Run_Function("reentry", "double", "i", &result, "(i)", n) == 0 ? result : -1000;
}
