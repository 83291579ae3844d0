// parallel-orders: validates a generated table of orders on N host threads,
// each with an interpreter of its own (Python 3.12+ runs them in parallel),
// and prints one report line per order in table order, as one thread would.
//
//   parallel-orders [--orders N] [--threads T]
//
// The pattern: threaded mode once; each worker thread makes its interpreter,
// validates its share of the orders (a contiguous range), keeps each result
// in that order's slot, and ends its interpreter; the main thread prints the
// slots in order once all workers are done. Handles never cross threads: each
// result is taken as a heap text ("s"), which any thread may use and free.
// The rules (examples/order_rules.py) are found on the search path, which
// every own interpreter receives.
#include "qkembed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef QK_EXAMPLES_DIR
#define QK_EXAMPLES_DIR "."
#endif

namespace {

struct Order {
    int product;
    int quantity;
    std::string buyer;
};

// A deterministic table with good and bad orders mixed.
std::vector<Order> make_orders(long n)
{
    static const int products[] = {111, 222, 333, 444};
    static const char *const buyers[] = {"Arthur", "Brian", "9 Lives Ltd", "Sir Robin", "", "Mrs. Premise"};
    std::vector<Order> orders;
    orders.reserve(static_cast<size_t>(n));
    for (long k = 0; k < n; k++)
        orders.push_back({products[k % 4], static_cast<int>((k * 7) % 13) - 1, buyers[(k / 4) % 6]});
    return orders;
}

// Validates orders[begin, end) into report[begin, end) on the calling thread;
// false when a call failed (the error is printed).
bool validate_range(const std::vector<Order> &orders, std::vector<std::string> &report, size_t begin, size_t end)
{
    for (size_t k = begin; k < end; k++) {
        char *line = nullptr;
        const Order &order = orders[k];
        if (QK_Run_Function("order_rules", "validate", "s", &line, "(iis)", order.product, order.quantity,
                            order.buyer.c_str()) != 0) {
            QK_Print_Error();
            return false;
        }
        report[k] = line;
        free(line);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long n = 100000;
    int threads = 4;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (strcmp(argv[k], "--orders") == 0)
            n = atol(argv[k + 1]);
        else if (strcmp(argv[k], "--threads") == 0)
            threads = atoi(argv[k + 1]);
    }
    if (n < 0 || threads < 1) {
        fprintf(stderr, "usage: parallel-orders [--orders N] [--threads T]\n");
        return 2;
    }
    if (QK_Add_Search_Path(QK_EXAMPLES_DIR) != 0 || QK_Enable_Threads() != 0) {
        fprintf(stderr, "parallel-orders: no interpreter: %s\n", QK_Start_Error() ? QK_Start_Error() : "?");
        return 1;
    }

    std::vector<Order> orders = make_orders(n);
    std::vector<std::string> report(orders.size());
    std::vector<char> ok(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        size_t begin = orders.size() * t / threads, end = orders.size() * (t + 1) / threads;
        workers.emplace_back([&, t, begin, end] {
            if (QK_Own_Interpreter() != 0) {
                QK_Print_Error();
                return;
            }
            ok[t] = validate_range(orders, report, begin, end);
            QK_End_Own_Interpreter();
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    for (char done : ok)
        if (!done)
            return 1;

    for (size_t k = 0; k < report.size(); k++)
        printf("order %zu: %d x%d for '%s': %s\n", k + 1, orders[k].product, orders[k].quantity,
               orders[k].buyer.c_str(), report[k].c_str());
    return QK_Finalize() == 0 ? 0 : 1;
}
