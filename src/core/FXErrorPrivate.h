#pragma once
#include <cstddef>
#include <list>
#include <string>

#include <boost/any.hpp>

#include "core/EErrorOutputFormat.h"
#include "core/FXErrorItem.h"

// The chain behind a CZeError: newest item at the front, the cause at the back.
class FXErrorPrivate {
public:
    FXErrorPrivate() : m_nCount(0) {}
    ~FXErrorPrivate() {}

    void Push(const FXErrorItemPtr& item)
    {
        m_listItems.push_front(item);
        ++m_nCount;
    }
    // "{newest} + ... + {cause}"
    std::string AsString() const;
    // The cause's text in the given form; empty for an empty chain.
    std::string AsString(EErrorOutputFormat format) const;
    FXErrorPrivate& operator<<(const boost::any& value);

    const std::list<FXErrorItemPtr>& GetItems() const { return m_listItems; }
    size_t GetCount() const { return m_nCount; }

private:
    std::list<FXErrorItemPtr> m_listItems;
    size_t m_nCount;
};
