// klass-highlevel: makes an instance of module.klass and calls its method with
// two library calls.
#include "qkembed.h"

#include <cstdio>
#include <cstdlib>

int main(int, char **)
{
    PyObject *pinst = nullptr; // new reference from the library
    char *cstr = nullptr;      // heap text from the library
    int failflag = 0;

    if (QK_Run_Function("module", "klass", "O", &pinst, "()") != 0 ||
        QK_Run_Method(pinst, "method", "s", &cstr, "(ss)", "sir", "robin") != 0)
        failflag = 1;

    printf("%s\n", failflag == 0 ? cstr : "Can't call objects");

    Py_XDECREF(pinst);
    free(cstr);
    return failflag;
}
