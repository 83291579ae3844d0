// A compiled host routes events to the handler that Python code registered with
// hookbox, through Route_Event looked up in the library the interpreter loaded.
// Prints what the handler returns and "done"; reports failed checks on stderr.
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
