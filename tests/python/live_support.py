"""Shared pieces of the live daemon module tests: the two levels, a script-side I/O object that
records what writeMsg got, and message builders."""
from __future__ import annotations

import traceback
from dataclasses import dataclass

import pytest

import CXdv12_2
import CXdv12_3
import CXMsgv12_2
import CXMsgv12_3
import CXTestv12_2
import CXTestv12_3
from appliance.wire import pack


@dataclass
class Level:
    live: object      # CXdv12_x
    msgmod: object    # CXMsgv12_x
    hooks: object     # CXTestv12_x
    version: int

    def msg(self, body: bytes = b"", code: int = 0x10000):
        """A received message of this level holding body (read cursor 0)."""
        return self.hooks.make_msg(code, bytes(body))

    @property
    def name(self) -> str:
        return self.live.__name__


LEVELS = [Level(CXdv12_3, CXMsgv12_3, CXTestv12_3, 123), Level(CXdv12_2, CXMsgv12_2, CXTestv12_2, 122)]
LEVEL_IDS = ["v12_3", "v12_2"]


@pytest.fixture(params=LEVELS, ids=LEVEL_IDS)
def level(request) -> Level:
    return request.param


class RecordingIO:
    """Any object with writeMsg serves as io: this one keeps (code, body) of every message it got
    and answers with `answer` (True: queued)."""

    def __init__(self, hooks, answer=True):
        self.hooks, self.answer, self.sent = hooks, answer, []

    def writeMsg(self, msg):
        self.sent.append((msg.cmd(), self.hooks.msg_body(msg)))
        return self.answer


def tb_names(excinfo) -> list[str]:
    return [frame.name for frame in traceback.extract_tb(excinfo.tb)]


def s(text: str | bytes) -> bytes:
    """A string field."""
    return pack("s", text)
