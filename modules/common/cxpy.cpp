#include "cxpy.h"

#include <frameobject.h>

#include <cstring>
#include <string>

namespace cxpy {

void add_traceback(const char *name) {
    if (!PyErr_Occurred()) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The frame's file is the module part of the name.
    std::string file(name, std::strcspn(name, "."));
    PyCodeObject *code = PyCode_NewEmpty(file.c_str(), name, 1);
    PyFrameObject *frame = nullptr;
    if (code) {
        Ref globals(PyDict_New());
        if (globals) frame = PyFrame_New(PyThreadState_Get(), code, globals.get(), nullptr);
    }
    // A failure to build the frame must not replace the exception being raised.
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
}

static int traverse_none(PyObject *, visitproc, void *) { return 0; }
static int clear_none(PyObject *) { return 0; }

int add_type(PyObject *module, const char *attr, PyTypeObject &type, const TypeSlots &slots) {
    // A module whose first initialisation failed may be initialised again:
    // a type readied then is reused as it is.
    if (!(type.tp_flags & Py_TPFLAGS_READY)) {
        type = PyTypeObject{};
        Py_SET_REFCNT(reinterpret_cast<PyObject *>(&type), 1);
        type.tp_name = slots.name;
        type.tp_basicsize = slots.size;
        type.tp_dealloc = slots.dealloc;
        type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
        type.tp_traverse = slots.traverse ? slots.traverse : traverse_none;
        type.tp_clear = slots.clear ? slots.clear : clear_none;
        type.tp_methods = slots.methods;
        type.tp_members = slots.members;
        type.tp_init = slots.init.fn;
        type.tp_doc = slots.init.doc;
        type.tp_base = slots.base;
        type.tp_new = PyType_GenericNew;
        type.tp_free = PyObject_GC_Del;
        if (PyType_Ready(&type) < 0) return -1;
        // tp_doc holds the text signature alone: the instances' __doc__ stays
        // None, as the type's does.
        if (type.tp_doc && PyDict_SetItemString(type.tp_dict, "__doc__", Py_None) < 0) return -1;
    }
    return PyModule_AddObjectRef(module, attr, reinterpret_cast<PyObject *>(&type));
}

// Key of the capsule in a shared type's dictionary. Python code cannot make a
// capsule, and a copy of ours placed in a foreign class points to another type.
static const char kSharedTypeKey[] = "__cx_type__";

int add_shared_type(PyObject *module, const char *attr, PyTypeObject &type, const TypeSlots &slots) {
    if (add_type(module, attr, type, slots) < 0) return -1;
    // The capsule is named by the type's full name, which outlives it.
    Ref id(PyCapsule_New(&type, type.tp_name, nullptr));
    if (!id || PyDict_SetItemString(type.tp_dict, kSharedTypeKey, id.get()) < 0) return -1;
    PyType_Modified(&type);
    return 0;
}

// True when `type` is the shared type named `full_name` or inherits its
// instance layout. Runs no Python code: classes made in Python are skipped,
// since our types are static.
static bool derives_from_shared(PyTypeObject *type, const char *full_name) {
    for (PyTypeObject *t = type; t; t = t->tp_base) {
        if ((t->tp_flags & Py_TPFLAGS_HEAPTYPE) || !t->tp_dict) continue;
        PyObject *id = PyDict_GetItemString(t->tp_dict, kSharedTypeKey);
        if (id && PyCapsule_IsValid(id, full_name) && PyCapsule_GetPointer(id, full_name) == t) return true;
    }
    return false;
}

void dealloc_plain(PyObject *self) {
    PyObject_GC_UnTrack(self);
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject *import_type(const char *module, const char *name, const char *full_name) {
    Ref mod(PyImport_ImportModule(module));
    if (!mod) return nullptr;
    Ref obj(PyObject_GetAttrString(mod.get(), name));
    if (!obj) return nullptr;
    if (!PyType_Check(obj.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s is not a type object", module, name);
        return nullptr;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(obj.get());
    std::string own_name = full_name ? full_name : std::string(module) + "." + name;
    if (type->tp_basicsize != kPointerObjectSize || !derives_from_shared(type, own_name.c_str())) {
        PyErr_Format(PyExc_ValueError, "%s.%s does not appear to be the correct type object", module, name);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject *>(obj.release());
}

PyObject *items_of(PyObject *o, const char *message) {
    if (PyTuple_CheckExact(o)) return Py_NewRef(o);
    if (PyList_CheckExact(o)) return PyList_AsTuple(o);
    Ref list(PySequence_Fast(o, message));  // a new list made by iterating o
    return list ? PyList_AsTuple(list.get()) : nullptr;
}

bool arg_type_ok(PyObject *obj, PyTypeObject *type, const char *argname, bool none_ok) {
    if ((none_ok && obj == Py_None) || PyObject_TypeCheck(obj, type)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected %s, got %s)", argname,
                 type->tp_name, Py_TYPE(obj)->tp_name);
    return false;
}

bool result_type_ok(PyObject *obj, PyTypeObject *type) {
    if (PyObject_TypeCheck(obj, type)) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %s to %s", Py_TYPE(obj)->tp_name, type->tp_name);
    return false;
}

PyObject *new_instance(PyTypeObject *type) {
    Ref obj(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(type)));
    if (!obj || !result_type_ok(obj.get(), type)) return nullptr;
    return obj.release();
}

PyObject *raise_uninitialised(PyObject *self) {
    PyErr_Format(PyExc_ValueError, "%s object is not initialised", Py_TYPE(self)->tp_name);
    return nullptr;
}

static int text_convert(PyObject *o, Text *t, bool none_ok, bool cut_at_nul = false) {
    if (none_ok && o == Py_None) {
        *t = Text{};
        return 1;
    }
    Ref bytes;
    if (PyUnicode_Check(o)) {
        bytes.reset(PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape"));
        if (!bytes) return 0;
    } else if (PyBytes_Check(o)) {
        bytes = Ref::borrow(o);
    } else {
        PyErr_Format(PyExc_TypeError, "expected str or bytes%s, not %.200s", none_ok ? " or None" : "",
                     Py_TYPE(o)->tp_name);
        return 0;
    }
    const char *s = PyBytes_AS_STRING(bytes.get());
    Py_ssize_t len = PyBytes_GET_SIZE(bytes.get());
    if (const void *nul = std::memchr(s, 0, (size_t)len)) {
        if (!cut_at_nul) {
            PyErr_SetString(PyExc_TypeError, "embedded null character");
            return 0;
        }
        len = static_cast<const char *>(nul) - s;
    }
    t->owner = std::move(bytes);
    t->s = s;
    t->len = len;
    return 1;
}

int text_in(PyObject *o, void *text) { return text_convert(o, static_cast<Text *>(text), false); }
int text_or_none_in(PyObject *o, void *text) { return text_convert(o, static_cast<Text *>(text), true); }
int text_cut_in(PyObject *o, void *text) { return text_convert(o, static_cast<Text *>(text), false, true); }

PyObject *text_out(const char *s, size_t n) {
    return PyUnicode_DecodeUTF8(s, (Py_ssize_t)n, "surrogateescape");
}
PyObject *text_out(const char *s) { return text_out(s, std::strlen(s)); }

int set_builtins(PyObject *module) {
    Ref builtins(PyImport_ImportModule("builtins"));
    if (!builtins) return -1;
    return PyModule_AddObjectRef(module, "__builtins__", builtins.get());
}

PyObject *init_module(const char *name, PyMethodDef *functions, int (*setup)(PyObject *module)) {
    // This source is compiled into each module, so each has its own definition.
    static PyModuleDef def{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&def), 1);
    def.m_name = name;
    def.m_size = -1;
    def.m_methods = functions;
    Ref module(PyModule_Create(&def));
    if (!module || set_builtins(module.get()) < 0 || setup(module.get()) < 0) {
        add_traceback(name);
        return nullptr;
    }
    return module.release();
}

}  // namespace cxpy
