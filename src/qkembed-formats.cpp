// Value formats: Py_BuildValue notation, checked before the interpreter
// walks it.
#include "qkembed-internal.h"
#include "qkembed-fast.h"

#include <cstring>
#include <string>

// True when the brackets of `format` pair up. The interpreter's builder does
// not check this on every version: after an unmatched bracket it may read on
// past the end of the format and take values that were never passed.
static bool balanced(const char *format)
{
    static const char opening[] = "([{", closing[] = ")]}";
    std::string open;
    for (const char *c = format; *c; c++) {
        if (strchr(opening, *c)) {
            open += closing[strchr(opening, *c) - opening];
        } else if (strchr(closing, *c)) {
            if (open.empty() || open.back() != *c)
                return false;
            open.pop_back();
        }
    }
    return open.empty();
}

PyObject *qk_build_value(const char *format, va_list ap)
{
    PyObject *value;
    if (qk_fast_value(format, ap, &value))
        return value; // one plain unit: nothing to pair
    if (!balanced(format)) {
        PyErr_Format(PyExc_SystemError, "value format \"%s\" has unmatched brackets", format);
        return nullptr;
    }
    return Py_VaBuildValue(format, ap);
}
