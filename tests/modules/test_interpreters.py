"""The extension modules in several interpreters of one process.

Each interpreter that imports strpile or hookbox has its own stack, handler and
trigger count; osvars works on the environment, which is the process's. The
modules import in sub-interpreters on every version and, from 3.12 on, in
interpreters with a lock of their own. 2.7 keeps one state for the process.
"""
import ast
import os
import sys
import unittest

import strpile
from modtest import run_python

PY3 = sys.version_info[0] >= 3

try:
    from _testcapi import run_in_subinterp  # 3.x
except ImportError:  # 2.7, or an interpreter built without its test modules
    run_in_subinterp = None

if sys.version_info >= (3, 12):
    try:
        import _interpreters as interpreters  # 3.13 and later
    except ImportError:
        import _xxsubinterpreters as interpreters  # 3.12
else:
    interpreters = None


def run_sub_interpreter(script):
    """A sub-interpreter under the main interpreter's lock; None, or what failed."""
    return None if run_in_subinterp(script) == 0 else "the code raised (its traceback is on stderr)"


def run_own_lock_interpreter(script):
    """An interpreter with its own lock (the default of create()); None, or what failed."""
    interp = interpreters.create()
    try:
        if hasattr(interpreters, "get_config"):
            assert interpreters.get_config(interp).gil == "own"
        failure = interpreters.run_string(interp, script)  # 3.13: None or what was raised
    except getattr(interpreters, "RunFailedError", ()) as e:  # 3.12 raises
        failure = e
    finally:
        interpreters.destroy(interp)
    return None if failure is None else str(failure)


KINDS = []
if run_in_subinterp is not None:
    KINDS.append(("sub-interpreter", run_sub_interpreter))
if interpreters is not None:
    KINDS.append(("own-lock interpreter", run_own_lock_interpreter))


def run_in(kind, code):
    """Runs CODE in a new interpreter of KIND, ended after it; returns what the
    code leaves in `result` (a literal, passed back through a pipe)."""
    runner = dict(KINDS)[kind]
    r, w = os.pipe()
    try:
        failure = runner("import os\nresult = None\n%s\nos.write(%d, repr(result).encode('utf-8'))\n" % (code, w))
        os.close(w)
        w = None
        data = b""
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    if failure is not None:
        raise AssertionError("in the %s: %s" % (kind, failure))
    return ast.literal_eval(data.decode("utf-8"))


def needs_kinds(test):
    return unittest.skipUnless(KINDS, "this interpreter's _testcapi cannot make a sub-interpreter")(test)


def needs_own_state(test):
    test = unittest.skipUnless(PY3, "2.7 keeps its single-phase modules: one state for the process")(test)
    return needs_kinds(test)


STRPILE_CODE = """
import strpile
result = [strpile.len()]
strpile.push('x' * 2046)
result.append(strpile.pop() == 'x' * 2046)
strpile.push('sub')
result.append(strpile.top())
"""


class ImportTest(unittest.TestCase):
    @needs_kinds
    def test_every_module_imports_in_every_interpreter(self):
        name = "QK_INTERPRETERS_%d" % os.getpid()
        for kind, _ in KINDS:
            result = run_in(kind, "import strpile, osvars, hookbox\n"
                                  "osvars.putenv(%r, %r)\n"
                                  "result = [m.__name__ for m in (strpile, osvars, hookbox)]\n" % (name, kind))
            self.assertEqual(result, ["strpile", "osvars", "hookbox"], kind)
            # The environment is the process's, whichever interpreter sets it.
            import osvars
            self.assertEqual(osvars.getenv(name), kind)


class StrpileTest(unittest.TestCase):
    def setUp(self):
        while not strpile.empty():
            strpile.pop()

    tearDown = setUp

    @needs_own_state
    def test_each_interpreter_has_its_own_stack(self):
        # The main interpreter's space is nearly full; each new interpreter
        # starts with an empty one, and leaves the main one as it was.
        strpile.push("m" * 2000)
        for kind, _ in KINDS:
            for _ in range(2):
                self.assertEqual(run_in(kind, STRPILE_CODE), [0, True, "sub"], kind)
            self.assertEqual((strpile.len(), strpile.top()), (1, "m" * 2000), kind)


HOOKBOX_CODE = """
import sys
import hookbox
from test_interpreters import run_in
hookbox.setHandler(lambda label, count: 'main %%s-%%d' %% (label, count))
hookbox.triggerEvent()
hookbox.triggerEvent()
print(run_in(%r, '''
import hookbox
try:
    hookbox.triggerEvent()
except RuntimeError as e:
    result = str(e)
hookbox.setHandler(lambda label, count: 'sub %%s-%%d' %% (label, count))
hookbox.triggerEvent()
hookbox.triggerEvent()
'''))
hookbox.triggerEvent()
"""


class HookboxTest(unittest.TestCase):
    @needs_own_state
    def test_each_interpreter_has_its_own_handler_and_count(self):
        # The handler prints: each case runs in a child process (see modtest).
        for kind, _ in KINDS:
            status, out, err = run_python(HOOKBOX_CODE % kind)
            self.assertEqual((status, err), (0, ""), kind)
            self.assertEqual(out, "main spam-0\nmain spam-1\n"
                                  "sub spam-1\nsub spam-2\nhookbox: no handler registered\n"
                                  "main spam-2\n", kind)


if __name__ == "__main__":
    unittest.main()
