#include "FileReadAhead.h"

#include <QFile>

#include <memory>

namespace {

constexpr qint64 kBlock = 1024 * 1024;

} // namespace

FileReadAhead::FileReadAhead(const QString &path)
{
    reader = std::thread([this, path] {
        QFile file(path);
        // A file that cannot be read here fails where it is read for real, with its reason.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return;
        const std::unique_ptr<char[]> block(new char[kBlock]);
        while (!stopping && file.read(block.get(), kBlock) > 0) {
        }
    });
}

FileReadAhead::~FileReadAhead()
{
    stopping = true;
    reader.join();
}
