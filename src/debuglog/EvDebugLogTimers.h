#pragma once
// The housekeeping steps the timer entries of ywlogtimer.h run besides pruning and cleaning.

// Deletes old media-offset files (M_<n>_<m>) of the DB2 agent's audit folder; false when the
// folder cannot be opened or read.
bool CheckAndPruneDb2AuditErrorPath();
// Calls checkForLeakedIPC(days) of <product home>/libwnpipeline.so; -1 when it is missing.
int checkForLeakedIPC(unsigned long days);
