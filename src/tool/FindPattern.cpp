/*
 * Turns a glob into one regular expression when a FindPattern is built, so that matches() only has
 * to run it: on the last name of the path if the pattern had no "/", then on the whole path.
 */
#include "FindPattern.h"

namespace varntool {

namespace {

QString expressionOfGlob(const QString &glob)
{
    QString expression;
    for (int i = 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        if (c == QLatin1Char('*') && i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
            ++i;
            // "**/" also stands for no folder at all: "ocr/**/a.txt" matches "ocr/a.txt".
            if (i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('/')) {
                ++i;
                expression += QStringLiteral("(?:.*/)?");
            } else {
                expression += QStringLiteral(".*");
            }
        } else if (c == QLatin1Char('*')) {
            expression += QStringLiteral("[^/]*");
        } else if (c == QLatin1Char('?')) {
            expression += QStringLiteral("[^/]");
        } else {
            // Escaped so that "." or "(" stands for itself: "a.txt" must not match "abtxt".
            expression += QRegularExpression::escape(QString(c));
        }
    }
    // \A and \z make the expression cover the whole text; without them "ocr" would also match
    // inside "ocr2".
    return QStringLiteral("\\A(?:") + expression + QStringLiteral(")\\z");
}

} // namespace

FindPattern::FindPattern(const QString &pattern)
{
    QString glob = pattern;
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
#ifdef _WIN32
    glob.replace(QLatin1Char('\\'), QLatin1Char('/'));
    options |= QRegularExpression::CaseInsensitiveOption;
#endif
    plainName = !glob.contains(QLatin1Char('/')) && !glob.contains(QLatin1Char('*')) &&
                !glob.contains(QLatin1Char('?'));
    // Read before the leading "/" is removed: "/a.txt" must not become a pattern for names in
    // every folder.
    nameOnly = !glob.contains(QLatin1Char('/'));
    while (glob.startsWith(QLatin1Char('/')))
        glob.remove(0, 1);
    expression = QRegularExpression(expressionOfGlob(glob), options);
    expression.optimize();
}

bool FindPattern::matches(const QString &path) const
{
    if (nameOnly) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0 && expression.match(path.midRef(slash + 1)).hasMatch())
            return true;
    }
    return expression.match(path).hasMatch();
}

} // namespace varntool
