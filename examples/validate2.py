"""Order rules for vet-callable: the same checks as validate1.py, as a function."""
import inventory


def validate(product, quantity, buyer):
    """Checks one order and returns the pair (warnings, errors), each a text
    with '' for none. An order without errors takes its items off the shelf."""
    errors = []
    warnings = []

    if not inventory.known(product):
        errors.append('unknown product %d' % product)
    if quantity < 1:
        errors.append('quantity must be at least 1, not %d' % quantity)
    if not buyer[:1].isalpha():
        errors.append('buyer name %r does not start with a letter' % buyer)

    if not errors:
        short = inventory.take(product, quantity)
        if short:
            warnings.append('only %d on the shelf, %d back-ordered' % (quantity - short, short))

    return '; '.join(warnings), '; '.join(errors)
