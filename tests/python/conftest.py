"""Fixtures that run the fake appliance (tests/appliance) for the end-to-end tests."""
import contextlib
import pathlib
import socket
import sys

import pytest

_TESTS = str(pathlib.Path(__file__).resolve().parents[1])
if _TESTS not in sys.path:
    sys.path.insert(0, _TESTS)

from appliance import Appliance  # noqa: E402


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
    with contextlib.ExitStack() as stopping:  # every one is stopped, whichever stop() raises
        for appliance in started:
            stopping.callback(appliance.stop)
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


# The demo's fixtures (tests/python/demo_support.py), which import the database module: only the
# tests that use them need it built.

@pytest.fixture
def own_appliance(make_appliance):
    """make(level="12_3"): a fake appliance started apart from the demo, as a user's own appliance
    stands in, already holding a net object, a firewall rule and a file of its user's."""
    import demo_support
    return lambda level="12_3": demo_support.own_appliance(make_appliance, level)


@pytest.fixture
def terminal():
    """terminal(appliance, *args, **options): a demo_support.Terminal, stopped when the test ends."""
    import demo_support
    with demo_support.stopped_at_the_end(demo_support.Terminal) as make:
        yield make
