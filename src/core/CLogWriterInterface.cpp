/*
 * Holds the process-wide log writer and hands it to log calls through a reference kept per thread.
 * SetLogWriter publishes a writer and then raises a generation number; CLogWriterUse compares that
 * number with the one its thread last saw and reloads the shared pointer only when they differ.
 * The thread's copy is freed when the thread ends.
 */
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
    return m_pPrivate->m_uDebugMask.load(std::memory_order_relaxed);
}

void CLogWriterWrapperBase::SetDebugMask(unsigned int mask)
{
    m_pPrivate->m_uDebugMask.store(mask, std::memory_order_relaxed);
}

boost::shared_ptr<CLogWriterInterface> CreateNullLogWriter()
{
    return boost::make_shared<CLogWriterNull>();
}

// Built before any other static of the library that logs (first in link order).
boost::shared_ptr<CLogWriterInterface> g_ptrLogWriter __attribute__((init_priority(101))) = CreateNullLogWriter();

namespace ze_log_detail {

// Starts at 1 while a new ThreadWriter holds 0, so a thread's first counted use loads the writer.
std::atomic<unsigned long> g_uWriterGeneration{1};
__attribute__((tls_model("initial-exec"))) __thread ThreadWriter* t_pWriter = nullptr;

int DebugLevelSlow() { return CLogWriterUse()->GetDebugLevel(); }
unsigned int DebugMaskSlow() { return CLogWriterUse()->GetDebugMask(); }

} // namespace ze_log_detail

namespace {

using ze_log_detail::g_uWriterGeneration;
using ze_log_detail::t_pWriter;
using ze_log_detail::ThreadWriter;

// A plain flag, so that a line logged by a later thread-exit handler finds it still valid.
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
    // Stored before the generation moves: a thread that sees the new number then also finds the
    // new writer.
    boost::atomic_store(&g_ptrLogWriter, writer);
    g_uWriterGeneration.fetch_add(1, std::memory_order_release);
}

CLogWriterUse::CLogWriterUse() : m_pWriter(nullptr), m_bCounted(false)
{
    ThreadWriter* mine = t_pWriter;
    if (mine == nullptr) {
        // The thread's copy is already freed; another would leak, as its owner's destructor has
        // run.
        if (t_bEnded) {
            m_keep = GetLogWriter();
            m_pWriter = m_keep.get();
            return;
        }
        (void)&t_owner; // frees the copy when the thread ends
        mine = t_pWriter = new ThreadWriter;
    }
    m_bCounted = true;
    // Only the outermost use may reload; replacing the pointer in a nested one could destroy the
    // writer the outer call is still running in.
    if (mine->depth++ == 0) {
        // Read before the writer: a swap in between costs one extra reload instead of leaving an
        // old writer marked as current.
        const unsigned long generation = g_uWriterGeneration.load(std::memory_order_acquire);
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
