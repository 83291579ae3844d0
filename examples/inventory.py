"""The shop's inventory files, as the order validation programs use them.

The rules (validate1.py for vet-source and vet-compiled, validate2.py for
vet-callable) look products up here and take the items of every order that
passes off the shelf; the programs call print_files() after each order whose
validation ran, to show the files as they stand.
"""
from __future__ import print_function

# Product number -> [name, items on the shelf].
FILES = {
    111: ['lumberjack shirt', 10],
    222: ['tin of spam', 4],
    333: ['dead parrot', 2],
}


def known(product):
    """Tells whether the shop sells PRODUCT."""
    return product in FILES


def name(product):
    return FILES[product][0]


def take(product, quantity):
    """Takes up to QUANTITY items of PRODUCT off the shelf; returns how many
    could not be had and are back-ordered."""
    entry = FILES[product]
    taken = min(entry[1], quantity)
    entry[1] -= taken
    return quantity - taken


def print_files():
    """Prints one line with every product and the items left on its shelf."""
    print('files:    ' + ', '.join('%d %s x%d' % (product, FILES[product][0], FILES[product][1])
                                   for product in sorted(FILES)))
