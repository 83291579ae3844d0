"""Shared by the extension module tests: runs Python code in a fresh process.

The module state (the string stack, the handler, the trigger counter) lasts
as long as the interpreter, and native printing goes to the process's own
standard output, so whatever depends on either runs in a child with its output
piped. Runs on
every interpreter the build supports (2.7 and 3.x).
"""
import os
import subprocess
import sys


def run_python(code):
    """Runs CODE with the build's interpreter, output piped; returns (status, out, err).

    PYTHONUNBUFFERED is removed: it would hide lost or reordered output. The
    child inherits PYTHONPATH, which finds the built modules.
    """
    environ = dict(os.environ)
    environ.pop("PYTHONUNBUFFERED", None)
    proc = subprocess.Popen([sys.executable, "-c", code], env=environ,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
