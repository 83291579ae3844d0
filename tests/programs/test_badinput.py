"""Rules files that a careless or hostile user hands the validation programs:
each ends in a clear failure or a normal report, never in a crash."""
import os
import unittest

import progtest
from progtest import PY3, ProgramTestCase, run

INVENTORY = os.path.join(progtest.FIXTURES, "inventory")
FAILED = "Python error during validation.\n"
GOOD_TAIL = "ERRORS = ''\nWARNINGS = ''\n"


def term_chain(n):
    """One expression of N terms: deep trees for the parser and compiler."""
    return "ERRORS = " + " + ".join(["''"] * n) + "\nWARNINGS = ''\n"


class HostileRules(ProgramTestCase):
    def run_rules(self, text):
        self.write("validate1.py", text)
        return [(program, run(program, cwd=self.tmp, path=[INVENTORY])) for program in ("vet-source", "vet-compiled")]

    def assertNoCrash(self, program, result):
        # A signal gives a negative status: the one outcome that is never allowed.
        self.assertIn(result.status, (0, 1), "%s: %r" % (program, result))
        self.assertNotIn("Segmentation", result.err)

    def test_empty_file_runs_and_binds_nothing(self):
        for program, result in self.run_rules(""):
            self.assertNoCrash(program, result)
            self.assertEqual(result.out.count("\n0 (111, 2, 'AMorell')\n"), 1, program)
            # Nothing bound ERRORS: every order fails, with the interpreter's report.
            self.assertEqual(result.out.count(FAILED), 6, "%s: %r" % (program, result))

    def test_binary_file_fails_as_python_code_would(self):
        data = bytes(bytearray(range(1, 256))) * 8  # every byte but NUL
        for program, result in self.run_rules(data):
            self.assertNoCrash(program, result)
            if program == "vet-source":
                self.assertEqual(result.out.count(FAILED), 6, result)
                self.assertIn("SyntaxError", result.err)
            else:
                self.assertEqual(result.out, "Python error during compilation.\n")
                self.assertIn("SyntaxError", result.err)

    def test_one_mebibyte_of_rules_is_used_whole(self):
        filler = "# " + "x" * 97 + "\n"
        text = filler * (1024 * 1024 // len(filler) + 1) + "ERRORS = 'end reached'\nWARNINGS = ''\n"
        self.assertGreater(len(text), 1024 * 1024)
        for program, result in self.run_rules(text):
            self.assertEqual((result.status, result.err), (0, ""), program)
            self.assertEqual(result.out.count("errors:   end reached\n"), 6, program)

    def test_deeply_nested_rules_fail_cleanly(self):
        cases = [
            ("parentheses", "ERRORS = " + "(" * 5000 + "''" + ")" * 5000 + "\nWARNINGS = ''\n"),
            ("blocks", "".join(" " * i + "if 1:\n" for i in range(300)) + " " * 300 + "pass\n" + GOOD_TAIL),
        ]
        if PY3:
            # CPython 2.7's own compiler overflows the C stack on this one:
            # the plain interpreter crashes the same way.
            cases.append(("a chain of 100000 terms", term_chain(100000)))
        for name, text in cases:
            for program, result in self.run_rules(text):
                self.assertNoCrash(program, result)
                what = "%s, %s: %r" % (name, program, result)
                if result.out.count("errors:   none\n") == 6:
                    continue  # the interpreter took it: a normal report
                self.assertNotEqual(result.err, "", what)
                if program == "vet-source":
                    self.assertEqual(result.out.count(FAILED), 6, what)
                else:
                    self.assertEqual(result.out, "Python error during compilation.\n", what)

if __name__ == "__main__":
    unittest.main()
