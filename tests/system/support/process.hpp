// SPDX-License-Identifier: MIT
// Running the command-line programs as a user does: arguments straight to
// exec, standard streams to files, pipes or terminals, exit status or signal.
#pragma once

#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace keldra::systest {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline unsigned count_lines(const std::string& s) {
    unsigned n = 0;
    for (const char c : s)
        n += c == '\n';
    return n;
}

// Where a child's standard streams go: an open descriptor, or (-1) a file.
struct Streams {
    int in = -1, out = -1, err = -1;
    std::string in_path = "/dev/null", out_path, err_path;
};

inline pid_t start(const std::vector<std::string>& args, const Streams& s) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const auto bind = [&](int fd, const std::string& path, int target, int flags) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, fd, target);
        else
            posix_spawn_file_actions_addopen(&fa, target, path.c_str(), flags, 0644);
    };
    bind(s.in, s.in_path, 0, O_RDONLY);
    bind(s.out, s.out_path.empty() ? "/dev/null" : s.out_path, 1, O_WRONLY | O_CREAT | O_TRUNC);
    bind(s.err, s.err_path.empty() ? "/dev/null" : s.err_path, 2, O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// The exit status, or 128 + the signal that ended the process.
inline int wait_for(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

struct Finished {
    int status;
    std::string out, err;
};

// Runs to the end with standard output and error captured in `scratch`.out/.err.
inline Finished run_program(const std::vector<std::string>& args, const std::string& scratch,
                            Streams s = {}) {
    if (s.out < 0) s.out_path = scratch + ".out";
    s.err_path = scratch + ".err";
    const int status = wait_for(start(args, s));
    return {status, s.out < 0 ? slurp(s.out_path) : "", slurp(s.err_path)};
}

} // namespace keldra::systest
