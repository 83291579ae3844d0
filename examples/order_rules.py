"""Order rules for the parallel host (parallel-orders): the checks of
validate2.py without the shelf. Each host thread runs them in an interpreter of
its own, so they keep no state between orders: a shelf here would be one per
interpreter, and the report would depend on how the orders were split."""
import re

# Prices in cents: decimal would do, but before 3.12 its C part, loaded once
# per interpreter, warns on stderr each time after the first.
PRICES = {111: 2450, 222: 199, 333: 12000}
BUYER = re.compile(r'[A-Za-z][A-Za-z .\'-]*$')


def validate(product, quantity, buyer):
    """The report line of one order: 'ok <total>' or the errors, '; '-joined."""
    errors = []
    if product not in PRICES:
        errors.append('unknown product %d' % product)
    if quantity < 1:
        errors.append('quantity must be at least 1, not %d' % quantity)
    if not BUYER.match(buyer):
        errors.append('buyer name %r does not start with a letter' % buyer)
    if errors:
        return '; '.join(errors)
    cents = PRICES[product] * quantity
    return 'ok %d.%02d' % (cents // 100, cents % 100)
