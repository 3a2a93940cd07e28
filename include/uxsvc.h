#ifndef UXSVC_H
#define UXSVC_H
/* Service check-in for programs that do not use the service class. No call lets an error out. */
#ifdef __cplusplus
extern "C" {
#endif

/* Records the calling process as the running process of the named service of the current
   instance: 1 recorded, 0 when another recorded process of the service runs, -1 on failure. */
int uxsvc_checkin(const char* name);
/* 1 when the recorded process of the named service runs, else 0 (also on failure). */
int uxsvc_isrunning(const char* name);
/* Renames the record of process pid; failures are ignored. */
void uxsvc_rename(int pid, const char* newName);

#ifdef __cplusplus
}
#endif
#endif
