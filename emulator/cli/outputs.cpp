// SPDX-License-Identifier: MIT
#include "cli/outputs.hpp"

#include "cmdline/values.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace keldra::sim {
namespace {

// What a name refers to, as far as sharing goes.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool regular = false;
    bool discard = false; // takes any number of outputs
    // A name that does not exist yet: its directory (dev, ino) and last
    // component, or, with no such directory, the name as written.
    std::string name;
    bool same_file(const Identity& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && name == o.name;
    }
};

Identity of_stat(const struct stat& st) {
    Identity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.regular = S_ISREG(st.st_mode);
    // The memory devices (major 1: null, zero, full, random) keep nothing.
    id.discard = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1;
    return id;
}

// Which standard streams were open when the program started.
bool stream_open[3] = {true, true, true};

// `fd` is the standard stream '-' stands for.
Identity identity(const std::string& path, int fd) {
    struct stat st {};
    if (path == "-") {
        if (!stream_open[fd] || fstat(fd, &st) != 0) {
            Identity closed;
            closed.name = "-";
            return closed;
        }
        return of_stat(st);
    }
    if (stat(path.c_str(), &st) == 0) return of_stat(st);
    // Not there yet: `new.csv`, `./new.csv`, `$PWD/new.csv` and `sub/../new.csv`
    // are one file, told apart by the directory it would be made in.
    Identity id;
    const std::filesystem::path p(path);
    id.name = p.filename().string();
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    if (id.name.empty() || id.name == "." || id.name == ".." || stat(dir.c_str(), &st) != 0) {
        id.name = std::filesystem::path(path).lexically_normal().string();
        return id;
    }
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

bool names_standard_output(const std::string& path) {
    if (path == "-") return true;
    const Identity out = identity("-", STDOUT_FILENO), named = identity(path, -1);
    return out.exists && !out.discard && named.same_file(out);
}

std::string describe(const std::string& what, const std::string& path) {
    return path == "-" ? what + " on standard output"
                       : what + " file " + cmdline::quoted_path(path);
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        stream_open[fd] = false;
        // Taken by /dev/null (the lowest free descriptor, so fd itself), so that
        // no file opened later is it.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0)
            throw WriteError(std::string("cannot open /dev/null for a closed standard stream: ") +
                             std::strerror(errno));
        if (null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
}

namespace {

// The descriptor a name such as /dev/stdout or /dev/fd/1 stands for (one of
// this process's /proc/PID/fd entries, through any links), or -1.
int descriptor_named(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path own = "/proc/" + std::to_string(getpid()) + "/fd";
    std::error_code ec;
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path dir = fs::canonical(p.has_parent_path() ? p.parent_path() : ".", ec);
        if (ec) return -1;
        if (dir == own) {
            const std::string n = p.filename().string();
            return !n.empty() && n.size() < 9 && n.find_first_not_of("0123456789") == n.npos
                       ? std::stoi(n)
                       : -1;
        }
        if (!fs::is_symlink(p, ec)) return -1;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) return -1;
        p = target.is_absolute() ? target : dir / target;
    }
    return -1;
}

} // namespace

const char* closed_stream_named(const std::string& path, int dash) {
    static const char* const names[] = {"standard input", "standard output", "standard error"};
    const int fd = path == "-" ? dash : descriptor_named(path);
    return fd >= 0 && fd <= 2 && !stream_open[fd] ? names[fd] : nullptr;
}

// ---- FdBuffer ------------------------------------------------------------------------------

bool FdBuffer::drain() {
    const char* at = pbase();
    while (at < pptr()) {
        const ssize_t n = ::write(fd_, at, size_t(pptr() - at));
        if (n < 0 && errno == EINTR) continue; // the run stops at its next slice, not here
        if (n <= 0) {
            if (!error_) error_ = n < 0 ? errno : EIO;
            setp(buf_.data(), buf_.data() + buf_.size());
            return false;
        }
        at += n;
    }
    setp(buf_.data(), buf_.data() + buf_.size());
    return true;
}

FdBuffer::int_type FdBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdBuffer::sync() { return drain() ? 0 : -1; }

// ---- Output ------------------------------------------------------------------------------

Output::Output(const std::string& path, const std::string& what)
    : path_(path), shown_(path), what_(what) {
    const auto open_stream = [&] {
        buffer_ = std::make_unique<FdBuffer>(fd_);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
    };
    if (const char* closed = closed_stream_named(path, STDOUT_FILENO))
        fail(0, (std::string(closed) + " is not open").c_str());
    if (names_standard_output(path)) {
        standard_output_ = true;
        shown_ = "-";
        fd_ = STDOUT_FILENO;
        open_stream();
        return;
    }
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: nothing to preserve, and nothing may be put in its place.
        // A FIFO waits here for its reader; a stop signal ends the wait.
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 && errno == EINTR)
            throw Interrupted("interrupted before " + describe(what_, shown_) + " had a reader");
        if (fd_ < 0) fail(errno);
        own_fd_ = true;
        open_stream();
        return;
    }
    // Replacing a file is writing it: not for a user who may not.
    if (exists && access(path.c_str(), W_OK) != 0) fail(errno);
    // Beside the file a symbolic link points to, so that the link stays.
    std::error_code ec;
    if (exists) path_ = std::filesystem::canonical(path, ec).string();
    if (ec) path_ = path;
    const std::filesystem::path target(path_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    std::string name = dir + "/." + target.filename().string() + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd_ = mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    own_fd_ = true;
    temp_ = buf.data();
    if (fchmod(fd_, exists ? st.st_mode & 07777 : new_file_mode()) != 0) fail(errno);
    open_stream();
}

Output::~Output() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !placed_) unlink(temp_.c_str());
}

void Output::fail(int err, const char* why) {
    const std::string message = "cannot write " + describe(what_, shown_) + ": " +
                                (why   ? why
                                 : err ? std::strerror(err)
                                       : "write failed");
    // Nothing of a failed output stays behind.
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    own_fd_ = false;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    throw WriteError(message);
}

void Output::check() {
    if (stream_->flush() && !buffer_->error()) return;
    fail(buffer_->error());
}

void Output::finish() {
    check();
    if (!own_fd_) return;
    own_fd_ = false;
    if (::close(fd_) != 0) fail(errno);
}

void Output::place() {
    if (!temp_.empty() && rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
    placed_ = true;
}

void refuse_shared_files(const std::vector<NamedPath>& inputs,
                         const std::vector<NamedPath>& outputs) {
    const auto where = [](const NamedPath& p, const char* stream) {
        return p.path == "-" ? std::string(stream) : cmdline::quoted_path(p.path);
    };
    std::vector<std::pair<Identity, const NamedPath*>> seen;
    for (const NamedPath& o : outputs) {
        if (o.path.empty()) continue;
        const bool out = names_standard_output(o.path);
        const Identity id = out ? identity("-", STDOUT_FILENO) : identity(o.path, -1);
        for (const NamedPath& in : inputs) {
            if (in.path.empty()) continue;
            const Identity input = identity(in.path, STDIN_FILENO);
            if (input.exists && input.regular && input.same_file(id))
                throw WriteError("the " + o.what + " cannot go to " + where(o, "standard output") +
                                 ": it is the " + in.what + " " + where(in, "on standard input"));
        }
        for (const auto& [other_id, other] : seen) {
            const bool both_out = out && names_standard_output(other->path);
            if (both_out || (!id.discard && other_id.same_file(id)))
                throw WriteError("the " + other->what + " and the " + o.what +
                                 " cannot both go to " +
                                 (both_out ? "standard output" : where(o, "")));
        }
        seen.emplace_back(id, &o);
    }
}

} // namespace keldra::sim
