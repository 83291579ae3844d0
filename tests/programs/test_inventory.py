"""vet-source, vet-compiled and vet-callable: the orders report, rules that
fail, and rules files that cannot be used."""
import os
import re
import unittest

import progtest
from progtest import ProgramTestCase, run

ORDERS = [
    (111, 2, 'AMorell'),
    (222, 5, 'BKent'),
    (333, 3, 'CHollingsby'),
    (222, 1, '4Spam'),
    (222, 0, 'DPenhallo'),
    (444, 9, 'EQuimbly'),
]
RULES_PROGRAMS = ('vet-source', 'vet-compiled')
ALL_PROGRAMS = RULES_PROGRAMS + ('vet-callable',)
FIXTURE_INVENTORY = os.path.join(progtest.FIXTURES, 'inventory')
PRINT_FILES = '[print_files]\n'


def header(i):
    return "\n%d (%d, %d, '%s')\n" % ((i,) + ORDERS[i])


def report(i, errors, warnings, after=PRINT_FILES):
    """The lines of order I after a validation that ran, then AFTER."""
    return header(i) + 'errors:   %s\nwarnings: %s\n' % (errors or 'none', warnings or 'none') + after


FAILED = 'Python error during validation.\n'

EXAMPLES_REPORT = (
    report(0, '', '', 'files:    111 lumberjack shirt x8, 222 tin of spam x4, 333 dead parrot x2\n') +
    report(1, '', 'only 4 on the shelf, 1 back-ordered',
           'files:    111 lumberjack shirt x8, 222 tin of spam x0, 333 dead parrot x2\n') +
    report(2, '', 'only 2 on the shelf, 1 back-ordered',
           'files:    111 lumberjack shirt x8, 222 tin of spam x0, 333 dead parrot x0\n') +
    report(3, "buyer name '4Spam' does not start with a letter", '',
           'files:    111 lumberjack shirt x8, 222 tin of spam x0, 333 dead parrot x0\n') +
    report(4, 'quantity must be at least 1, not 0', '',
           'files:    111 lumberjack shirt x8, 222 tin of spam x0, 333 dead parrot x0\n') +
    report(5, 'unknown product 444', '',
           'files:    111 lumberjack shirt x8, 222 tin of spam x0, 333 dead parrot x0\n'))


class ExamplesTest(unittest.TestCase):
    def test_every_program_reports_the_examples_alike(self):
        for program in ALL_PROGRAMS:
            result = run(program, cwd=progtest.EXAMPLES, path=[progtest.EXAMPLES])
            self.assertEqual((result.status, result.err), (0, ''), '%s: %r' % (program, result))
            self.assertEqual(result.out, EXAMPLES_REPORT, program)


class RulesTest(ProgramTestCase):
    """vet-source and vet-compiled with a rules file in the working folder."""

    def rules(self, text):
        self.write('validate1.py', text)

    def run_both(self, with_inventory=True):
        path = [FIXTURE_INVENTORY] if with_inventory else []
        return [(program, run(program, cwd=self.tmp, path=path)) for program in RULES_PROGRAMS]

    def test_inputs_reach_the_rules_and_results_persist(self):
        # ERRORS is bound for the first order only: later orders print it again.
        self.rules(
            "if PRODUCT == 111:\n"
            "    ERRORS = 'bound at order 0'\n"
            "if QUANTITY == 0:\n"
            "    WARNINGS = ''\n"
            "else:\n"
            "    WARNINGS = ' '.join('%s:%r' % (type(v).__name__, v) for v in (PRODUCT, QUANTITY, BUYER))\n")
        for with_inventory in (True, False):
            after = PRINT_FILES if with_inventory else ''
            expected = ''.join(
                report(i, 'bound at order 0',
                       '' if q == 0 else "int:%d int:%d str:'%s'" % (p, q, b), after)
                for i, (p, q, b) in enumerate(ORDERS))
            for program, result in self.run_both(with_inventory):
                self.assertEqual((result.status, result.err), (0, ''), '%s: %r' % (program, result))
                self.assertEqual(result.out, expected, program)

    def test_rules_raising_for_some_orders(self):
        self.rules(
            "ERRORS = WARNINGS = ''\n"
            "if BUYER[0].isdigit() or PRODUCT == 444:\n"
            "    raise ValueError('bad order of %s' % BUYER)\n")
        (_, source), (_, compiled) = self.run_both()
        good = lambda i: report(i, '', '')

        # Orders 3 and 5 fail and get no report call; the others report normally.
        self.assertEqual(source.status, 0)
        self.assertEqual(source.out, good(0) + good(1) + good(2) + header(3) + FAILED + good(4) + header(5) + FAILED)
        self.assertEqual(source.err.count('Traceback (most recent call last):'), 2, source.err)
        self.assertIn('ValueError: bad order of 4Spam\n', source.err)
        self.assertTrue(source.err.endswith('ValueError: bad order of EQuimbly\n'), source.err)

        # The error block ends without a line end: the next header ends its
        # line, and a failed last order leaves the output without one.
        exc_type = "<class 'ValueError'>" if progtest.PY3 else "<type 'exceptions.ValueError'>"
        block = lambda buyer: (
            FAILED + "type  = '%s'\ninfo  = 'bad order of %s'\n"
            "trace = 'Traceback (most recent call last):\n"
            "  File \"<QK_Compile_Codestr>\", line 3, in <module>\n'" % (exc_type, buyer))
        self.assertEqual((compiled.status, compiled.err), (0, ''), compiled)
        self.assertEqual(compiled.out, good(0) + good(1) + good(2) + header(3) + block('4Spam') + good(4) +
                         header(5) + block('EQuimbly'))

    def test_syntax_error(self):
        self.rules("ERRORS = WARNINGS = ''\nif PRODUCT = 111:\n    pass\n")
        (_, source), (_, compiled) = self.run_both()
        # Parsed anew for each order, the text fails every order.
        self.assertEqual(source.status, 0)
        self.assertEqual(source.out, ''.join(header(i) + FAILED for i in range(6)))
        self.assertEqual(source.err.count('SyntaxError'), 6, source.err)
        # Compiled once, it fails before the first order.
        self.assertEqual((compiled.status, compiled.out), (1, 'Python error during compilation.\n'), compiled)
        self.assertIn('<QK_Compile_Codestr>', compiled.err)
        self.assertIn('SyntaxError', compiled.err)

    def test_rules_that_leave_no_usable_results_fail_every_order(self):
        cases = [
            ('empty file', b'', True),
            ('ERRORS not a text', b"ERRORS = 42\nWARNINGS = ''\n", True),
            ('WARNINGS never bound', b"ERRORS = 'received, not printed'\n", True),
        ]
        if progtest.PY3:
            cases.append(('not UTF-8', b"ERRORS = WARNINGS = 'caf\xe9'\n", False))
        for name, text, compiles in cases:
            self.rules(text)
            for program, result in self.run_both():
                what = '%s, %s: %r' % (name, program, result)
                self.assertNotIn('errors:', result.out, what)
                self.assertNotIn(PRINT_FILES, result.out, what)
                if program == 'vet-source':
                    self.assertEqual(result.status, 0, what)
                    self.assertEqual(result.out, ''.join(header(i) + FAILED for i in range(6)), what)
                    self.assertEqual(result.err.count('Error'), 6, what)
                elif compiles:
                    self.assertEqual((result.status, result.err), (0, ''), what)
                    blocks = re.findall(r"\n(\d) \(.*\)\n" + re.escape(FAILED) + r"type  = '.*'\ninfo  = ",
                                        result.out)
                    self.assertEqual(blocks, [str(i) for i in range(6)], what)
                else:
                    self.assertEqual((result.status, result.out), (1, 'Python error during compilation.\n'), what)
                    self.assertIn('SyntaxError', result.err, what)

    def test_rules_file_is_used_whole_whatever_its_size(self):
        tail = "ERRORS = 'tail seen'\nWARNINGS = ''\n"
        for size in (4095, 4096, 70000):
            self.rules('#' + 'x' * (size - len(tail) - 2) + '\n' + tail)
            self.assertEqual(os.path.getsize(os.path.join(self.tmp, 'validate1.py')), size)
            for program, result in self.run_both():
                self.assertEqual((result.status, result.err), (0, ''), '%d, %s: %r' % (size, program, result))
                self.assertEqual(result.out, ''.join(report(i, 'tail seen', '') for i in range(6)),
                                 '%d, %s' % (size, program))

    def test_unusable_rules_file_stops_before_any_order(self):
        nul = os.path.join(self.tmp, 'nul')
        os.mkdir(nul)
        self.write('validate1.py', b"ERRORS = 'cut'\0\nWARNINGS = ''\n", folder=nul)
        folder = os.path.join(self.tmp, 'folder')
        os.makedirs(os.path.join(folder, 'validate1.py'))
        missing = os.path.join(self.tmp, 'missing')
        os.mkdir(missing)
        cases = [
            (missing, 'Cannot read "validate1.py": No such file or directory\n'),
            (folder, 'Cannot read "validate1.py": Is a directory\n'),
            (nul, 'Cannot use "validate1.py": it holds a NUL byte\n'),
        ]
        for cwd, message in cases:
            for program in RULES_PROGRAMS:
                result = run(program, cwd=cwd, path=[FIXTURE_INVENTORY])
                self.assertEqual((result.status, result.out, result.err), (1, '', message),
                                 '%s in %s' % (program, cwd))


class CallableTest(ProgramTestCase):
    """vet-callable with a validate2 module in the temporary folder."""

    def validate2(self, text):
        self.write('validate2.py', text)

    def test_pair_holds_warnings_first_and_arguments_are_positional(self):
        self.validate2(
            "def validate(*args, **kwargs):\n"
            "    if kwargs:\n"
            "        raise TypeError('keyword arguments %r' % (kwargs,))\n"
            "    if args[1] == 0:\n"
            "        return ('warned', '')\n"
            "    return ('', ' '.join('%s:%r' % (type(v).__name__, v) for v in args))\n")
        for with_inventory in (True, False):
            after = PRINT_FILES if with_inventory else ''
            expected = ''.join(
                report(i, "int:%d int:%d str:'%s'" % (p, q, b), '', after) if q else report(i, '', 'warned', after)
                for i, (p, q, b) in enumerate(ORDERS))
            path = [self.tmp, FIXTURE_INVENTORY] if with_inventory else [self.tmp]
            result = run('vet-callable', cwd=self.tmp, path=path)
            self.assertEqual((result.status, result.err), (0, ''), result)
            self.assertEqual(result.out, expected)

    def test_failed_calls_and_results_that_are_not_pairs(self):
        # Every call is announced; results report their release on stdout.
        self.validate2(
            "import sys\n"
            "class Pair(tuple):\n"
            "    def __del__(self):\n"
            "        sys.stdout.write('released\\n')\n"
            "class Probe(object):\n"
            "    def __del__(self):\n"
            "        sys.stdout.write('released\\n')\n"
            "def validate(product, quantity, buyer):\n"
            "    sys.stdout.write('validate called\\n')\n"
            "    if buyer == '4Spam':\n"
            "        raise ValueError('bad buyer')\n"
            "    if quantity == 0:\n"
            "        return Probe()\n"
            "    if product == 444:\n"
            "        return 'ab'\n"
            "    return Pair(('', 'ok'))\n")
        called = 'validate called\n'
        # The texts point into the pair: it goes only after both lines.
        ok = lambda i: header(i) + called + 'errors:   ok\nwarnings: none\nreleased\n' + PRINT_FILES
        expected = (ok(0) + ok(1) + ok(2) +
                    header(3) + called + FAILED +
                    header(4) + called + FAILED + 'released\n' +
                    header(5) + called + FAILED)
        result = run('vet-callable', cwd=self.tmp, path=[self.tmp, FIXTURE_INVENTORY])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, expected)
        self.assertEqual(result.err.count('ValueError: bad buyer'), 1, result.err)
        self.assertEqual(result.err.count('TypeError'), 2, result.err)

    def test_missing_validate2_fails_every_order(self):
        result = run('vet-callable', cwd=self.tmp, path=[FIXTURE_INVENTORY])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, ''.join(header(i) + FAILED for i in range(6)))
        self.assertEqual(result.err.count("No module named"), 6, result.err)


if __name__ == '__main__':
    unittest.main()
