// Hooks of the test build: Session methods that run the shared reply
// patterns over decoders no Session method uses yet, module functions that
// fill and read a result list's string records, list and send the requests
// of the message table (tests/cpp/dbproto_table.h), and pump a script's file
// object into another through the byte streams of uploads and downloads.
#pragma once
#include "methods.h"

#include "cxdb_session.h"

namespace cxdbmod::hooks {

// Stand-ins for the decoders of change and add replies: a data reply carrying
// a text (the timestamp), or a u32 id and a text.
char *data_text(cxdb_reply *r);
uint32_t id_and_text(cxdb_reply *r, char **ts);
// Sends request 0x1ffff with one field per argument kind: u32 i, u32 I, u16 H,
// string s, u8 (o is None), u32 d, string t.
Cid encode_kinds(Link l, const A<Int, "i"> &i, const A<UInt, "I"> &u, const A<UShort, "H"> &h,
                 const A<Str, "s"> &s, const A<Obj, "o", &defaults::none> &o, const A<Int, "d", 5> &d,
                 const A<Str, "t", Name("dflt")> &t);

}  // namespace cxdbmod::hooks

#define CXDB_SESSION_TEST_HOOKS                                               \
    CXDB_METHOD("Session", _string_list_handle,                                         \
                list_reply<cxdb_session_string_list_handle, T_CXServicesList>),           \
        CXDB_METHOD("Session", _timestamp_handle, timestamp<hooks::data_text>),         \
        CXDB_METHOD("Session", _added_handle, added<hooks::id_and_text>),               \
        CXDB_METHOD("Session", _encode_kinds, hooks::encode_kinds),

namespace cxdbmod::hooks {
extern PyMethodDef functions[];  // _records, _fill, _requests, _request_sample, _pump
}
