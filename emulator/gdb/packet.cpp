// SPDX-License-Identifier: MIT
#include "gdb/packet.hpp"

namespace keldra::emulator::gdb {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char DIGITS[] = "0123456789abcdef";

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "addr,len" (the whole of `s`).
bool parse_pair(std::string_view s, uint64_t& a, uint64_t& b) {
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos) return false;
    const auto x = parse_number(s.substr(0, comma)), y = parse_number(s.substr(comma + 1));
    if (!x || !y) return false;
    a = *x, b = *y;
    return true;
}

Request malformed() { return Request{Request::Malformed}; }

// "c", "c addr", "s", "s addr"; "C sig", "C sig;addr" when `with_signal`.
Request resume(Request::Kind kind, std::string_view rest, bool with_signal) {
    Request r{kind};
    if (with_signal) {
        const size_t semi = rest.find(';');
        if (!parse_number(rest.substr(0, semi))) return malformed();
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
    if (!rest.empty()) {
        r.resume_at = parse_number(rest);
        if (!r.resume_at) return malformed();
    }
    return r;
}

// vCont;ACTION[:thread][;ACTION[:thread]]...: the first action decides, as
// there is one thread.
Request vcont(std::string_view actions) {
    if (actions.empty() || actions[0] != ';') return malformed();
    const std::string_view first = actions.substr(1, actions.find(';', 1) - 1);
    const std::string_view action = first.substr(0, first.find(':'));
    if (action == "c" || (action.size() == 3 && action[0] == 'C' && parse_number(action.substr(1))))
        return Request{Request::Continue};
    if (action == "s" || (action.size() == 3 && action[0] == 'S' && parse_number(action.substr(1))))
        return Request{Request::Step};
    return malformed();
}

Request point(Request::Kind kind, std::string_view rest) {
    // type,addr,kind[;cond...]: conditions are not offered, so not read.
    rest = rest.substr(0, rest.find(';'));
    const size_t comma = rest.find(',');
    if (comma != 1 || rest[0] < '0' || rest[0] > '4') return malformed();
    Request r{kind};
    r.type = static_cast<unsigned>(rest[0] - '0');
    if (!parse_pair(rest.substr(2), r.addr, r.len)) return malformed();
    return r;
}

Request write_memory(std::string_view rest, bool binary) {
    const size_t colon = rest.find(':');
    Request r{Request::WriteMemory};
    if (colon == std::string_view::npos || !parse_pair(rest.substr(0, colon), r.addr, r.len))
        return malformed();
    const std::string_view body = rest.substr(colon + 1);
    if (binary) {
        r.data.assign(body);
    } else {
        auto bytes = from_hex(body);
        if (!bytes) return malformed();
        r.data = std::move(*bytes);
    }
    if (r.data.size() != r.len) return malformed();
    return r;
}

Request query(std::string_view p) {
    if (starts_with(p, "qSupported")) return Request{Request::Supported};
    if (p == "qAttached" || starts_with(p, "qAttached:")) return Request{Request::Attached};
    if (p == "qC") return Request{Request::CurrentThread};
    if (p == "qfThreadInfo") return Request{Request::ThreadListFirst};
    if (p == "qsThreadInfo") return Request{Request::ThreadListNext};
    if (starts_with(p, "qRcmd,")) {
        auto text = from_hex(p.substr(6));
        if (!text) return malformed();
        Request r{Request::Monitor};
        r.data = std::move(*text);
        return r;
    }
    constexpr std::string_view XFER = "qXfer:features:read:";
    if (starts_with(p, XFER)) {
        const std::string_view rest = p.substr(XFER.size());
        const size_t colon = rest.find(':');
        Request r{Request::ReadFeatures};
        if (colon == std::string_view::npos || !parse_pair(rest.substr(colon + 1), r.addr, r.len))
            return malformed();
        r.data.assign(rest.substr(0, colon));
        return r;
    }
    return Request{Request::Unknown};
}

} // namespace

void PacketReader::feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                raw_.clear(), sum_ = 0, overflow_ = false;
                state_ = State::Payload;
            } else if (c == 0x03) {
                events_.push_back({Event::Interrupt, {}});
            } else if (c == '+') {
                events_.push_back({Event::Ack, {}});
            } else if (c == '-') {
                events_.push_back({Event::Nak, {}});
            }
            break;
        case State::Payload:
        case State::Escape:
            if (state_ == State::Payload && c == '#') {
                state_ = State::Check1;
                break;
            }
            if (state_ == State::Payload && c == '$') { // the last packet was cut short
                events_.push_back({Event::BadChecksum, {}});
                raw_.clear(), sum_ = 0, overflow_ = false;
                break;
            }
            sum_ = static_cast<uint8_t>(sum_ + c);
            if (state_ == State::Payload && c == '}') {
                state_ = State::Escape;
                break;
            }
            if (raw_.size() < MAX_PAYLOAD)
                raw_.push_back(static_cast<char>(state_ == State::Escape ? c ^ 0x20 : c));
            else
                overflow_ = true;
            state_ = State::Payload;
            break;
        case State::Check1:
        case State::Check2: {
            const int d = hex_digit(static_cast<char>(c));
            if (d < 0) {
                events_.push_back({Event::BadChecksum, {}});
                state_ = State::Idle;
                break;
            }
            if (state_ == State::Check1) {
                check_ = static_cast<uint8_t>(d << 4);
                state_ = State::Check2;
                break;
            }
            check_ = static_cast<uint8_t>(check_ | d);
            if (check_ == sum_ && !overflow_)
                events_.push_back({Event::Packet, std::move(raw_)});
            else
                events_.push_back({Event::BadChecksum, {}});
            raw_.clear();
            state_ = State::Idle;
            break;
        }
        }
    }
}

bool PacketReader::next(Event& out) {
    if (head_ == events_.size()) {
        events_.clear(), head_ = 0;
        return false;
    }
    out = std::move(events_[head_++]);
    return true;
}

uint8_t checksum(std::string_view payload) {
    uint8_t sum = 0;
    for (const char c : payload)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

std::string frame(std::string_view payload) {
    std::string body;
    for (const char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            body.push_back('}');
            body.push_back(static_cast<char>(c ^ 0x20));
        } else {
            body.push_back(c);
        }
    }
    const uint8_t sum = checksum(body);
    return "$" + body + "#" + DIGITS[sum >> 4] + DIGITS[sum & 15];
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

std::string hex32le(uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    return to_hex({bytes, 4});
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

std::optional<uint64_t> parse_number(std::string_view hex) {
    if (hex.empty() || hex.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (const char c : hex) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<unsigned>(d);
    }
    return v;
}

Request parse(std::string_view p) {
    if (p.empty()) return Request{Request::Unknown};
    const std::string_view rest = p.substr(1);
    switch (p[0]) {
    case '?':
        return Request{rest.empty() ? Request::StopReason : Request::Unknown};
    case 'g':
        return Request{rest.empty() ? Request::ReadRegisters : Request::Unknown};
    case 'G': {
        auto bytes = from_hex(rest);
        if (!bytes) return malformed();
        Request r{Request::WriteRegisters};
        r.data = std::move(*bytes);
        return r;
    }
    case 'p': {
        const auto n = parse_number(rest);
        if (!n) return malformed();
        Request r{Request::ReadRegister};
        r.addr = *n;
        return r;
    }
    case 'P': {
        const size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return malformed();
        const auto n = parse_number(rest.substr(0, eq));
        auto bytes = from_hex(rest.substr(eq + 1));
        if (!n || !bytes) return malformed();
        Request r{Request::WriteRegister};
        r.addr = *n;
        r.data = std::move(*bytes);
        return r;
    }
    case 'm': {
        Request r{Request::ReadMemory};
        if (!parse_pair(rest, r.addr, r.len)) return malformed();
        return r;
    }
    case 'M':
        return write_memory(rest, false);
    case 'X':
        return write_memory(rest, true);
    case 'c':
        return resume(Request::Continue, rest, false);
    case 'C':
        return resume(Request::Continue, rest, true);
    case 's':
        return resume(Request::Step, rest, false);
    case 'S':
        return resume(Request::Step, rest, true);
    case 'b':
        return Request{rest == "s"   ? Request::ReverseStep
                       : rest == "c" ? Request::ReverseContinue
                                     : Request::Unknown};
    case 'Z':
        return point(Request::InsertPoint, rest);
    case 'z':
        return point(Request::RemovePoint, rest);
    case 'D':
        return Request{Request::Detach};
    case 'k':
        return Request{Request::Kill};
    case 'H':
    case 'T':
        return Request{Request::SetThread};
    case 'q':
        return query(p);
    case 'Q':
        return Request{p == "QStartNoAckMode" ? Request::NoAckMode : Request::Unknown};
    case 'v':
        if (p == "vCont?") return Request{Request::VContQuery};
        if (starts_with(p, "vCont")) return vcont(p.substr(5));
        if (starts_with(p, "vKill")) return Request{Request::Kill};
        return Request{Request::Unknown};
    default:
        return Request{Request::Unknown};
    }
}

} // namespace keldra::emulator::gdb
