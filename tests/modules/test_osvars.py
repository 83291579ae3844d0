"""osvars: the process environment through the C runtime's getenv and putenv."""
import os
import subprocess
import sys
import unittest

import osvars

PREFIX = "QK_OSVARS_%d_" % os.getpid()


def child_environment():
    """The environment a child process starts with, as the list of its entries."""
    return subprocess.check_output(["env", "-0"]).split(b"\0")


def child_getenv(name):
    code = "import os, sys; sys.stdout.write(os.environ.get(%r, '<unset>'))" % name
    return subprocess.check_output([sys.executable, "-c", code]).decode("utf-8")


class OsvarsTest(unittest.TestCase):
    def test_putenv_then_getenv_and_child(self):
        name = PREFIX + "PLAIN"
        self.assertIsNone(osvars.putenv(name, "spam and eggs"))
        self.assertEqual(osvars.getenv(name), "spam and eggs")
        self.assertEqual(child_getenv(name), "spam and eggs")
        osvars.putenv(name, "a=b")  # a value may hold "="
        self.assertEqual((osvars.getenv(name), child_getenv(name)), ("a=b", "a=b"))

    def test_one_pair_argument(self):
        name = PREFIX + "PAIR"
        osvars.putenv((name, "paired"))
        self.assertEqual(osvars.getenv(name), "paired")

    def test_empty_value_gives_empty_text(self):
        name = PREFIX + "EMPTY"
        osvars.putenv(name, "")
        self.assertEqual(osvars.getenv(name), "")
        self.assertEqual(child_getenv(name), "")

    def test_unset_name_is_an_error(self):
        with self.assertRaises(SystemError) as cm:
            osvars.getenv(PREFIX + "NEVER_SET")
        self.assertEqual(str(cm.exception), "Error calling getenv")

    def test_wrong_arguments_change_nothing(self):
        name = PREFIX + "KEPT"
        osvars.putenv(name, "kept")
        before = child_environment()
        cases = [
            (osvars.getenv, ()), (osvars.getenv, (name, name)), (osvars.getenv, (1,)),
            (osvars.putenv, ()), (osvars.putenv, (name,)), (osvars.putenv, (name, 1)),
            (osvars.putenv, (name, "a", "b")), (osvars.putenv, ((name,),)),
            # A lone text is no pair, though "ab" has two letters.
            (osvars.putenv, ("ab",)), (osvars.putenv, (u"ab",)),
        ]
        for func, args in cases:
            self.assertRaises(TypeError, func, *args)
        self.assertEqual(osvars.getenv(name), "kept")
        self.assertEqual(child_environment(), before)

    def test_illegal_names_are_refused(self):
        before = child_environment()
        for name in ("", "=", PREFIX + "A=B"):
            self.assertRaises(ValueError, osvars.putenv, name, "value")
        self.assertEqual(child_environment(), before)

    def test_odd_names_round_trip_or_fail_cleanly(self):
        long_name = PREFIX + "L" * 10000
        for name, value in ((long_name, "v" * 100000), (PREFIX + "SPACE NAME", " spaced value ")):
            osvars.putenv(name, value)
            self.assertEqual(osvars.getenv(name), value)
        # Non-ASCII text: UTF-8 on 3.x; 2.7's "s" takes unicode as ASCII only.
        name, value = PREFIX + u"\u00e9t\u00e9", u"\u00fcber"
        if sys.version_info[0] >= 3:
            osvars.putenv(name, value)
            self.assertEqual(osvars.getenv(name), value)
        else:
            self.assertRaises(UnicodeError, osvars.putenv, name, value)
        # An embedded NUL cannot reach the C runtime: the argument is refused.
        for args in ((PREFIX + "N\0UL", "v"), (PREFIX + "NUL_VALUE", "a\0b")):
            self.assertRaises((TypeError, ValueError), osvars.putenv, *args)
        self.assertRaises((TypeError, ValueError), osvars.getenv, PREFIX + "N\0UL")


if __name__ == "__main__":
    unittest.main()
