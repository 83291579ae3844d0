// Calls, methods and globals: one library call against the raw interface
// doing the same per-call work, the bare call on a cached callable, and
// pybind11.
//
// "The same per-call work" is what the library does for its caller on every
// call: find the module in the module table, fetch the attribute, build the
// arguments from a format, call, parse the result into a host value, release
// what was made. The floor skips everything but the call itself.
//
// Each contender is one operation (an Op): the cases below time it alone or
// in alternation with its counterpart.
#include "qkbench.h"

#include <cstdlib>
#include <cstring>

#if QKBENCH_PYBIND11
#include <pybind11/pybind11.h>
namespace py = pybind11;
#endif

namespace qkbench {
namespace {

constexpr const char joined[] = "sir robin";
constexpr int limit = 100;

// Stored explicitly by the debug-off operations, as a host switching between
// calls would; volatile so that the store happens at every call.
void debug_off()
{
    *static_cast<volatile int *>(&QK_DEBUG) = 0;
}

// Stored explicitly by the time-limit-off operations, as debug_off does.
void timeout_off()
{
    *static_cast<volatile int *>(&QK_TIMEOUT) = 0;
}

// A time limit far beyond what the operation takes, set around it: the fixed
// cost of a call under a limit (a deadline armed and ended, no exception).
bool with_time_limit(Op op)
{
    *static_cast<volatile int *>(&QK_TIMEOUT) = 10000;
    bool ok = op();
    *static_cast<volatile int *>(&QK_TIMEOUT) = 0;
    return ok;
}

// ---- a module function: two ints in, an int out ----------------------------

bool function_qkembed()
{
    int sum = 0;
    bool ok = QK_Run_Function(calls_module, "add", "i", &sum, "(ii)", 1, 2) == 0 && sum == 3;
    benchmark::DoNotOptimize(sum);
    return ok;
}

bool function_qkembed_debug_off()
{
    debug_off();
    return function_qkembed();
}

bool function_qkembed_timeout_off()
{
    timeout_off();
    return function_qkembed();
}

bool function_qkembed_timeout()
{
    return with_time_limit(function_qkembed);
}

// The raw counterpart takes its arguments through a va_list as the library
// does, and is a function of its own as the library's entry point is.
__attribute__((noinline)) int raw_call_function(const char *modname, const char *funcname, const char *resfmt,
                                                void *cresult, const char *argfmt, ...)
{
    PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), modname); // borrowed
    if (!module)
        return -1;
    PyObject *func = PyObject_GetAttrString(module, funcname);
    if (!func)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    PyObject *args = Py_VaBuildValue(argfmt, ap);
    va_end(ap);
    if (!args) {
        Py_DECREF(func);
        return -1;
    }
    PyObject *result = PyObject_Call(func, args, nullptr);
    Py_DECREF(func);
    Py_DECREF(args);
    if (!result)
        return -1;
    int ok = PyArg_Parse(result, resfmt, cresult);
    Py_DECREF(result);
    return ok ? 0 : -1;
}

bool function_raw()
{
    int sum = 0;
    bool ok = raw_call_function(calls_module, "add", "i", &sum, "(ii)", 1, 2) == 0 && sum == 3;
    benchmark::DoNotOptimize(sum);
    return ok;
}

// Host ints in, host int out, around one vector call of the cached function.
bool function_floor()
{
    PyObject *argv[2] = {QKInt_FromLong(1), QKInt_FromLong(2)};
#if PY_VERSION_HEX >= 0x03090000
    PyObject *result = PyObject_Vectorcall(add_func, argv, 2, nullptr);
#elif PY_VERSION_HEX >= 0x03080000
    PyObject *result = _PyObject_Vectorcall(add_func, argv, 2, nullptr);
#else
    PyObject *result = PyObject_CallFunctionObjArgs(add_func, argv[0], argv[1], nullptr);
#endif
    Py_DECREF(argv[0]);
    Py_DECREF(argv[1]);
    long sum = result ? QKInt_AsLong(result) : -1;
    Py_XDECREF(result);
    benchmark::DoNotOptimize(sum);
    return sum == 3;
}

// ---- a module function that writes a module global at every call ----------
//
// Every call changes the module's namespace, so that nothing the library may
// remember of that namespace outlives a call.

bool writer_qkembed()
{
    int sum = 0;
    bool ok = QK_Run_Function(calls_module, "tally", "i", &sum, "(ii)", 1, 2) == 0 && sum == 3;
    benchmark::DoNotOptimize(sum);
    return ok;
}

bool writer_raw()
{
    int sum = 0;
    bool ok = raw_call_function(calls_module, "tally", "i", &sum, "(ii)", 1, 2) == 0 && sum == 3;
    benchmark::DoNotOptimize(sum);
    return ok;
}

#if QKBENCH_PYBIND11
bool function_pybind11()
{
    int sum = py::module_::import(calls_module).attr("add")(1, 2).cast<int>();
    benchmark::DoNotOptimize(sum);
    return sum == 3;
}
#endif

// ---- a method: two texts in, a text out ---------------------------------------
//
// The library hands the host a heap copy of the text, so the raw counterpart
// copies too; the floor reads the text in place and pybind11 copies it into a
// std::string (short enough to stay inside the string object).

bool is_joined(const char *text)
{
    return text && std::memcmp(text, joined, sizeof joined) == 0;
}

bool method_qkembed()
{
    char *text = nullptr;
    bool ok = QK_Run_Method(greeter, "join", "s", &text, "(ss)", "sir", "robin") == 0 && is_joined(text);
    benchmark::DoNotOptimize(text);
    std::free(text);
    return ok;
}

bool method_qkembed_debug_off()
{
    debug_off();
    return method_qkembed();
}

bool method_qkembed_timeout()
{
    return with_time_limit(method_qkembed);
}

// As raw_call_function, for a method of an object the host holds; a text
// result becomes the host's own copy, as the library hands it out.
__attribute__((noinline)) int raw_call_method(PyObject *object, const char *method, const char *resfmt,
                                              void *cresult, const char *argfmt, ...)
{
    PyObject *bound = PyObject_GetAttrString(object, method);
    if (!bound)
        return -1;
    va_list ap;
    va_start(ap, argfmt);
    PyObject *args = Py_VaBuildValue(argfmt, ap);
    va_end(ap);
    if (!args) {
        Py_DECREF(bound);
        return -1;
    }
    PyObject *result = PyObject_Call(bound, args, nullptr);
    Py_DECREF(bound);
    Py_DECREF(args);
    if (!result)
        return -1;
    int ok = PyArg_Parse(result, resfmt, cresult);
    if (ok && resfmt[0] == 's') {
        char **text = static_cast<char **>(cresult);
        *text = strdup(*text);
        ok = *text != nullptr;
    }
    Py_DECREF(result);
    return ok ? 0 : -1;
}

bool method_raw()
{
    char *text = nullptr;
    bool ok = raw_call_method(greeter, "join", "s", &text, "(ss)", "sir", "robin") == 0 && is_joined(text);
    benchmark::DoNotOptimize(text);
    std::free(text);
    return ok;
}

bool method_floor()
{
    PyObject *first = QKText_FromString("sir");
    PyObject *second = QKText_FromString("robin");
#if PY_VERSION_HEX >= 0x03090000
    PyObject *argv[3] = {greeter, first, second};
    PyObject *result = PyObject_VectorcallMethod(join_name, argv, 3, nullptr);
#else
    PyObject *result = PyObject_CallMethodObjArgs(greeter, join_name, first, second, nullptr);
#endif
    Py_XDECREF(first);
    Py_XDECREF(second);
    const char *text = result ? QKText_AsString(result) : nullptr;
    bool ok = is_joined(text);
    benchmark::DoNotOptimize(text);
    Py_XDECREF(result);
    return ok;
}

// ---- a method: two ints in, an int out ----------------------------------------

bool method_int_qkembed()
{
    int sum = 0;
    bool ok = QK_Run_Method(adder, "add", "i", &sum, "(ii)", 1, 2) == 0 && sum == 3;
    benchmark::DoNotOptimize(sum);
    return ok;
}

bool method_int_raw()
{
    int sum = 0;
    bool ok = raw_call_method(adder, "add", "i", &sum, "(ii)", 1, 2) == 0 && sum == 3;
    benchmark::DoNotOptimize(sum);
    return ok;
}

// Host ints in, host int out, around one method call by its interned name.
bool method_int_floor()
{
    PyObject *first = QKInt_FromLong(1);
    PyObject *second = QKInt_FromLong(2);
#if PY_VERSION_HEX >= 0x03090000
    PyObject *argv[3] = {adder, first, second};
    PyObject *result = PyObject_VectorcallMethod(add_name, argv, 3, nullptr);
#else
    PyObject *result = PyObject_CallMethodObjArgs(adder, add_name, first, second, nullptr);
#endif
    Py_DECREF(first);
    Py_DECREF(second);
    long sum = result ? QKInt_AsLong(result) : -1;
    Py_XDECREF(result);
    benchmark::DoNotOptimize(sum);
    return sum == 3;
}

#if QKBENCH_PYBIND11
bool method_int_pybind11()
{
    int sum = py::reinterpret_borrow<py::object>(adder).attr("add")(1, 2).cast<int>();
    benchmark::DoNotOptimize(sum);
    return sum == 3;
}

bool method_pybind11()
{
    std::string text = py::reinterpret_borrow<py::object>(greeter).attr("join")("sir", "robin").cast<std::string>();
    benchmark::DoNotOptimize(text.data());
    return text == joined;
}
#endif

// ---- module globals --------------------------------------------------------------

bool get_global_qkembed()
{
    int value = 0;
    bool ok = QK_Get_Global(calls_module, "LIMIT", "i", &value) == 0 && value == limit;
    benchmark::DoNotOptimize(value);
    return ok;
}

bool get_global_raw()
{
    int value = 0;
    PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), calls_module); // borrowed
    PyObject *object = module ? PyObject_GetAttrString(module, "LIMIT") : nullptr;
    bool ok = object && PyArg_Parse(object, "i", &value) && value == limit;
    Py_XDECREF(object);
    benchmark::DoNotOptimize(value);
    return ok;
}

bool set_global_qkembed()
{
    return QK_Set_Global(calls_module, "LIMIT", "i", limit) == 0;
}

bool set_global_raw()
{
    PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), calls_module); // borrowed
    PyObject *value = module ? Py_BuildValue("i", limit) : nullptr;
    int rc = value ? PyObject_SetAttrString(module, "LIMIT", value) : -1;
    Py_XDECREF(value);
    return rc == 0;
}

#if QKBENCH_PYBIND11
bool get_global_pybind11()
{
    int value = py::module_::import(calls_module).attr("LIMIT").cast<int>();
    benchmark::DoNotOptimize(value);
    return value == limit;
}

bool set_global_pybind11()
{
    py::module_::import(calls_module).attr("LIMIT") = limit;
    return true;
}
#endif

} // namespace

void register_call_cases()
{
    PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), calls_module); // borrowed
    // The first call under a time limit readies the interpreter for limits
    // and starts the watchdog (well under a millisecond, once); the cases
    // time what every later call pays.
    with_time_limit(function_qkembed);
    // The pybind11 counterpart, where there is one.
    auto pb = [](const char *name) { return QKBENCH_PYBIND11 ? name : ""; };

    add_case("function/qkembed", function_qkembed, add_func, "function/raw", pb("function/pybind11"));
    add_case("function/qkembed_debug_off", function_qkembed_debug_off, add_func, "function/raw",
             pb("function/pybind11"));
    add_case("function/qkembed_timeout_off", function_qkembed_timeout_off, add_func, "function/raw",
             pb("function/pybind11"));
    add_case("function/qkembed_timeout", function_qkembed_timeout, add_func, "function/raw", pb("function/pybind11"));
    add_case("function/raw", function_raw, add_func, "function/raw", pb("function/pybind11"));
    add_case("function/floor", function_floor, add_func, "function/raw", pb("function/pybind11"));
    add_pair("function/qkembed", function_qkembed, 32, "function/raw", function_raw, 32, add_func);
    add_pair("function/qkembed_debug_off", function_qkembed_debug_off, 32, "function/qkembed", function_qkembed, 32,
             add_func);
    add_pair("function/qkembed_timeout_off", function_qkembed_timeout_off, 32, "function/qkembed", function_qkembed,
             32, add_func);
    add_pair("function/qkembed_timeout", function_qkembed_timeout, 32, "function/qkembed", function_qkembed, 32,
             add_func);
    add_pair("function/floor", function_floor, 128, "function/raw", function_raw, 32, add_func);
    add_pair("function/qkembed", function_qkembed, 64, "function/floor", function_floor, 128, add_func);

    add_case("writer/qkembed", writer_qkembed, module, "writer/raw", "");
    add_case("writer/raw", writer_raw, module, "writer/raw", "");
    add_pair("writer/qkembed", writer_qkembed, 32, "writer/raw", writer_raw, 32, module);

    add_case("method/qkembed", method_qkembed, greeter, "method/raw", pb("method/pybind11"));
    add_case("method/qkembed_debug_off", method_qkembed_debug_off, greeter, "method/raw", pb("method/pybind11"));
    add_case("method/qkembed_timeout", method_qkembed_timeout, greeter, "method/raw", pb("method/pybind11"));
    add_case("method/raw", method_raw, greeter, "method/raw", pb("method/pybind11"));
    add_case("method/floor", method_floor, greeter, "method/raw", pb("method/pybind11"));
    add_pair("method/qkembed", method_qkembed, 32, "method/raw", method_raw, 32, greeter);
    add_pair("method/qkembed_debug_off", method_qkembed_debug_off, 32, "method/qkembed", method_qkembed, 32, greeter);
    add_pair("method/qkembed_timeout", method_qkembed_timeout, 32, "method/qkembed", method_qkembed, 32, greeter);
    add_pair("method/floor", method_floor, 64, "method/raw", method_raw, 32, greeter);

    add_case("method_int/qkembed", method_int_qkembed, adder, "method_int/raw", pb("method_int/pybind11"));
    add_case("method_int/raw", method_int_raw, adder, "method_int/raw", pb("method_int/pybind11"));
    add_case("method_int/floor", method_int_floor, adder, "method_int/raw", pb("method_int/pybind11"));
    add_pair("method_int/qkembed", method_int_qkembed, 32, "method_int/raw", method_int_raw, 32, adder);
    add_pair("method_int/floor", method_int_floor, 64, "method_int/raw", method_int_raw, 32, adder);
    add_pair("method_int/qkembed", method_int_qkembed, 64, "method_int/floor", method_int_floor, 64, adder);

    add_case("get_global/qkembed", get_global_qkembed, module, "get_global/raw", pb("get_global/pybind11"));
    add_case("get_global/raw", get_global_raw, module, "get_global/raw", pb("get_global/pybind11"));
    add_pair("get_global/qkembed", get_global_qkembed, 64, "get_global/raw", get_global_raw, 64, module);
    add_case("set_global/qkembed", set_global_qkembed, module, "set_global/raw", pb("set_global/pybind11"));
    add_case("set_global/raw", set_global_raw, module, "set_global/raw", pb("set_global/pybind11"));
    add_pair("set_global/qkembed", set_global_qkembed, 64, "set_global/raw", set_global_raw, 64, module);

#if QKBENCH_PYBIND11
    add_case("function/pybind11", function_pybind11, add_func, "function/raw", "function/pybind11");
    add_pair("function/qkembed", function_qkembed, 32, "function/pybind11", function_pybind11, 8, add_func);
    add_case("method/pybind11", method_pybind11, greeter, "method/raw", "method/pybind11");
    add_pair("method/qkembed", method_qkembed, 32, "method/pybind11", method_pybind11, 32, greeter);
    add_case("method_int/pybind11", method_int_pybind11, adder, "method_int/raw", "method_int/pybind11");
    add_pair("method_int/qkembed", method_int_qkembed, 32, "method_int/pybind11", method_int_pybind11, 32, adder);
    add_case("get_global/pybind11", get_global_pybind11, module, "get_global/raw", "get_global/pybind11");
    add_pair("get_global/qkembed", get_global_qkembed, 64, "get_global/pybind11", get_global_pybind11, 8, module);
    add_case("set_global/pybind11", set_global_pybind11, module, "set_global/raw", "set_global/pybind11");
    add_pair("set_global/qkembed", set_global_qkembed, 64, "set_global/pybind11", set_global_pybind11, 8, module);
#endif
}

} // namespace qkbench
