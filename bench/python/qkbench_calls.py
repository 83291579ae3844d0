"""The Python side of the call benchmarks.

Every contender (the library, the raw interface, the cached-callable floor and
pybind11) calls these same objects, so the differences measured are the cost
of getting there and back, not of the Python code itself.
"""

# Read and written by the global benchmarks; the value stays 100.
LIMIT = 100


def add(a, b):
    """Two ints in, one int out."""
    return a + b


# Written by every call of tally (the writer benchmarks).
TOTAL = 0


def tally(a, b):
    """Two ints in, one int out, and a module global written."""
    global TOTAL
    TOTAL = a + b
    return TOTAL


class Greeter(object):
    """Two texts in, one text out, through a bound method."""

    def __init__(self, sep=" "):
        self.sep = sep

    def join(self, first, second):
        return first + self.sep + second


class Adder(object):
    """Two ints in, one int out, through a bound method."""

    def add(self, a, b):
        return a + b
