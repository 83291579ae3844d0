"""strpile: the static stack of texts, its limits, its errors and its printing."""
import unittest

try:
    from _testcapi import remove_mem_hooks, set_nomemory
except ImportError:  # 2.7, or an interpreter built without its test modules
    set_nomemory = None

import strpile
from modtest import run_python

SPACE = 2047  # usable bytes of the string space, terminating bytes included


def drain():
    while not strpile.empty():
        strpile.pop()


class StackTest(unittest.TestCase):
    def setUp(self):
        drain()

    def tearDown(self):
        drain()

    def assertStackError(self, message, func, *args):
        try:
            func(*args)
        except strpile.error as e:
            self.assertEqual(str(e), message)
        else:
            self.fail("%s%r raised nothing" % (func.__name__, args))

    def test_error_is_an_exception_class(self):
        self.assertTrue(issubclass(strpile.error, Exception))
        self.assertEqual(strpile.error.__module__ + "." + strpile.error.__name__, "strpile.error")
        self.assertStackError("stack underflow", strpile.pop)

    def test_empty_stack(self):
        self.assertEqual((strpile.len(), strpile.empty(), strpile.member("")), (0, 1, 0))
        self.assertStackError("stack underflow", strpile.pop)
        self.assertStackError("stack underflow", strpile.top)
        self.assertEqual(strpile.len(), 0)

    def test_push_pop_in_reverse_order(self):
        for text in ("a", "bb", "", "c d"):
            self.assertIsNone(strpile.push(text))
        self.assertEqual((strpile.len(), strpile.empty()), (4, 0))
        self.assertEqual([strpile.pop() for _ in range(4)], ["c d", "", "bb", "a"])
        self.assertEqual(strpile.empty(), 1)

    def test_empty_texts_fill_the_space_before_the_table(self):
        for _ in range(SPACE):
            strpile.push("")
        self.assertStackError("string-space overflow", strpile.push, "")
        self.assertEqual(strpile.len(), SPACE)
        self.assertEqual(strpile.item(-1), "")

    def test_longest_text_fits_an_empty_stack_only(self):
        self.assertStackError("string-space overflow", strpile.push, "x" * SPACE)
        self.assertEqual(strpile.len(), 0)
        strpile.push("x" * (SPACE - 1))
        self.assertEqual(strpile.pop(), "x" * (SPACE - 1))

    def test_failed_push_uses_no_space(self):
        strpile.push("a" * 1000)  # 1001 bytes
        self.assertStackError("string-space overflow", strpile.push, "b" * 1046)
        self.assertEqual(strpile.len(), 1)
        strpile.push("b" * 1045)  # exactly the 1046 bytes left
        self.assertEqual(strpile.pop(), "b" * 1045)
        self.assertEqual(strpile.pop(), "a" * 1000)

    def test_popped_space_is_reused(self):
        for letter in "xyz":
            strpile.push(letter * (SPACE - 1))
            self.assertEqual(strpile.pop(), letter * (SPACE - 1))

    def test_top_leaves_the_stack_as_it_was(self):
        strpile.push("a")
        strpile.push("b")
        self.assertEqual(strpile.top(), "b")
        self.assertEqual(strpile.top(), "b")
        self.assertEqual(strpile.len(), 2)
        self.assertRaises(TypeError, strpile.top, 1)
        self.assertEqual(strpile.len(), 2)
        self.assertEqual(strpile.pop(), "b")
        self.assertEqual(strpile.top(), "a")
        # The space in use is restored too: the rest still fits exactly.
        strpile.push("c" * (SPACE - 3))
        self.assertStackError("string-space overflow", strpile.push, "")

    @unittest.skipIf(set_nomemory is None, "this interpreter's _testcapi cannot fail an allocation on demand")
    def test_a_result_that_cannot_be_made_leaves_the_stack_as_it_was(self):
        strpile.push("abc")
        strpile.push("de")
        for func in (strpile.pop, strpile.top):
            # The first allocation fails: that of the result text (a text of
            # two characters, which no cache holds).
            failed = False
            try:
                set_nomemory(0, 1)
                func()
            except MemoryError:
                failed = True
            finally:
                remove_mem_hooks()
            self.assertTrue(failed, func.__name__)
            self.assertEqual((strpile.len(), strpile.item(0), strpile.top()), (2, "abc", "de"), func.__name__)
        self.assertEqual(strpile.pop(), "de")
        # The space in use is as it was: the rest still fits exactly.
        strpile.push("x" * (SPACE - 4 - 1))
        self.assertStackError("string-space overflow", strpile.push, "")

    def test_item(self):
        strpile.push("a")
        strpile.push("b")
        for index, text in [(0, "a"), (1, "b"), (-1, "b"), (-2, "a")]:
            self.assertEqual(strpile.item(index), text, index)
        for index in (2, -3, 2 ** 31 - 1, -2 ** 31):
            self.assertStackError("index out-of-bounds", strpile.item, index)
        self.assertRaises(OverflowError, strpile.item, 2 ** 31)
        self.assertEqual(strpile.len(), 2)

    def test_member_is_exact(self):
        strpile.push("A")
        strpile.push("b")
        for text, found in [("A", 1), ("b", 1), ("a", 0), ("A ", 0), (" A", 0), ("", 0), ("Ab", 0)]:
            self.assertEqual(strpile.member(text), found, repr(text))

    def test_wrong_arguments_change_nothing(self):
        strpile.push("a")
        cases = [
            (strpile.push, ()), (strpile.push, (1,)), (strpile.push, ("a", "b")),
            (strpile.push, (b"a" if str is not bytes else u"\xe9",)),
            (strpile.pop, (1,)), (strpile.top, ("a",)), (strpile.empty, (1,)),
            (strpile.member, ()), (strpile.member, (1,)), (strpile.item, ()),
            (strpile.item, ("0",)), (strpile.item, (0, 1)), (strpile.len, (1,)),
            (strpile.dump, (1,)),
        ]
        for func, args in cases:
            self.assertRaises((TypeError, UnicodeError), func, *args)
        self.assertEqual((strpile.len(), strpile.pop()), (1, "a"))


class DumpTest(unittest.TestCase):
    def dump(self, code):
        status, out, err = run_python("import strpile\n" + code)
        self.assertEqual((status, err), (0, ""))
        return out

    def test_empty_stack(self):
        self.assertEqual(self.dump("strpile.dump()"), "[Stack:\n]\n")

    def test_top_first_in_order_with_print(self):
        out = self.dump(
            "strpile.push('a')\nstrpile.push('b')\n"
            "print('before')\nstrpile.dump()\nprint('after')\n"
            "strpile.pop()\nstrpile.dump()\n")
        self.assertEqual(out, "before\n[Stack:\n1: 'b'\n0: 'a'\n]\nafter\n[Stack:\n0: 'a'\n]\n")

    def test_raw_bytes_between_quotes(self):
        self.assertEqual(self.dump("strpile.push(\"it's\")\nstrpile.dump()"), "[Stack:\n0: 'it's'\n]\n")


if __name__ == "__main__":
    unittest.main()
