#ifndef YWLOGTIMER_H
#define YWLOGTIMER_H
/* Periodic entries of the debug-log housekeeping, called by a scheduler host. The status
   record belongs to the host and is not read. Each returns 0 whatever happened. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YwPeriodicTaskStatus YwPeriodicTaskStatus;

/* Prunes and compresses the log versions, prunes the audit folder, hands leaked IPC objects
   to their clean-up library. */
int LogFilesCleanup_OnTimer(YwPeriodicTaskStatus* status);
/* Cleans the log folder's sub-folders by their policies. */
int CleanDebugLogSubFolder_OnTimer(YwPeriodicTaskStatus* status);
/* Expires temporary debug settings. */
int ReviseDebugLogSetting_OnTimer(YwPeriodicTaskStatus* status);

#ifdef __cplusplus
}
#endif

#endif
