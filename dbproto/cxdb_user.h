// User messages (feature group 0x192): the appliance's own user accounts
// with their hosts, and the check of a user's credentials. Modify, remove
// and masks answers have no decoder: a script reads their kind and text.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_USER_LIST = 0x19201,
    CXDB_REQ_USER_ADD = 0x19202,
    CXDB_REQ_USER_MODIFY = 0x19203,
    CXDB_REQ_USER_REMOVE = 0x19204,
    CXDB_REQ_USER_AUTH = 0x19205,
    CXDB_REQ_USER_MASKS = 0x19206,
};

enum : uint16_t { CXDB_ID_USER = 103 };  // decoded users and their host strings
enum : int32_t { CXDB_NODE_USER = 47 };  // their list nodes

#define CXDB_USER_TEXT_SIZE 256u  // name, password, each host: 255 characters and a NUL

// One user. The password only goes out with add and modify; decoded users
// have none. hosts carries NUL-terminated strings, owned by the record.
struct cxdb_user {
    uint32_t id;
    char name[CXDB_USER_TEXT_SIZE];
    char password[CXDB_USER_TEXT_SIZE];
    uint64_t readbm;
    uint64_t writebm;
    uint64_t survbm;
    uint32_t flags;
    cx_list *hosts;
};

uint32_t cxdb_user_list(cxdb_handle *h, uint32_t sid);
// Appends the users of a data reply to list (any other reply leaves it as it
// is). A user's hosts come in reverse wire order. A user cut short before its
// host count ends decoding; a host that is not wholly there ends the user's
// hosts and the message, the user is kept. The caller owns the list:
// cxdb_user_list_free.
cx_list *cxdb_user_list_handle(cxdb_reply *r, cx_list *list);
// Releases a user with its hosts; NULL is ignored.
void cxdb_user_free(cxdb_user *u);
void cxdb_user_list_free(cx_list *list);
// Add and modify carry the password: the request is wiped before release.
uint32_t cxdb_user_add(cxdb_handle *h, uint32_t sid, const cxdb_user *u);
// The new user's id; 0 for another reply or without it.
uint32_t cxdb_user_add_handle(cxdb_reply *r);
uint32_t cxdb_user_modify(cxdb_handle *h, uint32_t sid, const cxdb_user *u);
uint32_t cxdb_user_remove(cxdb_handle *h, uint32_t sid, uint32_t id);
// Credential check; carries the password: wiped before release.
uint32_t cxdb_user_auth(cxdb_handle *h, uint32_t sid, const char *user, const char *password, const char *ip);
// 1 when the first mask was read (0 for another reply); each mask is stored
// only when it is there.
int cxdb_user_auth_handle(cxdb_reply *r, uint64_t *mask1, uint64_t *mask2, uint64_t *mask3);
// The three masks follow the name where the level sends them
// (CXDB_HAS_RESOURCE_COMMIT_TEXT); else the name alone.
uint32_t cxdb_user_masks(cxdb_handle *h, uint32_t sid, const char *user
                         CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , uint64_t mask1, uint64_t mask2, uint64_t mask3));
// One big-endian u64 at the cursor: 1, or 0 when 8 bytes do not remain.
int cxdb_msg_get_u64(cx_msg *m, uint64_t *out);
