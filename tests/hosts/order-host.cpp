// A host that interleaves its own printing with Python's, then returns
// without shutting the interpreter down.
#include "qkembed.h"

#include <cstdio>

int main()
{
    printf("host: before\n");
    if (QK_Run_Codestr(QK_STATEMENT, "print('python: first')\n", nullptr, "", nullptr) != 0)
        return 1;
    printf("host: between\n");
    if (QK_Run_Codestr(QK_STATEMENT, "import sys\nsys.stdout.write('python: last, no line end')\n", nullptr,
                       "", nullptr) != 0)
        return 1;
    return 0;
}
