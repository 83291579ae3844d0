// A host that runs the set-up and life-cycle calls its arguments name, one
// step an argument, and prints what each gives:
//   isolated                 QK_ISOLATED = 1
//   path=DIR  venv=DIR       QK_Add_Search_Path, QK_Use_Virtual_Env (DIR "-" is NULL)
//   handler  unhandler       QK_Set_Output_Handler with a recording handler, or NULL
//   exec=CODE  eval=EXPR     QK_Run_Codestr as statements, or as an expression shown as text
//   error=CODE               runs failing code and keeps the traceback (QK_Fetch_Error_Text)
//   print-error=CODE         runs failing code and reports it with PyErr_Print
//   finalize                 QK_Finalize
//   rounds=N                 N rounds of QK_Finalize and a call (memory: bench/qksoak --restarts)
//   host-init  host-finalize Py_Initialize, Py_FinalizeEx: the host runs the interpreter
//   host-config=NAME:DIR     Py_InitializeFromConfig with a program name and PYTHONPATH entry
//   progname=NAME            Py_SetProgramName
//   signals                  installs the host's own SIGINT and SIGPIPE handlers
//   default-signals          gives SIGINT and SIGPIPE their default handling
//   show-signals             prints which handler SIGINT and SIGPIPE have
//   printf=TEXT              host printing
//   recorded                 prints what the handler received, one line a run of one stream
//   exit                     leaves at once (_exit), skipping the C library's exit work
#include "qkembed.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// What the handler received: runs of text, one stream each.
static std::vector<std::pair<int, std::string>> received;

static void record(int stream, const char *text, size_t length, void *data)
{
    ++*static_cast<long *>(data);
    if (received.empty() || received.back().first != stream)
        received.emplace_back(stream, std::string());
    received.back().second.append(text, length);
}

static void on_signal(int) {}

static const char *handler_name(int signo)
{
    struct sigaction action;
    sigaction(signo, nullptr, &action);
    if (action.sa_handler == on_signal)
        return "host";
    if (action.sa_handler == SIG_DFL)
        return "default";
    if (action.sa_handler == SIG_IGN)
        return "ignored";
    return "other";
}

static void show_failure(const char *step)
{
    const char *why = QK_Start_Error();
    if (why) {
        printf("%s: -1, start error: %s\n", step, why);
    } else if (Py_IsInitialized() && PyErr_Occurred()) {
        QK_Fetch_Error_Text();
        printf("%s: -1, %s: %s\n", step, QK_last_error_type, QK_last_error_info);
    } else {
        printf("%s: -1\n", step);
    }
}

#if PY_MAJOR_VERSION >= 3 && PY_VERSION_HEX < 0x030E0000
static wchar_t *wide(const char *text)
{
    return Py_DecodeLocale(text, nullptr);
}
#endif

int main(int argc, char **argv)
{
    long handler_calls = 0;
    for (int k = 1; k < argc; k++) {
        std::string step = argv[k];
        size_t eq = step.find('=');
        std::string name = step.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : step.substr(eq + 1);
        const char *arg = value == "-" ? nullptr : value.c_str();
        int status = 0;
        if (name == "isolated") {
            QK_ISOLATED = 1;
        } else if (name == "path") {
            status = QK_Add_Search_Path(arg);
        } else if (name == "venv") {
            status = QK_Use_Virtual_Env(arg);
        } else if (name == "handler") {
            status = QK_Set_Output_Handler(record, &handler_calls);
        } else if (name == "unhandler") {
            status = QK_Set_Output_Handler(nullptr, nullptr);
        } else if (name == "exec") {
            status = QK_Run_Codestr(QK_STATEMENT, arg, nullptr, "", nullptr);
        } else if (name == "eval") {
            char *text = nullptr;
            status = QK_Run_Codestr(QK_EXPRESSION, arg, nullptr, "s", &text);
            if (status == 0)
                printf("= %s\n", text);
            free(text);
        } else if (name == "error" || name == "print-error") {
            if (QK_Run_Codestr(QK_STATEMENT, arg, nullptr, "", nullptr) == 0) {
                printf("%s: no error\n", step.c_str());
            } else if (name == "error") {
                QK_Fetch_Error_Text();
                printf("error: %s, traceback %s\n", QK_last_error_type, QK_last_traceback ? "kept" : "none");
            } else if (!QK_Start_Error()) {
                PyErr_Print();
            }
        } else if (name == "finalize") {
            status = QK_Finalize();
            printf("finalize: %d\n", status);
        } else if (name == "rounds") {
            int rounds = atoi(arg), good = 0;
            for (int r = 0; r < rounds; r++) {
                long value = 0;
                if (QK_Finalize() == 0 &&
                    QK_Run_Codestr(QK_EXPRESSION, "sum(len(m) for m in __import__('sys').modules)", nullptr, "l",
                                   &value) == 0 && value > 0)
                    good++;
            }
            printf("rounds: %d of %d\n", good, rounds);
        } else if (name == "host-init") {
            Py_Initialize();
        } else if (name == "host-finalize") {
#if PY_MAJOR_VERSION >= 3
            printf("host-finalize: %d\n", Py_FinalizeEx());
#else
            Py_Finalize();
            printf("host-finalize: 0\n");
#endif
        } else if (name == "host-config") {
#if PY_VERSION_HEX >= 0x03080000
            size_t colon = value.find(':');
            PyConfig config;
            PyConfig_InitPythonConfig(&config);
            config.parse_argv = 0;
            PyConfig_SetBytesString(&config, &config.program_name, value.substr(0, colon).c_str());
            PyConfig_SetBytesString(&config, &config.pythonpath_env, value.substr(colon + 1).c_str());
            PyStatus started = Py_InitializeFromConfig(&config);
            PyConfig_Clear(&config);
            status = PyStatus_Exception(started) ? -1 : 0;
#else
            status = -1;
#endif
        } else if (name == "progname") {
#if PY_MAJOR_VERSION < 3
            Py_SetProgramName(strdup(arg));
#elif PY_VERSION_HEX < 0x030E0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            Py_SetProgramName(wide(arg)); // kept for the life of the process
#pragma GCC diagnostic pop
#else
            status = -1; // no longer in this version
#endif
        } else if (name == "signals" || name == "default-signals") {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = name == "signals" ? on_signal : SIG_DFL;
            sigaction(SIGINT, &action, nullptr);
            sigaction(SIGPIPE, &action, nullptr);
        } else if (name == "show-signals") {
            printf("SIGINT %s, SIGPIPE %s\n", handler_name(SIGINT), handler_name(SIGPIPE));
        } else if (name == "printf") {
            printf("%s\n", arg);
        } else if (name == "recorded") {
            for (const auto &run : received)
                printf("[%d] %s\n", run.first, run.second.c_str());
            printf("handler calls: %ld\n", handler_calls);
            received.clear();
        } else if (name == "exit") {
            fflush(stdout);
            _exit(0);
        } else {
            fprintf(stderr, "setup-host: unknown step %s\n", step.c_str());
            return 2;
        }
        if (status != 0)
            show_failure(name.c_str());
    }
    return 0;
}
