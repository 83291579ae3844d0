"""Route_Event from a compiled host: runs the host program with its output piped."""
import os
import subprocess
import sys
import unittest

HOST = os.environ.get("QK_ROUTE_EVENT_HOST", "")


class RouteEventTest(unittest.TestCase):
    def test_host_routes_to_the_handler_of_the_current_interpreter(self):
        environ = dict(os.environ)
        environ.pop("PYTHONUNBUFFERED", None)
        proc = subprocess.Popen([HOST], env=environ, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, err.decode("utf-8", "replace")), (0, ""))
        # Interpreters of their own: a sub-interpreter on 3.x, one with its
        # own lock from 3.12 on (2.7's single-phase module has one handler).
        others = ""
        if sys.version_info[0] >= 3:
            others += "sub-interpreter 2\n"
        if sys.version_info >= (3, 12):
            others += "own-lock interpreter 2\n"
        self.assertEqual(out.decode("utf-8"), "spam 0\nham 7\nspam 1\n" + others + "ham 9\ndone\n")


if __name__ == "__main__":
    unittest.main()
