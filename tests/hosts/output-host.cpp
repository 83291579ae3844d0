// A host that prints a large text from Python while its standard output
// misbehaves: "timer" keeps a 1 ms interval timer running (its signal, taken
// with SA_RESTART, cuts writes to a full pipe short), "nonblock" makes
// standard output non-blocking. Every byte must arrive, or the call fails.
#include "qkembed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>

static void on_alarm(int) {}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    const char *size = argc > 2 ? argv[2] : "10";
    if (strcmp(mode, "timer") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_alarm;
        action.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &action, nullptr);
        struct itimerval every_ms = {{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, nullptr);
    } else if (strcmp(mode, "nonblock") == 0) {
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    char code[128];
    snprintf(code, sizeof code, "import sys\nsys.stdout.write('x' * (%d << 20))\n", atoi(size));
    int status = QK_Run_Codestr(QK_STATEMENT, code, nullptr, "", nullptr);
    if (status != 0)
        QK_Print_Error();
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) & ~O_NONBLOCK);
    printf("\nhost: status %d\n", status);
    return 0;
}
