#include "FileReadAhead.h"

#include <QFile>

#include <memory>

#ifdef __linux__
#include <fcntl.h>
#endif

namespace {

constexpr qint64 kBlock = 4 * 1024 * 1024;

} // namespace

FileReadAhead::FileReadAhead(const QString &path)
{
    reader = std::thread([this, path] {
        QFile file(path);
        // A file that cannot be read here fails where it is read for real, with its reason.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return;
#ifdef __linux__
        // The system reads into its cache without copying anything out: a file that is in the cache
        // already costs next to nothing.
        const qint64 size = file.size();
        for (qint64 at = 0; !stopping && at < size; at += kBlock) {
            if (::readahead(file.handle(), at, static_cast<std::size_t>(kBlock)) != 0)
                break;
        }
#else
        const std::unique_ptr<char[]> block(new char[kBlock]);
        while (!stopping && file.read(block.get(), kBlock) > 0) {
        }
#endif
    });
}

FileReadAhead::~FileReadAhead()
{
    stopping = true;
    reader.join();
}
