#pragma once
// The wrapper class of one message kind, shared by every message:
//
//   class LDGPBLogEvent final : public NANOMessageWrapper<LDGPBLogEvent, kLDGPBLogEventKind> {};
//
//   initWithMessageInfo(nullptr)  a new empty message (the module's init)
//   initWithMessageInfo(record)   a deep copy of a record of this kind; null for a record
//                                 of another kind or a failed copy; the caller keeps its record
//   initWithBuffer(bytes)         decodes into a scratch record, then copies it as above;
//                                 null when decoding fails; empty bytes give an empty message
//   messageClass()                the class as an argument of NANOGetMessage / NANOGetArray
//
// A wrapper made with its default constructor has no record (every accessor then logs
// that the message hasn't been initialized). Wrappers are not copyable: a copy is made
// from another wrapper's record.

#include <cstdlib>
#include <memory>
#include <optional>

#include "nano/NANOMessageBase.h"

template <class Self, const NANOMessageKind& Kind>
class NANOMessageWrapper : public NANOMessageBase {
public:
    NANOMessageWrapper() = default;
    NANOMessageWrapper(const NANOMessageWrapper&) = delete;
    NANOMessageWrapper& operator=(const NANOMessageWrapper&) = delete;
    ~NANOMessageWrapper() override {
        if (messageInfo_) Kind.module.free(messageInfo_);
        messageInfo_ = nullptr;
    }

    static std::shared_ptr<Self> initWithMessageInfo(const NANOMessageInfo* info) {
        auto self = std::make_shared<Self>();
        NANOMessageWrapper& wrapper = *self;
        if (!info) {
            auto* record = static_cast<NANOMessageInfo*>(std::calloc(1, sizeof(NANOMessageInfo)));
            if (!record) return nullptr;
            if (!Kind.module.init(record)) {
                std::free(record);
                return nullptr;
            }
            wrapper.messageInfo_ = record;
            return self;
        }
        if (info->messageName != Kind.name) return nullptr;
        if (!Kind.module.copy(&wrapper.messageInfo_, info)) return nullptr;
        return self;
    }

    static std::shared_ptr<Self> initWithBuffer(const foundation::Data& bytes) {
        auto* scratch = static_cast<NANOMessageInfo*>(std::calloc(1, sizeof(NANOMessageInfo)));
        if (!scratch) return nullptr;
        if (!Kind.module.init(scratch)) {
            std::free(scratch);
            return nullptr;
        }
        std::shared_ptr<Self> self;
        if (Kind.module.decode(bytes.data(), bytes.size(), scratch)) self = initWithMessageInfo(scratch);
        Kind.module.free(scratch);
        return self;
    }

    static const NANOMessageClass& messageClass() {
        static const NANOMessageClass messageClass{Kind.className, &initWithMessageInfoAsBase};
        return messageClass;
    }

    const char* messageID() const override { return Kind.name; }
    NANOMessageInfo* messageInfo() const override { return messageInfo_; }

    std::optional<foundation::Data> protoBuffer() const override {
        if (!messageInfo_) return std::nullopt;
        foundation::Data buffer;
        if (Kind.module.encode(messageInfo_, &buffer) < 0) return std::nullopt;
        return buffer;
    }

    NANOInitMessageInfoFn initMessageInfoFn() const override { return Kind.module.init; }
    NANODeallocMessageFieldFn deallocMessageFieldFn() const override { return Kind.module.freeField; }
    NANOCopyMessageInfoFn copyMessageInfoFn() const override { return Kind.module.copy; }
    const NANOMessageKind& messageKind() const override { return Kind; }

private:
    static std::shared_ptr<NANOMessageBase> initWithMessageInfoAsBase(const NANOMessageInfo* info) {
        return initWithMessageInfo(info);
    }

    NANOMessageInfo* messageInfo_ = nullptr;
};
