// The results table's layout as text, worked out by the compiler from
// probe_table.h and put in a section of its own in this object (never linked
// into an image); the build copies it out as keldra-probe.layout. One line per
// item, words separated by single spaces:
//   version V / magic M / address A / words N / done WORD VALUE / step_word WORD /
//   not_seen V / step N HEX TEXT / fact NAME WORD EXPECTED TOLERANCE TEXT / raw NAME WORD
#include "probe_table.h"

namespace {

using namespace keldra::probe;

struct Writer {
    char* out; // nullptr: only count
    uint32_t size = 0;
    constexpr void put(char c) {
        if (out) out[size] = c;
        ++size;
    }
    constexpr void text(const char* s) {
        while (*s)
            put(*s++);
    }
    constexpr void number(uint32_t v) {
        char digits[10] = {};
        unsigned n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n != 0)
            put(digits[--n]);
    }
    constexpr void line(const char* key, uint32_t v) {
        text(key);
        put(' ');
        number(v);
        put('\n');
    }
};

constexpr void write_layout(Writer& w) {
    w.line("version", VERSION);
    w.line("magic", MAGIC);
    w.line("address", TABLE_ADDR);
    w.line("words", WORD_COUNT);
    w.text("done ");
    w.number(WORD_DONE);
    w.put(' ');
    w.number(DONE);
    w.put('\n');
    w.line("step_word", WORD_STEP);
    w.line("not_seen", NOT_SEEN);
#define KELDRA_PROBE_STEP_LINE(step_number, hex, what)                                                  \
    w.text("step ");                                                                               \
    w.number(step_number);                                                                         \
    w.put(' ');                                                                                    \
    w.text(hex);                                                                                   \
    w.put(' ');                                                                                    \
    w.text(what);                                                                                  \
    w.put('\n');
    KELDRA_PROBE_STEPS(KELDRA_PROBE_STEP_LINE)
#undef KELDRA_PROBE_STEP_LINE
#define KELDRA_PROBE_FACT_LINE(name, expected, tolerance, what)                                    \
    w.text("fact " #name " ");                                                                     \
    w.number(WORD_##name);                                                                         \
    w.put(' ');                                                                                    \
    w.number(uint32_t(expected));                                                                  \
    w.put(' ');                                                                                    \
    w.number(tolerance);                                                                           \
    w.put(' ');                                                                                    \
    w.text(what);                                                                                  \
    w.put('\n');
    KELDRA_PROBE_FACTS(KELDRA_PROBE_FACT_LINE)
#undef KELDRA_PROBE_FACT_LINE
#define KELDRA_PROBE_RAW_LINE(name)                                                                \
    w.text("raw " #name " ");                                                                      \
    w.number(WORD_##name);                                                                         \
    w.put('\n');
    KELDRA_PROBE_RAW(KELDRA_PROBE_RAW_LINE)
#undef KELDRA_PROBE_RAW_LINE
}

consteval uint32_t layout_size() {
    Writer w{nullptr};
    write_layout(w);
    return w.size;
}

template <uint32_t N> struct Text {
    char chars[N];
};

consteval Text<layout_size()> layout_text() {
    Text<layout_size()> t{};
    Writer w{t.chars};
    write_layout(w);
    return t;
}

} // namespace

// Exactly the text, no terminator: the section's bytes are the file.
[[gnu::section(".probe_layout"), gnu::used]] constinit const Text<layout_size()> probe_layout =
    layout_text();
