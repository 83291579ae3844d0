"""callfunc and the basic embedding demos: results, exit statuses, output
order with piped output, and modules that are missing or not as expected."""
import os
import unittest

import progtest
from progtest import ProgramTestCase, run

FIXTURE_BASICS = os.path.join(progtest.FIXTURES, 'basics')
USAGE = 'Usage: call pythonfile funcname [args]\n'
SQUARES = '0:0 1:1 2:4 3:9 4:16 5:25 6:36 7:49 8:64 9:81 10:100\n'
MODULE_DEMOS = ('basic-stmt', 'basic-attrcall', 'basic-precomp')


def callfunc(*args):
    return run('callfunc', args, path=[FIXTURE_BASICS])


class CallfuncTest(unittest.TestCase):
    def test_fewer_than_two_operands_print_the_usage(self):
        for args in ([], ['calc']):
            result = callfunc(*args)
            self.assertEqual((result.status, result.out, result.err), (1, '', USAGE), args)

    def test_results(self):
        cases = [
            (['seven'], 'Result of call: 7\n'),
            # Operands are read as atoi reads them; the function's own output comes first.
            (['show', '12abc', 'abc', '-5', ' 7'], '(12, 0, -5, 7)\nResult of call: 14\n'),
            # Out of the range of int, an operand is held to its bounds.
            (['show', '99999999999', '-99999999999', '5'], '(2147483647, -2147483648, 5)\nResult of call: 4\n'),
            # A float result is truncated toward zero on every interpreter.
            (['half', '7'], 'Result of call: 3\n'),
            (['half', '-7'], 'Result of call: -3\n'),
        ]
        for args, out in cases:
            result = callfunc('calc', *args)
            self.assertEqual((result.status, result.out, result.err), (0, out, ''), '%s: %r' % (args, result))

    def test_failures_report_on_stderr_with_status_1(self):
        cases = [
            (['nosuchmod', 'f'], 'No module named', 'Failed to load "nosuchmod"\n'),
            (['calc', 'boom'], 'ValueError: boom', 'Call failed\n'),
            (['calc', 'text'], 'TypeError', 'Result is not an integer\n'),
            (['calc', 'huge'], 'OverflowError', 'Result is not an integer\n'),
            # Only the module's own names count, and only callable ones.
            (['calc', 'nosuch'], '', 'Cannot find function "nosuch"\n'),
            (['calc', 'VALUE'], '', 'Cannot find function "VALUE"\n'),
            (['calc', 'len'], '', 'Cannot find function "len"\n'),
        ]
        for args, report, last in cases:
            result = callfunc(*args)
            what = '%s: %r' % (args, result)
            self.assertEqual((result.status, result.out), (1, ''), what)
            self.assertTrue(result.err.endswith(last), what)
            self.assertIn(report, result.err[:-len(last)], what)
            if not report:
                self.assertEqual(result.err, last, what)


class DemosTest(ProgramTestCase):
    def test_output_in_program_order(self):
        # The fixture's transform announces itself on stdout, from Python.
        called = 'transform called\n'
        m, t = 'spam and eggs\n', '<SPAM AND EGGS>\n'
        cases = [
            ('basic-stmt', m + called + t),
            ('basic-attrcall', m + called + t),
            ('basic-namespace', '101\n'),
            ('basic-precomp', m + called + t + SQUARES),
        ]
        for program, lines in cases:
            result = run(program, path=[FIXTURE_BASICS])
            self.assertEqual((result.status, result.err), (0, ''), '%s: %r' % (program, result))
            self.assertEqual(result.out, program + '\n' + lines, program)

    def test_example_usermod(self):
        lines = 'The knights who say ni\nNI SAY WHO KNIGHTS THE\n'
        for program in MODULE_DEMOS:
            result = run(program, path=[progtest.EXAMPLES])
            self.assertEqual((result.status, result.err), (0, ''), '%s: %r' % (program, result))
            self.assertEqual(result.out, program + '\n' + lines + (SQUARES if program == 'basic-precomp' else ''))

    def test_a_failed_namespace_is_reported_like_every_failure(self):
        # The program's own PyDict_New fails, as when memory runs out.
        preload = os.path.join(progtest.TEST_BIN_DIR, 'libqkfaildict.so')
        env = {'LD_PRELOAD': ' '.join(filter(None, [os.environ.get('LD_PRELOAD'), preload]))}
        result = run('basic-precomp', path=[FIXTURE_BASICS], env=env)
        self.assertEqual((result.status, result.out), (1, 'basic-precomp\n'), result)
        self.assertIn('MemoryError', result.err)

    def test_unusable_usermod_reports_the_python_error(self):
        fails = dict.fromkeys(MODULE_DEMOS, 1)
        cases = [
            ('missing', None, 'No module named', fails),
            ('no message', "def transform(text):\n    return text\n", 'message', fails),
            ('no transform', "message = 'm'\n", 'transform', fails),
            ('message not a text', "message = 42\ndef transform(text):\n    return '<' + text + '>'\n",
             'TypeError', fails),
            ('transform raises', "message = 'm'\ndef transform(text):\n    raise ValueError('no')\n",
             'ValueError: no', fails),
            # basic-stmt prints what transform gives; the others need a text.
            ('transform gives no text', "message = 'm'\ndef transform(text):\n    return 42\n", 'TypeError',
             {'basic-stmt': 0, 'basic-attrcall': 1, 'basic-precomp': 1}),
        ]
        for name, module, report, statuses in cases:
            folder = os.path.join(self.tmp, name.replace(' ', '-'))
            os.mkdir(folder)
            if module is not None:
                self.write('usermod.py', module, folder=folder)
            for program in MODULE_DEMOS:
                result = run(program, path=[folder])
                what = '%s, %s: %r' % (name, program, result)
                self.assertEqual(result.status, statuses[program], what)
                self.assertTrue(result.out.startswith(program + '\n'), what)
                if result.status:
                    self.assertIn(report, result.err, what)
                else:
                    self.assertEqual((result.out, result.err), (program + '\nm\n42\n', ''), what)


if __name__ == '__main__':
    unittest.main()
