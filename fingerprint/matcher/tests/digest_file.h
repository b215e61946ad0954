// Digest files beside the tests, which the host and the ARM build both check:
// one "<name> <16 hex digits>" a line, '#' lines are comments.
#ifndef FPM_DIGEST_FILE_H
#define FPM_DIGEST_FILE_H

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace fpm_test {

inline std::map<std::string, uint64_t> ReadDigests(const char* path) {
    std::map<std::string, uint64_t> digests;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.rfind(' ');
        digests[line.substr(0, space)] = std::stoull(line.substr(space + 1), nullptr, 16);
    }
    return digests;
}

}  // namespace fpm_test

#endif
