// A host that runs the library's interactive prompt, labelled with its first
// argument when one is given, and reports what the prompt returned.
#include "qkembed.h"

#include <cstdio>

int main(int argc, char **argv)
{
    int result = QK_Run_Command_Line(argc > 1 ? argv[1] : nullptr);
    printf("prompt returned %d\n", result);
    return 0;
}
