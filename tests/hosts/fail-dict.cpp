// Preloaded by the program tests: PyDict_New fails, as it does when memory runs
// out, for calls from the program itself; the interpreter's own calls, and
// those of every other library, get the real one.
#include "qkcompat.h"

#include <dlfcn.h>
#include <link.h>

// Whether ADDRESS lies in the program itself (the loader's entry with no name).
static bool in_program(void *address)
{
    Dl_info info;
    struct link_map *map = NULL;
    if (!dladdr1(address, &info, (void **)&map, RTLD_DL_LINKMAP) || map == NULL)
        return false;
    return map->l_name == NULL || map->l_name[0] == '\0';
}

extern "C" __attribute__((visibility("default"))) PyObject *PyDict_New(void)
{
    if (in_program(__builtin_return_address(0)))
        return PyErr_NoMemory();
    static PyObject *(*real)(void) = (PyObject * (*)(void)) dlsym(RTLD_NEXT, "PyDict_New");
    return real();
}
