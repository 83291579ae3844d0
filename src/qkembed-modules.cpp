// Start-up and modules: the flags, the lazy start, finding, importing and
// reloading modules by name, dummy modules, attributes and the prompt.
#include "qkembed-internal.h"

#include <cstring>
#include <dlfcn.h>

int QK_RELOAD = 0;
int QK_DEBUG = 0;

static const char main_name[] = "__main__";

int qk_missing(const char *function, const char *what)
{
    PyErr_Format(PyExc_SystemError, "%s: %s must not be NULL", function, what);
    return -1;
}

const char *QK_Init(const char *modname)
{
    qk_enter();
    return modname ? modname : main_name;
}

int QK_Make_Dummy_Module(const char *modname)
{
    qk_enter();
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

// A dummy module is a module whose dictionary holds the key __dummy__.
static bool is_dummy(PyObject *module)
{
    PyObject *dict = PyModule_GetDict(module);
    return dict && qk_dict_get(dict, "__dummy__");
}

PyObject *QK_Load_Module(const char *modname)
{
    modname = QK_Init(modname);
    if (strcmp(modname, main_name) == 0)
        return PyImport_AddModule(main_name);

    PyObject *entry = qk_dict_get(PyImport_GetModuleDict(), modname); // borrowed
    if (!entry && PyErr_Occurred())
        return nullptr;
    if (entry && PyModule_Check(entry)) {
        // Dummy modules are never reloaded. Without QK_RELOAD every module in
        // the table, dummy or not, is returned as it stands (below), so only a
        // reload needs the dummy test and its look-up.
        if (QK_RELOAD && !is_dummy(entry)) {
            PyObject *reloaded = PyImport_ReloadModule(entry);
            if (!reloaded)
                return nullptr;
            Py_DECREF(reloaded); // the module table keeps it
            return reloaded;
        }
        // The import of a module already in the table gives this very entry;
        // taking it directly spares the import machinery on every call.
        return entry;
    }

    PyObject *module = PyImport_ImportModule(modname);
    if (!module)
        return nullptr;
    Py_DECREF(module); // the module table keeps it
    return module;
}

PyObject *QK_Load_Attribute(const char *modname, const char *attrname)
{
    if (!attrname) {
        qk_enter();
        qk_missing("QK_Load_Attribute", "the attribute name");
        return nullptr;
    }
    PyObject *module = QK_Load_Module(modname); // starts the interpreter; NULL is "__main__"
    if (!module)
        return nullptr;
    return PyObject_GetAttrString(module, attrname);
}

int QK_Run_Command_Line(const char *prompt)
{
    qk_enter();
    if (prompt) {
        printf("[%s <ctrl-d exits>]\n", prompt);
        qk_flush_stdout();
    }
    return PyRun_InteractiveLoop(stdin, "<stdin>");
}

// A plugin host that dlopen()s this library with RTLD_LOCAL keeps the
// interpreter library's symbols local too, and the interpreter's own extension
// modules (decimal, sqlite3, ...), which expect to find them globally, fail to
// import. Re-opening the library that holds Py_Initialize with RTLD_GLOBAL
// makes them global. The handle is kept: the interpreter cannot be unloaded
// once it has run. Where the interpreter is linked into the host itself the
// call finds nothing to re-open and changes nothing.
void qk_share_interpreter_symbols()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&Py_Initialize), &info) || !info.dli_fname || !*info.dli_fname)
        return;
    if (!dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL))
        dlerror(); // leave no error behind for the host's own dlerror()
}
