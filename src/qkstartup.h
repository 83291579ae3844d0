/* qkstartup.h: starting the interpreter and keeping output in program order,
 * shared by the library and the programs that drive the interpreter
 * directly. Not installed: hosts get this from the library's own calls.
 */
#ifndef QKSTARTUP_H
#define QKSTARTUP_H

#include "qkcompat.h"

#include <stdio.h>
#include <stdio_ext.h> /* __fpending */

/* Flushes what the C library holds for standard output, so that host output
   written before Python runs appears before Python's own. A plain pointer
   test when nothing is pending. */
static inline void qk_flush_stdout(void)
{
    if (__fpending(stdout) != 0)
        fflush(stdout);
}

/* Shuts the interpreter down; 0 on success. */
static inline int qk_finalize(void)
{
#if PY_VERSION_HEX >= 0x03060000
    return Py_FinalizeEx();
#else
    Py_Finalize();
    return 0;
#endif
}

/* Starts the interpreter unless it runs already.
 *
 * On 3.x Python's sys.stdout keeps a buffer of its own, lost when a program
 * returns without shutting the interpreter down; the standard streams are made
 * unbuffered instead, while the C streams keep whatever buffering the host gave
 * them. The program name is the interpreter the build was made for, so that the
 * standard library is that interpreter's and not that of whatever `python3` the
 * PATH holds (PYTHONHOME still overrides it). */
static inline void qk_start_interpreter(void)
{
    if (Py_IsInitialized())
        return;
#if PY_VERSION_HEX >= 0x03080000
    PyConfig config;
    PyStatus status;
    PyConfig_InitPythonConfig(&config);
    config.buffered_stdio = 0;
    config.configure_c_stdio = 0;
    config.parse_argv = 0;
#ifdef QK_PYTHON_EXECUTABLE
    status = PyConfig_SetBytesString(&config, &config.program_name, QK_PYTHON_EXECUTABLE);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        Py_ExitStatusException(status);
    }
#endif
    status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        Py_ExitStatusException(status);
#else
#ifdef QK_PYTHON_EXECUTABLE
    static char program[] = QK_PYTHON_EXECUTABLE;
    Py_SetProgramName(program);
#endif
    Py_Initialize();
#endif
}

#endif /* QKSTARTUP_H */
