# Order validation rules, run as statements once per order in the namespace
# module "orders". In: PRODUCT (int), QUANTITY (int), BUYER (str).
# Out: ERRORS and WARNINGS, each one text, "" when there is nothing to say.
#
# The benchmark uses examples/validate1.py when the tree has it; these rules do
# the same kind of work (a few table look-ups, comparisons and text building)
# so that parsing and running them costs what real rules cost.

catalogue = {
    111: ("widget", 40, 10),
    222: ("gadget", 5, 3),
    333: ("gizmo", 0, 1),
    444: ("doohickey", 12, 8),
}
minimum_name = 3
bulk_quantity = 8

errors = []
warnings = []

entry = catalogue.get(PRODUCT)
if entry is None:
    errors.append("unknown product %d" % PRODUCT)
else:
    name, in_stock, per_box = entry
    if QUANTITY <= 0:
        errors.append("quantity %d for %s is not positive" % (QUANTITY, name))
    elif QUANTITY > in_stock:
        if in_stock == 0:
            errors.append("%s is out of stock" % name)
        else:
            warnings.append("only %d of %s in stock, %d ordered"
                            % (in_stock, name, QUANTITY))
    if QUANTITY >= bulk_quantity and QUANTITY % per_box:
        warnings.append("%d %s do not fill whole boxes of %d"
                        % (QUANTITY, name, per_box))

if not BUYER:
    errors.append("no buyer")
elif not BUYER[0].isalpha():
    errors.append("buyer %r does not begin with a letter" % BUYER)
elif len(BUYER) < minimum_name:
    warnings.append("buyer %r has a very short name" % BUYER)
elif BUYER[1:].islower() and not BUYER[0].isupper():
    warnings.append("buyer %r is not capitalised" % BUYER)

ERRORS = "; ".join(errors)
WARNINGS = "; ".join(warnings)
