#include "core/ISendEventInterface.h"

#include "core/FXMutex.h"
#include "core/auto_lock.h"

namespace {

FXMutex g_oLock;
const boost::shared_ptr<ISendEventInterface> ptrNull;

}  // namespace

boost::shared_ptr<ISendEventInterface> ISendEventInterface::m_ptrInstance = ptrNull;

boost::shared_ptr<ISendEventInterface> ISendEventInterface::GetInstance()
{
    // Readers copy under the lock too, so a concurrent SetInstance never tears the pointer.
    auto_lock lock(g_oLock);
    if (!m_ptrInstance)
        m_ptrInstance.reset(new ISendEventInterface());
    return m_ptrInstance;
}

void ISendEventInterface::SetInstance(boost::shared_ptr<ISendEventInterface> instance)
{
    boost::shared_ptr<ISendEventInterface> previous;
    {
        auto_lock lock(g_oLock);
        previous.swap(m_ptrInstance);
        m_ptrInstance = instance;
    }
    // The previous sink is released outside the lock; its destructor may do anything.
}
