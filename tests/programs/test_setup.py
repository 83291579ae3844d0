"""Set-up and life cycle, seen from a host process (tests/hosts/setup-host.cpp):
search path, virtual environments, isolation, the output handler, finalize and
restart, failed starts, and hosts that run the interpreter themselves."""
import glob
import os
import subprocess
import sys
import unittest

import progtest
from progtest import ProgramTestCase

VERSION = tuple(int(part) for part in os.environ.get("QK_PYTHON_VERSION", "3.0").split(".")[:2])


class SetupTestCase(ProgramTestCase):
    def host(self, steps, env=None):
        """Runs setup-host with STEPS in the temporary folder."""
        return progtest.run_host("setup-host", steps, cwd=self.tmp, env=env)

    def module(self, folder, name, where):
        """A module NAME in FOLDER (made in the temporary folder) whose `where` is WHERE."""
        path = os.path.join(self.tmp, folder)
        if not os.path.isdir(path):
            os.makedirs(path)
        self.write(name + ".py", "where = %r\n" % where, folder=path)
        return path

    @staticmethod
    def exception(name):
        """How setup-host prints the type of the built-in exception NAME."""
        return "<class '%s'>" % name if progtest.PY3 else "<type 'exceptions.%s'>" % name

    def assertOutput(self, result, expected):
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, expected, result)


class SearchPath(SetupTestCase):
    def test_folders_before_and_after_start_come_first_in_call_order_and_survive_a_restart(self):
        a = self.module("a", "m", "a")
        b = self.module("b", "m", "b")
        self.module("b", "n", "b")
        first_two = "eval=repr(__import__('sys').path[:2])"
        result = self.host(["path=" + a, "eval=__import__('m').where", "path=" + b,
                            "eval=__import__('n').where", first_two, "finalize", first_two,
                            "eval=__import__('m').where"])
        paths = "= %r\n" % [a, b]
        self.assertOutput(result, "= a\n= b\n" + paths + "finalize: 0\n" + paths + "= a\n")

    def test_pythonpath_is_honoured_without_isolation_and_ignored_with_it(self):
        folder = self.module("env", "m", "from PYTHONPATH")
        probe = "exec=import m; print(m.where)"
        self.assertOutput(self.host([probe], env={"PYTHONPATH": folder}), "from PYTHONPATH\n")
        result = self.host(["isolated", probe], env={"PYTHONPATH": folder})
        self.assertIn("exec: -1", result.out)
        self.assertIn("No module named", result.out)

    def test_null_and_empty_folders_are_refused_before_and_after_start(self):
        result = self.host(["path=-", "path=", "exec=0", "path=-", "path="])
        self.assertOutput(result, "path: -1\npath: -1\n"
                          "path: -1, %s: QK_Add_Search_Path: the folder must not be NULL\n"
                          "path: -1, %s: QK_Add_Search_Path: the folder must not be empty\n"
                          % (self.exception("SystemError"), self.exception("ValueError")))


@unittest.skipIf(VERSION < (3, 3), "2.7 has no venv module, and virtualenv is not installed")
class VirtualEnvironment(SetupTestCase):
    def make_venv(self):
        venv = os.path.join(self.tmp, "venv")
        subprocess.check_call([sys.executable, "-m", "venv", "--without-pip", venv])
        site_packages = glob.glob(os.path.join(venv, "lib", "python*", "site-packages"))[0]
        self.write("venvmod.py", "where = 'venv'\n", folder=site_packages)
        return venv

    def test_a_fresh_environment_gives_its_packages_and_its_prefix(self):
        venv = self.make_venv()
        result = self.host(["venv=" + venv, "eval=__import__('venvmod').where",
                            "eval=__import__('sys').prefix", "eval=__import__('sys').base_prefix"])
        self.assertOutput(result, "= venv\n= %s\n= %s\n" % (os.path.realpath(venv), sys.base_prefix))

    def test_folders_that_are_no_environment_of_this_version_are_refused_and_the_host_goes_on(self):
        other = os.path.join(self.tmp, "other")
        os.mkdir(other)
        self.write("pyvenv.cfg", "home = /usr/bin\nversion = 2.6.9\n", folder=other)
        result = self.host(["venv=" + self.tmp, "venv=" + other, "venv=" + self.tmp + "/missing",
                            "eval=__import__('sys').prefix"])
        self.assertOutput(result, "".join([
            "venv: -1, start error: QK_Use_Virtual_Env: %s is no virtual environment (it has no pyvenv.cfg)\n"
            % self.tmp,
            "venv: -1, start error: QK_Use_Virtual_Env: %s is a virtual environment for Python 2.6.9, not %d.%d\n"
            % (other, VERSION[0], VERSION[1]),
            "venv: -1, start error: QK_Use_Virtual_Env: %s/missing: No such file or directory\n" % self.tmp,
            "= %s\n" % sys.base_prefix,
        ]))

    def test_an_environment_chosen_after_start_is_refused(self):
        venv = self.make_venv()
        result = self.host(["exec=0", "venv=" + venv])
        self.assertOutput(result, "venv: -1, <class 'RuntimeError'>: QK_Use_Virtual_Env: the interpreter runs "
                          "already; choose the environment before it starts\n")


class Isolation(SetupTestCase):
    def test_signal_handlers_are_left_to_the_host_when_isolated(self):
        # Without isolation Python ignores SIGPIPE and takes SIGINT when the host
        # left it at its default.
        cases = [
            ([], "SIGINT other, SIGPIPE ignored"),
            (["signals"], "SIGINT host, SIGPIPE ignored"),
            (["isolated"], "SIGINT default, SIGPIPE default"),
            (["isolated", "signals"], "SIGINT host, SIGPIPE host"),
        ]
        for steps, after in cases:
            # The test runner's own dispositions (2.7 ignores SIGPIPE) are not inherited.
            result = self.host(["default-signals"] + steps + ["exec=0", "show-signals"])
            self.assertOutput(result, after + "\n")

    def test_python_environment_variables_change_nothing_when_isolated(self):
        startup = self.write("startup.py", "print('startup ran')\n")
        folder = self.module("env", "m", "from PYTHONPATH")
        env = {"PYTHONSTARTUP": startup, "PYTHONPATH": folder, "PYTHONHOME": os.path.join(self.tmp, "nothing")}
        result = self.host(["isolated", "eval=str(__import__('sys').flags.ignore_environment)",
                            "exec=import m", "exec=import json; print(json.dumps([1]))"], env=env)
        self.assertEqual(result.status, 0, result)
        self.assertTrue(result.out.startswith("= 1\nexec: -1, "), result)
        self.assertIn("No module named", result.out)
        self.assertTrue(result.out.endswith("[1]\n"), result)
        self.assertNotIn("startup ran", result.out)


class OutputHandler(SetupTestCase):
    BIG = 10 << 20

    def test_large_prints_both_streams_and_error_reports_arrive_whole_and_in_order(self):
        code = ("exec=import sys\nprint('x' * %d)\nsys.stderr.write('e1\\n')\nprint('o2')\n"
                "sys.stdout.buffer.write(b'b3\\n')\nsys.stderr.write('e2\\n')" % self.BIG)
        result = self.host(["handler", "printf=host-1", code, "printf=host-2", "print-error=1/0", "recorded"])
        self.assertEqual((result.status, result.err), (0, ""), result.err)
        self.assertTrue(result.out.startswith("host-1\nhost-2\n[1] " + "x" * self.BIG + "\n\n"
                                              "[2] e1\n\n[1] o2\nb3\n\n[2] e2\nTraceback (most recent call last):\n"),
                        result.out[:200])
        self.assertIn("ZeroDivisionError", result.out)
        self.assertIn("\nhandler calls: ", result.out)

    def test_null_gives_python_its_streams_back_in_order_with_the_hosts_printing(self):
        result = self.host(["handler", "exec=print('to handler')", "unhandler", "printf=host-a",
                            "exec=print('python-b')", "printf=host-c",
                            "exec=import sys; sys.stderr.write('err-d\\n')", "recorded"])
        self.assertOutput(result, "host-a\npython-b\nhost-c\n[1] to handler\n\nhandler calls: 2\n")
        self.assertEqual(result.err, "err-d\n")

    def test_a_handler_set_after_start_stays_through_a_restart(self):
        result = self.host(["exec=0", "handler", "exec=print('one')", "finalize", "exec=print('two')",
                            "recorded"])
        self.assertOutput(result, "finalize: 0\n[1] one\ntwo\n\nhandler calls: 4\n")


class Finalize(SetupTestCase):
    def test_nothing_is_lost_when_the_host_finalizes_before_leaving(self):
        # The host leaves with _exit: only what QK_Finalize did is done.
        left = os.path.join(self.tmp, "left.txt")
        code = ("exec=import atexit, sys, threading, time\n"
                "f = open(%r, 'w')\nf.write('kept')\n"
                "atexit.register(lambda: sys.stdout.write('atexit ran\\n'))\n"
                "threading.Thread(target=lambda: (time.sleep(0.2), sys.stdout.write('thread done\\n'))).start()"
                % left)
        result = self.host([code, "finalize", "exit"])
        self.assertOutput(result, "thread done\natexit ran\nfinalize: 0\n")
        with open(left) as f:
            self.assertEqual(f.read(), "kept")

    def test_finalize_from_inside_a_call_is_refused(self):
        # ctypes.PyDLL keeps the interpreter's lock and raises the error set.
        code = ("exec=import ctypes\ntry:\n    ctypes.PyDLL(None).QK_Finalize()\n"
                "except RuntimeError as e:\n    print(e)")
        result = self.host([code, "eval='still running'"])
        self.assertOutput(result, "QK_Finalize: cannot end the interpreter from inside a library call\n"
                          "= still running\n")

    def test_a_hundred_restarts_each_give_a_working_interpreter(self):
        # Memory over many restarts is measured by bench/qksoak --restarts.
        self.assertOutput(self.host(["rounds=100"]), "rounds: 100 of 100\n")

    def test_a_kept_traceback_is_forgotten_when_the_host_ends_the_interpreter(self):
        error = "error=1/0"
        kept = "error: %s, traceback kept\n" % self.exception("ZeroDivisionError")
        result = self.host([error, "host-finalize", "eval='new'", error, "finalize", "eval='again'"])
        self.assertOutput(result, kept + "host-finalize: 0\n= new\n" + kept + "finalize: 0\n= again\n")


class StartFailure(SetupTestCase):
    def test_a_broken_pythonhome_is_reported_and_the_host_goes_on(self):
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        result = self.host(["eval=1", "eval=2", "isolated", "eval='retried'", "printf=host goes on"],
                           env={"PYTHONHOME": empty})
        self.assertEqual(result.status, 0, result)
        lines = result.out.splitlines()
        self.assertEqual(len(lines), 4, result)
        self.assertTrue(lines[0].startswith("eval: -1, start error: "), result)
        self.assertGreater(len(lines[0]), len("eval: -1, start error: "), result)
        # Not tried again until the set-up changes. 3.x cannot start again after
        # a failed start (2.7 can, but keeps the paths it found first).
        self.assertEqual(lines[1], lines[0])
        self.assertEqual(lines[2], lines[0])
        self.assertEqual(progtest.PY3, lines[0].endswith("; the interpreter cannot be started again in this process"))
        self.assertEqual(lines[3], "host goes on")


class HostStartedInterpreter(SetupTestCase):
    @unittest.skipIf(VERSION < (3, 8), "PyConfig is new in 3.8")
    def test_a_host_configuration_is_kept_and_the_set_up_calls_still_work(self):
        extra = self.module("extra", "n", "extra")
        later = self.module("later", "m", "later")
        program = os.path.join(self.tmp, "myprog")
        result = self.host(["host-config=%s:%s" % (program, extra), "eval=__import__('sys').executable",
                            "eval=__import__('n').where", "path=" + later, "eval=__import__('m').where",
                            "handler", "exec=print('handled')", "recorded"])
        self.assertOutput(result, "= %s\n= extra\n= later\n[1] handled\n\nhandler calls: 2\n" % program)

    def test_a_host_started_interpreter_gets_argv_and_the_output_handler(self):
        result = self.host(["host-init", "eval=repr(__import__('sys').argv)", "handler", "exec=print('handled')",
                            "recorded"])
        self.assertOutput(result, "= ['']\n[1] handled\n\nhandler calls: 2\n")

    @unittest.skipIf((3, 8) <= VERSION < (3, 10), "Py_GetProgramName computes the path configuration before "
                     "start on 3.8 and 3.9, so the library cannot ask for the older setter's name there")
    @unittest.skipIf(VERSION >= (3, 14), "Py_SetProgramName is gone")
    def test_a_program_name_set_with_the_older_setter_is_honoured(self):
        program = os.path.join(self.tmp, "prog")
        result = self.host(["progname=" + program, "eval=__import__('sys').executable"])
        self.assertOutput(result, "= %s\n" % program)


if __name__ == "__main__":
    unittest.main()
