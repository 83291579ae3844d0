"""hookbox: registering the handler and routing numbered events to it.

Routing prints and counts for the whole process, so each case runs in a
fresh process with its output piped (see modtest).
"""
import sys
import unittest
import weakref

import hookbox
from modtest import run_python

PY3 = sys.version_info[0] >= 3

PROLOGUE = """
import hookbox
calls = []
def handler(label, count):
    calls.append((label, count))
    return '%s-%d' % (label, count)
def attempt(*args):
    try:
        hookbox.triggerEvent(*args)
    except Exception as e:
        print('%s: %s' % (type(e).__name__, e))
"""


class RoutingTest(unittest.TestCase):
    def routed(self, code):
        status, out, err = run_python(PROLOGUE + code)
        self.assertEqual((status, err), (0, ""))
        return out

    def test_three_events_in_order_with_print(self):
        out = self.routed(
            "hookbox.setHandler(handler)\nprint('before')\n"
            "for _ in range(3):\n    hookbox.triggerEvent()\nprint(calls)\n")
        self.assertEqual(out, "before\nspam-0\nspam-1\nspam-2\n"
                              "[('spam', 0), ('spam', 1), ('spam', 2)]\n")

    def test_arguments_are_ignored(self):
        out = self.routed(
            "hookbox.setHandler(handler)\n"
            "hookbox.triggerEvent(1)\nhookbox.triggerEvent('a', None, [2])\n")
        self.assertEqual(out, "spam-0\nspam-1\n")

    def test_no_handler_yet(self):
        out = self.routed("attempt()\nhookbox.setHandler(handler)\nattempt()\n")
        self.assertEqual(out, "RuntimeError: hookbox: no handler registered\nspam-1\n")

    def test_failed_routing_raises_and_prints_nothing(self):
        # Each failure reaches triggerEvent's caller; the counter goes on.
        not_text = "TypeError" if PY3 else "UnicodeEncodeError"  # bytes; non-ASCII on 2.7
        cases = [
            ("def bad(label, count):\n    raise ValueError('no ' + label)\n", "ValueError: no spam"),
            ("bad = 42\n", "TypeError"),
            ("bad = None\n", "TypeError"),
            ("def bad(label, count):\n    return count\n", "TypeError"),
            ("def bad(label, count):\n    return None\n", "TypeError"),
            ("def bad(label, count):\n    return b'raw' if str is not bytes else u'\\xe9'\n", not_text),
        ]
        for setup, error in cases:
            out = self.routed(setup + "hookbox.setHandler(bad)\nattempt()\n"
                              "hookbox.setHandler(handler)\nattempt()\n")
            lines = out.splitlines()
            self.assertEqual(len(lines), 2, out)
            self.assertTrue((lines[0] + ":").startswith(error + ":"), (setup, out))
            self.assertEqual(lines[1], "spam-1", out)

    def test_several_arguments_register_their_tuple(self):
        out = self.routed("hookbox.setHandler(handler, handler)\nattempt()\n")
        self.assertTrue(out.startswith("TypeError: "), out)

    def test_released_handler_sees_its_successor(self):
        # Releasing the old handler runs its code; by then the new one is registered.
        out = self.routed(
            "class Old(object):\n"
            "    def __call__(self, label, count):\n        return 'old'\n"
            "    def __del__(self):\n        hookbox.triggerEvent()\n"
            "hookbox.setHandler(Old())\nhookbox.setHandler(handler)\nprint(calls)\n")
        self.assertEqual(out, "spam-0\n[('spam', 0)]\n")

    def test_set_handler_without_argument_keeps_the_handler(self):
        out = self.routed(
            "hookbox.setHandler(handler)\n"
            "try:\n    hookbox.setHandler()\nexcept TypeError:\n    print('TypeError')\n"
            "attempt()\n")
        self.assertEqual(out, "TypeError\nspam-0\n")


class ReferenceTest(unittest.TestCase):
    def test_module_holds_one_reference(self):
        def first(label, count):
            return label

        def second(label, count):
            return label

        base = sys.getrefcount(first)
        hookbox.setHandler(first)
        self.assertEqual(sys.getrefcount(first), base + 1)
        hookbox.setHandler(first)
        self.assertEqual(sys.getrefcount(first), base + 1)

        # Registered again while only the module and the call hold it: kept.
        alive = weakref.ref(first)
        del first
        hookbox.setHandler(alive())
        self.assertIsNotNone(alive())

        # Registering another releases it.
        hookbox.setHandler(second)
        self.assertIsNone(alive())


if __name__ == "__main__":
    unittest.main()
