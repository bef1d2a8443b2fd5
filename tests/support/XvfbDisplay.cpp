/*
 * Starts a private Xvfb server and runs small X clients against it to find, name and photograph
 * windows. The constructor does not throw: it leaves either a display name or an error text, so
 * isRunning should be asked before anything else. The window methods go through runClient, which
 * points DISPLAY at this server for that one client and leaves the test's own environment alone.
 * photographOnceDrawn builds on screenshot and repeats it until the picture shows contents.
 */
#include "XvfbDisplay.h"

#include "HelperProcess.h"
#include "WaitUntil.h"

#include <QFile>

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kClientTimeoutMs = 15000;

} // namespace

XvfbDisplay::XvfbDisplay() : server(std::make_unique<QProcess>())
{
    // -displayfd 1: the server picks a free display number and prints it once it accepts clients.
    // -ac: any local client of this throw-away display may connect (also one that runs as nobody).
    server->start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-ac"),
                   QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server->waitForStarted(kStartTimeoutMs)) {
        error = QStringLiteral("Xvfb did not start: ") + server->errorString();
        return;
    }
    // The newline marks the number as complete: a lone "1" could still be the beginning of "12".
    const QByteArray printed = readOutputUntil(*server, "\n", kStartTimeoutMs);
    if (!printed.contains('\n')) {
        error = QStringLiteral("Xvfb gave no display number: ") +
                QString::fromLocal8Bit(server->readAllStandardError());
        stopProcess(*server);
        return;
    }
    // Printed "7\n" becomes ":7". The name is set last and stays empty on each failed path, which
    // isRunning relies on.
    name = QLatin1Char(':') + QString::fromLatin1(printed.trimmed());
}

XvfbDisplay::~XvfbDisplay()
{
    stopProcess(*server);
}

bool XvfbDisplay::isRunning() const
{
    // Both are needed: the name remains after a server that came up has ended.
    return server->state() == QProcess::Running && !name.isEmpty();
}

QByteArray XvfbDisplay::runClient(const QString &program, const QStringList &arguments, bool *ok) const
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    client.setProcessEnvironment(env);
    client.start(program, arguments);
    const bool finished = client.waitForFinished(kClientTimeoutMs);
    // Judged before the kill below, so a client that ran out of time counts as failed. Output it
    // wrote earlier may still be returned, which is why callers that need certainty pass ok.
    if (ok)
        *ok = finished && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    if (!finished)
        client.kill();
    return client.readAllStandardOutput();
}

QStringList XvfbDisplay::visibleWindowsOf(qint64 pid) const
{
    // xdotool exits with 1 when it finds nothing.
    const QByteArray found =
        runClient(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)});
    // Output "123\n456\n" gives two ids. Skipping empty parts also makes no output an empty list,
    // not a list with one empty id.
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XvfbDisplay::windowName(const QString &windowId) const
{
    const QByteArray title =
        runClient(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windowId});
    return QString::fromUtf8(title).trimmed();
}

bool XvfbDisplay::screenshot(const QString &windowId, const QString &pngPath) const
{
    const QString xwdPath = pngPath + QStringLiteral(".xwd");
    bool ok = false;
    runClient(QStringLiteral("xwd"),
              {QStringLiteral("-silent"), QStringLiteral("-id"), windowId, QStringLiteral("-out"), xwdPath},
              &ok);
    if (!ok)
        return false;
    // Debian's ImageMagick; the convert found first on PATH may be another program.
    runClient(QStringLiteral("/usr/bin/convert"), {QStringLiteral("xwd:") + xwdPath, pngPath}, &ok);
    // The dump is only a step on the way to the PNG, so it goes whether or not the conversion
    // worked.
    QFile::remove(xwdPath);
    return ok && QFile::exists(pngPath);
}

QImage XvfbDisplay::photographOnceDrawn(const QString &windowId, const QString &pngPath, int timeoutMs) const
{
    QImage picture;
    waitUntil(
        [&] {
            // A failed screenshot gives a null image, which counts as not drawn and is tried
            // again. The picture lives outside the lambda, so the last attempt is still there
            // after a timeout.
            picture = screenshot(windowId, pngPath) ? QImage(pngPath) : QImage();
            return hasMoreThanOneColour(picture);
        },
        timeoutMs);
    return picture;
}

bool hasMoreThanOneColour(const QImage &image)
{
    if (image.isNull())
        return false;
    // One pixel that differs from the top left one is enough; only a picture of a single colour is
    // read to its end.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}
