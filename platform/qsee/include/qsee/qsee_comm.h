// What a trusted application exchanges with others: inter-app messages, the
// biometric library's result report and normal-world shared buffers.
#ifndef QSEE_COMM_H
#define QSEE_COMM_H

#include "qsee/qsee_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Inter-app messages. An envelope carries the sender (the running
// application), the destination and the payload, encrypted and authenticated
// with a key of this boot. *output_length: room on entry, bytes written on
// return; a too-small output gives QSEE_ERROR_BUFFER_TOO_SMALL and writes
// nothing.
#define QSEE_APP_NAME_SIZE 32
QSEE_API int32_t qsee_encapsulate_inter_app_message(const char* destination, const uint8_t* payload,
                                                    uint32_t payload_length, uint8_t* output,
                                                    uint32_t* output_length);
// Checks an envelope addressed to the running application and gives its
// payload and sender (NUL-terminated, QSEE_APP_NAME_SIZE bytes). A forged,
// tampered or misaddressed envelope gives QSEE_ERROR_AUTHENTICATION.
QSEE_API int32_t qsee_decapsulate_inter_app_message(char* source, const uint8_t* envelope, uint32_t envelope_length,
                                                    uint8_t* output, uint32_t* output_length);

// The biometric library's result record (32 bytes on both targets) and its
// optional extra data.
typedef struct {
    uint32_t method;
    uint8_t result;
    uint64_t user_id;
    uint64_t user_entity_id;
    uint64_t transaction_id;
} qsee_bio_auth_result;

typedef struct {
    const void* data;
    uint32_t length;
} qsee_bio_extra_data;

QSEE_API int32_t bio_set_auth_result(const qsee_bio_auth_result* result, const qsee_bio_extra_data* extra);

// Normal-world buffers. A buffer must be registered (and prepared for secure
// reading) before the application reads it, and handed back after.
QSEE_API int32_t qsee_register_shared_buffer(void* address, uint32_t size);
QSEE_API int32_t qsee_deregister_shared_buffer(void* address);
QSEE_API int32_t qsee_prepare_shared_buf_for_secure_read(void* address, uint32_t size);
QSEE_API int32_t qsee_prepare_shared_buf_for_nosecure_read(void* address, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
