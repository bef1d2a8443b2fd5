#pragma once
// The message box of the server's tool family, over QMessageBox.

#include <QString>

class QWidget;

class VarnMessageBox
{
public:
    enum VarnInformationIconType
    {
        Information = 0,
        Warning = 1,
        Critical = 2,
        Question = 3
    };
    enum VarnStandardButton
    {
        NoButton = 0,
        Ok = 1
    };

    // Shows text to the user without blocking the calling (main) thread; returns at once with
    // NoButton. While a box with the same text is open, no second one is opened.
    static VarnStandardButton information(const QString &text, VarnInformationIconType icon, QString title,
                                          QWidget *parent);
};
