#!/usr/bin/env python3
"""What scripts/without-surroundings covers and keeps for clones in different places:
the parent of the clone is hidden, but never the clone, the package managers' caches
or the temporary directory, which the tests' installs and scratch files need."""

import os
import subprocess
import unittest
from pathlib import Path

WRAPPER = Path(__file__).resolve().parent.parent / "without-surroundings"


def plan(root, **env):
    environment = {"PATH": os.environ["PATH"], "HOME": "/home/u"}
    environment.update(env)
    result = subprocess.run([str(WRAPPER), "--plan", root], env=environment,
                            capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    return lines[0], {line.split(" ", 1)[1] for line in lines[1:]}


CASES = [
    # name, root, environment, first line, kept paths
    ("clone_in_home", "/home/u/repo", {},
     "cover /home/u tmpfs", {"/home/u/repo", "/home/u/.npm", "/home/u/.cache/ccache"}),
    ("clone_in_tmp", "/tmp/repo", {},
     "cover /tmp folder", {"/tmp/repo"}),
    ("clone_two_deep", "/home/u/src/work/repo", {},
     "cover /home/u/src/work tmpfs", {"/home/u/src/work/repo"}),
    ("clone_two_deep_in_tmp", "/tmp/a/repo", {},
     "cover /tmp/a tmpfs", {"/tmp/a/repo"}),
    ("temporary_directory_in_home", "/home/u/repo", {"TMPDIR": "/home/u/tmp/"},
     "cover /home/u tmpfs",
     {"/home/u/repo", "/home/u/.npm", "/home/u/.cache/ccache", "/home/u/tmp"}),
    ("caches_moved_by_environment", "/home/u/repo",
     {"npm_config_cache": "/home/u/cache/npm", "CCACHE_DIR": "/home/u/cache/cc"},
     "cover /home/u tmpfs", {"/home/u/repo", "/home/u/cache/npm", "/home/u/cache/cc"}),
    ("cache_inside_another_kept_path", "/home/u/repo",
     {"XDG_CACHE_HOME": "/home/u/.cache", "npm_config_cache": "/home/u/.cache/ccache/npm"},
     "cover /home/u tmpfs", {"/home/u/repo", "/home/u/.cache/ccache"}),
    ("cache_inside_the_clone", "/home/u/repo", {"CCACHE_DIR": "/home/u/repo/.ccache"},
     "cover /home/u tmpfs", {"/home/u/repo", "/home/u/.npm"}),
    ("clone_at_the_root", "/repo", {}, "as-is", set()),
]


class PlanTest(unittest.TestCase):
    def test_cases(self):
        for name, root, env, cover, kept in CASES:
            with self.subTest(name):
                self.assertEqual(plan(root, **env), (cover, kept))


if __name__ == "__main__":
    unittest.main()
