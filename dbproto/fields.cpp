// Statistics field catalogues, for any message type.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_fields.h"

namespace {

constexpr int32_t kFieldListValue = 58;
// Where the field list has its newer form every announced entry is made, also
// those the body does not hold; in its older form an entry is made only once
// all its fields are there.
constexpr bool kEveryAnnouncedEntry = CXDB_HAS_STATREADER;

}  // namespace

uint32_t cxdb_field_list(cxdb_handle *h, uint32_t sid, uint32_t type) { return cxdb::request(h, type, sid); }
uint32_t cxdb_field_info_list(cxdb_handle *h, uint32_t sid, uint32_t type) { return cxdb::request(h, type, sid); }

cxdb_field_set *cxdb_field_list_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return nullptr;
    auto *set = static_cast<cxdb_field_set *>(cx_zalloc(CXDB_ID_FIELD, sizeof(cxdb_field_set)));
    in.read(set->totals, set->graphs);
    uint32_t left = (uint32_t)set->totals + set->graphs;
    set->entries = cxdb::append_made(nullptr, kFieldListValue, [&]() -> void * {
        if (!left || (!kEveryAnnouncedEntry && (!in.ok() || in.at_end()))) return nullptr;
        --left;
        auto *f = static_cast<cxdb_field *>(cx_zalloc(CXDB_ID_FIELD, sizeof(cxdb_field)));
        if (!in.read(f->id, f->type, f->desc) && !kEveryAnnouncedEntry) {
            cx_free(f);
            return nullptr;
        }
        return f;
    });
    return set;
}

void cxdb_field_list_free(cxdb_field_set *set) { cxdb::free_with_records<&cxdb_field_set::entries>(set); }

cx_list *cxdb_field_info_list_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return nullptr;
    // An entry cut short is kept with the fields that were there, and ends the list.
    return cxdb::append_made(nullptr, kFieldListValue, [&]() -> void * {
        if (in.left() < 2) return nullptr;
        auto *f = static_cast<cxdb_field_info *>(cx_zalloc(CXDB_ID_FIELD, sizeof(cxdb_field_info)));
        in.read(f->id, f->type) && in.get_string(f->desc, sizeof f->desc) && in.get_string(f->text, sizeof f->text);
        return f;
    });
}
