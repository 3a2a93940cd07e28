#pragma once
#include <string>

#include <boost/shared_ptr.hpp>

#include "core/CZeError.h"

// Where the newer layer raises events. The library has no delivering implementation: unless a
// host installs one with SetInstance, a default whose operations do nothing takes every event.
// Slot order is fixed for implementations built elsewhere.
class ISendEventInterface {
public:
    ISendEventInterface() {}
    virtual ~ISendEventInterface() {}

    virtual void SendEvent(const CZeError& /*error*/, int /*severity*/, long long, int) {}
    virtual void SendCriticalEvent(const CZeError& /*error*/, long long, int) {}
    virtual void SendMajorEvent(const CZeError& /*error*/, long long, int) {}
    virtual void SendMinorEvent(const CZeError& /*error*/, long long, int) {}
    virtual void SendInfoEvent(const CZeError& /*error*/, long long, int) {}
    virtual void SetPendingCause(const CZeError& /*error*/, long long) {}
    virtual void SetPendingCauseAndEvent(const CZeError& /*error*/, int /*severity*/, int) {}
    virtual void SetPendingCauseAndCriticalEvent(const CZeError& /*error*/, int) {}
    virtual CZeError SendSkipFSEvent(const std::string&, const std::string&) { return CZeError::Success(); }

    // The current sink; makes the default one when none is set.
    static boost::shared_ptr<ISendEventInterface> GetInstance();
    // Replaces the sink; an empty pointer brings back a default at the next GetInstance.
    static void SetInstance(boost::shared_ptr<ISendEventInterface> instance);

    static boost::shared_ptr<ISendEventInterface> m_ptrInstance;
};
