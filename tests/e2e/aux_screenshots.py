"""Takes the README's screenshots of the builder's auxiliary windows under a Chinese locale:
docs/about-box.png, docs/cmdline-generator.png, docs/environment-variables.png and
docs/cmdline-help.png, through the tests that open them.

    python3 tests/e2e/aux_screenshots.py [OUTPUT_FOLDER]

The Wine prefixes live in a temporary folder for this run, so that the environment browser
shows no path of the build tree.
"""

import os
import pathlib
import sys
import tempfile
import unittest

import harness

TESTS = [
    "test_gui_aux_about.AboutBox.test_opened_from_the_link_and_f1_closed_by_enter_esc_and_ok",
    "test_gui_aux_generator.CommandLineGenerator.test_an_installed_builder_with_a_blank_in_its_path",
    "test_gui_aux_envvars.EnvironmentBrowser.test_a_windows_environment_and_the_space_below_the_rows",
    "test_gui_aux_help.CommandLineHelp.test_the_help_text_and_closing",
]


def main(out_dir):
    os.environ["STOWKIT_SCREENSHOT_DIR"] = os.path.abspath(out_dir)
    with tempfile.TemporaryDirectory(prefix="stowkit-") as scratch:
        harness.LINUX_DIR = pathlib.Path(scratch)
        suite = unittest.defaultTestLoader.loadTestsFromNames(TESTS)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(harness.SOURCE_DIR / "docs")))
