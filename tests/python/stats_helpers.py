"""Shared pieces of the database end-to-end tests."""
import traceback

import pytest


def tb_names(e):
    return [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)]


def sent(appliance, cid):
    """The request frame that carried cid (its reply has arrived)."""
    return next(f for f in appliance.frames if f.cid == cid)


def gather(conn, handle, cid):
    """The list object of a list request: its data replies passed in turn through handle (a
    Session's list reply method, None the first time) until the reply that ends the list, which
    must be the OK reply the fake appliance ends every list with. A reply that does not come within
    the connection's timeout fails the test; a pause never ends the list."""
    lst, last = conn.stream(cid, handle)
    assert last.get_type() == conn.db.MSG_TYPE_OK, last.get_error()
    return lst


def refused(conn, error, method, *args, **kw):
    """Calls the Session method: it raises error with its traceback entry and queues nothing."""
    with pytest.raises(error) as e:
        method(*args, **kw)
    assert f"{conn.db.__name__}.Session.{method.__name__}" in tb_names(e.value)
    assert not conn.handle.want_write()
