#pragma once
// Where a folder stands in a volume's shadow copy. Windows only (the Windows backend suite tests it).

#include <string>

namespace platform {

// The folder fullFolder (an absolute path with "\", below volumePath) as the shadow copy device shows it.
// The device comes as "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN"; the path given back names the
// same device as "\\.\GLOBALROOT\...", which the system's calls take alike, while Qt, which reads the
// archive's items, passes a "\\.\" path through unchanged and makes a "\\?\" one it did not write into a
// UNC path. Empty when fullFolder does not begin with volumePath.
std::wstring shadowPathOf(const std::wstring &device, const std::wstring &volumePath,
                          const std::wstring &fullFolder);

} // namespace platform
