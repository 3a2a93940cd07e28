#include "core/CLogWriterInterface.h"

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

void SetLogWriter(boost::shared_ptr<CLogWriterInterface> writer)
{
    if (!writer)
        writer = CreateNullLogWriter();
    boost::atomic_store(&g_ptrLogWriter, writer);
}
