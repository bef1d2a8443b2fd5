#include "Snapshot.h"
#include "SnapshotPaths.h"
#include "WindowsHandles.h"

#include <objbase.h>
#include <vsbackup.h>
#include <vss.h>
#include <vswriter.h>

#include <cstdio>

// The Volume Shadow Copy requester: one snapshot set of the volumes that hold the folders, taken as a copy
// backup (the writers' own backup history, such as log truncation, is left alone), and given back on
// every way out: BackupComplete once the set exists, AbortBackup when it never came to be, and the
// snapshots deleted.

namespace platform {

namespace {

// The empty id (GUID_NULL, which needs a library of its own): no snapshot yet, or the default provider.
const VSS_ID kNoId = {};

std::string stepFailure(const char *step, HRESULT result)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%08lx", step, static_cast<unsigned long>(result));
    std::string detail = text;
    if (result == E_NOTIMPL)
        detail += " (not implemented)";
    else if (result == E_ACCESSDENIED)
        detail += " (access denied)";
    return detail;
}

SnapshotAnswer answerOf(HRESULT result)
{
    if (result == E_NOTIMPL || result == REGDB_E_CLASSNOTREG)
        return SnapshotAnswer::NotAvailable;
    if (result == E_ACCESSDENIED)
        return SnapshotAnswer::NoRights;
    return SnapshotAnswer::Failed;
}

// COM on this thread for as long as the snapshot lives. A thread that already has COM in another model
// keeps it; the requester works in either.
class ComApartment
{
public:
    ComApartment() : result(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))
    {
        // Writers call back into the requester; the process-wide security can be set only once and
        // only early, so a refusal (set already) is no fault.
        if (usable())
            ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_DYNAMIC_CLOAKING, nullptr);
    }
    ~ComApartment()
    {
        if (SUCCEEDED(result))
            ::CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    bool usable() const { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }
    HRESULT code() const { return result; }

private:
    const HRESULT result;
};

// Waits for one asynchronous step of the service (the service bounds its writers' freeze itself) and
// gives its outcome.
HRESULT finished(HRESULT started, IVssAsync *async)
{
    if (FAILED(started))
        return started;
    HRESULT result = async->Wait(INFINITE);
    HRESULT status = E_FAIL;
    if (SUCCEEDED(result))
        result = async->QueryStatus(&status, nullptr);
    async->Release();
    if (FAILED(result))
        return result;
    if (status == VSS_S_ASYNC_FINISHED)
        return S_OK;
    return status == VSS_S_ASYNC_CANCELLED ? E_ABORT : status;
}

struct SetVolume
{
    std::wstring name; // \\?\Volume{...}\ as the service takes it
    std::wstring path; // C:\ as the folders begin
    VSS_ID snapshot = kNoId;
    std::wstring device;
};

class ShadowSet final : public VolumeSnapshot
{
public:
    ~ShadowSet() override { release(); }

    const std::vector<NativeString> &shadowFolders() const override { return shadows; }
    const std::vector<NativeString> &volumes() const override { return volumePaths; }

    // Every step up to the snapshot; the answer and, unless Taken, the failed step.
    SnapshotAnswer take(const std::vector<NativeString> &folders, std::string &detail);

private:
    SnapshotAnswer fail(const char *step, HRESULT result, std::string &detail)
    {
        detail = stepFailure(step, result);
        return answerOf(result);
    }
    bool locate(const std::vector<NativeString> &folders, std::vector<std::size_t> &volumeOf,
                std::vector<std::wstring> &fullFolders, std::string &detail);
    void release();

    ComApartment com; // first in, last out: the components live inside it
    IVssBackupComponents *components = nullptr;
    VSS_ID setId = kNoId;
    bool started = false;
    bool taken = false;
    std::vector<SetVolume> set;
    std::vector<NativeString> shadows;
    std::vector<NativeString> volumePaths;
};

bool ShadowSet::locate(const std::vector<NativeString> &folders, std::vector<std::size_t> &volumeOf,
                       std::vector<std::wstring> &fullFolders, std::string &detail)
{
    std::vector<wchar_t> buffer(32768);
    std::vector<wchar_t> volumePath(32768);
    wchar_t volumeName[64];
    for (const NativeString &folder : folders) {
        const DWORD length =
            ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0 || length >= buffer.size() ||
            !::GetVolumePathNameW(buffer.data(), volumePath.data(), static_cast<DWORD>(volumePath.size())) ||
            !::GetVolumeNameForVolumeMountPointW(volumePath.data(), volumeName, 64)) {
            detail = stepFailure("finding the volume of a folder", HRESULT_FROM_WIN32(::GetLastError()));
            return false;
        }
        fullFolders.emplace_back(buffer.data(), length);
        std::size_t index = 0;
        while (index < set.size() && set[index].name != volumeName)
            ++index;
        if (index == set.size())
            set.push_back({volumeName, volumePath.data(), kNoId, std::wstring()});
        volumeOf.push_back(index);
    }
    return true;
}

SnapshotAnswer ShadowSet::take(const std::vector<NativeString> &folders, std::string &detail)
{
    if (!com.usable())
        return fail("CoInitializeEx", com.code(), detail);
    HRESULT result = ::CreateVssBackupComponents(&components);
    if (FAILED(result)) {
        components = nullptr;
        detail = stepFailure("CreateVssBackupComponents", result);
        // Refused to a caller without backup rights; any other failure to make them: no service here.
        return result == E_ACCESSDENIED ? SnapshotAnswer::NoRights : SnapshotAnswer::NotAvailable;
    }
    if (FAILED(result = components->InitializeForBackup(nullptr)))
        return fail("InitializeForBackup", result, detail);
    if (FAILED(result = components->SetContext(VSS_CTX_BACKUP)))
        return fail("SetContext", result, detail);
    if (FAILED(result = components->SetBackupState(false, false, VSS_BT_COPY, false)))
        return fail("SetBackupState", result, detail);
    IVssAsync *async = nullptr;
    if (FAILED(result = finished(components->GatherWriterMetadata(&async), async)))
        return fail("GatherWriterMetadata", result, detail);
    components->FreeWriterMetadata(); // no components are chosen: the volumes are taken whole

    std::vector<std::size_t> volumeOf;
    std::vector<std::wstring> fullFolders;
    if (!locate(folders, volumeOf, fullFolders, detail))
        return SnapshotAnswer::Failed;

    if (FAILED(result = components->StartSnapshotSet(&setId)))
        return fail("StartSnapshotSet", result, detail);
    started = true;
    for (SetVolume &volume : set) {
        if (FAILED(result = components->AddToSnapshotSet(&volume.name[0], kNoId, &volume.snapshot)))
            return fail("AddToSnapshotSet", result, detail);
    }
    if (FAILED(result = finished(components->PrepareForBackup(&async), async)))
        return fail("PrepareForBackup", result, detail);
    if (FAILED(result = finished(components->DoSnapshotSet(&async), async)))
        return fail("DoSnapshotSet", result, detail);
    taken = true;

    for (SetVolume &volume : set) {
        VSS_SNAPSHOT_PROP properties = {};
        if (FAILED(result = components->GetSnapshotProperties(volume.snapshot, &properties)))
            return fail("GetSnapshotProperties", result, detail);
        volume.device = properties.m_pwszSnapshotDeviceObject ? properties.m_pwszSnapshotDeviceObject : L"";
        ::VssFreeSnapshotProperties(&properties);
        volumePaths.push_back(volume.path);
    }
    for (std::size_t i = 0; i < fullFolders.size(); ++i) {
        const SetVolume &volume = set[volumeOf[i]];
        shadows.push_back(shadowPathOf(volume.device, volume.path, fullFolders[i]));
        if (volume.device.empty() || shadows.back().empty())
            return fail("mapping a folder into its snapshot", E_UNEXPECTED, detail);
    }
    return SnapshotAnswer::Taken;
}

void ShadowSet::release()
{
    if (!components)
        return;
    if (taken) {
        IVssAsync *async = nullptr;
        finished(components->BackupComplete(&async), async);
        LONG deleted = 0;
        VSS_ID notDeleted = kNoId;
        components->DeleteSnapshots(setId, VSS_OBJECT_SNAPSHOT_SET, TRUE, &deleted, &notDeleted);
    } else if (started) {
        components->AbortBackup();
    }
    components->Release();
    components = nullptr;
}

} // namespace

std::unique_ptr<VolumeSnapshot> takeSnapshot(const std::vector<NativeString> &folders, SnapshotAnswer &answer,
                                             std::string &detail)
{
    auto snapshot = std::make_unique<ShadowSet>();
    answer = snapshot->take(folders, detail);
    if (answer != SnapshotAnswer::Taken)
        return nullptr; // whatever was begun is given back as it goes
    return snapshot;
}

} // namespace platform
