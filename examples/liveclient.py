"""A small management-script core for the live daemon protocol: one connection to the appliance's
live daemon, driven from a select loop over a non-blocking socket.

    conn = LiveConnection(("10.0.0.1", 4712))        # connect and run the key exchange
    ok, features = conn.login("admin", password)      # authentication result, feature mask
    conn.live.statsShow(conn.io); conn.flush()
    msg = conn.read()                                 # the next CXMsg; dispatch on msg.cmd()

The live modules queue requests on the connection's CXIO (live.writeMsg) and parse the CXMsg
objects that read() returns. Every wait is bounded by `timeout` seconds (TimeoutError otherwise).
A connection found gone raises ConnectionLost, then and at every later send or read (`lost`);
`sends` counts the flushes that left nothing queued, as DbConnection's does.
"""
from __future__ import annotations

import contextlib

from dbclient import DbConnection, import_built


LIVE_PORT_HINT = "check that the port is the live daemon's (the database port speaks another protocol)"
NO_LIVE_ANSWER = f"the appliance did not answer in time in the live daemon protocol: {LIVE_PORT_HINT}"


class Host:
    """One host of the live host table; the live module sets its figures as attributes
    (netobjects, addr, speed, connections, cps, connprot)."""

    def __init__(self, hostid: int):
        self.hostid = hostid


class LiveConnection(DbConnection):
    """One live connection: the socket, its CXIO (key exchange) and the live module of the level.
    The socket, select and key-exchange steps are DbConnection's; no database handle is made."""

    def __init__(self, address, *, level: str = "12_3", timeout: float = 5.0, server_key=None,
                 waiting=contextlib.nullcontext):
        self.live = import_built(f"CXdv{level}", "the live module")
        io_module = import_built(f"CXv{level}", "the I/O module")  # its writeMsg takes the level's messages
        self.timeout, self.waiting, self.lost = timeout, waiting, None
        self.sends = 0  # as DbConnection's: the flushes that left nothing queued
        self._open(address, io_module, server_key)

    def flush(self, timeout: float | None = None) -> None:
        """Sends every queued request."""
        deadline = self._deadline(timeout)
        # io.wantWrite is looked up inside _module_io: a lost connection raises before the module is asked
        while self._module_io(lambda: self.io.wantWrite()):
            if not self._module_io(self.io.doWrite):
                self._lose("the appliance closed it")
            if self.io.wantWrite():
                self._select(False, True, deadline)
        self.sends += 1

    def read(self, timeout: float | None = None):
        """The next message (a CXMsg), flushing queued requests first. When none comes in time,
        TimeoutError says that nothing answered in the live daemon protocol."""
        deadline = self._deadline(timeout)
        while True:
            self.flush(timeout)
            msg = self._module_io(self.io.readMsg)
            if msg is not None:
                return msg
            try:
                readable, _ = self._select(True, self.io.wantWrite(), deadline)
            except TimeoutError as e:
                raise TimeoutError(NO_LIVE_ANSWER) from e
            if readable and not self._module_io(self.io.doRead):
                self._lose("the appliance closed it")

    def read_until(self, code: int, timeout: float | None = None) -> list:
        """Messages up to and including the first with this code."""
        msgs = []
        while not msgs or msgs[-1].cmd() != code:
            msgs.append(self.read(timeout))
        return msgs

    def login(self, user: str, password: str):
        """(authentication result, feature mask); the mask is None when the login was refused."""
        live = self.live
        live.doAuth(self.io, user, password)
        result = live.handleAuth(self.read_until(live.PROTOCOL_SERVER_AUTHENTICATION_OK)[-1])
        if result != 1:
            return result, None
        return result, live.handleFeatures(self.read_until(live.PROTOCOL_SERVER_FEATURES)[-1])

    def host_table(self) -> dict:
        """Requests an update and reads the host table that comes before its end: {host id: Host}
        with the additions, updates and removals applied."""
        live, hosts = self.live, {}
        live.requestUpdate(self.io)
        for msg in self.read_until(live.PROTOCOL_SERVER_UPDATE_DONE):
            code = msg.cmd()
            if code == live.PROTOCOL_SERVER_HOST_ADD:
                live.handleHostAdd(msg, Host, hosts)
            elif code == live.PROTOCOL_SERVER_HOST_UPDATE:
                live.handleHostUpdate(msg, hosts)
            elif code == live.PROTOCOL_SERVER_HOST_REMOVE:
                hosts.pop(live.handleHostRemove(msg), None)
        return hosts

    def statistics_zones(self) -> dict:
        """Shows the statistics zones and reads one stream: {zone id: (name, [value dicts])}
        with the figures of the first zone data message."""
        live, zones = self.live, {}
        live.statsShow(self.io)
        for msg in self.read_until(live.PROTOCOL_SERVER_STATS_ZONEDATA):
            if msg.cmd() == live.PROTOCOL_SERVER_STATS_ZONEINFO:
                zone_id, desc = live.handleStatsZoneInfo(msg)
                zones[zone_id] = desc
            elif msg.cmd() == live.PROTOCOL_SERVER_STATS_ZONEDATA:
                live.handleStatsZoneData(msg, zones)
        return zones
