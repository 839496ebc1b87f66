/*
 * Keeps named entries in a vector in insertion order and finds them by a linear scan, so each
 * lookup costs one pass over the entries. insert replaces the value of an existing key in place,
 * at throws std::out_of_range for an unknown name, and iteration yields (name, value) pairs in
 * first-insertion order.
 */
#pragma once

#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tunnelyard {

// A small map keyed by name that keeps its entries in insertion order (the environment order).
template <typename Value>
class OrderedMap {
public:
    using Entry = std::pair<QString, Value>;

    void insert(const QString& key, Value value) {
        // A repeated key overwrites the value but keeps the entry's first position, so the order
        // only ever reflects first insertion.
        if (Value* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        entries_.emplace_back(key, std::move(value));
    }

    Value* find(const QString& key) {
        for (auto& entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    const Value* find(const QString& key) const {
        for (const auto& entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }

    Value& at(const QString& key) {
        if (Value* value = find(key)) return *value;
        throw std::out_of_range("unknown key");
    }
    const Value& at(const QString& key) const {
        if (const Value* value = find(key)) return *value;
        throw std::out_of_range("unknown key");
    }

    std::vector<QString> keys() const {
        std::vector<QString> result;
        result.reserve(entries_.size());
        for (const auto& entry : entries_) result.push_back(entry.first);
        return result;
    }

    std::size_t size() const { return entries_.size(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    // Pointers from find and references from at become invalid after an insert of a new key, which
    // may reallocate this vector.
    std::vector<Entry> entries_;
};

}  // namespace tunnelyard
