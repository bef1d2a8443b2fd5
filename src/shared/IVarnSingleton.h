#pragma once
// A lazily created, process-wide instance of T. The pointer is published with release semantics after
// the object is fully built, so the unlocked first test sees either null or a complete object.

#include <atomic>
#include <cstdlib>
#include <mutex>

template <typename T>
class IVarnSingleton
{
public:
    static T *getInstance()
    {
        T *existing = instance.load(std::memory_order_acquire);
        if (existing)
            return existing;
        std::lock_guard<std::mutex> lock(mutex);
        existing = instance.load(std::memory_order_relaxed);
        if (!existing) {
            existing = new T();
            instance.store(existing, std::memory_order_release);
            std::atexit(&IVarnSingleton<T>::destroyInstance);
        }
        return existing;
    }

    static void destroyInstance()
    {
        if (!instance.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        delete instance.exchange(nullptr, std::memory_order_acq_rel);
    }

protected:
    IVarnSingleton() = default;
    virtual ~IVarnSingleton() = default;

private:
    static inline std::atomic<T *> instance{nullptr};
    static inline std::mutex mutex;
};
