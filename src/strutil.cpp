// String utilities and the field splitter.
#include <array>
#include <cstring>

#include "cx_alloc.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes that cx_percent_escape writes as %XX.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> set{};
    // Marks the space and each listed punctuation byte. Letters, digits and every byte at 0x80 or
    // above stay false, so cx_percent_escape copies them unchanged.
    for (const char *c = " !?#$%&'()*+-./:;<=>?@[\\]^_`{|}"; *c; c++) set[(uint8_t)*c] = true;
    return set;
}();

// Folds ASCII capitals only. Any other value comes back unchanged, including the negative ones
// that signed chars give.
int fold(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// End of the field that starts at p: its separator or the text's NUL.
char *field_end(char *p, char sep) {
    while (*p && *p != sep) p++;
    return p;
}

}  // namespace

// Counts ch up to the terminating NUL. A NULL string counts 0, and so does a ch of NUL, because
// the loop stops before it.
uint32_t cx_str_count(const char *s, char ch) {
    uint32_t n = 0;
    if (s)
        for (; *s; s++) n += *s == ch;
    return n;
}

char *cx_nibble_encode(uint16_t id, const void *bytes, uint32_t n) {
    if (!bytes) n = 0;
    // Room for two characters per byte plus the terminator. A NULL bytes pointer encodes as an
    // empty string.
    auto *out = static_cast<char *>(cx_malloc(id, cx_size_mul_add(n, 2, 1)));
    auto *in = static_cast<const uint8_t *>(bytes);
    for (uint32_t i = 0; i < n; i++) {
        // The low nibble goes first, each as '0' plus its value. Byte 0x3A becomes ":3", so every
        // output character lies in '0'..'?'.
        out[2 * i] = (char)('0' + (in[i] & 0x0f));
        out[2 * i + 1] = (char)('0' + (in[i] >> 4));
    }
    out[2 * (size_t)n] = '\0';
    return out;
}

char *cx_nibble_encode_str(uint16_t id, const char *s) {
    if (!s) s = "";
    // The terminating NUL is encoded too, so "" gives "00" and every result ends with that pair.
    return cx_nibble_encode(id, s, cx_size_add(strlen(s), 1));
}

uint8_t *cx_nibble_decode(uint16_t id, const char *text) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    // Odd lengths cannot pair into bytes. The result holds len/2 bytes and no terminator, so
    // callers must keep the length themselves.
    if (len % 2) return nullptr;
    auto *out = static_cast<uint8_t *>(cx_malloc(id, cx_size_add(len / 2, 0)));
    for (size_t i = 0; i < len / 2; i++) {
        // Characters below '0' are taken modulo 16.
        auto lo = (uint8_t)(text[2 * i] - '0'), hi = (uint8_t)(text[2 * i + 1] - '0');
        // A byte above '?' frees the buffer and fails the whole decode. Below that, the masks keep
        // four bits of each difference.
        if ((uint8_t)text[2 * i] > '0' + 15 || (uint8_t)text[2 * i + 1] > '0' + 15) {
            cx_free(out);
            return nullptr;
        }
        out[i] = (uint8_t)((lo & 0x0f) | (hi & 0x0f) << 4);
    }
    return out;
}

int cx_strcasecmp(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        int ca = fold((signed char)*a), cb = fold((signed char)*b);
        if (ca != cb) return ca - cb;
    }
    // One string has ended, so the result is the other's next byte. For example, "ab" against
    // "abc" gives -'c'.
    if (!*a) return -(int)(signed char)*b;
    return (signed char)*a;
}

// dst needs up to three bytes per source byte plus the NUL. Exactly count bytes of src are read,
// NULs included.
uint32_t cx_percent_escape(char *dst, const char *src, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        auto c = (uint8_t)src[i];
        if (kEscaped[c]) {
            *dst++ = '%';
            *dst++ = kHexDigits[c >> 4];
            *dst++ = kHexDigits[c & 0x0f];
        } else {
            *dst++ = (char)c;
        }
    }
    *dst = '\0';
    // The result is the source count, not the number of bytes written to dst.
    return count;
}

int cx_split_init(char *text, cx_split *split, char sep, uint32_t max_fields) {
    *split = cx_split{};
    if (!text) return 0;
    split->text = text;
    split->sep = sep;
    split->scan = text;
    uint32_t seps = cx_str_count(text, sep);
    // The number of fields is max_index+1. With max_fields 2, "a,b,c,d" has 3 separators, so
    // max_index is 1 and field 1 is "b,c,d". A max_fields of 0 sets no limit.
    split->max_index = max_fields != 0 && seps > max_fields - 1 ? max_fields - 1 : seps;
    return cx_split_fill(split, 0);
}

void cx_split_restore(cx_split *split) {
    // Writes the separators back; the cut list ends at its first null slot. Field pointers taken
    // before this call no longer end where they did.
    for (uint32_t i = 0; i < CX_SPLIT_WINDOW && split->cut[i]; i++) {
        *split->cut[i] = split->sep;
        split->cut[i] = nullptr;
    }
    split->has_fields = 0;
}

int cx_split_fill(cx_split *split, uint32_t from) {
    if (!split->text) return 0;
    cx_split_restore(split);
    split->first = from;
    if (from > split->max_index) return 0;
    // Moving forward continues the scan. Going back re-parses from the start of the text.
    if (from < split->next) {  // behind the scan: start over
        split->scan = split->text;
        split->next = 0;
    }
    while (split->next < from) {
        char *end = field_end(split->scan, split->sep);
        // The text has fewer separators than from needs, so nothing is filled.
        if (!*end) return 0;
        split->scan = end + 1;
        split->next++;
    }
    uint32_t cuts = 0;
    for (uint32_t k = 0; k < CX_SPLIT_WINDOW; k++) {
        uint32_t i = from + k;
        split->field[i % CX_SPLIT_WINDOW] = split->scan;
        // The window's last slot records where its field starts without cutting it. A later fill
        // at that index then starts there with nothing to skip.
        if (k == CX_SPLIT_WINDOW - 1) break;  // started, completed by the next fill
        // The field at max_index ignores separators and runs to the end of the text.
        char *end = i == split->max_index ? split->scan + strlen(split->scan) : field_end(split->scan, split->sep);
        split->last = i;
        split->next = i + 1;
        split->has_fields = 1;
        if (!*end) {
            split->scan = end;
            break;
        }
        *end = '\0';
        split->cut[cuts++] = end;
        split->scan = end + 1;
    }
    return split->has_fields;
}

char *cx_split_get(cx_split *split, uint32_t i) {
    // Indices below the window's first field return NULL. To reach them, call cx_split_fill with
    // the lower index first.
    if (!split->text || i > split->max_index || i < split->first) return nullptr;
    auto in_window = [&] { return split->has_fields && i >= split->first && i <= split->last; };
    if (!in_window()) cx_split_fill(split, i);
    return in_window() ? split->field[i % CX_SPLIT_WINDOW] : nullptr;
}
