#pragma once
// Random records of any message kind, made straight from the kind's field table, for
// holding two encoders to the same bytes: each field present or not, scalars of every
// width and sign (32-bit fields sometimes with stray high bits in their cells), strings
// of 0 to 200 bytes, repeated fields of 0 to 3 elements, sub-messages nested to a depth.
// The caller frees a record with its kind's module.

#include <cstdlib>
#include <random>

#include "nano/NANOCallbacks.h"
#include "nano/NANOMessageKind.h"

namespace vedtest {

class RandomRecords {
public:
    explicit RandomRecords(uint32_t seed) : random_(seed) {}

    // A new record of the kind, or null when memory runs out; below depth 0 it is empty.
    NANOMessageInfo* make(const NANOMessageKind& kind, int depth = 6) {
        auto* record = static_cast<NANOMessageInfo*>(std::calloc(1, sizeof(NANOMessageInfo)));
        if (!record || !kind.module.init(record)) {
            std::free(record);
            return nullptr;
        }
        for (int i = 0; depth >= 0 && i < kind.fieldCount; ++i) {
            const NANOFieldInfo& field = kind.fields[i];
            if (!NANOIsRepeated(field.type)) {
                if (chance(2)) setValue(field, &record->values[i], depth);
                continue;
            }
            auto* array = static_cast<NANOArrayInfo*>(record->values[i]);
            const uint32_t count = uint32_t(number(4));
            if (count == 0) continue;
            array->data = std::calloc(count, sizeof(void*));
            array->count = count;
            for (uint32_t e = 0; e < count; ++e) setValue(field, &static_cast<void**>(array->data)[e], depth);
        }
        return record;
    }

private:
    bool chance(int oneIn) { return number(oneIn) == 0; }
    uint64_t number(uint64_t below) { return std::uniform_int_distribution<uint64_t>(0, below - 1)(random_); }

    // Small, large and negative values alike.
    uint64_t bits() {
        switch (number(4)) {
            case 0: return number(200);
            case 1: return uint64_t(-int64_t(number(200)));
            default: return random_() >> number(64);
        }
    }

    void setValue(const NANOFieldInfo& field, void** slot, int depth) {
        switch (NANOValueKindOf(field.type)) {
            case NANOValueKind::Bool: nano_set_bool(slot, chance(2)); break;
            case NANOValueKind::Enum:
            case NANOValueKind::Int32:
            case NANOValueKind::UInt32:
                if (chance(4))
                    nano_set_uint64(slot, bits());
                else
                    nano_set_uint32(slot, uint32_t(bits()));
                break;
            case NANOValueKind::Float: nano_set_float(slot, float(int64_t(bits())) / 8); break;
            case NANOValueKind::Double: nano_set_double(slot, double(int64_t(bits())) / 3); break;
            case NANOValueKind::String:
            case NANOValueKind::Bytes: {
                std::string text(chance(8) ? 200 : number(6), 'a');
                for (char& c : text) c = char(number(256));
                nano_set_string(slot, text.data(), text.size());
                break;
            }
            case NANOValueKind::Message: *slot = make(*field.messageKind, depth - 1); break;
            default: nano_set_uint64(slot, bits()); break;
        }
    }

    std::mt19937_64 random_;
};

}  // namespace vedtest
