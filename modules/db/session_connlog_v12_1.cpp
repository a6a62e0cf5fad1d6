// Session methods of the connection search, in place of the connection log,
// and its record family: CXConnsearchList gathers the hits of every reply
// message and converts each hit into a dict.
#include "convert.h"
#include "records.h"

#include "cx_alloc.h"
#include "cxdb_connsearch.h"

namespace cxdbmod {

namespace {

// Reads the 32-bit member picked by M out of a hit and returns its text from ipv4_to_string; one
// instance serves server and another client, so both addresses share one converter.
template <uint32_t cxdb_connsearch_hit::*M>
PyObject *address(const cxdb_connsearch_hit &h) {
    return ipv4_to_string(h.*M);
}

// The keys of each hit's dict: six members copied as their own values and the two addresses made
// into text by address.
const Fields hit_fields{
    field<"client_port", &cxdb_connsearch_hit::client_port>(),
    field<"server_port", &cxdb_connsearch_hit::server_port>(),
    field<"protocol", &cxdb_connsearch_hit::protocol>(),
    field<"service", &cxdb_connsearch_hit::service>(),
    field<"serverhostname", &cxdb_connsearch_hit::serverhostname>(),
    field<"time", &cxdb_connsearch_hit::time>(),
    computed<"server", address<&cxdb_connsearch_hit::server>>(),
    computed<"client", address<&cxdb_connsearch_hit::client>>(),
};

// typ is not used.
struct ConnsearchRecords : RecordList<cxdb_connsearch_hit, cxdb_connsearch_free> {
    static constexpr TypeId type = T_CXConnsearchList;
    // Each hit becomes a dict through hit_fields; the Object is not read.
    static PyObject *node(Object &, const cxdb_connsearch_hit *h, PyObject *) { return dict_of(*h, hit_fields); }
};

// The criteria of a search, each put in front; released with the list.
class Criteria {
public:
    // Frees the list and every criterion it holds, so each early return of connsearch_search
    // releases what was built so far.
    ~Criteria() { cx_list_free_full(head_); }
    cx_list *get() const { return head_; }
    // Allocates a zeroed criterion tagged CXDB_ID_CONNSEARCH and puts it in front, so the list
    // ends up reversed: with only timefr and timeto given, timeto comes first in the list.
    cxdb_connsearch_criterion *add(uint32_t type) {
        auto *c = static_cast<cxdb_connsearch_criterion *>(
            cx_zalloc(CXDB_ID_CONNSEARCH, sizeof(cxdb_connsearch_criterion)));
        head_ = cx_list_prepend(0, head_, c);
        c->type = type;
        return c;
    }

private:
    cx_list *head_ = nullptr;
};

template <Name N>
using Crit = A<Obj, N, &defaults::none>;

// Unlike the Crit arguments, timefr and timeto have no default and must be passed.
Cid connsearch_search(Link l, const A<Obj, "timefr"> &timefr, const A<Obj, "timeto"> &timeto,
                      const Crit<"server"> &server, const Crit<"serverport"> &serverport, const Crit<"client"> &client,
                      const Crit<"clientport"> &clientport, const Crit<"service"> &service,
                      const Crit<"serverhostname"> &serverhostname, const Crit<"protocol"> &protocol,
                      const A<Int, "max_hits", 50> &max_hits, const A<UInt, "offset", 0u> &offset) {
    // In the order the criteria are made, each put in front of the others.
    const struct {
        // Borrowed from the argument wrapper; it is not released here.
        PyObject *arg;
        // The criterion's code, taken from the connection log's CXDB_CONNLOG_* codes.
        uint32_t type;
        // Chooses text conversion (true) or conversion into the 32-bit value (false).
        bool text;
    } args[] = {
        {timefr.get(), CXDB_CONNLOG_STARTTIME, false},      {timeto.get(), CXDB_CONNLOG_ENDTIME, false},
        {server.get(), CXDB_CONNLOG_SERVER, false},         {serverport.get(), CXDB_CONNLOG_SERVERPORT, false},
        {client.get(), CXDB_CONNLOG_CLIENT, false},         {clientport.get(), CXDB_CONNLOG_CLIENTPORT, false},
        {serverhostname.get(), CXDB_CONNLOG_SERVERHOSTNAME, true}, {service.get(), CXDB_CONNLOG_SERVICE, true},
        {protocol.get(), CXDB_CONNLOG_PROTOCOL, false},
    };
    Criteria crits;
    for (const auto &a : args) {
        // A None argument adds no criterion, except for the start and end times, which always add
        // one and go to the number conversion even when None.
        if (a.arg == Py_None && a.type != CXDB_CONNLOG_STARTTIME && a.type != CXDB_CONNLOG_ENDTIME) continue;
        cxdb_connsearch_criterion *c = crits.add(a.type);
        if (a.text) {
            Text t;
            if (!text_in(a.arg, &t)) return Cid::error();
            cx_strlcpy(c->text, t.s, CXDB_CONNSEARCH_TEXT_SIZE - 1);  // 254 characters kept
        } else {
            Masked<uint32_t> m;
            if (!Masked<uint32_t>::in(a.arg, &m)) return Cid::error();
            c->value = m.get();
        }
    }
    // max_hits is cast to unsigned, so -1 goes out as 4294967295; crits still owns the list and
    // frees it when this returns, after the call.
    return Cid{cxdb_connsearch_search(l.h, l.sid, crits.get(), (uint32_t)max_hits.get(), offset.get())};
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", connsearch_search, connsearch_search),
    CXPY_METHOD("Session", connsearch_search_handle, list_reply<cxdb_connsearch_search_handle, ConnsearchRecords>),
};

}  // namespace

// Makes ConnsearchRecords the record family CXConnsearchList, which connsearch_search_handle fills
// through list_reply.
CXDB_RECORD_FAMILY(CXConnsearchList, ConnsearchRecords);

// Fills the same session_rows::connlog slot that the connection log's rows fill, so one of the two
// files stands in for the other.
const MethodRows session_rows::connlog = rows;

}  // namespace cxdbmod
