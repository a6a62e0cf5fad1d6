// File service and backup messages: the upload state machine of both
// families, the download step, and the list and dump decoders on worked
// replies and replies cut inside each field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_list.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_backup.h"
#include "cxdb_fileserv.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::hex;
using dbtest::MemorySink;
using dbtest::MemorySource;
using dbtest::pattern;
using dbtest::reply;
using dbtest::Reply;

// Reply codes the upload and list handlers look at; kSid is the session id each frame and reply
// carries first.
constexpr uint32_t kData = 0x21000, kOk = 0x20003, kError = 0x20004, kCommit = 0x20002;
constexpr uint32_t kSid = 7;

// A data reply body: the session id, the word 9 the tests place after it, then the given fields.
bytes data(const Body &fields) { return Body().u32(kSid).u32(9).raw(fields).b; }

// One outgoing request, split after its 14-byte front of code, length, sid and cid.
struct Frame {
    uint32_t code;
    uint32_t cid;
    bytes fields;  // behind the header
};

// The frames queued in h, consumed.
std::vector<Frame> queued(cxdb_handle *h) {
    // Frame layout: a 4-byte code, a 2-byte big-endian length n counting everything after it, then
    // sid and cid (so n is at least 8), then the fields; a frame with n = 8 takes 14 bytes. The
    // loop stops once fewer than 6 bytes remain.
    bytes out = dbtest::drain(h->output);
    std::vector<Frame> frames;
    for (size_t at = 0; at + 6 <= out.size();) {
        uint32_t code = cx::get_be32(&out[at]);
        size_t n = (size_t)out[at + 4] << 8 | out[at + 5];
        EXPECT_LE(at + 6 + n, out.size());
        EXPECT_GE(n, 8u);
        EXPECT_EQ(cx::get_be32(&out[at + 6]), kSid);
        frames.push_back({code, cx::get_be32(&out[at + 10]), bytes(out.begin() + at + 14, out.begin() + at + 6 + n)});
        at += 6 + n;
    }
    return frames;
}

// The two upload families as the engine tests see them.
struct FileservUpload {
    using State = cxdb_fileserve_state;
    // Fileserve data requests open with the transfer id from the start answer (0xabcd here); the
    // final request carries the type that name() sets (3), the transfer id and the name.
    static constexpr uint32_t start = 0x1a204, data = 0x1a206, final_ = 0x1a205;
    static constexpr size_t data_head = 4;  // the transfer id
    static void name(State &s, const char *n) {
        strcpy(s.name, n);
        s.type = 3;
    }
    static uint32_t begin(cxdb_handle *h, State *s) { return cxdb_fileserve_upload(h, kSid, s); }
    static int step(cxdb_handle *h, cxdb_reply *r, State *s) { return cxdb_fileserve_upload_handle(h, kSid, r, s); }
    static bytes start_answer() { return ::data(Body().u32(0xabcd)); }
    static bytes final_fields() { return Body().u32(3).u32(0xabcd).str("f").b; }
    static bytes data_fields() { return Body().u32(0xabcd).b; }
};

struct BackupUpload {
    using State = cxdb_backup_state;
    // Backup data and final requests carry no leading or trailing fields, and its start answer is
    // a plain sid-and-9 body.
    static constexpr uint32_t start = 0x19f03, data = 0x19f07, final_ = 0x19f08;
    static constexpr size_t data_head = 0;
    static void name(State &s, const char *n) { strcpy(s.name, n); }
    static uint32_t begin(cxdb_handle *h, State *s) { return cxdb_backup_upload(h, kSid, s); }
    static int step(cxdb_handle *h, cxdb_reply *r, State *s) { return cxdb_backup_upload_handle(h, kSid, r, s); }
    static bytes start_answer() { return Body().u32(kSid).u32(9).b; }
    static bytes final_fields() { return {}; }
    static bytes data_fields() { return {}; }
};

// Typed over both families, so each test drives both upload state machines through the same static
// interface.
template <class F>
struct DbUpload : ::testing::Test {
    using State = typename F::State;
    // Each test owns a fresh handle and a zeroed state named "f"; step_on wraps a code and body in
    // a reply and hands it to the family's step.
    cxdb_handle *h = cxdb_handle_new();
    State s{};
    ~DbUpload() override { cxdb_handle_free(h); }
    void SetUp() override { F::name(s, "f"); }
    int step_on(uint32_t code, const bytes &body) { return F::step(h, reply(code, body).get(), &s); }
    // The acknowledgement each dialogue step after the start answers.
    int step_ok() { return step_on(kOk, Body().u32(kSid).u32(9)); }
};
using Families = ::testing::Types<FileservUpload, BackupUpload>;
TYPED_TEST_SUITE(DbUpload, Families);

// The whole dialogue for files of every size that matters: the bytes arrive
// whole in data requests of at most 31768 bytes (chunks of at most 4096),
// each step queues exactly one request, and the final request follows the
// data at once when a step finds no byte left.
TYPED_TEST(DbUpload, DialogueCarriesTheWholeFile) {
    using F = TypeParam;
    // Sizes straddle the 4096-byte chunk and the 31768-byte request budget: 0 needs no data
    // request, 31768 exactly one, 31769 two.
    for (size_t size : {0, 1, 4096, 31767, 31768, 31769, 40000, 2 * 31768, 70000}) {
        SCOPED_TRACE(size);
        cxdb_handle_free(this->h);
        this->h = cxdb_handle_new();
        MemorySource src{pattern(size)};
        this->s = {};
        F::name(this->s, "f");
        // Handle and state are rebuilt each round, so cids start over and no frame from an earlier
        // size is left queued.
        this->s.file = src.source();

        ASSERT_EQ(F::begin(this->h, &this->s), 1u);
        EXPECT_EQ(this->s.state, CXDB_UPLOAD_STARTED);
        std::vector<Frame> frames = queued(this->h);
        // The first step answers the start request; each later step answers the previous request
        // with kOk and returns the new request's cid, or 0 when nothing was queued, which ends the
        // loop.
        int cid = F::step(this->h, reply(kData, F::start_answer()).get(), &this->s);
        bytes joined;
        size_t data_requests = 0;
        while (cid != 0) {
            ASSERT_EQ(this->s.error, CXDB_UPLOAD_OK);
            std::vector<Frame> got = queued(this->h);
            ASSERT_EQ(got.size(), 1u);  // one request per step
            const Frame &f = got[0];
            EXPECT_EQ(f.cid, (uint32_t)cid);
            EXPECT_EQ(f.cid, frames.back().cid + 1);  // no cid is skipped
            frames.push_back(f);
            if (f.code == F::data) {
                ++data_requests;
                ASSERT_GE(f.fields.size(), F::data_head);
                EXPECT_EQ(bytes(f.fields.begin(), f.fields.begin() + F::data_head), F::data_fields());
                size_t carried = 0;
                for (size_t at = F::data_head; at < f.fields.size();) {
                    // After the head, data fields are chunks: a 2-byte big-endian length, then
                    // that many file bytes.
                    size_t n = (size_t)f.fields[at] << 8 | f.fields[at + 1];
                    EXPECT_GT(n, 0u);
                    EXPECT_LE(n, 4096u);
                    joined.insert(joined.end(), f.fields.begin() + at + 2, f.fields.begin() + at + 2 + n);
                    carried += n;
                    at += 2 + n;
                }
                EXPECT_LE(carried, 31768u);
            } else {
                EXPECT_EQ(f.code, F::final_);
                EXPECT_EQ(f.fields, F::final_fields());
            }
            cid = this->step_ok();
        }
        EXPECT_EQ(this->s.state, CXDB_UPLOAD_FINISHED);
        EXPECT_EQ(this->s.error, CXDB_UPLOAD_OK);
        EXPECT_EQ(joined, src.data);
        // One data request per started 31768 bytes: 70000 gives 3, 40000 gives 2, and 0 gives
        // none, so the final request follows the start at once.
        EXPECT_EQ(data_requests, (size + 31767) / 31768);
        EXPECT_EQ(frames.front().code, F::start);
        EXPECT_EQ(frames.back().code, F::final_);
        EXPECT_EQ(frames.size(), 2 + data_requests);
        // Done: later replies queue nothing.
        EXPECT_EQ(this->step_ok(), 0);
        EXPECT_TRUE(queued(this->h).empty());
    }
}

TYPED_TEST(DbUpload, RepliesOfOtherKindsChangeNothing) {
    MemorySource src{pattern(10)};
    this->s.file = src.source();
    ASSERT_EQ(TypeParam::begin(this->h, &this->s), 1u);
    queued(this->h);
    // Error, commit and other codes do not answer the start: state and error stay put and the file
    // is never read.
    for (uint32_t code : {kError, kCommit, 0x20005u, 0x20009u}) {
        EXPECT_EQ(this->step_on(code, Body().u32(kSid).u32(9).str("no").b), 0);
        EXPECT_EQ(this->s.state, CXDB_UPLOAD_STARTED);
        EXPECT_EQ(this->s.error, CXDB_UPLOAD_OK);
    }
    // A null reply and a null state both give 0 and queue nothing.
    EXPECT_EQ(TypeParam::step(this->h, nullptr, &this->s), 0);
    EXPECT_TRUE(queued(this->h).empty());
    EXPECT_TRUE(src.asked.empty());
    EXPECT_EQ(TypeParam::step(this->h, reply(kData, TypeParam::start_answer()).get(), nullptr), 0);
}

// Each failed step names its reason, queues nothing, and the upload stays failed.
TYPED_TEST(DbUpload, FailedStepsSayWhyAndStayFailed) {
    // Each case forces state directly instead of walking the dialogue there; room 0 keeps the
    // default buffer. The 8192 case lies inside one request's 31768-byte budget, and nothing of
    // that request may be queued.
    struct Case {
        const char *what;
        uint32_t state;
        bool with_file;
        size_t fail_at;
        uint32_t room;  // free bytes of the output buffer; 0: plenty
        uint8_t error;
    } cases[] = {
        {"not started", CXDB_UPLOAD_IDLE, true, SIZE_MAX, 0, CXDB_UPLOAD_ERR_NOT_STARTED},
        {"no file", CXDB_UPLOAD_SENDING, false, SIZE_MAX, 0, CXDB_UPLOAD_ERR_NO_FILE},
        {"first read fails", CXDB_UPLOAD_SENDING, true, 0, 0, CXDB_UPLOAD_ERR_READ},
        {"read fails inside the budget", CXDB_UPLOAD_SENDING, true, 8192, 0, CXDB_UPLOAD_ERR_READ},
        {"data not queued", CXDB_UPLOAD_SENDING, true, SIZE_MAX, 100, CXDB_UPLOAD_ERR_NOT_QUEUED},
        {"final not queued", CXDB_UPLOAD_SENT, true, SIZE_MAX, 10, CXDB_UPLOAD_ERR_NOT_QUEUED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cxdb_handle_free(this->h);
        this->h = cxdb_handle_new();
        // The buffer is filled until only c.room bytes are free: 100 is too few for the data
        // request and 10 too few for the final frame.
        if (c.room) {
            cx_ringbuf_free(this->h->output);
            this->h->output = cx_ringbuf_new(1 << 20);  // room for the largest frames at every chunk size
            bytes fill(cx_ringbuf_space(this->h->output) - c.room);
            cx_ringbuf_write(this->h->output, fill.data(), (uint32_t)fill.size());
        }
        MemorySource src(pattern(50000), c.fail_at);
        this->s = {};
        TypeParam::name(this->s, "f");
        if (c.with_file) this->s.file = src.source();
        this->s.state = c.state;
        // Taken after any fill, so both steps can be checked to have added no output; the second
        // step also checks that a failed upload reads no more.
        const uint32_t used = cx_ringbuf_used(this->h->output);
        EXPECT_EQ(this->step_ok(), 0);
        EXPECT_EQ(this->s.error, c.error);
        EXPECT_EQ(cx_ringbuf_used(this->h->output), used);
        size_t reads = src.asked.size();
        EXPECT_EQ(this->step_ok(), 0);
        EXPECT_EQ(src.asked.size(), reads);
        EXPECT_EQ(cx_ringbuf_used(this->h->output), used);
    }
}

TYPED_TEST(DbUpload, StatesBeyondTheLastGiveOne) {
    // A state past the last known one gives 1 and queues nothing.
    this->s.state = CXDB_UPLOAD_FINISHED + 1;
    EXPECT_EQ(this->step_ok(), 1);
    EXPECT_TRUE(queued(this->h).empty());
}

TEST(DbUploadStart, FileserveAnswerWithoutTransferIdFails) {
    cxdb_handle *h = cxdb_handle_new();
    MemorySource src{pattern(10)};
    cxdb_fileserve_state s{};
    s.file = src.source();
    ASSERT_EQ(cxdb_fileserve_upload(h, kSid, &s), 1u);
    queued(h);
    // A kOk answer has nothing after sid and 9, so the fileserve step gets no transfer id and
    // fails before reading.
    EXPECT_EQ(cxdb_fileserve_upload_handle(h, kSid, reply(kOk, Body().u32(kSid).u32(9)).get(), &s), 0);
    EXPECT_EQ(s.error, CXDB_UPLOAD_ERR_NO_TRANSFER);
    EXPECT_TRUE(queued(h).empty());
    EXPECT_TRUE(src.asked.empty());
    cxdb_handle_free(h);
}

TEST(DbUploadStart, StartThatIsNotQueuedLeavesTheStateIdle) {
    cxdb_fileserve_state f{};
    cxdb_backup_state b{};
    // A start that is not queued must leave the state idle; a null handle gives 0, and so does a
    // null state.
    EXPECT_EQ(cxdb_fileserve_upload(nullptr, kSid, &f), 0u);
    EXPECT_EQ(cxdb_backup_upload(nullptr, kSid, &b), 0u);
    EXPECT_EQ(f.state, CXDB_UPLOAD_IDLE);
    EXPECT_EQ(b.state, CXDB_UPLOAD_IDLE);
    cxdb_handle *h = cxdb_handle_new();
    EXPECT_EQ(cxdb_backup_upload(h, kSid, nullptr), 0u);
    cxdb_handle_free(h);
}

// ---- downloads

TEST(DbDownload, EachReplyGoesToTheFileInOneWrite) {
    using Download = int (*)(cxdb_reply *, const cxdb_sink *, uint32_t *);
    // size_in is the size known before the reply: when it is 0, the reply's first field is the
    // total size; otherwise the body holds chunks only. All chunks of one reply reach the sink in
    // one write, "ab" and "cde" as "abcde". A chunk claiming 9 bytes with only 2 present gives 0,
    // yet the earlier chunk is written and the size kept.
    struct {
        uint32_t code;
        bytes body;
        uint32_t size_in;
        int result;
        uint32_t size_out;
        std::vector<bytes> writes;
    } cases[] = {
        {kData, data(Body().u32(1000)), 0, 1, 1000, {}},                         // only the total size
        {kData, data(Body().u32(5).raw(hex("0002 6162 0003 636465"))), 0, 1, 5, {hex("6162636465")}},
        {kData, data(Body().raw(hex("0002 6162"))), 9, 1, 9, {hex("6162")}},      // size known: chunks only
        {kData, data(Body().u32(9).raw(hex("0001 61 0009 6263"))), 0, 0, 9, {hex("61")}},  // chunk cut short
        {kData, data(Body().raw(hex("0001"))), 0, 0, 0, {}},                      // total size cut short
        {kError, Body().u32(kSid).u32(9).str("no").raw(hex("00000001")).b, 0, 0, 0, {}},
        {kOk, Body().u32(kSid).u32(9).u32(4).b, 0, 0, 0, {}},
    };
    // Both families run the same table, so their data replies must decode identically.
    for (Download download : {cxdb_fileserv_download_handle, cxdb_backup_download_handle}) {
        for (auto &c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.body));
            MemorySink sink;
            cxdb_sink out = sink.sink();
            uint32_t size = c.size_in;
            EXPECT_EQ(download(reply(c.code, c.body).get(), &out, &size), c.result);
            EXPECT_EQ(size, c.size_out);
            EXPECT_EQ(sink.writes, c.writes);
        }
        MemorySink failing;
        // A sink whose first write fails is reported as -1, apart from the 0 of a missing or
        // malformed reply.
        failing.fail_at = 0;
        cxdb_sink out = failing.sink();
        uint32_t size = 0;
        EXPECT_EQ(download(reply(kData, data(Body().u32(3).raw(hex("0003 616263")))).get(), &out, &size), -1);
        // A null sink or a null reply gives 0.
        EXPECT_EQ(download(reply(kData, data(Body().u32(3))).get(), nullptr, &size), 0);
        EXPECT_EQ(download(nullptr, &out, &size), 0);
    }
}

// ---- list and dump decoders

struct DbFileLists : ::testing::Test {
    void SetUp() override { cx_list_nodes_init(); }
};

struct TypeRecord {
    uint32_t id, flags;
    std::string name;
    bool operator==(const TypeRecord &) const = default;
};

// Copies each record out, checking that every node's value is 68, then frees the list so cases
// compare plain values.
std::vector<TypeRecord> types_of(cx_list *l) {
    std::vector<TypeRecord> out;
    for (cx_list *n = l; n; n = n->next) {
        EXPECT_EQ(n->value, 68);
        auto *t = static_cast<const cxdb_fileserv_type *>(n->data);
        out.push_back({t->id, t->flags, t->name});
    }
    cxdb_fileserv_types_free(l);
    return out;
}

TEST_F(DbFileLists, CategoriesKeepARecordCutShort) {
    // A record is kept once its id has arrived, even if later fields are cut: cut flags read 0 and
    // a cut name reads empty. A cut id drops the record. Names over 254 characters are cut to 254.
    // An error reply gives an empty list.
    struct {
        uint32_t code;
        bytes body;
        std::vector<TypeRecord> records;
    } cases[] = {
        {kData, data(Body().u32(1).str("host").u32(0x10).u32(2).str("fw").u32(0x20)),
         {{1, 0x10, "host"}, {2, 0x20, "fw"}}},
        {kData, data(Body().u32(1).str(std::string(300, 'n')).u32(3)), {{1, 3, std::string(254, 'n')}}},
        {kData, data(Body().u32(1).str("host").u32(0x10).u32(2).raw(hex("00000005 6677"))),  // name cut
         {{1, 0x10, "host"}, {2, 0, ""}}},
        {kData, data(Body().u32(1).str("host").raw(hex("0000"))), {{1, 0, "host"}}},  // flags cut
        {kData, data(Body().u32(1).str("a").u32(2).raw(hex("000000"))), {{1, 2, "a"}}},  // next id cut
        {kData, data(Body()), {}},
        {kError, Body().u32(kSid).u32(9).str("x").u32(1).str("a").u32(2).b, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        EXPECT_EQ(types_of(cxdb_fileserv_types_handle(reply(c.code, c.body).get())), c.records);
    }
    EXPECT_EQ(cxdb_fileserv_types_handle(nullptr), nullptr);
}

TEST_F(DbFileLists, FilesKeepARecordCutShort) {
    // Each file record holds a path, a skipped second string and two values. A path over 254
    // characters is cut; a cut second string or value leaves zeros; a record whose path is itself
    // cut is dropped; a kOk reply gives no list.
    struct {
        uint32_t code;
        bytes body;
        std::vector<std::vector<uint32_t>> values;
        std::vector<std::string> paths;
    } cases[] = {
        {kData, data(Body().str("/a").str("skip").u32(1).u32(2).str("/b").str("").u32(3).u32(4)),
         {{1, 2}, {3, 4}}, {"/a", "/b"}},
        {kData, data(Body().str(std::string(300, 'p')).str(std::string(400, 's')).u32(1).u32(2)),
         {{1, 2}}, {std::string(254, 'p')}},
        {kData, data(Body().str("/a").raw(hex("00000009 73"))), {{0, 0}}, {"/a"}},  // second string cut
        {kData, data(Body().str("/a").str("s").u32(1).raw(hex("00"))), {{1, 0}}, {"/a"}},
        {kData, data(Body().str("/a").str("s").u32(1).u32(2).raw(hex("00000004 2f"))), {{1, 2}}, {"/a"}},
        {kOk, Body().u32(kSid).u32(9).str("/a").str("s").u32(1).u32(2).b, {}, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        cx_list *l = cxdb_fileserv_list_handle(reply(c.code, c.body).get());
        std::vector<std::string> paths;
        std::vector<std::vector<uint32_t>> values;
        for (cx_list *n = l; n; n = n->next) {
            auto *f = static_cast<const cxdb_fileserv_file *>(n->data);
            paths.emplace_back(f->r_path);
            values.push_back({f->values[0], f->values[1]});
        }
        cxdb_fileserv_list_free(l);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(DbFileLists, BackupEntriesAppendAndDropACutEntry) {
    // The handler appends to the list it is given, null to start; "/b2" loses its date in
    // mid-string and is dropped whole.
    cx_list *l = cxdb_backup_list_handle(
        reply(kData, data(Body().str("/b1").str("2026-01-01").u32(100).str("/b2").raw(hex("00000009 3230")))).get(),
        nullptr);
    l = cxdb_backup_list_handle(
        reply(kData, data(Body().str(std::string(300, 'p')).str("d").u32(0xffffffff).str("x").str("y"))).get(), l);
    cx_list *before = l;
    // An error reply returns the list passed in, unchanged.
    l = cxdb_backup_list_handle(reply(kError, Body().u32(kSid).u32(9).str("e").str("/z").str("d").u32(1).b).get(), l);
    EXPECT_EQ(l, before);
    // An empty data reply appends nothing.
    l = cxdb_backup_list_handle(reply(kData, data(Body())).get(), l);
    struct Entry {
        std::string path, cdate;
        uint32_t size;
        bool operator==(const Entry &) const = default;
    };
    std::vector<Entry> got;
    for (cx_list *n = l; n; n = n->next) {
        // Each backup entry node carries the value 66.
        EXPECT_EQ(n->value, 66);
        auto *e = static_cast<const cxdb_backup_entry *>(n->data);
        got.push_back({e->path, e->cdate, e->size});
    }
    cxdb_backup_list_free(l);
    EXPECT_EQ(got, (std::vector<Entry>{{"/b1", "2026-01-01", 100}, {std::string(255, 'p'), "d", 0xffffffff}}));
}

TEST(DbBackupDump, TextIsCutTo255) {
    // An empty string still yields an empty text, but a missing or cut string or an error reply
    // gives null, which cx_free accepts.
    struct {
        uint32_t code;
        bytes body;
        const char *text;
    } cases[] = {
        {kData, data(Body().str("dump-1")), "dump-1"},
        {kData, data(Body().str("")), ""},
        {kData, data(Body()), nullptr},
        {kData, data(Body().raw(hex("00000004 6162"))), nullptr},
        {kError, Body().u32(kSid).u32(9).str("no").str("x").b, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        char *t = cxdb_backup_dump_handle(reply(c.code, c.body).get());
        if (c.text) {
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t, c.text);
        } else {
            EXPECT_EQ(t, nullptr);
        }
        cx_free(t);
    }
    // A 300-character text comes back as its first 255.
    char *t = cxdb_backup_dump_handle(reply(kData, data(Body().str(std::string(300, 'd')))).get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), std::string(255, 'd'));
    cx_free(t);
}

}  // namespace
