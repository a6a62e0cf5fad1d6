"""A fake appliance for the end-to-end tests, written from the wire format alone."""
from .crypto import RC4, RsaKey, generate_key
from .keys import OTHER_KEY, TEST_KEY
from .server import CLIENT_GREETING, SERVER_GREETING, Appliance, Connection
from .wire import (KIND, MAX_BODY, REPLY_AUTH, REPLY_COMMIT, REPLY_CRITICAL, REPLY_DATA,
                   REPLY_ERROR, REPLY_HEADER, REPLY_KIND8, REPLY_KIND11, REPLY_LOCK, REPLY_OK,
                   REPLY_RELOADING, REPLY_RESTARTING, REPLY_VERSION, REQ_AUTH, REQ_FEATURES_GET,
                   REQ_PING, REQ_RELOAD, REQ_RESTART, REQ_SESSION_NEW, REQ_SESSION_OP02,
                   REQ_SESSION_OP04, REQ_SESSION_OP05, Frame, Reader, WireError,
                   frame, login_answer, pack, parse_request, reply, unpack, version_greeting)
from .objects import ITEM_BODY, STAMP, Database, Item, Object, config_record
