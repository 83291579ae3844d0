"""The expression and class clients, run as processes with piped output."""
import os
import unittest

from progtest import EXAMPLES, ProgramTestCase, run

# A `string` module that shadows the standard one, per failure case.
SHADOW_STRING = {
    "raises": "raise ImportError('shadowed on purpose')\n",
    "lacks the function": "X = 1\n",
    "gives no text": (
        "class Value(object):\n"
        "    def upper(self):\n"
        "        return self\n"
        "    def __add__(self, other):\n"
        "        return 7\n"
        "def upper(s):\n"
        "    return Value()\n"
        "capwords = upper\n"
    ),
}


class ExpressionClients(ProgramTestCase):
    def test_both_print_spam_and_nothing_else(self):
        for program in ("expr-highlevel", "expr-raw"):
            result = run(program, cwd=self.tmp)
            self.assertEqual((result.status, result.out, result.err), (0, "SPAM!\n", ""), program)

    def test_failures_print_one_fixed_line_and_exit_1(self):
        expected_raw = {
            "raises": "Can't import module\n",
            "lacks the function": "Error while running string\n",
            "gives no text": "Bad result type\n",
        }
        for case, source in SHADOW_STRING.items():
            self.write("string.py", source)
            high = run("expr-highlevel", cwd=self.tmp, path=[self.tmp])
            self.assertEqual((high.status, high.out, high.err), (1, "Can't run string\n", ""), case)
            raw = run("expr-raw", cwd=self.tmp, path=[self.tmp])
            self.assertEqual((raw.status, raw.out, raw.err), (1, expected_raw[case], ""), case)


# module.py variants: what goes wrong, and the step message of the raw clients.
BROKEN_MODULES = [
    (None, "Can't load module"),
    ("raise RuntimeError('no')\n", "Can't load module"),
    ("other = 1\n", "Can't get module.klass"),
    ("class klass(object):\n    def __init__(self, needed):\n        pass\n", "Error calling module.klass()"),
    ("class klass(object):\n    pass\n", "Can't fetch klass.method"),
    (
        "class klass(object):\n    def method(self, a, b):\n        raise ValueError(a)\n",
        "Error calling klass.method",
    ),
    ("class klass(object):\n    def method(self, a, b):\n        return None\n", "Can't convert klass.method result"),
    ("class klass(object):\n    def method(self, a):\n        return a\n", "Error calling klass.method"),
]

CLASS_CLIENTS = ("klass-highlevel", "klass-raw", "klass-raw-strict")


class ClassClients(ProgramTestCase):
    def test_all_three_print_the_method_result(self):
        for program in CLASS_CLIENTS:
            result = run(program, cwd=self.tmp, path=[EXAMPLES])
            self.assertEqual((result.status, result.out, result.err), (0, "Brave Sir Robin!\n", ""), program)

    def test_method_receives_sir_and_robin_in_order(self):
        self.write("module.py", "class klass(object):\n    def method(self, a, b):\n        return '%s|%s' % (a, b)\n")
        for program in CLASS_CLIENTS:
            self.assertEqual(run(program, cwd=self.tmp, path=[self.tmp]).out, "sir|robin\n", program)

    def test_each_failing_step_reports_and_exits_1(self):
        for source, message in BROKEN_MODULES:
            target = os.path.join(self.tmp, "module.py")
            if os.path.exists(target):
                os.remove(target)
            if source is not None:
                self.write("module.py", source)
            high = run("klass-highlevel", cwd=self.tmp, path=[self.tmp])
            self.assertEqual((high.status, high.out, high.err), (1, "Can't call objects\n", ""), message)
            for program in ("klass-raw", "klass-raw-strict"):
                result = run(program, cwd=self.tmp, path=[self.tmp])
                self.assertEqual((result.status, result.out, result.err), (1, message + "\n", ""), program)


if __name__ == "__main__":
    unittest.main()
