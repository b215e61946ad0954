// The fixture of pellorapp's storage tests: the tests' sealing key pair and a
// serial number, the shared sealing code set up, storage forgotten; nothing
// may be left on the heap afterwards.
#ifndef PELLORAPP_TESTS_STORAGE_FIXTURE_H
#define PELLORAPP_TESTS_STORAGE_FIXTURE_H

#include <gtest/gtest.h>

#include "pa_log.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sealing_key.h"
#include "sec_seal.h"

namespace pa_test {

class SealedStorage : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
        pa_configure_shared();
        pz_security_init();
        pa_storage_reset();
    }
    void TearDown() override {
        pa_storage_reset();
        pz_security_exit();
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0) << "nothing left behind";
    }
    // A fresh device for the next case of a table.
    void Fresh() {
        TearDown();
        qsee_test::Reset();
        SetUp();
    }
};

}  // namespace pa_test

#endif
