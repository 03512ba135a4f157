import time

# How long a test waits for something that must happen, generous enough for a loaded machine under a sanitizer.
PATIENCE = 60


def eventually(condition, what="a condition"):
    """Polls `condition` and returns its first true result."""
    deadline = time.monotonic() + PATIENCE
    while not (result := condition()):
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.01)
    return result
