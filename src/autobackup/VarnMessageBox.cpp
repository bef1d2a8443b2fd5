#include "VarnMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QSet>

namespace {

QMessageBox::Icon messageBoxIcon(VarnMessageBox::VarnInformationIconType icon)
{
    switch (icon) {
    case VarnMessageBox::Warning:
        return QMessageBox::Warning;
    case VarnMessageBox::Critical:
        return QMessageBox::Critical;
    case VarnMessageBox::Question:
        return QMessageBox::Question;
    case VarnMessageBox::Information:
        break;
    }
    return QMessageBox::Information;
}

// Texts of the boxes that are open now (main thread only).
QSet<QString> &openTexts()
{
    static QSet<QString> texts;
    return texts;
}

} // namespace

VarnMessageBox::VarnStandardButton
VarnMessageBox::information(const QString &text, VarnInformationIconType icon, QString title, QWidget *parent)
{
    // The same outcome repeated while its box is still open (a failing disk check is retried every
    // second) would bury the user under identical boxes.
    if (openTexts().contains(text))
        return NoButton;

    // The program has no window of its own: without a title, the box is named by its message, so that
    // it can be told apart in the task bar.
    if (title.isNull())
        title = text;
    auto *box = new QMessageBox(messageBoxIcon(icon), title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    openTexts().insert(text);
    QObject::connect(box, &QObject::destroyed, [text] { openTexts().remove(text); });
    box->show();
    box->raise();
    box->activateWindow();
    return NoButton;
}
