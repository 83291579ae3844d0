// The fast path under the internal helpers: name objects kept per distinct
// name text, the module table and module dictionaries read directly, common
// argument formats built into a small array and called with the vectorcall
// protocol, common result units converted directly. Each function either
// answers exactly as the general path would, or declines (with no error set
// and nothing consumed) so that the general path runs.
//
// Setting QKEMBED_GENERAL_PATH=1 in the environment before the first call
// switches the fast path off for the whole process, so that the two paths can
// be compared (tests/library/test-fastpath.cpp).
#ifndef QKEMBED_FAST_H
#define QKEMBED_FAST_H

#include "qkembed-internal.h"

// The vectorcall protocol: 3.9 names it, 3.8 has it under its provisional name.
#if PY_VERSION_HEX >= 0x03090000
#define QK_VECTORCALL 1
#define qk_vectorcall(func, args, nargsf) PyObject_Vectorcall((func), (args), (nargsf), nullptr)
#elif PY_VERSION_HEX >= 0x03080000
#define QK_VECTORCALL 1
#define qk_vectorcall(func, args, nargsf) _PyObject_Vectorcall((func), (args), (nargsf), nullptr)
#else
#define QK_VECTORCALL 0
#endif

// The module table's entry under `modname`, looked up with a kept name object
// where there is one. Borrowed; NULL when absent, with an error set only when
// the lookup itself failed. *whole is set when the entry is a module that an
// earlier call found whole (not being imported) under that name.
PyObject *qk_fast_table_entry(const char *modname, bool *whole);
// Remembers that `module`, the table's entry under `modname`, was found whole.
void qk_fast_seen_whole(const char *modname, PyObject *module);

// object.name. True when answered: *out is a new reference, or NULL with an
// error set. False: nothing was done.
bool qk_fast_get_attr(PyObject *object, const char *name, PyObject **out);
// object.name = value (borrowed). True when answered, *rc as PyObject_SetAttr's.
bool qk_fast_set_attr(PyObject *object, const char *name, PyObject *value, int *rc);

// func(*args) for an argument format of the form "(...)" of i, l, d, s, O
// units. True when answered: *out is the result (new) or NULL with an error
// set. False: `ap` was not touched.
bool qk_fast_call(PyObject *func, const char *argfmt, va_list ap, PyObject **out);

// Whole calls of the public interface, each answered in one piece where it
// can be: *rc is what the general path would return, and true is returned;
// false: nothing was done, `ap` was not touched, and the general path runs.
// The callers leave QK_DEBUG and QK_RELOAD to the general path.
// QK_Run_Function: modname.funcname(*args) converted through resfmt.
bool qk_fast_run_function(const char *modname, const char *funcname, const char *resfmt, void *cresult,
                          const char *argfmt, va_list ap, int *rc);
// QK_Run_Method: object.method(*args) converted through resfmt.
bool qk_fast_run_method(PyObject *object, const char *method, const char *resfmt, void *cresult,
                        const char *argfmt, va_list ap, int *rc);
// QK_Get_Global and QK_Set_Global.
bool qk_fast_get_global(const char *modname, const char *varname, const char *resfmt, void *cresult, int *rc);
bool qk_fast_set_global(const char *modname, const char *varname, const char *valfmt, va_list ap, int *rc);

// The value of a one-unit format (i, l, d, s, O). True when answered, as
// qk_fast_call; false: `ap` was not touched.
bool qk_fast_value(const char *valfmt, va_list ap, PyObject **out);
// Converts `result` (not NULL) through resfmt into target (not NULL) for i,
// l, d, s, O and exact built-in types, values in range. True when answered:
// `result` was stolen, *rc is qk_convert's. False: `result` is untouched.
bool qk_fast_convert(PyObject *result, const char *resfmt, void *target, int *rc);

// Forgets every kept object; runs with no interpreter (qk_forget_interpreter).
void qk_fast_forget();

#endif
