// Channel messages (feature group 0x120): list channels, update one, set one
// active. Update and set-active answers have no decoder: a script reads
// their kind and text.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_CHANNEL_LIST = 0x12001,
    CXDB_REQ_CHANNEL_UPDATE = 0x12002,
    CXDB_REQ_CHANNEL_SET_ACTIVE = 0x12003,
};

enum : uint16_t { CXDB_ID_CHANNEL = 83 };
enum : int32_t { CXDB_NODE_CHANNEL = 31 };

// One channel. internal and external name its two sides; the update request
// carries neither. tail_value is kept from the list reply, never sent.
struct cxdb_channel {
    uint32_t id;
    uint8_t active;
    char description[256];
    char internal[10];
    uint32_t internal_media;  // CHANNEL_MEDIA_*; travels as its low byte
    char external[10];
    uint32_t external_media;
    uint32_t tail_value;  // 0 where the record has no tail
};

// 0 without a handle or with session id 0.
uint32_t cxdb_channel_list(cxdb_handle *h, uint32_t sid);
// Puts the channels of a data reply in front of list, each before the one
// that arrived earlier (newest first); any other reply, or none, leaves list
// as it is. A channel is taken once its id is read; the first field that is
// not wholly there ends the message, the fields behind it stay 0 or empty.
// The caller owns the list: cxdb_channel_list_free.
cx_list *cxdb_channel_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_channel_list_free(cx_list *list);
// 0 without a handle or a record.
uint32_t cxdb_channel_update(cxdb_handle *h, uint32_t sid, const cxdb_channel *c);
// 0 without a handle or with session id 0.
uint32_t cxdb_channel_set_active(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t active);
