// Code texts through QK_Run_Codestr and QK_Compile_Codestr/QK_Run_Bytecode in
// both modes. Each input is bounded by what gives the same outcome on every
// run, not by a time limit: at most 1 KiB of text, a recursion limit, a budget
// of traced steps (instructions and calls, so loops and recursion in Python
// end), allocations
// capped (fuzzing.h), no "**" (a power's work grows long before its memory
// does), and builtins without imports, input, files, eval, or the endless or huge
// iterators (iter, range) that C code would walk untraced. A failure is then
// captured as the host would (QK_Fetch_Error_Text).
#include "fuzzing.h"

static const int step_budget = 200000;
static int steps_left;

// Counts every instruction: frames ask for opcode events when they start.
static int count_steps(PyObject *, PyFrameObject *frame, int what, PyObject *)
{
    if (what == PyTrace_CALL && PyObject_SetAttrString(reinterpret_cast<PyObject *>(frame), "f_trace_opcodes", Py_True) < 0)
        return -1;
    if (what != PyTrace_OPCODE && what != PyTrace_CALL)
        return 0;
    if (--steps_left >= 0)
        return 0;
    PyErr_SetString(PyExc_RuntimeError, "the input's step budget is spent");
    return -1;
}

static const char setup[] =
    "import sys\n"
    "sys.setrecursionlimit(80)\n"
    "import builtins as _b\n"
    "_allowed = ('None True False Ellipsis NotImplemented __build_class__ abs all any ascii bin bool '\n"
    "            'bytearray bytes callable chr classmethod complex dict dir divmod enumerate filter '\n"
    "            'float format frozenset getattr hasattr hash hex id int isinstance issubclass '\n"
    "            'len list map max min next object oct ord property repr reversed round '\n"
    "            'set setattr slice sorted staticmethod str sum super tuple type zip '\n"
    "            'BaseException Exception ArithmeticError AssertionError AttributeError IndexError '\n"
    "            'KeyError LookupError NameError RuntimeError StopIteration SyntaxError TypeError '\n"
    "            'ValueError ZeroDivisionError MemoryError RecursionError OverflowError').split()\n"
    "FUZZ_BUILTINS = dict((n, getattr(_b, n)) for n in _allowed if hasattr(_b, n))\n"
    "del _b, _allowed\n";

// A fresh namespace module for every input: a copy of the builtins above,
// nothing else.
static void reset_namespace(PyObject *dict, PyObject *builtins, PyObject *name)
{
    PyDict_Clear(dict);
    PyObject *own = PyDict_Copy(builtins);
    if (!own || PyDict_SetItemString(dict, "__builtins__", own) < 0 ||
        PyDict_SetItemString(dict, "__dummy__", Py_None) < 0 || PyDict_SetItemString(dict, "__name__", name) < 0)
        abort();
    Py_DECREF(own);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PyObject *dict = nullptr, *builtins = nullptr, *name = nullptr;
    if (!dict) {
        fuzz_start(setup);
        builtins = QK_Load_Attribute(nullptr, "FUZZ_BUILTINS");
        name = QKText_FromString("fz");
        if (!builtins || !name || QK_Make_Dummy_Module("fz") != 0)
            abort();
        dict = PyModule_GetDict(QK_Load_Module("fz"));
        // Traced from here on, the library's own steps included: whatever the
        // texts leave behind (finalizers, cycles) runs under the budget too.
        PyEval_SetTrace(count_steps, nullptr);
    }
    if (size < 1 || size > 1024)
        return 0;
    std::string code(reinterpret_cast<const char *>(data + 1), size - 1); // a NUL ends the text
    if (code.find("**") != std::string::npos)
        return 0;
    int how = data[0] % 4;
    steps_left = step_budget;
    reset_namespace(dict, builtins, name);

    QKStringModes mode = how % 2 ? QK_STATEMENT : QK_EXPRESSION;
    PyObject *result = nullptr;
    int rc;
    if (how < 2) {
        rc = QK_Run_Codestr(mode, code.c_str(), "fz", "O", &result);
    } else {
        PyObject *compiled = QK_Compile_Codestr(mode, code.c_str());
        rc = compiled ? QK_Run_Bytecode(compiled, "fz", "O", &result) : -1;
        Py_XDECREF(compiled);
    }
    if (rc == 0 && mode == QK_EXPRESSION)
        Py_DECREF(result);
    if (rc != 0 && !PyErr_Occurred()) {
        fprintf(stderr, "a code text failed with nothing pending\n");
        abort();
    }
    if (rc != 0)
        QK_Fetch_Error_Text();
    if (PyErr_Occurred())
        abort();
    PyDict_Clear(dict); // objects the text made go now, not with the next input
    return 0;
}
