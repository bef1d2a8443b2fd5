#pragma once
// Deletes the backups this program made whose name's date lies the retention number of days or more from
// today, but for the newest of each kept week and month; every other entry of the backup folder is left
// alone, and so is the backup just written. Each backup's verdict is logged with its reason.

#include <QFileInfo>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QStringList>

struct CycleCleanInfo
{
    QString path;
    QStringList nameFilters;
    int days = 0;
    int keepWeekly = 0;  // beyond days, the newest backup of each of this many ISO weeks stays
    int keepMonthly = 0; // and of each of this many calendar months
    // The backup whose success started the pass: it always stays, whatever other names say about their
    // dates. Empty: the newest by its name's date stays instead.
    QString keepPath;
};

Q_DECLARE_METATYPE(CycleCleanInfo)

class VarnBackupFileCycleClean : public QObject
{
    Q_OBJECT

public:
    explicit VarnBackupFileCycleClean(QObject *parent = nullptr);

    void setCleanInfo(const CycleCleanInfo &info);
    QList<QFileInfo> getExpiredFiles(const CycleCleanInfo &info);
    bool deleteFiles(const QList<QFileInfo> &files);

public slots:
    // One pass; ends the event loop of the thread it runs in.
    bool doCleanFiles();

private:
    CycleCleanInfo cleanInfo;
};
