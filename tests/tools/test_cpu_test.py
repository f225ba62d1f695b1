#!/usr/bin/env python3
"""tools/test-cpu over a small CTest folder: a test whose CPU is spent by a
child it starts, one with an argument holding a semicolon, one that fails;
the log, the exit status, ctest's failure list and the report."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("VARNEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
TOOL = SOURCE / "tools" / "test-cpu"

# About 0.4 s of CPU in a grandchild of the launcher: sh starts python.
BURN = "import time\nend = time.process_time() + 0.4\nwhile time.process_time() < end: pass\n"


def tool(*args, cwd=None):
    return subprocess.run([sys.executable, str(TOOL), *args], capture_output=True, text=True, check=False, cwd=cwd)


class TestCpuTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        build = self.root / "build"
        (build / "sub").mkdir(parents=True)
        (self.root / "burn.py").write_text(BURN)
        (build / "CTestTestfile.cmake").write_text('subdirs("sub")\n')
        (build / "sub" / "CTestTestfile.cmake").write_text(
            f'add_test([=[burner]=] "/bin/sh" "-c" "{sys.executable} {self.root}/burn.py")\n'
            'add_test([=[semicolon]=] "/bin/sh" "-c" "printf %s \\"$0\\" > arg.txt" "a;b")\n'
            'add_test([=[failing]=] "/bin/sh" "-c" "exit 3")\n'
            'set_tests_properties([=[failing]=] PROPERTIES LABELS "slowish")\n')
        self.build = build
        self.log = self.root / "cpu.log"

    def tearDown(self):
        self.tmp.cleanup()

    def records(self):
        out = {}
        for line in self.log.read_text().splitlines():
            user, sys_, wall, rss, name = line.split("\t")
            out[name] = (float(user), float(sys_), float(wall), int(rss))
        return out

    def test_each_test_gets_its_trees_cpu_and_ctest_keeps_its_verdicts(self):
        result = tool("ctest", "--log", str(self.log), "--test-dir", str(self.build), "-j2")
        self.assertNotEqual(result.returncode, 0, result.stdout)
        records = self.records()
        self.assertEqual(set(records), {"burner", "semicolon", "failing"})
        user, sys_, wall, rss = records["burner"]
        self.assertGreaterEqual(user + sys_, 0.35, "the grandchild's CPU belongs to the test")
        self.assertGreaterEqual(wall, user + sys_ - 0.05)
        self.assertGreater(rss, 0)
        self.assertEqual((self.build / "sub" / "arg.txt").read_text(), "a;b")
        failed = (self.build / "Testing" / "Temporary" / "LastTestsFailed.log").read_text()
        self.assertIn("failing", failed)
        self.assertNotIn("burner", failed)

        # Chosen by label, as the sanitizer stage does: only that test runs,
        # and a later passing run clears the failure list.
        self.log.unlink()
        result = tool("ctest", "--log", str(self.log), "--test-dir", str(self.build), "-LE", "slowish")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(set(self.records()), {"burner", "semicolon"})
        self.assertFalse((self.build / "Testing" / "Temporary" / "LastTestsFailed.log").exists())

    def test_the_report_sorts_by_cpu_and_compares_two_logs(self):
        self.log.write_text("0.10\t0.00\t0.20\t1024\tsmall\n3.00\t1.00\t5.00\t2048\tbig\n1.00\t0.50\t2.00\t1024\tbig\n")
        after = self.root / "after.log"
        after.write_text("1.00\t0.00\t1.50\t1024\tbig\n0.10\t0.00\t0.20\t1024\tsmall\n")
        one = tool("report", str(self.log))
        self.assertEqual(one.returncode, 0, one.stderr)
        self.assertIn("2 tests, CPU 6 s (4 user + 2 sys), wall 7 s", one.stdout)
        rows = [line.split() for line in one.stdout.splitlines()[2:]]
        self.assertEqual([r[-1] for r in rows], ["big", "small"])
        self.assertEqual(rows[0][:2], ["5.5", "4.0"])  # a test run twice counts both runs
        two = tool("report", str(self.log), str(after))
        rows = [line.split() for line in two.stdout.splitlines()[3:]]
        self.assertEqual(rows[0], ["5.5", "1.0", "0.18", "big"])

    def test_the_cost_file_puts_the_locked_tests_first_and_ctest_follows_it(self):
        ctest_file = self.build / "sub" / "CTestTestfile.cmake"
        ctest_file.write_text(ctest_file.read_text() +
                              'set_tests_properties([=[semicolon]=] PROPERTIES RESOURCE_LOCK "sound")\n'
                              'set_tests_properties([=[failing]=] PROPERTIES RESOURCE_GROUPS "slots:1")\n'
                              'add_test([=[blank name]=] "/bin/true")\n')
        self.log.write_text("0.1\t0\t0.30\t1\tsemicolon\n2.0\t0\t5.00\t1\tburner\n"
                            "0.1\t0\t2.00\t1\tfailing\n0.1\t0\t9.00\t1\tblank name\n")
        result = tool("costs", "--test-dir", str(self.build), str(self.log))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        # A resource group counts like a lock: both come before the longer
        # test that shares nothing, the longer of them first.
        self.assertEqual([line.split()[0] for line in lines[:-1]], ["failing", "semicolon", "burner"])
        self.assertEqual(lines[-1], "---")
        self.assertEqual(lines[2], "burner 1 5.00")
        # ctest starts the tests in that order when the file is its cost data
        # (it sorts by cost when it runs more than one at once).
        records = self.build / "Testing" / "Temporary"
        records.mkdir(parents=True, exist_ok=True)
        (records / "CTestCostData.txt").write_text(result.stdout)
        run = subprocess.run(["ctest", "-j2"], cwd=self.build, capture_output=True, text=True, check=False)
        started = [line.split(":", 1)[1].strip() for line in run.stdout.splitlines() if line.strip().startswith("Start")]
        self.assertEqual(started[:3], ["failing", "semicolon", "burner"], run.stdout)

    def test_costs_of_an_empty_log_are_refused(self):
        self.log.write_text("")
        result = tool("costs", "--test-dir", str(self.build), str(self.log))
        self.assertEqual(result.returncode, 1)
        self.assertIn("holds no test", result.stderr)

    def test_a_folder_without_tests_is_refused(self):
        result = tool("ctest", "--log", str(self.log), "--test-dir", str(self.root))
        self.assertEqual(result.returncode, 2)
        self.assertIn("holds no CTestTestfile.cmake", result.stderr)
        self.assertFalse(self.log.exists())


if __name__ == "__main__":
    unittest.main()
