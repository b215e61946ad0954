// Fuzz target of the labelled-template index, a plain normal-world file: the
// input after byte 0 is the index file; byte 0 says which records' template
// files exist (bit i % 8 for record i). Oracles: the load counts exactly the
// whole records whose file exists, in file order, every label ending within
// 255 characters; when it dropped any, the index is rewritten as the
// survivors (their byte 255 zero), else left as it was; a template saved
// afterwards takes the label's id or the largest + 1 and reads back exactly;
// deleting everything empties the index; the heap holds what it held before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pa_storage.h"
#include "pa_tpl_index.h"
#include "qsee/qsee_test.h"
#include "sandbox_in_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kRaw = "/persist/data/pzfp/raw/0_0/";

void Check(bool ok) {
    if (!ok) std::abort();
}

uint32_t IdOf(const uint8_t* record) {
    return record[256] | record[257] << 8 | record[258] << 16 | static_cast<uint32_t>(record[259]) << 24;
}

}  // namespace

// Every input writes and flushes the index and template files.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PutTheSandboxInMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 264) return 0;
    qsee_test::Reset();
    qsee_test::SetRandomMode(qsee_test::RandomMode::Fail);
    pa_storage_reset();
    Check(ensure_dir_exist(PA_ROOT "/") == 0 && ensure_dir_exist(PA_ROOT "/pzfp/") == 0);
    char dir[PA_PATH_MAX];
    Check(TemplateIndexTableDir(dir, sizeof dir) == 0);
    const Bytes index(data + 1, data + size);
    qsee_test::WriteHostFile(kRaw + "tpl_index_table", index);
    const size_t whole = index.size() / PA_TPL_RECORD_SIZE;
    std::set<uint32_t> planted;
    for (size_t i = 0; i < whole; ++i) {
        const uint32_t id = IdOf(index.data() + i * PA_TPL_RECORD_SIZE);
        if ((data[0] >> (i % 8)) & 1) {
            planted.insert(id);
            qsee_test::WriteHostFile(kRaw + std::to_string(id), Bytes{static_cast<uint8_t>(id), 1, 2});
        }
    }
    const int64_t before = qsee_test::Heap().live_blocks;

    Bytes survivors;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* record = index.data() + i * PA_TPL_RECORD_SIZE;
        if (planted.count(IdOf(record)) == 0) continue;
        ids.push_back(IdOf(record));
        survivors.insert(survivors.end(), record, record + PA_TPL_RECORD_SIZE);
        survivors[survivors.size() - PA_TPL_RECORD_SIZE + PA_TPL_LABEL_MAX] = 0;
    }
    Check(create_TemplateIndexTable() == static_cast<int32_t>(ids.size()));
    size_t k = 0;
    uint32_t largest = 0;
    for (const TemplateIndexRecord* r = pa_tpl_index_first(); r != nullptr; r = r->next, ++k) {
        Check(k < ids.size() && r->index_id == ids[k] && strnlen(r->label, PA_TPL_LABEL_SIZE) <= PA_TPL_LABEL_MAX);
        largest = k == 0 || r->index_id > largest ? r->index_id : largest;
    }
    Check(k == ids.size());
    const auto file = qsee_test::ReadHostFile(kRaw + "tpl_index_table");
    Check(file.has_value() && *file == (ids.size() < whole ? survivors : index));

    const TemplateIndexRecord* existing = Seek("fuzz");
    const uint32_t expected = existing != nullptr ? existing->index_id : ids.empty() ? PA_FIRST_ID_FALLBACK : largest + 1;
    const uint8_t packed[5] = {0x87, 9, 8, 7, 6};
    uint32_t id = 0;
    Check(save_TemplateToFile("fuzz", packed, 5, &id) == 0 && id == expected);
    uint8_t back[5] = {};
    Check(load_TemplateFromFile(id, back, 5) == 5 && std::memcmp(back, packed, 5) == 0);
    const int32_t count = static_cast<int32_t>(ids.size()) + (existing != nullptr ? 0 : 1);
    Check(delete_all(PA_TPL_DELETE_ALL) == count);
    Check(pa_tpl_index_first() == nullptr);
    const auto emptied = qsee_test::ReadHostFile(kRaw + "tpl_index_table");
    Check(emptied.has_value() && emptied->empty());
    pa_tpl_index_free();
    Check(qsee_test::Heap().live_blocks == before);
    return 0;
}
