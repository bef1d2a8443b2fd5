#pragma once
// The tablespaces of a PostgreSQL cluster that lie outside its data folder. PostgreSQL reaches each
// through a link pg_tblspc/<oid> to the folder it was created in. A backup holds each one inside its
// pgsql, as the folder pg_tblspc/<oid> itself, so that the backup is whole by itself (pg_verifybackup
// and the backup's own checks read it there), and records where it was on the server. PostgreSQL starts
// a cluster only with links in pg_tblspc (at the end of recovery a folder there stops it), so a cluster
// taken out of a backup gets its tablespaces placed outside its data folder again and linked.

#include <QString>
#include <QStringList>
#include <QVector>

struct VarnPgTablespace
{
    QString oid;      // its name in pg_tblspc
    QString location; // the folder it lies in on the server, where its link leads
};
using VarnPgTablespaces = QVector<VarnPgTablespace>;

namespace varnpgtablespaces {

inline const QString kLinkFolder = QStringLiteral("pg_tblspc");

// The tablespaces that the links in dataFolder's pg_tblspc lead to.
VarnPgTablespaces linkedFrom(const QString &dataFolder);
// The names of the folders in dataFolder's pg_tblspc: the tablespaces a backup's cluster holds inside.
QStringList heldInside(const QString &dataFolder);
// The first entry of dataFolder's pg_tblspc that is a link, as "pg_tblspc/<oid>"; empty when none is.
QString firstLink(const QString &dataFolder);

// The lines that record the tablespaces in a backup: the mark, the oid, a space and the location (whose
// "\" and line ends are written "\\", "\n" and "\r").
QStringList recordLines(const VarnPgTablespaces &tablespaces);
// The tablespaces that the backup at backupPath records (a folder backup's companion file, an
// archive's comment); empty for a backup that records none.
VarnPgTablespaces recordedIn(const QString &backupPath);
// The recorded location of the tablespace oid; empty when none is recorded.
QString locationOf(const VarnPgTablespaces &tablespaces, const QString &oid);

// pg_basebackup wrote each tablespace into holder/<oid> and linked pg_tblspc/<oid> to it: each folder
// takes its link's place, and holder goes. False with failure when a step fails.
bool bringInside(const QString &dataFolder, const QString &holder, QString &failure);

} // namespace varnpgtablespaces

// Moves the tablespaces a data folder holds in pg_tblspc out to folders of their own and links them
// there, as PostgreSQL made them. What was placed is taken away again when the object goes, unless it
// was kept: each location is then as it was before (the data folder is left without them).
class VarnPgTablespacePlacement
{
public:
    explicit VarnPgTablespacePlacement(const QString &dataFolder) : dataFolder(dataFolder) {}
    ~VarnPgTablespacePlacement() { undo(); }
    VarnPgTablespacePlacement(const VarnPgTablespacePlacement &) = delete;
    VarnPgTablespacePlacement &operator=(const VarnPgTablespacePlacement &) = delete;

    // Moves what pg_tblspc/<oid> holds into location, which must be missing or an empty folder (anything
    // else there is never written over), and puts a link to location in its place. False with failure.
    bool place(const QString &oid, const QString &location, QString &failure);
    // Places every tablespace held inside at locationOf(oid); an empty location fails, named.
    template <typename LocationOf> bool placeAll(LocationOf locationOf, QString &failure)
    {
        for (const QString &oid : varnpgtablespaces::heldInside(dataFolder)) {
            if (!place(oid, locationOf(oid), failure))
                return false;
        }
        return true;
    }
    // The placement stands; returns what was placed, one "pg_tblspc/<oid>: <folder>" each.
    QStringList keep();

private:
    struct Placed
    {
        QString link;
        QString location;
        QStringList moved;       // the entries moved into the location
        QStringList madeFolders; // the folders made for the location, outermost first
    };
    void undo();

    const QString dataFolder;
    QVector<Placed> placed;
};
