// Allocation failure at every point. Each operation of the table runs with
// the N-th allocation failing, for N = 1, 2, 3 ... until a run meets no
// failure: the interpreter's three allocator domains (hooked after start-up)
// and the C heap blocks the library and the validation programs make. At every
// N the call must either succeed or fail with an exception pending, and the
// interpreter must work normally afterwards; LeakSanitizer or memcheck judge
// the leaks at exit. Prints the failure points each operation has.
//
// Some of the interpreter's own code does not survive allocation failure: its
// compiler (3.11 and 3.13 dereference NULL in their scope handling, or corrupt
// the small-object heap) and 3.13's traceback display (a function made with
// no qualified name). For operations that run them, only the interpreter's
// first allocations fail (its parser's start-up among them), then the
// library's own heap blocks alone.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qkembed.h"
#include "../sanitizer/default-options.h"

// ---- the failing allocators ------------------------------------------------

// Allocations left before the failing one; negative while disarmed.
static long countdown = -1;
// Whether the armed failure was met.
static bool failed = false;
// Set from QK_NOMEM_BREAK=CASE:N (the case's number in the table, from 0):
// that failure raises SIGTRAP, to stop a debugger where it happens.
static bool break_here = false;
// Only the C heap blocks count and fail, not the interpreter's allocations.
static bool heap_only = false;

static bool fail_now()
{
    if (countdown < 0)
        return false;
    if (countdown-- > 0)
        return false;
    failed = true; // only the N-th fails: the error paths get to allocate
    if (break_here)
        raise(SIGTRAP);
    return true;
}

static void *failing_malloc(size_t size)
{
    return fail_now() ? nullptr : malloc(size);
}

static void *failing_realloc(void *block, size_t size)
{
    return fail_now() ? nullptr : realloc(block, size);
}

// The library's heap allocator (weak in the library).
void *qk_heap_alloc(size_t size)
{
    return failing_malloc(size);
}

// The validation programs' rules buffer.
#define QK_RULES_MALLOC failing_malloc
#define QK_RULES_REALLOC failing_realloc
#include "validation.h"

struct Domain {
    PyMemAllocatorDomain domain;
    PyMemAllocatorEx base; // the interpreter's own allocator for the domain
};
static Domain domains[] = {{PYMEM_DOMAIN_RAW, {}}, {PYMEM_DOMAIN_MEM, {}}, {PYMEM_DOMAIN_OBJ, {}}};

static bool interpreter_fails()
{
    return !heap_only && fail_now();
}

static void *hook_malloc(void *ctx, size_t size)
{
    Domain *d = static_cast<Domain *>(ctx);
    return interpreter_fails() ? nullptr : d->base.malloc(d->base.ctx, size);
}

static void *hook_calloc(void *ctx, size_t count, size_t size)
{
    Domain *d = static_cast<Domain *>(ctx);
    return interpreter_fails() ? nullptr : d->base.calloc(d->base.ctx, count, size);
}

static void *hook_realloc(void *ctx, void *block, size_t size)
{
    Domain *d = static_cast<Domain *>(ctx);
    return interpreter_fails() ? nullptr : d->base.realloc(d->base.ctx, block, size);
}

static void hook_free(void *ctx, void *block)
{
    Domain *d = static_cast<Domain *>(ctx);
    d->base.free(d->base.ctx, block);
}

static void install_hooks()
{
    for (Domain &d : domains) {
        PyMem_GetAllocator(d.domain, &d.base);
        PyMemAllocatorEx hook = {&d, hook_malloc, hook_calloc, hook_realloc, hook_free};
        PyMem_SetAllocator(d.domain, &hook);
    }
}

// ---- the operations ------------------------------------------------------

// What the operations share, made before the hooks are armed.
static PyObject *box, *show, *same, *code_expr, *code_stmt, *argument;
static PyObject *strpile_push, *strpile_pop, *strpile_member, *strpile_dump, *osvars_getenv,
    *osvars_putenv, *hookbox_set, *hookbox_trigger;

// An operation: 0 with its expected result, -1 failed (error pending), 1 a
// wrong result. Each releases what it got.
typedef int (*Operation)();

// 0 when `text` is `expected`; frees it.
static int check_text(int rc, char *text, const char *expected)
{
    if (rc != 0)
        return rc;
    int same_text = strcmp(text, expected) == 0;
    free(text);
    return same_text ? 0 : 1;
}

// 0 when the new reference `object` exists; releases it.
static int check_object(PyObject *object)
{
    if (!object)
        return -1;
    Py_DECREF(object);
    return 0;
}

static int check_int(int rc, int value, int expected)
{
    return rc != 0 ? rc : value == expected ? 0 : 1;
}

static int op_codestr_expression()
{
    int value = 0;
    int rc = QK_Run_Codestr(QK_EXPRESSION, "COUNT * 6", "nomemfix", "i", &value);
    return check_int(rc, value, 42);
}

static int op_codestr_statement()
{
    return QK_Run_Codestr(QK_STATEMENT, "RESULT = [COUNT, 'x' * 3]\nDONE = len(RESULT)", "nomemfix",
                          nullptr, nullptr);
}

static int op_compile()
{
    return check_object(QK_Compile_Codestr(QK_EXPRESSION, "COUNT + 1"));
}

static int op_bytecode_expression()
{
    char *text = nullptr;
    int rc = QK_Run_Bytecode(code_expr, "nomemfix", "s", &text);
    return check_text(rc, text, "7 and seven");
}

static int op_bytecode_statement()
{
    return QK_Run_Bytecode(code_stmt, "nomemfix", "", nullptr);
}

static int op_function_iis()
{
    char *text = nullptr;
    int rc = QK_Run_Function("nomemfix", "show", "s", &text, "(iis)", 1, 2, "three");
    return check_text(rc, text, "1 2 three");
}

static int op_function_object()
{
    PyObject *result = nullptr;
    int rc = QK_Run_Function("nomemfix", "same", "O", &result, "(O)", argument);
    if (rc != 0)
        return rc;
    int same_object = result == argument;
    Py_DECREF(result);
    return same_object ? 0 : 1;
}

static int op_callable_iis()
{
    char *text = nullptr;
    int rc = QK_Run_Known_Callable(show, "s", &text, "(iis)", 4, 5, "six");
    return check_text(rc, text, "4 5 six");
}

static int op_callable_object_int()
{
    int value = 0;
    int rc = QK_Run_Known_Callable(same, "i", &value, "(O)", argument);
    return check_int(rc, value, 12345);
}

static int op_method()
{
    char *text = nullptr;
    int rc = QK_Run_Method(box, "describe", "s", &text, "(iis)", 1, 2, "x");
    return check_text(rc, text, "Box:1:2:x");
}

static int op_get_global()
{
    int value = 0;
    int rc = QK_Get_Global("nomemfix", "COUNT", "i", &value);
    return check_int(rc, value, 7);
}

static int op_set_global()
{
    return QK_Set_Global("nomemfix", "LABEL", "(si)", "label", 99);
}

static int op_get_member()
{
    PyObject *size = nullptr;
    int rc = QK_Get_Member(box, "size", "O", &size);
    if (rc != 0)
        return rc;
    Py_DECREF(size);
    return 0;
}

static int op_set_member()
{
    return QK_Set_Member(box, "name", "s", "a box of a name");
}

static int op_load_module()
{
    return QK_Load_Module("nomemfix") ? 0 : -1;
}

static int op_reload_module()
{
    QK_RELOAD = 1;
    int rc = QK_Load_Module("nomemfix") ? 0 : -1;
    QK_RELOAD = 0;
    return rc;
}

static int op_load_attribute()
{
    return check_object(QK_Load_Attribute("nomemfix", "Box"));
}

static int op_dummy_module()
{
    return QK_Make_Dummy_Module("nomem_dummy");
}

static int op_convert_text()
{
    char *text = nullptr;
    int rc = QK_Convert_Result(QKText_FromString("a text of some length"), "s", &text);
    return check_text(rc, text, "a text of some length");
}

// Capture and printing take an exception raised beforehand (disarmed) and
// must leave nothing pending, whatever failed inside.
static void raise_error()
{
    if (QK_Run_Codestr(QK_STATEMENT, "def fail(): raise ValueError('on purpose')\nfail()", "nomemfix",
                       nullptr, nullptr) == 0)
        fprintf(stderr, "the prepared error was not raised\n");
}

static int op_fetch_error()
{
    QK_Fetch_Error_Text();
    if (PyErr_Occurred())
        return 1;
    return QK_last_error_type[0] && QK_last_error_info[0] && QK_last_error_trace[0] ? 0 : 1;
}

static int op_print_error()
{
    QK_Print_Error();
    return PyErr_Occurred() ? 1 : 0;
}

// The rules-file reader (validate1.py in the working directory).
static int op_read_rules()
{
    char *rules = read_rules();
    if (!rules)
        return -1; // reported on standard error, nothing pending
    size_t size = strlen(rules);
    free(rules);
    return size == 10000 ? 0 : 1;
}

static int op_strpile()
{
    int member = 0;
    if (QK_Run_Known_Callable(strpile_push, "", nullptr, "(s)", "an entry") != 0 ||
        QK_Run_Known_Callable(strpile_member, "i", &member, "(s)", "an entry") != 0)
        return -1;
    char *text = nullptr;
    int rc = QK_Run_Known_Callable(strpile_pop, "s", &text, "()");
    return member == 1 ? check_text(rc, text, "an entry") : rc != 0 ? rc : 1;
}

static int op_strpile_dump()
{
    return QK_Run_Known_Callable(strpile_dump, "", nullptr, "()");
}

static int op_osvars()
{
    char *text = nullptr;
    if (QK_Run_Known_Callable(osvars_putenv, "", nullptr, "(ss)", "QK_NOMEM_VAR", "a value") != 0)
        return -1;
    int rc = QK_Run_Known_Callable(osvars_getenv, "s", &text, "(s)", "QK_NOMEM_VAR");
    return check_text(rc, text, "a value");
}

static int op_hookbox()
{
    PyObject *handler = QK_Load_Attribute("nomemfix", "handler");
    if (!handler)
        return -1;
    int rc = QK_Run_Known_Callable(hookbox_set, "", nullptr, "(O)", handler);
    Py_DECREF(handler);
    if (rc == 0)
        rc = QK_Run_Known_Callable(hookbox_trigger, "", nullptr, "()");
    return rc;
}

struct Case {
    const char *name;
    Operation run;
    void (*before)(); // disarmed, before each run
    bool silent_failure; // may fail with nothing pending
    bool fragile; // runs interpreter code that fails badly (see the top)
};

static const Case cases[] = {
    {"QK_Run_Codestr expression \"i\"", op_codestr_expression, nullptr, false, true},
    {"QK_Run_Codestr statements", op_codestr_statement, nullptr, false, true},
    {"QK_Compile_Codestr", op_compile, nullptr, false, true},
    {"QK_Run_Bytecode expression \"s\"", op_bytecode_expression, nullptr, false, false},
    {"QK_Run_Bytecode statements", op_bytecode_statement, nullptr, false, false},
    {"QK_Run_Function \"(iis)\" -> \"s\"", op_function_iis, nullptr, false, false},
    {"QK_Run_Function \"(O)\" -> \"O\"", op_function_object, nullptr, false, false},
    {"QK_Run_Known_Callable \"(iis)\" -> \"s\"", op_callable_iis, nullptr, false, false},
    {"QK_Run_Known_Callable \"(O)\" -> \"i\"", op_callable_object_int, nullptr, false, false},
    {"QK_Run_Method \"(iis)\" -> \"s\"", op_method, nullptr, false, false},
    {"QK_Get_Global \"i\"", op_get_global, nullptr, false, false},
    {"QK_Set_Global \"(si)\"", op_set_global, nullptr, false, false},
    {"QK_Get_Member \"O\"", op_get_member, nullptr, false, false},
    {"QK_Set_Member \"s\"", op_set_member, nullptr, false, false},
    {"QK_Load_Module", op_load_module, nullptr, false, false},
    {"QK_Load_Module, QK_RELOAD", op_reload_module, nullptr, false, true},
    {"QK_Load_Attribute", op_load_attribute, nullptr, false, false},
    {"QK_Make_Dummy_Module", op_dummy_module, nullptr, false, false},
    {"QK_Convert_Result \"s\"", op_convert_text, nullptr, false, false},
    {"QK_Fetch_Error_Text", op_fetch_error, raise_error, false, false},
    {"QK_Print_Error", op_print_error, raise_error, false, true},
    {"read_rules (validation programs)", op_read_rules, nullptr, true, false},
    {"strpile push, member, pop", op_strpile, nullptr, false, false},
    {"strpile dump", op_strpile_dump, nullptr, false, false},
    {"osvars putenv, getenv", op_osvars, nullptr, false, false},
    {"hookbox setHandler, triggerEvent", op_hookbox, nullptr, false, false},
};

// ---- the sweep -----------------------------------------------------------

// The interpreter works: a code string, a call and a text result.
static bool interpreter_works()
{
    int value = 0;
    char *text = nullptr;
    bool works = QK_Run_Codestr(QK_EXPRESSION, "len([1, 2, 3]) * 14", nullptr, "i", &value) == 0 &&
                 value == 42 && QK_Run_Function("nomemfix", "show", "s", &text, "(iis)", 1, 1, "z") == 0 &&
                 strcmp(text, "1 1 z") == 0;
    free(text);
    if (!works && PyErr_Occurred())
        PyErr_Print();
    return works;
}

// Allocations of the interpreter that may fail in fragile operations. 3.9's
// parser dereferences NULL after some failed allocations (pegen.c,
// _get_keyword_or_name_type): there only the library's own may fail in them.
#if PY_VERSION_HEX >= 0x03090000 && PY_VERSION_HEX < 0x030A0000
static const long compiler_cap = 0;
#else
static const long compiler_cap = 20;
#endif

// Runs one case for N = 1, 2, ... up to `cap` or until a run meets no failure.
// Returns the number of failure points, or -1 after a fault (reported on
// standard error).
static long sweep(const Case &c, long cap, long break_at)
{
    for (long n = 0; n < cap; n++) {
        if (c.before)
            c.before();
        break_here = n + 1 == break_at;
        failed = false;
        countdown = n;
        int rc = c.run();
        countdown = -1;
        bool pending = PyErr_Occurred() != nullptr;
        const char *fault = nullptr;
        if (rc == 1)
            fault = "wrong result";
        else if (rc == 0 && pending)
            fault = "success with an error pending";
        else if (rc == -1 && !pending && !c.silent_failure)
            fault = "failure with nothing pending";
        else if (rc == -1 && !failed)
            fault = "failure without a failed allocation";
        if (fault) {
            fprintf(stderr, "FAULT %s, allocation %ld: %s\n", c.name, n + 1, fault);
            if (pending)
                PyErr_Print();
            return -1;
        }
        PyErr_Clear();
        if (!interpreter_works()) {
            fprintf(stderr, "FAULT %s, allocation %ld: the interpreter fails afterwards\n", c.name, n + 1);
            return -1;
        }
        if (!failed)
            return n;
    }
    return cap;
}

// All failure points of a case, or -1 after a fault.
static long sweep_case(const Case &c, long break_at)
{
    if (!c.fragile)
        return sweep(c, 1000000, break_at);
    long first = sweep(c, compiler_cap, break_at);
    if (first < 0)
        return -1;
    heap_only = true;
    long heap = sweep(c, 1000000, break_at - first);
    heap_only = false;
    return heap < 0 ? -1 : first + heap;
}

static PyObject *attribute(const char *module, const char *name)
{
    PyObject *value = QK_Load_Attribute(module, name);
    if (!value) {
        PyErr_Print();
        exit(2);
    }
    return value;
}

int main()
{
    QK_Init(nullptr);
    box = QK_Load_Attribute("nomemfix", "Box");
    if (box) {
        PyObject *made = PyObject_CallObject(box, nullptr);
        Py_SETREF(box, made);
    }
    show = attribute("nomemfix", "show");
    same = attribute("nomemfix", "same");
    code_expr = QK_Compile_Codestr(QK_EXPRESSION, "'%d and %s' % (COUNT, 'seven')");
    code_stmt = QK_Compile_Codestr(QK_STATEMENT, "TOTAL = sum([COUNT, COUNT])\nNAMES = {'a': TOTAL}");
    argument = QKInt_FromLong(12345);
    strpile_push = attribute("strpile", "push");
    strpile_pop = attribute("strpile", "pop");
    strpile_member = attribute("strpile", "member");
    strpile_dump = attribute("strpile", "dump");
    osvars_getenv = attribute("osvars", "getenv");
    osvars_putenv = attribute("osvars", "putenv");
    hookbox_set = attribute("hookbox", "setHandler");
    hookbox_trigger = attribute("hookbox", "triggerEvent");
    if (!box || !code_expr || !code_stmt || !argument) {
        PyErr_Print();
        return 2;
    }
    // The printing case writes to a sink; the library's own streams stay.
    if (QK_Run_Codestr(QK_STATEMENT, "import sys, io\nsys.stderr = io.StringIO()", "nomemfix", nullptr,
                       nullptr) != 0) {
        PyErr_Print();
        return 2;
    }
    // A rules file that needs the buffer to grow twice.
    FILE *rules = fopen("validate1.py", "w");
    if (!rules)
        return 2;
    for (int k = 0; k < 1000; k++)
        fputs("#23456789\n", rules);
    fclose(rules);

    long break_case = -1, break_at = 0;
    if (const char *where = getenv("QK_NOMEM_BREAK"))
        sscanf(where, "%ld:%ld", &break_case, &break_at);

    install_hooks();
    int faults = 0;
    for (const Case &c : cases) {
        long points = sweep_case(c, &c - cases == break_case ? break_at : 0);
        if (points < 0)
            faults++;
        else
            printf("%-40s %5ld failure points%s\n", c.name, points,
                   c.fragile ? " (the interpreter's first few, then the library's heap)" : "");
        fflush(stdout);
    }
    printf("%d of %zu operations faulty\n", faults, sizeof cases / sizeof cases[0]);
    return faults ? 1 : 0;
}
