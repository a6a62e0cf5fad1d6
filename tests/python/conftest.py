"""Fixtures that run the fake appliance (tests/appliance) for the end-to-end tests."""
import pathlib
import socket
import sys

import pytest

_TESTS = str(pathlib.Path(__file__).resolve().parents[1])
if _TESTS not in sys.path:
    sys.path.insert(0, _TESTS)

from appliance import Appliance  # noqa: E402
from demo_support import own_appliance, terminal  # noqa: E402,F401 - the demo's fixtures


@pytest.fixture
def make_appliance():
    """make_appliance(**options) starts an Appliance; every one is stopped when the test ends,
    and faults it found in what the client sent fail the test (clear `errors` when expected)."""
    started = []

    def make(**options):
        appliance = Appliance(**options).start()
        started.append(appliance)
        return appliance

    yield make
    for appliance in started:
        appliance.stop()
    errors = [e for appliance in started for e in appliance.errors]
    assert not errors, f"the appliance found faults: {errors}"


@pytest.fixture
def fake_appliance(make_appliance):
    """A database appliance with the default answers (version 123)."""
    return make_appliance()


@pytest.fixture
def pair():
    """A connected pair of Unix sockets, closed when the test ends."""
    a, b = socket.socketpair()
    yield a, b
    a.close()
    b.close()
