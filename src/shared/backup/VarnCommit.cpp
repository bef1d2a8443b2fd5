/*
 * Carries a result from its unfinished name to its final one through steps run in a fixed order.
 * commit() stops at the first step that fails and then calls discard; localSteps() supplies the
 * flush, rename and removal for local disks, leaving write and check for the caller to set.
 */
#include "VarnCommit.h"

#include "NativeFiles.h"
#include "NativeFlush.h"
#include "VarnNativePath.h"
#include "VarnServerSettingLog.h"

namespace varncommit {

namespace {

QString failed(const QString &what, const QString &path, const platform::NativeError &error)
{
    return QStringLiteral("cannot %1 %2: %3").arg(what, path, QString::fromStdString(error.text));
}

bool runStep(const std::function<bool(QString &)> &step, QString &failure)
{
    // A step left unset counts as done.
    return !step || step(failure);
}

} // namespace

bool commit(const Steps &steps, QString &failure)
{
    // The flush comes before the rename, so the final name never appears ahead of flushed data.
    if (runStep(steps.write, failure) && runStep(steps.makeDurable, failure) &&
        runStep(steps.check, failure) && runStep(steps.rename, failure))
        return true;
    // Runs after a failed rename too; failure keeps the failed step's reason, since discard takes
    // no argument.
    if (steps.discard)
        steps.discard();
    return false;
}

Steps localSteps(const QString &unfinished, const QString &finalPath, bool isFile)
{
    Steps steps;
    // The paths are captured by value, so the steps may outlive this call's arguments.
    steps.makeDurable = [unfinished, isFile](QString &failure) {
        platform::NativeError error;
        // Linux flushes a whole folder with one call; on Windows that call does nothing, and each file
        // must have been flushed as it was written (copyFileData does, and so does the manifest's writer).
        if (isFile ? platform::flushFile(native(unfinished), error) &&
                         platform::dropCachedPages(native(unfinished), error)
                   : platform::flushFileSystem(native(unfinished), error))
            return true;
        failure = failed(QStringLiteral("flush"), unfinished, error);
        return false;
    };
    steps.rename = [unfinished, finalPath](QString &failure) {
        platform::NativeError error;
        if (platform::renameDurably(native(unfinished), native(finalPath), error))
            return true;
        failure = failed(QStringLiteral("rename"), unfinished, error);
        return false;
    };
    steps.discard = [unfinished] {
        platform::NativeError error;
        // Nothing to remove is no error, as when write failed before creating anything.
        if (!platform::removeTree(native(unfinished), error) && !error.gone)
            VARN_LOG_ERROR(failed(QStringLiteral("remove"), unfinished, error));
    };
    return steps;
}

} // namespace varncommit
