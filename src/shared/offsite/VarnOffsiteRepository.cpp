#include "VarnOffsiteRepository.h"

#include "PrivateFile.h"
#include "VarnBackupCatalog.h"
#include "VarnManifest.h"
#include "VarnNativePath.h"
#include "VarnOffsiteFolder.h"
#include "VarnOffsiteRclone.h"
#include "VarnOffsiteState.h"
#include "VarnProgramRunner.h"
#include "VarnServerSettingLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <unordered_map>

namespace {

// A step that only asks or tags; a snapshot or a check that reads packs may take a night.
constexpr int kShortStepMs = 30 * 60 * 1000;
constexpr int kLongStepMs = 23 * 60 * 60 * 1000;
// A prune frees space; interrupted, it leaves a repository that works, and the next one goes on.
constexpr int kPruneMs = 3 * 60 * 60 * 1000;
constexpr int kPruneEveryDays = 7;
// Names of differing files an error message names before it only counts the rest.
constexpr int kNamedDifferences = 5;

// restic's own variables would name another repository or password than ours.
const QStringList kResticVariables{
    QStringLiteral("RESTIC_REPOSITORY"),       QStringLiteral("RESTIC_REPOSITORY_FILE"),
    QStringLiteral("RESTIC_PASSWORD"),         QStringLiteral("RESTIC_PASSWORD_FILE"),
    QStringLiteral("RESTIC_PASSWORD_COMMAND"), QStringLiteral("RESTIC_KEY_HINT"),
};

void logWarning(const QString &text)
{
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL, text);
}

QString named(QStringList names)
{
    names.sort();
    QString text = names.mid(0, kNamedDifferences).join(QStringLiteral(", "));
    if (names.size() > kNamedDifferences)
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamedDifferences);
    return text;
}

// Every regular file below folder with its size, by its path below folder ("/report/r.txt").
QMap<QString, qint64> localFiles(const QString &folder)
{
    QMap<QString, qint64> sizes;
    const QDir base(folder);
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        sizes.insert(QLatin1Char('/') + base.relativeFilePath(files.filePath()), files.fileInfo().size());
    }
    return sizes;
}

// True when no file of the newer manifest keeps the size and time of the older one's file of that name
// with other content: only then may restic take a file from the parent snapshot by its size and time.
bool sizeAndTimeTellContent(const std::vector<VarnManifestEntry> &newer,
                            const std::vector<VarnManifestEntry> &older)
{
    std::unordered_map<std::string, const VarnManifestEntry *> byName;
    for (const VarnManifestEntry &entry : older)
        byName.emplace(entry.name, &entry);
    for (const VarnManifestEntry &entry : newer) {
        const auto earlier = byName.find(entry.name);
        if (earlier == byName.end())
            continue;
        const VarnManifestEntry &other = *earlier->second;
        if (other.size == entry.size && other.modifiedNs == entry.modifiedNs && other.hash != entry.hash)
            return false;
    }
    return true;
}

} // namespace

const QString VarnOffsiteRepository::kVarnTag = QStringLiteral("VarnServerAutoBackup");
const QString VarnOffsiteRepository::kHostName = QStringLiteral("VarnServerAutoBackup");
const QString VarnOffsiteRepository::kFolderName = QStringLiteral("restic-repository");

bool keepsRepository(const VarnOffsiteSettings &settings)
{
    return isRcloneRemote(settings.path) || settings.repository;
}

VarnOffsiteRepository::VarnOffsiteRepository(const VarnOffsiteSettings &settings,
                                             std::shared_ptr<std::atomic<bool>> stop)
    : settings(settings), stop(std::move(stop)),
      program(settings.restic.isEmpty() ? QStringLiteral("restic") : settings.restic)
{
}

QString VarnOffsiteRepository::describe() const
{
    return settings.path;
}

QString VarnOffsiteRepository::repository() const
{
    // Absolute: restic runs inside the backup it reads.
    if (!isRcloneRemote(settings.path))
        return QDir(settings.path).absolutePath() + QLatin1Char('/') + kFolderName;
    const QString &remote = settings.path;
    const bool bare = remote.endsWith(QLatin1Char(':')) || remote.endsWith(QLatin1Char('/'));
    return QStringLiteral("rclone:") + remote + (bare ? QString() : QStringLiteral("/")) + kFolderName;
}

QProcessEnvironment VarnOffsiteRepository::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : kResticVariables)
        environment.remove(name);
    // For the rclone that restic starts: no prompts, and the bandwidth it may take.
    environment.insert(QStringLiteral("RCLONE_ASK_PASSWORD"), QStringLiteral("false"));
    if (!settings.bwlimit.isEmpty())
        environment.insert(QStringLiteral("RCLONE_BWLIMIT"), settings.bwlimit);
    return environment;
}

bool VarnOffsiteRepository::run(const QStringList &arguments, int timeoutMs, QString &error,
                                QByteArray *output, const QString &workingFolder, QString *errorLine)
{
    // The password file's rights before each use; by its absolute name, as restic runs inside the backup.
    if (!checkPassword(error))
        return false;
    QStringList all{QStringLiteral("--repo"), repository(), QStringLiteral("--password-file"),
                    QFileInfo(settings.passwordFile).absoluteFilePath()};
    if (isRcloneRemote(settings.path)) {
        // restic splits the program like a shell and reads each --option as a CSV field: in double quotes
        // inside a quoted field, a path with spaces ("C:\Program Files\...") stays one word.
        const QString rclone = VarnOffsiteRclone::rcloneProgram(settings.rclone);
        if (rclone.contains(QLatin1Char('"'))) {
            error = QStringLiteral("the rclone program's path %1 holds a double quote, which restic cannot "
                                   "be given (BackUpParameters/rclone)")
                        .arg(rclone);
            return false;
        }
        all << QStringLiteral("--option") << QStringLiteral("\"rclone.program=\"\"%1\"\"\"").arg(rclone);
    }
    all << arguments;
    VARN_LOG_INFO(QStringLiteral("restic %1").arg(all.join(QLatin1Char(' '))));
    const VarnProgramRun ran = runProgram(program, all, QStringLiteral("restic"), environment(), timeoutMs,
                                          stop.get(), output, workingFolder);
    if (errorLine)
        *errorLine = ran.errorLine;
    if (!ran.succeeded())
        error = ran.failure(QStringLiteral("restic ") + arguments.first());
    return ran.succeeded();
}

bool VarnOffsiteRepository::checkPassword(QString &error) const
{
    if (settings.passwordFile.isEmpty()) {
        error = QStringLiteral("no password file is set for the off-site repository "
                               "(BackUpParameters/offsitepasswordfile); nothing is sent without one");
        return false;
    }
    std::string problem;
    if (platform::isPrivateFile(native(settings.passwordFile), settings.passwordFile.toStdString(), problem))
        return true;
    error = QStringLiteral("the repository's password file is refused: ") + QString::fromStdString(problem);
    return false;
}

bool VarnOffsiteRepository::canOpen(QString &error)
{
    return reach(false, error);
}

bool VarnOffsiteRepository::reach(bool create, QString &error)
{
    if (!isRcloneRemote(settings.path) && !QFileInfo(settings.path).isDir()) {
        error = QStringLiteral("the off-site folder %1 is not there (is its disk or share connected?)")
                    .arg(settings.path);
        return false;
    }
    QString errorLine;
    if (run({QStringLiteral("cat"), QStringLiteral("config")}, kShortStepMs, error, nullptr, QString(),
            &errorLine))
        return true;
    if (errorLine.contains(QLatin1String("wrong password"))) {
        error = QStringLiteral("the password in %1 does not open the repository %2 (wrong password); "
                               "nothing was written there")
                    .arg(settings.passwordFile, repository());
        return false;
    }
    // Only a repository that is plainly not there yet is made; restic init never writes over one either.
    if (!create || !errorLine.contains(QLatin1String("unable to open config file")))
        return false;
    if (!run({QStringLiteral("init")}, kShortStepMs, error))
        return false;
    VARN_LOG_INFO(QStringLiteral("off-site copy: made the repository %1").arg(repository()));
    return true;
}

bool VarnOffsiteRepository::open(VarnOffsiteState &kept, const QDateTime &now, QString &error)
{
    Q_UNUSED(now);
    state = &kept;
    if (!reach(true, error))
        return false;
    // Locks of restic runs that are gone (a kill, a power cut) go; those of living ones stay.
    if (!run({QStringLiteral("unlock")}, kShortStepMs, error))
        return false;
    QString why;
    if (!findPlainCopies(why))
        logWarning(QStringLiteral("off-site copy: plain copies beside the repository cannot be listed: ") +
                   why);
    return true;
}

bool VarnOffsiteRepository::findPlainCopies(QString &error)
{
    std::unique_ptr<VarnOffsiteTarget> plain;
    if (isRcloneRemote(settings.path))
        plain = std::make_unique<VarnOffsiteRclone>(settings, stop);
    else
        plain = std::make_unique<VarnOffsiteFolder>(settings.path);
    QStringList names;
    if (!plain->list(names, error))
        return false;
    plainCopiesFound.clear();
    for (const QString &name : names) {
        if (varnbackupcatalog::stampOfBackupName(name).isValid())
            plainCopiesFound << name;
    }
    if (!plainCopiesFound.isEmpty())
        VARN_LOG_INFO(QStringLiteral("off-site copy: %1 plain copies beside the repository on %2 are left as "
                                     "they are: %3")
                          .arg(plainCopiesFound.size())
                          .arg(settings.path, named(plainCopiesFound)));
    return true;
}

bool VarnOffsiteRepository::snapshots(QList<Snapshot> &found, QString &error)
{
    // Without a lock: a listing changes nothing, and the tool may list while a prune holds the repository.
    QByteArray output;
    if (!run({QStringLiteral("snapshots"), QStringLiteral("--no-lock"), QStringLiteral("--json"),
              QStringLiteral("--tag"), kVarnTag},
             kShortStepMs, error, &output))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(output);
    if (!document.isArray() && !document.isNull()) {
        error = QStringLiteral("restic snapshots gave no list for %1").arg(repository());
        return false;
    }
    found.clear();
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        Snapshot snapshot;
        snapshot.id = object.value(QStringLiteral("id")).toString();
        for (const QJsonValue &tag : object.value(QStringLiteral("tags")).toArray())
            snapshot.tags << tag.toString();
        if (!snapshot.id.isEmpty())
            found << snapshot;
    }
    return true;
}

bool VarnOffsiteRepository::snapshotOf(const QString &name, Snapshot &snapshot, QString &error)
{
    QList<Snapshot> found;
    if (!snapshots(found, error))
        return false;
    // The last listed is the newest.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        if (it->tags.contains(name)) {
            snapshot = *it;
            return true;
        }
    }
    error = QStringLiteral("no snapshot of %1 in %2").arg(name, repository());
    return false;
}

bool VarnOffsiteRepository::list(QStringList &names, QString &error)
{
    QList<Snapshot> found;
    if (!snapshots(found, error))
        return false;
    names.clear();
    for (const Snapshot &snapshot : found) {
        for (const QString &tag : snapshot.tags) {
            const bool ours = varnbackupcatalog::stampOfBackupName(tag).isValid() ||
                              varnbackupcatalog::stampOfUnfinishedName(tag).isValid();
            if (ours && !names.contains(tag))
                names << tag;
        }
    }
    return true;
}

QString VarnOffsiteRepository::parentFor(const QString &localBackup, const QString &previousName)
{
    if (previousName.isEmpty())
        return {};
    const QString previous = QFileInfo(localBackup).absolutePath() + QLatin1Char('/') + previousName;
    std::vector<VarnManifestEntry> newer;
    std::vector<VarnManifestEntry> older;
    QString problem;
    if (!QFileInfo(previous).isDir() ||
        varnmanifest::read(localBackup, newer, problem) != varnmanifest::ReadOutcome::Read ||
        varnmanifest::read(previous, older, problem) != varnmanifest::ReadOutcome::Read ||
        !sizeAndTimeTellContent(newer, older))
        return {};
    Snapshot parent;
    return snapshotOf(previousName, parent, problem) ? parent.id : QString();
}

bool VarnOffsiteRepository::copyIn(const QString &localBackup, const QString &unfinishedName,
                                   const QString &previousName, QString &error)
{
    // A snapshot an earlier try left under this name goes; this one replaces it.
    if (!remove(unfinishedName, error))
        return false;
    const QFileInfo backup(localBackup);
    const QDateTime stamp = varnbackupcatalog::stampOfBackupName(backup.fileName());
    QStringList arguments{
        QStringLiteral("backup"), QStringLiteral("--tag"),  kVarnTag, QStringLiteral("--tag"),
        unfinishedName,           QStringLiteral("--host"), kHostName};
    if (stamp.isValid())
        arguments << QStringLiteral("--time") << stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!backup.isDir()) {
        // The archive by its name: entries unchanged since the previous archive are the same bytes, which
        // restic's chunks find again.
        arguments << backup.fileName();
        return run(arguments, kLongStepMs, error, nullptr, backup.absolutePath());
    }
    // From inside the folder, so that the snapshot's paths are the backup's own. Files whose size and
    // time are those of the previous backup's are taken from its snapshot when the manifests vouch that
    // size and time tell their content (hard links and copies change inode and ctime, never content).
    const QString parent = parentFor(localBackup, previousName);
    if (!parent.isEmpty())
        arguments << QStringLiteral("--parent") << parent << QStringLiteral("--ignore-inode")
                  << QStringLiteral("--ignore-ctime");
    else
        arguments << QStringLiteral("--force");
    arguments << QStringLiteral(".");
    return run(arguments, kLongStepMs, error, nullptr, localBackup);
}

bool VarnOffsiteRepository::sameFiles(const QString &localBackup, const QString &id, QString &error)
{
    QByteArray output;
    if (!run({QStringLiteral("ls"), QStringLiteral("--json"), id}, kLongStepMs, error, &output))
        return false;
    QMap<QString, qint64> stored;
    for (const QByteArray &line : output.split('\n')) {
        const QJsonObject node = QJsonDocument::fromJson(line).object();
        if (node.value(QStringLiteral("struct_type")).toString() == QLatin1String("node") &&
            node.value(QStringLiteral("type")).toString() == QLatin1String("file"))
            stored.insert(node.value(QStringLiteral("path")).toString(),
                          node.value(QStringLiteral("size")).toVariant().toLongLong());
    }
    const QFileInfo backup(localBackup);
    QMap<QString, qint64> expected;
    if (backup.isDir()) {
        expected = localFiles(localBackup);
        // The manifest vouches for what the backup holds, whatever the folder shows now.
        std::vector<VarnManifestEntry> manifest;
        QString problem;
        if (varnmanifest::read(localBackup, manifest, problem) == varnmanifest::ReadOutcome::Damaged) {
            error = problem;
            return false;
        }
        for (const VarnManifestEntry &entry : manifest) {
            QString name = QString::fromStdString(entry.name);
            name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            expected.insert(QLatin1Char('/') + name, static_cast<qint64>(entry.size));
        }
    } else {
        expected.insert(QLatin1Char('/') + backup.fileName(), backup.size());
    }
    QStringList missing, differing, extra;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto there = stored.constFind(it.key());
        if (there == stored.cend())
            missing << it.key().mid(1);
        else if (there.value() != it.value())
            differing << QStringLiteral("%1 (%2 bytes, %3 here)")
                             .arg(it.key().mid(1))
                             .arg(there.value())
                             .arg(it.value());
    }
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!expected.contains(it.key()))
            extra << it.key().mid(1);
    }
    QStringList parts;
    if (!differing.isEmpty())
        parts << QStringLiteral("differs: ") + named(differing);
    if (!missing.isEmpty())
        parts << QStringLiteral("missing: ") + named(missing);
    if (!extra.isEmpty())
        parts << QStringLiteral("not in the backup: ") + named(extra);
    if (parts.isEmpty())
        return true;
    error = QStringLiteral("snapshot %1 of %2: %3")
                .arg(id.left(8), backup.fileName(), parts.join(QStringLiteral("; ")));
    return false;
}

bool VarnOffsiteRepository::verify(const QString &localBackup, const QString &name, QString &error)
{
    Snapshot snapshot;
    if (!snapshotOf(name, snapshot, error))
        return false;
    // The repository's structure whole, and one part of its packs read back: the next part next time, so
    // that every pack is read within checkDays rounds.
    const int parts = qMax(1, settings.checkDays);
    const int turn = state ? ((state->checkTurn - 1) % parts) + 1 : 1;
    if (!run({QStringLiteral("check"), QStringLiteral("--read-data-subset=%1/%2").arg(turn).arg(parts)},
             kLongStepMs, error))
        return false;
    if (state)
        state->checkTurn = turn % parts + 1;
    if (!sameFiles(localBackup, snapshot.id, error)) {
        VARN_LOG_ERROR(
            QStringLiteral("off-site snapshot %1 does not match %2: %3").arg(name, localBackup, error));
        return false;
    }
    return true;
}

bool VarnOffsiteRepository::rename(const QString &from, const QString &to, QString &error)
{
    Snapshot snapshot;
    if (!snapshotOf(from, snapshot, error))
        return false;
    // restic writes the retagged snapshot before it removes the old one: stopped between, both are there
    // and the next round forgets the one with the unfinished name.
    return run(
        {QStringLiteral("tag"), QStringLiteral("--remove"), from, QStringLiteral("--add"), to, snapshot.id},
        kShortStepMs, error);
}

bool VarnOffsiteRepository::remove(const QString &name, QString &error)
{
    QList<Snapshot> found;
    if (!snapshots(found, error))
        return false;
    QStringList ids;
    for (const Snapshot &snapshot : found) {
        if (snapshot.tags.contains(name))
            ids << snapshot.id;
    }
    if (ids.isEmpty())
        return true; // already gone
    return run(QStringList{QStringLiteral("forget")} + ids, kShortStepMs, error);
}

void VarnOffsiteRepository::tidy(const QDateTime &now)
{
    if (!state || (stop && *stop))
        return;
    if (state->lastPruned.isValid() && state->lastPruned.daysTo(now) < kPruneEveryDays &&
        state->lastPruned <= now)
        return;
    QString error;
    if (!run({QStringLiteral("prune"), QStringLiteral("--max-unused"), QStringLiteral("10%")}, kPruneMs,
             error)) {
        logWarning(QStringLiteral("off-site copy: the repository's space was not freed: %1; the next round "
                                  "tries again")
                       .arg(error));
        return;
    }
    state->lastPruned = now;
}

bool VarnOffsiteRepository::restoreInto(const QString &name, const QString &folder, QString &error)
{
    Snapshot snapshot;
    if (!snapshotOf(name, snapshot, error))
        return false;
    return run({QStringLiteral("restore"), snapshot.id, QStringLiteral("--target"), folder}, kLongStepMs,
               error);
}
