"""The self-delete helper gives up after its attempt budget while the file stays held."""

import pathlib
import unittest

import harness


class AttemptBudget(unittest.TestCase):
    def test_helper_gives_up_while_the_file_is_still_held(self):
        with harness.Wine() as w:
            target = pathlib.Path(w.drive_c) / "held.exe"
            target.write_bytes(b"sfx")
            ready = pathlib.Path(w.drive_c) / "ready"
            # Held well beyond the helper's 1000 x 20 ms.
            hold = w.start(harness.windows_exe("tools/holdfile.exe"),
                           [w.winpath(target), "60000", w.winpath(ready)])
            harness.wait_until(ready.exists, 30, what="holdfile to open the file")
            r = w.run(harness.windows_exe("selfdelete.exe"), [w.winpath(target)], timeout=50)
            self.assertEqual(r.code, 0)
            self.assertTrue(hold.running(), "the helper outlived the hold instead of giving up")
            self.assertTrue(target.exists())
            hold.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)
