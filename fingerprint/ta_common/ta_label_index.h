// The labelled-template index both applications keep: a plain file of
// 264-byte records {256-byte label, 32-bit index id, 32-bit reserved},
// little-endian, in list order, beside one file per template named by its id
// in decimal. In memory it is a doubly linked list of nodes in file order.
// A node type has label[256], index_id, reserved, prev and next; the type of
// index_id (signed in one application, unsigned in the other) decides how ids
// compare and how a file name prints them.
#ifndef FP_TA_COMMON_TA_LABEL_INDEX_H
#define FP_TA_COMMON_TA_LABEL_INDEX_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "le_bytes.h"
#include "ta_util.h"

namespace ta_label {

constexpr uint32_t kLabelBytes = 256;
constexpr uint32_t kRecordBytes = 264;
constexpr char kIndexName[] = "tpl_index_table";

// The list's ends; the head lives where the application keeps it.
template <class Node>
class List {
public:
    constexpr explicit List(Node*& head) : head_(head) {}

    Node* head() const { return head_; }

    void Append(Node* node) {
        node->prev = tail_;
        node->next = nullptr;
        if (tail_ != nullptr) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
    }

    // Takes the node out of the list and frees it.
    void Unlink(Node* node) {
        (node->prev != nullptr ? node->prev->next : head_) = node->next;
        (node->next != nullptr ? node->next->prev : tail_) = node->prev;
        pz_free(node);
    }

    void Clear() {
        while (head_ != nullptr) Unlink(head_);
    }

    // The id of a new node: one past the largest in the list, or `first()`
    // for an empty list (asked only then: it may draw random bytes).
    template <class First>
    auto NextId(First first) const -> decltype(Node::index_id) {
        using Id = decltype(Node::index_id);
        if (head_ == nullptr) return static_cast<Id>(first());
        Id largest = head_->index_id;
        for (const Node* n = head_; n != nullptr; n = n->next) {
            if (n->index_id > largest) largest = n->index_id;
        }
        return static_cast<Id>(static_cast<uint32_t>(largest) + 1u);
    }

private:
    Node*& head_;
    Node* tail_ = nullptr;
};

template <class Node>
void RecordFromNode(const Node& node, uint8_t* record) {
    memcpy(record, node.label, kLabelBytes);
    le::Put32(record + kLabelBytes, static_cast<uint32_t>(node.index_id));
    le::Put32(record + kLabelBytes + 4, node.reserved);
}

// The id and reserved word of a record (its label is checked by the caller).
template <class Node>
void IdsFromRecord(const uint8_t* record, Node& node) {
    node.index_id = static_cast<decltype(Node::index_id)>(le::Get32(record + kLabelBytes));
    node.reserved = le::Get32(record + kLabelBytes + 4);
}

// `dir` (ending in '/') followed by `name`: 0, or -1 with an empty buffer when
// it does not fit.
inline int32_t JoinPath(char* out, uint32_t size, const char* dir, const char* name) {
    const int n = snprintf(out, size, "%s%s", dir, name);
    if (n < 0 || static_cast<uint32_t>(n) >= size) {
        if (size > 0) out[0] = '\0';
        return -1;
    }
    return 0;
}

inline int32_t IndexPath(char* out, uint32_t size, const char* dir) { return JoinPath(out, size, dir, kIndexName); }

template <class Id>
int32_t TemplatePath(char* out, uint32_t size, const char* dir, Id index_id) {
    char name[16];
    if constexpr (std::is_signed_v<Id>) {
        snprintf(name, sizeof name, "%d", static_cast<int>(index_id));
    } else {
        snprintf(name, sizeof name, "%u", static_cast<unsigned>(index_id));
    }
    return JoinPath(out, size, dir, name);
}

// Whether the file at `path` is absent: the open answers -2 (a file that is
// there but cannot be opened counts as present).
template <class Open, class Close>
bool FileAbsent(const char* path, int32_t flags, Open open, Close close) {
    const int32_t fd = open(path, flags);
    if (fd >= 1) close(fd);
    return fd == -2;
}

}  // namespace ta_label

#endif
