"""The hunt's job sizing: fixed with --jobs, else grown while CPU time is
free and cut when runs queue for a CPU or others' work takes the CPUs;
capped by --max-jobs."""
import os
import tempfile
import unittest

from hunt_lib import jobs


class FakeCpus:
    """CPU times that advance by a set busy share each step."""

    def __init__(self, cpus):
        self.cpus, self.busy, self.total, self.share = cpus, 0, 0, 0.0

    def step(self, share):
        self.share = share
        self.total += 100 * self.cpus
        self.busy += int(share * 100 * self.cpus)

    def times(self):
        return jobs.CpuTimes(self.busy, self.total)


class JobSizerTest(unittest.TestCase):
    def sizer(self, ncpu=8, fixed=None, wait=0.0):
        cpus = FakeCpus(ncpu)
        self.wait = wait
        s = jobs.JobSizer(list(range(ncpu)), fixed, times=cpus.times, wait=lambda: self.wait)
        return s, cpus

    def test_fixed_jobs_never_change(self):
        s, cpus = self.sizer(fixed=3)
        for share in (0.1, 0.99, 0.5):
            cpus.step(share)
            self.assertEqual(s.update(), 3)

    def test_grows_while_cpu_time_is_free_and_settles_near_the_target(self):
        s, cpus = self.sizer(ncpu=8)
        per_run = 0.35  # of a CPU, as a run of the program uses
        for _ in range(40):
            cpus.step(min(1.0, s.jobs * per_run / 8))
            s.update()
        self.assertGreater(s.jobs, 8)
        self.assertLessEqual(s.jobs * per_run / 8, jobs.CROWDED_BUSY)
        self.assertGreaterEqual(s.jobs * per_run / 8, jobs.TARGET_BUSY - 0.15)

    def test_cuts_when_threads_wait_for_a_cpu(self):
        s, cpus = self.sizer(ncpu=4)
        s.jobs = 10
        self.wait = jobs.WAIT_LIMIT + 5
        cpus.step(0.5)
        self.assertEqual(s.update(), 9)

    def test_cuts_when_nearly_all_busy_down_to_one_run(self):
        s, cpus = self.sizer(ncpu=4)
        s.jobs = 8
        for _ in range(20):
            cpus.step(1.0)
            s.update()
        self.assertEqual(s.jobs, 1)

    def test_others_work_counts_against_the_hunt(self):
        # Others keep 60 % of 8 CPUs busy: the hunt's runs (0.35 of a CPU
        # each) get what is left below the target, not the whole machine.
        ncpu, per_run, others = 8, 0.35, 0.6
        own = {"ticks": 0}
        cpus = FakeCpus(ncpu)

        def step():
            mine = min(1.0 - others, s.jobs * per_run / ncpu)
            own["ticks"] += int(mine * 100 * ncpu)
            cpus.step(others + mine)

        s = jobs.JobSizer(list(range(ncpu)), times=cpus.times, wait=lambda: 0.0,
                          own=lambda: own["ticks"])
        for _ in range(40):
            step()
            s.update()
        self.assertAlmostEqual(s.others, others, delta=0.02)
        self.assertLessEqual(others + s.jobs * per_run / ncpu, jobs.CROWDED_BUSY)
        self.assertLessEqual(s.jobs, (jobs.CROWDED_BUSY - others) * ncpu / per_run)
        self.assertGreaterEqual(s.jobs, 1)

    def test_max_jobs_caps_the_sizer_and_the_fixed_count(self):
        s, cpus = self.sizer(ncpu=8)
        s2 = jobs.JobSizer(list(range(8)), times=cpus.times, wait=lambda: 0.0, cap=3)
        for _ in range(30):
            cpus.step(0.0)
            s2.update()
        self.assertEqual(s2.jobs, 3)
        self.assertEqual(jobs.JobSizer(list(range(8)), fixed=5, cap=2).jobs, 2)

    def test_the_waits_of_a_half_idle_machine_do_not_stop_it_growing(self):
        # 14 runs on 15 CPUs: 37 % busy, and some thread waited 13 % of the time.
        s, cpus = self.sizer(ncpu=15, wait=13.0)
        cpus.step(0.37)
        self.assertGreater(s.update(), 14)

    def test_never_more_than_the_cap(self):
        s, cpus = self.sizer(ncpu=2)
        for _ in range(50):
            cpus.step(0.0)
            s.update()
        self.assertEqual(s.jobs, jobs.MAX_PER_CPU * 2)


class ProcFilesTest(unittest.TestCase):
    def test_reads_only_the_given_cpus(self):
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write("cpu  100 0 100 800 0 0 0 0 0 0\n"
                    "cpu0 10 0 10 80 0 0 0 0 0 0\n"
                    "cpu1 50 0 40 5 5 0 0 0 0 0\n")
        try:
            t = jobs.read_cpu_times([1], f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(t, jobs.CpuTimes(busy=90, total=100))

    def test_pressure_some_avg10(self):
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write("some avg10=12.50 avg60=5.95 avg300=5.12 total=35132111\n"
                    "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n")
        try:
            self.assertEqual(jobs.read_cpu_wait(f.name), 12.5)
        finally:
            os.unlink(f.name)
        self.assertIsNone(jobs.read_cpu_wait("/nonexistent"))

    def test_pressure_of_each_interval_from_the_running_total(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cpu")
            clock = {"t": 10.0}

            def write(total_us):
                with open(path, "w") as f:
                    f.write(f"some avg10=1.00 avg60=0 avg300=0 total={total_us}\n")

            write(1_000_000)
            w = jobs.CpuWait(path, clock=lambda: clock["t"])
            self.assertEqual(w(), 1.0)  # no interval yet: the 10 s average
            clock["t"] += 2.0
            write(1_500_000)  # 0.5 s waited in 2 s
            self.assertAlmostEqual(w(), 25.0)
            self.assertIsNone(jobs.CpuWait(os.path.join(d, "none"))())

    def test_own_time_counts_a_busy_child(self):
        import subprocess
        import time
        before = jobs.own_cpu_ticks()
        if before is None:
            self.skipTest("no /proc")
        # Waits for the CPU time, not for a wall time: on a busy machine the
        # child gets a small share of each second.
        want = 0.2 * os.sysconf("SC_CLK_TCK")
        child = subprocess.Popen(["sh", "-c", "while :; do :; done"])
        try:
            deadline = time.monotonic() + 30
            during = jobs.own_cpu_ticks()
            while during - before <= want and time.monotonic() < deadline:
                time.sleep(0.05)
                during = jobs.own_cpu_ticks()
        finally:
            child.kill()
            child.wait()
        self.assertGreater(during - before, want)


if __name__ == "__main__":
    unittest.main()
