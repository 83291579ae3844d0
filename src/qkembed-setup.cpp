// Set-up and life cycle: what the host chooses before the interpreter starts
// (search path, virtual environment, isolation, output handler), the start
// itself, which reports its failure instead of ending the host, and the end.
#include "qkembed-internal.h"
#include "qkversions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int QK_ISOLATED = 0;

// What the host set up; kept across restarts.
static std::vector<std::string> search_path; // in call order
static std::string venv;                     // resolved folder, empty for none
static QKOutputHandler out_handler = nullptr;
static void *out_data = nullptr;

// The last start's failure (or a refused environment), for QK_Start_Error;
// empty when there is none.
static std::string start_error;
// A failed start is not retried until the set-up changes, nor ever when it
// left no new start possible.
static bool start_failed = false;
static bool failed_isolated = false;
static bool start_impossible = false;

// Of the interpreter the library runs in: how many search path entries it has
// put at the front of sys.path, and whether the handler's streams replace
// sys.stdout and sys.stderr. Reset by qk_setup_apply for each new interpreter.
static Py_ssize_t placed = 0;
static bool streams_replaced = false;

static void setup_changed()
{
    if (start_impossible)
        return;
    start_failed = false;
    start_error.clear();
}

// ---- the start -------------------------------------------------------------

#if PY_VERSION_HEX >= 0x03080000

#if PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x030E0000
// The name a host gave with Py_SetProgramName before the library's first start,
// empty for none. From 3.10 on Py_GetProgramName only reads it before start;
// 3.8 and 3.9 compute the whole path configuration there, which would override
// the library's own configuration, so the older setter is not seen on them.
static std::wstring host_program_name()
{
    static bool asked = false;
    static std::wstring name;
    if (!asked) {
        asked = true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const wchar_t *given = Py_GetProgramName();
#pragma GCC diagnostic pop
        if (given)
            name = given;
    }
    return name;
}
#else
static std::wstring host_program_name()
{
    return std::wstring();
}
#endif

static std::string status_text(PyStatus status)
{
    if (PyStatus_IsExit(status))
        return "the interpreter's start asked to exit with status " + std::to_string(status.exitcode);
    std::string text = status.func ? std::string(status.func) + ": " : std::string();
    return text + (status.err_msg ? status.err_msg : "unknown failure");
}

// The program name decides, through CPython's own path logic, which
// installation (or which virtual environment, by its pyvenv.cfg) starts: a
// chosen environment's python, else the host's own name, else the interpreter
// the build was made for, so that its standard library is found whatever
// `python3` the PATH holds.
static PyStatus set_program_name(PyConfig *config)
{
    if (!venv.empty())
        return PyConfig_SetBytesString(config, &config->program_name, (venv + "/bin/python").c_str());
    std::wstring host_name = host_program_name();
    if (!host_name.empty())
        return PyConfig_SetString(config, &config->program_name, host_name.c_str());
#ifdef QK_PYTHON_EXECUTABLE
    return PyConfig_SetBytesString(config, &config->program_name, QK_PYTHON_EXECUTABLE);
#else
    return PyStatus_Ok();
#endif
}

// Started as the programs start it (qk_init_config), with the host's program
// name, its standard streams rebuilt over writers that write every byte.
static bool start_interpreter(bool isolated, std::string &why)
{
    PyConfig config;
    qk_init_config(&config, isolated);
    PyStatus status = set_program_name(&config);
    bool config_ready = !PyStatus_Exception(status);
    if (config_ready)
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        why = status_text(status);
        // A failed Py_InitializeFromConfig leaves a half-made runtime, with an
        // exception pending in it: a second start in the process goes on from
        // there and fails for that reason alone (a debug build aborts).
        if (config_ready) {
            start_impossible = true;
            why += "; the interpreter cannot be started again in this process";
        }
        return false;
    }
    qk_full_writes();
    return true;
}

#else // 2.7

// Py_SetProgramName keeps the pointer: the text lives here.
static std::string program;

static bool start_interpreter(bool isolated, std::string &why)
{
    static bool asked = false;
    static bool host_named = false;
    static bool flags_set = false;
    if (!asked) {
        asked = true;
        host_named = strcmp(Py_GetProgramName(), "python") != 0;
    }
    if (!venv.empty())
        program = venv + "/bin/python";
    else if (host_named)
        program.clear(); // the host's name stays
#ifdef QK_PYTHON_EXECUTABLE
    else
        program = QK_PYTHON_EXECUTABLE;
#endif
    if (!program.empty())
        Py_SetProgramName(&program[0]);
    if (isolated || flags_set) {
        Py_IgnoreEnvironmentFlag = isolated;
        Py_NoUserSiteDirectory = isolated;
        flags_set = isolated;
    }
    // 2.7 ends the process when its start cannot import site (a standard
    // library that is missing); the library imports it itself, just after.
    int no_site = Py_NoSiteFlag;
    Py_NoSiteFlag = 1;
    Py_InitializeEx(isolated ? 0 : 1);
    Py_NoSiteFlag = no_site;
    PyObject *module = PyImport_ImportModule(no_site ? "os" : "site");
    if (!module) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *text = value ? PyObject_Str(value) : nullptr;
        why = std::string("the standard library was not found (") +
              (text && PyString_Check(text) ? PyString_AS_STRING(text) : "failed") + ")";
        Py_XDECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        PyErr_Clear();
        Py_Finalize();
        return false;
    }
    Py_DECREF(module);
    return true;
}

#endif

bool qk_setup_start()
{
    bool isolated = QK_ISOLATED != 0;
    if (start_failed && (isolated == failed_isolated || start_impossible))
        return false;
    std::string why;
    if (!start_interpreter(isolated, why)) {
        start_failed = true;
        failed_isolated = isolated;
        start_error = why;
        return false;
    }
    start_failed = false;
    start_error.clear();
    return true;
}

// ---- search path -------------------------------------------------------------

// Puts dir at the front of sys.path, after the entries placed before it.
static int insert_path(const std::string &dir)
{
    PyObject *path = qk_sys_get("path");
    if (!path || !PyList_Check(path)) {
        Py_XDECREF(path);
        PyErr_SetString(PyExc_RuntimeError, "sys.path is missing or not a list");
        return -1;
    }
#if QK_PY3
    PyObject *item = PyUnicode_DecodeFSDefault(dir.c_str());
#else
    PyObject *item = PyString_FromString(dir.c_str());
#endif
    int status = item ? PyList_Insert(path, placed, item) : -1;
    Py_XDECREF(item);
    Py_DECREF(path);
    if (status == 0)
        placed++;
    return status;
}

// ---- output handler ------------------------------------------------------------

// emit(stream, text): hands the text (or the bytes written to the stream's
// buffer, as they are) to the host's handler as UTF-8; with no
// handler (a stream kept after NULL restored the streams) to the C stream.
static PyObject *emit(PyObject *, PyObject *args)
{
    int stream;
    PyObject *text;
    if (!PyArg_ParseTuple(args, "iO:emit", &stream, &text))
        return nullptr;
    PyObject *encoded = nullptr;
    const char *bytes = nullptr;
    Py_ssize_t length = 0;
#if QK_PY3
    if (PyUnicode_Check(text)) {
        bytes = PyUnicode_AsUTF8AndSize(text, &length);
    } else if (PyBytes_Check(text)) { // from the stream's buffer
        bytes = PyBytes_AS_STRING(text);
        length = PyBytes_GET_SIZE(text);
    } else {
        PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s", Py_TYPE(text)->tp_name);
    }
#else
    if (PyUnicode_Check(text))
        text = encoded = PyUnicode_AsUTF8String(text);
    if (text && PyString_Check(text)) {
        bytes = PyString_AS_STRING(text);
        length = PyString_GET_SIZE(text);
    } else if (text) {
        PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s", Py_TYPE(text)->tp_name);
    }
#endif
    if (bytes) {
        if (out_handler) {
            out_handler(stream, bytes, static_cast<size_t>(length), out_data);
        } else {
            FILE *file = stream == 2 ? stderr : stdout;
            fwrite(bytes, 1, static_cast<size_t>(length), file);
            fflush(file);
        }
    }
    Py_XDECREF(encoded);
    if (!bytes)
        return nullptr;
    Py_RETURN_NONE;
}

static char emit_name[] = "emit";
static PyMethodDef emit_def = {emit_name, emit, METH_VARARGS, nullptr};

// Text streams that hand every write to emit at once (nothing buffered, so
// that the two streams stay in order), with a `buffer` for code that writes
// bytes. What the old streams hold is written first.
static const char handler_streams_code[] =
    "import io, sys\n"
    "class HandlerBuffer(io.RawIOBase):\n"
    "    def __init__(self, number):\n"
    "        io.RawIOBase.__init__(self)\n"
    "        self._number = number\n"
    "    def writable(self):\n"
    "        return True\n"
    "    def write(self, data):\n"
    "        data = bytes(data)\n"
    "        emit(self._number, data)\n"
    "        return len(data)\n"
    "class HandlerStream(io.TextIOBase):\n"
    "    encoding = 'utf-8'\n"
    "    errors = 'strict'\n"
    "    def __init__(self, number, name):\n"
    "        io.TextIOBase.__init__(self)\n"
    "        self._number, self._name = number, name\n"
    "        self.buffer = HandlerBuffer(number)\n"
    "    @property\n"
    "    def name(self):\n"
    "        return self._name\n"
    "    def writable(self):\n"
    "        return True\n"
    "    def isatty(self):\n"
    "        return False\n"
    "    def write(self, text):\n"
    "        emit(self._number, text)\n"
    "        return len(text)\n"
    "for old in (sys.stdout, sys.stderr):\n"
    "    try:\n"
    "        old.flush()\n"
    "    except Exception:\n"
    "        pass\n"
    "sys.stdout = HandlerStream(1, '<stdout>')\n"
    "sys.stderr = HandlerStream(2, '<stderr>')\n";

// The streams the interpreter started with (the library's full-writes streams,
// or the host's).
static const char process_streams_code[] =
    "import sys\n"
    "sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__\n";

// Runs code in a namespace of its own that holds emit. 0, or -1 with an error.
static int run_streams_code(const char *code)
{
    PyObject *function = PyCFunction_New(&emit_def, nullptr);
    PyObject *globals = function ? qk_run_private(code, "emit", function) : nullptr;
    Py_XDECREF(function);
    Py_XDECREF(globals);
    return globals ? 0 : -1;
}

static int replace_streams()
{
    if (run_streams_code(handler_streams_code) < 0)
        return -1;
    streams_replaced = true;
    return 0;
}

static int restore_streams()
{
    if (!streams_replaced)
        return 0; // the streams are not the library's to change
    if (run_streams_code(process_streams_code) < 0)
        return -1;
    streams_replaced = false;
    return 0;
}

// ---- applying the set-up -----------------------------------------------------------

// Modules such as argparse and warnings expect sys.argv; 2.7 embedded has none.
static int ensure_argv()
{
    PyObject *present = qk_sys_get("argv");
    if (present) {
        Py_DECREF(present);
        return 0;
    }
    PyObject *argv = Py_BuildValue("[s]", "");
    int status = argv ? PySys_SetObject(const_cast<char *>("argv"), argv) : -1;
    Py_XDECREF(argv);
    return status;
}

void qk_setup_apply()
{
    placed = 0;
    streams_replaced = false;
    if (ensure_argv() < 0)
        PyErr_Print();
    for (const std::string &dir : search_path)
        if (insert_path(dir) < 0)
            PyErr_Print();
    if (out_handler && replace_streams() < 0)
        PyErr_Print();
}

void qk_setup_apply_own()
{
    // The shared interpreter's counts stay as they are: this one is new.
    Py_ssize_t shared_placed = placed;
    bool shared_replaced = streams_replaced;
    qk_setup_apply();
    placed = shared_placed;
    streams_replaced = shared_replaced;
}

// ---- public functions ------------------------------------------------------------

int QK_Add_Search_Path(const char *dir)
{
    if (!Py_IsInitialized()) {
        if (!dir || !*dir)
            return -1;
        search_path.push_back(dir);
        setup_changed();
        return 0;
    }
    // The entry applies the set-up so far to an interpreter the library has
    // not met yet; the new folder follows.
    QkEntry entry;
    if (!entry.ok())
        return -1;
    if (!dir)
        return qk_missing("QK_Add_Search_Path", "the folder");
    if (!*dir) {
        PyErr_SetString(PyExc_ValueError, "QK_Add_Search_Path: the folder must not be empty");
        return -1;
    }
    search_path.push_back(dir);
    return insert_path(dir);
}

// Empty when `dir` is a virtual environment of this Python version (its
// resolved path then in `resolved`), else the reason it is refused.
static std::string check_venv(const char *dir, std::string &resolved)
{
    char full[PATH_MAX];
    if (!realpath(dir, full))
        return std::string("QK_Use_Virtual_Env: ") + dir + ": " + strerror(errno);
    std::ifstream cfg(std::string(full) + "/pyvenv.cfg");
    if (!cfg)
        return std::string("QK_Use_Virtual_Env: ") + dir + " is no virtual environment (it has no pyvenv.cfg)";
    const std::string ours = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    std::string line;
    while (std::getline(cfg, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (key != "version" && key != "version_info")
            continue;
        if (value.compare(0, ours.size(), ours) != 0 || (value.size() > ours.size() && value[ours.size()] != '.'))
            return std::string("QK_Use_Virtual_Env: ") + dir + " is a virtual environment for Python " + value +
                   ", not " + ours;
        break;
    }
    resolved = full;
    return std::string();
}

int QK_Use_Virtual_Env(const char *dir)
{
    if (Py_IsInitialized()) {
        QkEntry entry;
        if (entry.ok())
            PyErr_SetString(PyExc_RuntimeError,
                            "QK_Use_Virtual_Env: the interpreter runs already; choose the environment before it starts");
        return -1;
    }
    std::string resolved;
    if (dir) {
        std::string why = check_venv(dir, resolved);
        if (!why.empty()) {
            start_error = why;
            return -1;
        }
    }
    venv = resolved;
    setup_changed();
    return 0;
}

int QK_Set_Output_Handler(QKOutputHandler handler, void *data)
{
    out_handler = handler;
    out_data = data;
    setup_changed();
    if (!Py_IsInitialized())
        return 0;
    QkEntry entry; // a first meeting already puts the handler in place
    if (!entry.ok())
        return -1;
    return handler ? replace_streams() : restore_streams();
}

int QK_Finalize(void)
{
    if (!Py_IsInitialized())
        return 0;
    // Threaded mode: the calling thread takes the lock, and ends the
    // interpreter with it; single-threaded mode is back afterwards.
    int lock = qk_threaded() ? qk_thread_acquire(nullptr) : 0;
    if (lock < 0)
        return -1; // finalizing already
    if (qk_depth > 0 || qk_own_count() > 0) {
        PyErr_SetString(PyExc_RuntimeError, qk_depth > 0
                                                 ? "QK_Finalize: cannot end the interpreter from inside a library call"
                                                 : "QK_Finalize: threads' own interpreters still run; end them first");
        qk_thread_release(lock);
        return -1;
    }
    qk_flush_stdout();
    Py_CLEAR(QK_last_traceback); // released while its frames can still run code
    int status = qk_finalize();
    qk_threads_on.store(false, std::memory_order_release);
    return status < 0 ? -1 : 0;
}

const char *QK_Start_Error(void)
{
    if (Py_IsInitialized() || start_error.empty())
        return nullptr;
    return start_error.c_str();
}
