"""Hosts that use the library: output order and the interactive prompt."""
import unittest

from progtest import TEST_BIN_DIR, ProgramTestCase, run


def run_host(name, args=(), stdin=None, cwd=None):
    return run(name, args, stdin=stdin, cwd=cwd, bin_dir=TEST_BIN_DIR)


class OutputOrder(ProgramTestCase):
    def test_host_and_python_output_keep_program_order_when_piped(self):
        result = run_host("order-host", cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(
            result.out,
            "host: before\npython: first\nhost: between\npython: last, no line end",
        )


class Prompt(ProgramTestCase):
    STATEMENTS = "x = 6 * 7\nprint(x)\nraise ValueError('typed by mistake')\nprint('still reading')\n"

    def test_banner_then_statements_from_stdin_until_end_of_input(self):
        result = run_host("prompt-host", ["demo"], stdin=self.STATEMENTS, cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, "[demo <ctrl-d exits>]\n42\nstill reading\nprompt returned 0\n")
        self.assertIn("ValueError: typed by mistake", result.err)

    def test_no_banner_without_a_prompt(self):
        result = run_host("prompt-host", stdin="print('hi')\n", cwd=self.tmp)
        self.assertEqual(result.out, "hi\nprompt returned 0\n")

    def test_empty_input_ends_at_once(self):
        result = run_host("prompt-host", ["p"], stdin="", cwd=self.tmp)
        self.assertEqual(result.out, "[p <ctrl-d exits>]\nprompt returned 0\n")


if __name__ == "__main__":
    unittest.main()
