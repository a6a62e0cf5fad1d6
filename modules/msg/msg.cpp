// The message modules CXMsgv12_3 and CXMsgv12_2: the type CXMsg, owner of
// one message record, the behaviourless type CXRingbuf and newMsg.
#include "cx_alloc.h"
#include "cx_msg.h"
#include "cxpy_objects.h"

#include <utility>

static PyTypeObject CXMsgType;
static PyTypeObject CXRingbufType;

static void msg_release(CXMsgObject *self) { cx_msg_free(std::exchange(self->msg, nullptr)); }

// CXMsg() takes no arguments and does nothing else: a second call keeps the
// message the object holds.
static int msg_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwds, ":CXMsg", const_cast<char **>(kwlist)) ? 0 : -1;
}

static PyObject *msg_cmd(PyObject *self, PyObject *) {
    const cx_msg *msg = reinterpret_cast<CXMsgObject *>(self)->msg;
    if (!msg) {
        PyErr_SetString(PyExc_ValueError, "CXMsg holds no message");
        return nullptr;
    }
    return PyLong_FromUnsignedLong(msg->type);
}

static PyObject *new_msg(PyObject *, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"id", nullptr};
    int id;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "i:newMsg", const_cast<char **>(kwlist), &id)) return nullptr;
    auto *obj = cxpy::new_instance_of<CXMsgObject>(&CXMsgType);
    if (!obj) return nullptr;
    cx_msg_free(std::exchange(obj->msg, cx_msg_new((uint32_t)id)));
    return reinterpret_cast<PyObject *>(obj);
}

static PyMethodDef msg_methods[] = {
    CXPY_METHOD("CXMsg", cmd, METH_NOARGS, msg_cmd),
    {nullptr, nullptr, 0, nullptr},
};

static PyMethodDef module_functions[] = {
    CXPY_FUNCTION(newMsg, METH_VARARGS | METH_KEYWORDS, new_msg),
    {nullptr, nullptr, 0, nullptr},
};

static int setup(PyObject *module) {
    if (cxpy::add_shared_type(module, "CXMsg", CXMsgType,
                              {CX_MODULE_NAME ".CXMsg", sizeof(CXMsgObject), cxpy::dealloc<CXMsgObject, msg_release>,
                               msg_methods, CXPY_INIT("CXMsg", msg_init)}) < 0 ||
        cxpy::add_shared_type(module, "CXRingbuf", CXRingbufType,
                              {CX_MODULE_NAME ".CXRingbuf", sizeof(CXRingbufObject), cxpy::dealloc_plain}) < 0)
        return -1;
    cx_lib_init(0);
    return 0;
}

PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, module_functions, setup); }
