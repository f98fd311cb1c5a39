import pytest

import quelto_api as q


def test_logging_is_set_up_once():
    assert q.init_quelto_logging() is None
    with pytest.raises(RuntimeError, match=r"^Logging has already been initialized\. Call init_logging\(\) only once\.$"):
        q.init_quelto_logging()
