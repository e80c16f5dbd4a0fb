#!/usr/bin/env python3
# The tree people run reads none of the tests' settings (ZEL_TEST_* in the
# environment; platform/heap/ZelTestHooks.h), so a stray variable can't hang
# its stop. Every source of the program and its libraries that names one is
# compiled as that tree compiles it (configured with the options
# scripts/build gives it, in a folder of its own; only those objects are
# made), and its object must not hold the name; the same object of this test
# tree must, so that the search can see one at all.
# Run: RunTreeHooksTest.py <source folder> <this build tree> <cmake> <folder for the run tree>
import json
import os
import re
import shlex
import subprocess
import sys
import unittest

SOURCE, BUILD, CMAKE, RUN_TREE = sys.argv[1:5]
del sys.argv[1:5]

# The folders of what is shipped; the tests' own sources may name the settings.
SHIPPED = ["platform", "node", "runtime", "library", "composition", "type", "tools"]
SETTING = re.compile(rb'"(ZEL_TEST_[A-Z0-9_]+)"')


def settings_named():
    """{source path: [setting names]} for every shipped C or C++ source that
    names a test setting in a string."""
    found = {}
    for top in SHIPPED:
        for folder, _, files in os.walk(os.path.join(SOURCE, top)):
            for name in files:
                if name.endswith((".c", ".cpp")):
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        names = sorted(set(m.decode() for m in SETTING.findall(f.read())))
                    if names:
                        found[os.path.realpath(path)] = names
    return found


def run_options():
    """The CMake options scripts/build gives the run tree."""
    with open(os.path.join(SOURCE, "scripts", "build")) as f:
        found = re.search(r"^\s*run\).*\boptions=\(([^)]*)\)", f.read(), re.MULTILINE)
    return shlex.split(found.group(1)) if found else []


def commands(tree):
    """{source path: (folder, compiler's words)} of a build tree, from its
    compile_commands.json."""
    with open(os.path.join(tree, "compile_commands.json")) as f:
        entries = json.load(f)
    return {os.path.realpath(e["file"]): (e["directory"], shlex.split(e["command"])) for e in entries}


def object_of(command):
    folder, words = command
    return os.path.join(folder, words[words.index("-o") + 1])


class RunTreeHooks(unittest.TestCase):
    def test_the_run_tree_keeps_no_test_setting(self):
        named = settings_named()
        # The settings the tests use; all of them are found.
        for setting in ["ZEL_TEST_STOP_NEVER_ENDS", "ZEL_TEST_WINDOW_TAKEN_AFTER_MS",
                        "ZEL_TEST_MOVIE_LIBRARIES_WAIT_FOR", "ZEL_TEST_BACKING_SCALE", "ZEL_TEST_SWAP_NEVER_ENDS",
                        "ZEL_TEST_NDI_FAIL", "ZEL_TEST_END_HELD", "ZEL_TEST_MOVIE_FRAME_NEVER_ENDS",
                        "ZEL_TEST_THREADS_NOT_MADE", "ZEL_TEST_RENDER_HELD_MS"]:
            self.assertTrue(any(setting in names for names in named.values()), setting + " is named nowhere")

        options = run_options()
        self.assertIn("-DZEL_TEST_HOOKS=OFF", options, "scripts/build doesn't build the run tree without them")
        configure = subprocess.run([CMAKE, "-S", SOURCE, "-B", RUN_TREE, "-G", "Ninja",
                                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZEL_SANITIZE="] + options,
                                   capture_output=True, text=True)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        run_commands, test_commands = commands(RUN_TREE), commands(BUILD)
        self.assertEqual(sorted(set(named) - set(run_commands)), [], "sources the run tree doesn't build")

        for source, names in sorted(named.items()):
            # The run tree's own command, its headers made by the build taken
            # from this tree (the settings change none of them).
            folder, words = run_commands[source]
            words = [w.replace(os.path.realpath(RUN_TREE), os.path.realpath(BUILD)) for w in words]
            os.makedirs(os.path.dirname(object_of((folder, words))), exist_ok=True)
            compiled = subprocess.run(words, cwd=folder, capture_output=True, text=True)
            self.assertEqual(compiled.returncode, 0, " ".join(words) + "\n" + compiled.stderr)
            with open(object_of((folder, words)), "rb") as f:
                run_object = f.read()
            with open(object_of(test_commands[source]), "rb") as f:
                test_object = f.read()
            for setting in names:
                with self.subTest(source=os.path.relpath(source, SOURCE), setting=setting):
                    self.assertTrue(setting.encode() in test_object, "the test tree doesn't read it")
                    self.assertFalse(setting.encode() in run_object, "the run tree reads it")


if __name__ == "__main__":
    unittest.main()
