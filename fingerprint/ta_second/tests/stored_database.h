// The fingerprint database as pellorapp's next start-up loads it, read in the
// test's own process (as the application "fingerprint", with its settings)
// while the application is not running.
#ifndef PELLORAPP_TESTS_STORED_DATABASE_H
#define PELLORAPP_TESTS_STORED_DATABASE_H

#include "pa_log.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sec_seal.h"

namespace pa_test {

inline FpData LoadedDatabase() {
    qsee_test::AppScope app("fingerprint");
    pa_configure_shared();
    pz_security_init();
    pa_storage_reset();
    FpData db{};
    if (init_fp_file() == 0 && load_FeatureTable() == 0) db = g_fpdata;
    pa_storage_reset();
    pz_security_exit();
    return db;
}

}  // namespace pa_test

#endif
