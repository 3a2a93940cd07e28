#include "core/CZeErrorBroker.h"

#include "core/FXErrorPrivate.h"

// Built before the default-priority statics of the library, which may read it.
const std::vector<boost::any> CZeErrorBroker::s_vecEmpty __attribute__((init_priority(102)));

const std::vector<boost::any>& CZeErrorBroker::GetParameters(const CZeError& error)
{
    if (!error.m_pPrivate || error.m_pPrivate->GetItems().empty())
        return s_vecEmpty;
    return error.m_pPrivate->GetItems().back()->GetParameters();
}
