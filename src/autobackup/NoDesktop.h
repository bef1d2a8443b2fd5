#pragma once
// A run without a desktop: the system service on a Linux server starts the program with
// VARN_NO_DESKTOP=1. Nobody would see a message box there, and a desktop autostart entry would start a
// second copy at someone's login, so outcomes go to the log (and the news) only, no entry is written, and
// the log's lines also go to standard error, which the service manager keeps in its journal.

class QString;

// True when VARN_NO_DESKTOP is set to anything but empty or "0".
bool runsWithoutDesktop();

// Adds standard error to the log's outputs. Call once, after the log file is set up.
void alsoLogToStandardError();

// Logs a warning when the program runs as another account than the one that owns the server data folder
// (root included): the service is meant to run as that owner. Linux only; elsewhere nothing.
void warnIfNotFolderOwner(const QString &serverFolder);
