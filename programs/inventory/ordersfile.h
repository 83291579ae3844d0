/* ordersfile.h: the built-in orders that the validation programs check, and
 * that the benchmarks time.
 *
 * Defined here, not only declared: the table is static, so each program (and
 * each benchmark source) that includes this header has its own copy. */
#ifndef ORDERSFILE_H
#define ORDERSFILE_H

struct Order {
    int product;       /* product number */
    int quantity;      /* number of items ordered */
    const char *buyer; /* buyer's name */
};

static const struct Order orders[] = {
    {111, 2, "AMorell"},
    {222, 5, "BKent"},
    {333, 3, "CHollingsby"},
    {222, 1, "4Spam"},
    {222, 0, "DPenhallo"},
    {444, 9, "EQuimbly"},
};

static const int numorders = (int)(sizeof orders / sizeof orders[0]);

#endif /* ORDERSFILE_H */
