#pragma once
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "core/EErrorOutputFormat.h"
#include "core/FXCodeLocation.h"

class FXErrorItem;
typedef boost::shared_ptr<FXErrorItem> FXErrorItemPtr;

// Like make_shared, but an empty pointer instead of an exception when memory runs out.
template <class T, class... Args>
boost::shared_ptr<T> make_shared_nothrow(Args&&... args) noexcept
{
    try {
        return boost::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return boost::shared_ptr<T>();
    }
}

// One link of an error's chain: a code location and the values attached with operator<<.
class FXErrorItem {
public:
    explicit FXErrorItem(const FXCodeLocation& location);
    virtual ~FXErrorItem();

    // Full text for logs.
    virtual std::string AsString() const;
    // Text in the given form: empty for USER_SINGLE_LINE_CODE, else the full text.
    virtual std::string AsString(EErrorOutputFormat format) const;
    // A new item of the same class.
    virtual FXErrorItemPtr Copy() const;

    FXErrorItem& operator<<(const boost::any& value);

    const FXCodeLocation& GetCodeLocation() const { return m_location; }
    const std::vector<boost::any>& GetParameters() const { return m_vecParameters; }

protected:
    FXCodeLocation m_location;
    std::vector<boost::any> m_vecParameters;
};

// A location item with a free text: "A::Open(12)/text".
class FXErrorItemDescription : public FXErrorItem {
public:
    FXErrorItemDescription(const FXCodeLocation& location, const std::string& description);
    ~FXErrorItemDescription() override;

    using FXErrorItem::AsString;
    std::string AsString() const override;
    FXErrorItemPtr Copy() const override;

    const std::string& GetDescription() const { return m_strDescription; }

private:
    std::string m_strDescription;
};
