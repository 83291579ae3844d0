// A C++ host: defines a function in a namespace of its own, calls it, and
// evaluates an expression there.
#include "qkembed.h" // first: it brings in Python.h

#include <cstdio>
#include <cstdlib>

int main()
{
    int product = 0;
    char *text = nullptr;
    if (QK_Make_Dummy_Module("host") != 0 || QK_Set_Global("host", "factor", "i", 7) != 0 ||
        QK_Run_Codestr(QK_STATEMENT, "def scale(x):\n    return x * factor\n", "host", nullptr, nullptr) != 0 ||
        QK_Run_Function("host", "scale", "i", &product, "(i)", 6) != 0 ||
        QK_Run_Codestr(QK_EXPRESSION, "'-'.join(['qk', 'embed'])", "host", "s", &text) != 0) {
        QK_Print_Error();
        return 1;
    }
    std::printf("%d\n%s\n", product, text);
    std::free(text);
    return 0;
}
