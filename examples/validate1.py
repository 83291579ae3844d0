# Order rules for vet-source and vet-compiled.
#
# The programs run this file once per order in their namespace module, after
# binding PRODUCT (an int), QUANTITY (an int) and BUYER (a str) to the order's
# fields. The rules leave ERRORS and WARNINGS bound to texts, '' for none.
# An order without errors takes its items off the inventory's shelf.
import inventory

problems = []
notes = []

if not inventory.known(PRODUCT):
    problems.append('unknown product %d' % PRODUCT)
if QUANTITY < 1:
    problems.append('quantity must be at least 1, not %d' % QUANTITY)
if not BUYER[:1].isalpha():
    problems.append('buyer name %r does not start with a letter' % BUYER)

if not problems:
    short = inventory.take(PRODUCT, QUANTITY)
    if short:
        notes.append('only %d on the shelf, %d back-ordered' % (QUANTITY - short, short))

ERRORS = '; '.join(problems)
WARNINGS = '; '.join(notes)
