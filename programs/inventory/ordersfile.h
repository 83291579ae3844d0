/* ordersfile.h: the built-in orders that the validation programs check.
 *
 * Defined here, not only declared: each validation program includes this
 * header once and carries its own copy of the table. */
#ifndef ORDERSFILE_H
#define ORDERSFILE_H

struct {
    int product;       /* product number */
    int quantity;      /* number of items ordered */
    const char *buyer; /* buyer's name */
} orders[] = {
    {111, 2, "AMorell"},
    {222, 5, "BKent"},
    {333, 3, "CHollingsby"},
    {222, 1, "4Spam"},
    {222, 0, "DPenhallo"},
    {444, 9, "EQuimbly"},
};

int numorders = 6;

#endif /* ORDERSFILE_H */
