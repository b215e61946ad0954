// Inter-app messages, the biometric library's result report and normal-world
// shared buffers.
//
// Envelope (bytes): "QIAM" | IV (16) | AES-128-CTR of [sender (32) |
// destination (32) | payload] | HMAC-SHA256 (32) over everything before it.
// Both keys are drawn at each boot of the stand-in (Reset).
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "internal.h"

namespace qsee_internal {
namespace {

// Unseal rejects any envelope that does not start with these four bytes before it computes the
// MAC.
constexpr uint8_t kMagic[4] = {'Q', 'I', 'A', 'M'};
// Width of each name field. NameField accepts only shorter names, so every sealed field holds at
// least one terminating zero.
constexpr size_t kName = QSEE_APP_NAME_SIZE;
// Magic plus the 16-byte IV; the ciphertext starts right after.
constexpr size_t kHeader = 4 + 16;
// Bytes added to any payload: the header, the two name fields and the 32-byte tag. A 10-byte
// payload seals to 10 + 52 + 2 * kName bytes, and Unseal refuses anything shorter than an
// empty-payload envelope.
constexpr size_t kOverhead = kHeader + 2 * kName + 32;

// One AllocSharedBuffer allocation. The whole mapping, guard pages included, is kept for munmap,
// and the requested size is what Holder checks ranges against.
struct SharedBuffer {
    uint8_t* mapping;
    size_t mapping_size;
    uint32_t size;
};

// All state of the messaging, shared-buffer and biometric calls lives here, as one object reached
// through M. ResetComm clears `keys`, so the next Seal or Unseal draws fresh keys and envelopes
// made before a reset no longer open.
struct Comm {
    uint8_t cipher_key[16];
    uint8_t mac_key[32];
    bool keys = false;
    std::vector<qsee_test::Message> sent;
    std::vector<qsee_test::BioReport> bio;
    int32_t bio_result = QSEE_SUCCESS;
    // The key is the address AllocSharedBuffer returned, which lies past the guard page, not the
    // mapping base.
    std::map<uintptr_t, SharedBuffer> buffers;  // by start address
    // Prepare looks entries up by exact start address, so an address inside a registered range
    // does not match.
    std::map<uintptr_t, uint32_t> registered;   // start -> size
    FaultTable<qsee_test::SharedCall> faults;
    FaultTable<qsee_test::InterAppCall> inter_app_faults;
};

Comm& M() {
    static Comm comm;
    return comm;
}

// Keys come from OpenSSL's RAND_bytes, not DrawRandom, so the test random modes never affect keys
// or IVs. Without keys no envelope can be sealed or checked, so a failure aborts the process.
void BootKeys() {
    Comm& m = M();
    if (m.keys) return;
    if (RAND_bytes(m.cipher_key, sizeof m.cipher_key) != 1 || RAND_bytes(m.mac_key, sizeof m.mac_key) != 1) {
        std::fprintf(stderr, "qsee stand-in: no random bytes for the message keys\n");
        std::abort();
    }
    m.keys = true;
}

// Rejects empty names and names of kName or more characters, which leaves room for a terminating
// zero. The zero fill makes the bytes after the name fixed.
bool NameField(const std::string& name, uint8_t out[kName]) {
    if (name.empty() || name.size() >= kName) return false;
    std::memset(out, 0, kName);
    std::memcpy(out, name.data(), name.size());
    return true;
}

// A field without a zero byte yields an empty name, which Unseal treats as a failed envelope.
std::string NameOf(const uint8_t field[kName]) {
    const void* end = std::memchr(field, 0, kName);
    return end == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(field),
                                                        static_cast<const uint8_t*>(end) - field);
}

// Seals a message into `out` (room for payload + kOverhead bytes).
bool Seal(const std::string& sender, const std::string& destination, const uint8_t* payload, size_t length,
          uint8_t* out) {
    BootKeys();
    Comm& m = M();
    // The plaintext is sender field, destination field, then payload, in that order.
    std::vector<uint8_t> inner(2 * kName + length);
    // A bad name fails before any byte of `out` is written.
    if (!NameField(sender, inner.data()) || !NameField(destination, inner.data() + kName)) return false;
    if (length != 0) std::memcpy(inner.data() + 2 * kName, payload, length);
    std::memcpy(out, kMagic, 4);
    // A fresh IV per envelope means sealing the same message twice gives different bytes.
    if (RAND_bytes(out + 4, 16) != 1) return false;
    // CTR adds no padding, so the ciphertext has exactly inner.size() bytes.
    if (!AesCtr(m.cipher_key, out + 4, inner.data(), inner.size(), out + kHeader)) return false;
    // The tag covers magic, IV and ciphertext, the message is encrypted before it is
    // authenticated, and the tag goes right after the ciphertext.
    return HmacSha256(m.mac_key, sizeof m.mac_key, out, kHeader + inner.size(), out + kHeader + inner.size());
}

// Checks and opens an envelope; nothing when it does not verify.
std::optional<qsee_test::Message> Unseal(const uint8_t* envelope, size_t length) {
    BootKeys();
    Comm& m = M();
    // The length check comes before the subtractions below, which keeps `body - kHeader` at least
    // 2 * kName.
    if (envelope == nullptr || length < kOverhead || std::memcmp(envelope, kMagic, 4) != 0) return std::nullopt;
    const size_t body = length - 32;
    uint8_t tag[32];
    // The tag is verified before anything is decrypted. SameBytes compares in constant time.
    if (!HmacSha256(m.mac_key, sizeof m.mac_key, envelope, body, tag) || !SameBytes(tag, envelope + body, 32)) {
        return std::nullopt;
    }
    std::vector<uint8_t> inner(body - kHeader);
    // In CTR mode decrypting is the same operation as encrypting, with the IV read back from the
    // envelope.
    if (!AesCtr(m.cipher_key, envelope + 4, envelope + kHeader, inner.size(), inner.data())) return std::nullopt;
    qsee_test::Message message{NameOf(inner.data()), NameOf(inner.data() + kName),
                               std::vector<uint8_t>(inner.begin() + 2 * kName, inner.end())};
    if (message.sender.empty() || message.destination.empty()) return std::nullopt;
    return message;
}

// Callers already hold Mutex.
bool SharedFails(qsee_test::SharedCall call, int32_t* code) { return M().faults.Fires(call, code); }

// The allocation holding [address, address + size), if one holds it whole.
const SharedBuffer* Holder(uintptr_t address, uint32_t size) {
    for (const auto& [start, buffer] : M().buffers) {
        if (address >= start && address - start <= buffer.size && size <= buffer.size - (address - start)) {
            return &buffer;
        }
    }
    return nullptr;
}

}  // namespace

// Registrations are dropped, but the mappings in `buffers` stay so the test can still release
// them.
void ResetComm() {
    Comm& m = M();
    m.keys = false;
    m.sent.clear();
    m.bio.clear();
    m.bio_result = QSEE_SUCCESS;
    m.registered.clear();
    m.faults = {};
    m.inter_app_faults = {};
    // Buffers the test allocated stay with the test (FreeSharedBuffer).
}

}  // namespace qsee_internal

using namespace qsee_internal;
using qsee_test::InterAppCall;
using qsee_test::SharedCall;

extern "C" {

// Payloads are capped at 0x100000 bytes, and the armed fault is checked only after the arguments
// pass. When the output is too small, `*output_length` keeps its value and does not report the
// needed size.
int32_t qsee_encapsulate_inter_app_message(const char* destination, const uint8_t* payload, uint32_t payload_length,
                                           uint8_t* output, uint32_t* output_length) {
    if (destination == nullptr || (payload == nullptr && payload_length != 0) || output == nullptr ||
        output_length == nullptr || payload_length > 0x100000u) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    Lock lock(Mutex());
    int32_t code;
    if (M().inter_app_faults.Fires(InterAppCall::Encapsulate, &code)) return code;
    const size_t needed = payload_length + kOverhead;
    if (*output_length < needed) return QSEE_ERROR_BUFFER_TOO_SMALL;
    const std::string sender = qsee_test::RunningApp();
    // The envelope is sealed into a local buffer, so the caller's output is written only on
    // success.
    std::vector<uint8_t> envelope(needed);
    // A running-app or destination name that NameField rejects ends here.
    if (!Seal(sender, destination, payload, payload_length, envelope.data())) return QSEE_ERROR_BAD_ARGUMENT;
    std::memcpy(output, envelope.data(), needed);
    *output_length = static_cast<uint32_t>(needed);
    // The plaintext is recorded for SentMessages.
    M().sent.push_back({sender, destination, std::vector<uint8_t>(payload, payload + payload_length)});
    return QSEE_SUCCESS;
}

// `source` must hold kName bytes. It is zero-filled before the sender is copied in, and since
// NameField kept names shorter than kName the result is always terminated.
int32_t qsee_decapsulate_inter_app_message(char* source, const uint8_t* envelope, uint32_t envelope_length,
                                           uint8_t* output, uint32_t* output_length) {
    if (source == nullptr || envelope == nullptr || output == nullptr || output_length == nullptr) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    Lock lock(Mutex());
    int32_t code;
    if (M().inter_app_faults.Fires(InterAppCall::Decapsulate, &code)) return code;
    const std::optional<qsee_test::Message> message = Unseal(envelope, envelope_length);
    // A forged or damaged envelope and one addressed to another application give the same error.
    if (!message.has_value() || message->destination != qsee_test::RunningApp()) return QSEE_ERROR_AUTHENTICATION;
    // When the output is too small, `*output_length` is left unchanged.
    if (message->payload.size() > *output_length) return QSEE_ERROR_BUFFER_TOO_SMALL;
    if (!message->payload.empty()) std::memcpy(output, message->payload.data(), message->payload.size());
    *output_length = static_cast<uint32_t>(message->payload.size());
    std::memset(source, 0, kName);
    std::memcpy(source, message->sender.data(), message->sender.size());
    return QSEE_SUCCESS;
}

// Builds a fixed 32-byte record: method at 0 (4 bytes), result byte at 4, zeros at 5 to 7, then
// user id, user entity id and transaction id at 8, 16 and 24. The report is stored even when the
// configured result is an error code, and that code is what the caller gets back.
int32_t bio_set_auth_result(const qsee_bio_auth_result* result, const qsee_bio_extra_data* extra) {
    // Extra data may have a null pointer only when its length is zero.
    if (result == nullptr || (extra != nullptr && extra->data == nullptr && extra->length != 0)) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    qsee_test::BioReport report;
    report.record.assign(32, 0);
    std::memcpy(&report.record[0], &result->method, 4);
    report.record[4] = result->result;
    std::memcpy(&report.record[8], &result->user_id, 8);
    std::memcpy(&report.record[16], &result->user_entity_id, 8);
    std::memcpy(&report.record[24], &result->transaction_id, 8);
    if (extra != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(extra->data);
        report.extra = std::vector<uint8_t>(bytes, bytes + extra->length);
    }
    Lock lock(Mutex());
    M().bio.push_back(std::move(report));
    return M().bio_result;
}

// The range must lie wholly inside one AllocSharedBuffer allocation. Registering the same start
// again replaces the size.
int32_t qsee_register_shared_buffer(void* address, uint32_t size) {
    Lock lock(Mutex());
    int32_t code;
    if (SharedFails(SharedCall::Register, &code)) return code;
    const auto start = reinterpret_cast<uintptr_t>(address);
    if (address == nullptr || size == 0 || Holder(start, size) == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    M().registered[start] = size;
    return QSEE_SUCCESS;
}

int32_t qsee_deregister_shared_buffer(void* address) {
    Lock lock(Mutex());
    int32_t code;
    if (SharedFails(SharedCall::Deregister, &code)) return code;
    // Only an exact start address that is currently registered deregisters.
    return M().registered.erase(reinterpret_cast<uintptr_t>(address)) == 1 ? QSEE_SUCCESS : QSEE_ERROR_BAD_ARGUMENT;
}

// Succeeds only when `address` is a registered start and `size` does not exceed the registered
// size.
static int32_t Prepare(SharedCall call, void* address, uint32_t size) {
    Lock lock(Mutex());
    int32_t code;
    if (SharedFails(call, &code)) return code;
    const auto it = M().registered.find(reinterpret_cast<uintptr_t>(address));
    return it != M().registered.end() && size <= it->second ? QSEE_SUCCESS : QSEE_ERROR_BAD_ARGUMENT;
}

int32_t qsee_prepare_shared_buf_for_secure_read(void* address, uint32_t size) {
    return Prepare(SharedCall::PrepareSecure, address, size);
}

int32_t qsee_prepare_shared_buf_for_nosecure_read(void* address, uint32_t size) {
    return Prepare(SharedCall::PrepareNonSecure, address, size);
}

}  // extern "C"

namespace qsee_test {

// A bad name gives an empty vector. A sealed envelope is never empty, so empty means failure.
std::vector<uint8_t> MakeEnvelope(const std::string& sender, const std::string& destination,
                                  const std::vector<uint8_t>& payload) {
    Lock lock(Mutex());
    std::vector<uint8_t> envelope(payload.size() + kOverhead);
    if (!Seal(sender, destination, payload.data(), payload.size(), envelope.data())) return {};
    return envelope;
}

// Unlike qsee_decapsulate_inter_app_message, this does not compare the destination with the
// running application.
std::optional<Message> OpenEnvelope(const std::vector<uint8_t>& envelope) {
    Lock lock(Mutex());
    return Unseal(envelope.data(), envelope.size());
}

std::vector<Message> SentMessages() {
    Lock lock(Mutex());
    return M().sent;
}

std::vector<BioReport> BioReports() {
    Lock lock(Mutex());
    return M().bio;
}

void SetBioResult(int32_t result) {
    Lock lock(Mutex());
    M().bio_result = result;
}

void FailInterAppCall(InterAppCall call, int64_t n, int32_t code) {
    Lock lock(Mutex());
    M().inter_app_faults.Arm(call, n, code);
}

// The mapping is a PROT_NONE page, the data pages (read-write) and another PROT_NONE page. The
// buffer is pushed to the end of the data pages, so a one-byte overrun faults. With 4096-byte
// pages and size 100: one data page, three pages mapped, start = base + 8092. Size 0 maps two
// pages and returns base + page.
void* AllocSharedBuffer(uint32_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (static_cast<size_t>(size) + page - 1) / page;
    const size_t mapping_size = (data_pages + 2) * page;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
    // Only on x86-64 is the kernel asked for a low address; the check below applies everywhere.
    flags |= MAP_32BIT;  // an address that a 32-bit request word can carry
#endif
    void* mapping = mmap(nullptr, mapping_size, PROT_NONE, flags, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* base = static_cast<uint8_t*>(mapping);
    // The last byte of the mapping must be below 4 GiB. Otherwise the whole mapping is released
    // and null is returned.
    if (reinterpret_cast<uintptr_t>(base) + mapping_size - 1 > 0xFFFFFFFFu ||
        (data_pages != 0 && mprotect(base + page, data_pages * page, PROT_READ | PROT_WRITE) != 0)) {
        munmap(mapping, mapping_size);
        return nullptr;
    }
    // The buffer ends where the upper guard page begins.
    uint8_t* start = base + page + data_pages * page - size;
    Lock lock(Mutex());
    M().buffers[reinterpret_cast<uintptr_t>(start)] = {base, mapping_size, size};
    return start;
}

// An address AllocSharedBuffer did not return is ignored. A registration at that start is dropped
// along with the mapping.
void FreeSharedBuffer(void* buffer) {
    Lock lock(Mutex());
    const auto it = M().buffers.find(reinterpret_cast<uintptr_t>(buffer));
    if (it == M().buffers.end()) return;
    M().registered.erase(it->first);
    munmap(it->second.mapping, it->second.mapping_size);
    M().buffers.erase(it);
}

void FailSharedCall(SharedCall call, int64_t n, int32_t code) {
    Lock lock(Mutex());
    M().faults.Arm(call, n, code);
}

bool SharedBufferRegistered(const void* address) {
    Lock lock(Mutex());
    return M().registered.count(reinterpret_cast<uintptr_t>(address)) != 0;
}

}  // namespace qsee_test
