// SPDX-License-Identifier: MIT
// The byte form of a saved state: little-endian integers, length-prefixed
// sequences. A reader that runs out of bytes or meets a value out of range
// throws StateError, so a truncated or corrupt state is refused, never half
// restored.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace keldra::board {

struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class StateWriter {
  public:
    void u64(uint64_t v) { le(v, 8); }
    void u32(uint32_t v) { le(v, 4); }
    void u8(uint8_t v) { out_.push_back(char(v)); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void bytes(std::string_view b) {
        u64(b.size());
        out_.append(b);
    }
    void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void le(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out_.push_back(char(v >> (8 * i)));
    }
    std::string out_;
};

class StateReader {
  public:
    explicit StateReader(std::string_view in) : in_(in) {}
    uint64_t u64() { return le(8); }
    uint32_t u32() { return uint32_t(le(4)); }
    uint8_t u8() { return uint8_t(take(1)[0]); }
    bool flag() {
        const uint8_t v = u8();
        if (v > 1) throw StateError("a flag that is neither 0 nor 1");
        return v == 1;
    }
    // A value of at most `max`.
    uint64_t at_most(uint64_t max) {
        const uint64_t v = u64();
        if (v > max) throw StateError("a value out of range");
        return v;
    }
    std::string bytes() { return std::string(take(size_t(at_most(left())))); }
    void raw(void* p, size_t n) { std::memcpy(p, take(n).data(), n); }
    // A count of items of at least `item_bytes` each: no more than the bytes left.
    size_t count(size_t item_bytes) {
        return size_t(at_most(left() / (item_bytes ? item_bytes : 1)));
    }
    size_t left() const { return in_.size(); }
    std::string_view take(size_t n) {
        if (n > in_.size()) throw StateError("it ends early");
        const std::string_view b = in_.substr(0, n);
        in_.remove_prefix(n);
        return b;
    }

  private:
    uint64_t le(size_t bytes) {
        const std::string_view b = take(bytes);
        uint64_t v = 0;
        for (size_t i = bytes; i-- > 0;)
            v = (v << 8) | uint8_t(b[i]);
        return v;
    }
    std::string_view in_;
};

} // namespace keldra::board
