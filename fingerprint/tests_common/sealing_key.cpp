// The tests' sealing key pair: a 1024-bit RSA key made for these tests only,
// fixed so that fuzz runs repeat.
#include "sealing_key.h"

#include <string>

namespace {

const char* kModulus =
    "c8569f349581206a150edade324e78c4a56a35b6c3c6a8811aee86bbb45d2cc9"
    "010d347175e9420ccb16ab06138693da9a2263a6ede08dcc17321ae80cd7d464"
    "8e85e58269fc8e19c6a762a293bee909c55b905e836601cbffdb82511e294994"
    "c96037182e441e2e0aa043630075ca6274c2191328fa4d7cb323b6ff87ddd5b3";
const char* kPrivateExponent =
    "6940510e304991bd09e92f05b38a549a838924452bdfefe13c43fa971cf022ba"
    "4b8a2376448b52bf23e779dc8c5f94c8315845e08a73022c2a3791b93e1e1a1f"
    "f867305818b93f36f03ef7c0e829e2f0f03d230cce08cf2a1e8813d1c60d5992"
    "2433df8214487b4ebb4b2f63479c4639e5918fc94dcb25a84497b67f5b498bb1";

std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::vector<uint8_t> TestSealingKeyPair() {
    std::vector<uint8_t> pair = FromHex(kModulus);
    const std::vector<uint8_t> e = {0, 0, 0, 0, 0, 1, 0, 1};  // 65537 in 8 bytes
    pair.insert(pair.end(), e.begin(), e.end());
    const std::vector<uint8_t> d = FromHex(kPrivateExponent);
    pair.insert(pair.end(), d.begin(), d.end());
    return pair;
}
