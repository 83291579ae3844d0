"""Hosts that use the library: output order and the interactive prompt."""
import os
import subprocess
import time
import unittest

import progtest
from progtest import PY3, TEST_BIN_DIR, ProgramTestCase, run_host


class OutputOrder(ProgramTestCase):
    def test_host_and_python_output_keep_program_order_when_piped(self):
        result = run_host("order-host", cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(
            result.out,
            "host: before\npython: first\nhost: between\npython: last, no line end",
        )


class NoOutputLost(ProgramTestCase):
    """10 MiB printed by Python to a pipe that a slow reader drains."""

    SIZE = 10 << 20

    def run_slowly_read(self, mode):
        environ = dict(os.environ)
        environ.pop("PYTHONUNBUFFERED", None)
        proc = subprocess.Popen(
            [os.path.join(TEST_BIN_DIR, "output-host"), mode, "10"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environ, cwd=self.tmp)
        received = 0
        tail = b""
        while True:
            chunk = proc.stdout.read(65536) if received < self.SIZE // 2 else proc.stdout.read()
            if not chunk:
                break
            received += len(chunk)
            tail = (tail + chunk)[-64:]
            time.sleep(0.001)
        err = proc.stderr.read()
        proc.wait()
        return proc.returncode, received, tail.decode("ascii", "replace"), err.decode("utf-8", "replace")

    def check(self, mode):
        status, received, tail, err = self.run_slowly_read(mode)
        self.assertEqual(status, 0, err)
        if tail.endswith("host: status 0\n"):
            self.assertEqual(received, self.SIZE + len("\nhost: status 0\n"), err)
        else:
            # Not written: the call must have failed with an error (2.7's C stream
            # reports a non-blocking descriptor that is full).
            self.assertFalse(PY3, (tail, err))
            self.assertIn("Error", err)
            self.assertTrue(tail.endswith("host: status -1\n"), tail)

    def test_a_signal_during_a_large_write_loses_nothing(self):
        self.check("timer")

    def test_a_non_blocking_standard_output_loses_nothing(self):
        self.check("nonblock")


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


class ThreadedHosts(ProgramTestCase):
    def test_the_process_ends_normally_with_all_output_written(self):
        result = run_host("threads-host", ["25"], cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        lines = result.out.splitlines()
        self.assertEqual(lines[-1], "host: done", result)
        expected = ["%s %d %d" % (who, r, k) for who in ("python", "host") for r in range(25) for k in range(8)]
        self.assertEqual(sorted(lines[:-1]), sorted(expected))

    def test_finalize_in_threaded_mode_then_a_new_interpreter(self):
        result = run_host("threads-host", ["2", "finalize"], cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(
            result.out.splitlines()[-3:],
            ["host: finalize 0, then 0 42, threads again 0", "host: from a thread", "host: done"], result)

    def test_the_readme_example(self):
        result = run_host("threads-example", cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        lines = sorted(result.out.splitlines())
        self.assertEqual(lines[:4], ["%d squared is %d" % (n, n * n) for n in range(1, 5)])
        # The message is the interpreter's own and differs between versions.
        for n, line in zip(range(1, 5), lines[4:]):
            self.assertTrue(line.startswith("sqrt(%d) failed: " % -n) and len(line) > 20, line)
        self.assertEqual(len(lines), 8, result)


class ReadmeExamples(ProgramTestCase):
    HOST = os.path.join(progtest.EXAMPLES, "hosts", "calls.c")

    def test_the_calls_example_prints_the_dump_and_the_time_out(self):
        result = progtest.run("calls-example", cwd=self.tmp)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, '{"item": "spam", "qty": 2}\nstopped: the time limit (QK_TIMEOUT) ran out\n')

    def test_the_readme_quotes_the_example_as_it_is(self):
        with open(self.HOST) as f:
            source = f.read()
        with open(os.path.join(progtest.EXAMPLES, "..", "README.md")) as f:
            self.assertIn("```c\n" + source + "```\n", f.read())


if __name__ == "__main__":
    unittest.main()
