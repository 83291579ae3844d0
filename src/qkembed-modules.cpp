// Start-up and modules: the flags, the lazy start, finding, importing and
// reloading modules by name, dummy modules, attributes and the prompt.
#include "qkembed-internal.h"

int QK_RELOAD = 0;
int QK_DEBUG = 0;

const char *QK_Version(void)
{
    return QKEMBED_VERSION;
}

const char *QK_Init(const char *modname)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    return modname ? modname : "__main__";
}

int QK_Make_Dummy_Module(const char *modname)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!modname)
        return qk_missing("QK_Make_Dummy_Module", "the module name");
    PyObject *module = PyImport_AddModule(modname); // borrowed
    if (!module)
        return -1;
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (!dict || PyDict_SetItemString(dict, "__dummy__", Py_None) < 0 ||
        PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins()) < 0)
        return -1;
    return 0;
}

PyObject *QK_Load_Module(const char *modname)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    return qk_load_module(modname, QK_RELOAD);
}

PyObject *QK_Load_Attribute(const char *modname, const char *attrname)
{
    QkEntry entry;
    if (!entry.ok())
        return nullptr;
    if (!attrname) {
        qk_missing("QK_Load_Attribute", "the attribute name");
        return nullptr;
    }
    return qk_load_attr(modname, attrname, QK_RELOAD);
}

int QK_Run_Command_Line(const char *prompt)
{
    QkEntry entry;
    if (!entry.ok())
        return -1;
    entry.untimed(); // a session at the prompt lasts as long as its user wants
    if (prompt) {
        printf("[%s <ctrl-d exits>]\n", prompt);
        qk_flush_stdout();
    }
    return PyRun_InteractiveLoop(stdin, "<stdin>");
}
