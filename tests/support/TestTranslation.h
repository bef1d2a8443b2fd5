#pragma once
// A translation of the program's user texts into German, compiled with the real lrelease, so that a
// test can tell a translated text from its English source.

#include <QList>
#include <QString>

struct GermanText
{
    const char *source;
    const char *german;
};

// The controller's user texts and their German translations.
const QList<GermanText> &germanTexts();

// Writes the German .ts into folder and compiles it to folder/fileName (a .qm file); returns the
// .qm's path, or an empty text (with the reason in *error) when lrelease failed.
QString buildGermanTranslation(const QString &folder, const QString &fileName, QString *error);
