"""Runs the system's programs as a user would: as processes, output piped.

Shared by the program tests. Runs on every interpreter the build supports
(2.7 and 3.x), since the build's own interpreter runs the tests.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN_DIR = os.environ.get("QK_BIN_DIR", "")  # the system's programs
TEST_BIN_DIR = os.environ.get("QK_TEST_BIN_DIR", "")  # the test hosts
FIXTURES = os.environ.get("QK_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))
EXAMPLES = os.environ.get("QK_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
PY3 = not os.environ.get("QK_PYTHON_VERSION", "3").startswith("2")


class Result(object):
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    def __repr__(self):
        return "status=%r\nstdout=%r\nstderr=%r" % (self.status, self.out, self.err)


def run(program, args=(), cwd=None, path=(), stdin=None, env=None, bin_dir=BIN_DIR):
    """Runs PROGRAM from BIN_DIR (the system's programs by default) with ARGS in CWD.

    PATH lists folders for PYTHONPATH (fixture modules). ENV adds to the
    environment. PYTHONUNBUFFERED is
    removed: it would hide lost or reordered output. Texts are returned as
    native strings decoded from UTF-8.
    """
    environ = dict(os.environ)
    environ.pop("PYTHONUNBUFFERED", None)
    environ.pop("PYTHONPATH", None)
    environ.pop("PYTHONHOME", None)
    if path:
        environ["PYTHONPATH"] = os.pathsep.join(path)
    if env:
        environ.update(env)
    proc = subprocess.Popen(
        [os.path.join(bin_dir, program)] + list(args),
        cwd=cwd,
        env=environ,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    data = stdin.encode("utf-8") if stdin is not None else b""
    out, err = proc.communicate(data)
    return Result(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def run_host(name, args=(), stdin=None, cwd=None, env=None):
    """Runs the test host NAME (tests/hosts) as run() runs a program."""
    return run(name, args, cwd=cwd, stdin=stdin, env=env, bin_dir=TEST_BIN_DIR)


class ProgramTestCase(unittest.TestCase):
    """A test case with a fresh temporary folder, `self.tmp`, for fixtures."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qk-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text, folder=None):
        """Writes a fixture file into the temporary folder (or FOLDER); returns its path."""
        target = os.path.join(folder or self.tmp, name)
        with open(target, "wb") as f:
            f.write(text.encode("utf-8") if not isinstance(text, bytes) else text)
        return target

    def fixture(self, name):
        return os.path.join(FIXTURES, name)
