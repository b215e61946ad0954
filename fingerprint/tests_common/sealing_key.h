// The tests' sealing key pair as the application's setting holds it:
// modulus (128 bytes), public exponent (8) and private exponent (128), big-endian.
#ifndef PELLORFP_TESTS_SEALING_KEY_H
#define PELLORFP_TESTS_SEALING_KEY_H

#include <cstdint>
#include <vector>

std::vector<uint8_t> TestSealingKeyPair();
// Another device's key pair, in the same form.
std::vector<uint8_t> OtherDeviceSealingKeyPair();

#endif
