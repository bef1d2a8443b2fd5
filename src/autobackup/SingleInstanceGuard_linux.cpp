/*
 * Makes this process the one running copy by trying a machine-wide lock, which is kept in the
 * guard's state so that the claim lasts beyond acquire().
 */
#include "SingleInstanceGuard.h"

#include "MachineLock.h"

struct SingleInstanceGuard::State
{
    platform::MachineLock lock{std::string()};
    QString error;
};

SingleInstanceGuard::SingleInstanceGuard() : state(std::make_unique<State>()) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    // Held until the process ends: the system drops the lock with the last descriptor.
    const platform::MachineLock::Result result = state->lock.tryLock();
    // A lock that is not taken returns false either way; only a failed set-up leaves a text for
    // errorText().
    if (result == platform::MachineLock::Failed)
        state->error = QStringLiteral("The single-instance guard cannot be set up: %1")
                           .arg(QString::fromStdString(state->lock.errorText()));
    return result == platform::MachineLock::Taken;
}

QString SingleInstanceGuard::errorText() const
{
    return state->error;
}
