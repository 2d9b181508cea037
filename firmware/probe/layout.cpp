// SPDX-License-Identifier: MIT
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
    char* out = nullptr; // nullptr: only count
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
    // A word and the space after it.
    constexpr Writer& operator<<(const char* s) {
        text(s);
        put(' ');
        return *this;
    }
    constexpr Writer& operator<<(uint32_t v) {
        number(v);
        put(' ');
        return *this;
    }
    // The last word of a line, which may hold spaces.
    constexpr void end(const char* s) {
        text(s);
        put('\n');
    }
};

constexpr void write_layout(Writer& w) {
    w << "version" << VERSION, w.end("");
    w << "magic" << MAGIC, w.end("");
    w << "address" << TABLE_ADDR, w.end("");
    w << "words" << WORD_COUNT, w.end("");
    w << "done" << WORD_DONE << DONE, w.end("");
    w << "step_word" << WORD_STEP, w.end("");
    w << "not_seen" << NOT_SEEN, w.end("");
#define KELDRA_PROBE_STEP_LINE(step_number, hex, what)                                             \
    w << "step" << uint32_t(step_number) << (hex), w.end(what);
    KELDRA_PROBE_STEPS(KELDRA_PROBE_STEP_LINE)
#undef KELDRA_PROBE_STEP_LINE
#define KELDRA_PROBE_FACT_LINE(name, expected, tolerance, what)                                    \
    w << "fact" << #name << WORD_##name << uint32_t(expected) << uint32_t(tolerance), w.end(what);
    KELDRA_PROBE_FACTS(KELDRA_PROBE_FACT_LINE)
#undef KELDRA_PROBE_FACT_LINE
#define KELDRA_PROBE_RAW_LINE(name) w << "raw" << #name << WORD_##name, w.end("");
    KELDRA_PROBE_RAW(KELDRA_PROBE_RAW_LINE)
#undef KELDRA_PROBE_RAW_LINE
}

consteval uint32_t layout_size() {
    Writer w{nullptr};
    write_layout(w);
    return w.size;
}

template <uint32_t N> struct Text { char chars[N]; };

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
