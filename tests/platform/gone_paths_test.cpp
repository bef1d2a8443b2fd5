// "The path is gone", as the file calls read it from the system's error codes on Linux: one translation
// says it, and each call acts on it (a lookup finds nothing, a copy skips its source, a link is left
// for a copy, a removal is done).

#include "HardLink.h"
#include "NativeFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(GonePaths, EveryCallTakesAVanishedPathForGone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile file(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("data") == 4);
    file.close();
    const auto path = [&](const char *relative) {
        return platform::nativePath(root.filePath(QString::fromLatin1(relative)).toStdWString());
    };

    // No entry, no folder on the way, and a file where a folder would be on the way.
    for (const char *vanished : {"missing", "missing/below", "file/below"}) {
        SCOPED_TRACE(vanished);
        platform::EntryStatus status;
        status.type = platform::EntryType::File;
        platform::NativeError error;
        EXPECT_TRUE(platform::entryStatus(path(vanished), false, status, error)) << error.text;
        EXPECT_EQ(status.type, platform::EntryType::Missing);
        EXPECT_TRUE(platform::entryStatus(path(vanished), true, status, error)) << error.text;
        EXPECT_EQ(status.type, platform::EntryType::Missing);
    }
    for (const char *vanished : {"missing", "missing/below"}) {
        SCOPED_TRACE(vanished);
        platform::NativeError error;
        std::uint64_t bytes = 0;
        EXPECT_EQ(platform::copyFileData(path(vanished), path("copy"), bytes, error),
                  platform::CopyOutcome::SourceGone);
        EXPECT_EQ(platform::copySymbolicLink(path(vanished), path("link"), error),
                  platform::CopyOutcome::SourceGone);
        EXPECT_EQ(platform::createHardLink(path(vanished), path("linked"), error),
                  platform::HardLinkOutcome::ExistingGone);
        EXPECT_TRUE(platform::removeTree(path(vanished), error)) << error.text;
    }
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("copy"))));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("linked"))));

    // A source that is there with a target that is there too is a failure, not a source gone.
    platform::NativeError error;
    std::uint64_t bytes = 0;
    EXPECT_EQ(platform::copyFileData(path("file"), path("file"), bytes, error),
              platform::CopyOutcome::Failed);
    EXPECT_FALSE(error.gone);
    EXPECT_EQ(platform::createHardLink(path("file"), path("file"), error), platform::HardLinkOutcome::Failed);
    EXPECT_FALSE(error.gone);
}

} // namespace
