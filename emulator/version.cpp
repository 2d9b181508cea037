// SPDX-License-Identifier: MIT
// Versions: the Unicorn library's the emulator runs on, and the one a firmware
// image names for itself.
#include "emulator.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <string_view>
#include <unicorn/unicorn.h>
#include <unistd.h>

namespace keldra::emulator {

std::string unicorn_version() {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::string v = std::to_string(major) + "." + std::to_string(minor);
    // The library reports major and minor only; the patch level is the headers'.
    if (major == UC_VERSION_MAJOR && minor == UC_VERSION_MINOR)
        v += "." + std::to_string(UC_VERSION_PATCH);
    return v;
}

std::optional<std::string> image_version(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> version;
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    size_t names = 0;
    if (elf && elf_getshdrstrndx(elf, &names) == 0) {
        for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
            GElf_Shdr shdr;
            if (!gelf_getshdr(scn, &shdr)) continue;
            const char* name = elf_strptr(elf, names, shdr.sh_name);
            if (!name || std::string_view(name) != ".keldra_version") continue;
            const Elf_Data* data = elf_getdata(scn, nullptr);
            if (!data || !data->d_buf) break;
            std::string text(static_cast<const char*>(data->d_buf), data->d_size);
            text.resize(std::min(text.size(), text.find('\0')));
            // Printable text only: the name goes into a message line.
            bool printable = !text.empty();
            for (const char c : text)
                printable = printable && c >= ' ' && c <= '~';
            if (printable) version = text;
            break;
        }
    }
    if (elf) elf_end(elf);
    close(fd);
    return version;
}

} // namespace keldra::emulator
