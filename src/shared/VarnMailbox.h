#pragma once
// A worker thread that handles posted items one after another, so that whoever posts never waits for the
// work. At most one item per slot waits: a newer one replaces it (the newest news of a kind, the newest
// request for an off-site round). The thread starts with the first item.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

template <typename Item> class VarnMailbox
{
public:
    using Handler = std::function<void(Item &)>;
    // True when two items share a slot; without it every item shares one.
    using SameSlot = std::function<bool(const Item &, const Item &)>;

    explicit VarnMailbox(Handler handler, SameSlot sameSlot = {})
        : handler(std::move(handler)), sameSlot(std::move(sameSlot))
    {
    }
    ~VarnMailbox() { close(std::chrono::milliseconds(0)); }
    VarnMailbox(const VarnMailbox &) = delete;
    VarnMailbox &operator=(const VarnMailbox &) = delete;

    // Hands item to the thread; dropped once the mailbox is closing.
    void post(Item item)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closing)
            return;
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (!sameSlot || sameSlot(*it, item)) {
                waiting.erase(it);
                break;
            }
        }
        waiting.push_back(std::move(item));
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
        wake.notify_all();
    }

    // Takes no more items and gives those waiting up to grace to be handled; then drops the rest, calls
    // beforeJoin (to cut short the item under way) and waits for the thread.
    void close(std::chrono::milliseconds grace, const std::function<void()> &beforeJoin = {})
    {
        {
            std::unique_lock<std::mutex> guard(lock);
            closing = true;
            wake.notify_all();
            idle.wait_for(guard, grace, [this] { return finished || !worker.joinable(); });
            dropping = true;
        }
        if (beforeJoin)
            beforeJoin();
        if (worker.joinable())
            worker.join();
    }

    // For the handler: waits pause unless the mailbox closes first; true when it closes.
    bool pauseUnlessClosing(std::chrono::milliseconds pause)
    {
        std::unique_lock<std::mutex> guard(lock);
        return wake.wait_for(guard, pause, [this] { return closing; });
    }

private:
    void run()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return closing || !waiting.empty(); });
                if (waiting.empty() || dropping)
                    break;
                item = std::move(waiting.front());
                waiting.pop_front();
            }
            handler(item);
        }
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        idle.notify_all();
    }

    const Handler handler;
    const SameSlot sameSlot;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Item> waiting;
    bool closing = false;
    bool dropping = false;
    bool finished = false;
    std::thread worker;
};
