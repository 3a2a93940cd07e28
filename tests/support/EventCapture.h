#pragma once
// The events a test raises, captured on the session route of a fresh event client.
#include <cstdint>
#include <string>
#include <vector>

#include "events/EventRecordSupport.h"
#include "events/EventsTestHooks.h"

namespace testevents {

struct RaisedEvent {
    uint32_t level;
    uint32_t messageId;
    std::vector<evrecord::Argument> arguments;

    // A text argument without its padding.
    std::string text(size_t i) const
    {
        const std::string value = i < arguments.size() ? evrecord::text(arguments[i].value) : std::string();
        return value.substr(0, value.find('\0'));
    }
};

// For its life, every event raised in the process is delivered to it.
class EventCapture {
public:
    EventCapture()
    {
        evtesthooks::resetEventClient();
        EvEvent::appType = 2;
        EvEvent::eventInitialized = true;
        EvEvent::ready = true;
        EvEvent::SetSendToYwd(&evrecord::capture);
        evrecord::takeCaptured();
    }
    ~EventCapture()
    {
        evtesthooks::resetEventClient();
        evrecord::takeCaptured();
    }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    // The events with this message id raised while it lives.
    std::vector<RaisedEvent> take(uint32_t messageId)
    {
        std::vector<RaisedEvent> out;
        for (const evrecord::Captured& c : evrecord::takeCaptured()) {
            const evrecord::Bytes record = evrecord::headerToReference(c.bytes);
            if (record.size() < 256)
                continue;
            m_all.push_back({evrecord::be32(record, 4), evrecord::be32(record, 12),
                             evrecord::arguments(record, record.size())});
        }
        for (const RaisedEvent& e : m_all)
            if (e.messageId == messageId)
                out.push_back(e);
        return out;
    }

private:
    std::vector<RaisedEvent> m_all;
};

} // namespace testevents
