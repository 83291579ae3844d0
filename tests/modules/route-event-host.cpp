// A compiled host routes events to the handler that Python code registered with
// hookbox, through Route_Event looked up in the library the interpreter loaded,
// and on 3.x in interpreters of their own, each routing to its own handler.
// Prints what the handlers return and "done"; reports failed checks on stderr.
#include "qkstartup.h"

#include "hookbox.h"

#include <dlfcn.h>
#include <stdio.h>

static int failures = 0;

// Counts and reports a failed check.
static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        failures++;
    }
}

// Runs Python statements in __main__; false (with the error printed) if they raise.
static bool run(const char *code)
{
    return PyRun_SimpleString(code) == 0;
}

// The Route_Event of the hookbox library already loaded by the import, or NULL.
static decltype(&Route_Event) find_route_event()
{
    PyObject *module = PyImport_ImportModule("hookbox"); // new
    if (module == NULL) {
        PyErr_Print();
        return NULL;
    }
    PyObject *file = PyObject_GetAttrString(module, "__file__"); // new
    Py_DECREF(module);
    const char *path = file != NULL ? QKText_AsString(file) : NULL; // borrowed from file
    void *library = path != NULL ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : NULL;
    Py_XDECREF(file);
    if (library == NULL) {
        PyErr_Clear();
        fprintf(stderr, "hookbox is not loaded: %s\n", dlerror());
        return NULL;
    }
    void *symbol = dlsym(library, "Route_Event");
    dlclose(library); // the interpreter's own handle keeps it loaded
    return (decltype(&Route_Event))symbol;
}

#if QK_PY3
// A new interpreter, made the current one: a sub-interpreter under the main
// interpreter's lock, or (3.12 and later) one with a lock of its own. NULL if
// it cannot be made, with the main interpreter current again.
static PyThreadState *new_interpreter(bool own_lock)
{
#if PY_VERSION_HEX >= 0x030C0000
    if (own_lock) {
        PyInterpreterConfig config = {};
        config.use_main_obmalloc = 0;
        config.allow_threads = 1;
        config.check_multi_interp_extensions = 1;
        config.gil = PyInterpreterConfig_OWN_GIL;
        PyThreadState *main_state = PyThreadState_Swap(NULL); // as CPython's own tests do
        PyThreadState *state = NULL;
        if (PyStatus_Exception(Py_NewInterpreterFromConfig(&state, &config))) {
            PyThreadState_Swap(main_state);
            return NULL;
        }
        return state;
    }
#else
    if (own_lock)
        return NULL;
#endif
    return Py_NewInterpreter();
}

// Routes in a new interpreter: it has no handler until one is registered in
// it, and then routes to that one. Prints "NAME 2". Ends with the main
// interpreter current again.
static void route_in_new_interpreter(decltype(&Route_Event) route, bool own_lock, const char *name)
{
    PyThreadState *main_state = PyThreadState_Get();
    PyThreadState *state = new_interpreter(own_lock);
    if (state == NULL) {
        check(false, name);
        return;
    }
    route(name, 1);
    check(PyErr_ExceptionMatches(PyExc_RuntimeError), "a new interpreter has no handler yet");
    PyErr_Clear();
    char code[256];
    snprintf(code, sizeof code,
             "import hookbox\nhookbox.setHandler(lambda label, count: '%s %%d' %% count)\n", name);
    check(run(code), "register a handler in the new interpreter");
    route(name, 2);
    check(!PyErr_Occurred(), "Route_Event in the new interpreter leaves no error");
    PyErr_Clear();
    Py_EndInterpreter(state);
    PyThreadState_Swap(main_state);
}
#endif

int main()
{
    qk_start_interpreter();
    check(run("import hookbox\n"
              "seen = []\n"
              "def handler(label, count):\n"
              "    seen.append((label, count))\n"
              "    return '%s %d' % (label, count)\n"),
          "import hookbox");
    decltype(&Route_Event) route = find_route_event();
    if (route == NULL)
        return 1;

    // No handler yet: an error says so, and nothing is routed.
    route("early", 1);
    check(PyErr_ExceptionMatches(PyExc_RuntimeError), "routing without a handler raises RuntimeError");
    PyErr_Clear();

    check(run("hookbox.setHandler(handler)\nhookbox.triggerEvent()\n"), "first triggerEvent");
    route("ham", 7);
    check(!PyErr_Occurred(), "Route_Event leaves no error");
    PyErr_Clear();
    check(run("hookbox.triggerEvent()\n"
              "assert seen == [('spam', 0), ('ham', 7), ('spam', 1)], seen\n"),
          "the handler got (ham, 7) and the counter went on from 1");

#if QK_PY3
    route_in_new_interpreter(route, false, "sub-interpreter");
#if PY_VERSION_HEX >= 0x030C0000
    route_in_new_interpreter(route, true, "own-lock interpreter");
#endif
#endif
    // The main interpreter's handler is still its own.
    route("ham", 9);
    check(!PyErr_Occurred(), "Route_Event in the main interpreter again");
    PyErr_Clear();

    // A failing handler: nothing printed, its error left for the host.
    check(run("def failing(label, count):\n"
              "    raise ValueError(label)\n"
              "hookbox.setHandler(failing)\n"),
          "register a failing handler");
    route("egg", 8);
    check(PyErr_ExceptionMatches(PyExc_ValueError), "the handler's error is left set");
    PyErr_Clear();

    printf("done\n");
    return failures == 0 ? 0 : 1;
}
