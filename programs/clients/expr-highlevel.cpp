// expr-highlevel: evaluates an expression in the namespace of the module
// `string` with one library call and prints the text it gives.
#include "qkembed.h"

#include <cstdio>
#include <cstdlib>

#if QK_PY3
// Python 3's `string` has no upper(); capwords() is still there, unqualified.
static const char expression[] = "capwords('spam').upper() + '!'";
#else
static const char expression[] = "upper('spam') + '!'";
#endif

int main(int, char **)
{
    char *cstr = nullptr;
    int err = QK_Run_Codestr(QK_EXPRESSION, expression, "string", "s", &cstr);
    printf("%s\n", err == 0 ? cstr : "Can't run string");
    free(cstr);
    return err == 0 ? 0 : 1;
}
