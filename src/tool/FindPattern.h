#pragma once
// What `find` looks for: a glob over the paths below a backup ("*" any run of characters within one
// name, "**" any run across "/", "?" one character other than "/"; every other character stands for
// itself). A pattern without "/" also matches a file's name in any folder; one that starts with "/"
// matches from the backup's top only. Letter case counts on Linux, not on Windows, as their file
// systems have it.

#include <QRegularExpression>
#include <QString>

namespace varntool {

class FindPattern
{
public:
    explicit FindPattern(const QString &pattern);

    // True when path (below a backup, "/" between names) matches.
    bool matches(const QString &path) const;
    // True when the pattern could be a project's name: it has no "/" and no wildcard.
    bool mayBeProjectName() const { return plainName; }

private:
    QRegularExpression expression;
    bool nameOnly = false;
    bool plainName = false;
};

} // namespace varntool
