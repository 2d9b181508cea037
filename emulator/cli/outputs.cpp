#include "cli/outputs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keldra::sim {
namespace {

std::string describe(const std::string& what, const std::string& path) {
    return path == "-" ? what + " on standard output" : what + " file '" + path + "'";
}

// Two names for one file: the same inode when it exists, else the same
// resolved path.
std::string identity(const std::string& path) {
    if (path == "-") return "-";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

Output::Output(const std::string& path, const std::string& what)
    : path_(path), shown_(path), what_(what) {
    if (path == "-") return;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: nothing to preserve, and nothing may be put in its place.
        file_ = std::make_unique<std::ofstream>(path, std::ios::binary);
        if (!*file_) fail(errno);
        return;
    }
    // Beside the file a symbolic link points to, so that the link stays.
    std::error_code ec;
    if (exists) path_ = std::filesystem::canonical(path, ec).string();
    if (ec) path_ = path;
    const std::filesystem::path target(path_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    std::string name = dir + "/." + target.filename().string() + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) fail(errno);
    temp_ = buf.data();
    fchmod(fd, exists ? st.st_mode & 07777 : new_file_mode());
    close(fd);
    file_ = std::make_unique<std::ofstream>(temp_, std::ios::binary | std::ios::trunc);
    if (!*file_) fail(errno);
}

Output::~Output() {
    if (!temp_.empty() && !placed_) unlink(temp_.c_str());
}

std::ostream& Output::stream() { return file_ ? static_cast<std::ostream&>(*file_) : std::cout; }

void Output::fail(int err) {
    throw WriteError("cannot write " + describe(what_, shown_) + ": " +
                     (err ? std::strerror(err) : "write failed"));
}

void Output::check() {
    errno = 0;
    if (!stream().flush()) fail(errno);
}

void Output::finish() {
    check();
    if (!file_) return;
    errno = 0;
    file_->close();
    if (file_->fail()) fail(errno);
}

void Output::place() {
    if (!temp_.empty() && rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
    placed_ = true;
}

void refuse_shared_paths(std::initializer_list<NamedPath> outputs) {
    std::vector<std::pair<std::string, const NamedPath*>> seen;
    for (const NamedPath& o : outputs) {
        if (o.path.empty()) continue;
        const std::string id = identity(o.path);
        for (const auto& [other_id, other] : seen)
            if (other_id == id)
                throw WriteError("the " + other->what + " and the " + o.what +
                                 " cannot both go to " +
                                 (o.path == "-" ? "standard output" : "'" + o.path + "'"));
        seen.emplace_back(id, &o);
    }
}

} // namespace keldra::sim
