// Argument kinds of requests whose fields are more than one value each: packet
// bytes and the criteria of a rule test. Both are converted whole before the
// message is made, so a failing conversion queues nothing.
#include "live.h"

#include <memory>

namespace live {

bool PacketBase::take(size_t max) {
    if (PyObject_GetBuffer(v, &view, PyBUF_SIMPLE) < 0) return false;
    held = true;  // a bytearray cannot be resized until its bytes are in the message
    if ((size_t)view.len > max) {
        PyErr_Format(PyExc_ValueError, "Max %zu bytes of packet data", max);
        return false;
    }
    return true;
}

void PacketBase::release() const {
    if (held) PyBuffer_Release(&view);
    held = false;
}

void put(Writer &w, const PacketBase &p) {
    w.uint<uint32_t>((uint32_t)p.view.len);
    w.bytes(p.view.buf, (size_t)p.view.len);
    p.release();
}

namespace {

enum class Field : uint8_t { u32, u8, u16, ipv4, text, properties };
struct Criterion {
    Key key;
    uint8_t bit;  // the VIRTUAL_COND_* number
    Field field;
};
// In the order their fields follow the mask (not the order of the bits).
constexpr Criterion kCriteria[] = {
    {k_vlanin, 0, Field::u32},      {k_vlanout, 1, Field::u32},     {k_mplsin, 2, Field::u32},
    {k_mplsout, 3, Field::u32},     {k_dscpin, 14, Field::u32},     {k_dscpout, 15, Field::u32},
    {k_channelin, 16, Field::u32},  {k_channelout, 17, Field::u32}, {k_protocol, 4, Field::u8},
    {k_clientip, 5, Field::ipv4},   {k_serverip, 6, Field::ipv4},   {k_clientport, 7, Field::u16},
    {k_serverport, 8, Field::u16},  {k_service, 9, Field::text},    {k_hxb, 11, Field::u32},
    {k_properties, 12, Field::properties},
};
constexpr size_t kMaxProperties = 255;  // the count is one byte

bool text(Writer &w, PyObject *o) {
    cxpy::Text t;
    if (!cxpy::text_in(o, &t)) return false;
    w.text(t.s, (size_t)t.len);
    return true;
}

// The low bits of a number taken as signed 32-bit.
template <class T>
bool low_bits(Writer &w, PyObject *o) {
    int32_t v;
    if (!cxpy::int32_in(o, &v)) return false;
    w.uint<T>((T)v);
    return true;
}

bool u32_of(Writer &w, PyObject *o) {
    NumberBits n;
    if (!NumberBits::in(o, &n)) return false;
    w.uint<uint32_t>(n.get());
    return true;
}

// Address text through the module's socket.inet_aton and struct.unpack("!L").
bool ipv4(Writer &w, PyObject *o) {
    Ref module(PyImport_ImportModule(CX_MODULE_NAME));
    Ref socket(module ? PyObject_GetAttrString(module.get(), "socket") : nullptr);
    Ref packed(socket ? PyObject_CallMethodOneArg(socket.get(), keys[k_inet_aton], o) : nullptr);
    Ref structmod(packed ? PyObject_GetAttrString(module.get(), "struct") : nullptr);
    Ref unpacked(structmod ? PyObject_CallMethod(structmod.get(), "unpack", "sO", "!L", packed.get()) : nullptr);
    Ref first(unpacked ? PySequence_GetItem(unpacked.get(), 0) : nullptr);
    return first && u32_of(w, first.get());
}

// u8 count, then a key and a value string per pair of the sequence. The pairs
// are taken as the sequence holds them on entry: unpacking one may run code
// that changes the script's sequence.
bool properties(Writer &w, PyObject *o) {
    Ref items(cxpy::items_of(o, "properties must be a sequence of pairs"));
    if (!items) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if ((size_t)n > kMaxProperties) {
        PyErr_Format(PyExc_ValueError, "Max %zu properties", kMaxProperties);
        return false;
    }
    w.uint<uint8_t>((uint8_t)n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref key, value;
        if (!unpack2(PyTuple_GET_ITEM(items.get(), i), key, value) || !text(w, key.get()) || !text(w, value.get()))
            return false;
    }
    return true;
}

}  // namespace

// Each key is tested once: the mask and the fields always agree, whatever the
// script's mapping answers.
bool Criteria::after(const char *) {
    bool present[std::size(kCriteria)];
    for (size_t i = 0; i < std::size(kCriteria); ++i) {
        int has = PySequence_Contains(v, keys[kCriteria[i].key]);
        if (has < 0) return false;
        present[i] = has;
        if (has) mask |= 1u << kCriteria[i].bit;
    }
    auto scratch = std::make_unique<cx_msg>();
    Writer w(scratch.get());
    for (size_t i = 0; i < std::size(kCriteria); ++i) {
        if (!present[i]) continue;
        Ref value(PyObject_GetItem(v, keys[kCriteria[i].key]));
        if (!value) return false;
        bool ok = false;
        switch (kCriteria[i].field) {
        case Field::u32: ok = u32_of(w, value.get()); break;
        case Field::u8: ok = low_bits<uint8_t>(w, value.get()); break;
        case Field::u16: ok = low_bits<uint16_t>(w, value.get()); break;
        case Field::ipv4: ok = ipv4(w, value.get()); break;
        case Field::text: ok = text(w, value.get()); break;
        case Field::properties: ok = properties(w, value.get()); break;
        }
        if (!ok) return false;
    }
    fits = w.ok();
    fields.assign(reinterpret_cast<const char *>(scratch->body), scratch->length);
    return true;
}

void put(Writer &w, const Criteria &c) {
    w.uint<uint32_t>(c.mask);
    if (!c.fits) w.fail();
    w.bytes(c.fields.data(), c.fields.size());
}

}  // namespace live
