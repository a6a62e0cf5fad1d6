// Hooks of the test build: Session methods that run the shared reply
// patterns over decoders no Session method uses yet, record families of
// text records for each form of list reply, and module functions that fill
// and read a result list's records and a statistics reader list's flag, read
// the ring-buffer chunks of a handle and of the free-chunk list, list and
// send the requests of the message table (tests/cpp/dbproto_table.h), and
// pump a script's file object into another through the byte streams of
// uploads and downloads.
#pragma once
#include "records.h"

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

// ---- text record families, one per form of list reply

// Releases a list of texts, counting them (_released()).
void release_texts(cx_list *texts);
// A new list of the texts of a data reply; NULL for any other reply.
cx_list *texts_of(cxdb_reply *r);

// Texts of the data replies decoded into one result record.
struct TextResult {
    uint32_t replies;  // data replies decoded into it
    cx_list *texts;
};
// Releases the texts of r (the record stays).
void text_result_clear(TextResult *r);
// Releases the texts and r itself; NULL is ignored.
void text_result_free(TextResult *r);
// Adds a data reply's texts to r: 1; any other reply leaves r as it is: 0.
int fill_texts(cxdb_reply *reply, TextResult *r);
// Adds a data reply's texts to r, made when r is NULL; r for any other reply.
TextResult *add_texts(cxdb_reply *reply, TextResult *r);

// _FlagTexts(flag): a result record made by the first data reply and
// extended by the next; its texts converted to typ(text, flag).
struct FlagState {
    int32_t flag;
};
struct FlagTexts : ResultRecord<TextResult, text_result_free> {
    static constexpr TypeId type = T__FlagTexts;
    using Object = ListObject<Held, FlagState>;
    using Record = char;
    static cx_list *nodes(const Held &r) { return r ? r->texts : nullptr; }
    static PyObject *init(Object &self, const A<Int, "flag"> &flag);
    static PyObject *node(Object &self, const char *text, PyObject *typ);
};

// _TextResult: a result record inside the object, filled reply by reply;
// its texts converted to typ(text, replies).
struct TextResultRecords : EmbeddedRecord<TextResult, text_result_clear> {
    static constexpr TypeId type = T__TextResult;
    using Record = char;
    static cx_list *nodes(const TextResult &r) { return r.texts; }
    static PyObject *node(Object &self, const char *text, PyObject *typ);
};

// _ReplacedTexts: each reply's texts replace the earlier ones; converted to typ(text).
struct ReplacedTexts : RecordList<char, release_texts> {
    static constexpr TypeId type = T__ReplacedTexts;
    static PyObject *node(Object &self, const char *text, PyObject *typ);
};

// Texts decoded, converted to str and released in one reply.
struct DecodedTexts : RecordList<char, release_texts> {
    static PyObject *node(const char *text);
};

}  // namespace cxdbmod::hooks

#define CXDB_SESSION_TEST_HOOKS                                                                          \
    CXDB_METHOD("Session", _string_list_handle,                                                          \
                list_reply<cxdb_session_string_list_handle, PlainRecords<T_CXServicesList>>),            \
        CXDB_METHOD("Session", _timestamp_handle, timestamp<hooks::data_text>),                          \
        CXDB_METHOD("Session", _added_handle, added<hooks::id_and_text>),                                \
        CXDB_METHOD("Session", _encode_kinds, hooks::encode_kinds),                                      \
        CXDB_METHOD("Session", _flag_texts_handle,                                                       \
                    list_reply<hooks::add_texts, hooks::FlagTexts, "lst", true>),         \
        CXDB_METHOD("Session", _text_result_handle, list_reply<hooks::fill_texts, hooks::TextResultRecords>), \
        CXDB_METHOD("Session", _replaced_texts_handle, list_reply<hooks::texts_of, hooks::ReplacedTexts>), \
        CXDB_METHOD("Session", _texts_handle, decoded_list<hooks::texts_of, hooks::DecodedTexts>),

namespace cxdbmod::hooks {
extern PyMethodDef functions[];  // _records, _fill, _released, _output_chunks, _free_chunks,
                                 // _requests, _request_sample, _pump, _is_toplist
}
