// SPDX-License-Identifier: MIT
#include "elf_image.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <memory>
#include <unistd.h>

namespace keldra::emulator {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw ImageError(path + ": " + why);
}

// A C++ symbol's name as its source spells it; empty for any other name.
std::string demangled(const char* name) {
    if (name[0] != '_' || name[1] != 'Z') return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string();
}

} // namespace

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
    if (auto it = symbols_.find(name); it != symbols_.end()) return it->second;
    if (auto it = source_names_.find(name); it != source_names_.end()) return it->second;
    return std::nullopt;
}

std::optional<uint32_t> ElfImage::initial_word(const std::string& name) const {
    const auto addr = symbol(name);
    if (!addr) return std::nullopt;
    for (const Segment& seg : segments_) {
        const uint64_t off = uint64_t{*addr} - seg.run_addr;
        if (*addr < seg.run_addr || off + 4 > seg.bytes.size()) continue;
        return uint32_t(seg.bytes[off]) | uint32_t(seg.bytes[off + 1]) << 8 |
               uint32_t(seg.bytes[off + 2]) << 16 | uint32_t(seg.bytes[off + 3]) << 24;
    }
    return std::nullopt;
}

std::string ElfImage::function_at(uint32_t addr) const {
    auto [lo, hi] = functions_.equal_range(addr & ~1u);
    std::string weak_name;
    for (auto it = lo; it != hi; ++it) {
        if (!it->second.weak) return it->second.name;
        if (weak_name.empty()) weak_name = it->second.name;
    }
    return weak_name;
}

ElfImage ElfImage::load(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is unusable");
    Fd file{open(path.c_str(), O_RDONLY)};
    if (file.fd < 0) fail(path, std::strerror(errno));
    ElfHandle elf(elf_begin(file.fd, ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail(path, "not an ELF file");
    if (gelf_getclass(elf.get()) != ELFCLASS32) fail(path, "not a 32-bit ELF file");
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(elf.get(), &ehdr)) fail(path, elf_errmsg(-1));
    if (ehdr.e_machine != EM_ARM) fail(path, "not an Arm ELF file");
    if (ehdr.e_ident[EI_DATA] != ELFDATA2LSB) fail(path, "not a little-endian ELF file");
    if (ehdr.e_type != ET_EXEC) fail(path, "not an executable (linked) ELF file");

    ElfImage image;
    image.path_ = path;
    {
        size_t size = 0;
        const char* raw = elf_rawfile(elf.get(), &size);
        if (!raw) fail(path, elf_errmsg(-1));
        image.digest_ = sha256({raw, size});
    }
    size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0) fail(path, elf_errmsg(-1));
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph)) fail(path, elf_errmsg(-1));
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        size_t size = 0;
        const char* raw = elf_rawfile(elf.get(), &size);
        if (!raw || ph.p_offset + ph.p_filesz > size) fail(path, "truncated segment");
        Segment seg{static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_vaddr), {}};
        seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        image.segments_.push_back(std::move(seg));
    }
    if (image.segments_.empty()) fail(path, "no loadable segment");

    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf.get(), scn));) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        const size_t count = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym) || sym.st_shndx == SHN_UNDEF)
                continue;
            const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!name || !*name) continue;
            const unsigned bind = GELF_ST_BIND(sym.st_info);
            const auto value = static_cast<uint32_t>(sym.st_value);
            if (bind != STB_LOCAL || !image.symbols_.count(name)) image.symbols_[name] = value;
            if (const std::string source = demangled(name); !source.empty())
                image.source_names_.emplace(source, value);
            if (GELF_ST_TYPE(sym.st_info) == STT_FUNC)
                image.functions_.emplace(value & ~1u, FunctionName{name, bind == STB_WEAK});
        }
    }
    return image;
}

} // namespace keldra::emulator
