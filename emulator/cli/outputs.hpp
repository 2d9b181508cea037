// keldra-sim's output files. Each is written to a temporary file beside its
// target and renamed into place only when the run's results are complete, so a
// run that fails leaves an existing file as it was. '-' is standard output.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

namespace keldra::sim {

// A file that cannot be created, or a write, flush or close that failed;
// what() is the one-line message.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Output {
  public:
    // `what` names the output in messages ("trace"). Throws WriteError when the
    // file cannot be created.
    Output(const std::string& path, const std::string& what);
    ~Output(); // removes the temporary file unless put in place
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::ostream& stream();
    bool is_stdout() const { return !file_; }
    // Throws WriteError when something written so far did not get out.
    void check();
    // Flushes and closes; throws WriteError.
    void finish();
    // Renames the finished file into place; throws WriteError.
    void place();

  private:
    [[noreturn]] void fail(int err);
    std::string path_, shown_, temp_, what_; // shown_: as the user named it
    std::unique_ptr<std::ofstream> file_;
    bool placed_ = false;
};

struct NamedPath {
    std::string what, path; // an empty path is an output not asked for
};
// Throws WriteError when two outputs name the same file, or both '-'.
void refuse_shared_paths(std::initializer_list<NamedPath> outputs);

} // namespace keldra::sim
