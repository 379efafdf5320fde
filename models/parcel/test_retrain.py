"""Checks that retrain.sh refuses knob values it cannot use before it runs anything.

    /usr/bin/python3 -m unittest models/parcel/test_retrain.py
"""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class KnobTest(unittest.TestCase):
    CASES = [  # (knob, value)
        ("ROUND", "3"),
        ("ROUND", "29 2"),
        ("ROUND", "44"),
        ("JOBS", "0"),
        ("JOBS", "-1"),
        ("JOBS", "4x"),
        ("JOBS", "100"),
        ("BASE_REV", "--output=pwned"),
        ("BASE_REV", "HEAD~1"),
        ("MINE1_REV", "abc"),
        ("MINE1_REV", "db4de918c3187f86772e3141b65a0495a1e94ae7:x"),
    ]

    def test_refused(self):
        for knob, value in self.CASES:
            with self.subTest(knob=knob, value=value), tempfile.TemporaryDirectory() as tmp:
                script = os.path.join(tmp, "retrain.sh")
                shutil.copy(os.path.join(HERE, "retrain.sh"), script)
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SKIP_APT": "1", knob: value}
                r = subprocess.run(["bash", script], cwd=tmp, env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(knob, r.stderr)
                self.assertEqual(sorted(os.listdir(tmp)), ["retrain.sh"])  # nothing made, nothing run


if __name__ == "__main__":
    unittest.main()
