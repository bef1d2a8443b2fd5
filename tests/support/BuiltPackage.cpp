/*
 * Runs cpack and then dpkg inside one temporary folder, and keeps the result in a single object
 * shared by the whole process. The constructor stops at the first step that goes wrong and
 * describes it in failure, so callers look there before they use deb or installed(). The object is
 * made on first use and lives until release() deletes it, which also removes the folder.
 */
#include "BuiltPackage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

BuiltPackage *builtPackage = nullptr;

} // namespace

CommandResult runCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    CommandResult result;
    // The exit status and code mean something only after the process has finished, so the wait
    // comes first; a timeout or a program that can't start gives false.
    result.ok = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
                process.exitCode() == 0;
    result.output = process.readAll();
    return result;
}

BuiltPackage &BuiltPackage::instance()
{
    if (!builtPackage)
        builtPackage = new BuiltPackage();
    return *builtPackage;
}

void BuiltPackage::release()
{
    delete builtPackage;
    // Cleared so that a later instance() builds anew instead of returning the deleted object.
    builtPackage = nullptr;
}

BuiltPackage::BuiltPackage()
    : work(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/varn-package-XXXXXX")))
{
    // QTemporaryDir makes its folder for the owner alone, so reading and entering are opened to
    // group and others here.
    if (!work->isValid() ||
        !QFile::setPermissions(work->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther)) {
        failure = "no folder for the package below /tmp";
        return;
    }
    const CommandResult built = runCommand(
        QStringLiteral("cpack"),
        {QStringLiteral("--config"), QStringLiteral(VARN_BINARY_DIR "/CPackConfig.cmake"),
         QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), workPath(QStringLiteral("out"))},
        180000);
    const QStringList debs =
        QDir(workPath(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one package is required, since the name of the first match is taken below.
    if (!built.ok || debs.size() != 1) {
        failure = "cpack made no package:\n" + built.output;
        return;
    }
    deb = workPath(QStringLiteral("out/") + debs.first());
    const CommandResult unpacked =
        runCommand(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, workPath(QStringLiteral("root"))});
    if (!unpacked.ok)
        failure = "dpkg -x failed:\n" + unpacked.output;
}

QString BuiltPackage::installed(const QString &path) const
{
    // The path must begin with a slash: "/usr/bin/x" becomes "root/usr/bin/x" below the work
    // folder.
    return workPath(QStringLiteral("root") + path);
}

QString BuiltPackage::workPath(const QString &name) const
{
    return work->filePath(name);
}
