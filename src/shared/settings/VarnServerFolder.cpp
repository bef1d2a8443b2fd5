/*
 * Both functions keep no state. The path is a registry string with a fixed suffix, so a missing
 * registry value leaves the bare suffix, not an empty path.
 */
#include "VarnServerFolder.h"

#include "Registry.h"
#include "VarnConstants.h"

namespace varnserverfolder {

QString path()
{
    return registryValue(varnconst::kShellFoldersKey, varnconst::kCommonDocuments) +
           varnconst::kServerFolderSuffix;
}

QString registryValue(const QString &keyPath, const QString &valueName)
{
    return QString::fromStdWString(
        platform::readRegistryString(keyPath.toStdWString(), valueName.toStdWString()));
}

} // namespace varnserverfolder
