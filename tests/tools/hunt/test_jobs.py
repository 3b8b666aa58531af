"""The hunt's job sizing: fixed with --jobs, else grown while CPU time is
free and cut when runs queue for a CPU."""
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

    def test_cuts_when_nearly_all_busy_but_never_below_the_old_default(self):
        s, cpus = self.sizer(ncpu=4)
        s.jobs = 8
        for _ in range(10):
            cpus.step(1.0)
            s.update()
        self.assertEqual(s.jobs, 3)  # the CPUs less one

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


if __name__ == "__main__":
    unittest.main()
