# Rules that fail for one order, so that the error paths run too.
if BUYER[0].isdigit():
    raise ValueError("buyer %r does not start with a letter" % BUYER)
ERRORS = ""
WARNINGS = "quantity is zero" if QUANTITY == 0 else ""
