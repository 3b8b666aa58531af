"""The Markdown's relative links and anchors: the checker's rules on small
fixtures, then every Markdown file of the source tree."""
import os
import shutil
import tempfile
import unittest

import markdown_links

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Anchors(unittest.TestCase):
    def test_github_rule(self) -> None:
        cases = [
            ("Hunt your library in three commands", "hunt-your-library-in-three-commands"),
            ("Stacks, the wait-for chain and crashes", "stacks-the-wait-for-chain-and-crashes"),
            ("Settings (environment, read when the library is loaded)",
             "settings-environment-read-when-the-library-is-loaded"),
            ("The `PM_STEER` setting", "the-pm_steer-setting"),
            ("See [the trace](t.md#x)", "see-the-trace"),
            ("What's in `bin/`?", "whats-in-bin"),
            ("Start, errors and the end", "start-errors-and-the-end"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(markdown_links.anchor_of(heading), anchor)

    def test_a_repeated_heading_gets_a_number_and_code_blocks_hold_none(self) -> None:
        text = "# Tests\n\n## Tests\n\n```\n# not a heading\n```\n## Tests\n"
        self.assertEqual(markdown_links.anchors(text), {"tests", "tests-1", "tests-2"})


class Links(unittest.TestCase):
    def setUp(self) -> None:
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "docs"))
        self.write("docs/hunt.md", "# Hunting\n\n## Checking a fix\n")
        self.write("docs/picture.png", "")

    def write(self, name: str, text: str) -> None:
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def problems(self, text: str) -> list:
        self.write("README.md", text)
        return markdown_links.problems_in(os.path.join(self.root, "README.md"), self.root, {})

    def test_resolving_links_pass(self) -> None:
        for text in [
            "[hunt](docs/hunt.md)",
            "[fix](docs/hunt.md#checking-a-fix)",
            "![page](docs/picture.png)",
            "[folder](docs/)",
            "[top](#top)\n\n# Top\n",
            '[titled](docs/hunt.md "the hunt")',
            "[web](https://example.org/missing) and [mail](mailto:a@b.c)",
            "`[in code](nowhere.md)`",
            "```\n[in a block](nowhere.md)\n```\n",
        ]:
            with self.subTest(text=text):
                self.assertEqual(self.problems(text), [])

    def test_broken_links_are_named_with_their_line(self) -> None:
        for text, said in [
            ("[gone](docs/gone.md)", "README.md:1: docs/gone.md: no file docs/gone.md"),
            ("\n[anchor](docs/hunt.md#checking)",
             "README.md:2: docs/hunt.md#checking: no heading #checking in docs/hunt.md"),
            ("[here](#nowhere)", "README.md:1: #nowhere: no heading #nowhere in README.md"),
            ("[ref]: docs/missing.png", "README.md:1: docs/missing.png: no file docs/missing.png"),
            ("![p](docs/pic.png)", "README.md:1: docs/pic.png: no file docs/pic.png"),
        ]:
            with self.subTest(text=text):
                self.assertEqual(self.problems(text), [said])


class SourceTree(unittest.TestCase):
    def test_every_link_resolves(self) -> None:
        self.assertEqual(markdown_links.check(ROOT), [])


if __name__ == "__main__":
    unittest.main()
