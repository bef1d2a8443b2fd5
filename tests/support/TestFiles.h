#pragma once
// Where a test finds the program under test and the helper files of tests/support. A test that runs
// as user nobody gets copies in a folder nobody can read (the checkout may lie where nobody cannot
// enter); everywhere else these are the built program and the files of the source tree.

#include <QString>

class QProcessEnvironment;

// The VarnServerAutoBackup program to start.
QString programUnderTest();
// The VarnBackupTool program to run.
QString toolUnderTest();
// The process keeper that this test program's own child processes run under.
QString keeperUnderTest();
// A file of tests/support, e.g. "fake_systemd.py".
QString supportFile(const QString &name);

// Copies what a test run as nobody needs (the test program itself, the programs under test with the
// process keeper beside them, and the support files) into folder, readable for everyone; returns the
// test program's copy, or an empty text on failure. The environment variables that make the functions
// above find the copies are added to env.
QString copyTestFilesFor(const QString &folder, QProcessEnvironment &env);

// The test program's argument that runs the current test alone, for running it again in a child process.
QString currentTestFilter();
