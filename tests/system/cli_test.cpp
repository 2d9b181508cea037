// keldra-sim's command line: its outputs, exit status and one-line errors.
#include "support/emulated_board.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace keldra::systest {
namespace {

struct SimRun {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

SimRun keldra_sim(const std::string& args) {
    const std::string out = temp_path("sim.out"), err = temp_path("sim.err");
    const std::string cmd = std::string(KELDRA_SIM) + " " + args + " >" + out + " 2>" + err;
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

unsigned lines(const std::string& s) {
    unsigned n = 0;
    for (const char c : s)
        n += c == '\n';
    return n;
}

TEST(KeldraSim, WrongArgumentsGiveOneLineAndStatus2) {
    const std::string ok = test_image("timing");
    const struct {
        std::string args;
        const char* err_has;
    } cases[] = {
        {"", "FIRMWARE.elf"},
        {"--frobnicate " + ok, "frobnicate"},
        {"--until 10 " + ok, "no unit"},
        {"--until 5min " + ok, "unknown unit"},
        {"--until -1s " + ok, "bad TIME"},
        {"--until 1.5.2s " + ok, "bad TIME"},
        {"--send 3s " + ok, "TIME:HEX"},
        {"--send 3s:0 " + ok, "even number"},
        {"--send 3s:zz " + ok, "not a hex digit"},
        {"--send 3s: " + ok, "bad HEX"},
        {"--send x:02 " + ok, "bad TIME"},
        {"--baud 0 " + ok, "--baud"},
        {"--baud fast " + ok, "--baud"},
        {temp_path("missing.elf"), "No such file"},
        {"--trace /nonexistent-dir/t.csv " + ok, "cannot write trace"},
        {std::string(KELDRA_SIM), "not a 32-bit ELF"}, // an x86-64 executable
    };
    for (const auto& c : cases) {
        const SimRun r = keldra_sim(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(lines(r.err), 1u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST(KeldraSim, FirmwareFaultGivesOneLineAndStatus1) {
    const std::string json = temp_path("fault.json");
    const SimRun r = keldra_sim("--json " + json + " " + test_image("fault_udf"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("HardFault"), std::string::npos) << r.err;
    EXPECT_NE(slurp(json).find("\"cause\": \"hard-fault\""), std::string::npos);
}

TEST(KeldraSim, RunToTheLimitWritesTraceVcdAndJson) {
    const std::string vcd = temp_path("run.vcd"), json = temp_path("run.json");
    const SimRun r = keldra_sim("--until 2ms --send 1ms:0102 --baud 9600 --trace - --vcd " + vcd +
                                " --json " + json + " " + test_image("timing"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("cycle,time_s,enable,open,close\n0,0.000000000,Z,Z,Z\n", 0), 0u) << r.out;
    EXPECT_NE(slurp(vcd).find("$enddefinitions"), std::string::npos);
    const std::string summary = slurp(json);
    for (const char* field : {"\"cycles\": 48000,", "\"cycles_asleep\": ", "\"instructions\": ",
                              "\"stack_high_water_bytes\": 32,", "\"handlers\": [",
                              "\"name\": \"irq0\"", "\"fault\": null"})
        EXPECT_NE(summary.find(field), std::string::npos) << field << " in\n" << summary;
}

TEST(KeldraSim, HelpDocumentsTheCommandLine) {
    const SimRun r = keldra_sim("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* text :
         {"--until", "--send", "TIME:HEX", "--baud", "--trace", "--vcd", "--json", "s, ms or us",
          "cycle,time_s,enable,open,close", "Exit status"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

} // namespace
} // namespace keldra::systest
