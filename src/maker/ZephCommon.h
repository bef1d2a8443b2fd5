#pragma once
// File helpers of the server's tool family.

#include <QString>

// Creates folder together with any missing parent folders. True when the folder exists afterwards.
bool forceDirectories(const QString &folder);

// Copies source to target. With overwrite false it fails when target exists; it always fails when
// source is missing.
bool copyFile(const QString &source, const QString &target, bool overwrite);
