// Reply parsers whose shape is their own: they read a layout of wire.h and
// fill or update the script's containers as they go.
#pragma once
#include "live.h"

namespace live {

// Returns (level, number, first, second).
PyObject *parse_version(PyObject *, const A<Msg, "m"> &m);
// Returns (zone id, (zone name, [value dict, ...])).
PyObject *parse_zone_info(PyObject *, const A<Msg, "m"> &m);
// info maps each zone id to the (name, values) pair that parse_zone_info built; the value dicts
// are filled in place.
PyObject *parse_zone_data(PyObject *, const A<Msg, "m"> &m, const A<Obj, "info"> &info);
// Returns the (channels, counters) pair that parse_channels_data takes as info.
PyObject *parse_channels_info(PyObject *, const A<Msg, "m"> &m);
PyObject *parse_channels_data(PyObject *, const A<Msg, "m"> &m, const A<Obj, "info"> &info);
PyObject *parse_shaping_entry(PyObject *, const A<Msg, "m"> &m);
PyObject *parse_net_object_reset(PyObject *, const A<Msg, "m"> &m);
// Returns new typ objects with id, parent, name, speed, connections and cps set.
PyObject *parse_net_object_add(PyObject *, const A<Msg, "m"> &m, const A<Obj, "typ"> &typ);
// netobjects is the script's table keyed by object id; its objects are changed in place.
PyObject *parse_net_object_update(PyObject *, const A<Msg, "m"> &m, const A<Obj, "netobjects"> &netobjects);

PyObject *parse_host_add(PyObject *, const A<Msg, "m"> &m, const A<Obj, "typ"> &typ, const A<Obj, "hosts"> &hosts);
PyObject *parse_host_update(PyObject *, const A<Msg, "m"> &m, const A<Obj, "hosts"> &hosts);
PyObject *parse_service_add(PyObject *, const A<Msg, "m"> &m);
PyObject *parse_service_update(PyObject *, const A<Msg, "m"> &m);
PyObject *parse_shaping_object(PyObject *, const A<Msg, "m"> &m, const A<Obj, "d"> &d);
PyObject *parse_strtbl_begin(PyObject *, const A<Msg, "m"> &m);
PyObject *parse_strtbl_entries(PyObject *, const A<Msg, "m"> &m);
PyObject *parse_fw_entry(PyObject *, const A<Msg, "m"> &m);

}  // namespace live
