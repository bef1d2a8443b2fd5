#pragma once
// A private X display for one test: an Xvfb server on a display number it picks itself, stopped when
// the object goes. Programs started with DISPLAY=display() show their windows there, where xdotool
// finds them and xwd photographs them.

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class XvfbDisplay
{
public:
    XvfbDisplay(); // starts the server; isRunning() tells whether it came up
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    bool isRunning() const;
    QString display() const { return name; } // ":N"
    QString errorText() const { return error; }

    // The visible windows of process pid (xdotool search --pid), by their window ids.
    QStringList visibleWindowsOf(qint64 pid) const;
    // The window's title (xdotool getwindowname).
    QString windowName(const QString &windowId) const;
    // Writes a PNG picture of the window to pngPath (xwd, converted by ImageMagick). True on success.
    bool screenshot(const QString &windowId, const QString &pngPath) const;
    // A window is mapped, and so found, before it has painted: photographs it again until the picture
    // shows that it drew (hasMoreThanOneColour) or timeoutMs pass. The last picture; null when none
    // could be taken.
    QImage photographOnceDrawn(const QString &windowId, const QString &pngPath, int timeoutMs) const;

private:
    // Runs an X client against this display; its standard output, or an empty text on failure.
    QByteArray runClient(const QString &program, const QStringList &arguments, bool *ok = nullptr) const;

    std::unique_ptr<QProcess> server;
    QString name;
    QString error;
};

// True when the picture holds more than one colour: a window that drew its contents.
bool hasMoreThanOneColour(const QImage &image);
