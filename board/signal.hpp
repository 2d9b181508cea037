// SPDX-License-Identifier: MIT
// A model's output line: the board file (board.cpp) connects it to whatever
// listens, so no model reaches into another.
#pragma once

#include <functional>
#include <utility>

namespace keldra::board {

template <class T> class Output {
  public:
    void connect(std::function<void(T)> to) { to_ = std::move(to); }
    void operator()(T value) const {
        if (to_) to_(value);
    }

  private:
    std::function<void(T)> to_;
};

// An output that carries no value: that something changed.
class Signal {
  public:
    void connect(std::function<void()> to) { to_ = std::move(to); }
    void operator()() const {
        if (to_) to_();
    }

  private:
    std::function<void()> to_;
};

} // namespace keldra::board
