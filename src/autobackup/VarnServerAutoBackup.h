#pragma once
// The controller: loads the backup settings, registers autostart, watches serverconfig.ini, runs the
// scheduler and shows every failed outcome to the user.

#include "BKState.h"
#include "FileSystemWatcher.h"
#include "VarnOutcome.h"

#include <QObject>

class VarnBackupRequests;
class VarnBackupTaskManagerThread;

class VarnServerAutoBackup : public QObject
{
    Q_OBJECT

public:
    explicit VarnServerAutoBackup(QObject *parent = nullptr);
    ~VarnServerAutoBackup() override;

    void start();
    // The program's stop: no further attempt begins, a running one is asked to stop and is reported
    // when it ends. Delete the controller once isBusy() is false.
    void stop();
    bool isBusy() const;
    // Copies backup time, folder and days from serverconfig.ini into the backup record. A backup time
    // that cannot be read is logged and shown, once per load.
    static void loadBackupSettings();

public slots:
    void backupResultSlot(varncommonutils::BKState state);
    // The same with the reason of a failure, shown below the outcome's text.
    void backupOutcomeSlot(const VarnOutcome &outcome);
    // Shows that no backup has succeeded for days.
    void backupOverdueSlot(int days);
    // Shows that a backup holds an unproven copy of the PostgreSQL data, and what to set.
    void databaseUnprovenSlot(const QString &reason);
    // Shows that the off-site copy is days behind.
    void offsiteBehindSlot(int days);

private:
    void registerAutoStart();
    void startFileWatcher();
    void startBackupTaskThread();

    FileSystemWatcher *watcher = nullptr;
    VarnBackupTaskManagerThread *taskThread = nullptr;
    VarnBackupRequests *requests = nullptr;
};

// The watcher's callback: reloads the settings when serverconfig.ini is written.
void fileChanged(FileSystemWatcher::ACTION action, const wchar_t *fileName, void *userData);
