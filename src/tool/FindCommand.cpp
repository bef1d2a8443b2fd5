/*
 * Searches all listed backups for one pattern, several at a time, and prints the matches grouped
 * by path. Each job runs searchBackup for one backup and stores the files and notes in that
 * backup's own slot; afterwards a single thread goes through the slots in order and merges them
 * into a map by path. As the list of backups starts with the newest, that order alone puts each
 * path's versions newest first. Notes on backups that could not be searched in full are written as
 * errors, apart from the results.
 */
#include "FindPattern.h"
#include "ToolCommon.h"

#include "JobThreads.h"
#include "Processors.h"
#include "VarnBackupInUse.h"
#include "VarnBackupListing.h"
#include "VarnProjectNames.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace varntool {

namespace {

const char *const kFindHelp =
    "Usage: VarnBackupTool find PATTERN [--json]\n"
    "\n"
    "Lists every backup in the configured backup folder that holds a file matching PATTERN, with the\n"
    "file's size and modification time in that backup: one block per path, its versions newest backup\n"
    "first, so that you can pick the backup to restore it from.\n"
    "\n"
    "PATTERN is a glob over the paths below a backup, such as 'etender/offer.xml', 'report/**/*.pdf'\n"
    "or '{6F9619FF-*': '*' stands for any characters within one name, '**' for any across folders,\n"
    "'?' for one character. A PATTERN without '/' also matches a file's name in any folder ('*.xml'\n"
    "finds every XML file); one that starts with '/' matches from the backup's top only. Letter case\n"
    "counts, except on Windows. Quote PATTERN, so that the shell leaves its wildcards alone.\n"
    "\n"
    "A PATTERN without '/' or wildcards is also looked up as a project's name in each backup's project\n"
    "database (table Project, column Name): the files of the projects so called in that backup are\n"
    "listed too. For an archive this takes its project database out into the temporary folder (TMPDIR,\n"
    "on Windows TMP), a cost to each archive; write '**/NAME' to look for a file's name alone. Otherwise\n"
    "find reads only folder backups' manifests and archives' directories, never a file's data.\n"
    "\n"
    "Backups still being written, left by a stopped attempt or being removed are not searched.\n"
    "\n"
    "  --json   a JSON array of objects: backup, kind (folder or archive), path, size (bytes), modified\n"
    "           (ISO 8601, local time with its offset from UTC)\n"
    "\n"
    "Exit codes: 0 found, 1 nothing found, 2 wrong use.\n";

struct FoundFile
{
    VarnListedFile file;
    int backup = 0; // index into the backups searched, newest first
};

// What one backup gave: its matching files, and what kept it from being searched in full. A backup that
// retention removes gives nothing.
struct BackupSearch
{
    std::vector<VarnListedFile> files;
    QString problem;
    QString note;
};

// What kept backups from being searched in full, each text once with the backups it concerns: a backup
// folder without project databases says so once, not for every backup.
class BackupNotes
{
public:
    // The test must come before backups[text], which creates the entry; the other way round no
    // text would ever enter the ordered list.
    void add(const QString &text, const QString &backup)
    {
        if (!backups.contains(text))
            texts << text;
        backups[text] << backup;
    }
    void write(ToolOutput &output) const
    {
        // A text that concerns one backup is written as 'NAME: text', one that concerns three as
        // '3 backups, NEWEST to OLDEST: text'. The two names are only the ends of the range:
        // backups between them may be without the note, and the number tells how many have it.
        for (const QString &text : texts) {
            const QStringList &names = backups.value(text);
            output.error(names.size() == 1 ? names.first() + QStringLiteral(": ") + text
                                           : QStringLiteral("%1 backups, %2 to %3: %4")
                                                 .arg(names.size())
                                                 .arg(names.first(), names.last(), text));
        }
    }

private:
    QStringList texts; // in the order they came, newest backup first
    QHash<QString, QStringList> backups;
};

QString kindOf(const VarnBackupEntry &backup)
{
    return backup.isFolder ? QStringLiteral("folder") : QStringLiteral("archive");
}

QDateTime modifiedAt(const VarnListedFile &file)
{
    // Whole milliseconds are kept and the rest is cut off: 1,234,567,890 ns become 1234 ms. The
    // result is in local time, which both writers rely on.
    return QDateTime::fromMSecsSinceEpoch(file.modifiedNs / 1000000);
}

BackupSearch searchBackup(const VarnBackupEntry &backup, const FindPattern &pattern, const QString &text)
{
    BackupSearch search;
    // Retention leaves the backup alone while it is read, or has already taken it.
    const VarnBackupInUse reading(backup.path);
    // The mark is set first and checked afterwards, and reading lives until the function returns,
    // so it covers the project lookup as well as the listing. A backup that is going away gives an
    // empty result without a note, just like one without matches.
    if (reading.isBeingRemoved() || !QFileInfo::exists(backup.path))
        return search;
    QStringList projects;
    // The cheap test comes first, so project databases are opened only for a pattern that can be a
    // name. If the lookup fails, its note gets a prefix and the search goes on with what projects
    // holds, as a rule by path alone.
    if (pattern.mayBeProjectName() && !varnprojectnames::guidsNamed(backup.path, text, projects, search.note))
        search.note = QStringLiteral("project names not looked up: ") + search.note;
    // With no project found this is false for every path, which leaves the decision to the
    // pattern.
    const auto ofProject = [&projects](const QString &path) {
        return std::any_of(projects.begin(), projects.end(), [&path](const QString &guid) {
            return varnprojectnames::isProjectPath(path, guid);
        });
    };
    QString listingNote;
    varnbackuplisting::forEachFile(
        backup.path,
        [&](const VarnListedFile &file) {
            // One condition joins both ways to match, so a file that fits the pattern and also
            // belongs to a named project is listed once.
            if (pattern.matches(file.path) || ofProject(file.path))
                search.files.push_back(file);
        },
        search.problem, listingNote);
    // Both notes are kept: 'a' from the lookup and 'b' from the listing become 'a; b'.
    if (!listingNote.isEmpty())
        search.note = search.note.isEmpty() ? listingNote : search.note + QStringLiteral("; ") + listingNote;
    return search;
}

void writeText(const std::map<QString, std::vector<FoundFile>> &found, const QList<VarnBackupEntry> &backups,
               QTextStream &out)
{
    // The map yields the paths sorted, compared by character code, so upper case letters come
    // before lower case ones.
    for (const auto &path : found) {
        out << path.first << '\n';
        for (const FoundFile &version : path.second) {
            const VarnBackupEntry &backup = backups.at(version.backup);
            // The widths are minimums: a name of more than 24 characters is written in full and
            // moves the rest of its line. Seven is the length of 'archive', the longer of the two
            // kinds.
            out << "  " << backup.name.leftJustified(24) << ' ' << kindOf(backup).leftJustified(7) << ' '
                << QString::number(version.file.size).rightJustified(12) << " bytes  modified "
                << modifiedAt(version.file).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << '\n';
        }
    }
}

void writeJson(const std::map<QString, std::vector<FoundFile>> &found, const QList<VarnBackupEntry> &backups,
               QTextStream &out)
{
    QJsonArray list;
    for (const auto &path : found) {
        for (const FoundFile &version : path.second) {
            const VarnBackupEntry &backup = backups.at(version.backup);
            const QDateTime modified = modifiedAt(version.file);
            // JSON numbers in Qt are doubles here, exact for sizes up to 2^53 bytes. The time is
            // converted to a fixed offset because Qt writes a plain local time in ISO form without
            // one; with the conversion it ends in, say, '+02:00'.
            list.append(QJsonObject{
                {QStringLiteral("backup"), backup.name},
                {QStringLiteral("kind"), kindOf(backup)},
                {QStringLiteral("path"), path.first},
                {QStringLiteral("size"), static_cast<double>(version.file.size)},
                {QStringLiteral("modified"),
                 modified.toOffsetFromUtc(modified.offsetFromUtc()).toString(Qt::ISODateWithMs)}});
        }
    }
    out << QJsonDocument(list).toJson(QJsonDocument::Indented);
}

} // namespace

int runFind(const QStringList &arguments, ToolOutput &output)
{
    if (wantsHelp(arguments)) {
        output.out << kFindHelp;
        return ExitOk;
    }
    bool json = false;
    QStringList texts;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--json")) {
            // The option may stand before or after the pattern. Every other argument that starts
            // with two dashes is refused, so such a text cannot be a pattern; one with a single
            // dash can.
            json = true;
        } else if (argument.startsWith(QLatin1String("--"))) {
            output.error(
                QStringLiteral("find does not take '%1'; see 'VarnBackupTool find --help'").arg(argument));
            return ExitError;
        } else {
            texts << argument;
        }
    }
    // An unquoted wildcard that the shell has expanded to several names ends here instead of
    // searching for the first of them.
    if (texts.size() != 1 || texts.first().isEmpty()) {
        output.error(QStringLiteral("find takes one PATTERN (quote it); see 'VarnBackupTool find --help'"));
        return ExitError;
    }
    const QString text = texts.first();
    const QList<VarnBackupEntry> backups = varnbackupcatalog::listBackups(backupFolder());
    // One slot for each backup, made before the threads start: a job writes only its own slot, so
    // no lock is needed, and the order stays that of backups whichever job ends first.
    std::vector<BackupSearch> searches(static_cast<std::size_t>(backups.size()));
    const unsigned threads = platform::usableProcessors();
    // A pattern of each thread's own: threads that share one regular expression take turns at its lock.
    std::vector<std::unique_ptr<FindPattern>> patterns(threads);
    jobthreads::run(searches.size(), threads, [&](std::size_t job, unsigned worker) {
        // Made by the worker on its first job and kept for its later ones, so a worker that gets
        // no job builds no pattern. The worker number must stay below threads, the size of this
        // vector.
        if (!patterns[worker])
            patterns[worker] = std::make_unique<FindPattern>(text);
        searches[job] = searchBackup(backups.at(static_cast<int>(job)), *patterns[worker], text);
    });

    std::map<QString, std::vector<FoundFile>> found; // by path; each path's versions newest backup first
    BackupNotes notes;
    for (std::size_t i = 0; i < searches.size(); ++i) {
        const QString &name = backups.at(static_cast<int>(i)).name;
        // A problem hides the same backup's note, as a backup gets one message at most. Files
        // found before the problem arose are still added below.
        if (!searches[i].problem.isEmpty())
            notes.add(QStringLiteral("not searched: ") + searches[i].problem, name);
        else if (!searches[i].note.isEmpty())
            notes.add(searches[i].note, name);
        // If backups 0 and 2 hold the same path, its list becomes {0, 2}, newest first, without
        // sorting.
        for (const VarnListedFile &file : searches[i].files)
            found[file.path].push_back({file, static_cast<int>(i)});
    }
    notes.write(output);

    // JSON is chosen before the test for no matches, so a program that reads it gets an empty
    // array and not the sentence meant for people.
    if (json)
        writeJson(found, backups, output.out);
    else if (found.empty())
        output.out << "No backup in " << backupFolder() << " holds a file matching '" << text << "'.\n";
    else
        writeText(found, backups, output.out);
    // Only matches decide the code: backups that could not be searched are told in the notes and
    // do not change it.
    return found.empty() ? ExitNothingFound : ExitOk;
}

} // namespace varntool
