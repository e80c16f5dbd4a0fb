#!/usr/bin/env python3
# The trees people run and install read none of the tests' settings (ZEL_TEST_*
# in the environment; platform/heap/ZelTestHooks.h), so a stray variable can't
# hang their stop: the run tree (configured with the options scripts/build
# gives it) and the tree CMake's defaults give (`cmake -B build`, no option at
# all, as a packager builds it). Each is configured in a folder of its own;
# every source of the program and its libraries that names a setting is
# compiled as that tree compiles it (only those objects are made), and its
# object must not hold the name; the same object of this test tree must, so
# that the search can see one at all. Neither tree builds the tests, and both
# log a broken thread rule instead of aborting. This test tree, which reads
# the settings, refuses to be installed.
# Run: RunTreeHooksTest.py <source folder> <this build tree> <cmake> <folder for the trees>
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, CMAKE, TREES = sys.argv[1:5]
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


def flags(command):
    """A compiler's words without its object's path, and with the tree's own
    folder left out: what tells two trees' objects apart."""
    folder, words = command
    at = words.index("-o")
    return tuple(words[:at] + words[at + 2:])


# {flags: object's bytes}: an object the same words made once is not made again
# (the run tree and the default tree compile most sources alike).
compiled_objects = {}


class RunTreeHooks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.named = settings_named()

    def test_the_settings_are_found(self):
        # The settings the tests use; all of them are found.
        for setting in ["ZEL_TEST_STOP_NEVER_ENDS", "ZEL_TEST_WINDOW_TAKEN_AFTER_MS",
                        "ZEL_TEST_MOVIE_LIBRARIES_WAIT_FOR", "ZEL_TEST_BACKING_SCALE", "ZEL_TEST_SWAP_NEVER_ENDS",
                        "ZEL_TEST_NDI_FAIL", "ZEL_TEST_END_HELD", "ZEL_TEST_MOVIE_FRAME_NEVER_ENDS",
                        "ZEL_TEST_THREADS_NOT_MADE", "ZEL_TEST_RENDER_HELD_MS"]:
            self.assertTrue(any(setting in names for names in self.named.values()), setting + " is named nowhere")

    def test_the_run_tree_keeps_no_test_setting(self):
        options = run_options()
        self.assertIn("-DZEL_TEST_HOOKS=OFF", options, "scripts/build doesn't build the run tree without them")
        self.check_tree(os.path.join(TREES, "run"),
                        ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZEL_SANITIZE="] + options)

    def test_the_default_tree_keeps_no_test_setting(self):
        self.check_tree(os.path.join(TREES, "default"), [])

    def test_this_test_tree_is_not_installed(self):
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("ZEL_INSTALL_TEST_TREE", "DESTDIR")}
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            install = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix],
                                     env=environment, capture_output=True, text=True)
            said = install.stdout + install.stderr
            self.assertNotEqual(install.returncode, 0, said)
            self.assertIn("this is a test tree", said)
            self.assertIn("ZEL_TEST_HOOKS", said)
            installed = [os.path.join(top, name) for top, _, names in os.walk(prefix) for name in names]
            self.assertEqual(installed, [], "copied before it refused")

    def check_tree(self, tree, options):
        """Configures `tree` with `options` and compiles, as it would, every
        shipped source that names a test setting."""
        configure = subprocess.run([CMAKE, "-S", SOURCE, "-B", tree] + options, capture_output=True, text=True)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        tree_commands, test_commands = commands(tree), commands(BUILD)
        self.assertEqual(sorted(set(self.named) - set(tree_commands)), [], "sources the tree doesn't build")
        def sources(condition):
            return sorted(os.path.relpath(source, SOURCE) for source, (_, words) in tree_commands.items()
                          if condition(source, words))
        tests = os.path.join(os.path.realpath(SOURCE), "tests") + os.sep
        self.assertEqual(sources(lambda source, _: source.startswith(tests)), [], "the tree builds the tests")
        self.assertEqual(sources(lambda _, words: "-DZEL_CHECK_RULES=2" not in words), [],
                         "sources where a broken rule isn't logged")
        self.assertEqual(sources(lambda _, words: any(w.startswith("-DZEL_TEST_HOOKS") for w in words)), [],
                         "sources built to read the tests' settings")

        for source, names in sorted(self.named.items()):
            # The tree's own command, its headers made by the build taken from
            # this tree (the settings change none of them).
            folder, words = tree_commands[source]
            words = [w.replace(os.path.realpath(tree), os.path.realpath(BUILD)) for w in words]
            key = flags((folder, words))
            if key not in compiled_objects:
                os.makedirs(os.path.dirname(object_of((folder, words))), exist_ok=True)
                compiled = subprocess.run(words, cwd=folder, capture_output=True, text=True)
                self.assertEqual(compiled.returncode, 0, " ".join(words) + "\n" + compiled.stderr)
                with open(object_of((folder, words)), "rb") as f:
                    compiled_objects[key] = f.read()
            tree_object = compiled_objects[key]
            with open(object_of(test_commands[source]), "rb") as f:
                test_object = f.read()
            for setting in names:
                with self.subTest(source=os.path.relpath(source, SOURCE), setting=setting):
                    self.assertTrue(setting.encode() in test_object, "the test tree doesn't read it")
                    self.assertFalse(setting.encode() in tree_object, "the tree reads it")


if __name__ == "__main__":
    unittest.main()
