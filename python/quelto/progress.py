"""Progress bars for work that may take a while."""

from tqdm import tqdm


def progress(iterable, total, unit, description):
    """A bar on standard error that appears once the work has taken a second, and only on a terminal."""
    return tqdm(iterable, total=total, unit=unit, desc=description, delay=1.0, disable=None, leave=False)
