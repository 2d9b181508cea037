// SPDX-License-Identifier: MIT
// Command-line parsing shared by keldra-sim and keldra-send: help and version
// exit 0, anything wrong is one line on standard error and status 2.
#pragma once

#include "cmdline/values.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

namespace keldra::cmdline {

inline constexpr int EXIT_USAGE = 2;

// For options whose value names a file, a port or a path: an empty one is a
// mistake (an unset shell variable), never "not asked for".
inline CLI::Validator not_empty() {
    return {
        [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; },
        "NOT EMPTY", "NOT_EMPTY"};
}

// The status to exit with now, or nothing when the program should go on.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << one_line(e.what()) << '\n';
        return EXIT_USAGE;
    }
    return std::nullopt;
}

} // namespace keldra::cmdline
