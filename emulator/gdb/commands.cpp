// SPDX-License-Identifier: MIT
// Registers, memory, points and queries against the halted core.
#include "gdb/commands.hpp"

#include <algorithm>
#include <utility>

namespace keldra::emulator::gdb {
namespace {

constexpr uint32_t MAX_READ = 0x800; // bytes per memory read reply

uint32_t le32(const std::string& d, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= uint32_t{static_cast<uint8_t>(d[at + i])} << (8 * i);
    return v;
}

std::string target_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
                      "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (unsigned n = 0; n < DebugTarget::REGISTER_COUNT; ++n) {
        const std::string name = DebugTarget::REGISTER_NAMES[n];
        if (name == "msp") xml += "</feature>\n<feature name=\"org.keldra.m0plus.system\">\n";
        const char* type = name == "pc"                      ? "code_ptr"
                           : (name == "sp" || name == "msp") ? "data_ptr"
                                                             : "int";
        xml += "<reg name=\"" + name + "\" bitsize=\"32\" type=\"" + type + "\"/>\n";
    }
    return xml + "</feature>\n</target>\n";
}

std::string read_features(const Request& r) {
    if (r.data != "target.xml") return "E00";
    static const std::string xml = target_xml();
    if (r.addr >= xml.size()) return "l";
    const std::string part = xml.substr(r.addr, r.len);
    return (r.addr + part.size() >= xml.size() ? "l" : "m") + part;
}

} // namespace

// ---- registers ------------------------------------------------------------------------

std::optional<std::string> registers(const Request& r, DebugTarget& target) {
    constexpr unsigned COUNT = DebugTarget::REGISTER_COUNT;
    switch (r.kind) {
    case Request::ReadRegisters: {
        std::string out;
        for (unsigned n = 0; n < COUNT; ++n)
            out += hex32le(target.read_register(n));
        return out;
    }
    case Request::WriteRegisters:
        // The whole set or nothing: a part of it would leave the rest unknown.
        if (r.data.size() != size_t{4} * COUNT) return "E01";
        for (unsigned n = 0; n < COUNT; ++n)
            target.write_register(n, le32(r.data, size_t{4} * n));
        return "OK";
    case Request::ReadRegister:
        if (r.addr >= COUNT) return "E01";
        return hex32le(target.read_register(static_cast<unsigned>(r.addr)));
    case Request::WriteRegister:
        if (r.addr >= COUNT || r.data.size() != 4) return "E01";
        target.write_register(static_cast<unsigned>(r.addr), le32(r.data, 0));
        return "OK";
    default:
        return std::nullopt;
    }
}

// ---- memory ----------------------------------------------------------------------------

std::optional<std::string> memory(const Request& r, DebugTarget& target) {
    if (r.kind != Request::ReadMemory && r.kind != Request::WriteMemory) return std::nullopt;
    if (r.addr > UINT32_MAX) return "E01";
    const auto addr = static_cast<uint32_t>(r.addr);
    if (r.kind == Request::WriteMemory) return target.write_memory(addr, r.data) ? "OK" : "E01";
    const auto len = static_cast<uint32_t>(std::min<uint64_t>(r.len, MAX_READ));
    const std::string bytes = target.read_memory(addr, len);
    return bytes.empty() && len ? "E01" : to_hex(bytes);
}

// ---- breakpoints and watchpoints --------------------------------------------------------

std::optional<std::string> points(const Request& r, DebugTarget& target) {
    if (r.kind != Request::InsertPoint && r.kind != Request::RemovePoint) return std::nullopt;
    const bool insert = r.kind == Request::InsertPoint;
    if (r.addr > UINT32_MAX) return "E01";
    const auto addr = static_cast<uint32_t>(r.addr);
    if (r.type <= 1) {
        insert ? target.insert_breakpoint(addr) : target.remove_breakpoint(addr);
        return "OK";
    }
    if (r.len > UINT32_MAX) return "E01";
    const auto len = static_cast<uint32_t>(r.len);
    if (!insert) {
        target.remove_watchpoint(addr, len, r.type);
        return "OK";
    }
    return target.insert_watchpoint(addr, len, r.type) ? "OK" : "E01";
}

// ---- queries ----------------------------------------------------------------------------

std::optional<std::string> queries(const Request& r, const std::string& features) {
    // One process, one thread, already attached.
    static constexpr std::pair<Request::Kind, const char*> FIXED[] = {
        {Request::VContQuery, "vCont;c;C;s;S"}, {Request::Attached, "1"},
        {Request::CurrentThread, "QC1"},        {Request::ThreadListFirst, "m1"},
        {Request::ThreadListNext, "l"},         {Request::SetThread, "OK"},
    };
    if (r.kind == Request::Supported)
        return "PacketSize=4000;qXfer:features:read+;swbreak+;vContSupported+;QStartNoAckMode+" +
               features;
    if (r.kind == Request::ReadFeatures) return read_features(r);
    for (const auto& [kind, reply] : FIXED)
        if (r.kind == kind) return reply;
    return std::nullopt;
}

} // namespace keldra::emulator::gdb
