#pragma once
// The off-site lag that the metrics file and the status line report.

// Days the off-site copy is behind the newest local backup; 0 when no off-site target is set.
int offsiteLagGauge();
