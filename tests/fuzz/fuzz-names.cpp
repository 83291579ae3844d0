// Module and attribute names, any bytes: the input's first byte holds flags
// (reload; a NULL module name), the rest is a module name and an attribute
// name separated by a NUL. Nothing can be imported (fuzzing.h), so only the
// modules already loaded and the dummy modules made here are found; a dummy
// module made for a name that was free is dropped again afterwards.
#include "fuzzing.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PyObject *object = nullptr, *modules = nullptr;
    if (!object) {
        fuzz_start("class Thing(object):\n    size = 3\nthing = Thing()\n");
        QK_Run_Codestr(QK_STATEMENT, fuzz_no_imports, nullptr, nullptr, nullptr);
        object = QK_Load_Attribute(nullptr, "thing");
        modules = PyImport_GetModuleDict();
        if (!object || PyErr_Occurred())
            abort();
    }
    if (size < 1 || size > 200)
        return 0;
    int flags = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string modname = rest.substr(0, rest.find('\0'));
    std::string attrname = modname.size() < rest.size() ? rest.substr(modname.size() + 1) : "";
    attrname = attrname.substr(0, attrname.find('\0'));
    const char *mod = flags & 2 ? nullptr : modname.c_str();
    const char *attr = attrname.c_str();
    QK_RELOAD = flags & 1;

    fuzz_check(QK_Load_Module(mod) ? 0 : -1, "QK_Load_Module");
    PyObject *value = QK_Load_Attribute(mod, attr);
    fuzz_check(value ? 0 : -1, "QK_Load_Attribute");
    Py_XDECREF(value);
    value = nullptr;
    fuzz_check(QK_Get_Global(mod, attr, "O", &value), "QK_Get_Global");
    Py_XDECREF(value);
    value = nullptr;
    fuzz_check(QK_Get_Member(object, attr, "O", &value), "QK_Get_Member");
    Py_XDECREF(value);
    if (flags & 4) {
        fuzz_check(QK_Set_Member(object, attr, "i", 5), "QK_Set_Member");
        PyObject_SetAttrString(object, attr, nullptr); // drop it again
        PyErr_Clear();
    }
    if (mod && flags & 8) {
        PyObject *key = PyUnicode_DecodeUTF8(mod, strlen(mod), "surrogateescape");
        int taken = key ? PyDict_Contains(modules, key) : 1;
        PyErr_Clear();
        if (taken == 0) {
            fuzz_check(QK_Make_Dummy_Module(mod), "QK_Make_Dummy_Module");
            fuzz_check(QK_Set_Global(mod, attr, "s", "v"), "QK_Set_Global");
            PyObject *text = nullptr;
            fuzz_check(QK_Run_Codestr(QK_EXPRESSION, "__dummy__", mod, "O", &text), "QK_Run_Codestr");
            Py_XDECREF(text);
            PyDict_DelItem(modules, key);
            PyErr_Clear();
        }
        Py_XDECREF(key);
    }
    QK_RELOAD = 0;
    return 0;
}
