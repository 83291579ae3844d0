"""Callables and values for the allocation-failure tests."""

COUNT = 7


def show(a, b, text):
    return "%d %d %s" % (a, b, text)


def same(value):
    return value


def handler(label, count):
    return "%s %d" % (label, count)


class Box(object):
    def __init__(self):
        self.size = 7

    def describe(self, a, b, text):
        return "%s:%d:%d:%s" % (type(self).__name__, a, b, text)
