// Reply parsers of the host table, services, shaping objects, string tables
// and the firewall log: they read a record with the walkers of wire.h and then
// create or update the script's objects and containers.
#include "parsers.h"

namespace live {

namespace {

PyObject *u32(uint32_t v) { return PyLong_FromUnsignedLong(v); }

// -1: raised; else whether key is in the script's container (its `in`).
int contains(PyObject *container, PyObject *key) {
    return PyDict_CheckExact(container) ? PyDict_Contains(container, key) : PySequence_Contains(container, key);
}

template <class A, class B>
PyObject *pair_of(A a, B b) {
    return cxpy::tuple(PyLong_FromLongLong(a), PyLong_FromLongLong(b));
}

// _handleHostUpdateData: sets on the host, in wire order, the attribute of
// each group read whole; a cut record then raises BadMessageError.
bool host_update_data(PyObject *h, const HostGroups &g, bool cut) {
    return internal(LIVE_NAME(_handleHostUpdateData), [&] {
        return (!(g.got & kHostSpeed) || set_attr(h, k_speed, pair_of(g.speed[0], g.speed[1]))) &&
               (!(g.got & kHostConnections) ||
                set_attr(h, k_connections, pair_of(g.connections[0], g.connections[1]))) &&
               (!(g.got & kHostCps) || set_attr(h, k_cps, pair_of(g.cps[0], g.cps[1]))) &&
               (!(g.got & kHostConnprot) || set_attr(h, k_connprot, PyLong_FromLong(g.connprot))) &&
               (!(g.got & kHostNetObjects) || set_attr(h, k_netobjects, Py<layout::ObjectIds>::make(g.netobjects))) &&
               (!cut || raise_bad_message());
    });
}

// The notice for an addition of a host id the table holds already, on the
// script's sys.stdout.
bool duplicate_notice() {
    Ref out = Ref::borrow(PySys_GetObject("stdout"));
    if (!out) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        return false;
    }
    return PyFile_WriteString("Strang! hostid already in hosts\n", out.get()) == 0;
}

}  // namespace

// Each whole record makes a host with typ(id) and stores it in hosts under
// the id; a record cut after its id raises before typ sees it.
PyObject *parse_host_add(PyObject *, const A<Msg, "m"> &m, const A<Obj, "typ"> &typ, const A<Obj, "hosts"> &hosts) {
    Reader r(record(m.get()));
    for (;;) {
        HostAdd h;
        switch (read_host_add(r, h)) {
        case Record::end: return cxpy::none();
        case Record::bad: return raise_bad_message();
        case Record::ok: break;
        }
        Ref key(u32(h.id));
        int known = key ? contains(hosts.get(), key.get()) : -1;
        if (known < 0 || (known && !duplicate_notice())) return nullptr;
        Ref host(PyObject_CallOneArg(typ.get(), key.get()));
        if (!host || !set_attr(host.get(), k_netobjects, Py<layout::ObjectIds>::make(h.netobjects)) ||
            !set_attr(host.get(), k_addr, dotted(h.addr)) || !host_update_data(host.get(), h.g, false) ||
            !set_item(hosts.get(), key.get(), Py_NewRef(host.get())))
            return nullptr;
    }
}

// Each record updates the host stored under its id (the lookup's own error
// when there is none); a cut record keeps the groups read before the cut.
PyObject *parse_host_update(PyObject *, const A<Msg, "m"> &m, const A<Obj, "hosts"> &hosts) {
    Reader r(record(m.get()));
    for (;;) {
        HostUpdate u;
        const Record rec = read_host_update(r, u);
        if (rec == Record::end) return cxpy::none();
        if (!u.has_mask) return raise_bad_message();
        Ref key(u32(u.id));
        Ref host(key ? PyObject_GetItem(hosts.get(), key.get()) : nullptr);
        if (!host || !host_update_data(host.get(), u.g, rec == Record::bad)) return nullptr;
    }
}

namespace {

// _handleServiceData: the thirteen figures into d; a cut raises.
bool service_data(PyObject *d, const Service &s, bool cut) {
    using Figures = Dict<layout::ServiceFigures, k_in_speed, k_out_speed, k_in, k_out, k_in_cps, k_out_cps, k_conns,
                         k_in_quality_pkts, k_out_quality_pkts, k_in_quality_int_issues, k_in_quality_ext_issues,
                         k_out_quality_int_issues, k_out_quality_ext_issues>;
    return internal(LIVE_NAME(_handleServiceData),
                    [&] { return cut ? raise_bad_message() != nullptr : Py<Figures>::fill(d, s.figures); });
}

// {service id: record dict} of the whole records; any cut record raises and
// nothing of the message is returned.
PyObject *services(PyObject *msg, bool with_objs) {
    Reader r(record(msg));
    Ref result(PyDict_New());
    if (!result) return nullptr;
    for (;;) {
        Service s;
        const Record rec = read_service(r, with_objs, s);
        if (rec == Record::end) return result.release();
        if (rec == Record::bad && with_objs && !s.has_objs) return raise_bad_message();
        Ref d(_PyDict_NewPresized(14)), key(u32(s.id));
        if (!d || !key || (with_objs && !set_item(d.get(), keys[k_objs], Py<layout::ObjectIds>::make(s.objs))) ||
            !service_data(d.get(), s, rec == Record::bad) || !set_item(result.get(), key.get(), Py_NewRef(d.get())))
            return nullptr;
    }
}

}  // namespace

PyObject *parse_service_add(PyObject *, const A<Msg, "m"> &m) { return services(m.get(), true); }
PyObject *parse_service_update(PyObject *, const A<Msg, "m"> &m) { return services(m.get(), false); }

namespace {

// Keys of the kept values of a counter record, in wire order.
constexpr Key kShapingObjectKeys[kShapingObjectValues] = {
    k_copies,          k_connections,     k_in_rx_bytes,    k_in_tx_bytes,    k_in_rx_bps,       k_in_tx_bps,
    k_in_rx_packets,   k_in_tx_packets,   k_in_rx_pps,      k_in_tx_pps,      k_in_total_drops,  k_in_drops_per_s,
    k_in_total_marks,  k_in_marks_per_s,  k_in_max_latency, k_in_avg_q,       k_in_max_q,        k_out_rx_bytes,
    k_out_tx_bytes,    k_out_rx_bps,      k_out_tx_bps,     k_out_rx_packets, k_out_tx_packets,  k_out_rx_pps,
    k_out_tx_pps,      k_out_total_drops, k_out_drops_per_s, k_out_total_marks, k_out_marks_per_s, k_out_max_latency,
    k_out_avg_q,       k_out_max_q,
};

}  // namespace

// One shaping-object message into the script's table d: the entry of the id is
// made (a new dict) when d lacks it; a name record sets "name", a counter
// record its 32 values, those read before a cut included. The values reach the
// entry in one update call, so an entry that refuses them keeps what it held,
// and an entry made here is taken out again when d cannot hand it back.
PyObject *parse_shaping_object(PyObject *, const A<Msg, "m"> &m, const A<Obj, "d"> &d) {
    Reader r(record(m.get()));
    ShapingObject o;
    const bool whole = read_shaping_object(r, o);
    if (o.stage == ShapingObject::nothing) return raise_bad_message();
    Ref values(PyDict_New()), key(u32(o.id));
    if (!values || !key) return nullptr;
    if (o.stage == ShapingObject::has_head && o.kind == kShapingName && o.has_name &&
        !set_item(values.get(), keys[k_name], Py<Chars<511>>::make(o.name)))
        return nullptr;
    for (size_t i = 0; i < o.count; ++i)
        if (!set_item(values.get(), keys[kShapingObjectKeys[i]], PyLong_FromUnsignedLongLong(o.values[i]))) return nullptr;
    int known = contains(d.get(), key.get());
    if (known < 0 || (!known && !set_item(d.get(), key.get(), PyDict_New()))) return nullptr;
    Ref entry(PyObject_GetItem(d.get(), key.get()));
    if (!entry) {
        if (!known) {
            PyObject *et, *ev, *tb;
            PyErr_Fetch(&et, &ev, &tb);
            if (PyObject_DelItem(d.get(), key.get()) < 0) PyErr_Clear();
            PyErr_Restore(et, ev, tb);
        }
        return nullptr;
    }
    if (PyDict_Size(values.get()) > 0) {
        int done = PyDict_CheckExact(entry.get()) ? PyDict_Update(entry.get(), values.get())
                                                  : (Ref(PyObject_CallMethod(entry.get(), "update", "O", values.get())) ? 0 : -1);
        if (done < 0) return nullptr;
    }
    return whole ? cxpy::none() : raise_bad_message();
}

namespace {

// handleStrtblEntries' loop: (number, text) of each whole entry; a string cut
// raises, an entry cut at its first or last word ends the list.
PyObject *strtbl_entries(Reader &r) {
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (;;) {
        layout::StrtblEntry::T e;
        switch (layout::StrtblEntry::read(r, e)) {
        case 1: return raise_bad_message();
        case 3: break;
        default: return list.release();
        }
        Ref item(cxpy::tuple(u32(std::get<0>(e)), Py<Chars<4095>>::make(std::get<1>(e))));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
}

}  // namespace

PyObject *parse_strtbl_entries(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    return strtbl_entries(r);
}

// The table number, then the entries of the same message as
// handleStrtblEntries reads them (named in the traceback when they raise).
PyObject *parse_strtbl_begin(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    uint32_t table;
    if (!r.uint(table)) return raise_bad_message();
    Ref entries;
    if (!internal(LIVE_NAME(handleStrtblEntries), [&] { return bool(entries = Ref(strtbl_entries(r))); })) return nullptr;
    return cxpy::tuple(u32(table), entries.release());
}

// Fields 1 to 11 are required; "properties" is left out when it is cut.
PyObject *parse_fw_entry(PyObject *, const A<Msg, "m"> &m) {
    using Entry = Dict<layout::FwEntry, k_time, k_type, k_client, k_server, k_clientport, k_serverport, k_protocol,
                       k_clienthostname, k_serverhostname, k_service, k_rule>;
    Reader r(record(m.get()));
    layout::FwEntry::T e;
    if (!layout::FwEntry::read_all(r, e)) return raise_bad_message();
    Ref d(Py<Entry>::make(e));
    Text properties;
    if (!d || (layout::FwProperties::read(r, properties) &&
               !set_item(d.get(), keys[k_properties], Py<layout::FwProperties>::make(properties))))
        return nullptr;
    return d.release();
}

}  // namespace live
