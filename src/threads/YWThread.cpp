/*
 * Owns one YwThread and reduces its result codes to booleans. The four create functions all go
 * through start, which builds the thread object on first use and keeps it for later starts. Until
 * then the other calls find no object and answer false, 0 or an empty string.
 */
#include "threads/YWThread.h"

#include <cstdlib>

YWThread::YWThread() {}

YWThread::~YWThread() {}

bool YWThread::threadInProgress() const
{
    return m_pThread && m_pThread->getHandle() != 0;
}

uint64_t YWThread::getThreadID() const
{
    if (!m_pThread)
        return 0;
    unsigned long handle = static_cast<unsigned long>(m_pThread->getHandle());
    return YwThread::pthread2threadId(handle);
}

uint32_t YWThread::getStackSize() const
{
    return m_pThread ? m_pThread->getStackSize() : 0;
}

bool YWThread::start(ThreadFunc_f fn, int stackSize, void* arg, bool detached)
{
    // Checked before anything else, so a refused start leaves the stack size of the running
    // thread's object unchanged.
    if (threadInProgress())
        return false;
    if (!m_pThread)
        m_pThread.reset(new YwThread());
    // The overloads without a size pass 0 and so keep the current setting.
    if (stackSize > 0)
        m_pThread->setStackSize(static_cast<uint32_t>(stackSize));
    YwThreadResult result = detached ? m_pThread->createDetachedThread(fn, arg) : m_pThread->createThread(fn, arg);
    return result == YwThreadResult::Success;
}

bool YWThread::createThread(ThreadFunc_f fn, int stackSize, void* arg)
{
    return start(fn, stackSize, arg, false);
}

bool YWThread::createThread(ThreadFunc_f fn, void* arg)
{
    return start(fn, 0, arg, false);
}

bool YWThread::createDetachedThread(ThreadFunc_f fn, int stackSize, void* arg)
{
    return start(fn, stackSize, arg, true);
}

bool YWThread::createDetachedThread(ThreadFunc_f fn, void* arg)
{
    return start(fn, 0, arg, true);
}

bool YWThread::joinThread(unsigned int /*timeout*/, bool* returnedNull)
{
    if (!m_pThread)
        return false;
    void* result = nullptr;
    if (m_pThread->joinThread(&result) != YwThreadResult::Success)
        return false;
    // Written only after a successful join; when false is returned, the caller's variable is
    // untouched.
    if (returnedNull != nullptr)
        *returnedNull = (result == nullptr);
    return true;
}

bool YWThread::detachThread()
{
    return m_pThread && m_pThread->detachThread() == YwThreadResult::Success;
}

bool YWThread::terminateThread()
{
    return m_pThread && m_pThread->terminateThread() == YwThreadResult::Success;
}

bool YWThread::suspendThread()
{
    return m_pThread && m_pThread->suspendThread() == YwThreadResult::Success;
}

bool YWThread::resumeThread()
{
    return m_pThread && m_pThread->resumeThread() == YwThreadResult::Success;
}

std::string YWThread::getLastError() const
{
    if (!m_pThread || m_pThread->getLastError().empty())
        return std::string();
    return m_pThread->getLastError();
}

long long atoll(char* text)
{
    // The cast picks the C library's function. Without it, the char* argument would match this
    // overload exactly and the call would recurse without end.
    return ::atoll(static_cast<const char*>(text));
}
