"""What the player test scripts share: running the chosen groups of test
cases and turning the result into the exit status ctest reads (77: skipped)."""

import unittest


def run_groups(groups, selected):
    """Runs the test case classes of the selected group names (all if none);
    a group is one class or a tuple of them."""
    suite = unittest.TestSuite()
    for g in selected or sorted(groups):
        classes = groups[g] if isinstance(groups[g], tuple) else (groups[g],)
        for c in classes:
            suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(c))
    return unittest.TextTestRunner(verbosity=2).run(suite)


def exit_status(result):
    """1 on any failure, 77 when every test that ran was skipped, else 0."""
    if not result.wasSuccessful():
        return 1
    skipped_tests = {test.id() for test, _ in result.skipped}
    if result.testsRun > 0 and len(skipped_tests) >= result.testsRun:
        return 77
    return 0
