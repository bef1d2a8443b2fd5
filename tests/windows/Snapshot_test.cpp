// Volume snapshots through the Windows calls: where a folder stands in a shadow copy, and what a request
// for a snapshot answers. Wine has no snapshot service: there the request must come back as "not
// available", having given back whatever it began.
#include "Snapshot.h"
#include "SnapshotPaths.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

struct ShadowCase
{
    const wchar_t *device;
    const wchar_t *volumePath;
    const wchar_t *folder;
    const wchar_t *expected;
};

TEST(SnapshotPaths, AFolderKeepsItsPlaceBelowTheShadowDevice)
{
    const wchar_t *device = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
    const ShadowCase cases[] = {
        // the verbatim prefix becomes the device prefix that Qt leaves as it is
        {device, L"C:\\", L"C:\\Users\\Public\\Documents\\Server",
         L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\Users\\Public\\Documents\\Server"},
        // the volume's root itself
        {device, L"D:\\", L"D:\\", L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\"},
        // a volume mounted in a folder of another: the path below the mount point
        {device, L"C:\\Mounts\\Data\\", L"C:\\Mounts\\Data\\projects",
         L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\projects"},
        // the volume path as the system spells it, the folder as the settings do
        {device, L"C:\\", L"c:\\users\\x", L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\users\\x"},
        // a device given with a trailing separator
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2\\", L"E:\\", L"E:\\a",
         L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2\\a"},
        // a folder on another volume has no place in this one
        {device, L"C:\\", L"D:\\data", L""},
    };
    for (const ShadowCase &c : cases)
        EXPECT_EQ(platform::shadowPathOf(c.device, c.volumePath, c.folder), c.expected)
            << wintest::utf8(c.folder);
}

TEST(Snapshot, ARequestAnswersAndGivesBackWhatItBegan)
{
    wintest::TempFolder folder;
    folder.writeFile(L"data\\item.txt", "before the snapshot");
    const std::wstring data = (folder.path() / L"data").wstring();

    platform::SnapshotAnswer answer = platform::SnapshotAnswer::Failed;
    std::string detail;
    auto snapshot = platform::takeSnapshot({data, data}, answer, detail);
    if (answer != platform::SnapshotAnswer::Taken) {
        // Wine: making the components is not implemented.
        EXPECT_EQ(snapshot, nullptr);
        EXPECT_EQ(answer, platform::SnapshotAnswer::NotAvailable) << detail;
        EXPECT_NE(detail.find("0x80004001"), std::string::npos) << detail;
        // Asked again in the same thread: nothing of the first request is left in the way.
        platform::takeSnapshot({data}, answer, detail);
        EXPECT_EQ(answer, platform::SnapshotAnswer::NotAvailable) << detail;
        return;
    }
    // A system with the service and the rights: the shadow shows the file as it was, one volume for both.
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->shadowFolders().size(), 2u);
    EXPECT_EQ(snapshot->volumes().size(), 1u);
    folder.writeFile(L"data\\item.txt", "after the snapshot");
    std::ifstream shadowed(std::filesystem::path(snapshot->shadowFolders()[0]) / L"item.txt",
                           std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shadowed), {}), "before the snapshot");
}

} // namespace
