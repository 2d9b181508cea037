// SPDX-License-Identifier: MIT
// The GDB remote serial protocol's byte level and its requests, without
// sockets: framing ($payload#cs), checksums, escapes, and the parse of each
// request the server answers. Every function here accepts any input; bad
// input gives a defined result (a NAK, an empty or error reply), never a
// crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldra::emulator::gdb {

// What arrives from the client, one event at a time.
struct Event {
    enum Kind { Packet, Interrupt, Ack, Nak, BadChecksum } kind = Packet;
    std::string payload = {}; // Packet: unescaped payload
};

// Splits the client's byte stream into events. Bytes outside a packet other
// than '+', '-' and Ctrl-C are ignored; a packet longer than the limit is
// dropped as a bad one.
class PacketReader {
  public:
    static constexpr size_t MAX_PAYLOAD = 0x4000;
    void feed(std::string_view bytes);
    bool next(Event& out); // false when no complete event is waiting
    void clear() { events_.clear(), head_ = 0; }

  private:
    enum class State { Idle, Payload, Escape, Check1, Check2 } state_ = State::Idle;
    std::string raw_; // payload as received (escapes resolved)
    uint8_t sum_ = 0, check_ = 0;
    bool overflow_ = false;
    std::vector<Event> events_;
    size_t head_ = 0;
};

uint8_t checksum(std::string_view payload);
// "$payload#cs", with '$', '#', '}' and '*' escaped.
std::string frame(std::string_view payload);

std::string to_hex(std::string_view bytes);
std::string hex32le(uint32_t value); // register value as target bytes
std::optional<std::string> from_hex(std::string_view hex);
std::optional<uint64_t> parse_number(std::string_view hex); // at most 16 hex digits

// One request, parsed. Anything the server does not know is Unknown (empty
// reply); something it knows but cannot read is Malformed (error reply).
struct Request {
    enum Kind {
        Unknown,
        Malformed,
        StopReason,      // ?
        ReadRegisters,   // g
        WriteRegisters,  // G data
        ReadRegister,    // p n
        WriteRegister,   // P n=v
        ReadMemory,      // m addr,len
        WriteMemory,     // M addr,len:hex   X addr,len:bin
        Continue,        // c [addr], C sig[;addr], vCont;c
        Step,            // s [addr], S sig[;addr], vCont;s
        ReverseStep,     // bs
        ReverseContinue, // bc
        InsertPoint,     // Z type,addr,kind
        RemovePoint,     // z type,addr,kind
        Detach,          // D
        Kill,            // k, vKill
        Supported,       // qSupported
        ReadFeatures,    // qXfer:features:read:annex:off,len
        Monitor,         // qRcmd,hex
        VContQuery,      // vCont?
        Attached,        // qAttached
        CurrentThread,   // qC
        ThreadListFirst, // qfThreadInfo
        ThreadListNext,  // qsThreadInfo
        SetThread,       // H..., T...
        NoAckMode,       // QStartNoAckMode
    } kind = Unknown;
    uint64_t addr = 0; // address, register number, point address, offset
    uint64_t len = 0;  // length, point kind
    unsigned type = 0; // point type 0-4
    std::optional<uint64_t> resume_at = std::nullopt; // c/s with an address
    std::string data = {}; // bytes to write, register value bytes, annex, monitor text
};

Request parse(std::string_view payload);

} // namespace keldra::emulator::gdb
