// Session methods of the user messages, the internal user_setup_user that
// makes a user record from a script's values, and the record family of the
// user list (CXUserList, converted node by node into dictionaries).
#include "convert.h"
#include "records.h"

#include "cx_alloc.h"
#include "cx_random.h"
#include "cxdb_user.h"

namespace cxdbmod {

namespace {

// ---- CXUserList

PyObject *hosts_of(const cxdb_user &u) {
    return collect(u.hosts, [](cx_list *n) { return cxpy::text_out(record_of<char>(n)); });
}

// The password is never shown.
const Fields user_fields{
    field<"id", &cxdb_user::id, as_int>(),
    field<"name", &cxdb_user::name>(),
    field<"readbm", &cxdb_user::readbm>(),
    field<"writebm", &cxdb_user::writebm>(),
    field<"survbm", &cxdb_user::survbm>(),
    field<"flags", &cxdb_user::flags>(),
    computed<"hosts", hosts_of>(),
};

PyObject *user_node(ResultListObject *, cx_list *node) {
    PyObject *d = dict_of(*record_of<cxdb_user>(node), user_fields);
    if (!d) cxpy::add_traceback(CX_MODULE_NAME ".CXUserList.convert_node");
    return d;
}
const ResultListMethods user_list_methods = {user_node};

// Its records go with cxdb_user_list_free alone, hosts and all.
struct UserRecords : RecordList<cxdb_user, cxdb_user_list_free> {
    static constexpr TypeId type = T_CXUserList;
    static constexpr std::nullptr_t init = nullptr;
    static constexpr TypeId base = T_ResultList;
    static constexpr const ResultListMethods *result_list = &user_list_methods;
};

// ---- a user record from a script's values

// A user record for one request: its hosts are released and its password
// wiped with it.
struct UserRequest {
    cxdb_user u{};
    UserRequest() = default;
    UserRequest(const UserRequest &) = delete;
    ~UserRequest() {
        cx_list_free_full(u.hosts);
        cx_wipe(u.password, sizeof u.password);
    }
};

bool text_into(PyObject *o, char *dst, size_t size) {
    cxpy::Text t;
    if (!cxpy::text_in(o, &t)) return false;
    cx_strlcpy(dst, t.s, size);
    return true;
}

template <class T>
bool mask_into(PyObject *o, T &dst) {
    cxpy::Masked<T> m;
    if (!cxpy::Masked<T>::in(o, &m)) return false;
    dst = m.get();
    return true;
}

// Each host a text of at most 255 bytes, put in front of the ones before it.
bool hosts_into(PyObject *hosts, cx_list *&list) {
    cxpy::Each<cxpy::Str> texts;
    texts.v = hosts;
    if (!texts.after("hosts")) return false;
    for (const cxpy::Str &t : texts.get()) {
        char host[CXDB_USER_TEXT_SIZE];
        cx_strlcpy(host, t.get(), sizeof host);
        char *s = cx_strdup(0, host);
        cx_list *node = cx_list_prepend(0, list, s);
        if (!node) {
            cx_free(s);
            PyErr_NoMemory();
            return false;
        }
        list = node;
    }
    return true;
}

// The script's values, in order: the password goes straight from the
// script's object into a buffer of its own, wiped when released.
using UserValues = std::array<PyObject *, 8>;  // _id, name, password, readbm, writebm, survbm, flags, hosts

Cid user_request(SessionObject &s, uint32_t (*enc)(cxdb_handle *, uint32_t, const cxdb_user *),
                 const UserValues &v) {
    UserRequest req;
    if (session_methods.user_setup_user(&s, &req.u, v.data()) < 0) return Cid::error();
    Link l;
    Link::from(reinterpret_cast<PyObject *>(&s), l);
    return Cid{enc(l.h, l.sid, &req.u)};
}

Cid user_add(SessionObject &s, const A<Obj, "name"> &name, const A<Obj, "password"> &password,
             const A<Obj, "readbm"> &readbm, const A<Obj, "writebm"> &writebm, const A<Obj, "survbm"> &survbm,
             const A<Obj, "flags"> &flags, const A<Obj, "hosts"> &hosts) {
    Ref zero(PyLong_FromLong(0));
    if (!zero) return Cid::error();
    return user_request(s, cxdb_user_add,
                        {zero.get(), name.get(), password.get(), readbm.get(), writebm.get(), survbm.get(),
                         flags.get(), hosts.get()});
}

Cid user_modify(SessionObject &s, const A<Obj, "_id"> &id, const A<Obj, "name"> &name,
                const A<Obj, "password"> &password, const A<Obj, "readbm"> &readbm, const A<Obj, "writebm"> &writebm,
                const A<Obj, "survbm"> &survbm, const A<Obj, "flags"> &flags, const A<Obj, "hosts"> &hosts) {
    return user_request(s, cxdb_user_modify,
                        {id.get(), name.get(), password.get(), readbm.get(), writebm.get(), survbm.get(), flags.get(),
                         hosts.get()});
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", user_list, encode<cxdb_user_list>),
    CXPY_METHOD("Session", user_list_handle, list_reply<cxdb_user_list_handle, UserRecords>),
    CXPY_METHOD("Session", user_auth,
                encode<cxdb_user_auth, A<Later<Str>, "username">, A<Later<Secret>, "password">,
                       A<Later<Str>, "ipaddress">>),
    CXPY_METHOD("Session", user_auth_handle, decoded<cxdb_user_auth_handle, as_int, as_u64, as_u64, as_u64>),
    CXPY_METHOD("Session", user_add, user_add),
    CXPY_METHOD("Session", user_add_handle, decoded<cxdb_user_add_handle, as_uint>),
    CXPY_METHOD("Session", user_modify, user_modify),
    CXPY_METHOD("Session", user_remove, encode<cxdb_user_remove, A<Mask32, "_id">>),
};

}  // namespace

// _id by the signed 32-bit conversion; name and password texts of at most 255
// bytes; the masks keeping their low 64 bits, flags its low 32; each host a
// text. What is made before an error stays in the record for its owner to
// release.
int user_setup_user(SessionObject *, void *record, PyObject *const *v) {
    cxdb_user &u = *static_cast<cxdb_user *>(record);
    u = cxdb_user{};
    int32_t id;
    bool ok = cxpy::int32_in(v[0], &id) && text_into(v[1], u.name, sizeof u.name);
    if (ok) {
        u.id = (uint32_t)id;
        cxpy::Secret password;
        ok = cxpy::Secret::in(v[2], &password);
        if (ok) cx_strlcpy(u.password, password.get(), sizeof u.password);
    }
    ok = ok && mask_into(v[3], u.readbm) && mask_into(v[4], u.writebm) && mask_into(v[5], u.survbm) &&
         mask_into(v[6], u.flags) && hosts_into(v[7], u.hosts);
    if (ok) return 0;
    cxpy::add_traceback(CX_MODULE_NAME ".Session.user_setup_user");
    return -1;
}

CXDB_RECORD_FAMILY(CXUserList, UserRecords);

const MethodRows session_rows::user = rows;

}  // namespace cxdbmod
