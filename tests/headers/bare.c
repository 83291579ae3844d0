/* The interpreter's header alone, as the installed headers include it: what
   this compiles without a warning, host.c must compile without one too. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

int qk_bare_host(void);

int qk_bare_host(void)
{
    return Py_IsInitialized();
}
