// The tests' sealing key pair: a 1024-bit RSA key made for these tests only,
// fixed so that fuzz runs repeat.
#include "sealing_key.h"

#include <string>

namespace {

// The modulus as 256 hex digits, which FromHex turns into the 128 bytes that begin the pair.
const char* kModulus =
    "c8569f349581206a150edade324e78c4a56a35b6c3c6a8811aee86bbb45d2cc9"
    "010d347175e9420ccb16ab06138693da9a2263a6ede08dcc17321ae80cd7d464"
    "8e85e58269fc8e19c6a762a293bee909c55b905e836601cbffdb82511e294994"
    "c96037182e441e2e0aa043630075ca6274c2191328fa4d7cb323b6ff87ddd5b3";
// The private exponent in the same form, 256 hex digits making the last 128 bytes of the pair.
const char* kPrivateExponent =
    "6940510e304991bd09e92f05b38a549a838924452bdfefe13c43fa971cf022ba"
    "4b8a2376448b52bf23e779dc8c5f94c8315845e08a73022c2a3791b93e1e1a1f"
    "f867305818b93f36f03ef7c0e829e2f0f03d230cce08cf2a1e8813d1c60d5992"
    "2433df8214487b4ebb4b2f63479c4639e5918fc94dcb25a84497b67f5b498bb1";

// Another device's pair, made the same way.
const char* kOtherModulus =
    "da61b114ed426a6e9b68fbafc04cb874cdcbbc6006321e6562ddd88962847bed"
    "31b0e246d234dd93e4afceba09980c6060af5dd945ec3876d970ce42c2f967c2"
    "6c792ff72cf2ed662bdacc1510c3a00f349ad4cb92a7bc57ee2618b44acf5622"
    "850cfdb01181a9e7b365a9e81aa59e7ee229fb10850e71c4cfd64cc0be59af0d";
const char* kOtherPrivateExponent =
    "cf0e35523c2aeeb2f493339fcdda7041ff261ef384ac5c7990a5fb3b37b799b0"
    "a99ea6ccb35e0080cb218e06823631f5e7761eab754aa5b6ba2fe4c114105939"
    "142abfe8fe7b6c30afc99dd43deee2d6f86d7bac2db276f3cb696a84e509746a"
    "08bd6b890c3df91e2ac260f594dafd806f46bd7205b5c5f2574c3552d0c205d9";

// Reads two hex digits per byte, left to right. An odd final digit is dropped, because the loop
// needs both digits of a pair to be present. The strings here have even length, so all their
// digits are read.
std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Lays out the modulus, the 8-byte public exponent and the private exponent back to back. With the
// strings here that is 128 + 8 + 128 = 264 bytes, in the order the header gives.
std::vector<uint8_t> Pair(const char* modulus, const char* private_exponent) {
    std::vector<uint8_t> pair = FromHex(modulus);
    const std::vector<uint8_t> e = {0, 0, 0, 0, 0, 1, 0, 1};  // 65537 in 8 bytes
    pair.insert(pair.end(), e.begin(), e.end());
    const std::vector<uint8_t> d = FromHex(private_exponent);
    pair.insert(pair.end(), d.begin(), d.end());
    return pair;
}

}  // namespace

// A fresh vector each call, so a test can alter its copy without touching the next test's.
std::vector<uint8_t> TestSealingKeyPair() { return Pair(kModulus, kPrivateExponent); }

std::vector<uint8_t> OtherDeviceSealingKeyPair() { return Pair(kOtherModulus, kOtherPrivateExponent); }
