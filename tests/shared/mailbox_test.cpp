// The worker thread with one waiting item per slot: whoever posts never waits, a newer item replaces the
// one of its slot still waiting, and closing gives what waits a grace to be handled and drops the rest.

#include "VarnMailbox.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Item
{
    QString slot;
    int number = 0;
};

// Holds the handler inside its first item until let go, so that the test decides what waits.
class Gate
{
public:
    void holdFirst(const Item &item)
    {
        std::unique_lock<std::mutex> guard(lock);
        handled.push_back(item.number);
        entered = true;
        changed.notify_all();
        if (handled.size() == 1)
            changed.wait(guard, [this] { return open; });
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return entered; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    std::vector<int> numbers()
    {
        std::lock_guard<std::mutex> guard(lock);
        return handled;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> handled;
    bool entered = false;
    bool open = false;
};

TEST(Mailbox, TheNewestItemOfASlotReplacesTheOneWaitingAndClosingHandlesWhatWaits)
{
    Gate gate;
    {
        VarnMailbox<Item> mailbox([&](Item &item) { gate.holdFirst(item); },
                                  [](const Item &a, const Item &b) { return a.slot == b.slot; });
        mailbox.post({"ping", 1});
        gate.waitEntered();
        mailbox.post({"ping", 2});
        mailbox.post({"metrics", 3});
        mailbox.post({"ping", 4}); // replaces 2, which still waits
        gate.letGo();
        mailbox.close(5s);
        mailbox.post({"ping", 5}); // too late: dropped
    }
    EXPECT_EQ(gate.numbers(), (std::vector<int>{1, 3, 4}));
}

TEST(Mailbox, ClosingWithoutGraceDropsWhatWaitsAndCutsShortTheItemUnderWay)
{
    Gate gate;
    VarnMailbox<Item> mailbox([&](Item &item) { gate.holdFirst(item); });
    mailbox.post({"round", 1});
    gate.waitEntered();
    mailbox.post({"round", 2});
    bool cut = false;
    mailbox.close(0ms, [&] {
        cut = true;
        gate.letGo(); // what a stop flag does to a running round
    });
    EXPECT_TRUE(cut);
    EXPECT_EQ(gate.numbers(), (std::vector<int>{1}));
}

} // namespace
