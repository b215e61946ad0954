// A table of recorded output digests (FNV-1a, 64 bits), one "name digest"
// line each, '#' lines ignored: the tests that pin outputs compare theirs
// with it, and write a fresh table on request.
#ifndef DISPARITY_TESTS_DIGEST_TABLE_H
#define DISPARITY_TESTS_DIGEST_TABLE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

inline uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Each (name, digest) against the table at `path`; with the environment
// variable `writeVariable` set to a file name, the actual digests go there
// under the `title` line.
inline void ExpectRecordedDigests(const std::vector<std::pair<std::string, uint64_t>>& actual, const char* path,
                                  const char* title, const char* writeVariable) {
    std::map<std::string, std::string> expected;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.rfind(' ');
        expected[line.substr(0, space)] = line.substr(space + 1);
    }
    std::ostringstream written;
    written << "# " << title << "\n";
    for (const auto& [name, value] : actual) {
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(value));
        written << name << ' ' << digest << '\n';
        const auto it = expected.find(name);
        if (it == expected.end()) {
            ADD_FAILURE() << name << ": no recorded digest (actual " << digest << ")";
        } else {
            EXPECT_EQ(it->second, digest) << name;
        }
    }
    if (const char* file = std::getenv(writeVariable)) std::ofstream(file) << written.str();
}

#endif
