/*
 * Keeps a chain of budgets for each thread, linked from the innermost outwards. A Scope puts its
 * budget at the head and restores the previous head when it ends, so scopes must end in the
 * reverse order of their start, and a budget must outlive its scope.
 */
#include "message/ClElementBudget.h"

#include "message/ClProxySerializer.h"

namespace {
thread_local ClElementBudget* t_innermost = nullptr;
} // namespace

ClElementBudget::Scope::Scope(ClElementBudget& budget) : m_outer(t_innermost)
{
    budget.m_outer = t_innermost;
    t_innermost = &budget;
}

ClElementBudget::Scope::~Scope()
{
    t_innermost = m_outer;
}

bool ClElementBudget::fits(uint64_t bytes) const
{
    return m_elements > 0 && m_bytes >= bytes;
}

void ClElementBudget::take(uint64_t bytes)
{
    --m_elements;
    m_bytes -= bytes;
}

int32_t ClElementBudget::charge(uint64_t bytes)
{
    for (const ClElementBudget* b = t_innermost; b != nullptr; b = b->m_outer)
        if (!b->fits(bytes))
            return CL_PROXY_STATUS_OVER_BUDGET;
    // Runs only after every budget has passed fits, so a refusal further out leaves the inner ones
    // uncharged and no counter drops below zero.
    for (ClElementBudget* b = t_innermost; b != nullptr; b = b->m_outer)
        b->take(bytes);
    return CL_PROXY_STATUS_SUCCESS;
}
