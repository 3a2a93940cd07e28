#pragma once
#include <boost/shared_ptr.hpp>

// An opaque context of the caller, handed on unchanged by the walks and the filter terms.
class FVBase {
public:
    virtual ~FVBase() {}
};
typedef boost::shared_ptr<FVBase> FVBasePtr;
