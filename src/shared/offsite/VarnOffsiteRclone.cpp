#include "VarnOffsiteRclone.h"

#include "VarnManifest.h"
#include "VarnProgramRunner.h"
#include "VarnServerSettingLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A step that only asks or renames; a copy or a check that reads every byte may take a night.
constexpr int kShortStepMs = 30 * 60 * 1000;
constexpr int kLongStepMs = 23 * 60 * 60 * 1000;
// rclone's exit code for a folder that does not exist.
constexpr int kDirectoryNotFound = 3;
// Names of differing files an error message names before it only counts the rest.
constexpr int kNamedDifferences = 5;

// Non-interactive, with bounded retries and timeouts, and a progress line a minute in the log. The
// configuration is never named: rclone finds its own.
const QStringList kCommonFlags{
    QStringLiteral("--ask-password=false"),
    QStringLiteral("--low-level-retries"),
    QStringLiteral("3"),
    QStringLiteral("--retries"),
    QStringLiteral("3"),
    QStringLiteral("--contimeout"),
    QStringLiteral("30s"),
    QStringLiteral("--timeout"),
    QStringLiteral("5m"),
    QStringLiteral("--stats"),
    QStringLiteral("1m"),
    QStringLiteral("--stats-one-line"),
    QStringLiteral("--stats-log-level"),
    QStringLiteral("NOTICE"),
};
// Symbolic links travel as small ".rclonelink" files, empty folders as folders where the remote has them.
const QStringList kTreeFlags{QStringLiteral("--links"), QStringLiteral("--create-empty-src-dirs")};
// A tree listed in one go where the remote can (object storage): fewer requests, and a bucket listed
// folder by folder can show nested files late enough for a check to miss them.
const QString kWholeListing = QStringLiteral("--fast-list");
// The proof that follows a copy compares every file's hash once; checking each file's hash right after
// its upload too would double that work, and on SFTP each hash is a command run on the server.
const QString kNoUploadHash = QStringLiteral("--ignore-checksum");

QString hashOfFile(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    QCryptographicHash hash(algorithm);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// "differs: a, b; missing: c" from rclone check's combined report ("= name" for a match, "* name" for a
// difference, "! name" for one that could not be read; a file on one side only is "-" or "+", and rclone
// 1.60 marks one missing on the target "+" where later versions write "-": with --one-way both mean
// missing there).
QString differencesOf(const QByteArray &report)
{
    QStringList differing, missing, unreadable;
    for (const QByteArray &line : report.split('\n')) {
        if (line.size() < 3 || line.at(1) != ' ')
            continue;
        const QString name = QString::fromUtf8(line.mid(2));
        switch (line.at(0)) {
        case '*':
            differing << name;
            break;
        case '-':
        case '+':
            missing << name;
            break;
        case '!':
            unreadable << name;
            break;
        default:
            break;
        }
    }
    QStringList parts;
    const auto add = [&parts](const char *what, const QStringList &names) {
        if (names.isEmpty())
            return;
        QString text =
            QLatin1String(what) + QStringLiteral(": ") + names.mid(0, kNamedDifferences).join(", ");
        if (names.size() > kNamedDifferences)
            text += QStringLiteral(" and %1 more").arg(names.size() - kNamedDifferences);
        parts << text;
    };
    add("differs", differing);
    add("missing", missing);
    add("unreadable", unreadable);
    return parts.join(QStringLiteral("; "));
}

} // namespace

VarnOffsiteRclone::VarnOffsiteRclone(const VarnOffsiteSettings &settings,
                                     std::shared_ptr<std::atomic<bool>> stop)
    : settings(settings), stop(std::move(stop)), program(rcloneProgram(settings.rclone))
{
}

QString VarnOffsiteRclone::rcloneProgram(const QString &configured)
{
    if (!configured.isEmpty())
        return configured;
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("rclone.exe");
#else
    const QString name = QStringLiteral("rclone");
#endif
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return name; // found on PATH
}

QString VarnOffsiteRclone::describe() const
{
    return settings.path;
}

QString VarnOffsiteRclone::at(const QString &name) const
{
    const QString &remote = settings.path;
    if (remote.endsWith(QLatin1Char(':')) || remote.endsWith(QLatin1Char('/')))
        return remote + name;
    return remote + QLatin1Char('/') + name;
}

bool VarnOffsiteRclone::run(QStringList arguments, int timeoutMs, QString &error, QByteArray *output,
                            int *exitCode)
{
    arguments << kCommonFlags;
    if (!settings.bwlimit.isEmpty())
        arguments << QStringLiteral("--bwlimit") << settings.bwlimit;
    VARN_LOG_INFO(QStringLiteral("rclone %1").arg(arguments.join(QLatin1Char(' '))));
    const VarnProgramRun ran =
        runProgram(program, arguments, QStringLiteral("rclone"), QProcessEnvironment::systemEnvironment(),
                   timeoutMs, stop.get(), output);
    if (exitCode)
        *exitCode = ran.finished ? ran.exitCode : -1;
    if (!ran.succeeded())
        error = ran.failure(QStringLiteral("rclone ") + arguments.first());
    return ran.succeeded();
}

bool VarnOffsiteRclone::listEntries(Entries &entries, QString &error)
{
    QByteArray output;
    int exitCode = -1;
    if (!run({QStringLiteral("lsf"), settings.path}, kShortStepMs, error, &output, &exitCode)) {
        if (exitCode != kDirectoryNotFound)
            return false;
        error.clear(); // nothing copied there yet
        return true;
    }
    for (const QByteArray &line : output.split('\n')) {
        const QString entry = QString::fromUtf8(line).trimmed();
        if (entry.endsWith(QLatin1Char('/')))
            entries.folders << entry.chopped(1);
        else if (!entry.isEmpty())
            entries.files << entry;
    }
    return true;
}

bool VarnOffsiteRclone::list(QStringList &names, QString &error)
{
    Entries entries;
    if (!listEntries(entries, error))
        return false;
    names = entries.folders + entries.files;
    return true;
}

bool VarnOffsiteRclone::learnFeatures(QString &error)
{
    if (featuresKnown)
        return true;
    QByteArray output;
    if (!run({QStringLiteral("backend"), QStringLiteral("features"), settings.path}, kShortStepMs, error,
             &output))
        return false;
    const QJsonObject features = QJsonDocument::fromJson(output).object();
    if (features.isEmpty()) {
        error = QStringLiteral("rclone backend features gave no answer for %1").arg(settings.path);
        return false;
    }
    for (const QJsonValue &hash : features.value(QStringLiteral("Hashes")).toArray())
        hashes << hash.toString().toLower();
    serverSideCopy =
        features.value(QStringLiteral("Features")).toObject().value(QStringLiteral("Copy")).toBool();
    featuresKnown = true;
    return true;
}

bool VarnOffsiteRclone::copyIn(const QString &localBackup, const QString &unfinishedName,
                               const QString &previousName, QString &error)
{
    if (!QFileInfo(localBackup).isDir())
        return run({QStringLiteral("copyto"), localBackup, at(unfinishedName), kNoUploadHash}, kLongStepMs,
                   error);
    if (!learnFeatures(error))
        return false;
    // sync rather than copy: what an earlier try left there that is not in this backup goes.
    QStringList arguments{QStringLiteral("sync"), localBackup, at(unfinishedName), kWholeListing,
                          kNoUploadHash};
    arguments << kTreeFlags;
    // Unchanged files are copied within the remote from the newest copy there instead of sent again.
    if (!previousName.isEmpty() && serverSideCopy)
        arguments << QStringLiteral("--copy-dest") << at(previousName);
    return run(arguments, kLongStepMs, error);
}

bool VarnOffsiteRclone::verify(const QString &localBackup, const QString &name, QString &error)
{
    if (!learnFeatures(error))
        return false;
    const bool ok = QFileInfo(localBackup).isDir() ? verifyFolder(localBackup, name, error)
                                                   : verifyArchive(localBackup, name, error);
    if (!ok)
        VARN_LOG_ERROR(
            QStringLiteral("off-site copy %1 does not match %2: %3").arg(at(name), localBackup, error));
    return ok;
}

bool VarnOffsiteRclone::verifyFolder(const QString &localBackup, const QString &name, QString &error)
{
    // Sizes and a hash both sides know; a remote that keeps none (crypt, some WebDAV) is read back whole.
    QStringList arguments{QStringLiteral("check"),
                          localBackup,
                          at(name),
                          QStringLiteral("--one-way"),
                          QStringLiteral("--links"),
                          kWholeListing,
                          QStringLiteral("--combined"),
                          QStringLiteral("-")};
    if (hashes.isEmpty())
        arguments << QStringLiteral("--download");
    QByteArray report;
    int exitCode = -1;
    if (!run(arguments, kLongStepMs, error, &report, &exitCode)) {
        const QString differences = differencesOf(report);
        if (exitCode > 0 && !differences.isEmpty())
            error = differences;
        return false;
    }

    const QString manifestPath = localBackup + QLatin1Char('/') + varnmanifest::kFileName;
    QFile manifest(manifestPath);
    if (!manifest.exists())
        return true; // a backup from before manifests
    if (!manifest.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 cannot be read: %2").arg(manifestPath, manifest.errorString());
        return false;
    }
    QByteArray remoteManifest;
    if (!run({QStringLiteral("cat"), at(name) + QLatin1Char('/') + varnmanifest::kFileName}, kShortStepMs,
             error, &remoteManifest))
        return false;
    if (remoteManifest != manifest.readAll()) {
        error = QStringLiteral("differs: %1").arg(varnmanifest::kFileName);
        return false;
    }
    return true;
}

bool VarnOffsiteRclone::verifyArchive(const QString &localBackup, const QString &name, QString &error)
{
    // The hash the remote keeps, else the one rclone computes while reading the copy back.
    const bool sha1Only = !hashes.contains(QStringLiteral("md5")) && hashes.contains(QStringLiteral("sha1"));
    const QString hashName = sha1Only ? QStringLiteral("sha1") : QStringLiteral("md5");
    const QCryptographicHash::Algorithm algorithm =
        sha1Only ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
    QStringList arguments{QStringLiteral("hashsum"), hashName, at(name)};
    bool download = !hashes.contains(hashName);
    QString remoteHash;
    for (;;) {
        QByteArray output;
        if (!run(download ? arguments + QStringList{QStringLiteral("--download")} : arguments, kLongStepMs,
                 error, &output))
            return false;
        // "<hash>  <name>"; the hash is blank where the remote keeps none for this object (a multipart
        // upload without rclone's own record of it).
        const QString line = QString::fromUtf8(output);
        remoteHash = line.left(line.indexOf(QStringLiteral("  "))).trimmed();
        if (!remoteHash.isEmpty() || download)
            break;
        download = true;
    }
    if (remoteHash.isEmpty()) {
        error = QStringLiteral("rclone hashsum gave no %1 for %2").arg(hashName, at(name));
        return false;
    }
    const QString localHash = hashOfFile(localBackup, algorithm);
    if (localHash.isEmpty()) {
        error = QStringLiteral("%1 cannot be read").arg(localBackup);
        return false;
    }
    if (remoteHash.compare(localHash, Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("differs: %1 (%2 %3 on the target, %4 here)")
                    .arg(name, hashName, remoteHash, localHash);
        return false;
    }
    return true;
}

bool VarnOffsiteRclone::rename(const QString &from, const QString &to, QString &error)
{
    Entries before;
    if (!listEntries(before, error))
        return false;
    const bool folder = before.folders.contains(from);
    if (!folder && !before.files.contains(from)) {
        error = QStringLiteral("%1 is not on the target").arg(at(from));
        return false;
    }
    if (folder) {
        // A move within one remote: a rename where the remote has one, else server-side copies.
        QStringList arguments{QStringLiteral("move"), at(from), at(to),
                              QStringLiteral("--delete-empty-src-dirs"), kWholeListing};
        if (!run(arguments + kTreeFlags, kLongStepMs, error))
            return false;
    } else if (!run({QStringLiteral("moveto"), at(from), at(to)}, kLongStepMs, error)) {
        return false;
    }

    Entries after;
    if (!listEntries(after, error))
        return false;
    if (folder && after.folders.contains(from)) {
        // Only folders are left there; rmdirs never takes a file that failed to move.
        if (!run({QStringLiteral("rmdirs"), at(from)}, kShortStepMs, error))
            return false;
        after = {};
        if (!listEntries(after, error))
            return false;
    }
    const QStringList &finalKind = folder ? after.folders : after.files;
    if (!finalKind.contains(to) || after.folders.contains(from) || after.files.contains(from)) {
        error = QStringLiteral("after the move %1 is %2 and %3 is %4")
                    .arg(at(to), finalKind.contains(to) ? QStringLiteral("there") : QStringLiteral("missing"),
                         at(from),
                         after.folders.contains(from) || after.files.contains(from)
                             ? QStringLiteral("still there")
                             : QStringLiteral("gone"));
        return false;
    }
    return true;
}

bool VarnOffsiteRclone::remove(const QString &name, QString &error)
{
    Entries entries;
    if (!listEntries(entries, error))
        return false;
    if (entries.folders.contains(name))
        return run({QStringLiteral("purge"), at(name)}, kLongStepMs, error);
    if (entries.files.contains(name))
        return run({QStringLiteral("deletefile"), at(name)}, kShortStepMs, error);
    return true; // already gone
}
