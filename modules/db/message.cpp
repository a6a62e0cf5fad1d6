// CXMessage: one received reply record. A CXMessage the script made holds
// none and answers as a reply of kind 4 without cid or text.
#include "methods.h"

namespace cxdbmod {

namespace {

void release(MessageObject *self) { cxdb_reply_free(std::exchange(self->reply, nullptr)); }

PyObject *init_noargs(PyObject *) { return none(); }

PyObject *get_type(MessageObject &m) { return as_int(cxdb_reply_type(m.reply)); }
PyObject *get_cid(MessageObject &m) { return as_int(cxdb_reply_cid(m.reply)); }
PyObject *get_error(MessageObject &m) { return cxpy::text_out(cxdb_reply_error(m.reply)); }

PyMethodDef methods[] = {
    CXPY_METHOD("CXMessage", get_type, get_type),
    CXPY_METHOD("CXMessage", get_cid, get_cid),
    CXPY_METHOD("CXMessage", get_error, get_error),
    {},
};

}  // namespace

int add_message_type(PyObject *module) {
    return cxpy::add_type(module, "CXMessage", types[T_CXMessage],
                          {CX_MODULE_NAME ".CXMessage", sizeof(MessageObject), dealloc<MessageObject, release>,
                           methods, CXPY_INIT("CXMessage", init_noargs)});
}

}  // namespace cxdbmod
