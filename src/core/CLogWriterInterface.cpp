#include "core/CLogWriterInterface.h"

#include <atomic>

#include <boost/make_shared.hpp>

boost::shared_ptr<CLogWriterInterfaceThreadWrapper> CLogWriterInterface::GetThreadAttachment()
{
    return boost::shared_ptr<CLogWriterInterfaceThreadWrapper>();
}

CLogWriterWrapperBase::CLogWriterWrapperBase() : m_pPrivate(boost::make_shared<CLogWriterWrapperPrivate>()) {}

CLogWriterWrapperBase::~CLogWriterWrapperBase() {}

unsigned int CLogWriterWrapperBase::GetDebugMask()
{
    return m_pPrivate->m_uDebugMask;
}

void CLogWriterWrapperBase::SetDebugMask(unsigned int mask)
{
    m_pPrivate->m_uDebugMask = mask;
}

boost::shared_ptr<CLogWriterInterface> CreateNullLogWriter()
{
    return boost::make_shared<CLogWriterNull>();
}

// Built before any other static of the library that logs (first in link order).
boost::shared_ptr<CLogWriterInterface> g_ptrLogWriter __attribute__((init_priority(101))) = CreateNullLogWriter();

namespace {

// Bumped after each swap; a thread whose copy is older takes the writer again.
std::atomic<unsigned long> s_uWriterGeneration{1};

struct ThreadWriter {
    boost::shared_ptr<CLogWriterInterface> writer;
    unsigned long generation = 0;
    unsigned int depth = 0;
};

// Plain pointers, so that a line logged by a later thread-exit handler finds them still valid.
thread_local ThreadWriter* t_pWriter = nullptr;
thread_local bool t_bEnded = false;

struct ThreadWriterOwner {
    ~ThreadWriterOwner()
    {
        delete t_pWriter;
        t_pWriter = nullptr;
        t_bEnded = true;
    }
};
thread_local ThreadWriterOwner t_owner;

} // namespace

void SetLogWriter(boost::shared_ptr<CLogWriterInterface> writer)
{
    if (!writer)
        writer = CreateNullLogWriter();
    boost::atomic_store(&g_ptrLogWriter, writer);
    s_uWriterGeneration.fetch_add(1, std::memory_order_release);
}

CLogWriterUse::CLogWriterUse() : m_pWriter(nullptr), m_bCounted(false)
{
    ThreadWriter* mine = t_pWriter;
    if (mine == nullptr) {
        if (t_bEnded) {
            m_keep = GetLogWriter();
            m_pWriter = m_keep.get();
            return;
        }
        (void)&t_owner; // frees the copy when the thread ends
        mine = t_pWriter = new ThreadWriter;
    }
    m_bCounted = true;
    if (mine->depth++ == 0) {
        const unsigned long generation = s_uWriterGeneration.load(std::memory_order_acquire);
        if (generation != mine->generation) {
            mine->writer = GetLogWriter();
            mine->generation = generation;
        }
    }
    m_pWriter = mine->writer.get();
}

CLogWriterUse::~CLogWriterUse()
{
    if (m_bCounted && t_pWriter != nullptr)
        --t_pWriter->depth;
}
