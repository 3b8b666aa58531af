"""A run's conditions as a need: a number of CPUs, placed on this machine's
CPUs in turn (or where a caller placed it), at the hunt's niceness."""
import os
import shutil
import tempfile
import unittest

from hunt_lib import plan, runner


class Conditions(unittest.TestCase):
    def test_a_case_says_how_many_cpus_never_which(self):
        self.assertEqual(runner.Conditions(5, 1).describe(), "PM_SHAKE 5, 1 CPU")
        self.assertEqual(runner.Conditions(None, 2).describe(), "PM_SHAKE off, 2 CPUs")
        self.assertEqual(runner.Conditions().describe(), "PM_SHAKE off, all CPUs")
        # Where a run went is no part of the case.
        self.assertEqual(runner.Conditions(5, 2, placed=(3, 4)), runner.Conditions(5, 2))
        with self.assertRaises(ValueError):
            runner.Conditions(None, 0)

    def test_cpus_are_picked_in_turn_and_all_when_there_are_fewer(self):
        self.assertEqual(runner.pick_cpus([4, 9, 2], 2), (2, 4))
        self.assertEqual(runner.pick_cpus([4, 9, 2], 2, start=2), (2, 9))  # wraps round
        self.assertEqual(runner.pick_cpus([7], 2), (7,))

    def test_the_plan_draws_counts_alike_on_any_machine(self):
        # The same seed plays the same sessions under the same conditions
        # whatever the machine's size.
        small, large = plan.Plan(3, 1024, 768, 60, [0, 1]), plan.Plan(3, 1024, 768, 60,
                                                                     list(range(64)))
        for i in range(40):
            a, b = small.run(i), large.run(i)
            self.assertEqual((a.body, a.conditions), (b.body, b.conditions))


@unittest.skipUnless(shutil.which("taskset"), "needs taskset")
class Command(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hunt_cond_")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_runs_spread_over_the_cpus_unless_placed(self):
        r = runner.Runner("/bin/true", "800x600", {}, self.work)
        usable = sorted(os.sched_getaffinity(0))
        sets = [r.command(runner.Conditions(None, 1))[2] for _ in range(len(usable))]
        self.assertEqual(sorted(int(s) for s in sets), usable)
        placed = runner.Conditions(None, 2, placed=(usable[0], usable[-1]))
        self.assertEqual(r.command(placed)[:3],
                         [r.taskset, "-c", f"{usable[0]},{usable[-1]}"])
        self.assertEqual(r.command(runner.Conditions()), ["/bin/true"])

    def test_a_busy_run_meets_a_loop_on_each_of_its_cpus(self):
        # The program says its niceness and CPUs, and the busy loops its
        # parent (the hunt) has going: their CPUs, read once each loop is
        # the shell itself (before, it may still be on its way through
        # setpriv, nice and taskset, with the parent's CPUs).
        program = os.path.join(self.work, "probe")
        with open(program, "w") as f:
            f.write("#!/usr/bin/env python3\n"
                    "import os, time\n"
                    "def loops():\n"
                    "    out = []\n"
                    "    for p in filter(str.isdigit, os.listdir('/proc')):\n"
                    "        try:\n"
                    "            cmd = open(f'/proc/{p}/cmdline', 'rb').read()\n"
                    "            stat = open(f'/proc/{p}/stat').read()\n"
                    "            ppid = int(stat.rsplit(')', 1)[1].split()[1])\n"
                    "            if ppid == os.getppid() and b'while :' in cmd:\n"
                    "                out.append((cmd.startswith(b'sh\\0'),\n"
                    "                            sorted(os.sched_getaffinity(int(p)))))\n"
                    "        except (OSError, ValueError):\n"
                    "            pass\n"
                    "    return out\n"
                    "end = time.monotonic() + 10\n"
                    "found = loops()\n"
                    "while not all(sh for sh, _ in found) and time.monotonic() < end:\n"
                    "    time.sleep(0.01)\n"
                    "    found = loops()\n"
                    "print(os.nice(0), sorted(os.sched_getaffinity(0)),\n"
                    "      sorted(cpus for _, cpus in found))\n")
        os.chmod(program, 0o755)
        r = runner.Runner(program, "800x600", {}, self.work)
        cpu = sorted(os.sched_getaffinity(0))[-1]
        placed = runner.Conditions(None, 1, placed=(cpu,))
        for busy, want in ((True, f"{runner.BUSY_NICE} [{cpu}] [[{cpu}]]"),
                           (False, f"0 [{cpu}] []")):
            got = r.run(["wait 1"], placed, busy=busy)
            with open(os.path.join(got.workdir, "stdout.txt")) as f:
                self.assertEqual(f.read().strip(), want)
        # A run on all CPUs is not made busy: the hunt's other runs are its load.
        got = r.run(["wait 1"], runner.Conditions(), busy=True)
        with open(os.path.join(got.workdir, "stdout.txt")) as f:
            self.assertTrue(f.read().strip().endswith(" []"))

    def test_nice_runs_at_a_lower_priority(self):
        r = runner.Runner("/bin/true", "800x600", {}, self.work, nice=7)
        cmd = r.command(runner.Conditions())
        self.assertEqual(cmd[1:], ["-n", "7", "/bin/true"])
        self.assertTrue(cmd[0].endswith("nice"))


if __name__ == "__main__":
    unittest.main()
