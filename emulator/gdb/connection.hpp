// SPDX-License-Identifier: MIT
// The debugger's connection: the listening socket's accept and turn-away, the
// client's bytes in, and replies out without ever blocking for long.
#pragma once

#include "emulator.hpp"
#include "gdb/packet.hpp"

#include <functional>
#include <span>
#include <string>

namespace keldra::emulator::gdb {

// True when every run control lets the slice from `now` to `next` run.
bool controls_allow(std::span<RunControl* const> controls, Cycle now, Cycle next);

// The next waiting client of `listener` (non-blocking, no delay on small
// writes), or -1 when none is waiting.
int accept_client(int listener);

class Connection {
  public:
    enum class State { Open, Gone, Stopped }; // Stopped: a run control said so while writing

    // Owns `fd`. `now` gives the run controls' view of time.
    Connection(int fd, int listener, std::span<RunControl* const> controls,
               std::function<Cycle()> now);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits up to `timeout_ms` (-1: for ever) for the client and feeds what
    // came to `reader`. A further client that knocks meanwhile is turned away
    // once this one's bytes are read, unless this one has gone: a debugger that
    // closed and reconnects at once is let in. Gone once the client has.
    State receive(int timeout_ms, PacketReader& reader);
    // Writes all of `bytes`. While the client takes nothing, the run controls
    // are asked (a signal stops the session); after 5 s without progress the
    // client counts as gone.
    State write(const std::string& bytes);
    State state() const { return state_; }

  private:
    bool client_has_gone(); // only an EOF is waiting
    int fd_, listener_;
    std::span<RunControl* const> controls_;
    std::function<Cycle()> now_;
    State state_ = State::Open;
    bool knocked_ = false;
};

// While the run goes on alone after a detach: a debugger that connects stops
// it where it is and takes over.
class AttachWatch : public RunControl {
  public:
    explicit AttachWatch(int listener) : listener_(listener) {}
    bool before_slice(Cycle, Cycle) override {
        fd_ = accept_client(listener_);
        return fd_ < 0;
    }
    int fd() const { return fd_; }

  private:
    int listener_, fd_ = -1;
};

} // namespace keldra::emulator::gdb
