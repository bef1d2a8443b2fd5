// Autostart through the XDG autostart folder: a desktop entry that the session starts at logon.

#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QTextStream>

namespace platform {

namespace {

QString autostartFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome))
        return configHome + QStringLiteral("/autostart");
    return QDir::homePath() + QStringLiteral("/.config/autostart");
}

// True when the entry names a program to start: a present entry is the user's (or an earlier
// installation's) and stays as it is.
bool hasExecLine(const QString &entryPath)
{
    QFile entry(entryPath);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!entry.atEnd()) {
        const QByteArray line = entry.readLine().trimmed();
        if (line.startsWith("Exec=") && !line.mid(5).trimmed().isEmpty())
            return true;
    }
    return false;
}

// The program's path as one quoted argument of an Exec= value: the quoting of the desktop entry's
// command line first, then the escapes of a string value. Empty when the path cannot be written there.
QString quotedExecArgument(const QString &path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

} // namespace

bool registerAutoStart(const std::wstring &appName, const std::wstring &appFilePath)
{
    const QString name = QString::fromStdWString(appName);
    const QString folder = autostartFolder();
    const QString entryPath = folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
    if (hasExecLine(entryPath))
        return true;

    const QString exec = quotedExecArgument(QString::fromStdWString(appFilePath));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || exec.isEmpty() || !QDir().mkpath(folder))
        return false;

    QSaveFile entry(entryPath);
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&entry);
    out.setCodec("UTF-8");
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << exec << "\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    return out.status() == QTextStream::Ok && entry.commit();
}

} // namespace platform
