// Session methods of the channel messages and the record family of their
// list (CXChannelList, newest first).
#include "convert.h"
#include "records.h"

#include "cx_alloc.h"
#include "cxdb_channel.h"

namespace cxdbmod {

namespace {

const Fields channel_fields{
    field<"id", &cxdb_channel::id>(),
    field<"active", &cxdb_channel::active, truth>(),
    field<"description", &cxdb_channel::description>(),
    field<"internal", &cxdb_channel::internal>(),
    field<"internal_media", &cxdb_channel::internal_media, as_int>(),
    field<"external", &cxdb_channel::external>(),
    field<"external_media", &cxdb_channel::external_media, as_int>(),
};

struct ChannelRecords : RecordList<cxdb_channel, cxdb_channel_list_free> {
    static constexpr TypeId type = T_CXChannelList;
    static PyObject *node(Object &, const cxdb_channel *c, PyObject *typ) {
        return call_kw(typ, {}, *c, channel_fields);
    }
};

// Attribute name of channel, interned once.
const Key kId{"id"}, kActive{"active"}, kDescription{"description"}, kInternal{"internal"}, kExternal{"external"};

// The attribute name of ob as a text of at most size - 1 bytes: false when
// it is missing or no text.
bool text_attr(PyObject *ob, const Key &name, char *dst, size_t size) {
    Ref v(PyObject_GetAttr(ob, name.get()));
    cxpy::Text t;
    if (!v || !cxpy::text_in(v.get(), &t)) return false;
    cx_strlcpy(dst, t.s, size);
    return true;
}

// The channel's attributes, read in order: id (low 32 bits), active (int(),
// low byte, no truth test), description, internal, external (the last two
// checked although the request carries neither).
bool channel_of(PyObject *ob, cxdb_channel &c) {
    Ref id(PyObject_GetAttr(ob, kId.get()));
    unsigned long v;
    if (!id || ((v = PyLong_AsUnsignedLongMask(id.get())) == (unsigned long)-1 && PyErr_Occurred())) return false;
    c.id = (uint32_t)v;
    Ref active(PyObject_GetAttr(ob, kActive.get()));
    PyObject *int_ = active ? builtin("int") : nullptr;
    Ref n(int_ ? PyObject_CallOneArg(int_, active.get()) : nullptr);
    if (!n || !PyLong_Check(n.get())) {
        if (n) PyErr_Format(PyExc_TypeError, "Cannot convert %s to int", Py_TYPE(n.get())->tp_name);
        return false;
    }
    c.active = (uint8_t)PyLong_AsUnsignedLongMask(n.get());
    return text_attr(ob, kDescription, c.description, sizeof c.description) &&
           text_attr(ob, kInternal, c.internal, sizeof c.internal) &&
           text_attr(ob, kExternal, c.external, sizeof c.external);
}

Cid channel_update(Link l, const A<Obj, "channel"> &channel, const A<Int, "internal_media"> &internal_media,
                   const A<Int, "external_media"> &external_media) {
    cxdb_channel c{};
    if (!channel_of(channel.get(), c)) return Cid::error();
    c.internal_media = (uint32_t)internal_media.get();
    c.external_media = (uint32_t)external_media.get();
    return Cid{cxdb_channel_update(l.h, l.sid, &c)};
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", channel_list, encode<cxdb_channel_list>),
    CXPY_METHOD("Session", channel_list_handle, list_reply<cxdb_channel_list_handle, ChannelRecords>),
    CXPY_METHOD("Session", channel_set_active, encode<cxdb_channel_set_active, A<Int, "id">, A<Flag, "active">>),
    CXPY_METHOD("Session", channel_update, channel_update),
};

}  // namespace

CXDB_RECORD_FAMILY(CXChannelList, ChannelRecords);

const MethodRows session_rows::channel = rows;

}  // namespace cxdbmod
