// A threaded host: many short-lived threads call the library and print, some
// leave an error pending when they end, a Python thread still runs when main
// returns. The process must end normally with all output written.
#include "qkembed.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 25;
    if (QK_Enable_Threads() != 0)
        return 1;
    if (QK_Run_Codestr(QK_STATEMENT,
                       "import threading, time\n"
                       "running = True\n"
                       "def forever():\n"
                       "    while running:\n"
                       "        time.sleep(0.01)\n"
                       "spinner = threading.Thread(target=forever)\n"
                       "spinner.daemon = True\n"
                       "spinner.start()\n",
                       nullptr, "", nullptr) != 0)
        return 1;
    for (int round = 0; round < rounds; round++) {
        std::vector<std::thread> threads;
        for (int k = 0; k < 8; k++)
            threads.emplace_back([round, k] {
                // One write a line: lines of different threads do not split.
                std::string line = "import sys\nsys.stdout.write('python %d %d\\n' % (" +
                                   std::to_string(round) + ", " + std::to_string(k) + "))\n";
                QK_Run_Codestr(QK_STATEMENT, line.c_str(), nullptr, "", nullptr);
                printf("host %d %d\n", round, k);
                if (k == 7)
                    QK_Run_Codestr(QK_STATEMENT, "raise ValueError('left pending')", nullptr, "", nullptr);
            });
        for (std::thread &thread : threads)
            thread.join();
    }
    if (argc > 2 && std::string(argv[2]) == "finalize") {
        // Ended from the main thread; the next call starts a new interpreter,
        // in single-threaded mode. The daemon thread is stopped first: 2.7 runs
        // one on into the finalized interpreter, and 3.13's deletes its thread
        // state after the next interpreter has started (both crash inside
        // CPython).
        QK_Run_Codestr(QK_STATEMENT, "running = False\nspinner.join()\n", nullptr, "", nullptr);
        int status = QK_Finalize();
        int sum = 0;
        int call = QK_Run_Function("operator", "add", "i", &sum, "(ii)", 40, 2);
        printf("host: finalize %d, then %d %d, threads again %d\n", status, call, sum, QK_Enable_Threads());
        std::thread([] {
            char *text = nullptr;
            if (QK_Run_Codestr(QK_EXPRESSION, "'from a thread'", nullptr, "s", &text) == 0)
                printf("host: %s\n", text);
            free(text);
        }).join();
    }
    printf("host: done\n");
    return 0;
}
