/* Reproducer, CPython's own interface only: two host threads, each with an
   interpreter of its own lock (PEP 684), import one module at the same time.
   On the pyenv builds of 3.12.1 and 3.13.0 importing _decimal or _datetime
   this way crashes inside CPython; re, json and collections do not.
   Not run by the tests (it crashes where the fault is).

   Build: cc own-gil-import.c $(pythonX.Y-config --includes)
          $(pythonX.Y-config --ldflags --embed) -lpthread -o own-gil-import
   Run:   ./own-gil-import _decimal [rounds]   (exit 0: no fault seen) */
#include <Python.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#if PY_VERSION_HEX < 0x030C0000
int main(void)
{
    fputs("needs CPython 3.12 or later\n", stderr);
    return 2;
}
#else
static const char *module_name;
static int rounds = 20;

static void *run(void *arg)
{
    (void)arg;
    for (int k = 0; k < rounds; k++) {
        PyInterpreterConfig config = {
            .use_main_obmalloc = 0,
            .allow_fork = 0,
            .allow_exec = 0,
            .allow_threads = 1,
            .allow_daemon_threads = 0,
            .check_multi_interp_extensions = 1,
            .gil = PyInterpreterConfig_OWN_GIL,
        };
        PyThreadState *tstate = NULL;
        PyStatus status = Py_NewInterpreterFromConfig(&tstate, &config);
        if (PyStatus_Exception(status)) {
            fprintf(stderr, "no interpreter: %s\n", status.err_msg ? status.err_msg : "?");
            exit(1);
        }
        PyObject *module = PyImport_ImportModule(module_name);
        if (!module)
            PyErr_Print();
        Py_XDECREF(module);
        Py_EndInterpreter(tstate);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    module_name = argc > 1 ? argv[1] : "_decimal";
    if (argc > 2)
        rounds = atoi(argv[2]);
    Py_Initialize();
    PyThreadState *main_state = PyEval_SaveThread();
    pthread_t threads[2];
    for (int k = 0; k < 2; k++)
        pthread_create(&threads[k], NULL, run, NULL);
    for (int k = 0; k < 2; k++)
        pthread_join(threads[k], NULL);
    PyEval_RestoreThread(main_state);
    Py_Finalize();
    printf("%s: no fault in %d rounds on 2 threads\n", module_name, rounds);
    return 0;
}
#endif
