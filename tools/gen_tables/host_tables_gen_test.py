#!/usr/bin/env python3
"""Data that the table generator must refuse, each with the line it names."""

import os
import subprocess
import sys
import tempfile
import unittest

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_tables_gen.py")
FAMILIES = "family 0x10\nroutines 1..19\nwrapper 15 double L\n"
CALLS = "set requests\nrun 1 params 0..2 requests 1..3 -1:1\nset members\nshare 1\ngroup 1 4:0 5:16\n"


def run(families, calls):
    with tempfile.TemporaryDirectory() as d:
        paths = [os.path.join(d, n) for n in ("f.txt", "c.txt", "out.cpp")]
        for path, text in zip(paths, (families, calls)):
            with open(path, "w", encoding="ascii") as f:
                f.write(text)
        p = subprocess.run([sys.executable, GEN] + paths, capture_output=True, text=True)
        return p.returncode, p.stderr, os.path.exists(paths[2])


class Refused(unittest.TestCase):
    def test_sound_data_is_taken(self):
        code, err, written = run(FAMILIES, CALLS)
        self.assertEqual((code, err, written), (0, "", True))

    def test_each_fault_names_its_line(self):
        cases = [
            ("routines out of order", "family 0x10\nroutines 5 3\n", CALLS, "f.txt:2"),
            ("routine twice", "family 0x10\nroutines 1..3 3\n", CALLS, "f.txt:2"),
            ("routine beyond 16 bits", "family 0x10\nroutines 40000\n", CALLS, "f.txt:2"),
            ("wrapper beside no entry", "family 0x10\nroutines 1\nwrapper 2 u32 32\n", CALLS, "f.txt:3"),
            ("unknown width", "family 0x10\nroutines 1\nwrapper 1 u32 24\n", CALLS, "f.txt:3"),
            ("unknown result", "family 0x10\nroutines 1\nwrapper 1 u24 32\n", CALLS, "f.txt:3"),
            ("too many arguments", "family 0x10\nroutines 1\nwrapper 1 u32" + " 32" * 17 + "\n", CALLS, "f.txt:3"),
            ("odd entry out of place", "family 0x1\nroutines 0..3\nodd 0xFFE6 after 2\n", CALLS, "f.txt:3"),
            ("routine where an odd entry stands", "family 0x1\nroutines 0\nodd 0xFFE6 after 0\nroutines 1\n",
             CALLS, "f.txt:4"),
            ("guard answer unknown", "family 0x10\nroutines 1\nguarded 1 maybe\n", CALLS, "f.txt:3"),
            ("mirror of nothing", "family 0x8002\nmirror 0x8002 0x2\n", CALLS, "f.txt:2"),
            ("family twice", "family 0x10\nfamily 0x10\n", CALLS, "f.txt:2"),
            ("line before any family", "routines 1\n", CALLS, "f.txt:1"),
            ("unknown line", "family 0x10\nroutine 1\n", CALLS, "f.txt:2"),
            ("fixed count outside its run", FAMILIES, "set requests\nrun 1 params 0..2 requests -1:3\n", "c.txt:2"),
            ("block too wide", FAMILIES, "set members\nshare 1\ngroup 1 4:17\n", "does not fit"),
            ("selector beyond 16 bits", FAMILIES, "set members\nshare 1\ngroup 1 40000:1\n", "does not fit"),
            ("unknown call line", FAMILIES, "set members\nstub 1\n", "c.txt:2"),
        ]
        for name, families, calls, where in cases:
            with self.subTest(name):
                code, err, written = run(families, calls)
                self.assertEqual(code, 1)
                self.assertIn(where, err)
                self.assertFalse(written)


if __name__ == "__main__":
    unittest.main()
