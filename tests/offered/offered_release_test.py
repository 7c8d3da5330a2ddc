#!/usr/bin/env python3
"""The stand-in hosting's release as built (target kvo-hub-offered): the check that the build runs
before packing it passes on it, and tells apart the ordinary program, which reports its own version.

    offered_release_test.py <check> <kvo-hub-offered> <kvo-hub> <offered version>"""

import subprocess
import sys
import unittest

CHECK, OFFERED, ORDINARY, VERSION = sys.argv[1:5]


class OfferedRelease(unittest.TestCase):
    def test_the_check_passes_the_offered_release_and_refuses_the_ordinary_program(self):
        cases = [
            # (executable, exit status of the check, text in its output)
            (OFFERED, 0, "reports %s" % VERSION),
            (ORDINARY, 1, "not %s" % VERSION),
        ]
        for executable, status, text in cases:
            with self.subTest(executable=executable):
                result = subprocess.run([sys.executable, CHECK, executable, VERSION], capture_output=True, text=True,
                                        timeout=300)
                out = result.stdout + result.stderr
                self.assertEqual(result.returncode, status, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
