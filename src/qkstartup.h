/* qkstartup.h: starting the interpreter and keeping output in program order,
 * shared by the library and the programs that drive the interpreter
 * directly. Not installed: hosts get this from the library's own calls.
 */
#ifndef QKSTARTUP_H
#define QKSTARTUP_H

#include "qkcompat.h"

#include <stdio.h>
#include <stdio_ext.h> /* __fpending */

/* Runs the statements `code` in a namespace of their own, which holds the
   builtins and, where `name` is not NULL, `value` (borrowed) under `name`.
   The namespace afterwards (new reference), or NULL with an error set. */
static inline PyObject *qk_run_private(const char *code, const char *name, PyObject *value)
{
    PyObject *globals = PyDict_New();
    PyObject *result = NULL;
    if (globals != NULL && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
        (name == NULL || PyDict_SetItemString(globals, name, value) == 0))
        result = PyRun_String(code, Py_file_input, globals, globals);
    if (result == NULL) {
        Py_XDECREF(globals);
        return NULL;
    }
    Py_DECREF(result);
    return globals;
}

/* Flushes what the C library holds for standard output, so that host output
   written before Python runs appears before Python's own. A plain pointer
   test when nothing is pending. */
static inline void qk_flush_stdout(void)
{
    FILE *out = stdout;
#if defined(__GLIBC__)
    /* glibc's byte-oriented stream: its pending bytes lie between these two
       pointers (what __fpending computes, without the call). */
    if (out->_mode <= 0) {
        if (out->_IO_write_ptr != out->_IO_write_base)
            fflush(out);
        return;
    }
#endif
    if (__fpending(out) != 0)
        fflush(out);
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

#if PY_MAJOR_VERSION >= 3
/* Run once after start on 3.x. The unbuffered standard streams hand every
   write straight to os.write, which may write less than it was given (a
   signal arriving during a large write to a pipe) or nothing (a non-blocking
   descriptor that is full); the text layer would drop the rest and report
   success. The streams are rebuilt over a writer that writes every byte,
   waiting for the descriptor where it would block; any other failure raises
   in Python. (2.7 writes through the C stream, which reports its failures.) */
static const char qk_stdio_code[] =
    "import io, os, sys\n"
    "class FullWriter(io.RawIOBase):\n"
    "    def __init__(self, fd, name):\n"
    "        io.RawIOBase.__init__(self)\n"
    "        self._fd, self.name = fd, name\n"
    "    def writable(self):\n"
    "        return True\n"
    "    def fileno(self):\n"
    "        return self._fd\n"
    "    def isatty(self):\n"
    "        return os.isatty(self._fd)\n"
    "    def write(self, data):\n"
    "        view = memoryview(data).cast('B')\n"
    "        done = 0\n"
    "        while done < len(view):\n"
    "            try:\n"
    "                done += os.write(self._fd, view[done:])\n"
    "            except BlockingIOError:\n"
    "                import select\n"
    "                select.select([], [self._fd], [])\n"
    "        return done\n"
    "def rebuild(stream, fd, name):\n"
    "    try:\n"
    "        if stream is None or stream.fileno() != fd:\n"
    "            return stream\n"
    "    except (AttributeError, ValueError, OSError):\n"
    "        return stream\n"
    "    return io.TextIOWrapper(FullWriter(fd, name), encoding=stream.encoding,\n"
    "                            errors=stream.errors, newline='\\n',\n"
    "                            line_buffering=stream.line_buffering, write_through=True)\n"
    "sys.stdout = sys.__stdout__ = rebuild(sys.__stdout__, 1, '<stdout>')\n"
    "sys.stderr = sys.__stderr__ = rebuild(sys.__stderr__, 2, '<stderr>')\n";

/* Runs qk_stdio_code in a namespace of its own. A failure is reported on the
   process's standard error and leaves the streams as they were. */
static inline void qk_full_writes(void)
{
    PyObject *globals = qk_run_private(qk_stdio_code, NULL, NULL);
    if (globals == NULL)
        PyErr_Print();
    Py_XDECREF(globals);
}
#endif

#if PY_VERSION_HEX >= 0x03080000
/* The configuration every start begins with (`isolated`: the isolated one).
   Python's sys.stdout keeps a buffer of its own, lost when a program returns
   without shutting the interpreter down; the standard streams are made
   unbuffered instead, while the C streams keep whatever buffering the host
   gave them. The command line is the host's, not Python's. */
static inline void qk_init_config(PyConfig *config, int isolated)
{
    if (isolated)
        PyConfig_InitIsolatedConfig(config);
    else
        PyConfig_InitPythonConfig(config);
    config->buffered_stdio = 0;
    config->configure_c_stdio = 0;
    config->parse_argv = 0;
}
#endif

/* Starts the interpreter unless it runs already (see qk_init_config). The
 * program name is the interpreter the build was made for, so that the standard
 * library is that interpreter's and not that of whatever `python3` the PATH
 * holds (PYTHONHOME still overrides it). */
static inline void qk_start_interpreter(void)
{
    if (Py_IsInitialized())
        return;
#if PY_VERSION_HEX >= 0x03080000
    PyConfig config;
    PyStatus status;
    qk_init_config(&config, 0);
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
    qk_full_writes();
#else
#ifdef QK_PYTHON_EXECUTABLE
    static char program[] = QK_PYTHON_EXECUTABLE;
    Py_SetProgramName(program);
#endif
    Py_Initialize();
#endif
}

#endif /* QKSTARTUP_H */
