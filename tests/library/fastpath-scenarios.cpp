// Prints one line per scenario: what a library call returned, the value it
// stored, the error it left (type and text) and the side effects Python sees
// afterwards. ctest runs it as is, with every dictionary watcher taken
// (--take-watchers), and with QKEMBED_GENERAL_PATH=1 (the fast path switched
// off), and requires the transcripts to be equal (compare-paths.cmake). A
// last scenario finalizes and restarts the interpreter between calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qkembed.h"

#if PY_MAJOR_VERSION >= 3
// Python 3 and 2.7 name the module of built-in functions differently; the "builtin callee"
// scenario needs the right name to find abs.
#define BUILTINS "builtins"
#else
#define BUILTINS "__builtin__"
#endif

namespace {

// Gives the repr of an object as a C++ string. A null object, or a repr that fails or cannot be
// read as text, gives the fixed word <unprintable>, so a transcript line always has something to
// show.
std::string text_of(PyObject *object)
{
    PyObject *text = object ? PyObject_Repr(object) : nullptr;
    // The characters are copied into result before the text object that owns them is released.
    std::string result = text && QKText_AsString(text) ? QKText_AsString(text) : "<unprintable>";
    Py_XDECREF(text);
    // text has already been released, so only its pointer is tested here, it is not followed. An
    // error raised by the repr itself is dropped, or main would report it as the error of the
    // library call.
    if (!text)
        PyErr_Clear();
    return result;
}

// "Type: text" of the pending error, cleared; "-" when none.
std::string take_error()
{
    // Leaving early here keeps type from being null below, where its tp_name is read.
    if (!PyErr_Occurred())
        return "-";
    PyObject *type, *value, *traceback;
    // The fetch hands over the three references and clears the indicator, so all three have to be
    // released here; value and traceback may be null.
    PyErr_Fetch(&type, &value, &traceback);
    // An error raised from C code can be held as a class and bare arguments. Normalizing turns
    // that into an exception instance, so the text comes out the same however the error was
    // raised.
    PyErr_NormalizeException(&type, &value, &traceback);
    // The name is copied while the reference to type is still held.
    std::string name = reinterpret_cast<PyTypeObject *>(type)->tp_name;
    PyObject *str = value ? PyObject_Str(value) : nullptr;
    std::string message = str && QKText_AsString(str) ? QKText_AsString(str) : "";
    Py_XDECREF(str);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    // PyObject_Str or the reading of its text can fail and set an error of its own; it must not
    // stay pending into the next scenario.
    PyErr_Clear();
    // A RuntimeError('compared') thus reads "RuntimeError: compared", and an exception without
    // text ends after the colon and the space.
    return name + ": " + message;
}

// Runs statements in __main__; a failure ends the program (a broken set-up).
void run(const char *statements)
{
    // Python prints the traceback itself and returns -1. What the statements define stays in
    // __main__, which is how later scenarios can use names such as greeter, Shadow or odd.
    if (PyRun_SimpleString(statements) != 0) {
        fprintf(stderr, "set-up failed:\n%s\n", statements);
        exit(2);
    }
}

// The value of an expression in __main__, as its repr.
std::string effects(const char *expression)
{
    // A scenario without an expression leaves its last column empty.
    if (!expression)
        return "";
    // Both calls return borrowed references, so nothing is released here.
    PyObject *dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    // Py_eval_input accepts a single expression, not statements. The same dictionary serves as
    // globals and locals, so the names from the set-up are visible.
    PyObject *value = PyRun_String(expression, Py_eval_input, dict, dict);
    // A failing expression does not stop the program: its error becomes part of the transcript,
    // and take_error clears it.
    std::string result = value ? text_of(value) : "failed: " + take_error();
    Py_XDECREF(value);
    return result;
}

// Looks a name up in __main__ at the moment of the call and gives null when it is not there. No
// reference is added, so callers must not release the object, and a sys.getrefcount in the after
// column is not disturbed by the lookup.
PyObject *main_value(const char *name)
{
    return PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name); // borrowed
}

// What one call gave: its return code, then the stored value rendered.
struct Outcome {
    // 0 means success. Scenarios that make several calls combine their codes with a bitwise or,
    // and ident_as uses -2 of its own for an expression that cannot be evaluated.
    int rc;
    // Holds "-" where there is no value to show, such as after most failed calls or for calls that
    // only set something.
    std::string stored;
};

// The value is shown only on success, since a failed call need not have stored one. The scenarios
// keep rc in a statement of its own before they pass v: within one argument list the order of
// evaluation is open, and v could be read before the library had written it.
Outcome as_int(int rc, int v) { return {rc, rc == 0 ? std::to_string(v) : "-"}; }
Outcome as_long(int rc, long v) { return {rc, rc == 0 ? std::to_string(v) : "-"}; }
// std::to_string prints six decimals, so 2.5 reads 2.500000 and a difference further back does not
// show in the transcript.
Outcome as_double(int rc, double v) { return {rc, rc == 0 ? std::to_string(v) : "-"}; }
// Takes over the heap text and frees it. The quotes tell an empty text, shown as '', from a null
// pointer, shown as NULL. v must be null or a malloc block even when rc reports a failure, because
// it is freed either way.
Outcome as_text(int rc, char *v)
{
    Outcome outcome{rc, rc == 0 ? (v ? "'" + std::string(v) + "'" : "NULL") : "-"};
    free(v);
    return outcome;
}
// An "O" result: its repr and its reference count, then released.
Outcome as_object(int rc, PyObject *v)
{
    // An object left in the target by a failed call is worth a line of its own. It is not
    // released, since nothing says that the caller owns it. Success with a null pointer gives "-",
    // which "load attribute" relies on, as it passes 0 for rc whatever it got.
    if (rc != 0 || !v)
        return {rc, v ? "set on failure" : "-"};
    // The count includes the reference held here, so an object that nobody else holds reads "refs
    // 1". A reference leaked by one path alone makes the transcripts differ.
    Outcome outcome{rc, text_of(v) + " refs " + std::to_string(Py_REFCNT(v))};
    Py_DECREF(v);
    return outcome;
}

// One row of the table. main runs setup, call and after in this order, all in the same
// interpreter, so a row also sees what the rows before it left behind.
struct Scenario {
    const char *name;
    const char *setup;              // statements in __main__ before the call, or NULL
    std::function<Outcome()> call;  // the library call
    const char *after;              // an expression showing side effects, or NULL
};

// A result unit through fastpath.ident(value), value an expression in __main__.
Outcome ident_as(const char *expression, const char *resfmt)
{
    PyObject *dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject *value = PyRun_String(expression, Py_eval_input, dict, dict);
    // The -2 sets a mistake in the table apart from a failed library call. take_error has cleared
    // the error by then, so it appears in the stored column and not in the error column.
    if (!value)
        return {-2, "bad expression: " + take_error()};
    // One buffer serves all result formats; the first letter of the format decides which member is
    // read back. The raw bytes give it room for at least 16 bytes, also for formats without a
    // member here, such as "b" or "ii".
    union {
        int i;
        long l;
        double d;
        char *s;
        PyObject *o;
        char raw[16];
    } target;
    // target.o is read below even after a failure, so it has to start as null; otherwise leftover
    // bytes would pass for an object.
    memset(&target, 0, sizeof target);
    int rc = QK_Run_Function("fastpath", "ident", resfmt, &target, "(O)", value);
    // The singletons' counts follow the interpreter's own housekeeping.
    bool singleton = value == Py_None || value == Py_True || value == Py_False;
    // Counted while value is still held here. For "[1, 2]" with format "O" this gives 2 when the
    // call kept nothing: the reference in value and the one in target.o.
    long refs = singleton ? 0 : static_cast<long>(Py_REFCNT(value));
    // An object in target.o has its own reference and outlives this release; as_object then prints
    // the list of that example with "refs 1".
    Py_DECREF(value);
    Outcome outcome;
    // Only the first letter counts, so "i:where" and "ii" are both rendered as an int. An empty
    // format has its terminating NUL here and goes to default, as "b" and "z" do, which show the
    // return code alone.
    switch (resfmt[0]) {
    case 'i': outcome = as_int(rc, target.i); break;
    case 'l': outcome = as_long(rc, target.l); break;
    case 'd': outcome = as_double(rc, target.d); break;
    // as_text frees what it is given, so the pointer is passed on only when the call reports that
    // it stored a text.
    case 's': outcome = as_text(rc, rc == 0 ? target.s : nullptr); break;
    case 'O': outcome = as_object(rc, target.o); break;
    default: outcome = {rc, "-"}; break;
    }
    // Added after failures too, so that a reference lost or leaked by a refused conversion shows
    // as well.
    outcome.stored += " (value refs " + std::to_string(refs) + ")";
    return outcome;
}

// Calls f0 ... f(n-1) of the module `many` (each returns its number), twice
// over, and returns how many answered right.
Outcome call_many(int n)
{
    // The first pass meets names that are new, the second the same names again after all the
    // others. With n = 3000 a full success gives 6000. The outcome's return code is always 0, so
    // failures show only as a lower count.
    int right = 0;
    char name[32];
    for (int pass = 0; pass < 2; pass++)
        for (int k = 0; k < n; k++) {
            // Each name is written over the last one at the same address, so a lookup that went by
            // the pointer instead of the characters would call the wrong function, and value == k
            // would find it.
            snprintf(name, sizeof name, "f%d", k);
            // No function returns -1, so a call that claims success without storing anything is
            // not counted as right.
            int value = -1;
            // After a failure or a wrong answer the pending error is cleared, so it does not reach
            // the next call.
            if (QK_Run_Function("many", name, "i", &value, "()") == 0 && value == k)
                right++;
            else
                take_error();
        }
    return {0, std::to_string(right)};
}

// The order of the rows matters. "function deleted" leaves fastpath without add until "reload"
// runs, "class changed" defines the Shadow that "module of a subclass" uses, and "class restored"
// sets add to a + b for the rows after it. A row that is moved, added or removed can change the
// lines that follow.
const std::vector<Scenario> &scenarios()
{
    // Built once, at the first call. Building only stores the lambdas, which capture nothing;
    // main_value and the library calls inside them run when main reaches the row, after its
    // set-up.
    static const std::vector<Scenario> table = {
        // arguments: every unit the fast path builds, and formats it leaves alone
        {"ints in, int out", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 1, 2); return as_int(rc, v); }, nullptr},
        {"every unit", "ARG = ['held']", [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(ilds O)", 1, 2L, 0.5, "t", main_value("ARG")); return as_text(rc, v); }, "sys.getrefcount(ARG)"},
        {"every unit, no space", "ARG = ['held']", [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(ildsO)", -1, -2L, 1e300, "\xc3\xa9", main_value("ARG")); return as_text(rc, v); }, "sys.getrefcount(ARG)"},
        {"no arguments", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "count", "i", &v, "()"); return as_int(rc, v); }, "sys.modules['fastpath'].CALLS"},
        {"NULL text argument", nullptr, [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(s)", static_cast<char *>(nullptr)); return as_text(rc, v); }, nullptr},
        {"NULL object argument", nullptr, [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(iO)", 1, static_cast<PyObject *>(nullptr)); return as_text(rc, v); }, nullptr},
        {"text argument no UTF-8", nullptr, [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(is)", 1, "\xff"); return as_text(rc, v); }, nullptr},
        {"nine arguments", nullptr, [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(iiiiiiiii)", 1, 2, 3, 4, 5, 6, 7, 8, 9); return as_text(rc, v); }, nullptr},
        {"eight arguments", nullptr, [] { char *v = nullptr; int rc = QK_Run_Function("fastpath", "show", "s", &v, "(iiiiiiii)", 1, 2, 3, 4, 5, 6, 7, 8); return as_text(rc, v); }, nullptr},
        {"commas", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(i,i)", 1, 2); return as_int(rc, v); }, nullptr},
        {"unclosed format", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii", 1, 2); return as_int(rc, v); }, nullptr},
        {"no tuple", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "ident", "i", &v, "i", 1); return as_int(rc, v); }, nullptr},
        {"trailing text", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)x", 1, 2); return as_int(rc, v); }, nullptr},
        {"NULL format", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "count", "i", &v, nullptr); return as_int(rc, v); }, nullptr},
        {"wrong count", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(i)", 1); return as_int(rc, v); }, nullptr},
        {"raises", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "fails", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"builtin callee", nullptr, [] { int v = 0; int rc = QK_Run_Function(BUILTINS, "abs", "i", &v, "(i)", -4); return as_int(rc, v); }, nullptr},
        // results: every unit, exact types and not, values in range and not
        {"result i", nullptr, [] { return ident_as("42", "i"); }, nullptr},
        {"result i, lowest", nullptr, [] { return ident_as("-2**31", "i"); }, nullptr},
        {"result i, too big", nullptr, [] { return ident_as("2**31", "i"); }, nullptr},
        {"result i, too small", nullptr, [] { return ident_as("-2**31 - 1", "i"); }, nullptr},
        {"result i, huge", nullptr, [] { return ident_as("2**70", "i"); }, nullptr},
        {"result i, bool", nullptr, [] { return ident_as("True", "i"); }, nullptr},
        {"result i, float", nullptr, [] { return ident_as("1.5", "i"); }, nullptr},
        {"result i, text", nullptr, [] { return ident_as("'12'", "i"); }, nullptr},
        {"result i, int subclass", "class Sub(int): pass", [] { return ident_as("Sub(5)", "i"); }, nullptr},
        {"result i, with a name", nullptr, [] { return ident_as("'x'", "i:where"); }, nullptr},
        {"result l", nullptr, [] { return ident_as("2**40", "l"); }, nullptr},
        {"result l, huge", nullptr, [] { return ident_as("-2**70", "l"); }, nullptr},
        {"result l, None", nullptr, [] { return ident_as("None", "l"); }, nullptr},
        {"result d", nullptr, [] { return ident_as("2.5", "d"); }, nullptr},
        {"result d, int", nullptr, [] { return ident_as("3", "d"); }, nullptr},
        {"result d, huge int", nullptr, [] { return ident_as("10**400", "d"); }, nullptr},
        {"result d, text", nullptr, [] { return ident_as("'2.5'", "d"); }, nullptr},
        {"result d, float subclass", "class FSub(float): pass", [] { return ident_as("FSub(0.25)", "d"); }, nullptr},
        {"result s", nullptr, [] { return ident_as("'caf\\xe9'", "s"); }, nullptr},
        {"result s, empty", nullptr, [] { return ident_as("''", "s"); }, nullptr},
        {"result s, NUL inside", nullptr, [] { return ident_as("'a\\x00b'", "s"); }, nullptr},
        {"result s, surrogate", nullptr, [] { return ident_as("u'\\ud800'", "s"); }, nullptr},
        {"result s, bytes", nullptr, [] { return ident_as("b'raw'", "s"); }, nullptr},
        {"result s, None", nullptr, [] { return ident_as("None", "s"); }, nullptr},
        {"result s, int", nullptr, [] { return ident_as("7", "s"); }, nullptr},
        {"result s, text subclass", "class TSub(str): pass", [] { return ident_as("TSub('sub')", "s"); }, nullptr},
        {"result O", nullptr, [] { return ident_as("[1, 2]", "O"); }, nullptr},
        {"result b", nullptr, [] { return ident_as("200", "b"); }, nullptr},
        {"result two units", nullptr, [] { return ident_as("(1, 2)", "ii"); }, nullptr},
        {"result no unit", nullptr, [] { return ident_as("1", ""); }, nullptr},
        {"result z refused", nullptr, [] { return ident_as("'z'", "z"); }, nullptr},
        {"NULL result format", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "count", nullptr, &v, "()"); return as_int(rc, v); }, nullptr},
        {"NULL target", nullptr, [] { return Outcome{QK_Run_Function("fastpath", "count", "i", nullptr, "()"), "-"}; }, "sys.modules['fastpath'].CALLS"},
        // the module table and the attribute, looked up at every call
        {"function reassigned", "import fastpath\nfastpath.add = lambda a, b: a * b", [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 3, 4); return as_int(rc, v); }, nullptr},
        {"function exec-ed", "exec('def add(a, b):\\n    return a - b', fastpath.__dict__)", [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 3, 4); return as_int(rc, v); }, nullptr},
        {"one-character text argument", nullptr, [] { PyObject *v = nullptr; int rc = QK_Run_Function("fastpath", "is_shared_char", "O", &v, "(s)", "x"); return as_object(rc, v); }, nullptr},
        {"function of __main__", "def in_main(a, b):\n    return a - b", [] { int v = 0; int rc = QK_Run_Function("__main__", "in_main", "i", &v, "(ii)", 9, 4); return as_int(rc, v); }, nullptr},
        {"function removes itself", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "once", "i", &v, "(ii)", 6, 7); return as_int(rc, v); }, "hasattr(sys.modules['fastpath'], 'once')"},
        {"function deleted", "del fastpath.add", [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 3, 4); return as_int(rc, v); }, nullptr},
        {"reload", "import fastpath", [] { int v = 0; QK_RELOAD = 1; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 3, 4); QK_RELOAD = 0; return as_int(rc, v); }, "sys.qk_fastpath_runs"},
        {"after reload", nullptr, [] { int v = 0; int rc = QK_Get_Global("fastpath", "RUNS", "i", &v); return as_int(rc, v); }, nullptr},
        {"entry replaced", "import types\nalt = types.ModuleType('alt')\nexec('def f():\\n    return 1', alt.__dict__)\nsys.modules['alt'] = alt", [] { int v = 0; int rc = QK_Run_Function("alt", "f", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"entry replaced again", "alt2 = types.ModuleType('alt')\nexec('def f():\\n    return 2', alt2.__dict__)\nsys.modules['alt'] = alt2\ndel alt", [] { int v = 0; int rc = QK_Run_Function("alt", "f", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"entry not a module", "class Holder(object):\n    f = staticmethod(lambda: 3)\nsys.modules['alt'] = Holder()", [] { int v = 0; int rc = QK_Run_Function("alt", "f", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"entry removed", "del sys.modules['alt']", [] { int v = 0; int rc = QK_Run_Function("alt", "f", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"module __getattr__", "dyn = types.ModuleType('dyn')\nexec('def __getattr__(name):\\n    return lambda: name', dyn.__dict__)\nsys.modules['dyn'] = dyn", [] { char *v = nullptr; int rc = QK_Run_Function("dyn", "anything", "s", &v, "()"); return as_text(rc, v); }, nullptr},
        {"module __getattr__ global", nullptr, [] { char *v = nullptr; int rc = QK_Get_Global("dyn", "LIMIT", "s", &v); return as_text(rc, v); }, nullptr},
        {"class changed", "class Shadow(types.ModuleType):\n    add = property(lambda self: lambda a, b: 100 * a + b)\ntry:\n    fastpath.__class__ = Shadow\nexcept TypeError:\n    pass  # 2.7: only for heap types", [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 3, 4); return as_int(rc, v); }, nullptr},
        {"class changed, global", nullptr, [] { int v = 0; int rc = QK_Get_Global("fastpath", "add", "i", &v); return as_int(rc, v); }, nullptr},
        {"class changed, set", "Shadow.__setattr__ = lambda self, n, v: types.ModuleType.__setattr__(self, n, v * 2 if n == 'LIMIT' else v)", [] { return Outcome{QK_Set_Global("fastpath", "LIMIT", "i", 21), "-"}; }, "fastpath.LIMIT"},
        {"class restored", "try:\n    fastpath.__class__ = types.ModuleType\nexcept TypeError:\n    pass\nfastpath.add = lambda a, b: a + b", [] { int v = 0; int rc = QK_Run_Function("fastpath", "add", "i", &v, "(ii)", 3, 4); return as_int(rc, v); }, nullptr},
        {"module of a subclass", "sub = Shadow('sub')\nsub.__dict__['add'] = None\nsys.modules['sub'] = sub", [] { int v = 0; int rc = QK_Run_Function("sub", "add", "i", &v, "(ii)", 3, 4); return as_int(rc, v); }, nullptr},
        {"dunder in the dictionary", "fastpath.__dict__['__class__'] = 5", [] { PyObject *v = nullptr; int rc = QK_Get_Global("fastpath", "__class__", "O", &v); return as_object(rc, v); }, nullptr},
        {"dunder global", nullptr, [] { char *v = nullptr; int rc = QK_Get_Global("fastpath", "__name__", "s", &v); return as_text(rc, v); }, nullptr},
        {"lookup raises", "class Clash(object):\n    compared = 0\n    __hash__ = lambda self: hash('clash')\n    def __eq__(self, other):\n        Clash.compared += 1\n        raise RuntimeError('compared')\nfastpath.__dict__[Clash()] = 1", [] { int v = 0; int rc = QK_Get_Global("fastpath", "clash", "i", &v); return as_int(rc, v); }, "Clash.compared"},
        // names: invalid UTF-8, a reused buffer, long names, many names
        {"function name no UTF-8", nullptr, [] { int v = 0; int rc = QK_Run_Function("fastpath", "\xff", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"module name no UTF-8", nullptr, [] { int v = 0; int rc = QK_Run_Function("\xfe\xff", "add", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"global name no UTF-8", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "\xc3", "i", 1), "-"}; }, nullptr},
        {"missing module", nullptr, [] { int v = 0; int rc = QK_Run_Function("no_such_module_here", "f", "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"reused name buffer", nullptr, [] {
             // Both calls pass the same address with different characters, so the second must not
             // be answered from what was remembered for the first.
             char name[8];
             int first = 0, second = 0;
             strcpy(name, "add");
             // Here add is the a + b of "class restored", so 5 and 2 give 7.
             int rc = QK_Run_Function("fastpath", name, "i", &first, "(ii)", 5, 2);
             strcpy(name, "sub");
             // The bitwise or keeps a failure of either call: -1 | 0 is still -1, and only two
             // zeros give 0.
             rc |= QK_Run_Function("fastpath", name, "i", &second, "(ii)", 5, 2);
             // Both numbers are shown whatever rc says; a call that stored nothing leaves its 0.
             return Outcome{rc, std::to_string(first) + " " + std::to_string(second)};
         }, nullptr},
        {"long name", "setattr(fastpath, 'n' * 300, lambda: 300)", [] { std::string name(300, 'n'); int v = 0; int rc = QK_Run_Function("fastpath", name.c_str(), "i", &v, "()"); return as_int(rc, v); }, nullptr},
        {"many names", "many = types.ModuleType('many')\nfor k in range(3000):\n    setattr(many, 'f%d' % k, (lambda k: lambda: k)(k))\nsys.modules['many'] = many", [] { return call_many(3000); }, nullptr},
        // globals, methods and members
        {"get global", nullptr, [] { int v = 0; int rc = QK_Get_Global("fastpath", "LIMIT", "i", &v); return as_int(rc, v); }, nullptr},
        {"set global", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "LIMIT", "i", 7), "-"}; }, "fastpath.LIMIT"},
        {"set new global", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "FRESH", "s", "new"), "-"}; }, "(fastpath.FRESH, [k for k in vars(fastpath) if type(k) is str and k == 'FRESH'][0] is intern('FRESH'))"},
        {"set global NULL text", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "FRESH", "s", static_cast<char *>(nullptr)), "-"}; }, "fastpath.FRESH"},
        {"set global NULL object", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "FRESH", "O", static_cast<PyObject *>(nullptr)), "-"}; }, "fastpath.FRESH"},
        {"set global object", "ARG = ['held']", [] { return Outcome{QK_Set_Global("fastpath", "FRESH", "O", main_value("ARG")), "-"}; }, "(fastpath.FRESH is ARG, sys.getrefcount(ARG))"},
        {"set global double", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "FRESH", "d", 0.125), "-"}; }, "fastpath.FRESH"},
        {"set global tuple", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "FRESH", "(ii)", 1, 2), "-"}; }, "fastpath.FRESH"},
        {"set __doc__", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "__doc__", "s", "documented"), "-"}; }, "fastpath.__doc__"},
        {"set __dict__", nullptr, [] { return Outcome{QK_Set_Global("fastpath", "__dict__", "i", 1), "-"}; }, "type(fastpath.__dict__)"},
        {"method", "greeter = fastpath.Greeter()", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("greeter"), "join", "s", &v, "(ss)", "sir", "robin"); return as_text(rc, v); }, "sys.getrefcount(greeter)"},
        {"method missing", nullptr, [] { char *v = nullptr; int rc = QK_Run_Method(main_value("greeter"), "nope", "s", &v, "(ss)", "sir", "robin"); return as_text(rc, v); }, nullptr},
        {"method replaced on the instance", "greeter.join = lambda a, b: b + a", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("greeter"), "join", "s", &v, "(ss)", "sir", "robin"); return as_text(rc, v); }, nullptr},
        {"method from __getattr__", "class Dyn(object):\n    def __getattr__(self, name):\n        return lambda a, b: name + a + b\nodd = Dyn()", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("odd"), "join", "s", &v, "(ss)", "+", "-"); return as_text(rc, v); }, nullptr},
        {"method from a property", "class Prop(object):\n    join = property(lambda self: lambda a, b: 'prop')\nodd = Prop()", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("odd"), "join", "s", &v, "(ss)", "+", "-"); return as_text(rc, v); }, nullptr},
        {"static and class methods", "class Kinds(object):\n    s = staticmethod(lambda a, b: 's' + a)\n    c = classmethod(lambda cls, a, b: cls.__name__ + b)\nodd = Kinds()", [] {
             char *first = nullptr, *second = nullptr;
             // The static method gets just the two arguments, without the instance, and returns
             // 's' + a, here "s+".
             int rc = QK_Run_Method(main_value("odd"), "s", "s", &first, "(ss)", "+", "-");
             // The class method gets the class first and returns its name with b, here "Kinds-",
             // so the stored column reads "s+ Kinds-".
             rc |= QK_Run_Method(main_value("odd"), "c", "s", &second, "(ss)", "+", "-");
             // The texts are copied before they are freed below, and a null pointer is replaced
             // because a std::string cannot be made from one.
             Outcome outcome{rc, std::string(first ? first : "NULL") + " " + (second ? second : "NULL")};
             free(first);
             free(second);
             return outcome;
         }, nullptr},
        {"method removes itself", "once = fastpath.Once()", [] { int v = 0; int rc = QK_Run_Method(main_value("once"), "go", "i", &v, "(ii)", 6, 7); return as_int(rc, v); }, "hasattr(fastpath.Once, 'go')"},
        {"method removed", nullptr, [] { int v = 0; int rc = QK_Run_Method(main_value("once"), "go", "i", &v, "(ii)", 6, 7); return as_int(rc, v); }, nullptr},
        {"method of a classic class", "class Classic:\n    def join(self, a, b):\n        return b + a\nodd = Classic()", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("odd"), "join", "s", &v, "(ss)", "+", "-"); return as_text(rc, v); }, nullptr},
        {"method, texts of every kind", nullptr, [] {
             static const char long_text[] = "a text longer than the short ones, as a host may pass a whole line of input to a method";
             std::string seen;
             int rc = 0;
             // The pairs cover empty texts, single characters, two-byte UTF-8 sequences, a long
             // line and control characters.
             const char *texts[][2] = {{"", ""}, {"x", "y"}, {"caf\xc3\xa9", "ol\xc3\xa9"}, {long_text, "z"}, {"tab\t", "\x7f"}};
             for (auto &pair : texts) {
                 // Starts as null in each turn, so a failed call shows as NULL and the free below
                 // does no harm.
                 char *v = nullptr;
                 // "method replaced on the instance" has left greeter.join as b + a, so the pairs
                 // come back reversed: "x" and "y" give "yx".
                 rc |= QK_Run_Method(main_value("greeter"), "join", "s", &v, "(ss)", pair[0], pair[1]);
                 // The bar ends each result, so an empty one stays visible: the first two pairs
                 // give "|yx|".
                 seen += std::string(v ? v : "NULL") + "|";
                 free(v);
             }
             return Outcome{rc, seen};
         }, nullptr},
        {"method behind __getattribute__", "class Intercept(object):\n    def __getattribute__(self, name):\n        return lambda a, b: 'intercepted'\n    def join(self, a, b):\n        return 'join'\nodd = Intercept()", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("odd"), "join", "s", &v, "(ss)", "+", "-"); return as_text(rc, v); }, nullptr},
        {"method not callable", "greeter.label = 'x'", [] { char *v = nullptr; int rc = QK_Run_Method(main_value("greeter"), "label", "s", &v, "(ss)", "+", "-"); return as_text(rc, v); }, nullptr},
        {"method of a module", nullptr, [] { int v = 0; int rc = QK_Run_Method(PyImport_AddModule("fastpath"), "add", "i", &v, "(ii)", 2, 5); return as_int(rc, v); }, nullptr},
        {"method, argument no UTF-8", nullptr, [] { char *v = nullptr; int rc = QK_Run_Method(main_value("greeter"), "nope", "s", &v, "(ss)", "\xff", "-"); return as_text(rc, v); }, nullptr},
        {"member", "greeter.title = 'sir'", [] { PyObject *v = nullptr; int rc = QK_Get_Member(main_value("greeter"), "title", "O", &v); return as_object(rc, v); }, nullptr},
        {"member set", "sealed = fastpath.Sealed()", [] { return Outcome{QK_Set_Member(main_value("sealed"), "only", "i", 5), "-"}; }, "sealed.only"},
        {"member set refused", nullptr, [] { return Outcome{QK_Set_Member(main_value("sealed"), "other", "i", 5), "-"}; }, nullptr},
        {"known callable", nullptr, [] { int v = 0; PyObject *f = PyObject_GetAttrString(PyImport_AddModule("fastpath"), "add"); int rc = QK_Run_Known_Callable(f, "i", &v, "(ii)", 2, 2); Py_XDECREF(f); return as_int(rc, v); }, nullptr},
        {"load attribute", nullptr, [] { return as_object(0, QK_Load_Attribute("fastpath", "LIMIT")); }, nullptr},
    };
    return table;
}

#if PY_VERSION_HEX >= 0x030C0000
// A watcher that does nothing; returning 0 reports no error. It is registered just to occupy a
// place and is attached to no dictionary here. Dictionary watchers exist from Python 3.12 on,
// hence the condition.
int ignore_change(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *)
{
    return 0;
}
#endif

} // namespace

// --take-watchers: every dictionary watcher is taken before the first call, so
// that the library finds none free.
int main(int argc, char **argv)
{
    // The interpreter has to be running before watchers are taken and before run executes the
    // first statements.
    QK_Init(nullptr);
    if (argc > 1 && strcmp(argv[1], "--take-watchers") == 0) {
#if PY_VERSION_HEX >= 0x030C0000
        // The interpreter has a fixed number of watcher places. Each successful call takes one and
        // returns its number; the first negative result means that none is left, which ends the
        // loop.
        while (PyDict_AddWatcher(ignore_change) >= 0) {
        }
        // The call that ended the loop left an error pending, which would otherwise be reported by
        // the first scenario.
        PyErr_Clear();
#endif
    }
    // The fixture directory goes to the front of sys.path so that its modules are found first.
    // Later rows use sys and types without importing them, and "set new global" needs intern,
    // which is in sys on Python 3 and already built in on 2.7, where the import fails and is
    // ignored.
    run("import sys\nsys.path.insert(0, '" QK_TEST_FIXTURES "')\nimport types\n"
        "try:\n    from sys import intern\nexcept ImportError:\n    pass");
    for (const Scenario &s : scenarios()) {
        if (s.setup)
            run(s.setup);
        Outcome outcome = s.call();
        // Taken in its own statement before effects runs: Python code must not be evaluated with
        // an error pending, and as a printf argument it could be evaluated after effects.
        std::string error = take_error();
        // The columns are name, return code, stored value, error and side effects. When its call
        // succeeds, "function of __main__" shows rc 0, then 5 from 9 - 4, then "-" and an empty
        // last column.
        printf("%s | rc %d | %s | %s | %s\n", s.name, outcome.rc, outcome.stored.c_str(), error.c_str(),
               effects(s.after).c_str());
    }

    // The interpreter ends and the next call starts a new one: nothing kept
    // of the first may reach the second.
    int before = 0, after = 0;
    // Gives the library something to remember about fastpath.add just before the interpreter goes
    // away.
    int rc = QK_Run_Function("fastpath", "add", "i", &before, "(ii)", 1, 1);
    // Ended directly and not through QK_Finalize, so the library gets no call that tells it. No
    // Python object may be held here across this line; the outcomes and the table contain only C++
    // strings, pointers to literals and functions.
    Py_Finalize();
    // The new interpreter starts with a fresh sys.path, so the fixture directory has to be added
    // again. This goes through the library, which starts the interpreter when needed, while run
    // expects one that is already running.
    rc |= QK_Run_Codestr(QK_STATEMENT, "import sys\nsys.path.insert(0, '" QK_TEST_FIXTURES "')", "__main__", "", nullptr);
    // The module is imported again from the fixtures; the a + b put in its place by "class
    // restored" went with the old interpreter.
    rc |= QK_Run_Function("fastpath", "add", "i", &after, "(ii)", 2, 2);
    int limit = 0;
    // "set global" had set LIMIT to 7 in the old interpreter; the value read here has to come from
    // the newly loaded module.
    rc |= QK_Get_Global("fastpath", "LIMIT", "i", &limit);
    std::string error = take_error();
    // rc is 0 only if all four calls around the restart succeeded.
    printf("after a restart | rc %d | %d %d %d | %s\n", rc, before, after, limit, error.c_str());
    // Failed library calls do not change the exit status, since many rows are meant to fail. A
    // wrong result shows only when the transcripts are compared; a broken set-up ends the program
    // earlier with 2.
    return 0;
}
