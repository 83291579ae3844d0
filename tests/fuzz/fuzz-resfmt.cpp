// Result formats: any text as the format of QK_Convert_Result against a fixed
// set of result objects. The target is a heap block as large as the largest
// single value (a complex number), so a unit that wrote more, or a second
// target, shows as an overflow or a crash.
#include "fuzzing.h"

#include <cstring>

static const size_t target_size = 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PyObject *results = nullptr;
    if (!results) {
        fuzz_start(nullptr);
        QK_Run_Codestr(QK_EXPRESSION,
                       "(0, 42, -7, 2**70, 3.5, float('nan'), 1j, True, None, '', 'text', u'\\xfcn\\xef',"
                       " b'', b'bytes', b'x', bytearray(b'ab'), (1, 2), [1], {'k': 1}, object())",
                       nullptr, "O", &results);
        if (!results) {
            PyErr_Print();
            abort();
        }
    }
    if (size > 64)
        return 0;
    std::string format(reinterpret_cast<const char *>(data), size); // a NUL ends the C text
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(results); k++) {
        PyObject *result = PyTuple_GET_ITEM(results, k);
        Py_INCREF(result); // the conversion steals it
        void *target = malloc(target_size);
        memset(target, 0, target_size);
        int rc = QK_Convert_Result(result, format.c_str(), target);
        fuzz_check(rc, "QK_Convert_Result");
        if (rc == 0 && format[0] == 's')
            free(*static_cast<char **>(target));
        else if (rc == 0 && format[0] == 'O')
            Py_DECREF(*static_cast<PyObject **>(target));
        free(target);
    }
    return 0;
}
