"""The package's shape: the readers of outside bytes import nothing of the
tools outside their folder, and the module map names every module."""

import ast
import os
import unittest

import release

HERE = os.path.dirname(os.path.abspath(release.__file__))


def modules(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".py"))


class PackageTest(unittest.TestCase):
    def test_untrusted_imports_only_its_own(self):
        folder = os.path.join(HERE, "untrusted")
        for name in modules(folder):
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                tree = ast.parse(file.read(), name)
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom):
                    outside = node.level > 1 or (node.level == 0 and node.module.split(".")[0] == "release")
                elif isinstance(node, ast.Import):
                    outside = any(alias.name.split(".")[0] == "release" for alias in node.names)
                else:
                    continue
                with self.subTest(module=name, line=node.lineno):
                    self.assertFalse(outside, "untrusted/%s imports from outside untrusted/" % name)

    def test_the_map_names_every_module(self):
        rows = {line.split()[0] for line in release.__doc__.splitlines() if line.strip()}
        for name in modules(HERE) + [folder + "/" + name for folder in ("untrusted", "root")
                                     for name in modules(os.path.join(HERE, folder))]:
            if name.endswith("__init__.py"):
                continue
            with self.subTest(module=name):
                self.assertTrue(name in rows, "release/__init__.py's module map has no row for " + name)


if __name__ == "__main__":
    unittest.main()
