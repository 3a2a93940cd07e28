#pragma once
// Helpers of the pre-pipeline tests: a recording last module, a recording connection
// callback, test data of three kinds, and messages of the right type but the wrong class.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/FXErrorUtil.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"
#include "message/MessageTestSupport.h"
#include "pipeline/iCLProxyPipeModule.h"
#include "pipeline/iClProxyPipeCallback.h"

// What a module handed on: the type, and for a pipeline data block its header and bytes.
struct Seen {
    unsigned type = 0;
    ClProxyMsg* pointer = nullptr;
    _PipelineDataHdr header;
    Bytes data;
    _PrePipelineDedupe_Signature signature;
};

inline Seen seenOf(ClProxyMsg* msg)
{
    Seen seen;
    seen.type = msg->getMsgHeader().type;
    seen.pointer = msg;
    if (ClPipelineBlobMsg* block = dynamic_cast<ClPipelineBlobMsg*>(msg)) {
        seen.header = *block->GetPipelineDataHdr();
        seen.data.assign(block->getBlob(), block->getBlob() + block->getBlobSize());
    } else if (ClPipelineSignatureMsg* sig = dynamic_cast<ClPipelineSignatureMsg*>(msg)) {
        seen.signature = sig->getSignature();
    } else if (ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(msg)) {
        seen.data.assign(blob->getBlob(), blob->getBlob() + blob->getBlobSize());
    }
    return seen;
}

// A last module that records what reaches it and consumes pipeline data blocks as the
// network module does. It can be told to fail at the n-th message (counted from 1).
class RecordingModule : public iCLProxyPipeModule {
public:
    RecordingModule() { moduleName = "Recorder"; }
    std::vector<Seen> seen;
    size_t failAt = 0;

    CZeError ProcessMessage(ClProxyMsg* msg) override
    {
        seen.push_back(seenOf(msg));
        CZeError result;
        if (failAt != 0 && seen.size() == failAt)
            result = FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "recorder refused message %zu", seen.size());
        if (msg->getMsgHeader().type == CL_MSG_PIPELINE_BLOB)
            DeletePipelineMessageNData(msg);
        return result;
    }

    std::vector<Seen> blocks() const
    {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.type == CL_MSG_PIPELINE_BLOB)
                out.push_back(s);
        return out;
    }
};

// The connection side of a pipe: records the wire form of every message it is asked to send.
class RecordingCallback : public iClProxyPipeCallback {
public:
    std::vector<Bytes> sent;
    std::vector<unsigned> types;
    bool failSends = false;

    CZeError SendProxyMessage(ClProxyMsg* msg) override
    {
        types.push_back(msg->getMsgHeader().type);
        if (failSends)
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "send refused");
        sent.push_back(wireOf(*msg));
        return CZeError::Success();
    }
    ClProxyMsg* AllocateProxyMessage(ClProxyMsgType) override { return nullptr; }
    void FreeProxyMessage(ClProxyMsg* msg) override { delete msg; }
    CZeError recvProxyMessage(ClProxyMsg*&, std::vector<ClProxyMsgType>&, int) override
    {
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "no receive here");
    }
};

// Whether a recorded log line starts with the text.
inline bool loggedPrefix(RecordingWriter& writer, const std::string& prefix)
{
    for (const LogLine& line : writer.lines)
        if (line.text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

enum class DataKind { Zeros, Random, Text };

inline const char* kindName(DataKind kind)
{
    return kind == DataKind::Zeros ? "zeros" : kind == DataKind::Random ? "random" : "text";
}

// Deterministic test data: zeros, incompressible bytes, or text-like lines of words.
inline Bytes makeData(DataKind kind, size_t size, uint32_t seed)
{
    Bytes data(size, 0);
    std::mt19937 rng(seed);
    if (kind == DataKind::Random) {
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
    } else if (kind == DataKind::Text) {
        static const char* words[] = {"backup", "stream ", "block", "signature", "the ", "of ", "data", "\n",
                                      "item", "proxy ", "restore", "and ", "0x51", "mount", "path/", ", "};
        size_t i = 0;
        while (i < size) {
            const char* w = words[rng() % (sizeof words / sizeof words[0])];
            for (const char* p = w; *p != '\0' && i < size; ++p)
                data[i++] = static_cast<unsigned char>(*p);
            if (i < size && rng() % 5 == 0)
                data[i++] = static_cast<unsigned char>('0' + rng() % 10);
        }
    }
    return data;
}

// Types the modules expect one class for, built as another class.
class WrongClassMsg : public ClEmptyMsg {
public:
    explicit WrongClassMsg(ClProxyMsgType type) : ClEmptyMsg(type) {}
};

// A pipeline data block over a malloc'd copy of the bytes, as the classifier makes them.
inline ClPipelineBlobMsg* makeBlock(const Bytes& data, uint32_t flags)
{
    char* copy = static_cast<char*>(std::malloc(data.size()));
    std::memcpy(copy, data.data(), data.size());
    ClPipelineBlobMsg* block = new ClPipelineBlobMsg(copy, static_cast<uint32_t>(data.size()));
    _PipelineDataHdr* h = block->GetPipelineDataHdr();
    h->compressionType = PP_COMPRESSION_NONE;
    h->dataSize = static_cast<uint32_t>(data.size());
    h->flags = flags;
    return block;
}
