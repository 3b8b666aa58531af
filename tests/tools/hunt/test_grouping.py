"""Findings grouped by signature, and the runs at a time the search and the
work on cases share."""
import threading
import time
import unittest

from hunt_lib import findings, grouping, jobs, runner


def result(*signatures):
    return runner.RunResult(3, [findings.Finding(10, s.split(":")[0], "x", signature=s)
                                for s in signatures], conditions=runner.Conditions(5))


class Groups(unittest.TestCase):
    def test_each_signature_is_a_group_and_a_run_an_instance_of_each_it_showed(self):
        g = grouping.Groups()
        g.add_run(result("hang:close", "content:preset", "hang:close"), ("wait 10",), "run 0", 1,
                  0.5, 0)
        g.add_run(result("content:preset"), ("wait 20", "down 1"), "run 1", 2, 0.7, 1)
        g.add_run(result("misplaced:dx:+1"), ("wait 5",), "a run of the work on fault 1", None,
                  0.9)
        groups = g.all()
        self.assertEqual([(x.number, x.name, x.signature, len(x.instances)) for x in groups],
                         [(1, "1-hang", "hang:close", 1), (2, "2-content", "content:preset", 2),
                          (3, "3-misplaced", "misplaced:dx:+1", 1)])
        self.assertEqual(g.summary(), "3 faults: hang ×1, content ×2, misplaced ×1")
        content = groups[1]
        self.assertEqual([i.length_ms for i in content.instances], [10, 20])
        self.assertEqual(content.instances[1].conditions, runner.Conditions(5))
        # A run of the work on cases is an instance, never one to shrink.
        self.assertEqual(groups[2].untried(), [])
        self.assertEqual(grouping.Groups().summary(), "no fault yet")

    def test_later_instances_keep_their_run_number_not_their_session(self):
        g = grouping.Groups()
        for i in range(grouping.KEEP_BODIES + 5):
            g.add_run(result("leak:x"), ("wait 1",) * (i + 1), f"run {i}", i, 0.1 * i, i)
        inst = g.all()[0].instances
        self.assertEqual(len(inst), grouping.KEEP_BODIES + 5)
        self.assertTrue(all(i.body for i in inst[:grouping.KEEP_BODIES]))
        last = inst[-1]
        self.assertEqual((last.body, last.run, last.length_ms), ((), last.run, len(inst)))
        self.assertIn(last, g.all()[0].untried())

    def test_threads_adding_at_once_lose_nothing(self):
        g = grouping.Groups()

        def add(k):
            for i in range(200):
                g.add_run(result(f"hang:{i % 7}"), (), f"run {k}.{i}", i, 0.0, i)

        threads = [threading.Thread(target=add, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(x.number for x in g.all()), list(range(1, 8)))
        self.assertEqual(sum(len(x.instances) for x in g.all()), 800)


class Share(unittest.TestCase):
    def test_neither_the_search_nor_the_cases_starve(self):
        for total, busy, want in [(1, True, (1, 1)), (2, True, (1, 1)), (3, True, (2, 1)),
                                  (14, True, (7, 7)), (14, False, (14, 0)), (0, False, (1, 0))]:
            self.assertEqual(jobs.split(total, busy), want, (total, busy))

    def test_a_pool_resized_while_its_slots_are_held(self):
        pool = jobs.Pool(2)
        a, b = pool.take(), pool.take()
        self.assertEqual({a, b}, {0, 1})
        got = []
        t = threading.Thread(target=lambda: got.append(pool.take()))
        t.start()
        time.sleep(0.2)
        self.assertEqual(got, [])  # waits: both slots held
        pool.resize(3)
        t.join(2)
        self.assertEqual(got, [2])
        cancel = threading.Event()
        cancel.set()
        self.assertIsNone(pool.take(cancel))  # full, and cancelled
        pool.give(a)
        self.assertEqual(pool.take(), a)


if __name__ == "__main__":
    unittest.main()
