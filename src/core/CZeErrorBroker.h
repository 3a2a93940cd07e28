#pragma once
#include <vector>

#include <boost/any.hpp>

#include "core/CZeError.h"

// Hands readers (event message, event client) the arguments of an error's cause.
class CZeErrorBroker {
public:
    CZeErrorBroker() {}
    ~CZeErrorBroker() {}

    // The parameters of the oldest item (the cause); an empty list when there are no items.
    // The reference lives as long as the error's chain.
    static const std::vector<boost::any>& GetParameters(const CZeError& error);

private:
    static const std::vector<boost::any> s_vecEmpty;
};
