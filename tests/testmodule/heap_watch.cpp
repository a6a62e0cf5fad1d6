// A watch over the blocks that the extension modules release: while it runs,
// every block one of them hands to free() or PyMem_Free() is searched for a
// byte string before it goes on to the allocator, so a test sees a secret
// left in memory that was released without a wipe, whichever module (and
// whichever copy of the library) released it.
//
// The modules stay as they were built: the first watch points the entries of
// free, PyMem_Malloc, PyMem_Calloc, PyMem_Realloc and PyMem_Free in each
// loaded module's table of imported functions (its GOT) at wrappers here.
// The wrappers remember the size of each PyMem block a module takes, so the
// block can be searched when it goes back. Modules are bound at load time
// (Python loads extensions with RTLD_NOW), so each entry already holds the
// function it calls; an entry that holds anything else is left alone.
#include "heap_watch.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

enum Allocator { kFree, kPyMem, kAllocators };
const char *const kAllocatorName[kAllocators] = {"free", "PyMem_Free"};

struct Held {
    Allocator by;
    size_t size;
};

std::mutex lock;  // frees may come from threads without the GIL
bool watching = false;
std::string needle;
size_t released[kAllocators];
std::vector<Held> held;
size_t records;                        // message records released
std::vector<uint16_t> unwiped_lengths;  // body length of each released with a byte of its body left
// Types of this file's own, so the map's code stays local to the module (it exports nothing).
struct AddressHash {
    size_t operator()(const void *p) const { return reinterpret_cast<uintptr_t>(p) >> 4; }
};
struct BlockSize {
    size_t n;
};
std::unordered_map<const void *, BlockSize, AddressHash> pymem_sizes;  // live PyMem blocks of the modules

// A block of the modules' allocator starts with an 8-byte header: u16
// allocation id, u16 mark, u32 size. Message records (id 4) hold their u16
// body length at offset 10 and the body at 12: every body byte written must
// be zero by the time the record is released.
void look_for_record(const uint8_t *block, size_t n) {
    constexpr size_t kHeader = 8, kBody = 12;
    if (n < kHeader + kBody) return;
    uint16_t id, length;
    uint32_t size;
    memcpy(&id, block, 2);
    memcpy(&size, block + 4, 4);
    if (id != 4 || size < kBody || size > n - kHeader) return;
    const uint8_t *record = block + kHeader;
    memcpy(&length, record + 10, 2);
    ++records;
    size_t written = std::min<size_t>(length, size - kBody);
    for (size_t i = 0; i < written; ++i)
        if (record[kBody + i]) {
            unwiped_lengths.push_back(length);
            return;
        }
}

void look(Allocator by, const void *p, size_t n) {
    std::lock_guard<std::mutex> g(lock);
    if (!watching || !p) return;
    ++released[by];
    if (n >= needle.size() && memmem(p, n, needle.data(), needle.size())) held.push_back({by, n});
    if (by == kFree) look_for_record(static_cast<const uint8_t *>(p), n);
}

void track(const void *p, size_t n) {
    if (!p) return;
    std::lock_guard<std::mutex> g(lock);
    auto [it, added] = pymem_sizes.insert({p, BlockSize{n}});
    if (!added) it->second = BlockSize{n};  // an address released behind the wrappers' back
}

size_t untrack(const void *p) {
    std::lock_guard<std::mutex> g(lock);
    auto it = pymem_sizes.find(p);
    if (it == pymem_sizes.end()) return 0;  // taken before the wrappers were in place
    size_t n = it->second.n;
    pymem_sizes.erase(it);
    return n;
}

// ---- the wrappers

void watched_free(void *p) {
    if (p) look(kFree, p, malloc_usable_size(p));
    free(p);
}

void *watched_pymem_malloc(size_t n) {
    void *p = PyMem_Malloc(n);
    track(p, n);
    return p;
}

void *watched_pymem_calloc(size_t count, size_t size) {
    void *p = PyMem_Calloc(count, size);
    track(p, count * size);
    return p;
}

void *watched_pymem_realloc(void *old, size_t n) {
    size_t was = old ? untrack(old) : 0;
    if (old && n < was) look(kPyMem, static_cast<const uint8_t *>(old) + n, was - n);  // the part given up
    void *p = PyMem_Realloc(old, n);
    if (p) track(p, n);
    else if (old) track(old, was);  // the old block stays as it was
    return p;
}

void watched_pymem_free(void *p) {
    if (p) look(kPyMem, p, untrack(p));
    PyMem_Free(p);
}

struct Target {
    const char *symbol;
    void *original;  // what the modules' entries hold: the function as this module sees it
    void *wrapper;
};

const Target targets[] = {
    {"free", reinterpret_cast<void *>(&free), reinterpret_cast<void *>(&watched_free)},
    {"PyMem_Malloc", reinterpret_cast<void *>(&PyMem_Malloc), reinterpret_cast<void *>(&watched_pymem_malloc)},
    {"PyMem_Calloc", reinterpret_cast<void *>(&PyMem_Calloc), reinterpret_cast<void *>(&watched_pymem_calloc)},
    {"PyMem_Realloc", reinterpret_cast<void *>(&PyMem_Realloc), reinterpret_cast<void *>(&watched_pymem_realloc)},
    {"PyMem_Free", reinterpret_cast<void *>(&PyMem_Free), reinterpret_cast<void *>(&watched_pymem_free)},
};

// ---- the modules' tables of imported functions

bool contains(const dl_phdr_info *info, const void *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && a >= start && a < start + ph.p_memsz) return true;
    }
    return false;
}

// Whether [slot, slot + 8) lies in the part that the loader made read-only after relocation.
bool in_relro(const dl_phdr_info *info, uintptr_t slot) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_GNU_RELRO) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        uintptr_t end = (start + ph.p_memsz) & ~(page - 1);
        if (slot >= start && slot < end) return true;
    }
    return false;
}

bool set_slot(const dl_phdr_info *info, void **slot, void *value) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t first = reinterpret_cast<uintptr_t>(slot) & ~(page - 1);
    if (mprotect(reinterpret_cast<void *>(first), page, PROT_READ | PROT_WRITE) != 0) return false;
    *slot = value;
    if (in_relro(info, reinterpret_cast<uintptr_t>(slot))) mprotect(reinterpret_cast<void *>(first), page, PROT_READ);
    return true;
}

struct PatchState {
    const void *self;  // an address inside this module, which is not patched
    int patched;       // entries pointed at a wrapper by this pass
    int failed;
};

// Points the entries of the targets in one module at the wrappers.
int patch_module(dl_phdr_info *info, size_t, void *data) {
    auto &st = *static_cast<PatchState *>(data);
    const char *path = info->dlpi_name;
    const char *base = path ? strrchr(path, '/') : nullptr;
    base = base ? base + 1 : path;
    if (!base || strncmp(base, "CX", 2) != 0 || contains(info, st.self)) return 0;

    const ElfW(Dyn) *dyn = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dyn = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (!dyn) return 0;
    // The loader has made most address entries absolute already; take either form.
    auto at = [&](ElfW(Addr) a) { return a < info->dlpi_addr ? a + info->dlpi_addr : a; };
    const ElfW(Sym) *symtab = nullptr;
    const char *strtab = nullptr;
    const ElfW(Rela) *tables[2] = {};
    size_t sizes[2] = {};
    for (; dyn->d_tag != DT_NULL; ++dyn) {
        switch (dyn->d_tag) {
        case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym) *>(at(dyn->d_un.d_ptr)); break;
        case DT_STRTAB: strtab = reinterpret_cast<const char *>(at(dyn->d_un.d_ptr)); break;
        case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela) *>(at(dyn->d_un.d_ptr)); break;
        case DT_PLTRELSZ: sizes[0] = dyn->d_un.d_val; break;
        case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela) *>(at(dyn->d_un.d_ptr)); break;
        case DT_RELASZ: sizes[1] = dyn->d_un.d_val; break;
        default: break;
        }
    }
    if (!symtab || !strtab) return 0;
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &r = tables[t][i];
            const auto type = ELF64_R_TYPE(r.r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
            const char *name = strtab + symtab[ELF64_R_SYM(r.r_info)].st_name;
            for (const Target &target : targets) {
                if (strcmp(name, target.symbol) != 0) continue;
                auto **slot = reinterpret_cast<void **>(info->dlpi_addr + r.r_offset);
                if (*slot != target.original) continue;  // pointed at a wrapper already, or unbound
                if (set_slot(info, slot, target.wrapper)) ++st.patched;
                else ++st.failed;
            }
        }
    }
    return 0;
}

}  // namespace

PyObject *heap_watch(PyObject *, const cxpy::A<cxpy::Obj, "needle"> &arg) {
    char *s;
    Py_ssize_t n;
    if (PyBytes_AsStringAndSize(arg.get(), &s, &n) < 0) return nullptr;
    if (n == 0) {
        PyErr_SetString(PyExc_ValueError, "needle must not be empty");
        return nullptr;
    }
    std::string copy(s, (size_t)n);
    PatchState st{reinterpret_cast<const void *>(&heap_watch), 0, 0};
    dl_iterate_phdr(patch_module, &st);
    if (st.failed) {
        PyErr_Format(PyExc_OSError, "could not redirect %d imported functions", st.failed);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lock);
    needle.swap(copy);
    held.clear();
    released[kFree] = released[kPyMem] = 0;
    records = 0;
    unwiped_lengths.clear();
    watching = true;
    Py_RETURN_NONE;
}

PyObject *heap_seen(PyObject *) {
    std::vector<Held> got;
    std::vector<uint16_t> unwiped;
    size_t counts[kAllocators], record_count;
    {
        std::lock_guard<std::mutex> g(lock);
        watching = false;
        got.swap(held);
        unwiped.swap(unwiped_lengths);
        std::copy(released, released + kAllocators, counts);
        record_count = records;
    }
    cxpy::Ref list(PyList_New(0)), lengths(PyList_New(0));
    if (!list || !lengths) return nullptr;
    for (const Held &h : got) {
        cxpy::Ref item(Py_BuildValue("(sn)", kAllocatorName[h.by], (Py_ssize_t)h.size));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    for (uint16_t length : unwiped) {
        cxpy::Ref item(PyLong_FromLong(length));
        if (!item || PyList_Append(lengths.get(), item.get()) < 0) return nullptr;
    }
    return Py_BuildValue("{snsnsOsnsO}", kAllocatorName[kFree], (Py_ssize_t)counts[kFree], kAllocatorName[kPyMem],
                         (Py_ssize_t)counts[kPyMem], "held", list.get(), "records", (Py_ssize_t)record_count,
                         "unwiped", lengths.get());
}
