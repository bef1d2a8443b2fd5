#pragma once
// Byte counts as people read them: "812 B", "3.4 MiB", "1.2 GiB".

#include <QString>

QString humanSize(quint64 bytes);
