#include "SingleInstanceGuard.h"

#include "NativeError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kLockName = "VarnServerAutoBackup.lock";

// A fixed folder for the whole machine that temporary-file cleaners leave alone: /run/lock (/var/lock on
// older systems). VARN_LOCK_FILE names another file, so that tests can run copies side by side.
QString lockFilePath()
{
    const QString chosen = qEnvironmentVariable("VARN_LOCK_FILE");
    if (!chosen.isEmpty())
        return chosen;
    for (const char *folder : {"/run/lock", "/var/lock"}) {
        if (QFileInfo(QString::fromLatin1(folder)).isDir())
            return QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(kLockName);
    }
    return QDir::tempPath() + QLatin1Char('/') + QString::fromLatin1(kLockName);
}

// Opens the lock file, creating it when missing. Another user's file in the sticky lock folder may be
// opened but not "created" again (protected_regular), so the plain open comes first. Reading is all
// flock() needs.
int openLockFile(const QByteArray &path)
{
    for (int round = 0; round < 3; ++round) {
        int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || !platform::nativeError(errno).gone)
            return fd;
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644); // readable for every user whatever the umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

struct SingleInstanceGuard::State
{
    int fd = -1;
    QString error;
};

SingleInstanceGuard::SingleInstanceGuard() : state(std::make_unique<State>()) {}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (state->fd >= 0)
        ::close(state->fd);
}

bool SingleInstanceGuard::acquire()
{
    const QString path = lockFilePath();
    const QByteArray native = QFile::encodeName(path);
    const int fd = openLockFile(native);
    if (fd < 0) {
        state->error = QStringLiteral("The single-instance lock %1 cannot be opened: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno != EWOULDBLOCK)
            state->error = QStringLiteral("The single-instance lock %1 cannot be taken: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    // Held until the process ends: the system drops the lock with the last descriptor.
    state->fd = fd;
    return true;
}

QString SingleInstanceGuard::errorText() const
{
    return state->error;
}
