"""Shared pieces of the statistics, connection-log and system-overview end-to-end tests."""
import traceback

import pytest


def tb_names(e):
    return [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)]


def sent(appliance, cid):
    """The request frame that carried cid (its reply has arrived)."""
    return next(f for f in appliance.frames if f.cid == cid)


def gather(conn, handle, cid, n, lst=None):
    """The list object after the n replies that carry cid, passed in turn (the first with lst)."""
    for _ in range(n):
        got = handle(conn.reply_to(cid), lst)
        assert lst is None or got is lst
        lst = got
    return lst


def replies(count, per_message):
    """How many replies the fake appliance streams count records in."""
    return max(1, -(-count // per_message))


def refused(conn, error, method, *args, **kw):
    """Calls the Session method: it raises error with its traceback entry and queues nothing."""
    with pytest.raises(error) as e:
        method(*args, **kw)
    assert f"{conn.db.__name__}.Session.{method.__name__}" in tb_names(e.value)
    assert not conn.handle.want_write()
