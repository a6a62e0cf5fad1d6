#include "test_hooks.h"

#include <cstring>
#include <memory>

#include "cx_alloc.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cx_test_chunks.h"
#include "cxdb_codec.h"
#include "cxdb_session.h"
#include "cxdb_stream.h"
#include "dbproto_table.h"
#include "file_stream.h"

namespace cxdbmod {

namespace hooks {

namespace {

// ---- stand-in decoders of data replies

// A change reply: the timestamp text.
char *data_text(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA); }

// An add reply: u32 id, then the timestamp text.
uint32_t id_and_text(cxdb_reply *r, char **ts) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in || !in.get(id)) return 0;
    *ts = data_text(r);
    return id;
}

// Three values: u32 id, u32 second, then the timestamp text.
uint32_t three_values(cxdb_reply *r, uint32_t *second, char **ts) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in || !in.get(id) || !in.get(*second)) return id;
    *ts = data_text(r);
    return id;
}

// Four values: u8 ok, then three u64 masks.
uint8_t four_values(cxdb_reply *r, uint64_t *a, uint64_t *b, uint64_t *c) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint8_t ok = 0;
    if (in && in.get(ok) && in.get(*a) && in.get(*b)) in.get(*c);
    return ok;
}

// ---- stand-in requests

// Request 0x1ffff with one field per kind parsed with the arguments: u32 i,
// u32 I, u16 H, string s, u8 (o is None), u32 d, string t.
Cid encode_kinds(Link l, const A<Int, "i"> &i, const A<UInt, "I"> &u, const A<UShort, "H"> &h,
                 const A<Str, "s"> &s, const A<Obj, "o", &defaults::none> &o, const A<Int, "d", 5> &d,
                 const A<Str, "t", Name("dflt")> &t) {
    return Cid{cxdb::request(l.h, 0x1ffff, l.sid, (uint32_t)i.get(), u.get(), h.get(), s.get(),
                             (uint8_t)(o.get() == Py_None), (uint32_t)d.get(), t.get())};
}

// u32 count, then each integer of ids as u32.
void put_ids(cxdb::Writer &w, const cx_list *ids) {
    uint32_t n = 0;
    for (const cx_list *i = ids; i; i = i->next) ++n;
    w.put(n);
    for (const cx_list *i = ids; i; i = i->next) w.put((uint32_t)(intptr_t)i->data);
}

// Request 0x1fffe with one field per kind converted after parsing: u8 flag,
// u32 m32, u64 m64, string text, then the ids.
Cid encode_later(Link l, const A<Flag, "flag"> &flag, const A<Mask32, "m32"> &m32, const A<Mask64, "m64"> &m64,
                 const A<Later<Str>, "text"> &text, const A<IntList, "ids"> &ids) {
    return Cid{cxdb::request_with(l.h, 0x1fffe, l.sid, [&](cxdb::Writer &w) {
        w.put((uint8_t)flag.get(), m32.get(), m64.get(), text.get());
        put_ids(w, ids.get());
    })};
}

// Request 0x1fffd carrying item.value as u32; a conversion that raises
// queues nothing.
Cid encode_item(Link l, const A<Obj, "item"> &item) {
    Ref value(PyObject_GetAttrString(item.get(), "value"));
    int32_t v;
    if (!value || !int32_in(value.get(), &v)) return Cid::error();
    return Cid{cxdb::request(l.h, 0x1fffd, l.sid, (uint32_t)v)};
}

// (cid, CXIntList(pylist)): request 0x1fffc carrying the list's ids.
CidWith encode_with_list(Link l, const A<Obj, "pylist"> &pylist) {
    PyTypeObject *t = type(T_CXIntList);
    Ref list(PyObject_CallOneArg(reinterpret_cast<PyObject *>(t), pylist.get()));
    if (!list || !result_type_ok(list.get(), t)) return {Cid::error(), Ref()};
    const cx_list *ids = object_of<IntRecords>(list.get()).records;
    uint32_t cid = cxdb::request_with(l.h, 0x1fffc, l.sid, [&](cxdb::Writer &w) { put_ids(w, ids); });
    return {Cid{cid}, std::move(list)};
}

// The arguments as received: a default of every kind.
PyObject *defaults_of(PyObject *, const A<Obj, "f", &defaults::false_> &f, const A<Obj, "n", &defaults::none> &n,
                      const A<Int, "i", -5> &i, const A<Mask32, "m", 7u> &m, const A<Flag, "flag", true> &flag,
                      const A<Str, "s", Name("dflt")> &s, const A<Obj, "a", defaults::new_list> &a,
                      const A<Obj, "b", defaults::new_list> &b) {
    return tuple(Py_NewRef(f.get()), Py_NewRef(n.get()), PyLong_FromLong(i.get()), as_uint(m.get()),
                 PyLong_FromLong(flag.get()), as_text(s.get()), Py_NewRef(a.get()), Py_NewRef(b.get()));
}

}  // namespace

uint32_t released = 0;

void release_texts(cx_list *texts) {
    released += cx_list_length(texts);
    cx_list_free_full(texts);
}

cx_list *texts_of(cxdb_reply *r) { return cxdb_session_string_list_handle(r, nullptr); }

PyObject *FlagTexts::init(Object &self, const A<Int, "flag"> &flag) {
    self.state.flag = flag.get();
    return none();
}

PyObject *FlagTexts::node(Object &self, const char *text, PyObject *typ) {
    Ref t(cxpy::text_out(text));
    return t ? PyObject_CallFunction(typ, "Oi", t.get(), self.state.flag) : nullptr;
}

void text_result_clear(TextResult *r) { release_texts(r->texts); }

void text_result_free(TextResult *r) {
    if (!r) return;
    text_result_clear(r);
    cx_free(r);
}

int fill_texts(cxdb_reply *reply, TextResult *r) {
    if (cxdb_reply_type(reply) != CXDB_KIND_DATA) return 0;
    ++r->replies;
    r->texts = cxdb_session_string_list_handle(reply, r->texts);
    return 1;
}

TextResult *add_texts(cxdb_reply *reply, TextResult *r) {
    if (cxdb_reply_type(reply) != CXDB_KIND_DATA) return r;
    if (!r) r = static_cast<TextResult *>(cx_zalloc(0, sizeof(TextResult)));
    fill_texts(reply, r);
    return r;
}

PyObject *TextResultRecords::node(Object &self, const char *text, PyObject *typ) {
    Ref t(cxpy::text_out(text));
    return t ? PyObject_CallFunction(typ, "OI", t.get(), self.records.replies) : nullptr;
}

PyObject *ReplacedTexts::node(Object &, const char *text, PyObject *typ) {
    Ref t(cxpy::text_out(text));
    return t ? PyObject_CallOneArg(typ, t.get()) : nullptr;
}

PyObject *DecodedTexts::node(const char *text) { return cxpy::text_out(text); }

}  // namespace hooks

CXDB_RECORD_FAMILY(_FlagTexts, hooks::FlagTexts);
CXDB_RECORD_FAMILY(_TextResult, hooks::TextResultRecords);
CXDB_RECORD_FAMILY(_ReplacedTexts, hooks::ReplacedTexts);

namespace hooks {

namespace {

// The record list of a result list that holds one; a CXIntList only when ints_ok.
cx_list **record_list(PyObject *o, bool ints_ok) {
    const RecordFamily *f = family_of(Py_TYPE(o));
    if (f && f->record_list && (ints_ok || f->type != T_CXIntList)) return f->record_list(o);
    PyErr_SetString(PyExc_TypeError, "a result list of records is required");
    return nullptr;
}

// _records(l): the records of a result list: texts, or a CXIntList's ints.
PyObject *records(PyObject *, PyObject *l) {
    cx_list **list = record_list(l, true);
    if (!list) return nullptr;
    if (PyObject_TypeCheck(l, type(T_CXIntList)))
        return collect(*list, [](cx_list *n) { return PyLong_FromLong(int_of(n)); });
    return collect(*list, [](cx_list *n) { return cxpy::text_out(record_of<char>(n)); });
}

#if CXDB_HAS_STATREADER
// _is_toplist(l): the flag a CXStatreaderList was made with.
PyObject *is_toplist(PyObject *, PyObject *l) {
    if (!PyObject_TypeCheck(l, type(T_CXStatreaderList))) {
        PyErr_SetString(PyExc_TypeError, "a CXStatreaderList is required");
        return nullptr;
    }
    return PyLong_FromLong(reinterpret_cast<StatreaderObject *>(l)->state.is_toplist);
}

#endif

// _fill(l, texts): appends the texts to a result list's records.
PyObject *fill(PyObject *, PyObject *args) {
    PyObject *l, *texts;
    cx_list **list;
    if (!PyArg_ParseTuple(args, "OO", &l, &texts) || !(list = record_list(l, false))) return nullptr;
    Ref it(PyObject_GetIter(texts));
    if (!it) return nullptr;
    while (Ref item{PyIter_Next(it.get())}) {
        cxpy::Text t;
        if (!cxpy::text_in(item.get(), &t)) return nullptr;
        char *copy = cx_strdup(0, t.s);
        cx_list *head = cx_list_append(0, *list, copy);
        if (!head) {
            cx_free(copy);
            return PyErr_NoMemory();
        }
        *list = head;
    }
    return PyErr_Occurred() ? nullptr : none();
}

// The chunks of one of a handle's buffers, whole.
PyObject *handle_chunks(PyObject *h, cx_ringbuf *cxdb_handle::*buffer) {
    if (!cxpy::arg_type_ok(h, type(T_CXDBAPIHandle), "handle")) return nullptr;
    Conn *c = reinterpret_cast<HandleObject *>(h)->conn;
    if (!c) return cxpy::raise_uninitialised(h);
    return cx_test_chunk_data((c->handle->*buffer)->head);
}

// _output_chunks(handle), _input_chunks(handle): the chunks of a handle's output or input buffer.
PyObject *output_chunks(PyObject *, PyObject *h) { return handle_chunks(h, &cxdb_handle::output); }
PyObject *input_chunks(PyObject *, PyObject *h) { return handle_chunks(h, &cxdb_handle::input); }

// _free_chunks(): the chunks on the module's free-chunk list, whole.
PyObject *free_chunks(PyObject *, PyObject *) { return cx_test_chunk_data(cx_ringbuf_pool.head); }
// _released(): how many text records the text families have released so far.
PyObject *released_count(PyObject *, PyObject *) { return as_uint(released); }
// _requests(): (group, name, code) of every request of the message table.
PyObject *requests(PyObject *, PyObject *) {
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (const dbtable::Group &g : dbtable::groups)
        for (const dbtable::Row &row : g.rows) {
            if (!row.encode) continue;
            Ref item(Py_BuildValue("ssI", g.name, row.name, row.code));
            if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
        }
    return out.release();
}

// _request_sample(handle, name): queues the sample request of the named row
// on the connection of a CXDBAPIHandle; its cid.
PyObject *request_sample(PyObject *, PyObject *args) {
    PyObject *handle;
    const char *name;
    if (!PyArg_ParseTuple(args, "Os", &handle, &name) || !cxpy::arg_type_ok(handle, type(T_CXDBAPIHandle), "handle"))
        return nullptr;
    Conn *c = reinterpret_cast<HandleObject *>(handle)->conn;
    if (!c) return cxpy::raise_uninitialised(handle);
    for (const dbtable::Group &g : dbtable::groups)
        for (const dbtable::Row &row : g.rows)
            if (row.encode && strcmp(row.name, name) == 0) return as_uint(row.encode(c->handle));
    return PyErr_Format(PyExc_KeyError, "no request %s", name);
}

// _pump(source, sink, budget=31768): moves the bytes of source (read(n)) to
// sink (write(bytes)) through chunk runs of messages that carry at most
// `budget` bytes each; the number of messages.
PyObject *pump(PyObject *, PyObject *args) {
    constexpr unsigned int kMaxBudget = 31768;
    PyObject *source, *sink;
    unsigned int budget = kMaxBudget;
    if (!PyArg_ParseTuple(args, "OO|I", &source, &sink, &budget)) return nullptr;
    if (budget == 0 || budget > kMaxBudget) return PyErr_Format(PyExc_ValueError, "budget out of range");
    // The argument tuple holds source and sink for the whole call.
    const cxdb_source in = file_source(source);
    const cxdb_sink out = file_sink(sink);
    uint32_t messages = 0;
    for (cxdb::Fill f = cxdb::Fill::more; f == cxdb::Fill::more; ++messages) {
        std::unique_ptr<cx_msg, void (*)(cx_msg *)> m(cx_msg_new(0x1ffff), cx_msg_free);
        cxdb::Writer w(m.get());
        f = cxdb::put_chunks(w, in, budget);
        if (f == cxdb::Fill::failed || cxdb::get_chunks(m.get(), out) < 0) return nullptr;
    }
    return as_uint(messages);
}

// _reply(code, body): a CXMessage holding the reply parsed from a message of
// that code and body, as readmsg hands it out (benchmarks feed replies without
// a connection).
PyObject *make_reply(PyObject *, const A<UInt, "code"> &code, const A<Obj, "body"> &body) {
    char *data;
    Py_ssize_t n;
    if (PyBytes_AsStringAndSize(body.get(), &data, &n) < 0) return nullptr;
    if (n > (Py_ssize_t)CX_MSG_BODY_MAX) return PyErr_Format(PyExc_ValueError, "body too long");
    cx_msg *m = cx_msg_new(code.get());
    if (!m) return PyErr_NoMemory();
    memcpy(m->body, data, (size_t)n);
    m->length = (uint16_t)n;
    cxdb_reply *r = cxdb_reply_parse(m);
    if (!r) return PyErr_Format(PyExc_ValueError, "no reply");
    auto *msg = cxpy::new_instance_of<MessageObject>(type(T_CXMessage));
    if (!msg) {
        cxdb_reply_free(r);
        return nullptr;
    }
    cxdb_reply_free(std::exchange(msg->reply, r));
    return reinterpret_cast<PyObject *>(msg);
}

// The texts as received: defaults whose literals need quotes of the other
// kind or escapes.
PyObject *text_defaults(PyObject *, const A<Str, "quote", Name("it's")> &quote,
                        const A<Str, "quotes", Name("say \"it's\"")> &quotes,
                        const A<Str, "escaped", Name("\\\t\n\r\x01\x7f'")> &escaped,
                        const A<Str, "empty", Name("")> &empty) {
    return tuple(as_text(quote.get()), as_text(quotes.get()), as_text(escaped.get()), as_text(empty.get()));
}

}  // namespace

PyMethodDef functions[] = {
    CXPY_FUNCTION(_reply, make_reply),
    {"_records", records, METH_O, nullptr},
    {"_fill", fill, METH_VARARGS, nullptr},
    {"_output_chunks", output_chunks, METH_O, nullptr},
    {"_input_chunks", input_chunks, METH_O, nullptr},
    {"_free_chunks", free_chunks, METH_NOARGS, nullptr},
    {"_released", released_count, METH_NOARGS, nullptr},
    {"_requests", requests, METH_NOARGS, nullptr},
    {"_request_sample", request_sample, METH_VARARGS, nullptr},
    {"_pump", pump, METH_VARARGS, nullptr},
#if CXDB_HAS_STATREADER
    {"_is_toplist", is_toplist, METH_O, nullptr},
#endif
    {},
};

// Session methods over the stand-ins and the text families.
namespace {
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", _string_list_handle, list_reply<cxdb_session_string_list_handle, PlainRecords<T_CXServicesList>>),
    CXPY_METHOD("Session", _timestamp_handle, timestamp<data_text>),
    CXPY_METHOD("Session", _added_handle, added<id_and_text>),
    CXPY_METHOD("Session", _three_handle, decoded<three_values, as_uint, as_uint, stamp>),
    CXPY_METHOD("Session", _four_handle, decoded<four_values, as_int, as_u64, as_u64, as_u64>),
    CXPY_METHOD("Session", _encode_kinds, encode_kinds),
    CXPY_METHOD("Session", _encode_later, encode_later),
    CXPY_METHOD("Session", _encode_item, encode_item),
    CXPY_METHOD("Session", _encode_with_list, encode_with_list),
    CXPY_METHOD("Session", _defaults, defaults_of),
    CXPY_METHOD("Session", _text_defaults, text_defaults),
    CXPY_METHOD("Session", _flag_texts_handle, list_reply<add_texts, FlagTexts, "lst", true>),
    CXPY_METHOD("Session", _text_result_handle, list_reply<fill_texts, TextResultRecords>),
    CXPY_METHOD("Session", _replaced_texts_handle, list_reply<texts_of, ReplacedTexts>),
    CXPY_METHOD("Session", _texts_handle, decoded_list<texts_of, DecodedTexts>),
};

}  // namespace

}  // namespace hooks

const MethodRows session_rows::test_hooks = hooks::rows;

}  // namespace cxdbmod
