// Hooks of the test build: Session methods that run each method shape over
// stand-in encoders and decoders no Session method uses yet, record families
// of text records for each form of list reply, and module functions that fill
// and read a result list's records and a statistics reader list's flag, read
// the ring-buffer chunks of a handle and of the free-chunk list, list and
// send the requests of the message table (tests/cpp/dbproto_table.h), pump a
// script's file object into another through the byte streams of uploads and
// downloads.
#pragma once
#include "records.h"

namespace cxdbmod {

namespace session_rows {
extern const MethodRows test_hooks;  // appended to Session's methods
}

namespace hooks {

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

extern PyMethodDef functions[];  // _records, _fill, _released, _output_chunks, _input_chunks, _free_chunks,
                                 // _requests, _request_sample, _pump, _is_toplist
}  // namespace hooks

}  // namespace cxdbmod
