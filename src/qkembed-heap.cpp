// Memory: the C heap blocks the library hands to hosts ("s" results, freed
// with free()), and allocation failures the interpreter leaves unreported.
#include "qkembed-internal.h"

#include <cstdlib>
#include <cstring>

// Weak, so that a test program linked with the static library can put a
// failing allocator in its place; hidden like every internal name, so hosts of
// the shared library never see it.
__attribute__((weak)) void *qk_heap_alloc(size_t size)
{
    return malloc(size);
}

char *qk_heap_copy_sized(const char *text, size_t length)
{
    char *copy = static_cast<char *>(qk_heap_alloc(length + 1));
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

char *qk_heap_copy(const char *text)
{
    return qk_heap_copy_sized(text, strlen(text));
}

PyObject *qk_reported(PyObject *result)
{
    if (!result && !PyErr_Occurred())
        PyErr_NoMemory();
    return result;
}
