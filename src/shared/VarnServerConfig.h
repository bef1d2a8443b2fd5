#pragma once
// The backup settings of serverconfig.ini with their defaults. Stateless: every call reads the file.

#include <QString>

class VarnServerConfig
{
public:
    QString getProjectsPath() const;
    QString getBackupPath() const;
    QString getBackupTime() const;
    int getBackupDays() const;
};
