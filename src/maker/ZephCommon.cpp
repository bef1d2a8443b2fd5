#include "ZephCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

bool forceDirectories(const QString &folder)
{
    return !folder.isEmpty() && QDir().mkpath(folder);
}

#ifndef _WIN32
namespace {

// Kernel-side copy where the filesystem offers it, else a plain read and write loop.
bool copyContent(int from, int to)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t step = ::write(to, buffer.data() + written, static_cast<size_t>(got - written));
            if (step < 0 && errno != EINTR)
                return false;
            if (step > 0)
                written += step;
        }
    }
}

// The target is created anew (never through an existing name) with the source's permissions; a
// failed copy leaves no target behind.
bool copyNewFile(const QString &source, const QString &target)
{
    const int from = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat info;
    if (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(from);
        return false;
    }
    const QByteArray targetName = QFile::encodeName(target);
    const int to = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (to < 0) {
        ::close(from);
        return false;
    }
    bool copied = copyContent(from, to) && ::fchmod(to, info.st_mode & 07777) == 0;
    copied = ::close(to) == 0 && copied;
    ::close(from);
    if (!copied)
        ::unlink(targetName.constData());
    return copied;
}

} // namespace
#endif

bool copyFile(const QString &source, const QString &target, bool overwrite)
{
    if (!QFileInfo(source).isFile())
        return false;
    if (QFileInfo::exists(target)) {
        if (!overwrite || !QFile::remove(target))
            return false;
    }
#ifdef _WIN32
    return QFile::copy(source, target);
#else
    return copyNewFile(source, target);
#endif
}
