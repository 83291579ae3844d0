"""Route_Event from a compiled host: runs the host program with its output piped."""
import os
import subprocess
import unittest

HOST = os.environ.get("QK_ROUTE_EVENT_HOST", "")


class RouteEventTest(unittest.TestCase):
    def test_host_routes_to_the_python_handler(self):
        environ = dict(os.environ)
        environ.pop("PYTHONUNBUFFERED", None)
        proc = subprocess.Popen([HOST], env=environ, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, err.decode("utf-8", "replace")), (0, ""))
        self.assertEqual(out.decode("utf-8"), "spam 0\nham 7\nspam 1\ndone\n")


if __name__ == "__main__":
    unittest.main()
