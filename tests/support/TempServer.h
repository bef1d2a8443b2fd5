#pragma once
// A throw-away server installation for one test: a common documents folder with the server data folder
// below it, and a registry stand-in that points there. Installing it makes this process (and every
// program started from it) see that server.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TempServer
{
public:
    TempServer();
    ~TempServer();

    // Points VARN_REGISTRY_FILE of this process at the server and forgets the settings object of an
    // earlier server, so that the next VarnUtils lookup reads this server's serverconfig.ini.
    void install();

    QString root() const { return tempDir.path(); }     // the temporary folder itself
    QString commonDocuments() const;                    // registry value "Common Documents"
    QString serverPath() const;                         // the server data folder
    QString registryFile() const;
    QString path(const QString &relative) const;        // below the server data folder

    // Writes serverconfig.ini the way the server's settings tool does (Qt INI, UTF-8).
    // Keys are "Group/key"; an empty value removes the key.
    void writeConfig(const QList<QPair<QString, QString>> &values);
    // Creates files below the server data folder; a path ending in "/" makes a folder.
    void makeTree(const QStringList &relativePaths, const QByteArray &content = "data");
    void writeFile(const QString &relative, const QByteArray &content);

private:
    QTemporaryDir tempDir;
    QByteArray previousRegistry;
};

// Builds a tree of files below root: "a/b.txt" makes a file, "c/" a folder.
void makeTreeIn(const QString &root, const QStringList &relativePaths, const QByteArray &content = "data");
// Every file below root as a sorted list of relative paths ("a/b.txt"); folders end in "/".
QStringList listTree(const QString &root);
