// Reply parsers with shapes of their own: version, statistics zones, channel
// counters, shaping counter entries and the net-object tree.
#include "parsers.h"

#include <array>
#include <vector>

namespace live {

namespace {

PyObject *u64(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// The two-number tuple that the speed, connections and cps attributes and the channel counter
// entries hold.
PyObject *pair(uint64_t a, uint64_t b) { return cxpy::tuple(u64(a), u64(b)); }

}  // namespace

// With nothing after the level, the result is (level, 0, "", ""). Otherwise it is (level, number,
// first, second).
PyObject *parse_version(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    Version v;
    if (!read_version(r, v)) return raise_bad_message();
    if (!v.rest) return cxpy::tuple(PyLong_FromLong(v.level), PyLong_FromLong(0), cxpy::text_out(""), cxpy::text_out(""));
    return cxpy::tuple(PyLong_FromLong(v.level), u64(v.number), Py<Str255>::make(v.first), Py<Str255>::make(v.second));
}

// Keys of a value dict once zone data filled it: name, type, comments, flags
// and the seven figures.
constexpr Py_ssize_t kZoneValueKeys = 11;

// (zone id, (zone name, [{name, type, comments, flags}, ...])); every field required.
PyObject *parse_zone_info(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    layout::ZoneHead::T head;
    // The whole head must be present: zone id, zone name and the count of value records.
    if (!layout::ZoneHead::read_all(r, head)) return raise_bad_message();
    const auto &[id, name, count] = head;
    Ref values(PyList_New(0));
    if (!values) return nullptr;
    for (uint32_t j = 0; j < count; ++j) {
        layout::ZoneValue::T v;
        if (!layout::ZoneValue::read_all(r, v)) return raise_bad_message();
        // Sized for the figures the zone data adds, so the first data message
        // does not grow every value's dict.
        Ref d(_PyDict_NewPresized(kZoneValueKeys));
        // The dict's key order (name, type, comments, flags) differs from the record's field
        // order, which gives comments before type.
        if (!d || !set_item(d.get(), keys[k_name], Py<Str254>::make(std::get<0>(v))) ||
            !set_item(d.get(), keys[k_type], PyLong_FromLong(std::get<2>(v))) ||
            !set_item(d.get(), keys[k_comments], Py<Str254>::make(std::get<1>(v))) ||
            !set_item(d.get(), keys[k_flags], PyLong_FromLong(std::get<3>(v))) || PyList_Append(values.get(), d.get()) < 0)
            return nullptr;
    }
    // The returned tuple is shaped as the script's zone table entry: ZoneTable::zone reads item 1
    // of the entry stored under the zone id.
    return cxpy::tuple(PyLong_FromUnsignedLong(id), cxpy::tuple(Py<Str254>::make(name), values.release()));
}

namespace {

// The script's zone table: {zone id: (zone name, [value dict, ...])}.
struct ZoneTable {
    // info is borrowed from the caller's argument. values holds the current zone's value list and
    // cur the value dict being filled.
    PyObject *info;
    Ref values, cur;

    // Reads info[id][1]. An unknown id leaves the KeyError of the lookup set and returns false.
    bool zone(uint32_t id) {
        Ref key(PyLong_FromUnsignedLong(id));
        Ref zone(key ? PyObject_GetItem(info, key.get()) : nullptr);
        values.reset(zone ? PySequence_GetItem(zone.get(), 1) : nullptr);
        return bool(values);
    }
    // Exact lists with j in range are read directly. Everything else goes through the sequence
    // protocol, which raises IndexError past the end.
    bool entry(uint32_t j) {
        PyObject *list = values.get();
        if (PyList_CheckExact(list) && j < (size_t)PyList_GET_SIZE(list))
            cur = Ref::borrow(PyList_GET_ITEM(list, j));
        else
            cur.reset(PySequence_GetItem(list, (Py_ssize_t)j));
        return bool(cur);
    }
    // On an exact dict, a missing "type" raises the same KeyError that the generic lookup would.
    bool type(long &t) {
        Ref o;
        if (PyDict_CheckExact(cur.get())) {
            o = Ref::borrow(PyDict_GetItemWithError(cur.get(), keys[k_type]));
            if (!o && !PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, keys[k_type]);
        } else {
            o.reset(PyObject_GetItem(cur.get(), keys[k_type]));
        }
        if (!o) return false;
        t = PyLong_AsLong(o.get());
        return !(t == -1 && PyErr_Occurred());
    }
    bool store(Key k, uint64_t v) { return set_item(cur.get(), keys[k], u64(v)); }
    void bad_type() { PyErr_SetNone(PyExc_RuntimeError); }
    void reapers() { PyErr_SetString(PyExc_NotImplementedError, "Multi reapers sysdiagvalues not implemented"); }
};

}  // namespace

// Figures are written into the script's own value dicts as they are read. A message that fails
// part way leaves the dicts it already changed.
PyObject *parse_zone_data(PyObject *, const A<Msg, "m"> &m, const A<Obj, "info"> &info) {
    Reader r(record(m.get()));
    ZoneTable z{info.get(), {}, {}};
    return result(stats_zone_data(r, z));
}

PyObject *parse_channels_info(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    uint32_t count;
    Ref counters(PyList_New(0)), channels(PyDict_New());
    // Both containers are made before reading, so a record that cannot be read raises
    // BadMessageError rather than a memory error.
    if (!counters || !channels) return nullptr;
    if (!r.uint(count)) return raise_bad_message();
    for (uint32_t i = 0; i < count; ++i) {
        layout::Counter::T c;
        if (!layout::Counter::read_all(r, c)) return raise_bad_message();
        Ref item(Py<layout::Counter>::make(c));
        if (!item || PyList_Append(counters.get(), item.get()) < 0) return nullptr;
    }
    // Two counted sections follow each other: counters, then channels.
    if (!r.uint(count)) return raise_bad_message();
    for (uint32_t i = 0; i < count; ++i) {
        layout::Channel::T c;
        if (!layout::Channel::read_all(r, c)) return raise_bad_message();
        const auto &[id, active, name] = c;
        Ref d(PyDict_New()), key(PyLong_FromUnsignedLong(id));
        // set_item takes one reference, so Py_NewRef keeps d alive for the two stores into it that
        // follow.
        if (!d || !key || !set_item(channels.get(), key.get(), Py_NewRef(d.get())) ||
            !set_item(d.get(), keys[k_active], PyBool_FromLong(active)) ||
            !set_item(d.get(), keys[k_name], Py<Str254>::make(name)))
            return nullptr;
    }
    // (channels, counters) is the info pair that parse_channels_data unpacks.
    return cxpy::tuple(channels.release(), counters.release());
}

namespace {

// The channel table of a data message and the keys of its counters: the
// counter name and the name with each of the five suffixes, made once per call
// when the first channel is read.
struct ChannelTable {
    // table and counter_list are borrowed from parse_channels_data's locals, which outlive this
    // object.
    PyObject *table;
    PyObject *counter_list;
    std::vector<std::array<Ref, std::size(kCounterSuffix)>> names;
    bool named = false;
    Ref chan;

    // Each counter item must unpack to (id, name); the id is not used. Slot 0 holds the name
    // itself, and slot s holds the name joined with suffix s.
    bool name_counters() {
        Ref list(PySequence_List(counter_list));
        if (!list) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            Ref id, name;
            if (!unpack2(PyList_GET_ITEM(list.get(), i), id, name)) return false;
            auto &k = names.emplace_back();
            k[0] = std::move(name);
            for (size_t s = 1; s < k.size(); ++s) {
                if (!(k[s] = Ref(PyUnicode_Concat(k[0].get(), keys[kCounterSuffix[s]])))) return false;
                // Interned, so the channel dicts find the keys they hold by identity.
                PyObject *key = k[s].release();
                PyUnicode_InternInPlace(&key);
                k[s].reset(key);
            }
        }
        // Set only after every counter is named, so a failed pass is retried from scratch on the
        // next channel.
        return named = true;
    }
    // Names the counters on the first channel and reads table[id]. An unknown id fails with the
    // lookup's error.
    bool channel(uint32_t id) {
        if (!named && !name_counters()) return false;
        Ref key(PyLong_FromUnsignedLong(id));
        chan.reset(key ? PyObject_GetItem(table, key.get()) : nullptr);
        return bool(chan);
    }
    size_t counters() const { return names.size(); }
    bool store(Key k, uint64_t v) { return set_item(chan.get(), keys[k], u64(v)); }
    bool pair(size_t counter, size_t slot, uint64_t a, uint64_t b) {
        return set_item(chan.get(), names[counter][slot].get(), live::pair(a, b));
    }
};

}  // namespace

// info must be the (channels, counters) pair. Data is stored through a copy made by the channels
// object's own copy method, and only a fully parsed message returns that copy.
PyObject *parse_channels_data(PyObject *, const A<Msg, "m"> &m, const A<Obj, "info"> &info) {
    Ref channels, counters;
    if (!unpack2(info.get(), channels, counters)) return nullptr;
    Ref table(PyObject_CallMethodNoArgs(channels.get(), keys[k_copy]));
    if (!table) return nullptr;
    Reader r(record(m.get()));
    ChannelTable c{table.get(), counters.get(), {}, false, {}};
    Ref done(result(channels_data(r, c)));
    return done ? table.release() : nullptr;
}

// The third item is text or a number, as the entry's text_key chose.
PyObject *parse_shaping_entry(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    ShapingEntry e;
    if (!read_shaping_entry(r, e)) return raise_bad_message();
    const auto &[first, second, flags] = e.head;
    return cxpy::tuple(PyLong_FromUnsignedLong(first), PyLong_FromUnsignedLong(second),
                       e.text_key ? Py<Str254>::make(e.key_text) : PyLong_FromUnsignedLong(e.key), PyLong_FromLong(flags),
                       u64(std::get<0>(e.counts)), u64(std::get<1>(e.counts)));
}

// The message is not read; each reset gives the script a new empty table.
PyObject *parse_net_object_reset(PyObject *, const A<Msg, "m"> &) { return PyDict_New(); }

// New objects of typ, one per addition record: id, parent, name, speed,
// connections, cps. A record cut after its id and parent raises.
PyObject *parse_net_object_add(PyObject *, const A<Msg, "m"> &m, const A<Obj, "typ"> &typ) {
    Reader r(record(m.get()));
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (;;) {
        layout::NetObjectHead::T head;
        // A head that cannot be read ends the records, and the objects built so far are returned.
        if (!layout::NetObjectHead::read_all(r, head)) return list.release();
        // typ is called with no arguments; its instances carry the record's fields as attributes.
        Ref obj(PyObject_CallNoArgs(typ.get()));
        if (!obj || !set_attr(obj.get(), k_id, PyLong_FromUnsignedLong(std::get<0>(head))) ||
            !set_attr(obj.get(), k_parent, PyLong_FromUnsignedLong(std::get<1>(head))))
            return nullptr;
        layout::NetObjectBody::T b;
        if (!layout::NetObjectBody::read_all(r, b)) return raise_bad_message();
        const auto &[name, speed_a, speed_b, conn_a, conn_b, cps_a, cps_b] =
            std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b), std::get<4>(b), std::get<5>(b),
                     std::get<6>(b));
        if (!set_attr(obj.get(), k_name, Py<Str254>::make(name)) || !set_attr(obj.get(), k_speed, pair(speed_a, speed_b)) ||
            !set_attr(obj.get(), k_connections, pair(conn_a, conn_b)) || !set_attr(obj.get(), k_cps, pair(cps_a, cps_b)) ||
            PyList_Append(list.get(), obj.get()) < 0)
            return nullptr;
    }
}

// Applies update records to the objects of the script's table; a record is
// read whole before it changes anything, and ids the table lacks are skipped.
PyObject *parse_net_object_update(PyObject *, const A<Msg, "m"> &m, const A<Obj, "netobjects"> &netobjects) {
    Reader r(record(m.get()));
    for (;;) {
        NetObjectUpdate u;
        switch (read_net_object_update(r, u)) {
        case Record::end: return cxpy::none();
        case Record::bad: return raise_bad_message();
        case Record::ok: break;
        }
        Ref key(PyLong_FromUnsignedLong(u.id));
        // Ids missing from the script's table are skipped after their record has been read, so the
        // reader stays aligned with the next record.
        int known = key ? PySequence_Contains(netobjects.get(), key.get()) : -1;
        if (known < 0) return nullptr;
        if (!known) continue;
        Ref obj(PyObject_GetItem(netobjects.get(), key.get()));
        // Only mask bits 0x02 (speed), 0x04 (connections) and 0x10 (cps) change attributes here;
        // any other bit changes nothing.
        if (!obj || ((u.mask & 0x02) && !set_attr(obj.get(), k_speed, pair(u.speed[0], u.speed[1]))) ||
            ((u.mask & 0x04) && !set_attr(obj.get(), k_connections, pair(u.connections[0], u.connections[1]))) ||
            ((u.mask & 0x10) && !set_attr(obj.get(), k_cps, pair(u.cps[0], u.cps[1]))))
            return nullptr;
    }
}

}  // namespace live
