// SPDX-License-Identifier: MIT
// The GDB server's packet layer in-process: framing, checksums, escapes, the
// parse of each request, and that no input (random, truncated or malformed)
// breaks it.
#include "gdb/packet.hpp"

#include <gtest/gtest.h>

#include <random>

namespace keldra::emulator::gdb {
namespace {

std::vector<Event> events_of(std::string_view bytes) {
    PacketReader r;
    r.feed(bytes);
    std::vector<Event> out;
    Event e;
    while (r.next(e))
        out.push_back(e);
    return out;
}

TEST(GdbPacket, FrameEscapesAndChecksums) {
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    // '$', '#', '}' and '*' go as '}' and the byte xor 0x20; the sum covers the escaped form.
    EXPECT_EQ(frame("a$#}*"), "$a}\x04}\x03}]}\x0a#c3");
}

TEST(GdbPacket, ReaderSplitsTheStream) {
    const auto ev = events_of("+-\x03junk$g#67$m0,4#fd");
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].kind, Event::Ack);
    EXPECT_EQ(ev[1].kind, Event::Nak);
    EXPECT_EQ(ev[2].kind, Event::Interrupt);
    EXPECT_EQ(ev[3].kind, Event::Packet);
    EXPECT_EQ(ev[3].payload, "g");
    EXPECT_EQ(ev[4].payload, "m0,4");
    // Fed a byte at a time, the same.
    PacketReader r;
    for (const char c : std::string("$m0,4#fd"))
        r.feed({&c, 1});
    Event e;
    ASSERT_TRUE(r.next(e));
    EXPECT_EQ(e.payload, "m0,4");
    EXPECT_FALSE(r.next(e));
}

TEST(GdbPacket, BadPacketsAreRejectedAndTheNextOneStillReads) {
    const struct {
        std::string bytes;
        size_t bad;
    } cases[] = {
        {"$g#68$g#67", 1}, // wrong checksum
        {"$g#zz$g#67", 1}, // checksum not hex
        {"$g#6", 0},       // truncated: nothing yet
        {"$m0,4$g#67", 1}, // cut short by a new packet
        {"$" + std::string(PacketReader::MAX_PAYLOAD + 1, 'a') + "#00$g#67", 1}, // too long
    };
    for (const auto& c : cases) {
        const auto ev = events_of(c.bytes);
        size_t bad = 0, good = 0;
        for (const Event& e : ev) {
            bad += e.kind == Event::BadChecksum;
            good += e.kind == Event::Packet && e.payload == "g";
        }
        EXPECT_EQ(bad, c.bad) << c.bytes.substr(0, 20);
        EXPECT_EQ(good, c.bad ? 1u : 0u) << c.bytes.substr(0, 20);
    }
}

TEST(GdbPacket, RequestsParse) {
    using K = Request::Kind;
    const struct {
        const char* payload;
        K kind;
        uint64_t addr, len;
    } cases[] = {
        {"?", K::StopReason, 0, 0},
        {"g", K::ReadRegisters, 0, 0},
        {"p12", K::ReadRegister, 0x12, 0},
        {"P0f=c1000000", K::WriteRegister, 0xf, 0},
        {"m20000000,40", K::ReadMemory, 0x20000000, 0x40},
        {"M20000000,2:abcd", K::WriteMemory, 0x20000000, 2},
        {"X0,0:", K::WriteMemory, 0, 0},
        {"c", K::Continue, 0, 0},
        {"C05", K::Continue, 0, 0},
        {"s", K::Step, 0, 0},
        {"vCont;s:1;c", K::Step, 0, 0},
        {"bs", K::ReverseStep, 0, 0},
        {"bc", K::ReverseContinue, 0, 0},
        {"bx", K::Unknown, 0, 0},
        {"vCont;c", K::Continue, 0, 0},
        {"vCont;C02:1", K::Continue, 0, 0},
        {"vCont?", K::VContQuery, 0, 0},
        {"Z0,1f4,2", K::InsertPoint, 0x1f4, 2},
        {"z2,20000010,1", K::RemovePoint, 0x20000010, 1},
        {"D", K::Detach, 0, 0},
        {"k", K::Kill, 0, 0},
        {"vKill;1", K::Kill, 0, 0},
        {"qSupported:multiprocess+;swbreak+", K::Supported, 0, 0},
        {"qXfer:features:read:target.xml:0,ffb", K::ReadFeatures, 0, 0xffb},
        {"qRcmd,74696d65", K::Monitor, 0, 0},
        {"QStartNoAckMode", K::NoAckMode, 0, 0},
        {"Hg0", K::SetThread, 0, 0},
        // known but unreadable: an error reply
        {"m20000000", K::Malformed, 0, 0},
        {"mzz,4", K::Malformed, 0, 0},
        {"m11112222333344445,4", K::Malformed, 0, 0}, // more than 64 bits
        {"M0,2:abc", K::Malformed, 0, 0},             // odd hex
        {"M0,3:abcd", K::Malformed, 0, 0},            // length and data disagree
        {"P1", K::Malformed, 0, 0},
        {"Z9,0,2", K::Malformed, 0, 0},
        {"Z0,100", K::Malformed, 0, 0},
        {"vCont;x", K::Malformed, 0, 0},
        {"vCont", K::Malformed, 0, 0},
        {"qRcmd,7", K::Malformed, 0, 0},
        {"C", K::Malformed, 0, 0},
        {"s 12", K::Malformed, 0, 0},
        // unknown: an empty reply
        {"", K::Unknown, 0, 0},
        {"qTStatus", K::Unknown, 0, 0},
        {"vMustReplyEmpty", K::Unknown, 0, 0},
        {"!", K::Unknown, 0, 0},
        {"gx", K::Unknown, 0, 0},
    };
    for (const auto& c : cases) {
        const Request r = parse(c.payload);
        EXPECT_EQ(r.kind, c.kind) << c.payload;
        if (r.kind != c.kind || c.kind == K::Malformed) continue;
        EXPECT_EQ(r.addr, c.addr) << c.payload;
        EXPECT_EQ(r.len, c.len) << c.payload;
    }
    EXPECT_EQ(parse("M20000000,2:abcd").data, "\xab\xcd");
    EXPECT_EQ(parse("X10,3:a#b").data, "a#b"); // binary, as the reader unescaped it
    EXPECT_EQ(parse("qRcmd,74696d65").data, "time");
    EXPECT_EQ(parse("qXfer:features:read:target.xml:0,ffb").data, "target.xml");
    EXPECT_EQ(parse("c1f4").resume_at, 0x1f4u);
    EXPECT_EQ(parse("S05;200").resume_at, 0x200u);
    EXPECT_EQ(parse("Z4,20000000,4").type, 4u);
}

// What a parse may give back, whatever the input.
void expect_consistent(const Request& r, std::string_view payload) {
    if (r.kind == Request::WriteMemory) {
        EXPECT_EQ(r.data.size(), r.len) << payload;
    }
    if (r.kind == Request::InsertPoint || r.kind == Request::RemovePoint) {
        EXPECT_LE(r.type, 4u) << payload;
    }
}

TEST(GdbPacket, RandomAndTruncatedInputNeverBreaksIt) {
    std::mt19937 rng(20261222);
    // Bytes that steer the reader and the parser, and then anything.
    const std::string alphabet = "$#}*+-\x03:;,=0123456789abcdefABCDEFgGpPmMXcCsSzZDkqQvH?x";
    const auto random_text = [&](size_t max, bool any_byte) {
        std::string s(std::uniform_int_distribution<size_t>(0, max)(rng), '\0');
        for (char& c : s)
            c = any_byte
                    ? static_cast<char>(rng())
                    : alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        // The reader on a stream cut into random pieces: every packet it
        // returns is parsed.
        PacketReader reader;
        const std::string stream = random_text(300, i % 2);
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::uniform_int_distribution<size_t>(1, 40)(rng);
            reader.feed(std::string_view(stream).substr(at, n));
            at += n;
        }
        Event e;
        while (reader.next(e))
            if (e.kind == Event::Packet) expect_consistent(parse(e.payload), e.payload);
        // The parser on its own.
        const std::string payload = random_text(80, i % 3 == 0);
        expect_consistent(parse(payload), payload);
        // A payload framed and read back is the same payload.
        const auto back = events_of(frame(payload));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].payload, payload);
    }
    // Every prefix of real requests, framed and bare.
    const char* requests[] = {"qXfer:features:read:target.xml:0,ffb",
                              "M20000000,4:01020304",
                              "X20000000,2:}\x03}\x04",
                              "vCont;s:1;c",
                              "Z2,20000014,1",
                              "qRcmd,73656e6420303041354333303120",
                              "P12=00040020"};
    for (const std::string full : requests) {
        const std::string framed = frame(full);
        for (size_t n = 0; n <= framed.size(); ++n) {
            for (const Event& ev : events_of(framed.substr(0, n)))
                if (ev.kind == Event::Packet) {
                    EXPECT_EQ(ev.payload, full);
                }
            expect_consistent(parse(full.substr(0, n)), full.substr(0, n));
        }
    }
}

} // namespace
} // namespace keldra::emulator::gdb
