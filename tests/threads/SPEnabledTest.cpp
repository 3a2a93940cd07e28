/*
 * Checks the reference counting of SPEnabled objects and of SPBase, the holder that keeps one
 * reference while it points at an object. The test class reports its destruction to a Counters
 * struct, and the triggers report to the same struct through g_counters, so results can be read
 * after the object is gone. A test that registers a trigger has to set g_counters first, because
 * the trigger functions use it without a null check.
 */
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/YwException.h"
#include "threads/SPEnabled.h"

namespace {

struct Counters {
    int triggers = 0;
    int destroyed = 0;
    void* lastArgument = nullptr;
};

class Shared : public SPEnabled {
public:
    explicit Shared(Counters& c) : m_counters(c) {}
    ~Shared() override { ++m_counters.destroyed; }

private:
    // Written by the destructor, so the Counters must outlive the object.
    Counters& m_counters;
};

Counters* g_counters = nullptr;
void onLastReference(void* arg)
{
    ++g_counters->triggers;
    g_counters->lastArgument = arg;
}
void otherTrigger(void*)
{
    // Adds 100 instead of 1, so that a run of the replaced trigger shows in the total.
    g_counters->triggers += 100;
}

// Turns a thrown YwException into its text, so that one comparison covers both the throw and its
// message. Other exception types pass through.
std::string thrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const YwException& e) {
        return e.formatError();
    }
    return "";
}

TEST(SPEnabled, TriggerRunsWhenOneReferenceIsLeft)
{
    Counters c;
    g_counters = &c;
    Shared* object = new Shared(c);
    object->addLastRefTrigger(onLastReference, &c);
    {
        // The object starts at count 0. The step 0 -> 1 does not run the trigger: the total after
        // the inner block is still 1.
        SPBase first(object);
        {
            SPBase second(first);
            EXPECT_EQ(object->getCount(), 2);
        }
        EXPECT_EQ(c.triggers, 1); // 2 -> 1
        EXPECT_EQ(c.lastArgument, &c);
        EXPECT_EQ(c.destroyed, 0);
    }
    EXPECT_EQ(c.triggers, 1); // 1 -> 0 destroys without the trigger
    EXPECT_EQ(c.destroyed, 1);
}

TEST(SPEnabled, AssignAndItsEdgeCases)
{
    Counters c;
    g_counters = &c;
    Shared* object = new Shared(c);
    object->addLastRefTrigger(otherTrigger, nullptr);
    object->addLastRefTrigger(onLastReference, nullptr); // replaces the first
    SPBase holder;
    holder.assign(object);
    EXPECT_EQ(holder.get(), object);
    EXPECT_EQ(object->getCount(), 1);
    holder.assign(holder); // self-assignment changes nothing
    EXPECT_EQ(object->getCount(), 1);
    EXPECT_EQ(c.triggers, 0);
    // The new reference is counted before the old one is dropped. The other order would pass
    // through 0 and destroy the object being assigned.
    holder.assign(object); // up to 2 and back to 1: the trigger runs
    EXPECT_EQ(object->getCount(), 1);
    EXPECT_EQ(c.triggers, 1);
    // The cast names the overload that is meant. Dropping the only reference destroys the object,
    // so the raw pointer must not be used after this.
    holder.assign(static_cast<SPEnabled*>(nullptr));
    EXPECT_EQ(c.destroyed, 1);
    EXPECT_EQ(holder.get(), nullptr);
}

// Tries to take a new reference on itself while being destroyed (its count is then -1).
class Resurrector : public SPEnabled {
public:
    explicit Resurrector(std::string& seen) : m_seen(seen) {}
    ~Resurrector() override
    {
        // An exception must not leave a destructor, so thrownText() catches each one, and the
        // texts go to a string that outlives this object.
        m_seen = std::to_string(getCount()) + " ";
        m_seen += thrownText([this] { incCount(); });
        m_seen += " | ";
        // Building a holder goes through assign(), which makes its own check, so the expected text
        // names SPBase::assign() and not incCount().
        m_seen += thrownText([this] { SPBase again(this); });
    }

private:
    std::string& m_seen;
};

TEST(SPEnabled, CountingErrors)
{
    Counters c;
    // Lives on the stack, so its count must never be raised and dropped again: the drop to 0 would
    // destroy it a second time.
    Shared fresh(c);
    EXPECT_EQ(thrownText([&] { fresh.decCount(); }), "SPEnabled::decCount(): SPEnabled object is corrupt (count<=0).");
    EXPECT_EQ(fresh.getCount(), 0);

    std::string seen;
    {
        SPBase holder(new Resurrector(seen));
    }
    EXPECT_EQ(seen, "-1 SPEnabled::incCount(): Can't resurrect dead objects. | "
                    "SPBase::assign(): Can't resurrect dead objects.");

    // incCount/decCount pair by hand: the drop to 0 destroys.
    Counters d;
    Shared* manual = new Shared(d);
    manual->incCount();
    manual->incCount();
    manual->decCount();
    EXPECT_EQ(d.destroyed, 0);
    manual->decCount();
    EXPECT_EQ(d.destroyed, 1);
}

TEST(SPEnabled, ConcurrentHoldersDestroyOnce)
{
    Counters c;
    g_counters = &c;
    Shared* object = new Shared(c);
    SPBase root(object);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&root] {
            for (int j = 0; j < 2000; ++j) {
                // root keeps the count at 1 or more throughout. Each of the 4 threads adds at most
                // 2 holders, so the count peaks at 9 and must come back to 1.
                SPBase copy(root);
                SPBase another;
                another.assign(copy);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(object->getCount(), 1);
    EXPECT_EQ(c.destroyed, 0);
    root.assign(static_cast<SPEnabled*>(nullptr));
    EXPECT_EQ(c.destroyed, 1);
}

} // namespace
