"""Every extension module and every one of its functions has a docstring whose
first line, as in CPython's own modules, is the call and what it returns."""
import re
import unittest

import hookbox
import osvars
import strpile

MODULES = {
    strpile: ["dump", "empty", "item", "len", "member", "pop", "push", "top"],
    osvars: ["getenv", "putenv"],
    hookbox: ["setHandler", "triggerEvent"],
}


def functions(module):
    return sorted(name for name, value in vars(module).items()
                  if callable(value) and not isinstance(value, type) and not name.startswith("_"))


class DocstringTest(unittest.TestCase):
    def test_modules_say_what_they_are(self):
        for module in MODULES:
            doc = module.__doc__ or ""
            self.assertTrue(doc.strip(), module.__name__)
            # A summary line, a blank line, then the details.
            self.assertEqual(doc.split("\n")[1:2], [""], module.__name__)

    def test_functions_open_with_their_call_and_result(self):
        for module, names in MODULES.items():
            # Every function the module has, none left out of the table above.
            self.assertEqual(functions(module), names, module.__name__)
            for name in names:
                doc = getattr(module, name).__doc__ or ""
                what = "%s.%s: %r" % (module.__name__, name, doc)
                self.assertTrue(re.match(re.escape(name) + r"\([^)]*\) -> \w+\n\n\S", doc), what)

    def test_the_error_class_has_one_too(self):
        self.assertTrue((strpile.error.__doc__ or "").strip())


if __name__ == "__main__":
    unittest.main()
