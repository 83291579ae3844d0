/* A module in the single-phase form (one state for the process, no slots):
   interpreters with their own lock refuse it with ImportError. */
#include <Python.h>

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef singlephase_def = {PyModuleDef_HEAD_INIT, "qk_singlephase", NULL, -1, NULL,
                                             NULL,                  NULL,             NULL, NULL};

PyMODINIT_FUNC PyInit_qk_singlephase(void)
{
    return PyModule_Create(&singlephase_def);
}
#else
PyMODINIT_FUNC initqk_singlephase(void)
{
    Py_InitModule("qk_singlephase", NULL);
}
#endif
