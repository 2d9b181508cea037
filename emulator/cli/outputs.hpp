// SPDX-License-Identifier: MIT
// keldra-sim's output files. Each is written to a temporary file beside its
// target and renamed into place only when the run's results are complete, so a
// run that fails leaves an existing file as it was. '-' (or any name of the
// file standard output already is, such as /dev/stdout) is standard output.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace keldra::sim {

// A file that cannot be created, or a write, flush or close that failed;
// what() is the one-line message.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opening an output (a FIFO without a reader) was cut short by a signal.
struct Interrupted : WriteError {
    using WriteError::WriteError;
};

// Run first: a standard stream closed at start is given /dev/null, so that no
// output opened later lands on descriptors 0-2, and is remembered as closed:
// '-' or another name of it (/dev/stdout) is then refused.
void hold_standard_streams();
// "standard output" (or input, error) when `path` names a standard stream that
// was closed at start, '-' standing for descriptor `dash`; otherwise null.
const char* closed_stream_named(const std::string& path, int dash);

// Writes to a file descriptor; a write a signal interrupts carries on, so a
// stop request never cuts an output short. The first error's errno is kept.
class FdBuffer : public std::streambuf {
  public:
    explicit FdBuffer(int fd) : fd_(fd), buf_(size_t{64} * 1024) {
        setp(buf_.data(), buf_.data() + buf_.size());
    }
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool drain();
    int fd_;
    std::vector<char> buf_;
    int error_ = 0;
};

class Output {
  public:
    // `what` names the output in messages ("trace"). Throws WriteError when the
    // file cannot be created, or is an existing file this user may not write;
    // Interrupted when a signal came while a FIFO waited for its reader.
    Output(const std::string& path, const std::string& what);
    ~Output(); // removes the temporary file unless put in place
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::ostream& stream() { return *stream_; }
    // Throws WriteError when something written so far did not get out.
    void check();
    // Flushes and closes; throws WriteError.
    void finish();
    // Renames the finished file into place; throws WriteError.
    void place();

  private:
    [[noreturn]] void fail(int err, const char* why = nullptr);
    std::string path_, shown_, temp_, what_; // shown_: as the user named it
    int fd_ = -1;
    bool own_fd_ = false, placed_ = false, standard_output_ = false;
    std::unique_ptr<FdBuffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

struct NamedPath {
    std::string what, path; // an empty path is one not asked for; '-' the standard stream
};
// Throws WriteError when two outputs are one file (or both standard output),
// or an output is one of the inputs: compared by device and inode, so links
// and other names of a file count as that file (a file not made yet, by its
// directory's device and inode and its own name).
void refuse_shared_files(const std::vector<NamedPath>& inputs,
                         const std::vector<NamedPath>& outputs);

} // namespace keldra::sim
