// SPDX-License-Identifier: MIT
#include "cli/options.hpp"

namespace keldra::sim {

Send parse_send(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw BadValue("bad --send " + quoted(text) + ": expected TIME:HEX (e.g. 3s:02A5C380)");
    return {parse_time(text.substr(0, colon)), parse_hex(text.substr(colon + 1))};
}

std::vector<Send> parse_send_file(std::istream& in, const std::string& name) {
    std::vector<Send> sends;
    std::string line;
    size_t total = 0;
    for (unsigned number = 1;; ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        // A line at a time, never more of it than the limit.
        line.clear();
        bool ended = false;
        for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
            if (++total > MAX_SEND_FILE)
                throw BadValue("send file " + quoted_path(name) + " is longer than " +
                               std::to_string(MAX_SEND_FILE / (size_t{1024} * 1024)) + " MiB");
            if (c == '\n') {
                ended = true;
                break;
            }
            if (line.size() == MAX_SEND_LINE)
                throw BadValue(where + "line longer than " + std::to_string(MAX_SEND_LINE) +
                               " characters");
            line.push_back(static_cast<char>(c));
        }
        if (!ended && line.empty()) break;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words;
        size_t at = 0;
        while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
            const size_t end = line.find_first_of(" \t\r", at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        if (words.empty()) continue;
        if (words.size() != 2)
            throw BadValue(where + "expected 'TIME HEX' (e.g. 3s 02A5C380), got " +
                           quoted(line.substr(line.find_first_not_of(" \t"))));
        try {
            sends.push_back({parse_time(words[0]), parse_hex(words[1])});
        } catch (const BadValue& e) {
            throw BadValue(where + e.what());
        }
    }
    if (in.bad()) throw BadValue("cannot read " + name);
    return sends;
}

} // namespace keldra::sim
