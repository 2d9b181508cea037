// SPDX-License-Identifier: MIT
// The tracefile: instructions found from the line table and the mapping
// symbols, placed on their lines; functions from the debug information's
// subprograms (and their inlined instances), or the symbol table's functions
// for code that has none (assembly).
#include "coverage_lcov.hpp"

#include "elf_image.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace keldra::emulator {
namespace {

struct Place {
    std::string file;
    unsigned line = 0;
};

struct Function {
    unsigned line = 0;
    uint64_t entries = 0;
};

struct SourceFile {
    std::map<unsigned, uint64_t> lines; // line: times it ran (its busiest instruction)
    std::map<unsigned, std::vector<uint32_t>>
        branches;                              // line: its conditional branches, by address
    std::map<std::string, Function> functions; // by name
};

struct Image {
    std::vector<Segment> segments;
    std::optional<uint16_t> half(uint32_t addr) const {
        for (const Segment& s : segments)
            if (addr >= s.load_addr && uint64_t{addr} + 2 <= uint64_t{s.load_addr} + s.bytes.size())
                return uint16_t(s.bytes[addr - s.load_addr] | s.bytes[addr - s.load_addr + 1] << 8);
        return std::nullopt;
    }
};

bool wide(uint16_t hw1) { return (hw1 >> 11) >= 0x1Du; }
bool conditional_branch(uint16_t hw) {
    return (hw & 0xF000u) == 0xD000u && (hw & 0x0E00u) != 0x0E00u;
}

// Code or data by the Arm mapping symbols ($t code, $d data); without any,
// everything the line table covers is code.
class Mapping {
  public:
    void add(uint32_t addr, bool code) { marks_[addr] = code; }
    bool code(uint32_t addr) const {
        if (marks_.empty()) return true;
        auto it = marks_.upper_bound(addr);
        return it != marks_.begin() && std::prev(it)->second;
    }

  private:
    std::map<uint32_t, bool> marks_;
};

struct Symbols {
    Mapping mapping;
    std::map<uint32_t, std::string> functions; // address (Thumb bit clear): name
};

Symbols read_symbols(Elf* elf) {
    Symbols out;
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, int(i), &sym)) continue;
            const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
            if (!name) continue;
            const std::string n(name);
            const auto addr = static_cast<uint32_t>(sym.st_value);
            if (n == "$t" || n.rfind("$t.", 0) == 0) out.mapping.add(addr, true);
            if (n == "$d" || n.rfind("$d.", 0) == 0) out.mapping.add(addr, false);
            if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_shndx != SHN_UNDEF && !n.empty())
                out.functions.emplace(addr & ~1u, n);
        }
    }
    return out;
}

// A section the link discarded leaves its debug information at 0 (or at a
// tombstone at the top); the vector table is at 0, so no code starts there.
bool discarded(Dwarf_Addr addr) { return addr == 0 || addr >= 0xFFFFFFF0u; }

std::string normal(const char* path) {
    return std::filesystem::path(path).lexically_normal().string();
}

struct Reader {
    const Image& image;
    const Symbols& symbols;
    const ExecutionCounts& counts;
    std::map<std::string, SourceFile> files;
    std::map<uint32_t, Place> insns; // every instruction of the image's code

    uint64_t executed(uint32_t addr) const {
        auto it = counts.executed.find(addr);
        return it == counts.executed.end() ? 0 : it->second;
    }

    // The unit's instructions, into `unit` too.
    void lines(Dwarf_Die* cu, std::set<uint32_t>& unit) {
        Dwarf_Lines* table = nullptr;
        size_t n = 0;
        if (dwarf_getsrclines(cu, &table, &n) != 0) return;
        bool skip = false; // the rest of a discarded sequence
        for (size_t i = 0; i + 1 < n; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(table, i);
            Dwarf_Line* next = dwarf_onesrcline(table, i + 1);
            Dwarf_Addr from = 0, to = 0;
            bool end = false, first = i == 0;
            if (i > 0) {
                bool prev_end = false;
                dwarf_lineendsequence(dwarf_onesrcline(table, i - 1), &prev_end);
                first = prev_end;
            }
            dwarf_lineendsequence(row, &end);
            if (end) continue;
            dwarf_lineaddr(row, &from);
            dwarf_lineaddr(next, &to);
            if (first) skip = discarded(from);
            int line = 0;
            dwarf_lineno(row, &line);
            const char* file = dwarf_linesrc(row, nullptr, nullptr);
            if (skip || line <= 0 || !file || to <= from) continue;
            const Place place{normal(file), unsigned(line)};
            for (auto a = static_cast<uint32_t>(from); a < to;) {
                const std::optional<uint16_t> hw = image.half(a);
                if (!hw) break;
                if (!symbols.mapping.code(a)) {
                    a += 2;
                    continue;
                }
                insns.emplace(a, place);
                unit.insert(a);
                a += wide(*hw) ? 4 : 2;
            }
        }
    }

    void function(const Place& decl, const std::string& name, uint64_t entries) {
        Function& f = files[decl.file].functions[name];
        if (f.line == 0) f.line = decl.line;
        f.entries += entries;
    }

    static std::string name_of(Dwarf_Die* die) {
        Dwarf_Attribute attr;
        for (const unsigned at : {unsigned(DW_AT_linkage_name), unsigned(DW_AT_MIPS_linkage_name)})
            if (dwarf_attr_integrate(die, at, &attr))
                if (const char* s = dwarf_formstring(&attr)) return s;
        const char* s = dwarf_diename(die);
        if (s) return s;
        // An inlined instance names its function through its origin.
        if (dwarf_attr(die, DW_AT_abstract_origin, &attr)) {
            Dwarf_Die origin;
            if (dwarf_formref_die(&attr, &origin)) return name_of(&origin);
        }
        return {};
    }

    // Where the function of `die` is declared; empty when the debug
    // information does not say.
    static std::optional<Place> declared(Dwarf_Die* die) {
        const char* file = dwarf_decl_file(die);
        int line = 0;
        if (!file || dwarf_decl_line(die, &line) != 0 || line <= 0) return std::nullopt;
        return Place{normal(file), unsigned(line)};
    }

    static std::optional<Dwarf_Addr> entry(Dwarf_Die* die) {
        Dwarf_Addr addr = 0;
        if (dwarf_entrypc(die, &addr) == 0) return addr;
        Dwarf_Addr base = 0, start = 0, end = 0;
        if (dwarf_ranges(die, 0, &base, &start, &end) > 0) return start;
        return std::nullopt;
    }

    // Out-of-line functions and inlined instances: the times each was entered.
    // True when the unit has any.
    bool functions(Dwarf_Die* die) {
        bool any = false;
        Dwarf_Die child;
        if (dwarf_child(die, &child) != 0) return false;
        do {
            const int tag = dwarf_tag(&child);
            if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
                const std::optional<Dwarf_Addr> at = entry(&child);
                const std::optional<Place> decl = declared(&child);
                const std::string name = name_of(&child);
                if (at && !discarded(*at) && decl && !name.empty()) {
                    function(*decl, name, executed(static_cast<uint32_t>(*at) & ~1u));
                    any = true;
                }
            }
            any = functions(&child) || any;
        } while (dwarf_siblingof(&child, &child) == 0);
        return any;
    }

    // Code with no subprograms (assembly): its symbol table's functions, at
    // the line of their first instruction.
    void symbol_functions(const std::set<uint32_t>& unit_insns) {
        for (const auto& [addr, name] : symbols.functions) {
            if (!unit_insns.count(addr)) continue;
            function(insns.at(addr), name, executed(addr));
        }
    }
};

struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    Dwarf* dwarf = nullptr;
    ~ElfFile() {
        if (dwarf) dwarf_end(dwarf);
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

} // namespace

void write_lcov(std::ostream& out, const std::string& elf_path, const ExecutionCounts& counts) {
    const ElfImage loaded = ElfImage::load(elf_path);
    const Image image{loaded.segments()};
    ElfFile f;
    elf_version(EV_CURRENT);
    f.fd = open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) throw ImageError(elf_path + ": cannot open");
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    if (!f.elf) throw ImageError(elf_path + ": not an ELF file");
    const Symbols symbols = read_symbols(f.elf);
    f.dwarf = dwarf_begin_elf(f.elf, DWARF_C_READ, nullptr);
    if (!f.dwarf) throw ImageError(elf_path + ": no debug information (build it with -g)");

    Reader r{image, symbols, counts, {}, {}};
    Dwarf_Off offset = 0, next = 0;
    size_t header = 0;
    while (dwarf_nextcu(f.dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        if (dwarf_offdie(f.dwarf, offset + header, &cu)) {
            std::set<uint32_t> unit;
            r.lines(&cu, unit);
            if (!r.functions(&cu)) r.symbol_functions(unit);
        }
        offset = next;
    }
    if (r.insns.empty()) throw ImageError(elf_path + ": no line table (build it with -g)");

    for (const auto& [addr, place] : r.insns) {
        SourceFile& file = r.files[place.file];
        uint64_t& line = file.lines[place.line];
        line = std::max(line, r.executed(addr));
        if (const std::optional<uint16_t> hw = image.half(addr); hw && conditional_branch(*hw))
            file.branches[place.line].push_back(addr);
    }

    out << "TN:\n";
    for (const auto& [path, file] : r.files) {
        if (file.lines.empty()) continue; // declared there, no code of its own
        out << "SF:" << path << '\n';
        std::vector<std::pair<unsigned, std::string>> by_line;
        for (const auto& [name, fn] : file.functions)
            by_line.emplace_back(fn.line, name);
        std::sort(by_line.begin(), by_line.end());
        unsigned hit = 0;
        for (const auto& [line, name] : by_line)
            out << "FN:" << line << ',' << name << '\n';
        for (const auto& [line, name] : by_line) {
            const uint64_t n = file.functions.at(name).entries;
            out << "FNDA:" << n << ',' << name << '\n';
            hit += n > 0;
        }
        out << "FNF:" << by_line.size() << "\nFNH:" << hit << '\n';
        unsigned branches = 0, taken = 0;
        for (const auto& [line, addrs] : file.branches) {
            for (size_t block = 0; block < addrs.size(); ++block) {
                const auto it = counts.branches.find(addrs[block]);
                const BranchCount c = it == counts.branches.end() ? BranchCount{} : it->second;
                const bool ran = r.executed(addrs[block]) > 0;
                const uint64_t outcomes[2] = {c.taken, c.not_taken}; // branch 0 taken, 1 not
                for (unsigned b = 0; b < 2; ++b) {
                    const uint64_t n = outcomes[b];
                    out << "BRDA:" << line << ',' << block << ',' << b << ',';
                    if (ran)
                        out << n;
                    else
                        out << '-';
                    out << '\n';
                    ++branches;
                    taken += n > 0;
                }
            }
        }
        out << "BRF:" << branches << "\nBRH:" << taken << '\n';
        unsigned lines_hit = 0;
        for (const auto& [line, n] : file.lines) {
            out << "DA:" << line << ',' << n << '\n';
            lines_hit += n > 0;
        }
        out << "LF:" << file.lines.size() << "\nLH:" << lines_hit << "\nend_of_record\n";
    }
}

std::string new_coverage_file(const std::string& dir, const std::string& elf_path) {
    const std::string stem = std::filesystem::path(elf_path).stem().string();
    std::string name = dir + "/" + stem + ".XXXXXX.info";
    const int fd = mkstemps(name.data(), 5);
    if (fd < 0)
        throw ImageError("cannot make a coverage file in " + dir + ": " + std::strerror(errno));
    close(fd);
    return name;
}

std::string coverage_dir() {
    const char* dir = std::getenv(COVERAGE_DIR_VARIABLE);
    return dir ? dir : "";
}

void write_coverage_file(const std::string& dir, const std::string& elf_path,
                         const ExecutionCounts& counts) {
    std::ostringstream text; // first: an image without a line table leaves no file
    write_lcov(text, elf_path, counts);
    const std::string path = new_coverage_file(dir, elf_path);
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        out << text.str();
        out.close();
        if (!out) {
            (void)std::remove(temp.c_str());
            (void)std::remove(path.c_str());
            throw ImageError("cannot write " + temp);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw ImageError("cannot rename " + temp + ": " + std::strerror(errno));
}

} // namespace keldra::emulator
